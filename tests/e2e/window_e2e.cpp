// The real window under an X server: it opens and shows the 128K start menu.
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

TEST(window, opens_and_shows_the_128k_menu) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)";
    forget_saved_state();
    // The TV effects off, so the text reader sees the plain picture.
    const std::string exe = ORVANTIC_EXE, folder = exe.substr(0, exe.rfind('/'));
    mkdir((folder + "/.Orvantic").c_str(), 0777);
    if (FILE* f = fopen((folder + "/.Orvantic/Orvantic.ini").c_str(), "w")) {
        fputs("ZX_RF=0\nZX_CRT=0\n", f);
        fclose(f);
    }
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
