// Helpers for end-to-end tests: run the real program, headless or in a window, and read what it produced.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// The program the tests run: a copy of the built executable in a temporary folder of this test
// process, so the state file and settings it keeps beside itself never touch the build folder's
// (those of a user who runs the program from the build). The folder is removed at exit.
const std::string& orvantic_program();

// Runs the program with the given arguments (program name excluded); returns its exit status,
// or -1 when it could not be started or was killed. Standard error is kept in `err` and standard
// output in `out` when given.
int run_program(const std::vector<std::string>& args, std::string* err = nullptr, std::string* out = nullptr);
// The same for another copy of the program.
int run_program_at(const std::string& exe, const std::vector<std::string>& args, std::string* err = nullptr,
                   std::string* out = nullptr);

// Starts a program found on the PATH (argument vector, program first) without waiting, its standard
// output going to `out`; returns its process id, or -1 when it could not be started.
pid_t start_program(const std::vector<std::string>& argv, const char* out = "/dev/null");
// Waits for a started program; returns its exit status, or -1 when it was killed.
int finish_program(pid_t pid);
// Asks a started program to end (SIGTERM) and waits; returns its exit status, -1 when it was
// killed by a signal, or -2 when it was still running after ten seconds and had to be killed.
int stop_program(pid_t pid);

// Nanoseconds the program's main thread has spent ready to run but waiting for a processor, or -1:
// on a machine busy with other work, frames lost to that wait are not the program's fault.
long long runqueue_wait(pid_t program);

// The program in a window resumes from the state file and the settings it leaves beside itself
// at exit; removing them makes the next start a fresh machine with the default settings.
void forget_saved_state();
// Forgets them, then leaves settings with the TV effects off, so text and counts read from the window
// are the plain picture.
void plain_picture_settings();

// An X window dump (xwd) of the program's window, written to `path`; empty when none was taken.
std::vector<uint8_t> dump_window(const std::string& path);

// The 384x304 canvas shown in an X window dump (24-bit TrueColor, 32 bits per pixel), one
// brightness r*3 + g*6 + b (0..2550) per canvas pixel, row by row; empty when the dump is not one.
std::vector<int> window_canvas(const std::vector<uint8_t>& xwd);

// A window dump as a dark/light picture of the Spectrum paper, packed like a screen dump so the
// ROM text can be read back. Each character cell has two colours: it is split at the middle of
// its own range, so text reads whatever its ink and paper (an inverse cell decodes as inverse text).
std::vector<uint8_t> window_paper(const std::vector<uint8_t>& xwd);

// A fresh, empty temporary folder for one test's outputs.
std::string temp_folder();

std::vector<uint8_t> read_bytes(const std::string& path);

// The text of a 6912-byte screen dump, one string per character row (24 rows of 32
// characters), recognising the ROM character set in normal and inverse video; unknown
// cells read as '?'.
std::vector<std::string> screen_text(const std::vector<uint8_t>& scr);
// All rows joined with line feeds.
std::string screen_text_joined(const std::vector<uint8_t>& scr);
