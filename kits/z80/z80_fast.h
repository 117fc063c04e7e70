// Instruction-stepped Z80: runs whole instructions, one dispatch on each one's form, for spans in
// which nothing needs the CPU T-state by T-state (no interrupt, no NMI edge, no contention). It works
// on the same z80_t as the T-state core (z80_exec.h) and leaves it exactly as that core leaves it at
// the same instruction boundary, decoder position, latches and fetch count included, so the two can
// take turns at any boundary, or right after T1 of an opcode fetch.
//
// The bus is the caller's, served per access and inlined: fetch (M1 read), read, write, in, out, each
// told `t`, the T-state of the run (1 = the first one the call runs) after which the T-state core
// would have served that request. Registers stand as they would at that T-state when in and out are
// called (PC past the operands, B decremented by OUTI, ...). peek reads memory without any effect,
// to size the next instruction when few T-states are left or it starts with DD/FD: one that might not
// end within them is not started.
#pragma once
#include "kits/z80/z80_exec.h"

#include <algorithm>

namespace z80_fast_detail {
using namespace z80_detail;

// The T-state core's decoder position after each form's program: its closing opcode fetch.
struct end_step_table {
    uint16_t at[FORM_COUNT];
};
constexpr end_step_table make_end_steps() {
    end_step_table e{};
    for (int f = 0; f < FORM_COUNT; f++) e.at[f] = (uint16_t)(dec.form_start[f] + program_of((form)f).len);
    return e;
}
inline constexpr end_step_table end_step = make_end_steps();

// The forms of the opcodes after DD or FD.
struct indexed_forms {
    form at[256];
};
constexpr indexed_forms make_indexed_forms() {
    indexed_forms t{};
    for (unsigned op = 0; op < 256; op++) t.at[op] = dd_form(main_table[op]);
    return t;
}
inline constexpr indexed_forms indexed_table_forms = make_indexed_forms();

// The most T-states an instruction takes (a jump taken, a block instruction repeating), by its last
// opcode byte in each table; the prefix bytes before it are counted apart.
struct length_table {
    uint8_t main[256], cb[256], ed[256], dd[256];
    uint8_t ddcb;  // from the CB after DD/FD, the displacement and opcode included
};
constexpr int program_length(form f) { return program_of(f).len; }
constexpr length_table make_lengths() {
    length_table l{};
    for (unsigned op = 0; op < 256; op++) {
        l.main[op] = (uint8_t)(3 + program_length(main_table[op]));
        l.cb[op] = (uint8_t)(3 + program_length(cb_form(op)));
        l.ed[op] = (uint8_t)(3 + program_length(ed_table[op]));
        l.dd[op] = (uint8_t)(3 + program_length(dd_form(main_table[op])));
    }
    const int rmw = program_length(DDCB_RMW), bit = program_length(DDCB_BIT);
    l.ddcb = (uint8_t)(3 + program_length(PREFIX_DDCB) + (rmw > bit ? rmw : bit));
    return l;
}
inline constexpr length_table longest = make_lengths();
constexpr int PREFIX_T = 4;
constexpr int MAX_PREFIXES = 8;  // a longer run of DD/FD is left to the T-state core

// The most T-states an instruction that does not start with DD or FD takes (LDIR and its kin).
constexpr int longest_unindexed() {
    int most = 0;
    for (unsigned op = 0; op < 256; op++) {
        const bool prefix = op == 0xCB || op == 0xED || op == 0xDD || op == 0xFD;
        most = std::max({most, prefix ? 0 : (int)longest.main[op], PREFIX_T + longest.cb[op], PREFIX_T + longest.ed[op]});
    }
    return most;
}
constexpr int FREE_T = longest_unindexed();
static_assert(FREE_T == 21);

// What a branch not taken, or a block instruction's last pass, takes less than the longest form, as
// the CPU stands; 0 where that cannot be known without running it (a block compare meeting its byte).
inline int main_shortfall(const z80_t* cpu, uint8_t op) {
    if (op == 0x10) return cpu->b == 1 ? 5 : 0;                                       // DJNZ
    if ((op & 0xE7) == 0x20) return condition(cpu, (op >> 3) & 3) ? 0 : 5;      // JR cc
    if ((op & 0xC7) == 0xC0) return condition(cpu, (op >> 3) & 7) ? 0 : 6;      // RET cc
    if ((op & 0xC7) == 0xC4) return condition(cpu, (op >> 3) & 7) ? 0 : 7;      // CALL cc
    return 0;
}
inline int ed_shortfall(const z80_t* cpu, uint8_t op) {
    if ((op & 0xF4) != 0xB0) return 0;                                                // not LDIR .. OTDR
    return (op & 2 ? cpu->b == 1 : cpu->bc == 1) ? 5 : 0;                             // I/O ones count B
}
static_assert(longest.main[0x10] == 13 && longest.main[0x20] == 12 && longest.main[0xC0] == 11 && longest.main[0xC4] == 17 &&
              PREFIX_T + longest.ed[0xB0] == 21 && PREFIX_T + longest.ed[0xB3] == 21);


}  // namespace z80_fast_detail

// Whether the T-state core stands between two instructions (its next T-state is T1 of a fetch).
inline bool z80_fast_at_boundary(const z80_t* cpu) {
    using namespace z80_detail;
    return dec.steps[cpu->step & (STEP_TABLE_SIZE - 1)] == FETCH1;
}

// T-states the T-state core may run from the middle of an instruction without passing the next
// boundary, unless the instruction ends early (a branch not taken): its program up to the closing
// fetch, or up to the next decoding point (an opcode or prefix fetch). At least 1.
inline int z80_fast_to_boundary(const z80_t* cpu) {
    using namespace z80_detail;
    unsigned s = cpu->step & (STEP_TABLE_SIZE - 1);
    if (s < STEP_FETCH_T2 + 2) return s ? (int)(STEP_FETCH_T2 + 2 - s) : 1;                  // T2, T3 of a fetch
    if (s < STEP_PREFIXED_T2 + 2) return (int)(STEP_PREFIXED_T2 + 2 - s);                   // the same after a prefix
    int k = 0;
    while (k < STEP_TABLE_SIZE) {
        const uint8_t step = dec.steps[s++ & (STEP_TABLE_SIZE - 1)];
        if (step == FETCH1) break;
        k++;
        if (ends_itself(step)) break;
    }
    return k ? k : 1;
}

// Whether the fast path may start here: at an instruction boundary, with INT low and no NMI to take.
inline bool z80_fast_ready(const z80_t* cpu, uint64_t pins) {
    using namespace z80_detail;
    return !(pins & Z80_INT) && !cpu->nmi_pending && ((pins >> 32) & 1) == cpu->nmi_line && z80_fast_at_boundary(cpu);
}

// The most T-states the instruction at PC may take (a NOP while halted), read through bus.peek, which
// has no effect on the machine; 0 for a run of prefixes longer than the fast path looks through.
template <class Bus>
[[gnu::always_inline]] inline int z80_fast_longest(const z80_t* cpu, Bus& bus) {
    using namespace z80_fast_detail;
    if (cpu->halted) return 4;
    uint16_t a = cpu->pc;
    uint8_t op = bus.peek(a);
    if (op == 0xCB) return PREFIX_T + longest.cb[bus.peek((uint16_t)(a + 1))];
    if (op == 0xED) return PREFIX_T + longest.ed[bus.peek((uint16_t)(a + 1))];
    if (op != 0xDD && op != 0xFD) return longest.main[op];
    for (int prefixes = 1; prefixes <= MAX_PREFIXES; prefixes++) {
        op = bus.peek(++a);
        if (op == 0xDD || op == 0xFD) continue;
        const int rest = op == 0xCB ? longest.ddcb : op == 0xED ? PREFIX_T + longest.ed[bus.peek((uint16_t)(a + 1))] : longest.dd[op];
        return prefixes * PREFIX_T + rest;
    }
    return 0;
}

// The T-states the instruction at PC takes as the CPU stands, where its flags and counters tell
// (a branch not taken, a block instruction's last pass); else its longest; 0 as z80_fast_longest.
template <class Bus>
inline int z80_fast_length(const z80_t* cpu, Bus& bus) {
    using namespace z80_fast_detail;
    const int longest_t = z80_fast_longest(cpu, bus);
    if (!longest_t || cpu->halted) return longest_t;
    uint16_t a = cpu->pc;
    uint8_t op = bus.peek(a);
    while (op == 0xDD || op == 0xFD) op = bus.peek(++a);   // z80_fast_longest bounded the run
    if (op == 0xED) return longest_t - ed_shortfall(cpu, bus.peek((uint16_t)(a + 1)));
    return longest_t - main_shortfall(cpu, op);   // a prefix changes nothing of a branch
}

namespace z80_fast_detail {
// Whether the instruction at PC ends within `left` T-states. Sizing it takes peeks, so it is left out
// while any instruction without a DD/FD prefix fits.
template <class Bus>
[[gnu::noinline]] bool fits_sized(const z80_t* cpu, Bus& bus, int left) {
    int need = z80_fast_longest(cpu, bus);
    if (need > left) need = z80_fast_length(cpu, bus);  // seldom: near the budget's end
    return need && need <= left;
}
template <class Bus>
[[gnu::always_inline]] inline bool fits(const z80_t* cpu, Bus& bus, int left) {
    return (left >= FREE_T && (bus.peek(cpu->pc) | 0x20) != 0xFD) || fits_sized(cpu, bus, left);
}
}  // namespace z80_fast_detail

// Whether z80_fast_run may start here: where z80_fast_ready holds, or right after T1 of a new
// instruction's opcode fetch with nothing for the boundary to look at (no HALT, no EI or LD A,I/R
// just before, INT low, no NMI).
inline bool z80_fast_can_run(const z80_t* cpu, uint64_t pins) {
    using namespace z80_detail;
    if (cpu->step != STEP_FETCH_T2) return z80_fast_ready(cpu, pins);
    return !cpu->events && !(pins & Z80_INT) && ((pins >> 32) & 1) == cpu->nmi_line;
}

// T1 of the next instruction's opcode fetch, as the T-state core runs it where z80_fast_ready holds
// and the boundary has nothing to look at (cpu->events == 0): returns the pins after it, which ask the
// bus for nothing. z80_fast_run can go on from there.
inline uint64_t z80_fast_t1(z80_t* cpu, uint64_t pins) {
    using namespace z80_detail;
    cpu->step = STEP_FETCH_T2;
    cpu->q_prev = cpu->q;
    cpu->q = 0;
    cpu->decode = TABLE_MAIN;
    cpu->index = 0;
    return address(pins, cpu->pc) | Z80_M1;
}

// z80_fast_run's helpers are inlined into every form's code. The function itself is not inlined,
// as the addresses of its labels would differ in each copy, and each form keeps its own copy of the
// dispatch, which GCC would otherwise merge into one (and, as its manual advises for computed gotos,
// without global common subexpression elimination).
#define Z80_FAST_INLINE __attribute__((always_inline))
#if defined(__clang__)
#define Z80_FAST_RUN_ATTRIBUTES [[gnu::noinline]]
#else
#define Z80_FAST_RUN_ATTRIBUTES [[gnu::noinline, gnu::optimize("no-crossjumping", "no-gcse")]]
#endif

// Runs whole instructions from where the T-state core stands (see z80_fast_can_run), while each ends
// within the T-states left of `budget` and stop(pc) is false at its boundary; stop is asked before
// the first instruction too, unless the call starts right after T1, where it completes that
// instruction first (1 T-state shorter). The bus is told T-states counted from the start of the run
// (the first T-state run by this call is 1). Leaves the CPU and `pins` as the T-state core would at
// the boundary reached and returns the T-states run: 0, having done nothing, when the first
// instruction does not fit or is a run of prefixes longer than this path looks through.
template <class Bus, class Stop>
Z80_FAST_RUN_ATTRIBUTES int z80_fast_run(z80_t* cpu, uint64_t& pins, int budget, Bus& bus, Stop stop) {
    using namespace z80_fast_detail;
    int t = 0;          // T-states run: the next instruction's T1 is T-state t + 1
    uint16_t addr = 0;  // what the address and data pins hold after the last access
    uint8_t data = 0;
    uint64_t halt_pin = pins & Z80_HALT;
    uint16_t end = cpu->step;

    auto refresh = [&]() Z80_FAST_INLINE {
        const uint8_t r = cpu->r;
        cpu->r = (uint8_t)((r & 0x80) | ((r + 1) & 0x7F));
        addr = (uint16_t)((cpu->i << 8) | r);
    };
    auto fetch = [&]() Z80_FAST_INLINE -> uint8_t {
        const uint16_t a = cpu->pc++;
        data = bus.fetch(a, t + 2);
        cpu->opcode = data;
        cpu->opcount++;
        refresh();
        t += 3;
        return data;
    };
    auto rd = [&](uint16_t a) Z80_FAST_INLINE -> uint8_t {
        data = bus.read(a, t + 2);
        addr = a;
        t += 3;
        return data;
    };
    auto wr = [&](uint16_t a, uint8_t v) Z80_FAST_INLINE {
        addr = a;
        data = v;
        bus.write(a, v, t + 2);
        t += 3;
    };
    auto in = [&](uint16_t port) Z80_FAST_INLINE -> uint8_t {
        data = bus.in(port, t + 3);
        addr = port;
        t += 4;
        return data;
    };
    auto out = [&](uint16_t port, uint8_t v) Z80_FAST_INLINE {
        addr = port;
        data = v;
        bus.out(port, v, t + 3);
        t += 4;
    };
    auto ret = [&]() Z80_FAST_INLINE {  // pops PC, through WZ
        cpu->z = rd(cpu->sp++);
        cpu->w = rd(cpu->sp++);
        cpu->pc = cpu->wz;
    };
    auto jump_relative = [&]() Z80_FAST_INLINE {  // JR's 5 T-states after its displacement
        t += 5;
        cpu->pc += (int8_t)cpu->tmp;
        cpu->wz = cpu->pc;
    };

    if (budget <= 0) return 0;
    if (cpu->step == STEP_FETCH_T2) {
        // T1 has run: the instruction starts a T-state before the run. Its T1 moved the Q latch on,
        // which the fetch below does again, so the latch is put back first.
        t = -1;
        if (!fits(cpu, bus, budget - t)) return 0;
        cpu->q = cpu->q_prev;
    } else if (!z80_fast_at_boundary(cpu) || stop(cpu->pc) || !fits(cpu, bus, budget - t)) {
        return 0;
    }

    // Threaded dispatch: each form's code ends with the checks and the decoding of the next
    // instruction, and jumps to its form from there, which lets the branch predictor tell the forms'
    // successors apart. The labels follow the order of enum form.
    static const void* const form_code[FORM_COUNT] = {
        &&L_NOP, &&L_LD_RR_NN, &&L_LD_IND_A, &&L_INC_RR, &&L_INC_R, &&L_DEC_R, &&L_LD_R_N, &&L_RLCA, &&L_EX_AF,
        &&L_ADD_HL_RR, &&L_LD_A_IND, &&L_DEC_RR, &&L_RRCA, &&L_DJNZ, &&L_RLA, &&L_JR, &&L_RRA, &&L_JR_CC,
        &&L_LD_NN_HL, &&L_DAA, &&L_LD_HL_NN, &&L_CPL, &&L_LD_NN_A, &&L_INC_IHL, &&L_DEC_IHL, &&L_LD_IHL_N, &&L_SCF,
        &&L_LD_A_NN, &&L_CCF, &&L_LD_R_R, &&L_LD_R_IHL, &&L_LD_IHL_R, &&L_HALT, &&L_ALU_R, &&L_ALU_IHL, &&L_RET_CC,
        &&L_POP, &&L_JP_CC, &&L_JP, &&L_CALL_CC, &&L_PUSH, &&L_ALU_N, &&L_RST, &&L_RET, &&L_PREFIX_CB, &&L_CALL,
        &&L_OUT_N_A, &&L_EXX, &&L_IN_A_N, &&L_PREFIX_DD, &&L_EX_SP_HL, &&L_JP_HL, &&L_EX_DE_HL, &&L_PREFIX_ED,
        &&L_DI, &&L_LD_SP_HL, &&L_EI, &&L_PREFIX_FD, &&L_INC_IXD, &&L_DEC_IXD, &&L_LD_IXD_N, &&L_LD_R_IXD,
        &&L_LD_IXD_R, &&L_ALU_IXD, &&L_PREFIX_DDCB, &&L_CB_ROT_R, &&L_CB_BIT_R, &&L_CB_RES_R, &&L_CB_SET_R,
        &&L_CB_RMW_IHL, &&L_CB_BIT_IHL, &&L_ED_NOP, &&L_IN_R_C, &&L_OUT_C_R, &&L_SBC_HL, &&L_ADC_HL, &&L_NEG,
        &&L_RETN, &&L_IM, &&L_LD_I_A, &&L_LD_R_A, &&L_LD_A_I, &&L_LD_A_R, &&L_RRD, &&L_RLD, &&L_LDX, &&L_CPX,
        &&L_INX, &&L_OUTX, &&L_DDCB_RMW, &&L_DDCB_BIT, &&L_none, &&L_none, &&L_none, &&L_none, &&L_none
    };
    uint8_t op;
    form f;
    unsigned r_dst, r_src, pair;  // register fields of the opcode
#define Z80_FAST_DISPATCH()                                          \
    do {                                                             \
        end = end_step.at[f];                                        \
        r_dst = (op >> 3) & 7, r_src = op & 7, pair = (op >> 4) & 3; \
        goto* form_code[f];                                          \
    } while (0)
    // T1 of the fetch: the Q latch moves on, the decoder returns to the main table.
#define Z80_FAST_FETCH()              \
    do {                              \
        op = fetch();                 \
        cpu->q_prev = cpu->q;         \
        cpu->q = 0;                   \
        cpu->decode = TABLE_MAIN;     \
        cpu->index = 0;               \
        f = main_table[op];           \
        Z80_FAST_DISPATCH();          \
    } while (0)
#define Z80_FAST_NEXT()                                                   \
    do {                                                                  \
        if (stop(cpu->pc) || !fits(cpu, bus, budget - t)) goto done;      \
        if (cpu->events) [[unlikely]] goto events;                        \
        Z80_FAST_FETCH();                                                 \
    } while (0)

    if (cpu->events) goto events;
    Z80_FAST_FETCH();

events:  // EI or LD A,I/R just before, or HALT
    cpu->ei_pending = 0;
    cpu->ld_a_ir = 0;
    if (!cpu->halted) Z80_FAST_FETCH();
    // A NOP at PC, which stays.
    cpu->q_prev = cpu->q;
    cpu->q = 0;
    cpu->decode = TABLE_MAIN;
    cpu->index = 0;
    data = bus.fetch(cpu->pc, t + 2);
    cpu->opcount++;
    refresh();
    t += 4;
    halt_pin = Z80_HALT;
    end = (uint16_t)(dec.form_start[HALT_NOP] + 3);
    if (stop(cpu->pc) || !fits(cpu, bus, budget - t)) goto done;
    goto events;

    // Prefixes: the fetch of the next byte, whose form decides.
L_PREFIX_DD:
L_PREFIX_FD:
    cpu->decode = TABLE_DD;
    cpu->index = f == PREFIX_DD ? 1 : 2;
    t++;
    op = fetch();
    f = indexed_table_forms.at[op];
    Z80_FAST_DISPATCH();
L_PREFIX_ED:
    cpu->decode = TABLE_ED;
    cpu->index = 0;
    t++;
    op = fetch();
    f = ed_table[op];
    Z80_FAST_DISPATCH();
L_PREFIX_CB:
    cpu->decode = TABLE_CB;
    t++;
    op = fetch();
    f = cb_form(op);
    Z80_FAST_DISPATCH();
L_PREFIX_DDCB:
    t++;
    cpu->wz = (uint16_t)(hlx(cpu) + (int8_t)rd(cpu->pc++));
    op = cpu->opcode = rd(cpu->pc++);
    t += 2;
    f = ddcb_form(op);
    Z80_FAST_DISPATCH();

L_NOP: L_ED_NOP: t++; Z80_FAST_NEXT();
L_LD_RR_NN:
    t++;
    cpu->tmp = rd(cpu->pc++);
    rp(cpu, pair) = (uint16_t)((rd(cpu->pc++) << 8) | cpu->tmp);
    Z80_FAST_NEXT();
L_LD_IND_A: {
    t++;
    const uint16_t a = (op & 0x10) ? cpu->de : cpu->bc;
    cpu->wz = (uint16_t)((cpu->a << 8) | ((a + 1) & 0xFF));
    wr(a, cpu->a);
    Z80_FAST_NEXT();
}
L_INC_RR: rp(cpu, pair)++; t += 3; Z80_FAST_NEXT();
L_DEC_RR: rp(cpu, pair)--; t += 3; Z80_FAST_NEXT();
L_INC_R: { uint8_t& r = r8(cpu, r_dst); r = inc8(cpu, r); t++; Z80_FAST_NEXT(); }
L_DEC_R: { uint8_t& r = r8(cpu, r_dst); r = dec8(cpu, r); t++; Z80_FAST_NEXT(); }
L_LD_R_N: t++; r8(cpu, r_dst) = rd(cpu->pc++); Z80_FAST_NEXT();
L_RLCA: rotate_a(cpu, 0); t++; Z80_FAST_NEXT();
L_RRCA: rotate_a(cpu, 1); t++; Z80_FAST_NEXT();
L_RLA: rotate_a(cpu, 2); t++; Z80_FAST_NEXT();
L_RRA: rotate_a(cpu, 3); t++; Z80_FAST_NEXT();
L_EX_AF: { const uint16_t v = cpu->af; cpu->af = cpu->af2; cpu->af2 = v; t++; Z80_FAST_NEXT(); }
L_ADD_HL_RR: add16(cpu, hlx(cpu), rp(cpu, pair)); t += 8; Z80_FAST_NEXT();
L_LD_A_IND: {
    t++;
    const uint16_t a = (op & 0x10) ? cpu->de : cpu->bc;
    cpu->wz = (uint16_t)(a + 1);
    cpu->a = rd(a);
    Z80_FAST_NEXT();
}
L_DJNZ:
    t += 2;
    cpu->b--;
    cpu->tmp = rd(cpu->pc++);
    if (cpu->b == 0) { end = STEP_FETCH; Z80_FAST_NEXT(); }
    jump_relative();
    Z80_FAST_NEXT();
L_JR:
    t++;
    cpu->tmp = rd(cpu->pc++);
    jump_relative();
    Z80_FAST_NEXT();
L_JR_CC:
    t++;
    cpu->tmp = rd(cpu->pc++);
    if (!condition(cpu, r_dst & 3)) { end = STEP_FETCH; Z80_FAST_NEXT(); }
    jump_relative();
    Z80_FAST_NEXT();
L_LD_NN_HL:
    t++;
    cpu->z = rd(cpu->pc++);
    cpu->w = rd(cpu->pc++);
    wr(cpu->wz++, rp_low(cpu, pair));
    wr(cpu->wz, rp_high(cpu, pair));
    Z80_FAST_NEXT();
L_LD_HL_NN:
    t++;
    cpu->z = rd(cpu->pc++);
    cpu->w = rd(cpu->pc++);
    rp_low(cpu, pair) = rd(cpu->wz++);
    rp_high(cpu, pair) = rd(cpu->wz);
    Z80_FAST_NEXT();
L_DAA: daa(cpu); t++; Z80_FAST_NEXT();
L_CPL:
    cpu->a = ~cpu->a;
    set_flags(cpu, (cpu->f & (FS | FZ | FP | FC)) | FH | FN | (cpu->a & (FY | FX)));
    t++;
    Z80_FAST_NEXT();
L_LD_NN_A: {
    t++;
    cpu->z = rd(cpu->pc++);
    cpu->w = rd(cpu->pc++);
    const uint16_t a = cpu->wz;
    cpu->wz = (uint16_t)((cpu->a << 8) | ((a + 1) & 0xFF));
    wr(a, cpu->a);
    Z80_FAST_NEXT();
}
L_LD_A_NN:
    t++;
    cpu->z = rd(cpu->pc++);
    cpu->w = rd(cpu->pc++);
    cpu->a = rd(cpu->wz++);
    Z80_FAST_NEXT();
L_INC_IHL: L_DEC_IHL:
    t++;
    cpu->tmp = rd(cpu->hl);
    cpu->tmp = f == INC_IHL ? inc8(cpu, cpu->tmp) : dec8(cpu, cpu->tmp);
    t++;
    wr(cpu->hl, cpu->tmp);
    Z80_FAST_NEXT();
L_LD_IHL_N: t++; cpu->tmp = rd(cpu->pc++); wr(cpu->hl, cpu->tmp); Z80_FAST_NEXT();
L_SCF: set_flags(cpu, (cpu->f & (FS | FZ | FP)) | FC | scf_ccf_xy(cpu)); t++; Z80_FAST_NEXT();
L_CCF: set_flags(cpu, (cpu->f & (FS | FZ | FP)) | ((cpu->f & FC) ? FH : FC) | scf_ccf_xy(cpu)); t++; Z80_FAST_NEXT();
L_LD_R_R: r8(cpu, r_dst) = r8(cpu, r_src); t++; Z80_FAST_NEXT();
L_LD_R_IHL: t++; r8_plain(cpu, r_dst) = rd(cpu->hl); Z80_FAST_NEXT();
L_LD_IHL_R: t++; wr(cpu->hl, r8_plain(cpu, r_src)); Z80_FAST_NEXT();
L_HALT: cpu->halted = 1; halt_pin = Z80_HALT; t++; Z80_FAST_NEXT();
L_ALU_R: alu8(cpu, r_dst, r8(cpu, r_src)); t++; Z80_FAST_NEXT();
L_ALU_IHL: t++; alu8(cpu, r_dst, rd(cpu->hl)); Z80_FAST_NEXT();
L_ALU_N: t++; alu8(cpu, r_dst, rd(cpu->pc++)); Z80_FAST_NEXT();
L_RET_CC:
    t += 2;
    if (!condition(cpu, r_dst)) { end = STEP_FETCH; Z80_FAST_NEXT(); }
    ret();
    Z80_FAST_NEXT();
L_RET:
    t++;
    ret();
    Z80_FAST_NEXT();
L_RETN:
    cpu->iff1 = cpu->iff2;
    t++;
    ret();
    Z80_FAST_NEXT();
L_POP:
    t++;
    rp2_low(cpu, pair) = rd(cpu->sp++);
    rp2_high(cpu, pair) = rd(cpu->sp++);
    Z80_FAST_NEXT();
L_PUSH:
    t += 2;
    wr(--cpu->sp, rp2_high(cpu, pair));
    wr(--cpu->sp, rp2_low(cpu, pair));
    Z80_FAST_NEXT();
L_JP_CC: L_JP:
    t++;
    cpu->z = rd(cpu->pc++);
    cpu->w = rd(cpu->pc++);
    if (f == JP || condition(cpu, r_dst)) cpu->pc = cpu->wz;
    Z80_FAST_NEXT();
L_CALL_CC: L_CALL:
    t++;
    cpu->z = rd(cpu->pc++);
    cpu->w = rd(cpu->pc++);
    if (f == CALL_CC && !condition(cpu, r_dst)) { end = STEP_FETCH; Z80_FAST_NEXT(); }
    t++;
    wr(--cpu->sp, (uint8_t)(cpu->pc >> 8));
    wr(--cpu->sp, (uint8_t)cpu->pc);
    cpu->pc = cpu->wz;
    Z80_FAST_NEXT();
L_RST:
    t += 2;
    wr(--cpu->sp, (uint8_t)(cpu->pc >> 8));
    wr(--cpu->sp, (uint8_t)cpu->pc);
    cpu->pc = cpu->wz = op & 0x38;
    Z80_FAST_NEXT();
L_OUT_N_A: {
    t++;
    cpu->tmp = rd(cpu->pc++);
    const uint16_t port = (uint16_t)((cpu->a << 8) | cpu->tmp);
    cpu->wz = (uint16_t)((cpu->a << 8) | ((cpu->tmp + 1) & 0xFF));
    out(port, cpu->a);
    Z80_FAST_NEXT();
}
L_IN_A_N: {
    t++;
    cpu->tmp = rd(cpu->pc++);
    const uint16_t port = (uint16_t)((cpu->a << 8) | cpu->tmp);
    cpu->wz = (uint16_t)(port + 1);
    cpu->a = in(port);
    Z80_FAST_NEXT();
}
L_EXX: {
    uint16_t v = cpu->bc; cpu->bc = cpu->bc2; cpu->bc2 = v;
    v = cpu->de; cpu->de = cpu->de2; cpu->de2 = v;
    v = cpu->hl; cpu->hl = cpu->hl2; cpu->hl2 = v;
    t++;
    Z80_FAST_NEXT();
}
L_EX_SP_HL:
    t++;
    cpu->z = rd(cpu->sp);
    cpu->w = rd((uint16_t)(cpu->sp + 1));
    t++;
    wr((uint16_t)(cpu->sp + 1), (uint8_t)(hlx(cpu) >> 8));
    wr(cpu->sp, (uint8_t)hlx(cpu));
    t += 2;
    hlx(cpu) = cpu->wz;
    Z80_FAST_NEXT();
L_JP_HL: cpu->pc = hlx(cpu); t++; Z80_FAST_NEXT();
L_EX_DE_HL: { const uint16_t v = cpu->de; cpu->de = cpu->hl; cpu->hl = v; t++; Z80_FAST_NEXT(); }
L_DI: cpu->iff1 = cpu->iff2 = 0; t++; Z80_FAST_NEXT();
L_EI: cpu->iff1 = cpu->iff2 = 1; cpu->ei_pending = 1; t++; Z80_FAST_NEXT();
L_LD_SP_HL: cpu->sp = hlx(cpu); t += 3; Z80_FAST_NEXT();

// (IX+d)
L_INC_IXD: L_DEC_IXD:
    t++;
    cpu->wz = (uint16_t)(hlx(cpu) + (int8_t)rd(cpu->pc++));
    t += 5;
    cpu->tmp = rd(cpu->wz);
    cpu->tmp = f == INC_IXD ? inc8(cpu, cpu->tmp) : dec8(cpu, cpu->tmp);
    t++;
    wr(cpu->wz, cpu->tmp);
    Z80_FAST_NEXT();
L_LD_IXD_N:
    t++;
    cpu->wz = (uint16_t)(hlx(cpu) + (int8_t)rd(cpu->pc++));
    cpu->tmp = rd(cpu->pc++);
    t += 2;
    wr(cpu->wz, cpu->tmp);
    Z80_FAST_NEXT();
L_LD_R_IXD:
    t++;
    cpu->wz = (uint16_t)(hlx(cpu) + (int8_t)rd(cpu->pc++));
    t += 5;
    r8_plain(cpu, r_dst) = rd(cpu->wz);
    Z80_FAST_NEXT();
L_LD_IXD_R:
    t++;
    cpu->wz = (uint16_t)(hlx(cpu) + (int8_t)rd(cpu->pc++));
    t += 5;
    wr(cpu->wz, r8_plain(cpu, r_src));
    Z80_FAST_NEXT();
L_ALU_IXD:
    t++;
    cpu->wz = (uint16_t)(hlx(cpu) + (int8_t)rd(cpu->pc++));
    t += 5;
    alu8(cpu, r_dst, rd(cpu->wz));
    Z80_FAST_NEXT();

// CB and DDCB
L_CB_ROT_R: { uint8_t& r = r8_plain(cpu, r_src); r = rotate(cpu, r_dst, r); t++; Z80_FAST_NEXT(); }
L_CB_BIT_R: { const uint8_t v = r8_plain(cpu, r_src); bit_test(cpu, v, r_dst, v); t++; Z80_FAST_NEXT(); }
L_CB_RES_R: r8_plain(cpu, r_src) &= (uint8_t)~(1u << r_dst); t++; Z80_FAST_NEXT();
L_CB_SET_R: r8_plain(cpu, r_src) |= (uint8_t)(1u << r_dst); t++; Z80_FAST_NEXT();
L_CB_RMW_IHL:
    t++;
    cpu->tmp = rd(cpu->hl);
    cpu->tmp = cb_modify(cpu, op, cpu->tmp);
    t++;
    wr(cpu->hl, cpu->tmp);
    Z80_FAST_NEXT();
L_CB_BIT_IHL: t++; cpu->tmp = rd(cpu->hl); bit_test(cpu, cpu->tmp, r_dst, cpu->w); t++; Z80_FAST_NEXT();
L_DDCB_RMW:
    cpu->tmp = rd(cpu->wz);
    cpu->tmp = cb_modify(cpu, op, cpu->tmp);
    if (r_src != 6) r8_plain(cpu, r_src) = cpu->tmp;  // the result also lands in a register
    t++;
    wr(cpu->wz, cpu->tmp);
    Z80_FAST_NEXT();
L_DDCB_BIT: cpu->tmp = rd(cpu->wz); bit_test(cpu, cpu->tmp, r_dst, cpu->w); t++; Z80_FAST_NEXT();

// ED
L_IN_R_C: {
    t++;
    cpu->wz = (uint16_t)(cpu->bc + 1);
    const uint8_t v = in(cpu->bc);
    if (r_dst != 6) r8_plain(cpu, r_dst) = v;  // IN F,(C) only sets the flags
    set_flags(cpu, (cpu->f & FC) | flag.sz53p[v]);
    Z80_FAST_NEXT();
}
L_OUT_C_R:
    t++;
    cpu->wz = (uint16_t)(cpu->bc + 1);
    out(cpu->bc, r_dst == 6 ? 0 : r8_plain(cpu, r_dst));
    Z80_FAST_NEXT();
L_SBC_HL: sbc16(cpu, rp(cpu, pair)); t += 8; Z80_FAST_NEXT();
L_ADC_HL: adc16(cpu, rp(cpu, pair)); t += 8; Z80_FAST_NEXT();
L_NEG: { const uint8_t v = cpu->a; cpu->a = 0; sub8(cpu, v, 0); t++; Z80_FAST_NEXT(); }
L_IM: { constexpr uint8_t mode[4] = {0, 0, 1, 2}; cpu->im = mode[r_dst & 3]; t++; Z80_FAST_NEXT(); }
L_LD_I_A: cpu->i = cpu->a; t += 2; Z80_FAST_NEXT();
L_LD_R_A: cpu->r = cpu->a; t += 2; Z80_FAST_NEXT();
L_LD_A_I: L_LD_A_R: {
    const uint8_t v = f == LD_A_I ? cpu->i : cpu->r;
    cpu->a = v;
    set_flags(cpu, (cpu->f & FC) | flag.sz53[v] | (cpu->iff2 ? FP : 0));
    cpu->ld_a_ir = 1;
    t += 2;
    Z80_FAST_NEXT();
}
L_RRD: L_RLD: {
    t++;
    cpu->tmp = rd(cpu->hl);
    t += 4;
    const uint8_t m = cpu->tmp, a = cpu->a;
    if (f == RRD) {
        cpu->tmp = (uint8_t)((a << 4) | (m >> 4));
        cpu->a = (uint8_t)((a & 0xF0) | (m & 0x0F));
    } else {
        cpu->tmp = (uint8_t)((m << 4) | (a & 0x0F));
        cpu->a = (uint8_t)((a & 0xF0) | (m >> 4));
    }
    cpu->wz = (uint16_t)(cpu->hl + 1);
    set_flags(cpu, (cpu->f & FC) | flag.sz53p[cpu->a]);
    wr(cpu->hl, cpu->tmp);
    Z80_FAST_NEXT();
}
L_LDX: {
    t++;
    cpu->tmp = rd(cpu->hl);
    wr(cpu->de, cpu->tmp);
    t += 2;
    const int dir = block_direction(op);
    cpu->hl += dir;
    cpu->de += dir;
    cpu->bc--;
    const uint8_t n = (uint8_t)(cpu->tmp + cpu->a);
    set_flags(cpu, (cpu->f & (FS | FZ | FC)) | (cpu->bc ? FP : 0) | (n & FX) | ((n << 4) & FY));
    if (!(block_repeats(op) && cpu->bc)) { end = STEP_FETCH; Z80_FAST_NEXT(); }
    t += 5;
    block_repeat(cpu, false);
    Z80_FAST_NEXT();
}
L_CPX: {
    t++;
    cpu->tmp = rd(cpu->hl);
    t += 5;
    if (!block_compare(cpu, (uint8_t)op)) { end = STEP_FETCH; Z80_FAST_NEXT(); }
    t += 5;
    block_repeat(cpu, false);
    Z80_FAST_NEXT();
}
L_INX: L_OUTX: {
    const int dir = block_direction(op);
    unsigned k;
    t += 2;
    if (f == INX) {
        cpu->wz = (uint16_t)(cpu->bc + dir);
        cpu->tmp = in(cpu->bc);
        wr(cpu->hl, cpu->tmp);
        cpu->hl += dir;
        cpu->b--;
        k = cpu->tmp + ((cpu->c + dir) & 0xFF);
    } else {
        cpu->b--;
        cpu->tmp = rd(cpu->hl);
        cpu->wz = (uint16_t)(cpu->bc + dir);
        out(cpu->bc, cpu->tmp);
        cpu->hl += dir;
        k = cpu->tmp + cpu->l;  // B was decremented before the port write
    }
    io_block_flags(cpu, k);
    if (!(block_repeats(op) && cpu->b)) { end = STEP_FETCH; Z80_FAST_NEXT(); }
    t += 5;
    block_repeat(cpu, true);
    Z80_FAST_NEXT();
}

L_none:
    __builtin_unreachable();

done:
    cpu->step = end;
    pins = (pins & ~(Z80_CTRL_MASK | ADDR_MASK | DATA_MASK | Z80_HALT)) | addr | ((uint64_t)data << 16) | halt_pin;
    return t;
#undef Z80_FAST_NEXT
#undef Z80_FAST_FETCH
#undef Z80_FAST_DISPATCH
}
#undef Z80_FAST_INLINE
#undef Z80_FAST_RUN_ATTRIBUTES
