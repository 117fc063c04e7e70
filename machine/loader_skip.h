// Loader acceleration: while fast tape is on and the deck plays, a loop that waits for the next tape
// edge (or counts a delay) is jumped over at once, leaving registers, flags, R, the T-state count,
// memory, the deck and the sound exactly as if it had run. Loops are recognised by what they do.
#pragma once
#include <cstdint>

extern int loader_skip_on;          // this frame may skip: fast tape, the deck running, no recording playing
extern int loader_skip_credit;      // T-states the CPU has already run ahead of the frame driver
extern uint64_t loader_skip_stop;   // T-state at which the frame driver ends a span for a look, 0 none
extern uint64_t int_rose_at;        // T-state the frame interrupt last rose at (set by run)
extern uint64_t loader_skip_skipped; // T-states skipped so far (figures and tests)

// Addresses of the loops' skip points, one bit each: the frame driver ends a span where the CPU comes
// to one, so a loop is skipped from its first pass on. A place where a look skipped nothing is left
// out until the next skip.
extern uint64_t loader_skip_points[65536 / 64];
inline bool loader_skip_point(uint16_t pc) { return loader_skip_points[pc >> 6] >> (pc & 63) & 1; }

void loader_skip_frame();           // every frame start
void loader_skip_forget();          // the loops learnt so far are forgotten (tests, a machine boot)
// At the end of a span while loader_skip_on and no credit is left: looks at where the CPU stands and
// may skip passes of a loop (the CPU state jumps ahead and loader_skip_credit grows by their T-states).
// Returns the pins to go on with.
uint64_t loader_skip_look(uint64_t pins);
// The same where the fast path stopped at a skip point, right after T1 of the fetch there.
uint64_t loader_skip_at_point(uint64_t pins);
