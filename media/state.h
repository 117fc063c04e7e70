// Whole machine states: the state file, the program's own portable format kept across runs, and
// the quick slots, in-memory copies of the working state taken and restored within a frame.
#pragma once
#include <cstdint>
#include <cstdio>

// state.cpp
// Writes the machine, its ROM and RAM and the mounted media: the bytes written, or 0 after
// "export errors" when a write failed (0 at once for a null file). Call it at an instruction
// boundary: the file keeps the registers, not the CPU's progress inside an instruction.
int export_state(FILE* file);
// Rebuilds the machine from a state file: 1 on success; 0 for a file that is not a state file
// (nothing changed, nothing shown) or after ".sav import errors" when it is damaged (what was read
// so far stays in force).
int import_state(FILE* file);
// The state file at path, replaced only once the new one is complete: 1 when written; 0 after
// "Error exporting state" when no state could be produced, or silently when the file can't be written.
int state_save(const char* path);
// 1 when the state file at path was imported; 0 silently for a missing file.
int state_load(const char* path);

// A tape position (0 to 1) as the state file stores it, and the pulse entry a stored position
// comes back at on a tape of `entries` entries.
uint16_t state_tape_word(double position);
int state_tape_entry(uint16_t word, int entries);

// quickslots.cpp
constexpr int quickslot_count = 11;   // slot 0: quick save and load; slot 10: run-ahead
void quicksave(int slot);             // slots 0 to 10; any other number does nothing
void quickload(int slot);             // a slot never saved leaves the machine as it is
