// The Z80 core against the FUSE vectors (tests.in / tests.expected): whole instructions run
// until the case's T-state count, then registers, memory, T-states and the ordered list of
// memory and port accesses with their times.
//
// How FUSE's conventions map onto ours:
// - Event times: FUSE logs a memory access at the end of its cycle (opcode fetch +4, other
//   memory cycles +3 from the cycle start) and a port access 1 T-state into the I/O cycle.
//   Our request comes on T2 of a memory cycle and T3 of an I/O cycle, so a request on tick k
//   (0-based) maps to k+3 (fetch), k+2 (memory) and k-1 (port).
// - Port reads return the high byte of the port address.
// - HALT: the real chip (and our core) leaves PC after the HALT opcode and fetches there
//   without advancing; FUSE leaves PC on the HALT opcode. When the case ends halted, the
//   expected PC is taken plus one.
// - JR cc / DJNZ not taken: FUSE logs no read of the displacement byte, the chip (and our
//   core) reads it. That one read is skipped when comparing.
// - Five cases stop a repeating block instruction after one pass (INIR, OTIR, CPDR, INDR,
//   OTDR). There the core follows what was measured on real chips (the SingleStepTests
//   vectors): while an instruction repeats, F bits 5 and 3 come from PC's high byte, the I/O
//   forms also rework H and P/V, and MEMPTR becomes PC+1. FUSE predates those findings, so
//   the fields listed below are not compared in those cases (edba_1 happens to agree on F);
//   everything else is.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/kits/z80_test_support.h"

namespace {

// Cases where FUSE predates the measured flags and MEMPTR of a repeating block instruction.
struct fuse_exception {
    const char* name;
    bool flags, memptr;  // fields not compared
};
constexpr fuse_exception fuse_old_block_behaviour[] = {
    {"edb2_1", true, true}, {"edb3_1", true, true}, {"edb9_2", true, false},
    {"edba_1", false, true}, {"edbb_1", true, true},
};

struct fuse_state {
    unsigned regs[13];  // AF BC DE HL AF' BC' DE' HL' IX IY SP PC MEMPTR
    unsigned i, r, iff1, iff2, im, halted, tstates;
};

struct fuse_event {
    long time;
    std::string type;
    unsigned addr, data;
    bool operator==(const fuse_event& o) const {
        return time == o.time && type == o.type && addr == o.addr && data == o.data;
    }
};

struct fuse_case {
    std::string name;
    fuse_state in, out;
    std::vector<std::pair<unsigned, std::vector<uint8_t>>> memory, changed;
    std::vector<fuse_event> events;  // MR MW PR PW only
};

bool read_state(std::istream& s, fuse_state& st) {
    for (unsigned& v : st.regs) s >> std::hex >> v;
    s >> std::hex >> st.i >> st.r >> std::dec >> st.iff1 >> st.iff2 >> st.im >> st.halted >> st.tstates;
    return (bool)s;
}

// Memory blocks "addr byte byte ... -1" until a lone "-1" (tests.in) or a blank line (expected).
void read_blocks(const std::vector<std::string>& lines, size_t& k, bool until_minus_one,
                 std::vector<std::pair<unsigned, std::vector<uint8_t>>>& out) {
    for (; k < lines.size(); k++) {
        if (lines[k].empty()) break;
        if (until_minus_one && lines[k] == "-1") { k++; break; }
        std::istringstream s(lines[k]);
        std::string word;
        s >> word;
        std::pair<unsigned, std::vector<uint8_t>> block{(unsigned)std::stoul(word, nullptr, 16), {}};
        while (s >> word && word != "-1") block.second.push_back((uint8_t)std::stoul(word, nullptr, 16));
        out.push_back(block);
    }
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

std::vector<fuse_case> load_fuse_cases() {
    std::vector<fuse_case> cases;
    const std::vector<std::string> in = split_lines(z80_test_read(z80_test_data("fuse/tests.in")));
    const std::vector<std::string> ex = split_lines(z80_test_read(z80_test_data("fuse/tests.expected")));
    size_t k = 0;
    while (k < in.size()) {
        if (in[k].empty()) { k++; continue; }
        fuse_case c;
        c.name = in[k++];
        std::istringstream regs(in[k] + " " + in[k + 1]);
        k += 2;
        if (!read_state(regs, c.in)) break;
        read_blocks(in, k, true, c.memory);
        cases.push_back(c);
    }
    k = 0;
    for (fuse_case& c : cases) {
        while (k < ex.size() && ex[k].empty()) k++;
        if (k >= ex.size() || ex[k] != c.name) return {};  // both files list the same cases in order
        k++;
        for (; k < ex.size() && !ex[k].empty() && ex[k][0] == ' '; k++) {
            std::istringstream s(ex[k]);
            fuse_event e{0, "", 0, 0};
            std::string addr, data;
            s >> std::dec >> e.time >> e.type >> addr >> data;
            if (e.type == "MC" || e.type == "PC") continue;  // contention points: not emulated
            e.addr = (unsigned)std::stoul(addr, nullptr, 16);
            e.data = (unsigned)std::stoul(data, nullptr, 16);
            c.events.push_back(e);
        }
        std::istringstream regs(ex[k] + " " + ex[k + 1]);
        k += 2;
        read_state(regs, c.out);
        read_blocks(ex, k, false, c.changed);
    }
    return cases;
}

const std::vector<fuse_case>& fuse_cases() {
    static const std::vector<fuse_case> cases = load_fuse_cases();
    return cases;
}

std::vector<std::string> fuse_case_names() {
    std::vector<std::string> names;
    for (const fuse_case& c : fuse_cases()) names.push_back(c.name);
    return names;
}

void set_registers(z80_t& cpu, const fuse_state& s) {
    cpu.af = s.regs[0]; cpu.bc = s.regs[1]; cpu.de = s.regs[2]; cpu.hl = s.regs[3];
    cpu.af2 = s.regs[4]; cpu.bc2 = s.regs[5]; cpu.de2 = s.regs[6]; cpu.hl2 = s.regs[7];
    cpu.ix = s.regs[8]; cpu.iy = s.regs[9]; cpu.sp = s.regs[10]; cpu.pc = s.regs[11]; cpu.wz = s.regs[12];
    cpu.i = s.i; cpu.r = s.r; cpu.iff1 = s.iff1; cpu.iff2 = s.iff2; cpu.im = s.im;
}

class z80_fuse : public testing::TestWithParam<std::string> {};

TEST_P(z80_fuse, registers_memory_timing_and_bus_accesses_match) {
    const fuse_case* found = nullptr;
    for (const fuse_case& c : fuse_cases())
        if (c.name == GetParam()) found = &c;
    ASSERT_NE(found, nullptr);
    const fuse_case& c = *found;
    fuse_exception skip{"", false, false};
    for (const fuse_exception& e : fuse_old_block_behaviour)
        if (c.name == e.name) skip = e;

    static z80_flat_bus bus, expected_bus;
    memset(bus.mem, 0, sizeof bus.mem);
    for (const auto& block : c.memory)
        for (size_t n = 0; n < block.second.size(); n++) bus.mem[(block.first + n) & 0xFFFF] = block.second[n];
    memcpy(expected_bus.mem, bus.mem, sizeof bus.mem);
    for (const auto& block : c.changed)
        for (size_t n = 0; n < block.second.size(); n++) expected_bus.mem[(block.first + n) & 0xFFFF] = block.second[n];

    z80_t cpu;
    z80_init(&cpu);
    set_registers(cpu, c.in);
    uint64_t pins = z80_prefetch(&cpu, cpu.pc);

    // Our accesses, with the opcode of the fetch they follow (to spot a skipped displacement).
    std::vector<fuse_event> events;
    std::vector<bool> displacement_of_relative_jump;
    uint8_t last_fetch = 0;
    bool after_fetch = false;
    long tick = 0;
    do {
        pins = z80_tick(&cpu, pins);
        const uint16_t addr = z80_get_addr(pins);
        if ((pins & (Z80_MREQ | Z80_RFSH)) == Z80_MREQ && (pins & Z80_RD)) {
            pins = bus.memory(pins);
            const bool fetch = pins & Z80_M1;
            const uint8_t v = z80_get_data(pins);
            events.push_back({tick + (fetch ? 3 : 2), "MR", addr, v});
            const bool relative = last_fetch == 0x10 || last_fetch == 0x20 || last_fetch == 0x28 ||
                                  last_fetch == 0x30 || last_fetch == 0x38;
            displacement_of_relative_jump.push_back(!fetch && after_fetch && relative);
            after_fetch = fetch;
            if (fetch) last_fetch = v;
        } else if ((pins & (Z80_MREQ | Z80_RFSH)) == Z80_MREQ && (pins & Z80_WR)) {
            pins = bus.memory(pins);
            events.push_back({tick + 2, "MW", addr, z80_get_data(pins)});
            displacement_of_relative_jump.push_back(false);
            after_fetch = false;
        } else if ((pins & Z80_IORQ) && !(pins & Z80_M1)) {
            if (pins & Z80_RD) pins = z80_set_data(pins, (uint8_t)(addr >> 8));
            events.push_back({tick - 1, (pins & Z80_RD) ? "PR" : "PW", addr, z80_get_data(pins)});
            displacement_of_relative_jump.push_back(false);
            after_fetch = false;
        }
        tick++;
    } while (tick < (long)c.in.tstates || !z80_instruction_end(&cpu));

    // Registers.
    const unsigned actual[13] = {cpu.af, cpu.bc, cpu.de, cpu.hl, cpu.af2, cpu.bc2, cpu.de2,
                                 cpu.hl2, cpu.ix, cpu.iy, cpu.sp, cpu.pc, cpu.wz};
    const char* names[13] = {"AF", "BC", "DE", "HL", "AF'", "BC'", "DE'", "HL'", "IX", "IY", "SP", "PC", "MEMPTR"};
    for (int n = 0; n < 13; n++) {
        unsigned expected = c.out.regs[n];
        if (n == 11 && c.out.halted) expected = (expected + 1) & 0xFFFF;
        unsigned got = actual[n];
        if (n == 0 && skip.flags) {
            expected &= 0xFF00;
            got &= 0xFF00;
        }
        if (n == 12 && skip.memptr) continue;
        ASSERT_EQ(z80_hex(got, 4), z80_hex(expected, 4)) << names[n];
    }
    EXPECT_EQ(cpu.i, c.out.i) << "I";
    EXPECT_EQ(cpu.r, c.out.r) << "R";
    EXPECT_EQ(cpu.iff1, c.out.iff1) << "IFF1";
    EXPECT_EQ(cpu.iff2, c.out.iff2) << "IFF2";
    EXPECT_EQ(cpu.im, c.out.im) << "IM";
    EXPECT_EQ(cpu.halted, c.out.halted) << "halted";
    EXPECT_EQ(tick, (long)c.out.tstates) << "T-states";
    for (unsigned a = 0; a < 65536; a++)
        ASSERT_EQ(bus.mem[a], expected_bus.mem[a]) << "memory at " << z80_hex(a, 4);

    // Bus accesses in order, with times.
    size_t j = 0;
    for (size_t k = 0; k < events.size(); k++) {
        if (j < c.events.size() && events[k] == c.events[j]) {
            j++;
            continue;
        }
        if (displacement_of_relative_jump[k]) continue;
        FAIL() << "access " << k << ": got " << events[k].time << " " << events[k].type << " "
               << z80_hex(events[k].addr, 4) << " " << z80_hex(events[k].data, 2) << ", expected "
               << (j < c.events.size() ? std::to_string(c.events[j].time) + " " + c.events[j].type + " " +
                                             z80_hex(c.events[j].addr, 4) + " " + z80_hex(c.events[j].data, 2)
                                       : std::string("nothing"));
    }
    EXPECT_EQ(j, c.events.size()) << "accesses missing";
}

INSTANTIATE_TEST_SUITE_P(vectors, z80_fuse, testing::ValuesIn(fuse_case_names()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(z80_fuse_vectors, all_cases_are_read) { EXPECT_EQ(fuse_cases().size(), 1356u); }

}  // namespace
