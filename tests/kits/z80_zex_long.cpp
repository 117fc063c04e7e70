// Whole-program instruction exercisers on the Z80 core, each on a flat 64 KiB RAM:
// - ZEXDOC and ZEXALL (CP/M): the program at 0x0100 and a trap on opcode fetches at 0x0005
//   for the two BDOS calls used (2: print the character in E; 9: print the string at DE up to
//   '$'). Each program runs once; every test group is then checked for its "OK", and the
//   whole output against the expected text.
// - z80test (ZX Spectrum tapes): the code block at 0x8000, called from 0x7000; the ROM's print
//   routine (RST 10h) and channel opening (0x1601) are RETs, and every character printed is
//   recorded from A at the fetch of 0x0010. Port 0xFE reads 0xBF (no key, EAR low). The
//   printed stream must equal the expected one: every test reports OK.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/kits/z80_test_support.h"

namespace {

struct zex_result {
    std::string output;
    bool finished = false;  // jumped to 0x0000 (CP/M warm boot) after the last group
    uint64_t tstates = 0;
    double seconds = 0;
};

constexpr uint64_t zex_tstate_limit = 100000000000ull;  // far above a full run (about 4.6e10)

zex_result run_zex(const std::string& program) {
    zex_result result;
    static z80_flat_bus bus;
    memset(bus.mem, 0, sizeof bus.mem);
    const std::string image = z80_test_read(z80_test_data("zex/" + program + ".com"));
    if (image.empty() || image.size() > 0xFF00) return result;
    memcpy(bus.mem + 0x100, image.data(), image.size());
    bus.mem[5] = 0xC9;  // BDOS entry: RET
    bus.mem[6] = 0x00;  // the word at 6 is the top of the program's stack: 0xF000
    bus.mem[7] = 0xF0;

    z80_t cpu;
    z80_init(&cpu);
    uint64_t pins = z80_prefetch(&cpu, 0x0100);
    const auto start = std::chrono::steady_clock::now();
    std::string line;
    for (uint64_t t = 0; t < zex_tstate_limit; t++) {
        pins = z80_tick(&cpu, pins);
        if ((pins & (Z80_M1 | Z80_MREQ | Z80_RD)) == (Z80_M1 | Z80_MREQ | Z80_RD)) {
            const uint16_t pc = z80_get_addr(pins);
            if (pc == 0x0000) {
                result.finished = true;
                result.tstates = t;
                break;
            }
            if (pc == 0x0005) {
                std::string text;
                if (cpu.c == 2) text = (char)cpu.e;
                if (cpu.c == 9)
                    for (uint16_t a = cpu.de; bus.mem[a] != '$' && text.size() < 65536; a++) text += (char)bus.mem[a];
                result.output += text;
                for (char ch : text) {  // progress: each group's line as it completes
                    if (ch == '\n') {
                        printf("[ %s ] %s\n", program.c_str(), line.c_str());
                        fflush(stdout);
                        line.clear();
                    } else if (ch != '\r') {
                        line += ch;
                    }
                }
            }
        }
        pins = bus.memory(pins);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("[ %s ] %s after %.3g T-states in %.1f s\n", program.c_str(), result.finished ? "finished" : "did not finish",
           (double)result.tstates, result.seconds);
    return result;
}

const zex_result& zex_run_once(const std::string& program) {
    static std::map<std::string, zex_result> runs;
    auto found = runs.find(program);
    if (found == runs.end()) found = runs.emplace(program, run_zex(program)).first;
    return found->second;
}

struct zex_group {
    std::string program, number, name;  // number: position in the run, from 1
};

std::vector<zex_group> zex_groups() {
    std::vector<zex_group> groups;
    for (const char* program : {"zexdoc", "zexall"}) {
        std::ifstream tsv(z80_test_data(std::string("zex/") + program + ".crcs.tsv"));
        std::string line;
        while (std::getline(tsv, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string index, name;
            std::getline(fields, index, '\t');
            std::getline(fields, name, '\t');
            groups.push_back({program, index, name});
        }
    }
    return groups;
}

class z80_zex : public testing::TestWithParam<zex_group> {};

TEST_P(z80_zex, group_reports_ok) {
    const zex_group& group = GetParam();
    const zex_result& run = zex_run_once(group.program);
    const size_t at = run.output.find(group.name);
    ASSERT_NE(at, std::string::npos) << group.program << " never started " << group.name;
    const std::string verdict = run.output.substr(at + group.name.size(), run.output.find('\n', at) - at - group.name.size());
    EXPECT_EQ(verdict, "  OK") << group.program << ": " << group.name;
}

INSTANTIATE_TEST_SUITE_P(groups, z80_zex, testing::ValuesIn(zex_groups()), [](const testing::TestParamInfo<zex_group>& info) {
    return info.param.program + "_" + info.param.number;
});

class z80_zex_program : public testing::TestWithParam<std::string> {};

TEST_P(z80_zex_program, prints_exactly_the_expected_text_and_ends) {
    const zex_result& run = zex_run_once(GetParam());
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.output, z80_test_read(z80_test_data("zex/" + GetParam() + ".expected.txt")));
}

INSTANTIATE_TEST_SUITE_P(programs, z80_zex_program, testing::Values("zexdoc", "zexall"));

TEST(z80_zex_groups, both_programs_have_67_groups) { EXPECT_EQ(zex_groups().size(), 134u); }

// The code block of a z80test tape: the data of its fourth block without flag and checksum.
std::string z80test_code(const std::string& tap) {
    size_t at = 0;
    for (int block = 0; at + 2 <= tap.size(); block++) {
        const size_t length = (uint8_t)tap[at] | ((uint8_t)tap[at + 1] << 8);
        if (length < 2 || at + 2 + length > tap.size()) break;
        if (block == 3) return tap.substr(at + 3, length - 2);
        at += 2 + length;
    }
    return "";
}

// Readable form of the printed stream: 13 ends a line, 23 n 1 tabs to column n, 127 is (C).
std::string z80test_text(const std::string& stream) {
    std::string text, line;
    for (size_t k = 0; k < stream.size(); k++) {
        const uint8_t ch = (uint8_t)stream[k];
        if (ch == 13) {
            text += line + "\n";
            line.clear();
        } else if (ch == 23 && k + 2 < stream.size()) {
            const size_t column = (uint8_t)stream[k + 1] % 32;
            if (line.size() < column) line.resize(column, ' ');
            k += 2;
        } else {
            line += ch == 127 ? std::string("(C)") : std::string(1, (char)ch);
        }
    }
    return text + line;
}

class z80_z80test : public testing::TestWithParam<std::string> {};

TEST_P(z80_z80test, prints_ok_for_every_test) {
    const std::string variant = GetParam();
    const std::string code = z80test_code(z80_test_read(z80_test_data("z80test/" + variant + ".tap")));
    ASSERT_FALSE(code.empty()) << variant << ": no code block";
    ASSERT_LE(code.size(), 0x8000u);
    static z80_flat_bus bus;
    memset(bus.mem, 0, sizeof bus.mem);
    memcpy(bus.mem + 0x8000, code.data(), code.size());
    const uint8_t caller[] = {0xCD, 0x00, 0x80};  // CALL 8000h
    memcpy(bus.mem + 0x7000, caller, sizeof caller);
    bus.mem[0x0010] = 0xC9;  // RST 10h: print A
    bus.mem[0x1601] = 0xC9;  // CHAN-OPEN

    z80_t cpu;
    z80_init(&cpu);
    cpu.sp = 0x8000;
    uint64_t pins = z80_prefetch(&cpu, 0x7000);
    std::string printed;
    bool returned = false;
    const auto start = std::chrono::steady_clock::now();
    uint64_t t = 0;
    for (; t < 20000000000ull && !returned; t++) {
        pins = z80_tick(&cpu, pins);
        if ((pins & (Z80_M1 | Z80_MREQ | Z80_RD)) == (Z80_M1 | Z80_MREQ | Z80_RD)) {
            if (z80_get_addr(pins) == 0x0010) printed += (char)cpu.a;
            returned = z80_get_addr(pins) == 0x7003;
        } else if ((pins & (Z80_IORQ | Z80_RD | Z80_M1)) == (Z80_IORQ | Z80_RD)) {
            pins = z80_set_data(pins, (z80_get_addr(pins) & 0xFF) == 0xFE ? 0xBF : 0xFF);
        }
        pins = bus.memory(pins);
    }
    printf("[ %s ] %s after %.3g T-states in %.1f s\n", variant.c_str(), returned ? "returned" : "did not return",
           (double)t, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(returned);
    const std::string expected = z80_test_read(z80_test_data("z80test/expected/" + variant + ".rst10.bin"));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(z80test_text(printed), z80test_text(expected));
}

INSTANTIATE_TEST_SUITE_P(tapes, z80_z80test,
                         testing::Values("z80full", "z80doc", "z80flags", "z80docflags", "z80ccf", "z80memptr"));

}  // namespace
