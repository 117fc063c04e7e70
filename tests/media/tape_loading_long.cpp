// Tapes of the shared media, rendered by the readers and loaded by the real ROM loader. Each
// test program prints a line when it has loaded, so the text on the screen tells whether the
// edges of every block kind came out right.
#include "media/tape_deck.h"
#include "media/tape_readers.h"
#include "media/rom_patches.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "support/settings.h"
#include "support/startup.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>

// The 32 x 24 character cells of the 48K screen matched against the ROM's character set.
static std::string screen_text() {
    const uint8_t* font = rom + 0x3D00;   // characters 32-127 in the 48 BASIC ROM (slot 0 on the 48K)
    if (ZX > 48) font = rom + 0x4000 + 0x3D00;
    std::string text;
    for (int row = 0; row < 24; row++) {
        for (int col = 0; col < 32; col++) {
            uint8_t cell[8];
            for (int k = 0; k < 8; k++) {
                int address = ((row & 0x18) << 8) + ((row & 7) << 5) + col + (k << 8);
                cell[k] = mem[5 * 0x4000 + address];
            }
            char c = '?';
            for (int ch = 32; ch < 128; ch++) {
                if (!memcmp(cell, font + (ch - 32) * 8, 8)) c = (char)ch;
            }
            text += c;
        }
        text += '\n';
    }
    return text;
}

static void hold_keys(std::initializer_list<int> keys) {
    for (int key : keys) keymap_press(key);
    for (int f = 0; f < 4; f++) frame(1, 1);
    keymap_release();
    for (int f = 0; f < 8; f++) frame(1, 1);
}

static int load_tape(const std::string& name, char* data, int length) {
    if (name.ends_with(".tap")) return tap_load((uint8_t*)data, length);
    if (name.ends_with(".tzx")) return tzx_load((uint8_t*)data, length);
    if (name.ends_with(".pzx")) return pzx_load((uint8_t*)data, length);
    return csw_load((uint8_t*)data, length);
}

struct tape_case {
    const char* file;
    int model;
    const char* printed;
};

class tape_loading : public testing::TestWithParam<tape_case> {};

TEST_P(tape_loading, the_rom_loads_the_tape_and_the_program_reports_success) {
    const tape_case& c = GetParam();
    int saved_play = ZX_AUTOPLAY, saved_stop = ZX_AUTOSTOP, saved_headless = headless;
    ZX_AUTOPLAY = 1;   // as a load sets it: the deck restarts after a stop when the loader polls again
    ZX_AUTOSTOP = 0;
    headless = 1;
    boot(c.model, 0);
    keymap_release();
    for (int f = 0; f < 150; f++) frame(1, 1);

    std::string path = std::string(ORVANTIC_SHARED) + "/media/synthetic/tape/" + c.file;
    int length = 0;
    char* data = readfile(path.c_str(), &length);
    ASSERT_NE(data, nullptr) << path;
    ASSERT_EQ(load_tape(c.file, data, length), 1) << c.file;
    free(data);

    if (c.model == 48) {
        hold_keys({ZXKEY_A + 'J' - 'A'});
        hold_keys({ZXKEY_SYMBOL, ZXKEY_A + 'P' - 'A'});
        hold_keys({ZXKEY_SYMBOL, ZXKEY_A + 'P' - 'A'});
    }
    hold_keys({ZXKEY_ENTER});   // on the 128K: "Tape Loader", the first menu entry

    std::string text;
    for (int f = 0; f < 4000; f += 25) {
        for (int i = 0; i < 25; i++) frame(1, 1);
        text = screen_text();
        if (text.find(c.printed) != std::string::npos) break;
    }
    EXPECT_NE(text.find(c.printed), std::string::npos) << c.file << " on " << c.model << ", screen:\n" << text;
    ZX_AUTOPLAY = saved_play;
    ZX_AUTOSTOP = saved_stop;
    headless = saved_headless;
    tape_reset();
}

// Not listed: tzx_id11_turbo_oddtiming.tzx, whose data block has a pilot of 2000 pulses: the ROM
// waits about a second after the first edge before it counts 256 pilot pulse pairs, and 2000
// pulses of 2100 T-states end before that (2600 pulses load). CSW (0x18), jump (0x23) and call
// (0x26) blocks are not followed, so their samples are not listed either.
INSTANTIATE_TEST_SUITE_P(
    synthetic, tape_loading,
    testing::Values(tape_case{"tzxtest_reference.tap", 48, "TAP REFERENCE OK"},
                    tape_case{"tzx_id10_standard.tzx", 48, "ID 10 OK"},
                    tape_case{"tzx_id11_turbo_romtiming.tzx", 48, "ID 11 OK"},
                    tape_case{"tzx_id12_13_14_pure.tzx", 48, "ID 12 13 14 OK"},
                    tape_case{"tzx_id15_direct.tzx", 48, "ID 15 OK"},
                    tape_case{"tzx_id19_generalized.tzx", 48, "ID 19 OK"},
                    tape_case{"tzx_id20_pause_stop.tzx", 48, "ID 20 STOP OK"},
                    tape_case{"tzx_id21_22_group.tzx", 48, "ID 21 22 OK"},
                    tape_case{"tzx_id24_25_loop.tzx", 48, "ID 24 25 LOOP OK"},
                    tape_case{"tzx_id2a_stop48.tzx", 48, "ID 2A 128K OK"},
                    tape_case{"tzx_id2a_stop48.tzx", 128, "ID 2A 128K OK"},
                    tape_case{"tzx_id5a_glue.tzx", 48, "ID 5A GLUE OK"},
                    tape_case{"tzx_info_blocks.tzx", 48, "INFO BLOCKS OK"},
                    tape_case{"tzxtest.pzx", 48, "PZX OK"},
                    tape_case{"tzxtest_stop48.pzx", 48, "PZX STOP OK"},
                    tape_case{"tzxtest_v101_rle.csw", 48, "CSW V1 OK"},
                    tape_case{"tzxtest_v2_zrle.csw", 48, "CSW V2 OK"},
                    tape_case{"tzxtest_v2_rle_22050.csw", 48, "CSW V2 RLE OK"}),
    [](const testing::TestParamInfo<tape_case>& info) {
        std::string name = info.param.file;
        for (char& ch : name)
            if (!isalnum((unsigned char)ch)) ch = '_';
        return name + "_" + std::to_string(info.param.model);
    });
