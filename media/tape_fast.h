// Fast tape: whether the main loop should run the machine at full speed for the tape.
#pragma once

// 1 while ZX_FASTTAPE is on, a tape is in and running, its current entry is no stop, and a
// loader is reading it: the ROM's tape routines (PC 0x0500-0x05FF) or a program reading the
// keyboard port more than 40 times per detection window.
int tape_wants_fast();
