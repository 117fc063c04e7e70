// The real window under an X server: it opens and shows the 128K start menu.
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

static pid_t spawn(std::vector<std::string> args, const char* out = "/dev/null") {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

static int wait_for(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t)b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Reads an X window dump (24-bit TrueColor, 32 bits per pixel) as a dark/light picture of the
// Spectrum paper, packed like a screen dump so the ROM text can be read back.
static std::vector<uint8_t> window_paper(const std::vector<uint8_t>& xwd) {
    std::vector<uint8_t> scr(6912, 0);
    if (xwd.size() < 100) return {};
    uint32_t header = be32(xwd, 0), bpp = be32(xwd, 44), stride = be32(xwd, 48), ncolors = be32(xwd, 76);
    uint32_t width = be32(xwd, 80), height = be32(xwd, 84), byte_order = be32(xwd, 28);
    size_t pixels = header + ncolors * 12;
    if (bpp != 32 || width < 384 || height < 304 || xwd.size() < pixels + (size_t)stride * height) return {};
    // The canvas keeps its aspect inside the window; find its scale and offset.
    double scale = std::min(width / 384.0, height / 304.0);
    double x0 = (width - 384 * scale) / 2, y0 = (height - 304 * scale) / 2;
    std::vector<int> light(256 * 192);
    for (int y = 0; y < 192; y++)
        for (int x = 0; x < 256; x++) {
            size_t px = (size_t)(x0 + (64 + x + 0.5) * scale), py = (size_t)(y0 + (56 + y + 0.5) * scale);
            const uint8_t* p = &xwd[pixels + py * stride + px * 4];
            int r = byte_order ? p[1] : p[2], g = byte_order ? p[2] : p[1], b = byte_order ? p[3] : p[0];
            light[y * 256 + x] = r * 3 + g * 6 + b;
        }
    // Two colours per character cell: split each cell at the middle of its own range, so text
    // reads whatever its ink and paper (an inverse cell decodes as inverse text).
    for (int cy = 0; cy < 192; cy += 8)
        for (int cx = 0; cx < 256; cx += 8) {
            int lo = 1 << 30, hi = -1;
            for (int y = cy; y < cy + 8; y++)
                for (int x = cx; x < cx + 8; x++) lo = std::min(lo, light[y * 256 + x]), hi = std::max(hi, light[y * 256 + x]);
            for (int y = cy; y < cy + 8; y++)
                for (int x = cx; x < cx + 8; x++)
                    if (hi - lo > 100 && light[y * 256 + x] < (lo + hi) / 2)
                        scr[((y & 0xC0) << 5) + ((y & 7) << 8) + ((y & 0x38) << 2) + x / 8] |= 0x80 >> (x & 7);
        }
    return scr;
}

TEST(window, opens_and_shows_the_128k_menu) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)";
    // The program resumes from the state file it left beside itself; start from a fresh machine.
    std::string exe = ORVANTIC_EXE;
    unlink((exe.substr(0, exe.rfind('/')) + "/Orvantic.sav").c_str());
    pid_t program = spawn({ORVANTIC_EXE});
    ASSERT_GT(program, 0);
    std::string dump = temp_folder() + "/window.xwd";
    std::string text;
    for (int attempt = 0; attempt < 20 && text.find("128 BASIC") == std::string::npos; attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pid_t xwd = spawn({"xwd", "-silent", "-name", "orvantic"}, dump.c_str());
        if (xwd > 0 && wait_for(xwd) == 0) text = screen_text_joined(window_paper(read_bytes(dump)));
    }
    EXPECT_NE(text.find("128 BASIC"), std::string::npos) << text;
    EXPECT_NE(text.find("Tape Loader"), std::string::npos) << text;

    // Keys typed into the window reach the Spectrum keyboard: cursor down and ENTER pick 128 BASIC,
    // whose editor replaces the menu.
    pid_t keys = spawn({"xdotool", "search", "--name", "orvantic", "windowfocus", "--sync", "key", "--delay", "150",
                        "Down", "Return"});
    ASSERT_GT(keys, 0);
    wait_for(keys);
    bool editor = false;
    for (int attempt = 0; attempt < 20 && !editor; attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pid_t xwd = spawn({"xwd", "-silent", "-name", "orvantic"}, dump.c_str());
        if (xwd > 0 && wait_for(xwd) == 0) text = screen_text_joined(window_paper(read_bytes(dump)));
        editor = text.find("Tape Loader") == std::string::npos && text.find("128 BASIC") != std::string::npos;
    }
    kill(program, SIGTERM);
    EXPECT_EQ(wait_for(program), 0) << "the program leaves through its normal exit";
    EXPECT_TRUE(editor) << text;
}
