// Snapshot readers: SNA (48K and 128K), Z80 (versions 1 to 3) and SZX put a whole machine
// state into the running machine. Each takes a buffer holding the whole file and returns 1 when
// it took the data, 0 when not; the caller has already chosen and booted the model. Nothing is
// read or written outside the buffer, the RAM block or the bank a block names.
#pragma once
#include <cstdint>
#include "machine/machine.h"

// sna.cpp
int sna_load(const uint8_t* data, int length);   // lengths 49179 (48K), 131103 and 147487 (128K)

// z80_snapshot.cpp
int z80_load(const uint8_t* data, int length);   // any data is read as a Z80 snapshot; 0 only for none
int z80_plausible(const uint8_t* data, int length); // 1 when the header's fields are all in range
int z80_guess(const uint8_t* data, int length);  // 16, 48, 128, 200, 210, 300, -128 (Pentagon), 0 unsupported
// The Z80 run-length code (ED ED count byte) and plain copies, by type:
//   0 copy 49152 bytes, 1 decode 49152 bytes, 3 copy 16384 bytes, 4 decode all `length` source
//   bytes into 16384. `length` is what the source holds; the decoders clear the destination
//   first. Returns the number of bytes written.
int z80_unrle(int type, uint8_t* destination, const uint8_t* source, int length);

// szx.cpp
int szx_load(const uint8_t* data, int length);   // 0 unless it starts with "ZXST"

// Restarts the CPU at the loaded PC: pins cleared, the next tick fetches an opcode there.
inline void snapshot_restart_cpu() {
    z80_prefetch(&cpu, cpu.pc);
    pins = 0;
}

// Rebuilds the +2A/+3 memory map from both paging registers once a loader has written them:
// a locked 0x7FFD keeps the ROM it chose before 0x1FFD arrived, and a 0x7FFD write undoes an
// all-RAM configuration of 0x1FFD.
inline void snapshot_paging_settle() {
    if (ZX < 210) return;
    if (page2a & 1) port_0x1ffd(page2a);
    else port_0x7ffd_unguarded(page128);
}
