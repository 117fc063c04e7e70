// The Z80 core against the SingleStepTests vectors: every T-state's bus, then registers and RAM.
//
// How the vectors' bus samples map onto our pins (sample k = the pins tick k returned):
// - "r"/"w" are RD/WR; "m" is MREQ without RFSH (the vectors do not show refresh cycles);
//   "i" is IORQ without M1 (no interrupt acknowledge occurs in them).
// - M1, RFSH and HALT are not shown by the vectors and are not compared.
// - Data is compared wherever the vector shows it: on write requests and on the sample after
//   a read request, where our pins carry the byte the harness supplied. Elsewhere the vectors
//   show null (bus not driven) while our D0-D7 keep their last value; that is not compared.
// - Addresses are compared on every sample, including internal T-states (last address kept)
//   and the refresh address I:R of T3/T4 of each M1 cycle.
// - The internal latches `ei`, `p` and `q` are loaded into the core's equivalents (ei_pending,
//   ld_a_ir, q) so that SCF/CCF see the right Q; `q` is not compared afterwards (it only shows
//   through the flags of the next SCF/CCF, which its own vectors cover).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/kits/z80_test_support.h"

namespace {

std::vector<std::string> singlestep_files() {
    std::vector<std::string> names;
    std::ifstream index(z80_test_data("singlestep/index.tsv"));
    std::string line;
    while (std::getline(index, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::string file = line.substr(0, line.find('\t'));
        const size_t suffix = file.find(".json.gz");
        if (suffix != std::string::npos) names.push_back(file.substr(0, suffix));
    }
    return names;
}

void load_state(z80_t& cpu, z80_flat_bus& bus, const z80_json& s) {
    cpu.pc = s["pc"].as_int();
    cpu.sp = s["sp"].as_int();
    cpu.ix = s["ix"].as_int();
    cpu.iy = s["iy"].as_int();
    cpu.wz = s["wz"].as_int();
    cpu.a = s["a"].as_int();
    cpu.f = s["f"].as_int();
    cpu.b = s["b"].as_int();
    cpu.c = s["c"].as_int();
    cpu.d = s["d"].as_int();
    cpu.e = s["e"].as_int();
    cpu.h = s["h"].as_int();
    cpu.l = s["l"].as_int();
    cpu.af2 = s["af_"].as_int();
    cpu.bc2 = s["bc_"].as_int();
    cpu.de2 = s["de_"].as_int();
    cpu.hl2 = s["hl_"].as_int();
    cpu.i = s["i"].as_int();
    cpu.r = s["r"].as_int();
    cpu.iff1 = s["iff1"].as_int();
    cpu.iff2 = s["iff2"].as_int();
    cpu.im = s["im"].as_int();
    cpu.ei_pending = s["ei"].as_int();
    cpu.ld_a_ir = s["p"].as_int();
    cpu.q = s["q"].as_int();
    for (const z80_json& cell : s["ram"].items) bus.mem[cell[0].as_int()] = (uint8_t)cell[1].as_int();
}

// First register that differs from the final state, or "".
std::string register_mismatch(const z80_t& cpu, const z80_json& s) {
    const struct { const char* name; unsigned actual; } regs[] = {
        {"pc", cpu.pc}, {"sp", cpu.sp}, {"ix", cpu.ix}, {"iy", cpu.iy}, {"wz", cpu.wz}, {"a", cpu.a},
        {"f", cpu.f}, {"b", cpu.b}, {"c", cpu.c}, {"d", cpu.d}, {"e", cpu.e}, {"h", cpu.h}, {"l", cpu.l},
        {"af_", cpu.af2}, {"bc_", cpu.bc2}, {"de_", cpu.de2}, {"hl_", cpu.hl2}, {"i", cpu.i}, {"r", cpu.r},
        {"iff1", cpu.iff1}, {"iff2", cpu.iff2}, {"im", cpu.im},
    };
    for (const auto& reg : regs) {
        const unsigned expected = (unsigned)s[reg.name].as_int();
        if (expected != reg.actual)
            return std::string(reg.name) + " expected " + z80_hex(expected, 4) + " got " + z80_hex(reg.actual, 4);
    }
    return "";
}

std::string pins_text(uint64_t pins) {
    std::string s = "----";
    if (pins & Z80_RD) s[0] = 'r';
    if (pins & Z80_WR) s[1] = 'w';
    if ((pins & Z80_MREQ) && !(pins & Z80_RFSH)) s[2] = 'm';
    if ((pins & Z80_IORQ) && !(pins & Z80_M1)) s[3] = 'i';
    return s;
}

// Runs one case; returns a description of the first difference, or "".
std::string run_case(const z80_json& tc, z80_flat_bus& bus) {
    z80_t cpu;
    z80_init(&cpu);
    memset(bus.mem, 0, sizeof bus.mem);
    load_state(cpu, bus, tc["initial"]);
    uint64_t pins = z80_prefetch(&cpu, cpu.pc);

    const z80_json& ports = tc["ports"];
    size_t port_next = 0;
    const z80_json& cycles = tc["cycles"];
    for (size_t k = 0; k < cycles.items.size(); k++) {
        pins = z80_tick(&cpu, pins);
        const z80_json& sample = cycles.at(k);
        const std::string expected_pins = sample[2].text, actual_pins = pins_text(pins);
        const unsigned expected_addr = (unsigned)sample[0].as_int();
        const bool data_differs = !sample[1].is_null() && (unsigned)sample[1].as_int() != z80_get_data(pins);
        if (expected_pins != actual_pins || expected_addr != z80_get_addr(pins) || data_differs) {
            std::ostringstream msg;
            msg << "T-state " << k << ": expected " << z80_hex(expected_addr, 4) << " "
                << (sample[1].is_null() ? std::string("--") : z80_hex(sample[1].as_int(), 2)) << " " << expected_pins
                << ", got " << z80_hex(z80_get_addr(pins), 4) << " " << z80_hex(z80_get_data(pins), 2) << " "
                << actual_pins;
            return msg.str();
        }
        if (pins & Z80_IORQ) {
            if (port_next >= ports.items.size()) return "T-state " + std::to_string(k) + ": unexpected I/O request";
            const z80_json& port = ports[port_next++];
            if ((unsigned)port[0].as_int() != z80_get_addr(pins))
                return "T-state " + std::to_string(k) + ": I/O at port " + z80_hex(z80_get_addr(pins), 4) +
                       ", expected " + z80_hex(port[0].as_int(), 4);
            if (pins & Z80_RD) {
                pins = z80_set_data(pins, (uint8_t)port[1].as_int());
            } else if ((unsigned)port[1].as_int() != z80_get_data(pins)) {
                return "T-state " + std::to_string(k) + ": port write " + z80_hex(z80_get_data(pins), 2) +
                       ", expected " + z80_hex(port[1].as_int(), 2);
            }
        }
        pins = bus.memory(pins);
    }
    if (!z80_instruction_end(&cpu)) return "instruction not finished after " + std::to_string(cycles.items.size()) + " T-states";
    if (port_next != ports.items.size()) return "I/O request missing";

    const z80_json& final_state = tc["final"];
    const std::string reg = register_mismatch(cpu, final_state);
    if (!reg.empty()) return reg;
    for (const z80_json& cell : final_state["ram"].items) {
        const unsigned addr = (unsigned)cell[0].as_int(), expected = (unsigned)cell[1].as_int();
        if (bus.mem[addr] != expected)
            return "RAM " + z80_hex(addr, 4) + " expected " + z80_hex(expected, 2) + " got " + z80_hex(bus.mem[addr], 2);
    }
    return "";
}

class z80_singlestep : public testing::TestWithParam<std::string> {};

TEST_P(z80_singlestep, every_case_matches_bus_registers_and_ram) {
    const std::string path = z80_test_data("singlestep/v1/" + GetParam() + ".json.gz");
    z80_json cases;
    ASSERT_TRUE(z80_json_parse(z80_test_read(path), cases)) << "cannot read " << path;
    ASSERT_EQ(cases.kind, z80_json::ARRAY) << path;
    ASSERT_FALSE(cases.items.empty()) << path;
    static z80_flat_bus bus;
    for (const z80_json& tc : cases.items) {
        const std::string failure = run_case(tc, bus);
        ASSERT_EQ(failure, "") << "case \"" << tc["name"].text << "\"";
    }
}

std::string test_name(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& ch : name)
        if (ch == ' ') ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(vectors, z80_singlestep, testing::ValuesIn(singlestep_files()), test_name);

TEST(z80_singlestep_index, lists_every_opcode_file) { EXPECT_EQ(singlestep_files().size(), 1604u); }

}  // namespace

// ---------------------------------------------------------------------------------------
// T-state cases of our own for what the vectors leave out: interrupt responses, NMI, HALT,
// the EI delay, prefix chains, undefined ED opcodes and the instruction-boundary test.

namespace {

constexpr uint8_t FLAG_PV = 0x04;

// One bus request, as the harness saw it.
struct bus_request {
    long tick;
    char kind;  // F opcode fetch, R/W memory, I/O in/out: i/o, A interrupt acknowledge
    uint16_t addr;
    uint8_t data;
};

// A flat RAM machine with INT/NMI lines driven by the test.
struct machine {
    z80_flat_bus bus{};
    z80_t cpu;
    uint64_t pins = 0;
    long tick = 0;
    bool int_line = false, nmi_line = false;
    uint8_t vector = 0xFF;  // byte put on the bus by the interrupt acknowledge
    std::vector<bus_request> requests;
    std::vector<long> boundaries;  // ticks after which z80_opdone held

    machine(uint16_t pc, std::initializer_list<uint8_t> code) {
        z80_init(&cpu);
        cpu.sp = 0x8000;
        uint16_t a = pc;
        for (uint8_t v : code) bus.mem[a++] = v;
        pins = z80_prefetch(&cpu, pc);
    }

    void step() {
        pins = (pins & ~(Z80_INT | Z80_NMI)) | (int_line ? Z80_INT : 0) | (nmi_line ? Z80_NMI : 0);
        pins = z80_tick(&cpu, pins);
        const uint16_t addr = z80_get_addr(pins);
        if ((pins & (Z80_M1 | Z80_IORQ)) == (Z80_M1 | Z80_IORQ)) {
            pins = z80_set_data(pins, vector);
            requests.push_back({tick, 'A', addr, vector});
        } else if ((pins & (Z80_MREQ | Z80_RFSH)) == Z80_MREQ && (pins & (Z80_RD | Z80_WR))) {
            pins = bus.memory(pins);
            const char kind = (pins & Z80_WR) ? 'W' : (pins & Z80_M1) ? 'F' : 'R';
            requests.push_back({tick, kind, addr, z80_get_data(pins)});
        } else if (pins & Z80_IORQ) {
            if (pins & Z80_RD) pins = z80_set_data(pins, 0xFF);
            requests.push_back({tick, (pins & Z80_RD) ? 'i' : 'o', addr, z80_get_data(pins)});
        }
        if (z80_opdone(&cpu)) boundaries.push_back(tick);
        tick++;
    }
    void run(long ticks) {
        while (ticks--) step();
    }
    // Runs to the end of the current instruction (or interrupt response); returns its T-states.
    long finish() {
        const long start = tick;
        do step();
        while (!z80_instruction_end(&cpu));
        return tick - start;
    }
    // The first request of a kind at or after a tick.
    const bus_request* find(char kind, long from = 0) const {
        for (const bus_request& r : requests)
            if (r.kind == kind && r.tick >= from) return &r;
        return nullptr;
    }
    uint16_t stacked_word() const { return (uint16_t)(bus.mem[cpu.sp] | (bus.mem[(uint16_t)(cpu.sp + 1)] << 8)); }
};

struct interrupt_mode_case {
    const char* name;
    uint8_t im, vector;
    long tstates;
    uint16_t target;
};

class z80_interrupt_response : public testing::TestWithParam<interrupt_mode_case> {};

// INT held during a NOP at 0x1000 is taken at the following boundary: acknowledge cycle,
// PC pushed, new PC; the response's length is the datasheet's.
TEST_P(z80_interrupt_response, takes_the_datasheet_time_and_jumps_to_the_target) {
    const interrupt_mode_case& c = GetParam();
    machine m(0x1000, {0x00});
    m.cpu.im = c.im;
    m.cpu.i = 0x90;
    m.cpu.iff1 = m.cpu.iff2 = 1;
    m.cpu.r = 0x7F;
    m.bus.mem[0x9020] = 0x34;  // IM 2 table entry for vector 0x20
    m.bus.mem[0x9021] = 0x12;
    m.vector = c.vector;
    EXPECT_EQ(m.finish(), 4);  // the NOP
    m.int_line = true;
    EXPECT_EQ(m.finish(), c.tstates);
    EXPECT_EQ(m.cpu.pc, c.target);
    EXPECT_EQ(m.cpu.wz, c.target);
    EXPECT_EQ(m.stacked_word(), 0x1001);
    EXPECT_EQ(m.cpu.sp, 0x7FFE);
    EXPECT_EQ(m.cpu.iff1, 0);
    EXPECT_EQ(m.cpu.iff2, 0);
    EXPECT_EQ(m.cpu.r, 0x01) << "one M1 for the NOP and one for the acknowledge, bit 7 kept clear";
    const bus_request* ack = m.find('A');
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->tick, 4 + 2) << "IORQ in the first wait state of the acknowledge";
    EXPECT_EQ(ack->addr, 0x1001);
    EXPECT_EQ(m.find('F', 4), nullptr) << "the acknowledge replaces the opcode fetch";
    m.int_line = false;
    m.finish();
    EXPECT_EQ(m.find('F', 4)->addr, c.target) << "execution goes on at the target";
}

INSTANTIATE_TEST_SUITE_P(modes, z80_interrupt_response,
                         testing::Values(interrupt_mode_case{"im0_rst38", 0, 0xFF, 13, 0x0038},
                                         interrupt_mode_case{"im0_rst08", 0, 0xCF, 13, 0x0008},
                                         interrupt_mode_case{"im1", 1, 0x00, 13, 0x0038},
                                         interrupt_mode_case{"im2", 2, 0x20, 19, 0x1234}),
                         [](const testing::TestParamInfo<interrupt_mode_case>& info) { return std::string(info.param.name); });

TEST(z80_interrupt, is_not_taken_with_iff1_clear) {
    machine m(0x1000, {0x00, 0x00});
    m.cpu.im = 1;
    m.int_line = true;
    m.run(8);
    EXPECT_EQ(m.cpu.pc, 0x1002);
    EXPECT_EQ(m.find('A'), nullptr);
}

TEST(z80_interrupt, waits_one_instruction_after_ei) {
    machine m(0x1000, {0xFB, 0x00, 0x00});  // EI; NOP; NOP
    m.cpu.im = 1;
    m.int_line = true;
    EXPECT_EQ(m.finish(), 4);  // EI
    EXPECT_EQ(m.finish(), 4);  // NOP: not interrupted right after EI
    EXPECT_EQ(m.finish(), 13);
    EXPECT_EQ(m.stacked_word(), 0x1002);
}

TEST(z80_interrupt, is_not_taken_inside_a_prefix_chain) {
    machine chain(0x1000, {0xDD, 0xFD, 0xDD, 0x21, 0x34, 0x12, 0x00});  // DD FD DD LD IX,1234h; NOP
    chain.cpu.im = 1;
    chain.cpu.iff1 = chain.cpu.iff2 = 1;
    chain.step();  // past the boundary before the chain
    chain.int_line = true;
    EXPECT_EQ(chain.finish(), 4 + 4 + 4 + 10 - 1);
    EXPECT_EQ(chain.cpu.ix, 0x1234);
    EXPECT_EQ(chain.cpu.iy, 0xFFFF) << "only the last prefix counts";
    EXPECT_EQ(chain.find('A'), nullptr);
    EXPECT_EQ(chain.finish(), 13);
    EXPECT_EQ(chain.stacked_word(), 0x1006);
}

TEST(z80_interrupt, right_after_ld_a_i_clears_the_parity_flag) {
    machine n(0x1000, {0xED, 0x57, 0x00});  // LD A,I; NOP
    n.cpu.im = 1;
    n.cpu.iff1 = n.cpu.iff2 = 1;
    n.step();  // past the boundary before LD A,I
    n.int_line = true;
    EXPECT_EQ(n.finish(), 9 - 1);
    EXPECT_TRUE(n.cpu.f & FLAG_PV) << "P/V is IFF2";
    EXPECT_EQ(n.finish(), 13);
    EXPECT_FALSE(n.cpu.f & FLAG_PV) << "NMOS: the interrupt taken right after LD A,I resets P/V";
}

TEST(z80_nmi, is_taken_on_the_rising_edge_only) {
    machine m(0x1000, {0x00, 0x00, 0x00, 0x00});
    m.bus.mem[0x0066] = 0xED;  // RETN
    m.bus.mem[0x0067] = 0x45;
    m.cpu.iff1 = m.cpu.iff2 = 1;
    m.step();
    m.nmi_line = true;  // raised during the first NOP
    m.finish();
    EXPECT_EQ(m.finish(), 11);
    EXPECT_EQ(m.cpu.pc, 0x0066);
    EXPECT_EQ(m.cpu.iff1, 0);
    EXPECT_EQ(m.cpu.iff2, 1) << "IFF2 keeps the state RETN restores";
    EXPECT_EQ(m.stacked_word(), 0x1001);
    const bus_request* fetch = m.find('F', 4);
    ASSERT_NE(fetch, nullptr);
    EXPECT_EQ(fetch->addr, 0x1001) << "the response's M1 reads the next opcode and drops it";
    EXPECT_EQ(m.finish(), 14);  // RETN, NMI still high
    EXPECT_EQ(m.cpu.pc, 0x1001);
    EXPECT_EQ(m.cpu.iff1, 1);
    EXPECT_EQ(m.finish(), 4) << "a line held high is not a new edge";
    EXPECT_EQ(m.cpu.pc, 0x1002);
}

TEST(z80_nmi, a_pulse_shorter_than_an_instruction_is_latched) {
    machine m(0x1000, {0xED, 0xB0});  // LDIR with BC=1: 16 T-states
    m.cpu.bc = 1;
    m.step();
    m.nmi_line = true;
    m.step();
    m.nmi_line = false;
    m.finish();
    EXPECT_EQ(m.finish(), 11);
    EXPECT_EQ(m.cpu.pc, 0x0066);
}

TEST(z80_halt, fetches_the_next_opcode_without_advancing_until_an_interrupt) {
    machine m(0x1000, {0x76, 0x3C});  // HALT; INC A
    m.cpu.im = 1;
    m.cpu.iff1 = m.cpu.iff2 = 1;
    m.cpu.r = 0x80;
    EXPECT_EQ(m.finish(), 4);
    EXPECT_TRUE(m.pins & Z80_HALT);
    EXPECT_EQ(m.cpu.pc, 0x1001);
    m.run(40);
    EXPECT_EQ(m.cpu.pc, 0x1001);
    EXPECT_EQ(m.cpu.a, 0xFF) << "the byte after HALT is fetched but not executed";
    EXPECT_EQ(m.cpu.r, 0x80 + 11) << "R counts every NOP, bit 7 kept";
    int fetches = 0;
    for (const bus_request& r : m.requests) fetches += r.kind == 'F' && r.addr == 0x1001;
    EXPECT_EQ(fetches, 10);
    EXPECT_EQ(m.boundaries.size(), 11u) << "each NOP is an instruction boundary";
    m.int_line = true;
    EXPECT_EQ(m.finish(), 13);
    EXPECT_FALSE(m.pins & Z80_HALT);
    EXPECT_EQ(m.cpu.halted, 0);
    EXPECT_EQ(m.stacked_word(), 0x1001) << "the return address is the instruction after HALT";
}

TEST(z80_boundary, opdone_marks_t1_of_each_new_instruction_only) {
    machine m(0x1000, {0x00, 0xDD, 0x23, 0xCB, 0x00, 0x3E, 0x01});  // NOP; INC IX; RLC B; LD A,1
    m.run(4 + 10 + 8 + 7 + 1);
    EXPECT_EQ(m.boundaries, (std::vector<long>{0, 4, 14, 22, 29}));
    EXPECT_EQ(m.cpu.opcount, 1u + 2 + 2 + 1) << "prefix bytes count as fetches";
}

TEST(z80_boundary, registers_are_final_and_pc_points_at_the_next_opcode) {
    machine m(0x1000, {0x21, 0x34, 0x12, 0x00});  // LD HL,1234h; NOP
    m.run(10);
    EXPECT_FALSE(z80_opdone(&m.cpu));
    m.step();
    EXPECT_TRUE(z80_opdone(&m.cpu));
    EXPECT_EQ(m.cpu.pc, 0x1003);
    EXPECT_EQ(m.cpu.hl, 0x1234);
}

class z80_undefined_ed : public testing::TestWithParam<uint8_t> {};

// Every ED opcode without a function is an 8 T-state NOP that still counts R twice.
TEST_P(z80_undefined_ed, is_an_eight_tstate_nop) {
    machine m(0x1000, {0xED, GetParam()});
    m.cpu.r = 0x10;
    const z80_t before = m.cpu;
    EXPECT_EQ(m.finish(), 8);
    EXPECT_EQ(m.cpu.pc, 0x1002);
    EXPECT_EQ(m.cpu.r, 0x12);
    EXPECT_EQ(m.cpu.af, before.af);
    EXPECT_EQ(m.cpu.bc, before.bc);
    EXPECT_EQ(m.cpu.de, before.de);
    EXPECT_EQ(m.cpu.hl, before.hl);
    EXPECT_EQ(m.cpu.sp, before.sp);
    EXPECT_EQ(m.cpu.wz, before.wz);
    EXPECT_EQ(m.requests.size(), 2u) << "two opcode fetches, nothing else";
}

std::vector<uint8_t> undefined_ed_opcodes() {
    std::vector<uint8_t> ops;
    for (int op = 0; op < 256; op++) {
        const bool defined = (op >= 0x40 && op <= 0x7F && op != 0x77 && op != 0x7F) ||
                             (op >= 0xA0 && op <= 0xBF && (op & 7) < 4);
        if (!defined) ops.push_back((uint8_t)op);
    }
    return ops;
}

INSTANTIATE_TEST_SUITE_P(opcodes, z80_undefined_ed, testing::ValuesIn(undefined_ed_opcodes()),
                         [](const testing::TestParamInfo<uint8_t>& info) { return "ed" + z80_hex(info.param, 2); });

TEST(z80_prefix, dd_before_ed_is_ignored) {
    machine m(0x1000, {0xDD, 0xED, 0x4A});  // ADC HL,BC works on HL, not IX
    m.cpu.hl = 0x1000;
    m.cpu.ix = 0x2000;
    m.cpu.bc = 0x0001;
    m.cpu.f = 0;
    EXPECT_EQ(m.finish(), 4 + 15);
    EXPECT_EQ(m.cpu.hl, 0x1001);
    EXPECT_EQ(m.cpu.ix, 0x2000);
}

TEST(z80_reset, powers_on_as_the_datasheet_says) {
    z80_t cpu;
    memset(&cpu, 0x55, sizeof cpu);
    EXPECT_EQ(z80_init(&cpu), 0u);
    EXPECT_EQ(cpu.pc, 0);
    EXPECT_EQ(cpu.af, 0xFFFF);
    EXPECT_EQ(cpu.sp, 0xFFFF);
    EXPECT_EQ(cpu.i, 0);
    EXPECT_EQ(cpu.r, 0);
    EXPECT_EQ(cpu.im, 0);
    EXPECT_EQ(cpu.iff1, 0);
    EXPECT_EQ(cpu.iff2, 0);
    EXPECT_EQ(cpu.opcount, 0u);
    uint64_t pins = z80_tick(&cpu, 0);
    pins = z80_tick(&cpu, pins);
    EXPECT_EQ(pins & (Z80_M1 | Z80_MREQ | Z80_RD), Z80_M1 | Z80_MREQ | Z80_RD);
    EXPECT_EQ(z80_get_addr(pins), 0);
}

}  // namespace
