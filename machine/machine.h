// The emulated machine: model, memory and paging, timing, the CPU and its pins.
#pragma once
#include <cstdint>
#include "kits/z80/z80.h"

// models.cpp
extern int ZX;                   // model: 16, 48, 128, 200 (+2), 210 (+2A), 300 (+3)
extern int ZX_PENTAGON;          // model 128 is a Pentagon 128
extern int ZX_TS;                // T-states per frame
extern int ZX_FREQ;              // CPU clock in Hz
extern uint8_t* mem;             // 256 KiB RAM, bank n at n * 0x4000
extern uint8_t* rom;             // 64 KiB ROM, ROM n at n * 0x4000
extern uint8_t* dum;             // 16 KiB dummy page: writes to ROM, reads of missing RAM
extern uint8_t* MEMr[4];         // read page table, one pointer per 16 KiB quarter
extern uint8_t* MEMw[4];         // write page table
extern uint8_t page128;          // last value accepted at port 0x7FFD
extern uint8_t page2a;           // last value written to port 0x1FFD
extern int issue2;               // keyboard issue 2 behaviour of port 0xFE bit 6
extern uint16_t floating48[70908];   // screen address fetched at each T-state of a 48K frame
extern uint16_t floating128[70908];  // same for the 128K and +2
extern const uint16_t* floating_bus; // table of the current model, or null

void boot(int model, int flags);
void reset(int flags);
void config(int model);
int rom_load(const uint8_t* data, int length);
void port_0x7ffd(uint8_t value);
void port_0x7ffd_unguarded(uint8_t value);
void port_0x1ffd(uint8_t value);
void z80_quickreset(int keep);
void eject();
extern void (*eject_record)();   // set by the game library: forgets the current catalogue entry

// frame.cpp
extern z80_t cpu;                // the processor
extern uint64_t pins;            // pin mask between two T-states
extern uint64_t ticks;           // T-states since the last reset
extern uint8_t zx_int;           // raise INT at the next T-state
extern int int_counter;          // T-states left before INT drops

// One frame: mode 1 line by line, each display line drawn into `app` after its scanline; mode 0
// the same T-states and interrupt without drawing (a picture nobody sees); mode -1 in one step with
// INT at its first T-state, not drawn (run-ahead's hidden frame). `go` 0 only draws.
void frame(int mode, int go);
void frame_new();
void run(int count);
uint64_t tick1(uint64_t pins);
