// Configuration file and help: the persisted settings in Orvantic.ini (in ".Orvantic" beside the
// executable, or the user's config folder for an installed program), and the
// about box with the keyboard shortcuts.
#pragma once
#include <string>

extern const char* config_file;     // the settings file when set; else the user's config folder's
std::string config_path();          // the settings file in use

// Reads the file when it exists: "KEY=value" lines in any order and letter case; unknown keys and
// lines that do not parse are skipped; a value outside what its setting can take leaves the default.
void load_config();
// Writes every persisted setting through a temporary file renamed over the old one; 1 when saved.
int save_config();
int config_writable();               // 1 when save_config can write the file
// Settings as the file holds them: one "KEY=value\n" per persisted setting, in table order.
std::string config_text();
// Applies a file's text to the settings (what load_config does with the file's contents).
void config_parse(const char* text);
void help();                        // the about box with every shortcut
// The help box's text for a catalogue of `entries` titles and a games folder scan.
std::string help_text(int entries, int games, int errors, int loaded, int warnings);
