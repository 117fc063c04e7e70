// The game browser: a full-window chooser over the paused machine, opened with Escape or the
// menu's browser button. Style 2 (ZX_BROWSER) lists the ZXDB catalogue by tabs, pages, text rows
// or thumbnails, with bookmarks, compatibility marks and a search; style 1 lists the supported files
// of a games folder, with type-to-find and a status file beside each game.
#pragma once
#include <string>
#include <vector>

// browser.cpp: once per frame, after the interface layer was cleared. The path of a game chosen
// in the local list (the main loop loads it), else null.
const char* game_browser(int mode);
// The text as the overlay font can show it: Latin-1 read as such, markup bytes ("~", colour and
// pen controls) made harmless.
std::string browser_printable(const char* text);

// browser_folder.cpp: the local folder list
extern std::vector<std::string> games;  // supported files found, in listing order
extern std::vector<int> dbgames;        // each game's status word: status in bits 0-7, tag letter above
extern int numgames;                    // games found
extern int numok, numerr, numwarn;      // status files in the folder holding 1 (works), 2 (fails), 3 (problems)
extern int scroll, selected;            // first visible row, selected row
extern char find_text[];                // the find buffer in UTF-8, for tests and the window
void rescan(const char* folder);        // nothing for a null folder or in player mode
const char* game_browser_v1();          // one frame; the selected path when Enter went down
// Type-to-find: one typed character (8 empties the buffer, 9 searches again, others above 32 are
// appended unless `control` is held, and search).
void browser_find_char(int character, bool control);

// browser_catalogue.cpp: the catalogue browser
constexpr const char tabs[] = "\x15#ABCDEFGHIJKLMNOPQRSTUVWXYZ\x12\x17\x18\x19";
extern const char* tab;                 // current tab in `tabs`, or null when no list is shown
extern const char* prev;                // the tab the list was last built for
extern int page;                        // current page
extern int thumbnails;                  // 0 text rows, else 3, 6 or 12 thumbnail columns
extern std::vector<const char*> list;   // entries of the current tab (index values: entry texts)
void game_browser_v2();                 // one frame
// Browser order of two index values: by title, or by alias when the tab asks for it.
int zxdb_compare_by_name(const void* a, const void* b);
