// Commands: every user action outside the emulated machine is posted here and run by the main loop.
#pragma once
#include <cstdint>

extern uint32_t cmdkey;        // pending command code (up to four ASCII characters), 0 when none
extern const char* cmdarg;     // its argument, or null

// Takes the pending command, clears it and ZX_FASTCPU, runs it; returns the new `active`.
int command_run(int active);
