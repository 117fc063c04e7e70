// Loader acceleration.
//
// A tape loader spends its time in short loops: one that samples the EAR bit of the ULA port until
// the level changes, counting passes for a time-out, and delay loops that count a register down.
// Such a loop is recognised by behaviour, never by address or title:
//  - Discovery runs a copy of the CPU ahead from where it stands, over the same memory, with every
//    port read of the ULA answered as the ULA would with the tape level as it is now. It stops at
//    any memory write, any other port access or interrupt. When one instruction address comes round
//    four times at equal intervals along the same instructions, the interval is a pass.
//  - Every instruction of a pass must be one of a few register-only kinds (loads, INC/DEC, ALU,
//    rotations of A, BIT, IN, jumps and conditional returns). A dependency walk over them proves
//    that at some instruction of the pass (the skip point) nothing depends on the pass count but
//    one 8-bit counter (and the flags its INC or DEC left): every branch, every port address and
//    every other register come out the same from pass to pass, and the counter only ends the loop
//    when it reaches zero. Two successive passes of the copy must also leave the whole CPU state
//    equal but for the counter, the flags it sets, R and the fetch count.
//  - The loop learnt is kept (a few at a time). When the real CPU stands at its skip point with the
//    same code and the same values of everything a pass reads before writing it, k passes are
//    applied at once: counter +-k, R and the fetch count by k passes, the flags of the last INC/DEC,
//    what a pass writes first as any pass leaves it, and the tape deck read k times at the T-states
//    the passes would have read it. k stops short of the counter's exit, of the first read that
//    would see a new level, and of the end of the frame (and, with interrupts enabled, of the
//    interrupt).
//  - The instruction-stepped path stops wherever the CPU comes to a skip point, and the engine skips
//    there; a skip that ends within the span goes on in it. The engine also looks at span ends, to
//    find loops. With exact timing, whose spans cannot stop at an address, it asks for a span to end
//    exactly at the next skip point; with no such stop pending the frame driver ends those spans
//    where sound samples fall due, so the engine looks often enough to find the loops. Where the
//    CPU went after a skip is remembered as a hint, so the next time the span ends right where it
//    arrived.
// A skip longer than the span puts the CPU ahead of the frame driver, which runs the sound and the
// display lines for those T-states without it (loader_skip_credit); the loop writes nothing, so
// they come out the same.
#include "machine/loader_skip.h"
#include "kits/z80/z80_exec.h"
#include "machine/contention.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "media/rzx_player.h"
#include "media/tape_deck.h"
#include "support/settings.h"
#include <algorithm>
#include <cstddef>
#include <cstring>

int loader_skip_on;
int loader_skip_credit;
uint64_t loader_skip_stop;
uint64_t int_rose_at;
uint64_t loader_skip_skipped;
uint64_t loader_skip_points[65536 / 64];

static constexpr int max_pass = 400;          // T-states of one pass at most
static constexpr int max_insns = 20;          // instructions of one pass at most
static constexpr int discovery_limit = 4 * max_pass + 64;
static constexpr int max_loops = 8;           // loops kept
static constexpr int max_code = 48;           // bytes of a loop's code compared as one stretch

static uint64_t frame_end;                    // T-state at which the current frame ends
static unsigned frames_seen;
static uint64_t no_loop[65536 / 64];          // places (PC and decoder step, hashed) where discovery found
                                              // nothing to skip

// ---------------------------------------------------------------------------------------
// Instructions a pass may hold, and what each reads and writes

// Registers by their code in the opcode: bit 0 B, 1 C, 2 D, 3 E, 4 H, 5 L, 7 A.
constexpr uint8_t reg_bit(int code) { return (uint8_t)(1u << code); }
constexpr uint8_t RB = reg_bit(0), RC = reg_bit(1), RA = reg_bit(7);
using z80_detail::FC, z80_detail::FZ, z80_detail::FP, z80_detail::FS;
constexpr uint8_t FLAGS_BUT_C = 0xFE;         // what INC, DEC, BIT and IN r,(C) set
constexpr uint8_t FLAGS_ROTATE_A = 0x3B;      // Y H X N C: RLCA RRCA RLA RRA
constexpr uint8_t FLAGS_CPL = 0x3A;           // Y H X N

struct insn {
    uint8_t size = 0;                         // 0: not one of the kinds a pass may hold
    uint8_t reads = 0, writes = 0;            // registers
    uint8_t flags_read = 0, flags_written = 0;
    int8_t count = 0;                         // +1 INC r, -1 DEC r or DJNZ: a counter step of `target`
    uint8_t target = 0;
    bool branch = false;                      // conditional on flags_read
    bool djnz = false;
    bool port = false;                        // IN: its port address comes from what it reads
    bool tmp = false;                         // loads the CPU's operand latch
};

static uint8_t peek(uint16_t addr) { return MEMr[addr >> 14][addr & 0x3FFF]; }

// The flag a condition code tests: NZ/Z, NC/C, PO/PE, P/M.
static constexpr uint8_t condition_flag[4] = {FZ, FC, FP, FS};

static insn decode(uint16_t pc) {
    const uint8_t op = peek(pc);
    const int y = (op >> 3) & 7, z = op & 7;
    insn i;
    if (op == 0xCB) {
        const uint8_t cb = peek(pc + 1);
        if ((cb & 0xC0) != 0x40 || (cb & 7) == 6) return i;   // BIT b,r only
        i.size = 2, i.reads = reg_bit(cb & 7), i.flags_written = FLAGS_BUT_C;
        return i;
    }
    if (op == 0xED) {
        const uint8_t ed = peek(pc + 1);
        const int r = (ed >> 3) & 7;
        if ((ed & 0xC7) != 0x40 || r == 6) return i;          // IN r,(C) only
        i.size = 2, i.reads = RB | RC, i.writes = reg_bit(r), i.flags_written = FLAGS_BUT_C, i.port = true;
        return i;
    }
    if (op < 0x40) {
        switch (op) {
        case 0x00: i.size = 1; return i;                                                    // NOP
        case 0x07: case 0x0F:                                                               // RLCA RRCA
            i.size = 1, i.reads = i.writes = RA, i.flags_written = FLAGS_ROTATE_A; return i;
        case 0x17: case 0x1F:                                                               // RLA RRA
            i.size = 1, i.reads = i.writes = RA, i.flags_read = FC, i.flags_written = FLAGS_ROTATE_A; return i;
        case 0x2F: i.size = 1, i.reads = i.writes = RA, i.flags_written = FLAGS_CPL; return i;   // CPL
        case 0x10: i.size = 2, i.reads = i.writes = RB, i.count = -1, i.target = 0, i.djnz = i.tmp = true; return i;
        case 0x18: i.size = 2, i.tmp = true; return i;                                      // JR e
        case 0x20: case 0x28: case 0x30: case 0x38:                                         // JR cc,e
            i.size = 2, i.branch = i.tmp = true, i.flags_read = condition_flag[(op >> 4) & 1]; return i;
        }
        if (y == 6) return i;                                  // (HL) forms
        if (z == 4 || z == 5) {                                // INC r, DEC r
            i.size = 1, i.reads = i.writes = reg_bit(y), i.flags_written = FLAGS_BUT_C;
            i.count = z == 4 ? 1 : -1, i.target = (uint8_t)y;
            return i;
        }
        if (z == 6) { i.size = 2, i.writes = reg_bit(y); return i; }   // LD r,n
        return i;
    }
    if (op < 0x80) {                                           // LD r,r'
        if (y == 6 || z == 6) return i;
        i.size = 1, i.reads = reg_bit(z), i.writes = reg_bit(y);
        return i;
    }
    if (op < 0xC0) {                                           // ALU A,r
        if (z == 6) return i;
        i.size = 1, i.reads = RA | reg_bit(z), i.writes = y == 7 ? 0 : RA, i.flags_written = 0xFF;
        if (y == 1 || y == 3) i.flags_read = FC;
        return i;
    }
    if (z == 6) {                                              // ALU A,n
        i.size = 2, i.reads = RA, i.writes = y == 7 ? 0 : RA, i.flags_written = 0xFF;
        if (y == 1 || y == 3) i.flags_read = FC;
        return i;
    }
    if (z == 0) { i.size = 1, i.branch = true, i.flags_read = condition_flag[y >> 1]; return i; }   // RET cc
    if (z == 2) { i.size = 3, i.branch = true, i.flags_read = condition_flag[y >> 1]; return i; }   // JP cc,nn
    if (op == 0xC3) { i.size = 3; return i; }                  // JP nn
    if (op == 0xDB) { i.size = 2, i.reads = i.writes = RA, i.port = i.tmp = true; return i; }      // IN A,(n)
    return i;
}

// ---------------------------------------------------------------------------------------
// Loops learnt

struct loop_phase {
    uint16_t pc, step;                        // where the CPU stands this many T-states after the skip point
};

// Where the CPU reaches a skip point again after a skip ended: the T-states from its end to where
// the span stops next time (-1 none), whether that is a guess one pass earlier than the CPU was seen
// at a skip point, what was seen, and a guess found to come too early (-1 none). The way on depends
// on who called the loop (the same routine waits for two edges of a bit, returning to two places),
// so hints are kept by the stack pointer.
struct hint_t {
    uint16_t sp;
    int next_after, seen_after, too_early;
    bool guessed;
};

struct loop_t {
    bool used;
    unsigned last_use;
    z80_t state;                              // the CPU at the skip point, between two passes
    uint64_t pins;
    int period;                               // T-states of a pass
    int read_at;                              // T-states from the skip point to the port read, -1 none
    uint16_t read_pc;                         // PC as the read happens
    uint16_t port;
    uint8_t value;                            // what the port reads
    int counter;                              // register code of the counter, -1 none
    int step;                                 // +1 or -1 per pass
    int r_step, fetch_step;                   // R and the fetch count per pass
    uint8_t counted_flags;                    // flag bits the counter's INC/DEC leaves at the skip point
    bool q_counted;                           // and the Q latch with them
    bool counted_read;                        // a pass reads some of those flags before its step writes them
    bool exit_before, exit_after;             // a branch tests the counter before / after its step
    uint8_t read_regs, read_flags;            // what the pass reads before it writes it (counter aside)
    uint64_t read_mask;                       // the same over main_registers()
    uint8_t written_regs, written_flags;      // what it writes first
    bool tmp_written;                         // the CPU's operand latch too
    hint_t hints[3][2];                       // by what ended a skip: the counter, the tape, the frame
    uint8_t hint_used[3];                     // the slot used last
    int insns;
    int low, high;                            // addresses PC takes within a pass
    uint16_t insn_pc[max_insns];
    uint8_t insn_code[max_insns][3];
    uint8_t insn_size[max_insns];
    uint16_t code_at;                         // the loop's code as one stretch within a page (the bytes
    uint8_t code_len;                         // between its instructions too), 0 when it is not
    uint8_t code[max_code];
    loop_phase phase[max_pass];
    uint16_t step_phase[z80_detail::STEP_TABLE_SIZE];  // by decoder step: 1 + the first phase at it, 0 none
    uint16_t next_at_step[max_pass];          // 1 + the next phase at the same decoder step, 0 none
    // The T-states from the skip point to where the CPU stands at `at` in a pass, or -1.
    int phase_of(const loop_phase& at) const {
        if (at.pc < low || at.pc > high) return -1;
        int t = step_phase[at.step & (z80_detail::STEP_TABLE_SIZE - 1)] - 1;
        // One decoder step may come at several places of the pass.
        while (t >= 0 && (phase[t].pc != at.pc || phase[t].step != at.step)) t = next_at_step[t] - 1;
        return t;
    }
};

static loop_t loops[max_loops];
static unsigned loop_uses;
static bool points_left_out;                  // loader_skip_points misses a skip point (see look)

static void set_point(uint16_t pc, bool on) {
    uint64_t& word = loader_skip_points[pc >> 6];
    word = on ? word | 1ull << (pc & 63) : word & ~(1ull << (pc & 63));
}

// Every kept loop's skip point, and nothing else.
static void mark_skip_points() {
    for (const loop_t& l : loops) set_point(l.state.pc, false);
    for (const loop_t& l : loops)
        if (l.used) set_point(l.state.pc, true);
    points_left_out = false;
}
static const loop_t* last_loop;               // the loop of the last skip
static hint_t* last_hint;                     // its hint for what ended it
static uint64_t last_resume;                  // when the CPU takes over again after it
static bool stop_is_hint;                     // loader_skip_stop is where the CPU went last time, not
                                              // where it must be
static bool arrival_pending;                  // the CPU has not reached a skip point since the last skip

static bool hint_guessed;                     // the hint is a guess (see arrived)

// The CPU stands `phase` T-states past a skip point of a loop of `period` T-states: the first since the
// last skip tells where to stop after the next skip of that loop ended the same way. The CPU is only
// seen where a span ends, maybe passes after it came into the loop: the next time the span stops
// a pass earlier, or right after the earliest place known too early, so that it comes to the first
// pass (where the loop's whole count is still ahead) and no pass runs in vain.
static void arrived(int phase, int period) {
    if (!arrival_pending || !last_hint) return;
    arrival_pending = false;
    const uint64_t at = ticks - phase;
    if (at <= last_resume || at - last_resume >= 8192) return;   // not the loop just skipped, still at its end
    hint_t& h = *last_hint;
    const int after = (int)(at - last_resume);
    int guess = after - period;
    if (h.too_early >= 0 && guess > h.too_early && (after - h.too_early) % period == 0) guess = h.too_early + period;
    h.seen_after = after;
    h.guessed = guess >= 0 && guess > h.too_early;
    h.next_after = h.guessed ? guess : after;
}

// The span stopped where a guess said and nothing was skipped there: that place is too early.
static void guess_missed() {
    if (!last_hint || !arrival_pending) return;
    last_hint->too_early = last_hint->next_after;
    last_hint->next_after = last_hint->seen_after;
    last_hint->guessed = false;
}

// The same loop in the same state: everything a pass reads or writes, and the code.
static bool same_loop(const loop_t& a, const loop_t& b) {
    if (a.state.pc != b.state.pc || a.period != b.period || a.insns != b.insns || a.read_at != b.read_at ||
        a.counter != b.counter || a.read_regs != b.read_regs || a.read_flags != b.read_flags ||
        a.written_regs != b.written_regs || a.written_flags != b.written_flags || a.pins != b.pins)
        return false;
    if (a.read_at >= 0 && (a.port != b.port || a.value != b.value || a.read_pc != b.read_pc)) return false;
    const uint8_t regs = a.read_regs | a.written_regs, flags = a.read_flags | a.written_flags;
    for (int code : {0, 1, 2, 3, 4, 5, 7})
        if ((regs & (1u << code)) && z80_detail::r8_plain(const_cast<z80_t*>(&a.state), code) !=
                                         z80_detail::r8_plain(const_cast<z80_t*>(&b.state), code))
            return false;
    if ((a.state.f ^ b.state.f) & flags || a.state.wz != b.state.wz || a.state.tmp != b.state.tmp ||
        a.state.opcode != b.state.opcode || a.state.q_prev != b.state.q_prev)
        return false;
    for (int m = 0; m < a.insns; m++)
        if (a.insn_pc[m] != b.insn_pc[m] || memcmp(a.insn_code[m], b.insn_code[m], a.insn_size[m])) return false;
    return true;
}

// Keeps a loop just learnt, in place of the least used one unless it is known already.
static loop_t* keep(const loop_t& fresh) {
    loop_t* slot = &loops[0];
    for (loop_t& e : loops) {
        if (e.used && same_loop(e, fresh)) {
            e.last_use = ++loop_uses;
            return &e;
        }
    }
    for (loop_t& e : loops) {
        if (!e.used) {
            slot = &e;
            break;
        }
        if (e.last_use < slot->last_use) slot = &e;
    }
    if (slot->used) set_point(slot->state.pc, false);
    *slot = fresh;
    slot->last_use = ++loop_uses;
    mark_skip_points();
    return slot;
}

void loader_skip_forget() {
    for (loop_t& l : loops) l.used = false;
    memset(loader_skip_points, 0, sizeof loader_skip_points);
    points_left_out = false;
    memset(no_loop, 0, sizeof no_loop);
    loader_skip_credit = 0;
    loader_skip_stop = 0;
    stop_is_hint = false;
    last_hint = nullptr;
    last_loop = nullptr;
    arrival_pending = false;
}

void loader_skip_frame() {
    loader_skip_on = ZX_FASTTAPE && voc_len && mic_on && !rzx_replaying();
    loader_skip_credit = 0;
    if (points_left_out) mark_skip_points();
    loader_skip_stop = 0;
    ula_port_seen = -1;
    frame_end = ticks + ZX_TS;
    // Code changes now and then; give places that had nothing to skip another look.
    if (++frames_seen % 256 == 0) memset(no_loop, 0, sizeof no_loop);
}

static unsigned place(const loop_phase& at) { return (at.pc ^ at.step * 0x9E3Bu) & 0xFFFF; }
static bool marked_no_loop(const loop_phase& at) { return no_loop[place(at) >> 6] >> (place(at) & 63) & 1; }
static void mark_no_loop(const loop_phase& at) { no_loop[place(at) >> 6] |= 1ull << (place(at) & 63); }

static uint8_t& reg8(z80_t& c, int code) { return z80_detail::r8_plain(&c, (unsigned)code); }
static uint8_t reg_value(const z80_t& c, int code) { return reg8(const_cast<z80_t&>(c), code); }

// C, B, E, D, L, H, F and A as one word, as they lie in the processor state: a loop's state is
// compared with the CPU's in one step. The byte of each register code, and of F.
static uint64_t main_registers(const z80_t& c) {
    uint64_t v;
    memcpy(&v, &c.bc, sizeof v);
    return v;
}
static constexpr int register_byte[8] = {1, 0, 3, 2, 5, 4, -1, 7};
static constexpr int F_BYTE = 6;
static_assert(offsetof(z80_t, de) == 2 && offsetof(z80_t, hl) == 4 && offsetof(z80_t, af) == 6);

// Everything of the CPU but the counter, R's low bits, the fetch count, and the flag bits and Q
// latch the counter's step leaves: equal from pass to pass.
static bool same_outside(const z80_t& a, const z80_t& b, int counter, uint8_t counted_flags, bool q_counted) {
    for (int code : {0, 1, 2, 3, 4, 5, 7})
        if (code != counter && reg_value(a, code) != reg_value(b, code)) return false;
    return ((a.f ^ b.f) & ~counted_flags) == 0 && a.ix == b.ix && a.iy == b.iy && a.wz == b.wz && a.sp == b.sp &&
           a.pc == b.pc && a.af2 == b.af2 && a.bc2 == b.bc2 && a.de2 == b.de2 && a.hl2 == b.hl2 && a.i == b.i &&
           ((a.r ^ b.r) & 0x80) == 0 && a.im == b.im && a.iff1 == b.iff1 && a.iff2 == b.iff2 && a.events == b.events &&
           a.step == b.step && a.decode == b.decode && a.opcode == b.opcode && a.tmp == b.tmp && a.index == b.index &&
           a.q == b.q && (q_counted || a.q_prev == b.q_prev) && a.nmi_line == b.nmi_line && a.spare == b.spare;
}

// ---------------------------------------------------------------------------------------
// Discovery

struct boundary {
    uint16_t pc;
    int at;                                   // T-states after discovery started
    z80_t cpu;
    uint64_t pins;
};

struct probe_t {
    bool failed;
    bool unseen_port;                         // a port not read this frame: no verdict on the place
    int reads;
    int read_at[8];
    uint16_t read_pc, port;
    uint8_t value;
};

static boundary seen[discovery_limit / 4 + 8];
static loop_phase trail[discovery_limit + 1];  // after each T-state of discovery

// One T-state of the copy's bus: memory reads through the page tables, the ULA port answered as the
// ULA would now; anything else ends discovery.
static uint64_t probe_bus(probe_t& probe, const z80_t& c, uint64_t p, int at) {
    if (p & Z80_MREQ) {
        const uint16_t addr = z80_get_addr(p);
        if (p & Z80_WR) probe.failed = true;
        if (!(p & Z80_RD)) return p;
        // The Pentagon pages its TR-DOS ROM by where code runs: a pass must not page.
        if (ZX_PENTAGON && (((c.pc >> 8) == 0x3D && MEMr[0] == rom + 0x4000) || (c.pc >= 0x4000 && MEMr[0] == rom + 0x8000)))
            probe.failed = true;
        return z80_set_data(p, peek(addr));
    }
    if (!(p & Z80_IORQ)) return p;
    const uint16_t port = z80_get_addr(p);
    if ((p & Z80_M1) || (p & Z80_WR) || port != ula_port_seen || probe.reads == 8) {
        probe.failed = true;
        probe.unseen_port = (p & Z80_RD) && !(p & Z80_M1) && port != ula_port_seen;
        return p;
    }
    if (!(p & Z80_RD)) return p;
    probe.read_at[probe.reads++] = at;
    probe.read_pc = c.pc;
    probe.port = port;
    probe.value = ula_port_value(port, (uint8_t)mic);
    return z80_set_data(p, probe.value);
}

// The dependency walk of one pass from instruction `from`: whether, with only the counter and the
// flag bits `flags_in` (left by the counter's step) depending on the pass count at the start, the
// same holds at the end, every branch is decided the same but by the counter reaching zero, and
// every port address is fixed. Fills in what a skip needs.
struct walk_t {
    uint8_t flags_out;                        // flag bits depending on the pass count at the end
    bool exit_before, exit_after;
    bool q_counted;
};

static bool walk(const insn* ins, int n, int from, int counter, uint8_t flags_in, walk_t& w) {
    const uint8_t counter_bit = counter >= 0 ? reg_bit(counter) : 0;
    uint8_t regs = counter_bit, flags = flags_in;
    uint8_t by_counter = flags_in;            // flag bits last set by the counter's step
    bool stepped = false;
    int steps = 0;
    w.exit_before = w.exit_after = false;
    for (int k = 0; k < n; k++) {
        const insn& i = ins[(from + k) % n];
        const bool counter_step = i.count && counter >= 0 && i.target == counter;
        if (i.branch && (i.flags_read & flags)) {
            // Only the zero flag of the counter's own step may decide a branch: the loop's end.
            if (i.flags_read != FZ || !(by_counter & FZ)) return false;
            (stepped ? w.exit_after : w.exit_before) = true;
        }
        if (i.djnz) {
            if (!counter_step) return false;  // DJNZ counts B: B must be the counter
            w.exit_after = true;
        }
        if (i.port && (i.reads & regs)) return false;
        const bool depends = (i.reads & regs) || (i.flags_read & flags);
        if (counter_step) {
            if (!depends) return false;
            steps++;
            stepped = true;
        } else if (i.writes & counter_bit) {
            return false;                     // the counter changes only by its step
        }
        regs = depends ? (regs | i.writes) : (regs & ~i.writes);
        flags = depends ? (flags | i.flags_written) : (flags & ~i.flags_written);
        by_counter = counter_step ? (by_counter | i.flags_written) : (by_counter & ~i.flags_written);
    }
    if (counter >= 0 && steps != 1) return false;
    if (regs != counter_bit || (flags & ~by_counter)) return false;
    w.flags_out = flags;
    const insn& last = ins[(from + n - 1) % n];
    w.q_counted = (last.flags_written & flags) != 0;
    return true;
}

// Runs the copy from the real CPU and, when it finds a loop it can skip, learns it. Returns the
// loop and, in `until`, the T-states the real CPU takes to its skip point in the state learnt; or
// null (and marks where the copy went as having nothing to skip).
static bool keep_point;                       // the look learnt a loop, or may next time: the point stays
static loop_t* discover(uint64_t pins, int* until) {
    z80_t c = cpu;
    uint64_t p = pins & ~Z80_INT;
    probe_t probe{};
    int boundaries = 0, trail_len = 0;
    int first = -1, count = 0;                // the loop's first sighting and sightings: 4 once found
    int at = 0;
    for (; at < discovery_limit && !probe.failed; ) {
        at++;
        p = z80_exec(&c, p, 1, [&](uint64_t q) { return probe_bus(probe, c, q, at); });
        trail[trail_len++] = {c.pc, c.step};
        if (!z80_opdone(&c) || probe.failed) continue;
        if (boundaries == (int)(sizeof seen / sizeof seen[0])) break;
        seen[boundaries] = {c.pc, at, c, p};
        // Three equal passes ending here: the same address 1, 2 and 3 passes back, as far apart in time.
        for (int d = 1; d <= max_insns && d <= boundaries / 3; d++) {
            if (seen[boundaries - d].pc != c.pc) continue;
            const int i = boundaries, span = at - seen[i - d].at;
            if (seen[i - 2 * d].pc == c.pc && seen[i - 3 * d].pc == c.pc && seen[i - d].at - seen[i - 2 * d].at == span &&
                seen[i - 2 * d].at - seen[i - 3 * d].at == span) {
                first = i - 3 * d;
                count = 4;
            }
            break;
        }
        boundaries++;
        if (count == 4) break;
    }
    auto give_up = [&]() -> loop_t* {
        // A port not read yet this frame may do better next time. With no port read at all yet, the
        // loop's own read comes within the pass, so its point stays; a loop reading another device
        // would come back here at every pass.
        if (probe.unseen_port) {
            keep_point = ula_port_seen < 0;
            return nullptr;
        }
        // Up to where the copy went round a loop: one it may skip another time (left by its time-out).
        int until_loop = trail_len;
        for (int b = 0; b < boundaries && until_loop == trail_len; b++)
            for (int m = b + 1; m < boundaries && m <= b + max_insns; m++)
                if (seen[m].pc == seen[b].pc) until_loop = seen[b].at - 1;
        if (until_loop > 0) mark_no_loop({cpu.pc, cpu.step});
        for (int t = 0; t < until_loop; t++) mark_no_loop(trail[t]);
        return nullptr;
    };
    if (count < 4) return give_up();
    // The sightings of the loop's first instruction: o[0] .. o[3], three passes between them.
    int o[4], found = 0;
    for (int b = first; b < boundaries && found < 4; b++)
        if (seen[b].pc == seen[first].pc) o[found++] = b;
    const int n = o[1] - o[0];
    const int period = seen[o[1]].at - seen[o[0]].at;
    if (n > max_insns || period > max_pass) return give_up();
    for (int pass = 1; pass < 3; pass++) {
        if (o[pass + 1] - o[pass] != n || seen[o[pass + 1]].at - seen[o[pass]].at != period) return give_up();
        for (int k = 0; k < n; k++)
            if (seen[o[pass] + k].pc != seen[o[0] + k].pc) return give_up();
    }
    for (int k = 0; k < n; k++)
        for (int m = k + 1; m < n; m++)
            if (seen[o[0] + k].pc == seen[o[0] + m].pc) return give_up();
    // Port reads: none, or one per pass at the same point of each.
    int reads_in[3] = {0, 0, 0}, read_offset = -1;
    for (int r = 0; r < probe.reads; r++) {
        for (int pass = 0; pass < 3; pass++) {
            const int from = seen[o[pass]].at, to = seen[o[pass + 1]].at;
            if (probe.read_at[r] <= from || probe.read_at[r] > to) continue;
            reads_in[pass]++;
            const int offset = probe.read_at[r] - from;
            if (read_offset >= 0 && offset != read_offset) return give_up();
            read_offset = offset;
        }
    }
    if (reads_in[0] != reads_in[1] || reads_in[1] != reads_in[2] || reads_in[0] > 1) return give_up();
    insn ins[max_insns];
    for (int k = 0; k < n; k++) {
        ins[k] = decode(seen[o[0] + k].pc);
        if (!ins[k].size) return give_up();
    }
    // The counter: the one register that moves by one from pass to pass.
    const z80_t& a = seen[o[1]].cpu;
    const z80_t& b = seen[o[2]].cpu;
    int counter = -1, step = 0;
    for (int code : {0, 1, 2, 3, 4, 5, 7}) {
        const uint8_t va = reg_value(a, code), vb = reg_value(b, code);
        if (va == vb) continue;
        if (counter >= 0 || ((uint8_t)(vb - va) > 1 && (uint8_t)(va - vb) > 1)) return give_up();
        counter = code;
        step = (uint8_t)(vb - va) == 1 ? 1 : -1;
    }
    // A skip point: an instruction of the pass where the walk holds. The loop's head (where its
    // closing jump lands) comes first: there every exit test of the pass is still ahead.
    int order[max_insns], heads = 0;
    for (int k = 0; k < n; k++) {
        const int before = (k + n - 1) % n;
        if ((uint16_t)(seen[o[0] + before].pc + ins[before].size) != seen[o[0] + k].pc) order[heads++] = k;
    }
    for (int k = 0, rest = heads; k < n; k++) {
        const int before = (k + n - 1) % n;
        if ((uint16_t)(seen[o[0] + before].pc + ins[before].size) == seen[o[0] + k].pc) order[rest++] = k;
    }
    for (int choice = 0; choice < n; choice++) {
        const int k = order[choice];
        walk_t w{}, w2{};
        if (!walk(ins, n, k, counter, 0, w)) continue;
        if (w.flags_out && (!walk(ins, n, k, counter, w.flags_out, w2) || w2.flags_out != w.flags_out)) continue;
        if (w.flags_out) w = w2;
        const boundary& b1 = seen[o[1] + k];
        const boundary& b2 = seen[o[2] + k];
        if (!same_outside(b1.cpu, b2.cpu, counter, w.flags_out, w.q_counted)) continue;
        if ((b1.pins & ~Z80_INT) != (b2.pins & ~Z80_INT)) continue;
        static loop_t fresh;
        loop_t* l = &fresh;
        l->used = true;
        l->state = b1.cpu;
        l->pins = b1.pins & ~(Z80_INT | Z80_NMI);
        l->period = period;
        l->read_at = -1;
        if (reads_in[0]) {
            l->read_at = read_offset - (b1.at - seen[o[1]].at);
            if (l->read_at <= 0) l->read_at += period;
            l->read_pc = probe.read_pc;
            l->port = probe.port;
            l->value = probe.value;
        }
        l->counter = counter;
        l->step = step;
        l->r_step = (b2.cpu.r - b1.cpu.r) & 0x7F;
        l->fetch_step = (int)(b2.cpu.opcount - b1.cpu.opcount);
        l->counted_flags = w.flags_out;
        l->q_counted = w.q_counted;
        l->exit_before = w.exit_before;
        l->exit_after = w.exit_after;
        uint8_t regs_done = 0, flags_done = 0;
        l->read_regs = l->read_flags = 0;
        for (int m = 0; m < n; m++) {
            const insn& i = ins[(k + m) % n];
            l->read_regs |= i.reads & ~regs_done;
            l->read_flags |= i.flags_read & ~flags_done;
            regs_done |= i.writes;
            flags_done |= i.flags_written;
        }
        l->read_regs &= counter >= 0 ? ~reg_bit(counter) : 0xFF;
        l->counted_read = (l->read_flags & w.flags_out) != 0;
        l->read_flags &= ~w.flags_out;
        l->read_mask = (uint64_t)l->read_flags << 8 * F_BYTE;
        for (int code : {0, 1, 2, 3, 4, 5, 7})
            if (l->read_regs & reg_bit(code)) l->read_mask |= 0xFFull << 8 * register_byte[code];
        l->written_regs = regs_done & ~l->read_regs & (counter >= 0 ? ~reg_bit(counter) : 0xFF);
        l->written_flags = flags_done & ~l->read_flags & ~w.flags_out;
        l->tmp_written = false;
        for (int m = 0; m < n; m++) l->tmp_written |= ins[m].tmp;
        for (auto& by_limit : l->hints)
            for (hint_t& h : by_limit) h = {0, -1, -1, -1, false};
        memset(l->hint_used, 0, sizeof l->hint_used);
        l->insns = n;
        l->low = 0xFFFF, l->high = 0;
        for (int m = 0; m < n; m++) {
            const uint16_t pc = seen[o[1] + k + m].pc;
            l->insn_pc[m] = pc;
            l->insn_size[m] = ins[(k + m) % n].size;
            for (int byte = 0; byte < l->insn_size[m]; byte++) l->insn_code[m][byte] = peek(pc + byte);
            l->low = std::min<int>(l->low, pc);
            l->high = std::max<int>(l->high, pc + 3);
        }
        int code_end = 0;
        for (int m = 0; m < n; m++) code_end = std::max(code_end, l->insn_pc[m] + l->insn_size[m]);
        const int code_at = l->low;
        l->code_len = code_end - code_at <= max_code && code_at >> 14 == (code_end - 1) >> 14 ? (uint8_t)(code_end - code_at) : 0;
        l->code_at = (uint16_t)code_at;
        for (int byte = 0; byte < l->code_len; byte++) l->code[byte] = peek((uint16_t)(code_at + byte));
        for (int t = 0; t < period; t++) l->phase[t] = trail[b1.at - 1 + t];
        memset(l->step_phase, 0, sizeof l->step_phase);
        for (int t = period - 1; t >= 0; t--) {
            uint16_t& first = l->step_phase[l->phase[t].step & (z80_detail::STEP_TABLE_SIZE - 1)];
            l->next_at_step[t] = first;
            first = (uint16_t)(t + 1);
        }
        *until = b1.at;
        // The way into the loop holds no loop to learn.
        for (int t = 0; t < seen[o[0]].at - 1; t++)
            if (l->phase_of(trail[t]) < 0) mark_no_loop(trail[t]);
        if (l->phase_of({cpu.pc, cpu.step}) < 0) mark_no_loop({cpu.pc, cpu.step});
        return keep(fresh);
    }
    return give_up();
}

// ---------------------------------------------------------------------------------------
// Skipping

// Passes the counter allows: each branch testing it must see it non-zero.
static int counter_room(const loop_t& l, uint8_t value) {
    if (l.counter < 0 || (!l.exit_before && !l.exit_after)) return 1 << 30;
    int to_zero = l.step > 0 ? (256 - value) & 255 : value;   // steps from the value to zero
    if (!to_zero) to_zero = 256;
    if (l.exit_before && value == 0) return 0;
    return l.exit_after ? to_zero - 1 : to_zero;
}

// F after the counter's step from `before` (the flags it does not set taken from the CPU).
static uint8_t counter_flags(const loop_t& l, uint8_t before) {
    z80_t t = cpu;
    if (l.step > 0) z80_detail::inc8(&t, before);
    else z80_detail::dec8(&t, before);
    return t.f;
}

static bool code_unchanged(const loop_t& l) {
    if (l.code_len) {
        // A few words compared in line: a library call would cost more than the comparison.
        const uint8_t* now = &MEMr[l.code_at >> 14][l.code_at & 0x3FFF];
        uint64_t differ = 0;
        int byte = 0;
        for (; byte + 8 <= l.code_len; byte += 8) {
            uint64_t a, b;
            memcpy(&a, now + byte, 8);
            memcpy(&b, l.code + byte, 8);
            differ |= a ^ b;
        }
        for (; byte < l.code_len; byte++) differ |= now[byte] ^ l.code[byte];
        return !differ;
    }
    for (int m = 0; m < l.insns; m++)
        for (int byte = 0; byte < l.insn_size[m]; byte++)
            if (peek(l.insn_pc[m] + byte) != l.insn_code[m][byte]) return false;
    return true;
}

// The CPU stands at a skip point (after T1 of the fetch there); what its loops' port would read now,
// asked of the ULA once per look.
struct at_point_t {
    uint64_t registers;
    int port = -1;
    uint8_t value = 0;
    uint8_t port_value(uint16_t p) {
        if (p != port) port = p, value = ula_port_value(p, (uint8_t)mic);
        return value;
    }
};

// Whether the CPU at a skip point is in loop l's state there: the same code, and the same values of
// everything a pass reads before writing it. (What it writes first takes the loop's values after a
// pass, so a skip sets those; what it leaves alone stays as it is.)
static bool fits(const loop_t& l, at_point_t& now) {
    if ((now.registers ^ main_registers(l.state)) & l.read_mask) return false;
    if (l.read_at >= 0 && (ula_port_seen != l.port || now.port_value(l.port) != l.value)) return false;
    // Flags the counter's step leaves must be its own (not those of the code before the loop).
    if (l.counted_read) {
        const uint8_t f = counter_flags(l, (uint8_t)(reg8(cpu, l.counter) - l.step));
        if ((cpu.f ^ f) & l.counted_flags) return false;
        if (l.q_counted && cpu.q_prev != cpu.f) return false;
    }
    return code_unchanged(l);
}

// The hint of loop l for a skip ended by `limit`, with the CPU's stack as it stands.
static hint_t& hint_for(loop_t& l, int limit) {
    hint_t* slots = l.hints[limit];
    uint8_t& used = l.hint_used[limit];
    for (int i = 0; i < 2; i++)
        if (slots[i].sp == cpu.sp) return slots[used = (uint8_t)i];
    used ^= 1;
    slots[used] = {cpu.sp, -1, -1, -1, false};
    return slots[used];
}

// After a skip of loop l ended by `limit`: the span stops where the CPU went last time after such a
// skip, as it may well go there again (a hint only).
static void stop_at_hint(loop_t& l, int limit) {
    arrived(0, l.period);
    last_loop = &l;
    last_hint = &hint_for(l, limit);
    arrival_pending = true;
    last_resume = ticks + loader_skip_credit;
    if (last_hint->next_after >= 0 && limit != 2) {
        loader_skip_stop = last_resume + last_hint->next_after;
        stop_is_hint = true;
        hint_guessed = last_hint->guessed;
    }
}

// The CPU stands at a skip point of loop l in the loop's state: skips what can be skipped and
// returns the pins after it.
static uint64_t skip(loop_t& l, uint64_t pins) {
    l.last_use = ++loop_uses;
    // With interrupts enabled, the interrupt must have come and gone in this frame.
    if (cpu.iff1 && (int_rose_at + ZX_TS < frame_end || int_counter > 0)) return pins;
    const uint8_t value = l.counter >= 0 ? reg8(cpu, l.counter) : 0;
    const int room = counter_room(l, value);
    const int frame_room = frame_end > ticks ? (int)((frame_end - ticks) / l.period) : 0;
    int k = std::min(room, frame_room);
    const uint16_t pc = cpu.pc;
    int first = 0;
    if (k > 0 && l.read_at >= 0) {
        first = (int)(ticks + l.read_at - (uint64_t)tape_tstate);
        cpu.pc = l.read_pc;                   // the deck looks at PC as it stands during the read
        k = tape_quiet_reads(first, l.period, k);
        cpu.pc = pc;
    }
    if (k <= 0) return pins;
    if (l.read_at >= 0) {
        cpu.pc = l.read_pc;
        tape_ula_reads(first, l.period, k);
        cpu.pc = pc;
    }
    // What the passes write first, and the CPU's latches, as any pass leaves them.
    for (int code : {0, 1, 2, 3, 4, 5, 7})
        if (l.written_regs & reg_bit(code)) reg8(cpu, code) = reg_value(l.state, code);
    cpu.f = (uint8_t)((cpu.f & ~l.written_flags) | (l.state.f & l.written_flags));
    cpu.wz = l.state.wz;
    if (l.tmp_written) cpu.tmp = l.state.tmp;
    cpu.opcode = l.state.opcode;
    cpu.q_prev = l.state.q_prev;
    if (l.counter >= 0) {
        const uint8_t last_in = (uint8_t)(value + l.step * (k - 1));
        reg8(cpu, l.counter) = (uint8_t)(value + l.step * k);
        if (l.counted_flags) {
            cpu.f = (uint8_t)((cpu.f & ~l.counted_flags) | (counter_flags(l, last_in) & l.counted_flags));
            if (l.q_counted) cpu.q_prev = cpu.f;
        }
    }
    cpu.r = (uint8_t)((cpu.r & 0x80) | ((cpu.r + k * l.r_step) & 0x7F));
    cpu.opcount += (uint64_t)k * l.fetch_step;
    loader_skip_credit = k * l.period;
    loader_skip_skipped += loader_skip_credit;
    if (points_left_out) mark_skip_points();
    // The fast path stops at skip points by itself; spans with exact timing need the hint.
    if (contention_on) stop_at_hint(l, k == room ? 0 : k == frame_room ? 2 : 1);
    return (pins & (Z80_INT | Z80_NMI)) | l.pins;
}

// Learns the loop the CPU is in or runs into, and arranges to stop at its skip point.
static void learn(uint64_t pins) {
    int until = 0;
    if (!discover(pins, &until)) return;
    keep_point = true;
    loader_skip_stop = ticks + until;
    stop_is_hint = false;
}

static uint64_t look_at_skip_point(uint64_t pins) {
    if (!z80_opdone(&cpu) || cpu.events) return pins;
    at_point_t now{main_registers(cpu)};
    for (loop_t& l : loops)
        if (l.used && l.state.pc == cpu.pc && fits(l, now)) return skip(l, pins);
    // The loop here in another state (the other tape level, another counter start): learn it again.
    learn(pins);
    return pins;
}

// The T-states from where the CPU stands to the skip point of a loop learnt, or -1; to_phase is
// how far past the skip point it stands.
static int to_phase, to_period;
static const loop_t* to_loop;

static int to_skip_point() {
    for (const loop_t& l : loops) {
        if (!l.used) continue;
        const int t = l.phase_of({cpu.pc, cpu.step});
        if (t < 0) continue;
        to_phase = t;
        to_period = l.period;
        to_loop = &l;
        return t ? l.period - t : 0;
    }
    return -1;
}

static uint64_t look(uint64_t pins) {
    const int to = to_skip_point();
    if (to >= 0 && arrival_pending && ticks > last_resume) arrived(to ? to_phase : 0, to_period);
    if (to == 0) {
        loader_skip_stop = 0;
        return look_at_skip_point(pins);
    }
    if (to > 0) {
        // A hint stays while the CPU runs the last passes of the loop just skipped, which it leaves
        // before coming to the skip point again.
        if (!stop_is_hint || loader_skip_stop <= ticks || (!(last_loop && to_loop->state.pc == last_loop->state.pc) && loader_skip_stop > ticks + to)) {
            loader_skip_stop = ticks + to;
            stop_is_hint = false;
        }
    } else if (!marked_no_loop({cpu.pc, cpu.step})) {
        stop_is_hint = false;
        loader_skip_stop = 0;
        learn(pins);
    }
    return pins;
}

// The span ended because the CPU came to a skip point (see run_span_fast).
static bool at_skip_point() { return loader_skip_point(cpu.pc) && z80_opdone(&cpu); }

// A skip point where nothing was skipped (the loop's last passes, another state): no stop there
// until a skip, or the span would end at every pass of a loop that cannot be skipped. A loop just
// learnt there, or one whose port was not read yet this frame, is skipped on its next pass.
static void leave_out_if_nothing_skipped() {
    if (loader_skip_credit || keep_point) return;
    set_point(cpu.pc, false);
    points_left_out = true;
}

uint64_t loader_skip_at_point(uint64_t pins) {
    keep_point = false;
    loader_skip_stop = 0;
    pins = look_at_skip_point(pins);
    leave_out_if_nothing_skipped();
    return pins;
}

uint64_t loader_skip_look(uint64_t pins) {
    if (cpu.events) return pins;
    bool at_guess = false;
    if (loader_skip_stop) {
        if (ticks < loader_skip_stop && !stop_is_hint && !at_skip_point()) return pins;
        if (ticks >= loader_skip_stop) {
            at_guess = stop_is_hint && hint_guessed;
            loader_skip_stop = 0;
        }
    }
    keep_point = false;
    pins = look(pins);
    if (at_guess && !loader_skip_credit) guess_missed();
    if (at_skip_point()) leave_out_if_nothing_skipped();
    return pins;
}
