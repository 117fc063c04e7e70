// The real window under an X server: it opens and shows the 128K start menu, and a file dropped
// on it loads.
#include "tests/e2e/e2e.h"
#include "frontend/app.h"
#include "kits/host/host.h"
#include "machine/machine.h"
#include "support/settings.h"
#include "support/startup.h"
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

TEST(window, opens_and_shows_the_128k_menu) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)";
    plain_picture_settings();
    pid_t program = start_program({orvantic_program()});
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

// The loop runs in this process on the real window; the drop arrives as SDL delivers a file
// dragged onto the window, queued a few passes after start-up. Headless here means no audio and no
// state file beside the test program.
static int drop_passes;

static bool drop_then_run_a_while() {
    if (++drop_passes == 5) {
        SDL_Event drop{};
        drop.type = SDL_DROPFILE;
        drop.drop.file = SDL_strdup((std::string(ORVANTIC_SHARED) + "/media/snapshots/z80/p48k.z80").c_str());
        SDL_PushEvent(&drop);
    }
    return drop_passes >= 100;
}

TEST(window, a_file_dropped_on_the_window_loads) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const int saved_headless = headless;
    headless = 1;
    static char name[] = "orvantic";
    static char* argv[] = {name, nullptr};
    init_argcv(1, argv);
    drop_passes = 0;
    app_stop_when = drop_then_run_a_while;
    const int failed = app_run(&host_sdl, 128, 1000, true);
    app_stop_when = nullptr;
    host = &host_null;
    headless = saved_headless;
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_FALSE(ZX_PLAYER) << "this test program holds a player's marker: a player takes no drops";
    EXPECT_EQ(drop_passes, 100) << "the loop ran until the snapshot had shown itself";
    EXPECT_EQ(failed, 0) << "the dropped file loaded";
    EXPECT_EQ(ZX, 48) << "the snapshot's model";
    const std::vector<uint8_t> screen(mem + 5 * 0x4000, mem + 5 * 0x4000 + 6912);
    EXPECT_NE(screen_text_joined(screen).find("   1>REM"), std::string::npos) << screen_text_joined(screen);
}
