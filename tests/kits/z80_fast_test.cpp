// The instruction-stepped Z80 against the T-state core: every opcode of every table, from many
// random states over random memory, alone and in runs of many instructions, from a boundary or
// right after T1 of a fetch, compared in the whole processor state, the pins and every bus access
// (kind, address, value and the T-state of the run it was served at).
#include "kits/z80/z80_fast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

enum access_kind : uint8_t { FETCH, READ, WRITE, IN, OUT };

struct access {
    access_kind kind;
    uint16_t addr;
    uint8_t value;
    int t;
    bool operator==(const access&) const = default;
};

// Memory is a function of the address (a seed, the instruction's bytes at PC) overlaid with what
// was written; port reads answer by port and T-state, so a read served at the wrong time shows.
// Writes are logged, so equal logs mean equal memory.
struct world {
    uint32_t seed;
    uint16_t pc;
    uint8_t code[8];
    std::vector<std::pair<uint16_t, uint8_t>> written;
    std::vector<access> log;

    uint8_t peek(uint16_t a) const {
        for (size_t k = written.size(); k-- > 0;)
            if (written[k].first == a) return written[k].second;
        const uint16_t d = (uint16_t)(a - pc);
        if (d < sizeof code) return code[d];
        uint32_t h = (a + 1) * 2654435761u ^ seed;
        h ^= h >> 15;
        return (uint8_t)(h * 2246822519u >> 24);
    }
    static uint8_t port_value(uint16_t port, int t) { return (uint8_t)(port * 31 + (port >> 8) + t * 7); }

    uint8_t fetch(uint16_t a, int t) { return note(FETCH, a, peek(a), t); }
    uint8_t read(uint16_t a, int t) { return note(READ, a, peek(a), t); }
    void write(uint16_t a, uint8_t v, int t) {
        written.push_back({a, v});
        note(WRITE, a, v, t);
    }
    uint8_t in(uint16_t port, int t) { return note(IN, port, port_value(port, t), t); }
    void out(uint16_t port, uint8_t v, int t) { note(OUT, port, v, t); }
    uint8_t note(access_kind k, uint16_t a, uint8_t v, int t) {
        log.push_back({k, a, v, t});
        return v;
    }

    // The T-state core's bus: the request the pins of T-state t carry.
    uint64_t serve(uint64_t p, int t) {
        const uint16_t a = z80_get_addr(p);
        if ((p & (Z80_MREQ | Z80_RFSH)) == Z80_MREQ) {
            if (p & Z80_RD) return z80_set_data(p, (p & Z80_M1) ? fetch(a, t) : read(a, t));
            if (p & Z80_WR) write(a, z80_get_data(p), t);
        } else if ((p & Z80_IORQ) && !(p & Z80_M1)) {
            if (p & Z80_RD) return z80_set_data(p, in(a, t));
            if (p & Z80_WR) out(a, z80_get_data(p), t);
        }
        return p;
    }
};

std::string differences(const z80_t& a, const z80_t& b) {
    std::string out;
#define FIELD(name) \
    if (a.name != b.name) out += std::string(" " #name ": ") + std::to_string(a.name) + " vs " + std::to_string(b.name);
    FIELD(af) FIELD(bc) FIELD(de) FIELD(hl) FIELD(ix) FIELD(iy) FIELD(wz) FIELD(sp) FIELD(pc)
    FIELD(af2) FIELD(bc2) FIELD(de2) FIELD(hl2) FIELD(i) FIELD(r) FIELD(im) FIELD(iff1) FIELD(iff2)
    FIELD(opcount) FIELD(halted) FIELD(nmi_pending) FIELD(ei_pending) FIELD(ld_a_ir) FIELD(step)
    FIELD(decode) FIELD(opcode) FIELD(tmp) FIELD(index) FIELD(q) FIELD(q_prev) FIELD(nmi_line) FIELD(spare)
#undef FIELD
    return out;
}

std::string hex_bytes(const uint8_t* p, int n) {
    std::string s;
    for (int k = 0; k < n; k++) {
        char b[4];
        snprintf(b, sizeof b, "%02X ", p[k]);
        s += b;
    }
    return s;
}

struct states {
    std::mt19937 rng{12345};
    uint8_t byte() {  // the values where flags and loop ends turn, often
        static const uint8_t special[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x0F, 0x10};
        return rng() % 3 == 0 ? special[rng() % sizeof special] : (uint8_t)rng();
    }
    uint16_t word() { return (uint16_t)(byte() << 8 | byte()); }

    // A processor standing at an instruction boundary, as the T-state core leaves one.
    z80_t cpu(uint64_t& pins) {
        z80_t c;
        memset(&c, 0, sizeof c);
        c.af = word(), c.bc = word(), c.de = word(), c.hl = word(), c.ix = word(), c.iy = word();
        c.wz = word(), c.sp = word(), c.pc = (uint16_t)rng();
        c.af2 = word(), c.bc2 = word(), c.de2 = word(), c.hl2 = word();
        c.i = byte(), c.r = byte(), c.im = rng() % 3, c.iff1 = rng() & 1, c.iff2 = rng() & 1;
        c.opcount = rng();
        c.halted = rng() % 16 == 0;
        c.ei_pending = rng() % 4 == 0;
        c.ld_a_ir = rng() % 4 == 0;
        static std::vector<uint16_t> boundaries;
        if (boundaries.empty())
            for (int s = 0; s < z80_detail::dec.used; s++)
                if (z80_detail::dec.steps[s] == z80_detail::FETCH1) boundaries.push_back((uint16_t)s);
        c.step = boundaries[rng() % boundaries.size()];
        c.decode = (uint16_t)(rng() % 5 * 256), c.opcode = byte(), c.tmp = byte(), c.index = rng() % 3;
        c.q = rng() & 1 ? byte() : 0, c.q_prev = byte(), c.nmi_line = rng() & 1, c.spare = byte();
        pins = (uint64_t)(uint16_t)rng() | (uint64_t)(uint8_t)rng() << 16 | (rng() & 1 ? Z80_HALT : 0) |
               (uint64_t)c.nmi_line << 32;
        return c;
    }
};

// One T-state of the T-state core, its request served as T-state t.
uint64_t core_tick(z80_t& c, uint64_t pins, world& w, int t) {
    return w.serve(z80_exec(&c, pins, 1, [](uint64_t p) { return p; }), t);
}

struct run_result {
    int t;                       // T-states the fast path ran
    std::vector<uint16_t> asked;  // the PCs stop was asked at
};

// Runs z80_fast_run from `start` (first the T-state core's T1 if after_t1), and the T-state core for
// as many T-states, and asserts that both leave the same processor, pins and accesses, and that stop
// was asked at each boundary the run reached (and where it began, unless after T1). stop_after:
// stop answers true from its (stop_after + 1)th question on.
run_result compare_run(const z80_t& start, uint64_t pins, const world& w, int budget, bool after_t1, size_t stop_after,
                       const std::string& what) {
    run_result res{};
    world fast_world = w;
    z80_t fast = start;
    uint64_t fast_pins = pins;
    if (after_t1) {
        fast_pins = core_tick(fast, fast_pins, fast_world, 0);
        if (z80_fast_ready(&start, pins) && !start.events) {  // T1 without the T-state core
            z80_t by_hand = start;
            EXPECT_EQ(z80_fast_t1(&by_hand, pins), fast_pins) << what;
            EXPECT_EQ(differences(fast, by_hand), "") << what;
        }
    }
    res.t = z80_fast_run(&fast, fast_pins, budget, fast_world, [&](uint16_t pc) {
        res.asked.push_back(pc);
        return res.asked.size() > stop_after;
    });

    world core_world = w;
    z80_t core = start;
    uint64_t core_pins = pins;
    std::vector<uint16_t> boundaries;
    if (after_t1) core_pins = core_tick(core, core_pins, core_world, 0);
    else boundaries.push_back(core.pc);
    for (int k = 1; k <= res.t; k++) {
        core_pins = core_tick(core, core_pins, core_world, k);
        if (z80_instruction_end(&core)) boundaries.push_back(core.pc);
    }

    EXPECT_TRUE(res.t == 0 || z80_instruction_end(&core)) << what << ": the fast path took " << res.t << " T-states";
    EXPECT_EQ(differences(core, fast), "") << what;
    EXPECT_EQ(core_pins, fast_pins) << what;
    EXPECT_EQ(core_world.log.size(), fast_world.log.size()) << what;
    for (size_t k = 0; k < std::min(core_world.log.size(), fast_world.log.size()); k++) {
        const access& a = core_world.log[k];
        const access& b = fast_world.log[k];
        EXPECT_TRUE(a == b) << what << ": access " << k << " kind " << a.kind << "/" << b.kind << " address " << a.addr << "/"
                            << b.addr << " value " << (int)a.value << "/" << (int)b.value << " T " << a.t << "/" << b.t;
    }
    if (res.t) {
        EXPECT_EQ(res.asked, boundaries) << what;
    }
    return res;
}

// T-states the T-state core takes to the end of the instruction it stands in (or at), 0 past `cap`.
int core_length(z80_t c, uint64_t pins, world w, int cap) {
    int t = 0;
    do {
        pins = core_tick(c, pins, w, ++t);
        if (t > cap) return 0;
    } while (!z80_instruction_end(&c));
    return t;
}

// Runs the instruction at the CPU's PC both ways, from its boundary and (where the T-state core would
// hand over there) right after its T1.
void compare(states& gen, const uint8_t* code, int length) {
    for (int trial = 0; trial < 24; trial++) {
        uint64_t pins;
        z80_t start = gen.cpu(pins);
        if (trial % 6 == 2) start.bc = 1;  // the last pass of a block instruction
        if (trial % 6 == 3) start.b = 1;   // ... of an I/O block one, and DJNZ falling through
        const bool after_t1 = trial % 3 == 1;
        if (after_t1) start.events = 0;
        world w{(uint32_t)gen.rng(), start.pc, {}, {}, {}};
        for (int k = 0; k < (int)sizeof w.code; k++) w.code[k] = k < length ? code[k] : gen.byte();
        // Block compares meet their byte now and then.
        if (trial % 4 == 1) w.written.push_back({start.hl, start.a});

        const std::string what = "code " + hex_bytes(code, length) + "trial " + std::to_string(trial);
        const run_result r = compare_run(start, pins, w, 1000, after_t1, 1, what);
        ASSERT_GT(r.t, 0) << what;
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(Z80Fast, EveryOpcodeMatchesTheTStateCore) {
    states gen;
    for (int prefix : {-1, 0xCB, 0xED, 0xDD, 0xFD}) {
        for (int op = 0; op < 256; op++) {
            uint8_t code[4] = {(uint8_t)op};
            int length = 1;
            if (prefix >= 0) code[0] = (uint8_t)prefix, code[1] = (uint8_t)op, length = 2;
            compare(gen, code, length);
            if (HasFailure()) return;
        }
    }
}

TEST(Z80Fast, IndexedBitOpcodesMatchTheTStateCore) {
    states gen;
    for (int prefix : {0xDD, 0xFD})
        for (int op = 0; op < 256; op++)
            for (int d : {0x00, 0x7F, 0x80, 0xFE}) {
                const uint8_t code[4] = {(uint8_t)prefix, 0xCB, (uint8_t)d, (uint8_t)op};
                compare(gen, code, 4);
                if (HasFailure()) return;
            }
}

// Prefix runs are one instruction to the T-state core, with only the last prefix counting.
TEST(Z80Fast, PrefixChainsMatchTheTStateCore) {
    states gen;
    const uint8_t chains[][6] = {
        {0xDD, 0xDD, 0x21, 0x34, 0x12}, {0xDD, 0xFD, 0x7E, 0x05}, {0xFD, 0xDD, 0x34, 0xFF}, {0xDD, 0xED, 0xB0},
        {0xFD, 0xED, 0x6A}, {0xDD, 0xFD, 0xCB, 0x03, 0x16}, {0xFD, 0xFD, 0xFD, 0xE3}, {0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0x2C},
        {0xDD, 0xEB}, {0xFD, 0xD9}, {0xDD, 0x76},
    };
    for (const auto& chain : chains) compare(gen, chain, 6);
}

// Runs of many instructions through random code (HALT, I/O, prefixes and all), with budgets small and
// large, stopped by the budget or by stop: the same as the T-state core all along, and a run goes on
// as long as the next instruction fits and stop lets it.
TEST(Z80Fast, RunsMatchTheTStateCoreAndGoAsFarAsTheyMay) {
    states gen;
    for (int trial = 0; trial < 3000; trial++) {
        uint64_t pins;
        z80_t start = gen.cpu(pins);
        const bool after_t1 = trial % 4 == 1;
        if (after_t1) start.events = 0;
        world w{(uint32_t)gen.rng(), start.pc, {}, {}, {}};
        for (uint8_t& b : w.code) b = gen.byte();
        const int budget = trial % 3 == 0 ? (int)(gen.rng() % 30) : (int)(gen.rng() % 400);
        const size_t stop_after = trial % 5 == 0 ? gen.rng() % 8 : SIZE_MAX;
        const std::string what = "trial " + std::to_string(trial) + " budget " + std::to_string(budget);
        const run_result r = compare_run(start, pins, w, budget, after_t1, stop_after, what);
        ASSERT_FALSE(HasFailure()) << what;
        ASSERT_LE(r.t, budget) << what;

        // Where it ended, the next instruction did not fit, stop said so, or it is a long prefix run.
        if (!r.asked.empty() && r.asked.size() > stop_after) continue;
        z80_t c = start;
        uint64_t p = pins;
        world cw = w;
        if (after_t1) p = core_tick(c, p, cw, 0);
        for (int k = 1; k <= r.t; k++) p = core_tick(c, p, cw, k);
        const int next = core_length(c, p, cw, 64);
        if (next) {
            EXPECT_GT(r.t + next, budget) << what;
        }
    }
}

// An instruction that would not end within the T-states left is not started; one that does is, and
// the run stops after it when the next does not fit. A branch or block instruction is sized as its
// flags and counters stand; budgets are tried exactly at, one short of and one past its end, as the
// first instruction of a run, after T1 and after a NOP in the same run.
TEST(Z80Fast, StartsOnlyWhatEndsWithinTheTStatesLeft) {
    states gen;
    const uint8_t cases[][7] = {
        {0x00}, {0x20, 0x05}, {0x38, 0x05}, {0x10, 0xFE}, {0xC8}, {0xF0}, {0xC4, 0x00, 0x80}, {0xEA, 0x00, 0x80},
        {0xED, 0xB0}, {0xED, 0xB1}, {0xED, 0xB2}, {0xED, 0xBB}, {0xCB, 0x06}, {0xDD, 0xCB, 0x01, 0x16},
        {0xFD, 0xE3}, {0xDD, 0xFD, 0xDD, 0x34, 0x02}, {0xFD, 0xED, 0xB0}, {0xDD, 0x20, 0x05},
    };
    for (const auto& code : cases) {
        for (int trial = 0; trial < 16; trial++) {
            uint64_t pins;
            z80_t start = gen.cpu(pins);
            start.events = 0;
            int longest = 0;
            for (int form = 0; form < 4; form++) {  // branches taken or not, block instructions ending or not
                for (int lead = 0; lead < 3; lead++) {  // first in the run, after T1, after a NOP
                    z80_t c = start;
                    c.f = form & 1 ? 0x00 : 0xFF;
                    c.bc = form < 2 ? 1 : form == 2 ? 0x0101 : 0x1234;
                    world w{(uint32_t)gen.rng(), c.pc, {}, {}, {}};
                    w.code[0] = 0x00;
                    memcpy(w.code + (lead == 2), code, sizeof code);
                    const int before = lead == 2 ? 4 : lead == 1 ? -1 : 0;  // T-states of the run before it
                    int own;  // the instruction's own T-states
                    if (lead == 2) {
                        z80_t cn = c;
                        uint64_t pn = pins;
                        world wn = w;
                        for (int k = 1; k <= 4; k++) pn = core_tick(cn, pn, wn, k);
                        own = core_length(cn, pn, wn, 64);
                    } else {
                        own = core_length(c, pins, w, 64);
                    }
                    if (lead == 0) longest = std::max(longest, own);
                    for (int over : {-1, 0, 1}) {
                        const int budget = before + own + over;
                        const std::string what = hex_bytes(code, 7) + "form " + std::to_string(form) + " lead " +
                                                 std::to_string(lead) + " over " + std::to_string(over);
                        const run_result r = compare_run(c, pins, w, budget, lead == 1, lead == 2 ? 2 : lead == 1 ? 0 : 1, what);
                        const int expected = over < 0 ? (lead == 2 ? 4 : 0) : before + own;
                        EXPECT_EQ(r.t, expected) << what;
                    }
                }
                if (HasFailure()) return;
            }
            world w{(uint32_t)gen.rng(), start.pc, {}, {}, {}};
            memcpy(w.code, code, sizeof code);
            EXPECT_EQ(z80_fast_longest(&start, w), longest) << hex_bytes(code, 7);
        }
    }
}

// A run of more DD/FD prefixes than the fast path looks through is left to the T-state core, untouched,
// whether it is where the run starts, comes after T1 or after another instruction.
TEST(Z80Fast, LeavesALongPrefixRunToTheTStateCore) {
    states gen;
    for (int lead = 0; lead < 3; lead++) {
        uint64_t pins;
        z80_t start = gen.cpu(pins);
        start.events = 0;
        world w{(uint32_t)gen.rng(), start.pc, {}, {}, {}};
        for (int k = 0; k < 9; k++) w.written.push_back({(uint16_t)(start.pc + 1 + k), (uint8_t)(k & 1 ? 0xDD : 0xFD)});
        w.code[0] = lead == 2 ? 0x00 : 0xDD;
        const run_result r = compare_run(start, pins, w, 1000, lead == 1, SIZE_MAX, "lead " + std::to_string(lead));
        EXPECT_EQ(r.t, lead == 2 ? 4 : 0) << lead;
    }
}

}  // namespace
