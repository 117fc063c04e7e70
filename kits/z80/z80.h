// Cycle-stepped Zilog Z80 (NMOS): one z80_tick call per T-state on a 64-bit pin mask.
// The caller services the request present in the returned pins before the next call
// (memory/I/O read: put the byte on D0-D7; write: take it), exactly once per request.
//
// Bus timing, T-state by T-state (the pins each z80_tick returns):
//   opcode fetch  T1 address=PC, M1   T2 M1|MREQ|RD   T3 RFSH|MREQ, address=I:R   T4 -
//   memory read   T1 address          T2 MREQ|RD      T3 (byte latched)
//   memory write  T1 address, data    T2 MREQ|WR      T3 -
//   I/O read      T1 address          T2 -            T3 IORQ|RD   T4 (byte latched)
//   I/O write     T1 address, data    T2 -            T3 IORQ|WR   T4 -
//   interrupt acknowledge: T1 M1, T2, Tw M1|IORQ (caller puts the vector/opcode), Tw, T3 RFSH, T4
// Between requests the address pins keep the last address. The caller hands back the pins
// it received (D0-D7 replaced after a read) and may change only the inputs: INT (level,
// looked at the end of each instruction) and NMI (rising edge, latched at any T-state).
// WAIT and RES are not looked at: the machine inserts no wait states and resets through
// z80_reset.
#pragma once
#include <cstdint>

// Pin mask layout.
constexpr uint64_t Z80_M1 = 1ull << 24;    // opcode fetch; with IORQ: interrupt acknowledge
constexpr uint64_t Z80_MREQ = 1ull << 25;  // memory request
constexpr uint64_t Z80_IORQ = 1ull << 26;  // I/O request
constexpr uint64_t Z80_RD = 1ull << 27;    // read
constexpr uint64_t Z80_WR = 1ull << 28;    // write
constexpr uint64_t Z80_HALT = 1ull << 29;  // halted
constexpr uint64_t Z80_INT = 1ull << 30;   // maskable interrupt request (input)
constexpr uint64_t Z80_RES = 1ull << 31;   // reset (input)
constexpr uint64_t Z80_NMI = 1ull << 32;   // non-maskable interrupt, taken on its rising edge (input)
constexpr uint64_t Z80_WAIT = 1ull << 33;  // wait (input)
constexpr uint64_t Z80_RFSH = 1ull << 34;  // refresh cycle
constexpr uint64_t Z80_CTRL_MASK = Z80_M1 | Z80_MREQ | Z80_IORQ | Z80_RD | Z80_WR | Z80_RFSH;

inline uint16_t z80_get_addr(uint64_t pins) { return (uint16_t)pins; }
inline uint8_t z80_get_data(uint64_t pins) { return (uint8_t)(pins >> 16); }
inline uint64_t z80_set_data(uint64_t pins, uint8_t data) {
    return (pins & ~0xFF0000ull) | ((uint64_t)data << 16);
}

// Processor state: plain data, copied whole into quick-save slots. The registers may be read
// and written between ticks; a change of PC takes effect through z80_prefetch.
struct z80_t {
    union { uint16_t bc; struct { uint8_t c, b; }; };
    union { uint16_t de; struct { uint8_t e, d; }; };
    union { uint16_t hl; struct { uint8_t l, h; }; };
    union { uint16_t af; struct { uint8_t f, a; }; };
    union { uint16_t ix; struct { uint8_t ixl, ixh; }; };
    union { uint16_t iy; struct { uint8_t iyl, iyh; }; };
    union { uint16_t wz; struct { uint8_t z, w; }; };  // MEMPTR
    uint16_t sp, pc;
    uint16_t af2, bc2, de2, hl2;                        // alternate set
    uint8_t i, r, im, iff1, iff2;
    uint64_t opcount;  // opcode fetches so far (prefix bytes and HALT's NOPs included)

    // Conditions to look at at the next instruction boundary; any of them set sends that
    // boundary down the slow path, so they share one word.
    union {
        uint32_t events;
        struct {
            uint8_t halted;       // HALT executed: NOPs at PC, already past the HALT as on the
                                  // chip, until an interrupt (formats that keep no halted flag
                                  // save PC-1 so that HALT runs again)
            uint8_t nmi_pending;  // NMI rising edge seen
            uint8_t ei_pending;   // EI just executed: no maskable interrupt after it
            uint8_t ld_a_ir;      // LD A,I / LD A,R just executed: P/V cleared if INT is taken
        };
    };

    // Decoder state.
    uint16_t step;     // index of the next T-state in the decoder's step table
    uint16_t decode;   // opcode table the next fetch dispatches into
    uint8_t opcode;    // opcode being executed
    uint8_t tmp;       // data latch: operand, displacement, read-modify-write byte, vector
    uint8_t index;     // 0 HL, 1 IX, 2 IY: what H, L and HL stand for in this instruction
    uint8_t q;         // flags written by this instruction (Q latch), 0 if none
    uint8_t q_prev;    // Q latch of the previous instruction, seen by SCF and CCF
    uint8_t nmi_line;  // NMI level at the last tick
    uint8_t spare;     // scratch target of the unused register code 6
};

uint64_t z80_init(z80_t* cpu);                     // zero everything, then as z80_reset
uint64_t z80_reset(z80_t* cpu);                    // power-on/RESET; returns the pins for the first tick
uint64_t z80_tick(z80_t* cpu, uint64_t pins);      // one T-state
uint64_t z80_prefetch(z80_t* cpu, uint16_t addr);  // PC = addr, the next tick begins an opcode fetch there

// True when the last tick was T1 of the opcode fetch of a new instruction (not a prefix
// continuation, not an interrupt acknowledge): every register, PC included, holds the state
// between two instructions. While halted, each NOP fetch counts as such a boundary.
bool z80_opdone(const z80_t* cpu);

// True when the last tick completed an instruction (or an interrupt response): the next
// tick begins the next opcode fetch. Test harnesses run whole instructions with it.
bool z80_instruction_end(const z80_t* cpu);
