// Scripted typing for headless runs: key names, and each group held 4 frames then released 4.
#include "tests/machine/cpu_io.h"
#include "frontend/press.h"
#include <gtest/gtest.h>

using namespace cpu_io;

TEST(press, each_group_is_held_four_frames_then_released_four) {
    settings_guard guard;
    boot_model(48);
    ASSERT_EQ(press_start("  j SS+P  enter "), 1);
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
