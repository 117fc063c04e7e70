// Exact timing: the contention tables of each model, the CPU held by them on the real core, and
// programs racing the beam (a border change and attribute writes in the middle of a line).
#include "machine/contention.h"
#include "machine/display.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "support/bitmap.h"
#include "support/settings.h"
#include <gtest/gtest.h>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// Exact timing on or off for one test, on the plain picture (no RF line jitter).
struct exact_timing {
    int saved = ZX_EXACT, saved_rf = ZX_RF;
    explicit exact_timing(int on) {
        ZX_EXACT = on;
        ZX_RF = 0;
    }
    ~exact_timing() {
        ZX_EXACT = saved;
        ZX_RF = saved_rf;
        contention_on = 0;
        ZX_PENTAGON = 0;
    }
};

void poke(uint16_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        MEMw[address >> 14][address & 0x3FFF] = b;
        address++;
    }
}

}  // namespace

TEST(contention, tables_follow_the_published_patterns) {
    exact_timing on(1);
    struct model_case {
        int model, first;  // first contended T-state, counted from the frame interrupt
        int line;
        std::vector<int> pattern;
    };
    for (const model_case& c : {model_case{48, 14335, 224, {6, 5, 4, 3, 2, 1, 0, 0}},
                                model_case{16, 14335, 224, {6, 5, 4, 3, 2, 1, 0, 0}},
                                model_case{128, 14361, 228, {6, 5, 4, 3, 2, 1, 0, 0}},
                                model_case{200, 14361, 228, {6, 5, 4, 3, 2, 1, 0, 0}},
                                model_case{300, 14365, 228, {1, 0, 7, 6, 5, 4, 3, 2}}}) {
        boot(c.model, 0);
        ASSERT_TRUE(contention_config()) << c.model;
        // A T-state beginning at phase s is served at s + 1.
        const int served = c.first + contention.first_part + 1;
        for (int line : {0, 1, 191}) {
            const int start = served + line * c.line;
            EXPECT_EQ(contention_delay[start - 1], 0) << c.model << " left border, line " << line;
            for (int t = 0; t < 128; t++)
                ASSERT_EQ(contention_delay[start + t], c.pattern[t & 7]) << c.model << " line " << line << " T " << t;
            EXPECT_EQ(contention_delay[start + 128], 0) << c.model << " right border, line " << line;
        }
        EXPECT_EQ(contention_delay[served + 192 * c.line], 0) << c.model << " bottom border";
        EXPECT_EQ(contention_delay[served - c.line], 0) << c.model << " top border";
    }
    ZX_PENTAGON = 1;
    boot(128, 0);
    EXPECT_FALSE(contention_config()) << "the Pentagon has no contention";
}

TEST(contention, contended_banks_follow_the_paging) {
    exact_timing on(1);
    boot(48, 0);
    contention_config();
    EXPECT_EQ(contention_quarters(), 0b0010) << "48K: 0x4000-0x7FFF";
    boot(128, 0);
    contention_config();
    port_0x7ffd(7);
    EXPECT_EQ(contention_quarters(), 0b1010) << "128K: bank 5, and bank 7 at 0xC000";
    port_0x7ffd(2);
    EXPECT_EQ(contention_quarters(), 0b0010) << "128K: bank 2 is not contended";
    boot(300, 0);
    contention_config();
    port_0x7ffd(4);
    EXPECT_EQ(contention_quarters(), 0b1010) << "+3: banks 5 and 4";
    port_0x1ffd(3);  // all RAM: banks 4, 5, 6, 7
    EXPECT_EQ(contention_quarters(), 0b1111);
}

// T-states a run of NOPs at 0x6000 (or 0x8000) takes when it starts at frame phase `phase`.
static uint64_t nops_take(int model, uint16_t at, int phase, int count, bool exact = true) {
    boot(model, 0);
    contention_on = exact && contention_config();
    for (int i = 0; i < count; i++) poke(at + i, {0x00});
    poke(at + count, {0x18, 0xFE});  // JR $
    ticks = phase;
    cpu.iff1 = cpu.iff2 = 0;
    pins = z80_prefetch(&cpu, at);
    const uint64_t start = ticks;
    while (cpu.pc < at + count + 1) run(1);
    return ticks - start;
}

TEST(contention, code_in_contended_memory_waits_for_the_ula) {
    exact_timing on(1);
    const int paper = 14335 + 23;  // first contended T-state of the 48K
    // In the paper area every NOP fetched from contended memory is held to the end of a group: the
    // first waits 6 T-states, each further one 4, so each takes 8. The count ends with T2 of the
    // JR fetched after them (held 4 more).
    EXPECT_EQ(nops_take(48, 0x6000, paper, 8), 6u + 8 * 8 - 4 + 4 + 2) << "contended: 8 T per NOP";
    EXPECT_EQ(nops_take(48, 0x8000, paper, 8), 8u * 4 + 2) << "uncontended memory";
    EXPECT_EQ(nops_take(48, 0x6000, 1000, 8), 8u * 4 + 2) << "top border";
    // The +3 holds memory requests on its own pattern (1, 0, 7, ...): the first NOP waits 1, the
    // others 4, the JR 4.
    EXPECT_EQ(nops_take(300, 0x6000, 14365 + 25, 8), 1u + 8 * 8 - 4 + 4 + 2) << "+3";
    EXPECT_EQ(nops_take(48, 0x6000, paper, 8, false), 8u * 4 + 2) << "setting off";
}

// The picture is drawn to the beam: a border change in the middle of a line splits that line, and
// of two attribute writes close together the one to a cell the beam has passed shows a line later.
// The code runs from 0x8000 (uncontended) with interrupts off, from the start of a frame:
//   DI / LD BC,n / loop: DEC BC, LD A,B, OR C, JR NZ,loop / then the timed part.
static void run_timed(int model, int loops, const std::vector<uint8_t>& timed) {
    boot(model, 0);
    poke(0x8000, {0xF3, 0x01, uint8_t(loops), uint8_t(loops >> 8), 0x0B, 0x78, 0xB1, 0x20, 0xFB});
    uint16_t at = 0x8009;
    for (uint8_t b : timed) poke(at++, {b});
    poke(at, {0x18, 0xFE});
    for (int a = 0x5800; a < 0x5B00; a++) mem[5 * 0x4000 + a - 0x4000] = 0x08;  // paper 1, ink 0
    for (int a = 0x4000; a < 0x5800; a++) mem[5 * 0x4000 + a - 0x4000] = 0;
    port_0x00fe(1);
    pins = z80_prefetch(&cpu, 0x8000);
    frame(1, 1);
}

static uint32_t at(int x, int y) { return app->pix[y * APP_W + x]; }

TEST(contention, a_border_change_splits_the_line_the_beam_is_on) {
    for (int on : {1, 0}) {
        exact_timing setting(on);
        // The OUT (0xFE) is served at T-state 92 of picture line 20 (the top border): the border
        // colour is taken every 4 T-states, so the first 184 pixels keep the old one.
        run_timed(48, 244, {0x3E, 0x02, 0xD3, 0xFE});  // LD A,2 / OUT (0xFE),A
        const uint32_t blue = ZXPalette[1], red = ZXPalette[2];
        if (on) {
            EXPECT_EQ(at(0, 19), blue);
            EXPECT_EQ(at(383, 19), blue);
            EXPECT_EQ(at(0, 20), blue) << "left of the beam: the old colour";
            EXPECT_EQ(at(383, 20), red) << "right of the beam: the new one";
            EXPECT_EQ(at(183, 20), blue);
            EXPECT_EQ(at(184, 20), red);
            EXPECT_EQ(at(0, 21), red);
        } else {
            for (int y = 0; y < APP_H; y++) EXPECT_EQ(at(0, y), at(383, y)) << "line-at-a-time picture, line " << y;
        }
    }
}

TEST(contention, attributes_written_while_the_beam_passes_show_from_the_next_fetch) {
    for (int on : {1, 0}) {
        exact_timing setting(on);
        // LD A,0x10 / LD (0x5800),A / LD (0x581F),A: both writes during paper line 3, after the
        // ULA has fetched cell 0 of that line and before it fetches cell 31.
        run_timed(48, 578, {0x3E, 0x10, 0x32, 0x00, 0x58, 0x32, 0x1F, 0x58});
        const uint32_t blue = ZXPalette[1], red = ZXPalette[2];
        std::vector<int> split_lines;
        for (int line = 0; line < 8; line++) {
            const uint32_t first = at(64, 56 + line), last = at(319, 56 + line);
            ASSERT_TRUE(first == blue || first == red);
            ASSERT_TRUE(last == blue || last == red);
            if (first == blue && last == red) split_lines.push_back(line);
        }
        if (on) {
            ASSERT_EQ(split_lines, std::vector<int>{3}) << "cell 0 old and cell 31 new on the line the beam was on";
            EXPECT_EQ(at(64, 56 + 2), blue);
            EXPECT_EQ(at(319, 56 + 2), blue);
            EXPECT_EQ(at(64, 56 + 4), red);
        } else {
            EXPECT_TRUE(split_lines.empty()) << "line-at-a-time picture";
        }
    }
}

// Multicolour: a routine racing the beam rewrites the attributes of character row 0 once a
// scanline, in the horizontal border between two lines' fetches, so each of the row's eight pixel
// lines shows the colour written for it. Each line's part takes exactly 224 T-states:
//   LD A,k<<3 / LD (0x5800),A / LD (0x581F),A / ADD HL,HL / 45 x NOP
// and the first write falls 58 T-states before paper line 0 begins.
TEST(contention, a_multicolour_row_shows_the_attribute_written_for_each_line) {
    exact_timing on(1);
    std::vector<uint8_t> code;
    for (int k = 0; k < 8; k++) {
        for (uint8_t b : {uint8_t(0x3E), uint8_t(k << 3), uint8_t(0x32), uint8_t(0x00), uint8_t(0x58), uint8_t(0x32),
                          uint8_t(0x1F), uint8_t(0x58), uint8_t(0x29)})
            code.push_back(b);
        code.insert(code.end(), 45, 0x00);
    }
    run_timed(48, 549, code);
    for (int k = 0; k < 8; k++)
        for (int x : {64, 71, 312, 319})
            EXPECT_EQ(at(x, 56 + k), ZXPalette[k]) << "pixel line " << k << ", x " << x;
    EXPECT_EQ(at(64, 56 + 8), ZXPalette[1]) << "row 1 keeps its attribute";
    EXPECT_EQ(at(200, 56 + 3), ZXPalette[1]) << "cells not rewritten keep theirs";
}

TEST(contention, the_floating_bus_reads_the_byte_the_ula_fetches) {
    exact_timing on(1);
    boot(48, 0);
    contention_on = contention_config();
    mem[5 * 0x4000 + 0] = 0x5A;           // first pixel byte
    mem[5 * 0x4000 + 0x1800] = 0x47;      // its attribute
    mem[5 * 0x4000 + 1] = 0x3C;
    mem[5 * 0x4000 + 0x1801] = 0x21;
    const int first = contention.fetch_start + 4;
    EXPECT_EQ(contention_floating(first - 1), 0xFF);
    EXPECT_EQ(contention_floating(first), 0x5A);
    EXPECT_EQ(contention_floating(first + 1), 0x47);
    EXPECT_EQ(contention_floating(first + 2), 0x3C);
    EXPECT_EQ(contention_floating(first + 3), 0x21);
    EXPECT_EQ(contention_floating(first + 4), 0xFF) << "the ULA's idle T-states";
    EXPECT_EQ(contention_floating(first + 128), 0xFF) << "right border";
    EXPECT_EQ(contention_floating(first + 192 * 224), 0xFF) << "bottom border";
}

// Instruction by instruction, the 48K's contention as the published per-instruction breakdowns
// give it ("pc:4, IR:1, IR:1"): each access or internal T-state on a contended address waits for
// the ULA before it runs. Code at 0x8000 (uncontended), I = 0x40 (the refresh address is
// contended), IY and the second operands in contended memory where the case says so.
namespace {

struct bus_access {
    bool contended;  // the address on the bus is in contended memory (or the ULA's port, past T1)
    int tstates;
};

// Extra T-states the 48K's ULA holds an bus_access beginning at frame phase `t` (INT at 23).
int ula_hold(int t) {
    static const int pattern[8] = {6, 5, 4, 3, 2, 1, 0, 0};
    const int since = t - (14335 + 23);
    if (since < 0 || since / 224 >= 192 || since % 224 >= 128) return 0;
    return pattern[since % 224 % 8];
}

int breakdown_takes(int phase, const std::vector<bus_access>& accesses) {
    int t = phase;
    for (const bus_access& a : accesses) {
        if (a.contended) t += ula_hold(t);
        t += a.tstates;
    }
    return t - phase;
}

struct instruction_case {
    const char* name;
    std::vector<uint8_t> code;
    std::vector<bus_access> breakdown;
    uint16_t bc = 0x01FE;
};

std::vector<bus_access> repeat(bus_access a, int n) { return std::vector<bus_access>(n, a); }
std::vector<bus_access> operator+(std::vector<bus_access> a, const std::vector<bus_access>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(contention, instructions_wait_as_the_published_breakdowns_say) {
    exact_timing on(1);
    const bus_access pc4{false, 4}, pc3{false, 3}, pc1{false, 1}, ir1{true, 1}, c1{true, 1}, c3{true, 3}, n1{false, 1},
        n3{false, 3};
    const std::vector<instruction_case> cases = {
        {"INC HL", {0x23}, {pc4, ir1, ir1}},
        {"INC IX", {0xDD, 0x23}, {pc4, pc4, ir1, ir1}},
        {"INC IXL", {0xDD, 0x2C}, {pc4, pc4}},
        {"ADD HL,DE", {0x19}, std::vector<bus_access>{pc4} + repeat(ir1, 7)},
        {"ADC HL,DE", {0xED, 0x5A}, std::vector<bus_access>{pc4, pc4} + repeat(ir1, 7)},
        {"LD A,I", {0xED, 0x57}, {pc4, pc4, ir1}},
        {"LD R,A", {0xED, 0x4F}, {pc4, pc4, ir1}},
        {"LD I,A", {0xED, 0x47}, {pc4, pc4, ir1}},
        {"RET C (not taken)", {0xD8}, {pc4, ir1}},
        {"PUSH HL", {0xE5}, {pc4, ir1, n3, n3}},
        {"LD SP,HL", {0xF9}, {pc4, ir1, ir1}},
        {"DJNZ (taken)", {0x10, 0x00}, std::vector<bus_access>{pc4, ir1, pc3} + repeat(pc1, 5), 0x02FE},
        {"DJNZ (not taken)", {0x10, 0x00}, {pc4, ir1, pc3}},
        {"JR", {0x18, 0x00}, std::vector<bus_access>{pc4, pc3} + repeat(pc1, 5)},
        {"BIT 0,(IY+0)", {0xFD, 0xCB, 0x00, 0x46}, {pc4, pc4, pc3, pc3, pc1, pc1, c3, c1}},
        {"INC (HL), HL contended", {0x34}, {pc4, c3, c1, c3}},
        {"EX (SP),HL, SP contended", {0xE3}, {pc4, c3, c3, c1, c3, c3, c1, c1}},
        {"CALL, SP contended", {0xCD, 0x06, 0x80, 0, 0, 0}, {pc4, pc3, pc3, pc1, c3, c3}},
        {"LDI, DE contended", {0xED, 0xA0}, {pc4, pc4, n3, c3, c1, c1}},
        {"LDIR (repeating once), DE contended", {0xED, 0xB0},
         std::vector<bus_access>{pc4, pc4, n3, c3, c1, c1} + repeat(c1, 5) + std::vector<bus_access>{pc4, pc4, n3, c3, c1, c1}, 2},
        {"OTIR (last)", {0xED, 0xB3}, {pc4, pc4, ir1, n3, n1, c3}},
        {"INIR (last)", {0xED, 0xB2}, {pc4, pc4, ir1, n1, c3, n3}},
        {"IN A,(0xFE), high byte contended", {0xDB, 0xFE}, {pc4, pc3, c1, c3}},
        {"IN A,(0xFF), high byte contended", {0xDB, 0xFF}, {pc4, pc3, c1, c1, c1, c1}},
        {"IN A,(C) from the ULA, high byte free", {0xED, 0x78}, {pc4, pc4, n1, c3}},
        {"IN A,(C) from an odd port, high byte free", {0xED, 0x78}, {pc4, pc4, n1, n1, n1, n1}, 0x01FF},
        {"IN A,(C) from an odd port, high byte contended", {0xED, 0x78}, {pc4, pc4, c1, c1, c1, c1}, 0x40FF},
        {"OUT (C),A to the ULA, high byte free", {0xED, 0x79}, {pc4, pc4, n1, c3}},
    };
    for (const instruction_case& c : cases) {
        // From just before the first paper line through all of it and into the next; the ports of
        // IN A,(n) take A (0x40) as their high byte.
        for (int phase = 14335 + 23 - 3; phase < 14335 + 23 + 230; phase++) {
            boot(48, 0);
            contention_on = contention_config();
            for (size_t i = 0; i < c.code.size(); i++) poke(uint16_t(0x8000 + i), {c.code[i]});
            const uint16_t end = uint16_t(0x8000 + (c.name[0] == 'C' ? 6 : c.code.size()));
            poke(end, {0x00});
            cpu.i = 0x40;
            cpu.a = 0x40;
            cpu.f = 0;
            cpu.iy = 0x5C3A;
            cpu.hl = strstr(c.name, "HL contended") ? 0x6000 : 0x9000;
            cpu.sp = strstr(c.name, "SP contended") ? 0x6100 : 0x9100;
            cpu.de = strstr(c.name, "DE contended") ? 0x6200 : 0x9200;
            cpu.bc = c.bc;
            cpu.iff1 = cpu.iff2 = 0;
            ticks = phase;
            pins = z80_prefetch(&cpu, 0x8000);
            const uint64_t start = ticks;
            while (cpu.pc != end + 1 && ticks - start < 1000) run(1);
            // The T-states of the NOP's fetch up to its PC increment (T1 and T2) end the count.
            EXPECT_EQ(int(ticks - start), breakdown_takes(phase, c.breakdown) + 2)
                << c.name << ", starting at phase " << phase - 23 << " from INT";
        }
    }
}
