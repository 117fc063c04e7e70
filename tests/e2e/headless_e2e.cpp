// The headless contract: the picture, the speed line and real-time pacing it promises, and an
// exit status that tells when a file did not load.
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

static const std::string media_folder = std::string(ORVANTIC_SHARED) + "/media/";

struct stats_line {
    int frames = -1;
    double emulated = -1, wall = -1, speed = -1;
};

static stats_line parse_stats(const std::string& out) {
    stats_line s;
    const size_t at = out.find("frames=");
    if (at != std::string::npos)
        sscanf(out.c_str() + at, "frames=%d emulated_s=%lf wall_s=%lf speed=%lfx", &s.frames, &s.emulated, &s.wall, &s.speed);
    return s;
}

// The PNG is the picture the screen dump holds: within each character cell of the paper, set
// pixels in one colour and clear ones in another, and the border in the colour around it.
TEST(headless, screenshot_is_the_picture_of_the_screen) {
    const std::string dir = temp_folder();
    std::string err;
    ASSERT_EQ(run_program({"--headless", "--model", "48", "--frames", "250", "--screenshot", dir + "/shot.png",
                           "--scr", dir + "/shot.scr"}, &err), 0) << err;
    const std::vector<uint8_t> scr = read_bytes(dir + "/shot.scr");
    ASSERT_EQ(scr.size(), 6912u);
    int width = 0, height = 0, channels = 0;
    stbi_uc* png = stbi_load((dir + "/shot.png").c_str(), &width, &height, &channels, 3);
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(width, 384);
    ASSERT_EQ(height, 304);
    auto colour = [&](int x, int y) { const stbi_uc* p = png + (y * 384 + x) * 3; return p[0] << 16 | p[1] << 8 | p[2]; };
    int ink_cells = 0;
    for (int cy = 0; cy < 192; cy += 8)
        for (int cx = 0; cx < 256; cx += 8) {
            int set = -1, clear = -1;
            for (int y = cy; y < cy + 8; y++)
                for (int x = cx; x < cx + 8; x++) {
                    const bool bit = scr[((y & 0xC0) << 5) + ((y & 7) << 8) + ((y & 0x38) << 2) + x / 8] & (0x80 >> (x & 7));
                    int& seen = bit ? set : clear;
                    const int c = colour(64 + x, 56 + y);
                    if (seen < 0) seen = c;
                    ASSERT_EQ(seen, c) << "cell " << cx / 8 << "," << cy / 8;
                }
            if (set >= 0 && clear >= 0) {
                ink_cells++;
                EXPECT_NE(set, clear);
            }
        }
    EXPECT_GT(ink_cells, 20) << "the copyright line";
    EXPECT_EQ(colour(0, 0), colour(64, 56)) << "white border around white paper";
    stbi_image_free(png);
    std::filesystem::remove_all(dir);
}

TEST(headless, stats_prints_one_line_of_speed_figures) {
    std::string out, err;
    ASSERT_EQ(run_program({"--headless", "--model", "48", "--frames", "100", "--stats"}, &err, &out), 0) << err;
    const stats_line s = parse_stats(out);
    EXPECT_EQ(s.frames, 100) << out;
    EXPECT_NEAR(s.emulated, 100 * 69888 / 3500000.0, 0.002) << out;
    EXPECT_GT(s.wall, 0) << out;
    EXPECT_NEAR(s.speed, s.emulated / s.wall, s.speed * 0.05 + 0.1) << out;
}

// Paced to the machine's frame rate, a run never takes less wall time than it emulates (the
// bound is a floor: a slow host only makes it longer).
TEST(headless, realtime_runs_no_faster_than_the_machine) {
    std::string out, err;
    ASSERT_EQ(run_program({"--headless", "--model", "48", "--frames", "50", "--realtime", "--stats"}, &err, &out), 0) << err;
    const stats_line s = parse_stats(out);
    ASSERT_EQ(s.frames, 50) << out;
    EXPECT_GE(s.wall, s.emulated * 0.95) << out;
}

// Files that did not load, or are not what they claim, count as failures; a Z80 snapshot under
// another name still loads.
TEST(headless, files_that_do_not_load_fail_the_run) {
    const std::string dir = temp_folder();
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        return dir + "/" + name;
    };
    std::string text;
    for (int i = 0; i < 10; i++) text += "A plain text file, long enough to be taken for a snapshot.\n";
    std::string tzx("ZXTape!\x1A\x01\x14", 10);
    tzx += std::string("\x10\xE8\x03\x02\x00\x00\x00", 7) + std::string("\x77\x01\x02\x03", 4);   // a block kind no TZX has
    const std::string rzx("RZX!\x00\x0D\x00\x00\x00\x00\x10\x1D\x00\x00\x00", 15);   // a creator block, then no input
    const std::vector<uint8_t> z80 = read_bytes(media_folder + "snapshots/z80/p48k.z80");
    std::filesystem::create_directory(dir + "/games");
    const std::string huge = dir + "/huge.tap";
    std::filesystem::resize_file(write("huge.tap", ""), (64 << 20) + 1);
    struct run_case {
        std::string file;
        int status;
        const char* says;
    } cases[] = {
        {write("notes.txt", text), 2, "cannot open"},
        {write("unknown_block.tzx", tzx + std::string(100, 0)), 2, "cannot open"},
        {write("no_input.rzx", rzx + std::string(100, 0)), 2, "Unable to start playback"},
        {dir + "/games", 2, ""},
        {huge, 2, "larger than 64 MiB"},
        {write("game.bin", std::string(z80.begin(), z80.end())), 0, ""},
    };
    for (const run_case& c : cases) {
        std::string err;
        EXPECT_EQ(run_program({"--headless", "--frames", "5", c.file}, &err), c.status) << c.file << "\n" << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.file << "\n" << err;
    }
    std::filesystem::remove_all(dir);
}
