// The Z80 core's T-state engine, for callers that run many T-states in a row: z80_exec steps
// the processor and hands each T-state's pins to the caller's bus service, inlined, so that the
// decoder position stays in a register from one T-state to the next. Include z80.h for the
// plain interface; this header is for the machine's inner loop and the core itself.
//
// How decoding works. The step table starts with the opcode fetch (steps 0-2: T1-T3 of a new
// instruction, 3-5: T1-T3 of the fetch after a prefix). T3 latches the opcode and jumps to the
// program of that opcode in the current opcode table (main, CB, ED, DD/FD, DDCB); a program
// begins with T4 of the fetch and ends with T1 of the next fetch. Programs are shared by all
// opcodes of one form: the steps read the register fields out of the opcode, and DD/FD only
// switch what H, L and HL stand for (`index`), except where (HL) becomes (IX+d), which has
// programs of its own. Conditional instructions leave their program early by jumping to step 0.
// Interrupts are looked at in T1 of a new instruction's fetch (never after a prefix or EI),
// which then becomes T1 of the interrupt response instead.
#pragma once
#include "kits/z80/z80.h"

#include <cstddef>
#include <cstring>

namespace z80_detail {

// The ALU helpers are inlined into the T-state switch: a call there would give every
// T-state a stack frame.
#define Z80_ALWAYS_INLINE [[gnu::always_inline]] inline

// ---------------------------------------------------------------------------------------
// Flags and register access

constexpr uint8_t FS = 0x80, FZ = 0x40, FY = 0x20, FH = 0x10, FX = 0x08, FP = 0x04, FN = 0x02, FC = 0x01;

struct flag_tables {
    uint8_t sz53[256];   // S, Z and the undocumented bits 5 and 3 of a result
    uint8_t sz53p[256];  // the same plus even parity in P/V
};

constexpr flag_tables make_flag_tables() {
    flag_tables t{};
    for (int v = 0; v < 256; v++) {
        int ones = 0;
        for (int b = 0; b < 8; b++) ones += (v >> b) & 1;
        t.sz53[v] = (uint8_t)((v & (FS | FY | FX)) | (v == 0 ? FZ : 0));
        t.sz53p[v] = (uint8_t)(t.sz53[v] | ((ones & 1) ? 0 : FP));
    }
    return t;
}
inline constexpr flag_tables flag = make_flag_tables();

// Byte offsets of the registers inside z80_t, by register code and index mode (HL, IX, IY;
// a fourth row repeats HL so that any index value stays inside the tables).
#define REG(m) (uint8_t) offsetof(z80_t, m)
constexpr uint8_t reg8_offset[4][8] = {
    {REG(b), REG(c), REG(d), REG(e), REG(h), REG(l), REG(spare), REG(a)},
    {REG(b), REG(c), REG(d), REG(e), REG(ixh), REG(ixl), REG(spare), REG(a)},
    {REG(b), REG(c), REG(d), REG(e), REG(iyh), REG(iyl), REG(spare), REG(a)},
    {REG(b), REG(c), REG(d), REG(e), REG(h), REG(l), REG(spare), REG(a)},
};
constexpr uint8_t reg16_sp_offset[4][4] = {  // rp: BC DE HL SP
    {REG(bc), REG(de), REG(hl), REG(sp)},
    {REG(bc), REG(de), REG(ix), REG(sp)},
    {REG(bc), REG(de), REG(iy), REG(sp)},
    {REG(bc), REG(de), REG(hl), REG(sp)},
};
constexpr uint8_t reg16_af_offset[4][4] = {  // rp2: BC DE HL AF
    {REG(bc), REG(de), REG(hl), REG(af)},
    {REG(bc), REG(de), REG(ix), REG(af)},
    {REG(bc), REG(de), REG(iy), REG(af)},
    {REG(bc), REG(de), REG(hl), REG(af)},
};
#undef REG

inline uint8_t& reg8(z80_t* cpu, unsigned offset) { return reinterpret_cast<uint8_t*>(cpu)[offset]; }
inline uint16_t& reg16(z80_t* cpu, unsigned offset) {
    return *reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(cpu) + offset);
}
inline uint8_t& r8(z80_t* cpu, unsigned code) { return reg8(cpu, reg8_offset[cpu->index & 3][code]); }
inline uint8_t& r8_plain(z80_t* cpu, unsigned code) { return reg8(cpu, reg8_offset[0][code]); }
inline uint16_t& rp(z80_t* cpu, unsigned code) { return reg16(cpu, reg16_sp_offset[cpu->index & 3][code]); }
inline uint16_t& rp2(z80_t* cpu, unsigned code) { return reg16(cpu, reg16_af_offset[cpu->index & 3][code]); }
inline uint8_t& rp_low(z80_t* cpu, unsigned code) { return reg8(cpu, reg16_sp_offset[cpu->index & 3][code]); }
inline uint8_t& rp_high(z80_t* cpu, unsigned code) { return reg8(cpu, reg16_sp_offset[cpu->index & 3][code] + 1); }
inline uint8_t& rp2_low(z80_t* cpu, unsigned code) { return reg8(cpu, reg16_af_offset[cpu->index & 3][code]); }
inline uint8_t& rp2_high(z80_t* cpu, unsigned code) { return reg8(cpu, reg16_af_offset[cpu->index & 3][code] + 1); }
inline uint16_t& hlx(z80_t* cpu) { return rp(cpu, 2); }

// Flags written by an instruction also go into the Q latch (SCF and CCF read it).
inline void set_flags(z80_t* cpu, uint8_t f) {
    cpu->f = f;
    cpu->q = f;
}

// Condition codes NZ Z NC C PO PE P M.
constexpr uint8_t condition_flag[4] = {FZ, FC, FP, FS};
inline bool condition(const z80_t* cpu, unsigned cc) { return ((cpu->f & condition_flag[cc >> 1]) != 0) == (cc & 1); }

// ---------------------------------------------------------------------------------------
// ALU

Z80_ALWAYS_INLINE void add8(z80_t* cpu, uint8_t v, unsigned carry) {
    const unsigned a = cpu->a, r = a + v + carry;
    set_flags(cpu, flag.sz53[r & 0xFF] | ((r >> 8) & FC) | ((a ^ v ^ r) & FH) |
                       ((((a ^ ~v) & (a ^ r)) >> 5) & FP));
    cpu->a = (uint8_t)r;
}

Z80_ALWAYS_INLINE uint8_t sub_flags(unsigned a, unsigned v, unsigned r) {
    return (uint8_t)(FN | ((r >> 8) & FC) | ((a ^ v ^ r) & FH) | ((((a ^ v) & (a ^ r)) >> 5) & FP));
}

Z80_ALWAYS_INLINE void sub8(z80_t* cpu, uint8_t v, unsigned carry) {
    const unsigned a = cpu->a, r = a - v - carry;
    set_flags(cpu, flag.sz53[r & 0xFF] | sub_flags(a, v, r));
    cpu->a = (uint8_t)r;
}

Z80_ALWAYS_INLINE void cp8(z80_t* cpu, uint8_t v) {  // bits 5 and 3 come from the operand, not the result
    const unsigned a = cpu->a, r = a - v;
    set_flags(cpu, (flag.sz53[r & 0xFF] & (FS | FZ)) | (v & (FY | FX)) | sub_flags(a, v, r));
}

// ADD ADC SUB SBC AND XOR OR CP, selected by bits 3-5 of the opcode.
Z80_ALWAYS_INLINE void alu8(z80_t* cpu, unsigned operation, uint8_t v) {
    switch (operation) {
    case 0: add8(cpu, v, 0); break;
    case 1: add8(cpu, v, cpu->f & FC); break;
    case 2: sub8(cpu, v, 0); break;
    case 3: sub8(cpu, v, cpu->f & FC); break;
    case 4: cpu->a &= v; set_flags(cpu, flag.sz53p[cpu->a] | FH); break;
    case 5: cpu->a ^= v; set_flags(cpu, flag.sz53p[cpu->a]); break;
    case 6: cpu->a |= v; set_flags(cpu, flag.sz53p[cpu->a]); break;
    default: cp8(cpu, v); break;
    }
}

Z80_ALWAYS_INLINE uint8_t inc8(z80_t* cpu, uint8_t v) {
    const uint8_t r = v + 1;
    set_flags(cpu, (cpu->f & FC) | flag.sz53[r] | ((r & 0x0F) == 0 ? FH : 0) | (r == 0x80 ? FP : 0));
    return r;
}

Z80_ALWAYS_INLINE uint8_t dec8(z80_t* cpu, uint8_t v) {
    const uint8_t r = v - 1;
    set_flags(cpu, (cpu->f & FC) | flag.sz53[r] | FN | ((r & 0x0F) == 0x0F ? FH : 0) | (r == 0x7F ? FP : 0));
    return r;
}

// RLC RRC RL RR SLA SRA SLL SRL, selected by bits 3-5 of a CB opcode.
Z80_ALWAYS_INLINE uint8_t rotate(z80_t* cpu, unsigned operation, uint8_t v) {
    unsigned r, carry;
    switch (operation) {
    case 0: carry = v >> 7; r = (v << 1) | carry; break;
    case 1: carry = v & 1; r = (v >> 1) | (carry << 7); break;
    case 2: carry = v >> 7; r = (v << 1) | (cpu->f & FC); break;
    case 3: carry = v & 1; r = (v >> 1) | ((cpu->f & FC) << 7); break;
    case 4: carry = v >> 7; r = v << 1; break;
    case 5: carry = v & 1; r = (v >> 1) | (v & 0x80); break;
    case 6: carry = v >> 7; r = (v << 1) | 1; break;
    default: carry = v & 1; r = v >> 1; break;
    }
    set_flags(cpu, flag.sz53p[r & 0xFF] | carry);
    return (uint8_t)r;
}

// RLCA RRCA RLA RRA keep S, Z and P/V.
Z80_ALWAYS_INLINE void rotate_a(z80_t* cpu, unsigned operation) {
    const uint8_t a = cpu->a;
    const uint8_t r = operation == 0 ? (uint8_t)((a << 1) | (a >> 7))
                      : operation == 1 ? (uint8_t)((a >> 1) | (a << 7))
                      : operation == 2 ? (uint8_t)((a << 1) | (cpu->f & FC))
                                       : (uint8_t)((a >> 1) | ((cpu->f & FC) << 7));
    const uint8_t carry = (operation & 1) ? (a & 1) : (a >> 7);
    cpu->a = r;
    set_flags(cpu, (cpu->f & (FS | FZ | FP)) | (r & (FY | FX)) | carry);
}

// BIT n: bits 5 and 3 come from `xy` (the register, or MEMPTR's high byte for memory operands).
Z80_ALWAYS_INLINE void bit_test(z80_t* cpu, uint8_t v, unsigned bit, uint8_t xy) {
    const uint8_t r = v & (1u << bit);
    set_flags(cpu, (cpu->f & FC) | FH | (flag.sz53p[r] & (FS | FZ | FP)) | (xy & (FY | FX)));
}

// Rotate/shift, RES or SET on a memory operand (CB and DDCB opcodes other than BIT).
Z80_ALWAYS_INLINE uint8_t cb_modify(z80_t* cpu, unsigned op, uint8_t v) {
    const unsigned bit = (op >> 3) & 7;
    switch (op >> 6) {
    case 0: return rotate(cpu, bit, v);
    case 2: return v & ~(1u << bit);
    default: return v | (1u << bit);
    }
}


Z80_ALWAYS_INLINE void daa(z80_t* cpu) {
    const uint8_t a = cpu->a, f = cpu->f;
    uint8_t diff = 0, carry = f & FC;
    if ((f & FH) || (a & 0x0F) > 9) diff = 0x06;
    if (carry || a > 0x99) {
        diff |= 0x60;
        carry = FC;
    }
    const uint8_t r = (f & FN) ? a - diff : a + diff;
    const uint8_t half = (f & FN) ? (((f & FH) && (a & 0x0F) < 6) ? FH : 0) : ((a & 0x0F) > 9 ? FH : 0);
    cpu->a = r;
    set_flags(cpu, flag.sz53p[r] | half | (f & FN) | carry);
}

Z80_ALWAYS_INLINE void add16(z80_t* cpu, uint16_t& target, unsigned v) {
    const unsigned a = target, r = a + v;
    cpu->wz = (uint16_t)(a + 1);
    set_flags(cpu, (cpu->f & (FS | FZ | FP)) | ((r >> 16) & FC) | (((a ^ v ^ r) >> 8) & FH) | ((r >> 8) & (FY | FX)));
    target = (uint16_t)r;
}

Z80_ALWAYS_INLINE void adc16(z80_t* cpu, unsigned v) {
    const unsigned a = cpu->hl, r = a + v + (cpu->f & FC);
    cpu->wz = (uint16_t)(a + 1);
    set_flags(cpu, ((r >> 8) & (FS | FY | FX)) | ((r & 0xFFFF) ? 0 : FZ) | (((a ^ v ^ r) >> 8) & FH) |
                       ((((a ^ ~v) & (a ^ r)) >> 13) & FP) | ((r >> 16) & FC));
    cpu->hl = (uint16_t)r;
}

Z80_ALWAYS_INLINE void sbc16(z80_t* cpu, unsigned v) {
    const unsigned a = cpu->hl, r = a - v - (cpu->f & FC);
    cpu->wz = (uint16_t)(a + 1);
    set_flags(cpu, ((r >> 8) & (FS | FY | FX)) | ((r & 0xFFFF) ? 0 : FZ) | (((a ^ v ^ r) >> 8) & FH) |
                       ((((a ^ v) & (a ^ r)) >> 13) & FP) | ((r >> 16) & FC) | FN);
    cpu->hl = (uint16_t)r;
}

// SCF and CCF: bits 5 and 3 are A's when the previous instruction wrote the flags, else A|F.
inline uint8_t scf_ccf_xy(const z80_t* cpu) { return ((cpu->q_prev ^ cpu->f) | cpu->a) & (FY | FX); }

// Block instructions. `dir` is +1 for LDI/CPI/INI/OUTI and their repeats, -1 for the D forms.
inline int block_direction(uint8_t opcode) { return (opcode & 0x08) ? -1 : 1; }
inline bool block_repeats(uint8_t opcode) { return opcode & 0x10; }

// CPI/CPD's work once the byte at HL is in `tmp`: the compare, the pointers, the count and the flags.
// Returns whether a repeating form goes round again.
Z80_ALWAYS_INLINE bool block_compare(z80_t* cpu, uint8_t op) {
    const int dir = block_direction(op);
    const unsigned a = cpu->a, v = cpu->tmp, r = a - v;
    const uint8_t half = (a ^ v ^ r) & FH;
    const uint8_t n = (uint8_t)(r - (half ? 1 : 0));
    cpu->hl += dir;
    cpu->wz += dir;
    cpu->bc--;
    set_flags(cpu, (cpu->f & FC) | FN | (flag.sz53[r & 0xFF] & (FS | FZ)) | half | (cpu->bc ? FP : 0) |
                       (n & FX) | ((n << 4) & FY));
    return block_repeats(op) && cpu->bc && (r & 0xFF);
}

// Flags of INI/IND/OUTI/OUTD: `k` is the byte plus the low byte it was paired with.
Z80_ALWAYS_INLINE void io_block_flags(z80_t* cpu, unsigned k) {
    const uint8_t b = cpu->b;
    set_flags(cpu, flag.sz53[b] | ((cpu->tmp >> 6) & FN) | (k > 255 ? FH | FC : 0) |
                       (flag.sz53p[(k & 7) ^ b] & FP));
}

// A repeating block instruction spends 5 more T-states winding PC back to its first byte;
// meanwhile bits 5 and 3 of F take PC's high byte, and the I/O forms also rework H and P/V
// from B and the direction the transferred byte's bit 7 gave N.
Z80_ALWAYS_INLINE void block_repeat(z80_t* cpu, bool io) {
    cpu->pc -= 2;
    cpu->wz = cpu->pc + 1;
    uint8_t f = (cpu->f & ~(FY | FX)) | ((cpu->pc >> 8) & (FY | FX));
    if (io) {
        const uint8_t b = cpu->b;
        uint8_t parity_of;
        if (f & FC) {
            f &= ~FH;
            if (cpu->tmp & 0x80) {
                parity_of = (b - 1) & 7;
                if ((b & 0x0F) == 0x00) f |= FH;
            } else {
                parity_of = (b + 1) & 7;
                if ((b & 0x0F) == 0x0F) f |= FH;
            }
        } else {
            parity_of = b & 7;
        }
        f ^= (flag.sz53p[parity_of] ^ FP) & FP;
    }
    set_flags(cpu, f);
}

// ---------------------------------------------------------------------------------------
// Steps: one T-state each. Naming: A_x puts address x on the bus (T1 of a read), W_x puts an
// address and the byte to write (T1 of a write), IOW_x the same for an I/O write, LT_x latches
// the byte read (the T-state after the request); the rest act in an internal T-state.

enum step_code : uint8_t {
    // opcode fetch and prefixes
    FETCH1, FETCH1P, FETCH2, FETCH3, PREFIX_CB_OP, PREFIX_ED_OP, PREFIX_DD_OP, PREFIX_FD_OP, DISPATCH_DDCB,
    // bus requests (T2 of memory cycles, T3 of I/O cycles); IDLE is a T-state without a request
    IDLE, MEM_RD, MEM_WR, IO_RD, IO_WR,
    // addresses
    A_PC, A_HL, A_WZ, A_WZ_INC, A_SP, A_SP1, A_SP_INC, A_RP_IND, A_IO_N, A_IO_BC, A_IO_INX, A_IVEC_LO, A_IVEC_HI,
    // writes
    W_HL_R, W_HL_TMP, W_WZ_R, W_WZ_TMP, W_DE_TMP, W_RP_A, W_WZ_A, W_WZ_INC_RPL, W_WZ_RPH, W_PUSH_PCH,
    W_PUSH_PCL, W_PUSH_RP2H, W_PUSH_RP2L, W_SP1_HLH, W_SP_HLL, IOW_N_A, IOW_BC_R, IOW_OUTX,
    // latches
    LT_TMP, LT_Z, LT_W, LT_W_JP, LT_W_JP_CC, LT_W_CALL_CC, LT_R, LT_R_PLAIN, LT_A, LT_RP_NN, LT_RPL, LT_RPH,
    LT_RP2L, LT_RP2H, LT_ALU, LT_D, LT_OPCODE, LT_JR_CC, LT_DJNZ, LT_IN_R,
    // internal operations
    LD_R_R_OP, ALU_R_OP, INC_R_OP, DEC_R_OP, INC_RR_OP, DEC_RR_OP, ADD_HL_RR_OP, RLCA_OP, RRCA_OP, RLA_OP,
    RRA_OP, DAA_OP, CPL_OP, SCF_OP, CCF_OP, EX_AF_OP, EXX_OP, EX_DE_HL_OP, EX_SP_HL_OP, HALT_OP, DI_OP, EI_OP,
    JP_HL_OP, LD_SP_HL_OP, INC_TMP_OP, DEC_TMP_OP, DEC_B_OP, JR_OP, RET_CC_OP, RST_OP, JP_WZ_OP,
    CB_ROT_R_OP, CB_BIT_R_OP, CB_RES_R_OP, CB_SET_R_OP, CB_TMP_OP, DDCB_TMP_OP, BIT_MEM_OP,
    NEG_OP, RETN_OP, IM_OP, LD_I_A_OP, LD_R_A_OP, LD_A_I_OP, LD_A_R_OP, ADC_HL_OP, SBC_HL_OP, RRD_OP, RLD_OP,
    LDX_OP, CPX_OP, INX_OP, OUTX_OP, REPEAT_OP, REPEAT_IO_OP,
    // interrupts and HALT's NOPs
    M1_RD_NOINC, M1_RFSH_NOP, INT_ACK_RD, INT_ACK_RFSH, NMI_JUMP, IM1_JUMP,
};

// ---------------------------------------------------------------------------------------
// Machine-cycle shapes and instruction programs

struct program {
    uint8_t len = 0;
    uint8_t steps[24] = {};
};

constexpr program operator+(program a, const program& b) {
    for (int k = 0; k < b.len; k++) a.steps[a.len++] = b.steps[k];
    return a;
}
constexpr program t(uint8_t step) {  // one T-state
    program p;
    p.steps[p.len++] = step;
    return p;
}
constexpr program internal(int count) {
    program p;
    while (count--) p.steps[p.len++] = IDLE;
    return p;
}
constexpr program mem_read(uint8_t address, uint8_t latch) { return t(address) + t(MEM_RD) + t(latch); }
constexpr program mem_read4(uint8_t address, uint8_t latch, uint8_t fourth) { return mem_read(address, latch) + t(fourth); }
constexpr program mem_write(uint8_t write, uint8_t third = IDLE) { return t(write) + t(MEM_WR) + t(third); }
constexpr program io_read(uint8_t address, uint8_t latch) { return t(address) + t(IDLE) + t(IO_RD) + t(latch); }
constexpr program io_write(uint8_t write, uint8_t fourth = IDLE) { return t(write) + t(IDLE) + t(IO_WR) + t(fourth); }

// Instruction forms. r: 8-bit register in bits 3-5 (target) or 0-2 (source); rr: register pair
// in bits 4-5; cc: condition in bits 3-5; (HL)/(IXD): memory operand; nn/n: immediate.
enum form : uint8_t {
    NOP, LD_RR_NN, LD_IND_A, INC_RR, INC_R, DEC_R, LD_R_N, RLCA, EX_AF, ADD_HL_RR, LD_A_IND, DEC_RR, RRCA,
    DJNZ, RLA, JR, RRA, JR_CC, LD_NN_HL, DAA, LD_HL_NN, CPL, LD_NN_A, INC_IHL, DEC_IHL, LD_IHL_N, SCF, LD_A_NN,
    CCF, LD_R_R, LD_R_IHL, LD_IHL_R, HALT, ALU_R, ALU_IHL, RET_CC, POP, JP_CC, JP, CALL_CC, PUSH, ALU_N, RST,
    RET, PREFIX_CB, CALL, OUT_N_A, EXX, IN_A_N, PREFIX_DD, EX_SP_HL, JP_HL, EX_DE_HL, PREFIX_ED, DI, LD_SP_HL,
    EI, PREFIX_FD,
    // DD/FD: (HL) becomes (IX+d)
    INC_IXD, DEC_IXD, LD_IXD_N, LD_R_IXD, LD_IXD_R, ALU_IXD, PREFIX_DDCB,
    // CB
    CB_ROT_R, CB_BIT_R, CB_RES_R, CB_SET_R, CB_RMW_IHL, CB_BIT_IHL,
    // ED
    ED_NOP, IN_R_C, OUT_C_R, SBC_HL, ADC_HL, NEG, RETN, IM, LD_I_A, LD_R_A, LD_A_I, LD_A_R, RRD, RLD, LDX, CPX,
    INX, OUTX,
    // DDCB
    DDCB_RMW, DDCB_BIT,
    // responses that are not opcodes
    HALT_NOP, NMI_RESPONSE, INT_ACK, IM1_RESPONSE, IM2_RESPONSE,
    FORM_COUNT
};

// T-states after T3 of the opcode fetch, i.e. starting with T4.
constexpr program program_of(form f) {
    switch (f) {
    case NOP: return t(IDLE);
    case LD_RR_NN: return t(IDLE) + mem_read(A_PC, LT_TMP) + mem_read(A_PC, LT_RP_NN);
    case LD_IND_A: return t(IDLE) + mem_write(W_RP_A);
    case INC_RR: return t(INC_RR_OP) + internal(2);
    case INC_R: return t(INC_R_OP);
    case DEC_R: return t(DEC_R_OP);
    case LD_R_N: return t(IDLE) + mem_read(A_PC, LT_R);
    case RLCA: return t(RLCA_OP);
    case EX_AF: return t(EX_AF_OP);
    case ADD_HL_RR: return t(ADD_HL_RR_OP) + internal(7);
    case LD_A_IND: return t(IDLE) + mem_read(A_RP_IND, LT_A);
    case DEC_RR: return t(DEC_RR_OP) + internal(2);
    case RRCA: return t(RRCA_OP);
    case DJNZ: return t(IDLE) + t(DEC_B_OP) + mem_read(A_PC, LT_DJNZ) + internal(4) + t(JR_OP);
    case RLA: return t(RLA_OP);
    case JR: return t(IDLE) + mem_read(A_PC, LT_TMP) + internal(4) + t(JR_OP);
    case RRA: return t(RRA_OP);
    case JR_CC: return t(IDLE) + mem_read(A_PC, LT_JR_CC) + internal(4) + t(JR_OP);
    case LD_NN_HL:  // also ED: LD (nn),rr
        return t(IDLE) + mem_read(A_PC, LT_Z) + mem_read(A_PC, LT_W) + mem_write(W_WZ_INC_RPL) + mem_write(W_WZ_RPH);
    case DAA: return t(DAA_OP);
    case LD_HL_NN:  // also ED: LD rr,(nn)
        return t(IDLE) + mem_read(A_PC, LT_Z) + mem_read(A_PC, LT_W) + mem_read(A_WZ_INC, LT_RPL) + mem_read(A_WZ, LT_RPH);
    case CPL: return t(CPL_OP);
    case LD_NN_A: return t(IDLE) + mem_read(A_PC, LT_Z) + mem_read(A_PC, LT_W) + mem_write(W_WZ_A);
    case INC_IHL: return t(IDLE) + mem_read4(A_HL, LT_TMP, INC_TMP_OP) + mem_write(W_HL_TMP);
    case DEC_IHL: return t(IDLE) + mem_read4(A_HL, LT_TMP, DEC_TMP_OP) + mem_write(W_HL_TMP);
    case LD_IHL_N: return t(IDLE) + mem_read(A_PC, LT_TMP) + mem_write(W_HL_TMP);
    case SCF: return t(SCF_OP);
    case LD_A_NN: return t(IDLE) + mem_read(A_PC, LT_Z) + mem_read(A_PC, LT_W) + mem_read(A_WZ_INC, LT_A);
    case CCF: return t(CCF_OP);
    case LD_R_R: return t(LD_R_R_OP);
    case LD_R_IHL: return t(IDLE) + mem_read(A_HL, LT_R_PLAIN);
    case LD_IHL_R: return t(IDLE) + mem_write(W_HL_R);
    case HALT: return t(HALT_OP);
    case ALU_R: return t(ALU_R_OP);
    case ALU_IHL: return t(IDLE) + mem_read(A_HL, LT_ALU);
    case RET_CC: return t(IDLE) + t(RET_CC_OP) + mem_read(A_SP_INC, LT_Z) + mem_read(A_SP_INC, LT_W_JP);
    case POP: return t(IDLE) + mem_read(A_SP_INC, LT_RP2L) + mem_read(A_SP_INC, LT_RP2H);
    case JP_CC: return t(IDLE) + mem_read(A_PC, LT_Z) + mem_read(A_PC, LT_W_JP_CC);
    case JP: return t(IDLE) + mem_read(A_PC, LT_Z) + mem_read(A_PC, LT_W_JP);
    case CALL_CC:
        return t(IDLE) + mem_read(A_PC, LT_Z) + mem_read4(A_PC, LT_W_CALL_CC, IDLE) + mem_write(W_PUSH_PCH) +
               mem_write(W_PUSH_PCL, JP_WZ_OP);
    case PUSH: return t(IDLE) + t(IDLE) + mem_write(W_PUSH_RP2H) + mem_write(W_PUSH_RP2L);
    case ALU_N: return t(IDLE) + mem_read(A_PC, LT_ALU);
    case RST: return t(IDLE) + t(IDLE) + mem_write(W_PUSH_PCH) + mem_write(W_PUSH_PCL, RST_OP);
    case RET: return t(IDLE) + mem_read(A_SP_INC, LT_Z) + mem_read(A_SP_INC, LT_W_JP);
    case PREFIX_CB: return t(PREFIX_CB_OP) + t(FETCH1P);
    case CALL:
        return t(IDLE) + mem_read(A_PC, LT_Z) + mem_read4(A_PC, LT_W, IDLE) + mem_write(W_PUSH_PCH) +
               mem_write(W_PUSH_PCL, JP_WZ_OP);
    case OUT_N_A: return t(IDLE) + mem_read(A_PC, LT_TMP) + io_write(IOW_N_A);
    case EXX: return t(EXX_OP);
    case IN_A_N: return t(IDLE) + mem_read(A_PC, LT_TMP) + io_read(A_IO_N, LT_A);
    case PREFIX_DD: return t(PREFIX_DD_OP) + t(FETCH1P);
    case EX_SP_HL:
        return t(IDLE) + mem_read(A_SP, LT_Z) + mem_read4(A_SP1, LT_W, IDLE) + mem_write(W_SP1_HLH) +
               mem_write(W_SP_HLL) + t(IDLE) + t(EX_SP_HL_OP);
    case JP_HL: return t(JP_HL_OP);
    case EX_DE_HL: return t(EX_DE_HL_OP);
    case PREFIX_ED: return t(PREFIX_ED_OP) + t(FETCH1P);
    case DI: return t(DI_OP);
    case LD_SP_HL: return t(LD_SP_HL_OP) + internal(2);
    case EI: return t(EI_OP);
    case PREFIX_FD: return t(PREFIX_FD_OP) + t(FETCH1P);

    case INC_IXD:
        return t(IDLE) + mem_read(A_PC, LT_D) + internal(5) + mem_read4(A_WZ, LT_TMP, INC_TMP_OP) + mem_write(W_WZ_TMP);
    case DEC_IXD:
        return t(IDLE) + mem_read(A_PC, LT_D) + internal(5) + mem_read4(A_WZ, LT_TMP, DEC_TMP_OP) + mem_write(W_WZ_TMP);
    case LD_IXD_N: return t(IDLE) + mem_read(A_PC, LT_D) + mem_read(A_PC, LT_TMP) + internal(2) + mem_write(W_WZ_TMP);
    case LD_R_IXD: return t(IDLE) + mem_read(A_PC, LT_D) + internal(5) + mem_read(A_WZ, LT_R_PLAIN);
    case LD_IXD_R: return t(IDLE) + mem_read(A_PC, LT_D) + internal(5) + mem_write(W_WZ_R);
    case ALU_IXD: return t(IDLE) + mem_read(A_PC, LT_D) + internal(5) + mem_read(A_WZ, LT_ALU);
    case PREFIX_DDCB:  // the displacement and the opcode come by plain memory reads
        return t(IDLE) + mem_read(A_PC, LT_D) + mem_read(A_PC, LT_OPCODE) + t(IDLE) + t(DISPATCH_DDCB);

    case CB_ROT_R: return t(CB_ROT_R_OP);
    case CB_BIT_R: return t(CB_BIT_R_OP);
    case CB_RES_R: return t(CB_RES_R_OP);
    case CB_SET_R: return t(CB_SET_R_OP);
    case CB_RMW_IHL: return t(IDLE) + mem_read4(A_HL, LT_TMP, CB_TMP_OP) + mem_write(W_HL_TMP);
    case CB_BIT_IHL: return t(IDLE) + mem_read4(A_HL, LT_TMP, BIT_MEM_OP);

    case ED_NOP: return t(IDLE);
    case IN_R_C: return t(IDLE) + io_read(A_IO_BC, LT_IN_R);
    case OUT_C_R: return t(IDLE) + io_write(IOW_BC_R);
    case SBC_HL: return t(SBC_HL_OP) + internal(7);
    case ADC_HL: return t(ADC_HL_OP) + internal(7);
    case NEG: return t(NEG_OP);
    case RETN: return t(RETN_OP) + mem_read(A_SP_INC, LT_Z) + mem_read(A_SP_INC, LT_W_JP);
    case IM: return t(IM_OP);
    case LD_I_A: return t(IDLE) + t(LD_I_A_OP);
    case LD_R_A: return t(IDLE) + t(LD_R_A_OP);
    case LD_A_I: return t(IDLE) + t(LD_A_I_OP);
    case LD_A_R: return t(IDLE) + t(LD_A_R_OP);
    case RRD: return t(IDLE) + mem_read(A_HL, LT_TMP) + internal(3) + t(RRD_OP) + mem_write(W_HL_TMP);
    case RLD: return t(IDLE) + mem_read(A_HL, LT_TMP) + internal(3) + t(RLD_OP) + mem_write(W_HL_TMP);
    case LDX:  // LDX_OP ends the instruction unless it repeats
        return t(IDLE) + mem_read(A_HL, LT_TMP) + mem_write(W_DE_TMP) + t(IDLE) + t(LDX_OP) + internal(4) + t(REPEAT_OP);
    case CPX: return t(IDLE) + mem_read(A_HL, LT_TMP) + internal(4) + t(CPX_OP) + internal(4) + t(REPEAT_OP);
    case INX:
        return t(IDLE) + t(IDLE) + io_read(A_IO_INX, LT_TMP) + mem_write(W_HL_TMP, INX_OP) + internal(4) +
               t(REPEAT_IO_OP);
    case OUTX:
        return t(IDLE) + t(DEC_B_OP) + mem_read(A_HL, LT_TMP) + io_write(IOW_OUTX, OUTX_OP) + internal(4) +
               t(REPEAT_IO_OP);

    // DDCB programs follow the 5-T read of the opcode byte
    case DDCB_RMW: return mem_read4(A_WZ, LT_TMP, DDCB_TMP_OP) + mem_write(W_WZ_TMP);
    case DDCB_BIT: return mem_read4(A_WZ, LT_TMP, BIT_MEM_OP);

    // These follow T1 of the cycle that replaces the opcode fetch.
    case HALT_NOP: return t(M1_RD_NOINC) + t(M1_RFSH_NOP) + t(IDLE);
    case NMI_RESPONSE:
        return t(M1_RD_NOINC) + t(M1_RFSH_NOP) + t(IDLE) + t(IDLE) + mem_write(W_PUSH_PCH) + mem_write(W_PUSH_PCL, NMI_JUMP);
    case INT_ACK: return t(IDLE) + t(INT_ACK_RD) + t(LT_TMP) + t(INT_ACK_RFSH);  // then IM 0/1/2 from T4
    case IM1_RESPONSE: return t(IDLE) + t(IDLE) + mem_write(W_PUSH_PCH) + mem_write(W_PUSH_PCL, IM1_JUMP);
    case IM2_RESPONSE:
        return t(IDLE) + t(IDLE) + mem_write(W_PUSH_PCH) + mem_write(W_PUSH_PCL) + mem_read(A_IVEC_LO, LT_Z) +
               mem_read(A_IVEC_HI, LT_W_JP);
    default: return program{};
    }
}

// The opcode tables, laid out like the datasheet's.
constexpr form main_table[256] = {
    // x0      x1       x2        x3        x4       x5       x6        x7      x8      x9         xA        xB      xC       xD         xE        xF
    NOP,     LD_RR_NN, LD_IND_A, INC_RR,   INC_R,   DEC_R,   LD_R_N,   RLCA,   EX_AF,  ADD_HL_RR, LD_A_IND, DEC_RR, INC_R,   DEC_R,     LD_R_N,   RRCA,   // 0x
    DJNZ,    LD_RR_NN, LD_IND_A, INC_RR,   INC_R,   DEC_R,   LD_R_N,   RLA,    JR,     ADD_HL_RR, LD_A_IND, DEC_RR, INC_R,   DEC_R,     LD_R_N,   RRA,    // 1x
    JR_CC,   LD_RR_NN, LD_NN_HL, INC_RR,   INC_R,   DEC_R,   LD_R_N,   DAA,    JR_CC,  ADD_HL_RR, LD_HL_NN, DEC_RR, INC_R,   DEC_R,     LD_R_N,   CPL,    // 2x
    JR_CC,   LD_RR_NN, LD_NN_A,  INC_RR,   INC_IHL, DEC_IHL, LD_IHL_N, SCF,    JR_CC,  ADD_HL_RR, LD_A_NN,  DEC_RR, INC_R,   DEC_R,     LD_R_N,   CCF,    // 3x
    LD_R_R,  LD_R_R,   LD_R_R,   LD_R_R,   LD_R_R,  LD_R_R,  LD_R_IHL, LD_R_R, LD_R_R, LD_R_R,    LD_R_R,   LD_R_R, LD_R_R,  LD_R_R,    LD_R_IHL, LD_R_R, // 4x
    LD_R_R,  LD_R_R,   LD_R_R,   LD_R_R,   LD_R_R,  LD_R_R,  LD_R_IHL, LD_R_R, LD_R_R, LD_R_R,    LD_R_R,   LD_R_R, LD_R_R,  LD_R_R,    LD_R_IHL, LD_R_R, // 5x
    LD_R_R,  LD_R_R,   LD_R_R,   LD_R_R,   LD_R_R,  LD_R_R,  LD_R_IHL, LD_R_R, LD_R_R, LD_R_R,    LD_R_R,   LD_R_R, LD_R_R,  LD_R_R,    LD_R_IHL, LD_R_R, // 6x
    LD_IHL_R,LD_IHL_R, LD_IHL_R, LD_IHL_R, LD_IHL_R,LD_IHL_R,HALT,     LD_IHL_R,LD_R_R,LD_R_R,    LD_R_R,   LD_R_R, LD_R_R,  LD_R_R,    LD_R_IHL, LD_R_R, // 7x
    ALU_R,   ALU_R,    ALU_R,    ALU_R,    ALU_R,   ALU_R,   ALU_IHL,  ALU_R,  ALU_R,  ALU_R,     ALU_R,    ALU_R,  ALU_R,   ALU_R,     ALU_IHL,  ALU_R,  // 8x
    ALU_R,   ALU_R,    ALU_R,    ALU_R,    ALU_R,   ALU_R,   ALU_IHL,  ALU_R,  ALU_R,  ALU_R,     ALU_R,    ALU_R,  ALU_R,   ALU_R,     ALU_IHL,  ALU_R,  // 9x
    ALU_R,   ALU_R,    ALU_R,    ALU_R,    ALU_R,   ALU_R,   ALU_IHL,  ALU_R,  ALU_R,  ALU_R,     ALU_R,    ALU_R,  ALU_R,   ALU_R,     ALU_IHL,  ALU_R,  // Ax
    ALU_R,   ALU_R,    ALU_R,    ALU_R,    ALU_R,   ALU_R,   ALU_IHL,  ALU_R,  ALU_R,  ALU_R,     ALU_R,    ALU_R,  ALU_R,   ALU_R,     ALU_IHL,  ALU_R,  // Bx
    RET_CC,  POP,      JP_CC,    JP,       CALL_CC, PUSH,    ALU_N,    RST,    RET_CC, RET,       JP_CC,    PREFIX_CB,CALL_CC,CALL,    ALU_N,    RST,    // Cx
    RET_CC,  POP,      JP_CC,    OUT_N_A,  CALL_CC, PUSH,    ALU_N,    RST,    RET_CC, EXX,       JP_CC,    IN_A_N, CALL_CC, PREFIX_DD, ALU_N,    RST,    // Dx
    RET_CC,  POP,      JP_CC,    EX_SP_HL, CALL_CC, PUSH,    ALU_N,    RST,    RET_CC, JP_HL,     JP_CC,    EX_DE_HL,CALL_CC,PREFIX_ED, ALU_N,    RST,    // Ex
    RET_CC,  POP,      JP_CC,    DI,       CALL_CC, PUSH,    ALU_N,    RST,    RET_CC, LD_SP_HL,  JP_CC,    EI,     CALL_CC, PREFIX_FD, ALU_N,    RST,    // Fx
};

constexpr form ed_table[256] = {
    // x0    x1       x2      x3        x4   x5    x6  x7      x8      x9       xA      xB        xC   xD    xE  xF
    ED_NOP, ED_NOP,  ED_NOP, ED_NOP,   ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, // 0x
    ED_NOP, ED_NOP,  ED_NOP, ED_NOP,   ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, // 1x
    ED_NOP, ED_NOP,  ED_NOP, ED_NOP,   ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, // 2x
    ED_NOP, ED_NOP,  ED_NOP, ED_NOP,   ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, // 3x
    IN_R_C, OUT_C_R, SBC_HL, LD_NN_HL, NEG,  RETN, IM, LD_I_A, IN_R_C, OUT_C_R, ADC_HL, LD_HL_NN, NEG, RETN, IM, LD_R_A, // 4x
    IN_R_C, OUT_C_R, SBC_HL, LD_NN_HL, NEG,  RETN, IM, LD_A_I, IN_R_C, OUT_C_R, ADC_HL, LD_HL_NN, NEG, RETN, IM, LD_A_R, // 5x
    IN_R_C, OUT_C_R, SBC_HL, LD_NN_HL, NEG,  RETN, IM, RRD,    IN_R_C, OUT_C_R, ADC_HL, LD_HL_NN, NEG, RETN, IM, RLD,    // 6x
    IN_R_C, OUT_C_R, SBC_HL, LD_NN_HL, NEG,  RETN, IM, ED_NOP, IN_R_C, OUT_C_R, ADC_HL, LD_HL_NN, NEG, RETN, IM, ED_NOP, // 7x
    ED_NOP, ED_NOP,  ED_NOP, ED_NOP,   ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, // 8x
    ED_NOP, ED_NOP,  ED_NOP, ED_NOP,   ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, // 9x
    LDX,    CPX,     INX,    OUTX,     ED_NOP, ED_NOP, ED_NOP, ED_NOP, LDX,    CPX,    INX,    OUTX,   ED_NOP, ED_NOP, ED_NOP, ED_NOP, // Ax
    LDX,    CPX,     INX,    OUTX,     ED_NOP, ED_NOP, ED_NOP, ED_NOP, LDX,    CPX,    INX,    OUTX,   ED_NOP, ED_NOP, ED_NOP, ED_NOP, // Bx
    ED_NOP, ED_NOP,  ED_NOP, ED_NOP,   ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, // Cx
    ED_NOP, ED_NOP,  ED_NOP, ED_NOP,   ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, // Dx
    ED_NOP, ED_NOP,  ED_NOP, ED_NOP,   ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, // Ex
    ED_NOP, ED_NOP,  ED_NOP, ED_NOP,   ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, ED_NOP, // Fx
};

// CB: rotates/shifts, BIT, RES, SET in quarters, (HL) in column 6/E.
constexpr form cb_form(unsigned op) {
    const bool memory = (op & 7) == 6;
    switch (op >> 6) {
    case 0: return memory ? CB_RMW_IHL : CB_ROT_R;
    case 1: return memory ? CB_BIT_IHL : CB_BIT_R;
    case 2: return memory ? CB_RMW_IHL : CB_RES_R;
    default: return memory ? CB_RMW_IHL : CB_SET_R;
    }
}

// DD/FD: the main table with H, L, HL read as the index register's, except the (HL) forms.
constexpr form dd_form(form f) {
    switch (f) {
    case INC_IHL: return INC_IXD;
    case DEC_IHL: return DEC_IXD;
    case LD_IHL_N: return LD_IXD_N;
    case LD_R_IHL: return LD_R_IXD;
    case LD_IHL_R: return LD_IXD_R;
    case ALU_IHL: return ALU_IXD;
    case PREFIX_CB: return PREFIX_DDCB;
    default: return f;
    }
}

// DDCB: every opcode works on (IX+d); BIT only reads it.
constexpr form ddcb_form(unsigned op) { return (op >> 6) == 1 ? DDCB_BIT : DDCB_RMW; }

enum opcode_table : uint16_t { TABLE_MAIN = 0, TABLE_CB = 256, TABLE_ED = 512, TABLE_DD = 768, TABLE_DDCB = 1024 };

// Both tables have a power-of-two size and are indexed through a mask, so that a decoder
// state restored from outside (a state file of another build, a damaged one) can never read
// past them; unused entries hold step 0, the opcode fetch.
constexpr int STEP_TABLE_SIZE = 1024;
constexpr int START_TABLE_SIZE = 2048;

struct decoder {
    uint8_t steps[STEP_TABLE_SIZE];
    uint16_t start[START_TABLE_SIZE];  // first step (T4) of each opcode's program, by table
    uint16_t form_start[FORM_COUNT];   // first step of each form's program
    int used;
};

// Steps that leave the program themselves instead of falling into the next opcode fetch.
constexpr bool ends_itself(uint8_t step) {
    return step == FETCH1P || step == DISPATCH_DDCB || step == INT_ACK_RFSH;
}

constexpr decoder build_decoder() {
    decoder d{};
    // Steps 0-2: fetch of a new instruction; 3-5: fetch after a prefix.
    const uint8_t head[6] = {FETCH1, FETCH2, FETCH3, FETCH1P, FETCH2, FETCH3};
    for (uint8_t s : head) d.steps[d.used++] = s;
    for (int f = 0; f < FORM_COUNT; f++) {
        const program p = program_of((form)f);
        d.form_start[f] = (uint16_t)d.used;
        for (int k = 0; k < p.len; k++) d.steps[d.used++] = p.steps[k];
        if (p.len == 0 || !ends_itself(p.steps[p.len - 1])) d.steps[d.used++] = FETCH1;
    }
    for (unsigned op = 0; op < 256; op++) {
        d.start[TABLE_MAIN + op] = d.form_start[main_table[op]];
        d.start[TABLE_CB + op] = d.form_start[cb_form(op)];
        d.start[TABLE_ED + op] = d.form_start[ed_table[op]];
        d.start[TABLE_DD + op] = d.form_start[dd_form(main_table[op])];
        d.start[TABLE_DDCB + op] = d.form_start[ddcb_form(op)];
    }
    return d;
}

inline constexpr decoder dec = build_decoder();
static_assert(dec.used <= STEP_TABLE_SIZE, "step table too small");
static_assert(TABLE_DDCB + 256 <= START_TABLE_SIZE, "opcode start table too small");
static_assert(FETCH1 == 0, "unused table entries must lead to the opcode fetch");

constexpr uint16_t STEP_FETCH = 0;       // T1 of a new instruction's opcode fetch
constexpr uint16_t STEP_FETCH_T2 = 1;    // reached only from STEP_FETCH
constexpr uint16_t STEP_PREFIXED_T2 = 4;

// ---------------------------------------------------------------------------------------
// Pin helpers

constexpr uint64_t ADDR_MASK = 0xFFFF;
constexpr uint64_t DATA_MASK = 0xFF0000;

inline uint64_t idle(uint64_t pins) { return pins & ~Z80_CTRL_MASK; }
inline uint64_t request(uint64_t pins, uint64_t ctrl) { return (pins & ~Z80_CTRL_MASK) | ctrl; }
inline uint64_t address(uint64_t pins, uint16_t a) { return (pins & ~(Z80_CTRL_MASK | ADDR_MASK)) | a; }
inline uint64_t address_data(uint64_t pins, uint16_t a, uint8_t v) {
    return (pins & ~(Z80_CTRL_MASK | ADDR_MASK | DATA_MASK)) | a | ((uint64_t)v << 16);
}
inline uint8_t data(uint64_t pins) { return (uint8_t)(pins >> 16); }

// T3 of an M1 cycle: refresh address I:R on the bus, R counts in its low 7 bits.
inline uint64_t refresh(z80_t* cpu, uint64_t pins) {
    const uint8_t r = cpu->r;
    cpu->r = (r & 0x80) | ((r + 1) & 0x7F);
    return (pins & ~(Z80_CTRL_MASK | ADDR_MASK)) | Z80_MREQ | Z80_RFSH | ((uint16_t)cpu->i << 8) | r;
}

// A few rare steps live outside the T-state switch: inlined, their register needs would
// give every T-state a stack frame.

// LD A,I and LD A,R: P/V shows IFF2.
[[gnu::noinline]] inline uint64_t ld_a_ir(z80_t* cpu, uint64_t pins, uint8_t v) {
    cpu->a = v;
    set_flags(cpu, (cpu->f & FC) | flag.sz53[v] | (cpu->iff2 ? FP : 0));
    cpu->ld_a_ir = 1;
    return idle(pins);
}

// Last T-state of INI/IND/OUTI/OUTD and their repeats (the byte has gone to memory or port).
[[gnu::noinline]] inline uint64_t io_block_end(z80_t* cpu, uint64_t pins, bool input) {
    const uint8_t op = cpu->opcode;
    const int dir = block_direction(op);
    cpu->hl += dir;
    unsigned k;
    if (input) {
        cpu->b--;
        k = cpu->tmp + ((cpu->c + dir) & 0xFF);
    } else {
        k = cpu->tmp + cpu->l;  // B was decremented before the port write
    }
    io_block_flags(cpu, k);
    if (!(block_repeats(op) && cpu->b)) cpu->step = STEP_FETCH;
    return idle(pins);
}

// Instruction boundary with something to look at: NMI, INT, HALT, the EI delay.
[[gnu::noinline]] inline uint64_t boundary_events(z80_t* cpu, uint64_t pins) {
    const bool after_ei = cpu->ei_pending, after_ld_a_ir = cpu->ld_a_ir;
    cpu->ei_pending = 0;
    cpu->ld_a_ir = 0;
    const uint64_t t1 = address(pins, cpu->pc) | Z80_M1;
    if (cpu->nmi_pending) {
        cpu->nmi_pending = 0;
        cpu->halted = 0;
        cpu->iff1 = 0;
        cpu->step = dec.form_start[NMI_RESPONSE];
        return t1 & ~Z80_HALT;
    }
    if ((pins & Z80_INT) && cpu->iff1 && !after_ei) {
        cpu->halted = 0;
        cpu->iff1 = cpu->iff2 = 0;
        if (after_ld_a_ir) cpu->f &= ~FP;  // NMOS: the P/V copy of IFF2 is lost
        cpu->step = dec.form_start[INT_ACK];
        return t1 & ~Z80_HALT;
    }
    if (!cpu->halted) return t1;
    cpu->step = dec.form_start[HALT_NOP];
    return t1 | Z80_HALT;  // also when the halted state was restored from outside
}

}  // namespace z80_detail

// Runs `n` T-states (at least 1). After each, `bus(pins)` serves the request the pins carry and
// returns them (D0-D7 replaced after a read, inputs changed as the caller likes); the pins after
// the last one are returned.
template <class Bus>
Z80_ALWAYS_INLINE uint64_t z80_exec(z80_t* cpu, uint64_t pins, int n, Bus&& bus) {
    using namespace z80_detail;
    unsigned step = cpu->step;
    for (;;) {
        if (((pins >> 32) ^ cpu->nmi_line) & 1) [[unlikely]] {
            cpu->nmi_line ^= 1;
            if (cpu->nmi_line) cpu->nmi_pending = 1;
        }
        const unsigned op = cpu->opcode;
        switch (dec.steps[step++ & (STEP_TABLE_SIZE - 1)]) {
        // ---- opcode fetch
        case FETCH1:
            step = STEP_FETCH_T2;
            cpu->q_prev = cpu->q;
            cpu->q = 0;
            cpu->decode = TABLE_MAIN;
            cpu->index = 0;
            if ((pins & Z80_INT) | cpu->events) [[unlikely]] {
                cpu->step = step;
                pins = boundary_events(cpu, pins);
                step = cpu->step;
                break;
            }
            pins = address(pins, cpu->pc) | Z80_M1;
            break;
        case FETCH1P:
            step = STEP_PREFIXED_T2;
            pins = address(pins, cpu->pc) | Z80_M1;
            break;
        case FETCH2:
            cpu->pc++;
            pins = request(pins, Z80_M1 | Z80_MREQ | Z80_RD);
            break;
        case FETCH3:
            cpu->opcode = data(pins);
            cpu->opcount++;
            step = dec.start[(cpu->decode + cpu->opcode) & (START_TABLE_SIZE - 1)];
            pins = refresh(cpu, pins);
            break;
        case PREFIX_CB_OP: cpu->decode = TABLE_CB; pins = idle(pins); break;
        case PREFIX_ED_OP: cpu->decode = TABLE_ED; cpu->index = 0; pins = idle(pins); break;
        case PREFIX_DD_OP: cpu->decode = TABLE_DD; cpu->index = 1; pins = idle(pins); break;
        case PREFIX_FD_OP: cpu->decode = TABLE_DD; cpu->index = 2; pins = idle(pins); break;
        case DISPATCH_DDCB: step = dec.start[TABLE_DDCB + op]; pins = idle(pins); break;

        // ---- requests
        case IDLE: pins = idle(pins); break;
        case MEM_RD: pins = request(pins, Z80_MREQ | Z80_RD); break;
        case MEM_WR: pins = request(pins, Z80_MREQ | Z80_WR); break;
        case IO_RD: pins = request(pins, Z80_IORQ | Z80_RD); break;
        case IO_WR: pins = request(pins, Z80_IORQ | Z80_WR); break;

        // ---- addresses
        case A_PC: pins = address(pins, cpu->pc++); break;
        case A_HL: pins = address(pins, cpu->hl); break;
        case A_WZ: pins = address(pins, cpu->wz); break;
        case A_WZ_INC: pins = address(pins, cpu->wz++); break;
        case A_SP: pins = address(pins, cpu->sp); break;
        case A_SP1: pins = address(pins, cpu->sp + 1); break;
        case A_SP_INC: pins = address(pins, cpu->sp++); break;
        case A_RP_IND: {
            const uint16_t a = (op & 0x10) ? cpu->de : cpu->bc;
            cpu->wz = a + 1;
            pins = address(pins, a);
            break;
        }
        case A_IO_N: {
            const uint16_t a = (uint16_t)((cpu->a << 8) | cpu->tmp);
            cpu->wz = a + 1;
            pins = address(pins, a);
            break;
        }
        case A_IO_BC: cpu->wz = cpu->bc + 1; pins = address(pins, cpu->bc); break;
        case A_IO_INX: cpu->wz = cpu->bc + block_direction(op); pins = address(pins, cpu->bc); break;
        case A_IVEC_LO: pins = address(pins, (uint16_t)((cpu->i << 8) | cpu->tmp)); break;
        case A_IVEC_HI: pins = address(pins, (uint16_t)(((cpu->i << 8) | cpu->tmp) + 1)); break;

        // ---- writes
        case W_HL_R: pins = address_data(pins, cpu->hl, r8_plain(cpu, op & 7)); break;
        case W_HL_TMP: pins = address_data(pins, cpu->hl, cpu->tmp); break;
        case W_WZ_R: pins = address_data(pins, cpu->wz, r8_plain(cpu, op & 7)); break;
        case W_WZ_TMP: pins = address_data(pins, cpu->wz, cpu->tmp); break;
        case W_DE_TMP: pins = address_data(pins, cpu->de, cpu->tmp); break;
        case W_RP_A: {
            const uint16_t a = (op & 0x10) ? cpu->de : cpu->bc;
            cpu->wz = (uint16_t)((cpu->a << 8) | ((a + 1) & 0xFF));
            pins = address_data(pins, a, cpu->a);
            break;
        }
        case W_WZ_A: {
            const uint16_t a = cpu->wz;
            cpu->wz = (uint16_t)((cpu->a << 8) | ((a + 1) & 0xFF));
            pins = address_data(pins, a, cpu->a);
            break;
        }
        case W_WZ_INC_RPL: pins = address_data(pins, cpu->wz++, rp_low(cpu, (op >> 4) & 3)); break;
        case W_WZ_RPH: pins = address_data(pins, cpu->wz, rp_high(cpu, (op >> 4) & 3)); break;
        case W_PUSH_PCH: pins = address_data(pins, --cpu->sp, cpu->pc >> 8); break;
        case W_PUSH_PCL: pins = address_data(pins, --cpu->sp, (uint8_t)cpu->pc); break;
        case W_PUSH_RP2H: pins = address_data(pins, --cpu->sp, rp2_high(cpu, (op >> 4) & 3)); break;
        case W_PUSH_RP2L: pins = address_data(pins, --cpu->sp, rp2_low(cpu, (op >> 4) & 3)); break;
        case W_SP1_HLH: pins = address_data(pins, cpu->sp + 1, hlx(cpu) >> 8); break;
        case W_SP_HLL: pins = address_data(pins, cpu->sp, (uint8_t)hlx(cpu)); break;
        case IOW_N_A: {
            const uint16_t a = (uint16_t)((cpu->a << 8) | cpu->tmp);
            cpu->wz = (uint16_t)((cpu->a << 8) | ((cpu->tmp + 1) & 0xFF));
            pins = address_data(pins, a, cpu->a);
            break;
        }
        case IOW_BC_R: {
            const unsigned code = (op >> 3) & 7;
            cpu->wz = cpu->bc + 1;
            pins = address_data(pins, cpu->bc, code == 6 ? 0 : r8_plain(cpu, code)); break;  // OUT (C),0 on NMOS
        }
        case IOW_OUTX: cpu->wz = cpu->bc + block_direction(op); pins = address_data(pins, cpu->bc, cpu->tmp); break;

        // ---- latches
        case LT_TMP: cpu->tmp = data(pins); pins = idle(pins); break;
        case LT_Z: cpu->z = data(pins); pins = idle(pins); break;
        case LT_W: cpu->w = data(pins); pins = idle(pins); break;
        case LT_W_JP: cpu->w = data(pins); cpu->pc = cpu->wz; pins = idle(pins); break;
        case LT_W_JP_CC:
            cpu->w = data(pins);
            if (condition(cpu, (op >> 3) & 7)) cpu->pc = cpu->wz;
            pins = idle(pins);
            break;
        case LT_W_CALL_CC:
            cpu->w = data(pins);
            if (!condition(cpu, (op >> 3) & 7)) step = STEP_FETCH;
            pins = idle(pins);
            break;
        case LT_R: r8(cpu, (op >> 3) & 7) = data(pins); pins = idle(pins); break;
        case LT_R_PLAIN: r8_plain(cpu, (op >> 3) & 7) = data(pins); pins = idle(pins); break;
        case LT_A: cpu->a = data(pins); pins = idle(pins); break;
        case LT_RP_NN: rp(cpu, (op >> 4) & 3) = (uint16_t)((data(pins) << 8) | cpu->tmp); pins = idle(pins); break;
        case LT_RPL: rp_low(cpu, (op >> 4) & 3) = data(pins); pins = idle(pins); break;
        case LT_RPH: rp_high(cpu, (op >> 4) & 3) = data(pins); pins = idle(pins); break;
        case LT_RP2L: rp2_low(cpu, (op >> 4) & 3) = data(pins); pins = idle(pins); break;
        case LT_RP2H: rp2_high(cpu, (op >> 4) & 3) = data(pins); pins = idle(pins); break;
        case LT_ALU: alu8(cpu, (op >> 3) & 7, data(pins)); pins = idle(pins); break;
        case LT_D: cpu->wz = hlx(cpu) + (int8_t)data(pins); pins = idle(pins); break;
        case LT_OPCODE: cpu->opcode = data(pins); pins = idle(pins); break;
        case LT_JR_CC:
            cpu->tmp = data(pins);
            if (!condition(cpu, (op >> 3) & 3)) step = STEP_FETCH;
            pins = idle(pins);
            break;
        case LT_DJNZ:
            cpu->tmp = data(pins);
            if (cpu->b == 0) step = STEP_FETCH;
            pins = idle(pins);
            break;
        case LT_IN_R: {
            const uint8_t v = data(pins);
            const unsigned code = (op >> 3) & 7;
            if (code != 6) r8_plain(cpu, code) = v;  // IN F,(C) only sets the flags
            set_flags(cpu, (cpu->f & FC) | flag.sz53p[v]);
            pins = idle(pins);
            break;
        }

        // ---- main-table operations
        case LD_R_R_OP: r8(cpu, (op >> 3) & 7) = r8(cpu, op & 7); pins = idle(pins); break;
        case ALU_R_OP: alu8(cpu, (op >> 3) & 7, r8(cpu, op & 7)); pins = idle(pins); break;
        case INC_R_OP: { uint8_t& r = r8(cpu, (op >> 3) & 7); r = inc8(cpu, r); pins = idle(pins); break; }
        case DEC_R_OP: { uint8_t& r = r8(cpu, (op >> 3) & 7); r = dec8(cpu, r); pins = idle(pins); break; }
        case INC_RR_OP: rp(cpu, (op >> 4) & 3)++; pins = idle(pins); break;
        case DEC_RR_OP: rp(cpu, (op >> 4) & 3)--; pins = idle(pins); break;
        case ADD_HL_RR_OP: add16(cpu, hlx(cpu), rp(cpu, (op >> 4) & 3)); pins = idle(pins); break;
        case RLCA_OP: rotate_a(cpu, 0); pins = idle(pins); break;
        case RRCA_OP: rotate_a(cpu, 1); pins = idle(pins); break;
        case RLA_OP: rotate_a(cpu, 2); pins = idle(pins); break;
        case RRA_OP: rotate_a(cpu, 3); pins = idle(pins); break;
        case DAA_OP: daa(cpu); pins = idle(pins); break;
        case CPL_OP:
            cpu->a = ~cpu->a;
            set_flags(cpu, (cpu->f & (FS | FZ | FP | FC)) | FH | FN | (cpu->a & (FY | FX)));
            pins = idle(pins);
            break;
        case SCF_OP: set_flags(cpu, (cpu->f & (FS | FZ | FP)) | FC | scf_ccf_xy(cpu)); pins = idle(pins); break;
        case CCF_OP:
            set_flags(cpu, (cpu->f & (FS | FZ | FP)) | ((cpu->f & FC) ? FH : FC) | scf_ccf_xy(cpu));
            pins = idle(pins);
            break;
        case EX_AF_OP: { const uint16_t v = cpu->af; cpu->af = cpu->af2; cpu->af2 = v; pins = idle(pins); break; }
        case EXX_OP: {
            uint16_t v = cpu->bc; cpu->bc = cpu->bc2; cpu->bc2 = v;
            v = cpu->de; cpu->de = cpu->de2; cpu->de2 = v;
            v = cpu->hl; cpu->hl = cpu->hl2; cpu->hl2 = v;
            pins = idle(pins);
            break;
        }
        case EX_DE_HL_OP: { const uint16_t v = cpu->de; cpu->de = cpu->hl; cpu->hl = v; pins = idle(pins); break; }
        case EX_SP_HL_OP: hlx(cpu) = cpu->wz; pins = idle(pins); break;
        case HALT_OP: cpu->halted = 1; pins = idle(pins) | Z80_HALT; break;
        case DI_OP: cpu->iff1 = cpu->iff2 = 0; pins = idle(pins); break;
        case EI_OP: cpu->iff1 = cpu->iff2 = 1; cpu->ei_pending = 1; pins = idle(pins); break;
        case JP_HL_OP: cpu->pc = hlx(cpu); pins = idle(pins); break;
        case LD_SP_HL_OP: cpu->sp = hlx(cpu); pins = idle(pins); break;
        case INC_TMP_OP: cpu->tmp = inc8(cpu, cpu->tmp); pins = idle(pins); break;
        case DEC_TMP_OP: cpu->tmp = dec8(cpu, cpu->tmp); pins = idle(pins); break;
        case DEC_B_OP: cpu->b--; pins = idle(pins); break;
        case JR_OP: cpu->pc += (int8_t)cpu->tmp; cpu->wz = cpu->pc; pins = idle(pins); break;
        case RET_CC_OP:
            if (!condition(cpu, (op >> 3) & 7)) step = STEP_FETCH;
            pins = idle(pins);
            break;
        case RST_OP: cpu->pc = cpu->wz = op & 0x38; pins = idle(pins); break;
        case JP_WZ_OP: cpu->pc = cpu->wz; pins = idle(pins); break;

        // ---- CB and DDCB
        case CB_ROT_R_OP: { uint8_t& r = r8_plain(cpu, op & 7); r = rotate(cpu, (op >> 3) & 7, r); pins = idle(pins); break; }
        case CB_BIT_R_OP: { const uint8_t v = r8_plain(cpu, op & 7); bit_test(cpu, v, (op >> 3) & 7, v); pins = idle(pins); break; }
        case CB_RES_R_OP: r8_plain(cpu, op & 7) &= ~(1u << ((op >> 3) & 7)); pins = idle(pins); break;
        case CB_SET_R_OP: r8_plain(cpu, op & 7) |= 1u << ((op >> 3) & 7); pins = idle(pins); break;
        case CB_TMP_OP: cpu->tmp = cb_modify(cpu, op, cpu->tmp); pins = idle(pins); break;
        case DDCB_TMP_OP:
            cpu->tmp = cb_modify(cpu, op, cpu->tmp);
            if ((op & 7) != 6) r8_plain(cpu, op & 7) = cpu->tmp;  // the result also lands in a register
            pins = idle(pins);
            break;
        case BIT_MEM_OP: bit_test(cpu, cpu->tmp, (op >> 3) & 7, cpu->w); pins = idle(pins); break;

        // ---- ED
        case NEG_OP: { const uint8_t v = cpu->a; cpu->a = 0; sub8(cpu, v, 0); pins = idle(pins); break; }
        case RETN_OP: cpu->iff1 = cpu->iff2; pins = idle(pins); break;
        case IM_OP: { constexpr uint8_t mode[4] = {0, 0, 1, 2}; cpu->im = mode[(op >> 3) & 3]; pins = idle(pins); break; }
        case LD_I_A_OP: cpu->i = cpu->a; pins = idle(pins); break;
        case LD_R_A_OP: cpu->r = cpu->a; pins = idle(pins); break;
        case LD_A_I_OP: pins = ld_a_ir(cpu, pins, cpu->i); break;
        case LD_A_R_OP: pins = ld_a_ir(cpu, pins, cpu->r); break;
        case ADC_HL_OP: adc16(cpu, rp(cpu, (op >> 4) & 3)); pins = idle(pins); break;
        case SBC_HL_OP: sbc16(cpu, rp(cpu, (op >> 4) & 3)); pins = idle(pins); break;
        case RRD_OP: {
            const uint8_t m = cpu->tmp, a = cpu->a;
            cpu->tmp = (uint8_t)((a << 4) | (m >> 4));
            cpu->a = (a & 0xF0) | (m & 0x0F);
            cpu->wz = cpu->hl + 1;
            set_flags(cpu, (cpu->f & FC) | flag.sz53p[cpu->a]);
            pins = idle(pins);
            break;
        }
        case RLD_OP: {
            const uint8_t m = cpu->tmp, a = cpu->a;
            cpu->tmp = (uint8_t)((m << 4) | (a & 0x0F));
            cpu->a = (a & 0xF0) | (m >> 4);
            cpu->wz = cpu->hl + 1;
            set_flags(cpu, (cpu->f & FC) | flag.sz53p[cpu->a]);
            pins = idle(pins);
            break;
        }
        case LDX_OP: {
            const int dir = block_direction(op);
            cpu->hl += dir;
            cpu->de += dir;
            cpu->bc--;
            const uint8_t n = cpu->tmp + cpu->a;
            set_flags(cpu, (cpu->f & (FS | FZ | FC)) | (cpu->bc ? FP : 0) | (n & FX) | ((n << 4) & FY));
            if (!(block_repeats(op) && cpu->bc)) step = STEP_FETCH;
            pins = idle(pins);
            break;
        }
        case CPX_OP: {
            if (!block_compare(cpu, (uint8_t)op)) step = STEP_FETCH;
            pins = idle(pins);
            break;
        }
        case INX_OP: cpu->step = step; pins = io_block_end(cpu, pins, true); step = cpu->step; break;
        case OUTX_OP: cpu->step = step; pins = io_block_end(cpu, pins, false); step = cpu->step; break;
        case REPEAT_OP: block_repeat(cpu, false); pins = idle(pins); break;
        case REPEAT_IO_OP: block_repeat(cpu, true); pins = idle(pins); break;

        // ---- interrupts and HALT
        case M1_RD_NOINC: pins = request(pins, Z80_M1 | Z80_MREQ | Z80_RD); break;
        case M1_RFSH_NOP: cpu->opcount++; pins = refresh(cpu, pins); break;
        case INT_ACK_RD: pins = request(pins, Z80_M1 | Z80_IORQ); break;
        case INT_ACK_RFSH:
            // IM 0 executes the byte on the bus as an opcode (RST 38h for the usual 0xFF).
            if (cpu->im == 0) {
                cpu->opcode = cpu->tmp;
                step = dec.start[TABLE_MAIN + cpu->tmp];
            } else {
                step = dec.form_start[cpu->im == 1 ? IM1_RESPONSE : IM2_RESPONSE];
            }
            pins = refresh(cpu, pins);
            break;
        case NMI_JUMP: cpu->pc = cpu->wz = 0x0066; pins = idle(pins); break;
        case IM1_JUMP: cpu->pc = cpu->wz = 0x0038; pins = idle(pins); break;
        default: __builtin_unreachable();
        }
        pins = bus(pins);
        if (--n <= 0) break;
    }
    cpu->step = (uint16_t)step;
    return pins;
}

#undef Z80_ALWAYS_INLINE
