// The real window under an X server: it opens and shows the 128K start menu.
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

// A window dump as a dark/light picture of the Spectrum paper, packed like a screen dump so the
// ROM text can be read back. Each character cell has two colours: it is split at the middle of
// its own range, so text reads whatever its ink and paper (an inverse cell decodes as inverse text).
static std::vector<uint8_t> window_paper(const std::vector<uint8_t>& xwd) {
    const std::vector<int> canvas = window_canvas(xwd);
    if (canvas.empty()) return {};
    auto light = [&](int x, int y) { return canvas[(56 + y) * 384 + 64 + x]; };
    std::vector<uint8_t> scr(6912, 0);
    for (int cy = 0; cy < 192; cy += 8)
        for (int cx = 0; cx < 256; cx += 8) {
            int lo = 1 << 30, hi = -1;
            for (int y = cy; y < cy + 8; y++)
                for (int x = cx; x < cx + 8; x++) lo = std::min(lo, light(x, y)), hi = std::max(hi, light(x, y));
            for (int y = cy; y < cy + 8; y++)
                for (int x = cx; x < cx + 8; x++)
                    if (hi - lo > 100 && light(x, y) < (lo + hi) / 2)
                        scr[((y & 0xC0) << 5) + ((y & 7) << 8) + ((y & 0x38) << 2) + x / 8] |= 0x80 >> (x & 7);
        }
    return scr;
}

TEST(window, opens_and_shows_the_128k_menu) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)";
    forget_saved_state();
    pid_t program = start_program({ORVANTIC_EXE});
    ASSERT_GT(program, 0);
    std::string dump = temp_folder() + "/window.xwd";
    std::string text;
    // The menu appears item by item; a dump may catch it half drawn.
    auto menu_shown = [&] { return text.find("128 BASIC") != std::string::npos && text.find("Tape Loader") != std::string::npos; };
    for (int attempt = 0; attempt < 20 && !menu_shown(); attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        text = screen_text_joined(window_paper(dump_window(dump)));
    }
    EXPECT_NE(text.find("128 BASIC"), std::string::npos) << text;
    EXPECT_NE(text.find("Tape Loader"), std::string::npos) << text;

    // Keys typed into the window reach the Spectrum keyboard: cursor down and ENTER pick 128 BASIC,
    // whose editor replaces the menu.
    pid_t keys = start_program({"xdotool", "search", "--name", "orvantic", "windowfocus", "--sync", "key", "--delay", "150",
                        "Down", "Return"});
    ASSERT_GT(keys, 0);
    finish_program(keys);
    bool editor = false;
    for (int attempt = 0; attempt < 20 && !editor; attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        text = screen_text_joined(window_paper(dump_window(dump)));
        editor = text.find("Tape Loader") == std::string::npos && text.find("128 BASIC") != std::string::npos;
    }
    EXPECT_EQ(stop_program(program), 0) << "the program leaves through its normal exit";
    EXPECT_TRUE(editor) << text;
}
