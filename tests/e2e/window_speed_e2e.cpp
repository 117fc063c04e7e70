// The program's speed in the real window under an X server: a 38 KB standard-speed tape loads with
// fast tape to its program in seconds, and at normal speed the machine keeps its 50 frames a second
// while the interface layers are shown over it.
#include "tests/e2e/counting_program.h"
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace std::chrono;

// Share of the character cells with a picture in `expected` (a screen dump) that the window shows
// the same, up to which of the two colours is the lighter.
static double cells_shown(const std::vector<uint8_t>& window, const std::vector<uint8_t>& expected) {
    if (window.size() != 6912 || expected.size() != 6912) return 0;
    int pictured = 0, same = 0;
    for (int row = 0; row < 24; row++)
        for (int column = 0; column < 32; column++) {
            bool uniform = true, equal = true, inverse = true;
            for (int line = 0; line < 8; line++) {
                const int at = ((row & 0x18) << 8) + (line << 8) + ((row & 7) << 5) + column;
                uniform &= expected[at] == 0 || expected[at] == 0xFF;
                equal &= window[at] == expected[at];
                inverse &= window[at] == (uint8_t)~expected[at];
            }
            if (uniform) continue;
            pictured++;
            same += equal || inverse;
        }
    return pictured ? (double)same / pictured : 0;
}

TEST(window_speed, fast_tape_loads_a_38k_tape_to_its_program) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)";
    const std::string tape = std::string(ORVANTIC_SHARED) + "/media/tape/tap/JBA11MSK.tap";
    // The game's first screen, its control menu, as the 128K the window starts shows it.
    const std::string folder = temp_folder();
    ASSERT_EQ(run_program({"--headless", "--frames", "13000", "--scr", folder + "/menu.scr", tape}), 0);
    const std::vector<uint8_t> menu = read_bytes(folder + "/menu.scr");
    plain_picture_settings();
    const auto start = steady_clock::now();
    pid_t program = start_program({orvantic_program(), tape});
    ASSERT_GT(program, 0);
    std::string dump = folder + "/window.xwd";
    double shown = 0;
    while (shown < 0.9 && steady_clock::now() - start < seconds(120)) {
        std::this_thread::sleep_for(milliseconds(50));
        shown = cells_shown(window_paper(dump_window(dump)), menu);
    }
    const double seconds_taken = duration<double>(steady_clock::now() - start).count();
    EXPECT_EQ(stop_program(program), 0) << "the program leaves through its normal exit";
    forget_saved_state();
    ASSERT_GE(shown, 0.9) << "the game never showed its menu";
    printf("[ window speed ] JBA11MSK.tap (38 KB, standard speed) in the window with fast tape: the game's menu after %.2f s\n",
           seconds_taken);
}

TEST(window_speed, normal_speed_keeps_50_frames_a_second_with_the_interface_shown) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)";
    const std::string sna = counting_program_file();
    ASSERT_FALSE(sna.empty());
    plain_picture_settings();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    pid_t program = start_program({orvantic_program(), sna});
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_GT(program, 0);
    std::string dump = temp_folder() + "/window.xwd";
    long frames = -1;
    for (int attempt = 0; attempt < 40 && frames < 0; attempt++) {
        std::this_thread::sleep_for(milliseconds(500));
        frames = window_count(dump);
    }
    if (frames < 0) {
        stop_program(program);
        FAIL() << "the window never showed the program's frame count";
    }
    // The pointer at the window's left edge slides the side panel in: the interface layer then
    // darkens the border there.
    auto edge_brightness = [&] {
        std::vector<int> canvas = window_canvas(dump_window(dump));
        long sum = 0;
        if (canvas.empty()) return -1L;
        for (int y = 100; y < 200; y++)
            for (int x = 2; x < 20; x++) sum += canvas[y * 384 + x];
        return sum / (100 * 18);
    };
    const long plain = edge_brightness();
    pid_t move = start_program({"xdotool", "search", "--name", "orvantic", "mousemove", "--window", "%1", "20", "300"});
    ASSERT_GT(move, 0);
    finish_program(move);
    std::this_thread::sleep_for(seconds(1));
    const long shown = edge_brightness();
    const long first = window_count(dump);
    const long long waited_before = runqueue_wait(program);
    const auto from = steady_clock::now();
    std::this_thread::sleep_for(seconds(5));
    const long last = window_count(dump);
    const double interval = duration<double>(steady_clock::now() - from).count();
    const double rate = (last - first) / interval;
    const double starved = (runqueue_wait(program) - waited_before) / 1e9 / interval;
    const long still_shown = edge_brightness();
    EXPECT_EQ(stop_program(program), 0);
    forget_saved_state();
    printf("[ window speed ] normal speed with the side panel shown: %.1f frames a second (border brightness %ld, "
           "%ld with the panel; waited for a processor %.0f%% of the time)\n", rate, plain, shown, starved * 100);
    EXPECT_LT(shown, plain) << "the interface layer was not shown";
    EXPECT_LT(still_shown, plain) << "the interface layer went away";
    ASSERT_GE(first, 0);
    ASSERT_GE(last, 0);
    // Falling behind is a fault unless the program spent a fifth of the time waiting for a processor.
    EXPECT_TRUE(rate > 45.0 || starved > 0.2) << "the machine fell behind its 50 frames a second: " << rate;
}
