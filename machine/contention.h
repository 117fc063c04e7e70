// Exact timing: the T-states the ULA (the gate array on the +2A/+3) holds the CPU back while it
// fetches the picture, where on the frame it fetches each byte, and where the beam is. In force
// only with the setting on, on a model that has contention (not the Pentagon).
//
// Frame phase: T-states since the start of the frame, the frame interrupt rising at `first_part`
// (the split line of the frame driver). Tables are indexed by the phase at which the frame driver
// serves a T-state's pins, which is one more than the phase at which that T-state began.
#pragma once
#include <cstdint>

constexpr int CONTENTION_PHASES = 71680 + 2;  // longest frame, and one phase either side

struct contention_model {
    int line;           // T-states per line
    int first_part;     // T-states of the split line before INT
    int paper_start;    // phase at which the first contended T-state of the first paper line begins
    int fetch_start;    // same for the ULA's first fetch cycle (the picture's timing)
    uint8_t banks;      // bit n: RAM bank n is contended
    bool io;            // I/O cycles and internal T-states wait too (16K, 48K, 128K, +2)
    uint8_t pattern[8]; // extra T-states along each 8-T-state group of a paper line
};

extern int contention_on;                    // this frame runs with exact timing
extern contention_model contention;         // the current model's timing
extern const uint8_t* const contention_delay;  // extra T-states by serving phase, valid from -1

// The timing of `model` (ZX numbering, `pentagon` for the Pentagon 128), null without contention.
const contention_model* contention_of(int model, int pentagon);
// Builds the tables of the current model; false on a model without contention.
bool contention_config();
// Bit q set: the 16K quarter q of the address space holds a contended bank now.
uint8_t contention_quarters();
// The byte an unattached port reads at serving phase `phase`: what the ULA fetches then, or 0xFF.
uint8_t contention_floating(uint32_t phase);
