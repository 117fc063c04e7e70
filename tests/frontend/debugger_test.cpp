// Debugger overlay: the panel's text read back from the dbg layer for a machine state set up by
// hand, and the listing's lines against the disassembler.
#include "frontend/app.h"
#include "frontend/debugger.h"
#include "frontend/font.h"
#include "frontend/ui.h"
#include "kits/z80/z80dasm.h"
#include "machine/display.h"
#include "machine/fdc.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include "media/rom_patches.h"
#include "support/settings.h"
#include <gtest/gtest.h>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the fixed-pitch text drawn at (x0, y0) back from a layer: each 7-pixel cell is matched
// against the ASCII glyphs by its ink pixels. The column a cell shares with its left neighbour
// may carry that neighbour's ink, so there the cell only has to cover the glyph.
std::string read_line(const bitmap_t* layer, int x0, int y0, int cells) {
    std::string text;
    for (int cell = 0; cell < cells; cell++) {
        const int x = x0 + 7 * cell;
        char found = '?';
        int matches = 0;
        for (int c = ' '; c < 0x7F; c++) {
            const int index = ui_find_index(c);
            const uint64_t glyph = index < 0 ? 0 : bescii_bit[index].bits;
            bool match = true;
            for (int row = 0; row < 8 && match; row++)
                for (int column = 0; column < 7 && match; column++) {
                    const bool glyph_ink = (glyph >> ((7 - row) * 8 + 7 - column)) & 1;
                    const bool layer_ink = layer->pix[(y0 + row) * APP_W + x + column] == ui_ff;
                    match = column == 0 ? (layer_ink || !glyph_ink) : layer_ink == glyph_ink;
                }
            if (match) found = char(c), matches++;
        }
        text += matches == 1 ? found : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::vector<std::string> read_lines(const bitmap_t* layer, int x0, int y0, int lines) {
    std::vector<std::string> text;
    for (int line = 0; line < lines; line++) text.push_back(read_line(layer, x0, y0 + 8 * line, 53));
    return text;
}

constexpr uint8_t code[] = {
    0x3E, 0x05,              // LD A,$05
    0xDD, 0x21, 0x34, 0x12,  // LD IX,$1234
    0xED, 0xB0,              // LDIR
    0xCB, 0x7E,              // BIT 7,(HL)
    0x10, 0xFE,              // DJNZ $800A
    0xC3, 0x00, 0x80,        // JP $8000
};

struct debugger_fixture : ::testing::Test {
    int saved_debug = ZX_DEBUG;
    bitmap_t* saved_dbg = dbg;
    bitmap_t* layer = bitmap_new(APP_W, APP_H);

    // A 128K machine with ROM 1 and bank 3 paged in, every register set, code at 0x8000 in bank 2,
    // bank 3 filled with 0xFF and the rest of the RAM empty.
    void SetUp() override {
        boot(128, 0);
        memset(mem, 0, 0x40000);
        port_0x7ffd(0x13);
        memcpy(mem + 2 * 0x4000, code, sizeof(code));
        memset(mem + 3 * 0x4000, 0xFF, 0x4000);
        cpu.af = 0x1241, cpu.af2 = 0xAF2F, cpu.bc = 0x0BC1, cpu.bc2 = 0x0BC2, cpu.pc = 0x8000;
        cpu.de = 0xDE01, cpu.de2 = 0xDE02, cpu.hl = 0x4801, cpu.hl2 = 0x4802, cpu.sp = 0xFFF0;
        cpu.iff1 = 1, cpu.iff2 = 0, cpu.im = 2, cpu.i = 0x3F, cpu.r = 0x5A, cpu.ix = 0x1234, cpu.iy = 0x5C3A;
        ay_current_reg = 7;
        for (int i = 0; i < 16; i++) ay_registers[i] = i * 0x11;
        ZXBorderColor = 2;
        rom_patches = 1;
        page2a = 0x04;
        fdc.motor = 1;
        dbg = layer;
    }
    void TearDown() override {
        ZX_DEBUG = saved_debug;
        dbg = saved_dbg;
        bitmap_free(layer);
        rom_patches = 0;
        fdc.motor = 0;
        boot(128, 0);
    }
};

TEST_F(debugger_fixture, panel_shows_status_registers_paging_checksums_and_listing) {
    ZX_DEBUG = 1;
    strcpy(status, "0m00s 50.00fps 128 mem1523 13 00 8000");
    debugger_frame();
    EXPECT_EQ(read_line(layer, 5, 22, 53), "0m00s 50.00fps 128 mem1523 13 00 8000");
    const std::vector<std::string> expected_regs = {
        "af:1241,af'af2f,bc:0bc1,bc':0bc2,pc:8000,SZYHXPNC",
        "de:de01,de'de02,hl:4801,hl':4802,sp:fff0,01000001",  // F = 0x41 under its flag letters
        "iff0100,im:0002,ir:3f5a,ix :1234,iy:5c3a",
        "ay reg7 00112233445566778899aabbccddeeff",
        // bank 2 (the code) 71, bank 3 (all 0xFF) 91, every empty bank 00
        "mem1523 00007191000000000000000000000000",
        "FE:02 2A:04 128:13 LED:1 MOD:01",
    };
    EXPECT_EQ(read_lines(layer, 5, 38, 6), expected_regs);
    const std::vector<std::string> expected_listing = {
        "1523 8000: LD A,$05       3E 05",
        "1523 8002: LD IX,$1234    DD 21 34 12",
        "1523 8006: LDIR           ED B0",
        "1523 8008: BIT 7,(HL)     CB 7E",
        "1523 800A: DJNZ $800A     10 FE",
        "1523 800C: JP $8000       C3 00 80",
        "1523 800F: NOP            00",
    };
    EXPECT_EQ(read_lines(layer, 5, 93, 7), expected_listing);
    EXPECT_EQ(read_line(layer, 5, 93 + 21 * 8, 53), "1523 801E: NOP            00") << "22 instructions";
    EXPECT_EQ(read_line(layer, 5, 93 + 22 * 8, 53), "");
    EXPECT_FALSE(bitmap_blank(layer));
    EXPECT_EQ(layer->pix[300 * APP_W + 380], rgba(0, 0, 0, 128)) << "translucent black behind the text";

    ZX_DEBUG = 0;
    const uint32_t generation = layer->generation;
    debugger_frame();
    EXPECT_TRUE(bitmap_blank(layer)) << "the layer empties when the debugger is off";
    EXPECT_NE(layer->generation, generation);
}

TEST_F(debugger_fixture, heading_and_locked_paging) {
    port_0x7ffd(0x2F);  // screen in bank 7, bank 7 at 0xC000, paging locked
    std::istringstream dump(regs("boot"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(dump, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "--- boot ---");
    EXPECT_EQ(lines[6].substr(0, 8), "mem0727!");
    EXPECT_EQ(lines[7].substr(0, 19), "FE:02 2A:04 128:2f ") << "the locked value stays on show";
}

// Each line of the listing carries the disassembler's own text for the bytes at its address, and the
// next line starts where the disassembler says the instruction ends, including a lone index prefix.
TEST_F(debugger_fixture, listing_follows_the_disassembler) {
    const uint8_t tricky[] = {0xDD, 0x00, 0xFD, 0xCB, 0x05, 0xC6, 0xED, 0x00, 0x18, 0xF8};
    memcpy(mem + 2 * 0x4000 + 0x100, tricky, sizeof(tricky));
    std::istringstream listing(dis(0x8100, 5));
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"8100", "NOP*"}, {"8101", "NOP"}, {"8102", "SET 0,(IY+$05)"}, {"8106", "NOP*"}, {"8108", "JR $8102"}};
    for (const auto& [address, mnemonic] : expected) {
        std::string line;
        ASSERT_TRUE(std::getline(listing, line));
        EXPECT_EQ(line.substr(5, 4), address) << line;
        EXPECT_EQ(line.substr(11, strlen(mnemonic)), mnemonic) << line;
    }
    EXPECT_EQ(dasm_pc, 0x810A) << "the last instruction read ends the listing";
    EXPECT_EQ(mem[2 * 0x4000 + 0x100], 0xDD) << "reading never writes";
}

}  // namespace
