// Scripted typing for headless runs: key names, and each group held 4 frames then released 4.
#include "tests/machine/cpu_io.h"
#include "frontend/press.h"
#include "media/tape_deck.h"
#include <gtest/gtest.h>

using namespace cpu_io;

TEST(press, each_group_is_held_four_frames_then_released_four) {
    settings_guard guard;
    boot_model(48);
    ASSERT_EQ(press_start("  j SS+P  enter "), 1);
    press_frame();   // arms the script
    for (int frame = 0; frame < 4; frame++) {
        in(0xFEFE);  // a keyboard scan: two half-rows read in each of five frames
        in(0xFDFE);
        keymap_release();
        press_frame();
        EXPECT_EQ(keys_down(), "");
    }
    in(0xFEFE);
    in(0xFDFE);
    std::string seen;
    for (int frame = 0; frame < 28; frame++) {
        keymap_release();
        press_frame();
        const std::string down = keys_down();
        seen += (down.empty() ? "-" : down) + " ";
    }
    EXPECT_EQ(seen, "J J J J - - - - Ps Ps Ps Ps - - - - e e e e - - - - - - - - ");
}

TEST(press, unknown_or_empty_key_names_are_refused) {
    for (const char* script : {"A B7", "J+", "SHIFT", "+", "ENTER CAPS"})
        EXPECT_EQ(press_start(script), 0) << script;
    EXPECT_EQ(press_start("CS+SS 0 Z SPACE"), 1);
    EXPECT_EQ(press_start(""), 1);
}

// Typing waits for the machine's first keyboard scan: reads of one half-row (a tape loader's BREAK
// check) or scans while a tape plays (between the blocks of a load) do not start it.
TEST(press, typing_starts_at_the_first_keyboard_scan_and_waits_where_told) {
    settings_guard guard;
    boot_model(48);
    ASSERT_EQ(press_start("A WAIT:3 B"), 1);
    auto pass = [] {
        keymap_release();
        press_frame();
        const std::string down = keys_down();
        keyboard_lines_read = 0;   // the test's own reads of the rows are no scan of the machine
        return down.empty() ? std::string("-") : down;
    };
    EXPECT_EQ(pass(), "-");
    in(0x7FFE);   // the loader's BREAK row, again and again
    in(0x7FFE);
    EXPECT_EQ(pass(), "-");
    tape_reset();
    tape_render_pause(10);
    tape_finish();
    mic_on = 1;
    in(0xFEFE);
    in(0xFDFE);
    EXPECT_EQ(pass(), "-") << "a scan while the tape plays";
    tape_reset();
    for (int frame = 0; frame < 4; frame++) {
        in(0xFEFE);
        in(0xFDFE);
        EXPECT_EQ(pass(), "-") << "the ROM may still be setting up";
    }
    in(0xFEFE);
    in(0xFDFE);
    std::string seen;
    for (int frame = 0; frame < 20; frame++) seen += pass() + " ";
    EXPECT_EQ(seen, "A A A A - - - - - - - B B B B - - - - - ");
}

TEST(press, wait_counts_are_checked) {
    for (const char* script : {"WAIT:", "WAIT:x", "WAIT:-1", "WAIT:99999999", "WAIT"})
        EXPECT_EQ(press_start(script), 0) << script;
    EXPECT_EQ(press_start("wait:0 WAIT:50 ENTER"), 1);
}
