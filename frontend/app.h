// Program entry and the frame loop, shared by the window and headless runs.
#pragma once
#include <cstdint>

struct host_backend;

extern int __argc;          // program arguments; paths made absolute at start-up
extern char** __argv;
extern int do_overlay;      // the overlay picture is shown
extern double timer;        // seconds the tape has been playing
extern float dt;            // real duration of the last loop pass
extern float fps;           // loop passes per second
extern char status[128];    // status line, rebuilt every pass

extern const char* state_in;    // headless: state file read after the boot, or null
extern const char* state_out;   // headless: state file written at the end, or null
extern int state_in_failed;     // the state file given could not be loaded
extern int state_out_failed;    // ... could not be written: the errno of the failure, or -1

void init_argcv(int argc, char** argv);   // the files among them are handled at the next run
// Runs the program with the given window backend; returns the process exit status.
int app_main(const host_backend* window);
// Start-up, then loop passes until the window closes (frames < 0) or `frames` passes have run,
// then the exit sequence; returns 1 when a file named or dropped could not be loaded.
int app_run(const host_backend* window, int model, int frames, bool realtime);
// When set, app_run also ends after a pass for which it returns true (benchmarks and tests stopping
// the real loop at a moment of their choosing).
extern bool (*app_stop_when)();
// Payload `index` appended to the executable, or null; its length goes to out_len.
const uint8_t* embedded(int index, int* out_len);
void logo();
