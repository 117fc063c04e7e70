// Headless runs: the real main loop without a window, audio device or blocking dialog.
#pragma once

int headless_wanted(int argc, char** argv);   // "--headless" among the arguments
int headless_main(int argc, char** argv);     // runs and returns the exit status: 0, 1 usage, 2 a file failed
