// Z80 disassembler: texts of every group, lengths against the instruction format.
#include "kits/z80/z80dasm.h"

#include "kits/z80/z80.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>

namespace {

// Bytes past the end of the fixture read as zero, as in memory that follows an instruction.
struct dasm_fixture {
    uint8_t bytes[8] = {};
    int reads = 0;
    std::string text;
};

uint8_t fixture_read(void* user) {
    dasm_fixture* fixture = (dasm_fixture*)user;
    return fixture->reads < 8 ? fixture->bytes[fixture->reads++] : 0;
}

void fixture_write(char c, void* user) { ((dasm_fixture*)user)->text += c; }

struct dasm_result {
    std::string text;
    int length;
    int reads;
};

dasm_result disassemble(std::initializer_list<uint8_t> bytes, uint16_t pc = 0x8000) {
    dasm_fixture fixture;
    int i = 0;
    for (uint8_t byte : bytes) fixture.bytes[i++] = byte;
    uint16_t next = z80dasm_op(pc, fixture_read, fixture_write, &fixture);
    return {fixture.text, (uint16_t)(next - pc), fixture.reads};
}

std::string hex_bytes(std::initializer_list<uint8_t> bytes) {
    std::string text;
    char digits[4];
    for (uint8_t byte : bytes) {
        snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    return text;
}

struct text_case {
    std::initializer_list<uint8_t> bytes;
    uint16_t pc;
    const char* text;
    int length;
};

constexpr text_case text_cases[] = {
    // unprefixed
    {{0x00}, 0x8000, "NOP", 1},
    {{0x01, 0x34, 0x12}, 0x8000, "LD BC,$1234", 3},
    {{0x08}, 0x8000, "EX AF,AF'", 1},
    {{0x22, 0x00, 0x5C}, 0x8000, "LD ($5C00),HL", 3},
    {{0x3A, 0xFF, 0xFF}, 0x8000, "LD A,($FFFF)", 3},
    {{0x36, 0xAB}, 0x8000, "LD (HL),$AB", 2},
    {{0x66}, 0x8000, "LD H,(HL)", 1},
    {{0x76}, 0x8000, "HALT", 1},
    {{0x8F}, 0x8000, "ADC A,A", 1},
    {{0x96}, 0x8000, "SUB (HL)", 1},
    {{0xFE, 0x10}, 0x8000, "CP $10", 2},
    {{0xC7}, 0x8000, "RST $00", 1},
    {{0xFF}, 0x8000, "RST $38", 1},
    {{0xD3, 0xFE}, 0x8000, "OUT ($FE),A", 2},
    {{0xDB, 0x1F}, 0x8000, "IN A,($1F)", 2},
    {{0xE3}, 0x8000, "EX (SP),HL", 1},
    {{0xE9}, 0x8000, "JP (HL)", 1},
    {{0xEB}, 0x8000, "EX DE,HL", 1},
    {{0xF9}, 0x8000, "LD SP,HL", 1},
    {{0xCD, 0x34, 0x12}, 0x8000, "CALL $1234", 3},
    {{0xFC, 0x00, 0x80}, 0x8000, "CALL M,$8000", 3},
    {{0xE2, 0xCD, 0xAB}, 0x8000, "JP PO,$ABCD", 3},
    // relative jumps show the target, wrapping in 16 bits both ways
    {{0x10, 0xFE}, 0x8000, "DJNZ $8000", 2},
    {{0x18, 0x00}, 0x1234, "JR $1236", 2},
    {{0x18, 0x80}, 0x0010, "JR $FF92", 2},
    {{0x20, 0x05}, 0xFFFE, "JR NZ,$0005", 2},
    {{0x38, 0x7F}, 0x8000, "JR C,$8081", 2},
    // CB
    {{0xCB, 0x00}, 0x8000, "RLC B", 2},
    {{0xCB, 0x1D}, 0x8000, "RR L", 2},
    {{0xCB, 0x36}, 0x8000, "SLL (HL)", 2},
    {{0xCB, 0x3F}, 0x8000, "SRL A", 2},
    {{0xCB, 0x7E}, 0x8000, "BIT 7,(HL)", 2},
    {{0xCB, 0x87}, 0x8000, "RES 0,A", 2},
    {{0xCB, 0xFF}, 0x8000, "SET 7,A", 2},
    // ED, with the undocumented codes
    {{0xED, 0x4A}, 0x8000, "ADC HL,BC", 2},
    {{0xED, 0x62}, 0x8000, "SBC HL,HL", 2},
    {{0xED, 0x43, 0x34, 0x12}, 0x8000, "LD ($1234),BC", 4},
    {{0xED, 0x6B, 0x00, 0x40}, 0x8000, "LD HL,($4000)", 4},
    {{0xED, 0x7B, 0xFE, 0xFF}, 0x8000, "LD SP,($FFFE)", 4},
    {{0xED, 0x44}, 0x8000, "NEG", 2},
    {{0xED, 0x7C}, 0x8000, "NEG", 2},
    {{0xED, 0x45}, 0x8000, "RETN", 2},
    {{0xED, 0x4D}, 0x8000, "RETI", 2},
    {{0xED, 0x5D}, 0x8000, "RETN", 2},
    {{0xED, 0x4E}, 0x8000, "IM 0", 2},
    {{0xED, 0x56}, 0x8000, "IM 1", 2},
    {{0xED, 0x76}, 0x8000, "IM 1", 2},
    {{0xED, 0x7E}, 0x8000, "IM 2", 2},
    {{0xED, 0x70}, 0x8000, "IN F,(C)", 2},
    {{0xED, 0x71}, 0x8000, "OUT (C),0", 2},
    {{0xED, 0x78}, 0x8000, "IN A,(C)", 2},
    {{0xED, 0x57}, 0x8000, "LD A,I", 2},
    {{0xED, 0x4F}, 0x8000, "LD R,A", 2},
    {{0xED, 0x6F}, 0x8000, "RLD", 2},
    {{0xED, 0xA3}, 0x8000, "OUTI", 2},
    {{0xED, 0xB0}, 0x8000, "LDIR", 2},
    {{0xED, 0xBB}, 0x8000, "OTDR", 2},
    {{0xED, 0x00}, 0x8000, "NOP*", 2},
    {{0xED, 0x77}, 0x8000, "NOP*", 2},
    {{0xED, 0xA4}, 0x8000, "NOP*", 2},
    {{0xED, 0xCB}, 0x8000, "NOP*", 2},
    {{0xED, 0xED}, 0x8000, "NOP*", 2},
    {{0xED, 0xFF}, 0x8000, "NOP*", 2},
    // DD/FD: index pair, halves, displacements of both signs
    {{0xDD, 0x21, 0x34, 0x12}, 0x8000, "LD IX,$1234", 4},
    {{0xDD, 0x7E, 0x12}, 0x8000, "LD A,(IX+$12)", 3},
    {{0xFD, 0x77, 0xFE}, 0x8000, "LD (IY-$02),A", 3},
    {{0xDD, 0x34, 0x80}, 0x8000, "INC (IX-$80)", 3},
    {{0xFD, 0x35, 0x7F}, 0x8000, "DEC (IY+$7F)", 3},
    {{0xDD, 0x36, 0x05, 0xAB}, 0x8000, "LD (IX+$05),$AB", 4},
    {{0xFD, 0x36, 0xFB, 0x01}, 0x8000, "LD (IY-$05),$01", 4},
    {{0xDD, 0x66, 0x01}, 0x8000, "LD H,(IX+$01)", 3},
    {{0xDD, 0x75, 0x00}, 0x8000, "LD (IX+$00),L", 3},
    {{0xDD, 0x86, 0xFF}, 0x8000, "ADD A,(IX-$01)", 3},
    {{0xDD, 0x64}, 0x8000, "LD IXH,IXH", 2},
    {{0xFD, 0x6C}, 0x8000, "LD IYL,IYH", 2},
    {{0xDD, 0x47}, 0x8000, "NOP*", 1},
    {{0xDD, 0x45}, 0x8000, "LD B,IXL", 2},
    {{0xDD, 0x26, 0x12}, 0x8000, "LD IXH,$12", 3},
    {{0xFD, 0x2D}, 0x8000, "DEC IYL", 2},
    {{0xDD, 0x84}, 0x8000, "ADD A,IXH", 2},
    {{0xFD, 0xBD}, 0x8000, "CP IYL", 2},
    {{0xDD, 0x29}, 0x8000, "ADD IX,IX", 2},
    {{0xFD, 0x39}, 0x8000, "ADD IY,SP", 2},
    {{0xDD, 0x22, 0x00, 0x80}, 0x8000, "LD ($8000),IX", 4},
    {{0xFD, 0x2A, 0x34, 0x12}, 0x8000, "LD IY,($1234)", 4},
    {{0xDD, 0xE9}, 0x8000, "JP (IX)", 2},
    {{0xFD, 0xE3}, 0x8000, "EX (SP),IY", 2},
    {{0xDD, 0xE5}, 0x8000, "PUSH IX", 2},
    {{0xFD, 0xE1}, 0x8000, "POP IY", 2},
    {{0xFD, 0xF9}, 0x8000, "LD SP,IY", 2},
    // a prefix before an opcode that ignores it stands alone
    {{0xDD, 0x00}, 0x8000, "NOP*", 1},
    {{0xDD, 0xEB}, 0x8000, "NOP*", 1},
    {{0xFD, 0x76}, 0x8000, "NOP*", 1},
    {{0xDD, 0xC3, 0x00, 0x00}, 0x8000, "NOP*", 1},
    {{0xFD, 0xED, 0x44}, 0x8000, "NOP*", 1},
    {{0xDD, 0xDD, 0x21, 0x00, 0x00}, 0x8000, "NOP*", 1},
    {{0xDD, 0xFD, 0xCB, 0x00, 0x06}, 0x8000, "NOP*", 1},
    // DD CB d op / FD CB d op, including the result-register forms
    {{0xDD, 0xCB, 0x05, 0x06}, 0x8000, "RLC (IX+$05)", 4},
    {{0xDD, 0xCB, 0x05, 0x00}, 0x8000, "RLC (IX+$05),B", 4},
    {{0xFD, 0xCB, 0xFF, 0x36}, 0x8000, "SLL (IY-$01)", 4},
    {{0xFD, 0xCB, 0xFF, 0x37}, 0x8000, "SLL (IY-$01),A", 4},
    {{0xDD, 0xCB, 0x10, 0x46}, 0x8000, "BIT 0,(IX+$10)", 4},
    {{0xDD, 0xCB, 0x10, 0x41}, 0x8000, "BIT 0,(IX+$10)", 4},
    {{0xDD, 0xCB, 0x80, 0xFE}, 0x8000, "SET 7,(IX-$80)", 4},
    {{0xFD, 0xCB, 0x7F, 0x8A}, 0x8000, "RES 1,(IY+$7F),D", 4},
    {{0xDD, 0xCB, 0x00, 0xDC}, 0x8000, "SET 3,(IX+$00),H", 4},
};

TEST(z80dasm, texts_and_lengths_of_each_group) {
    for (const text_case& c : text_cases) {
        dasm_result result = disassemble(c.bytes, c.pc);
        EXPECT_EQ(result.text, c.text) << hex_bytes(c.bytes);
        EXPECT_EQ(result.length, c.length) << hex_bytes(c.bytes);
    }
}

// Memory that a walk over consecutive instructions reads, as the debugger's listing does.
struct dasm_memory {
    uint8_t bytes[65536] = {};
    uint16_t address = 0;
    std::string text;
};

uint8_t memory_read(void* user) {
    dasm_memory* memory = (dasm_memory*)user;
    return memory->bytes[memory->address++];
}

void memory_write(char c, void* user) { ((dasm_memory*)user)->text += c; }

TEST(z80dasm, listing_steps_over_prefix_chains_and_wraps_at_the_top) {
    static dasm_memory memory;
    constexpr uint8_t program[] = {0xDD, 0xDD, 0xFD, 0x21, 0x34, 0x12, 0xFD, 0xCB, 0x02, 0xC6, 0x10, 0xFA};
    uint16_t start = 0xFFF8;  // the bit instruction lies across the top of memory
    for (unsigned i = 0; i < sizeof program; i++) memory.bytes[(uint16_t)(start + i)] = program[i];
    const char* expected[] = {"NOP*", "NOP*", "LD IY,$1234", "SET 0,(IY+$02)", "DJNZ $FFFE"};
    uint16_t pc = start;
    for (const char* text : expected) {
        memory.address = pc;
        memory.text.clear();
        pc = z80dasm_op(pc, memory_read, memory_write, &memory);
        EXPECT_EQ(memory.text, text);
    }
    EXPECT_EQ(pc, 0x0004);
}

TEST(z80dasm, null_output_still_measures_the_instruction) {
    static dasm_memory memory;
    memory.bytes[0x100] = 0xDD;
    memory.bytes[0x101] = 0x36;
    memory.address = 0x100;
    EXPECT_EQ(z80dasm_op(0x100, memory_read, nullptr, &memory), 0x104);
}

// Instruction length from the Z80's encoding, written independently of the disassembler's
// templates: x = bits 7-6, y = bits 5-3, z = bits 2-0, p = y >> 1, q = y & 1.
int unprefixed_length(uint8_t op) {
    int x = op >> 6, y = (op >> 3) & 7, z = op & 7, q = y & 1;
    if (x == 0) {
        if (z == 0) return y >= 2 ? 2 : 1;                 // DJNZ, JR: displacement
        if (z == 1) return q == 0 ? 3 : 1;                 // LD rr,nn
        if (z == 2) return y >= 4 ? 3 : 1;                 // LD (nn),HL/A and back
        if (z == 6) return 2;                              // LD r,n
        return 1;
    }
    if (x == 3) {
        if (z == 2 || z == 4) return 3;                    // JP cc / CALL cc
        if (op == 0xC3 || op == 0xCD) return 3;
        if (op == 0xD3 || op == 0xDB || z == 6) return 2;  // OUT/IN (n), ALU n
    }
    return 1;
}

bool uses_memory_hl(uint8_t op) {
    int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    if (op == 0x76) return false;
    if (x == 0) return op == 0x34 || op == 0x35 || op == 0x36;
    if (x == 1) return y == 6 || z == 6;
    if (x == 2) return z == 6;
    return false;
}

bool uses_h_l_or_hl(uint8_t op) {
    int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    if (uses_memory_hl(op)) return true;
    switch (op) {
    case 0x09: case 0x19: case 0x29: case 0x39: case 0x21: case 0x22: case 0x2A: case 0x23:
    case 0x2B: case 0x24: case 0x25: case 0x26: case 0x2C: case 0x2D: case 0x2E:
    case 0xE1: case 0xE3: case 0xE5: case 0xE9: case 0xF9:
        return true;
    }
    if (x == 1 && op != 0x76) return y == 4 || y == 5 || z == 4 || z == 5;
    if (x == 2) return z == 4 || z == 5;
    return false;
}

int encoded_length(uint8_t prefix, uint8_t op) {
    if (prefix == 0xCB) return 2;
    if (prefix == 0xED) return (op & 0xC7) == 0x43 ? 4 : 2;  // LD (nn),rr / LD rr,(nn)
    if (prefix == 0xDD || prefix == 0xFD) {
        if (op == 0xCB) return 4;
        if (!uses_h_l_or_hl(op)) return 1;
        return 1 + unprefixed_length(op) + (uses_memory_hl(op) ? 1 : 0);
    }
    return unprefixed_length(op);
}

bool plain_text(const std::string& text) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::string("$(),+-' *").find(c) != std::string::npos))
            return false;
    return true;
}

TEST(z80dasm, every_opcode_has_the_encoded_length_and_plain_text) {
    struct group {
        uint8_t prefix;
        const char* name;
        size_t distinct;  // distinct texts among the group's own opcodes
    };
    // Unprefixed: four codes are prefixes. ED: NEG/RETN/IM mirrors and the NOP* codes
    // collapse. DD/FD: 85 opcodes use HL, H, L or (HL). DDCB: BIT ignores the register field.
    constexpr group groups[] = {{0x00, "unprefixed", 252}, {0xCB, "CB", 256}, {0xED, "ED", 61}, {0xDD, "DD", 85},
                                {0xFD, "FD", 85}};
    for (const group& g : groups) {
        std::set<std::string> texts;
        for (int op = 0; op < 256; op++) {
            if (g.prefix == 0 && (op == 0xCB || op == 0xDD || op == 0xED || op == 0xFD)) continue;
            if ((g.prefix == 0xDD || g.prefix == 0xFD) && op == 0xCB) continue;
            // Operand bytes that are not valid opcodes on their own would show up in the length.
            dasm_result result = g.prefix ? disassemble({g.prefix, (uint8_t)op, 0x85, 0x7A, 0x90})
                                          : disassemble({(uint8_t)op, 0x85, 0x7A, 0x90});
            SCOPED_TRACE(testing::Message() << g.name << " " << std::hex << op << " \"" << result.text << "\"");
            EXPECT_EQ(result.length, encoded_length(g.prefix, (uint8_t)op));
            EXPECT_TRUE(plain_text(result.text));
            bool lone_prefix = (g.prefix == 0xDD || g.prefix == 0xFD) && result.length == 1;
            EXPECT_EQ(result.reads, result.length + (lone_prefix ? 1 : 0));
            if (!lone_prefix) texts.insert(result.text);
        }
        EXPECT_EQ(texts.size(), g.distinct) << g.name;
    }
    for (uint8_t prefix : {0xDD, 0xFD}) {
        std::set<std::string> texts;
        for (int op = 0; op < 256; op++) {
            dasm_result result = disassemble({prefix, 0xCB, 0x85, (uint8_t)op});
            SCOPED_TRACE(testing::Message() << std::hex << (int)prefix << " CB " << op << " \"" << result.text << "\"");
            EXPECT_EQ(result.length, 4);
            EXPECT_EQ(result.reads, 4);
            EXPECT_TRUE(plain_text(result.text));
            EXPECT_NE(result.text.find(prefix == 0xDD ? "(IX-$7B)" : "(IY-$7B)"), std::string::npos);
            texts.insert(result.text);
        }
        EXPECT_EQ(texts.size(), 256u - 7 * 8);
    }
}

// The CPU core and the disassembler must agree on where every instruction ends. The core
// runs each opcode alone in zeroed memory, with registers chosen so that nothing branches:
// conditions false, B = 1 for DJNZ and the repeating I/O, BC = 1 for the repeating moves and
// searches, data pointers away from the code. A relative jump reads a zero displacement and
// lands on the next instruction anyway. Instructions that always leave the straight line
// (JP, CALL, RET, RST, JP (HL), RETN/RETI, HALT) are left to the encoding rules above.
struct core_bench {
    uint8_t memory[65536];
    z80_t cpu;
};

bool always_transfers(uint8_t prefix, uint8_t op) {
    if (prefix == 0xED) return (op & 0xC7) == 0x45;  // RETN, RETI and their mirrors
    if (prefix == 0xCB) return false;
    return op == 0xC3 || op == 0xCD || op == 0xC9 || op == 0xE9 || op == 0x76 || (op & 0xC7) == 0xC7;
}

bool is_conditional(uint8_t op) {
    return op == 0x20 || op == 0x28 || op == 0x30 || op == 0x38 || (op & 0xC7) == 0xC0 || (op & 0xC7) == 0xC2 ||
           (op & 0xC7) == 0xC4;
}

// Distance from start to the next instruction boundary the core reports.
int core_advance(core_bench& bench, uint16_t start, uint8_t prefix, uint8_t op) {
    uint64_t pins = z80_init(&bench.cpu);
    z80_t& cpu = bench.cpu;
    cpu.sp = 0xC000;
    cpu.hl = cpu.de = cpu.ix = cpu.iy = 0x4000;
    bool block_count = prefix == 0xED && (op & 0xE2) == 0xA0;  // LDxR/CPxR count BC
    cpu.bc = block_count ? 0x0001 : 0x0100;
    uint8_t cc = (op >> 3) & 7;  // JR cc uses cc + 4: the same parity
    cpu.f = is_conditional(op) && (cc & 1) ? 0x00 : 0xFF;
    pins = z80_prefetch(&cpu, start);
    int boundaries = 0;
    for (int tick = 0; tick < 1000; tick++) {
        pins = z80_tick(&cpu, pins);
        if (z80_opdone(&cpu) && ++boundaries == 2) return (uint16_t)(z80_get_addr(pins) - start);
        if ((pins & (Z80_MREQ | Z80_RD)) == (Z80_MREQ | Z80_RD))
            pins = z80_set_data(pins, bench.memory[z80_get_addr(pins)]);
        else if ((pins & (Z80_MREQ | Z80_WR)) == (Z80_MREQ | Z80_WR))
            bench.memory[z80_get_addr(pins)] = z80_get_data(pins);
        else if ((pins & (Z80_IORQ | Z80_RD)) == (Z80_IORQ | Z80_RD))
            pins = z80_set_data(pins, 0xFF);
    }
    return -1;
}

// Bytes from start up to the end of the first instruction the CPU sees: a lone prefix is
// its own line in the listing but executes together with what follows it.
int dasm_span(const uint8_t* bytes, uint16_t start) {
    static dasm_memory memory;
    for (int i = 0; i < 8; i++) memory.bytes[(uint16_t)(start + i)] = bytes[(uint16_t)(start + i)];
    uint16_t pc = start;
    for (;;) {
        memory.address = pc;
        uint16_t next = z80dasm_op(pc, memory_read, nullptr, &memory);
        bool lone_prefix = (uint16_t)(next - pc) == 1 && (bytes[pc] == 0xDD || bytes[pc] == 0xFD);
        pc = next;
        if (!lone_prefix) return (uint16_t)(pc - start);
    }
}

TEST(z80dasm, instruction_ends_agree_with_the_cpu_core) {
    static core_bench bench;
    constexpr uint16_t start = 0x8000;
    struct group {
        uint8_t prefix[2];
        int prefix_length;
    };
    constexpr group groups[] = {{{0, 0}, 0},       {{0xCB, 0}, 1},    {{0xED, 0}, 1},   {{0xDD, 0}, 1},
                                {{0xFD, 0}, 1},    {{0xDD, 0xCB}, 2}, {{0xFD, 0xCB}, 2}};
    int compared = 0;
    for (const group& g : groups) {
        for (int op = 0; op < 256; op++) {
            uint8_t outer = g.prefix_length ? g.prefix[0] : 0;
            if (g.prefix_length < 2 && always_transfers(outer, (uint8_t)op)) continue;
            for (uint8_t& byte : bench.memory) byte = 0;
            uint8_t* code = bench.memory + start;
            for (int i = 0; i < g.prefix_length; i++) *code++ = g.prefix[i];
            if (g.prefix_length == 2) *code++ = 0x00;  // displacement
            *code = (uint8_t)op;
            const uint8_t* bytes = bench.memory + start;
            std::string shown = hex_bytes({bytes[0], bytes[1], bytes[2], bytes[3]});
            int expected = dasm_span(bench.memory, start);
            EXPECT_EQ(core_advance(bench, start, outer, (uint8_t)op), expected) << shown;
            compared++;
        }
    }
    EXPECT_GT(compared, 1700);
}

}  // namespace
