// The main loop on real files, in this process with the null window: run-ahead shows the next
// frame without changing the emulation, and fast tape lifts the pacing while a tape loads only.
#include "frontend/app.h"
#include "kits/host/host.h"
#include "machine/machine.h"
#include "support/bitmap.h"
#include "support/settings.h"
#include "support/startup.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string tape = std::string(ORVANTIC_SHARED) + "/media/synthetic/tape/tzxtest_reference.tap";

// A 48K snapshot whose program counts interrupts into the first byte of the screen: every frame
// shows a different picture, whatever the phase of the interrupt within the frame.
std::string frame_counter_snapshot() {
    std::string z80(30, '\0');
    auto le16 = [&](int at, int value) { z80[at] = char(value & 0xFF), z80[at + 1] = char(value >> 8); };
    le16(4, 0x4000);    // HL: the byte counted
    le16(6, 0x8001);    // PC, at the HALT, interrupts on
    le16(8, 0xFF00);    // SP
    z80[10] = 0x3F;     // I
    z80[12] = 7 << 1;   // white border, memory stored as it is
    le16(23, 0x5C3A);   // IY, as the ROM's interrupt routine wants it
    z80[27] = z80[28] = 1;
    z80[29] = 1;        // IM 1
    std::string ram(0xC000, '\0');
    const char program[] = {'\xFB', '\x76', '\x34', '\x18', '\xFC'};   // EI; HALT; INC (HL); JR to the HALT
    ram.replace(0x4000, sizeof program, program, sizeof program);
    ram[0x1800] = 0x38;   // the counter's cell: black ink on white paper
    const std::string path = ::testing::TempDir() + "orvantic-frame-counter.z80";
    FILE* file = fopen(path.c_str(), "wb");
    fwrite(z80.data(), 1, z80.size(), file);
    fwrite(ram.data(), 1, ram.size(), file);
    fclose(file);
    return path;
}

// What a run leaves: the picture shown and the machine kept.
struct outcome {
    std::vector<uint32_t> picture;
    std::vector<uint8_t> screen;   // bank 5, where the 48K keeps its screen
};

// Loop passes counted by the window backend: each ends by presenting or, when its picture is not
// shown (the null window has no display), by polling once; a paced pass asks the clock more than
// once while it waits for its period.
int clock_reads, passes, paced_passes;
double fake_elapsed() {
    clock_reads++;
    return 0.015;   // under a frame's period: pacing waits a little, and a pass that is not paced goes on
}
void count_pass() {
    passes++;
    if (clock_reads > 1) paced_passes++;
    clock_reads = 0;
}
void counting_poll() {
    count_pass();
    host_null.poll();
}
void counting_present(const host_layer* layers, int count) {
    count_pass();
    host_null.present_layers(layers, count);
}
host_backend counting_host() {
    host_backend counting = host_null;
    counting.elapsed = fake_elapsed;
    counting.poll = counting_poll;
    counting.present_layers = counting_present;
    return counting;
}

outcome run(const host_backend* window, int frames, bool realtime, const std::string& file = tape) {
    char cwd[4096];
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    static std::vector<char*> argv;
    argv = {(char*)"orvantic", (char*)file.c_str(), nullptr};
    init_argcv(2, argv.data());
    clock_reads = passes = paced_passes = 0;
    EXPECT_EQ(app_run(window, 48, frames, realtime), 0);
    EXPECT_EQ(chdir(cwd), 0);   // start-up moved to the executable's folder
    return {std::vector<uint32_t>(app->pix, app->pix + APP_W * APP_H), std::vector<uint8_t>(mem + 5 * 0x4000, mem + 5 * 0x4000 + 6912)};
}

struct loop : ::testing::Test {
    int saved_headless = headless, saved_runahead = ZX_RUNAHEAD, saved_fasttape = ZX_FASTTAPE;
    void SetUp() override {
        headless = 1;
        static bool warmed = (run(&host_null, 1, false), true);   // the loader snapshots are made on first use
        (void)warmed;
    }
    void TearDown() override {
        host = &host_null;   // the run left its backend in use
        headless = saved_headless;
        ZX_RUNAHEAD = saved_runahead;
        ZX_FASTTAPE = saved_fasttape;
    }
};

}  // namespace

// The window shows the machine one frame ahead of the state it keeps: after a run with run-ahead,
// the kept screen is the one a plain run reaches after some number of frames, and the picture
// shows the count the plain run reaches a frame later. (The counter tells which frame: the hidden
// frame raises its interrupt at its first T-state, so the runs may count differently from the load,
// and the CPU of the two runs may stand a few T-states apart.)
TEST_F(loop, runahead_shows_one_frame_beyond_the_kept_state) {
    const std::string counter = frame_counter_snapshot();
    ZX_RUNAHEAD = 1;
    const outcome ahead = run(&host_null, 50, false, counter);
    ZX_RUNAHEAD = 0;
    const int kept_frames = ahead.screen[0];
    ASSERT_GT(kept_frames, 40);
    const outcome plain = run(&host_null, kept_frames + 1, false, counter);   // the first pass loads the file
    const outcome plain_next = run(&host_null, kept_frames + 2, false, counter);
    ASSERT_EQ(plain.screen[0], kept_frames);
    EXPECT_TRUE(ahead.screen == plain.screen) << "the frame run ahead is undone";
    // The counter's eight pixels, top left of the paper, show the next frame's count.
    auto counter_pixels = [](const outcome& o) { return std::vector<uint32_t>(o.picture.begin() + 56 * APP_W + 64, o.picture.begin() + 56 * APP_W + 72); };
    EXPECT_EQ(counter_pixels(ahead), counter_pixels(plain_next)) << "the picture is the next frame's";
    EXPECT_NE(counter_pixels(ahead), counter_pixels(plain));
    remove(counter.c_str());
}

// Realtime passes are paced, except while the loader reads the tape; the program loads alike.
TEST_F(loop, fast_tape_runs_unpaced_while_the_tape_loads) {
    static const host_backend counting = counting_host();
    ZX_RUNAHEAD = 0;
    ZX_FASTTAPE = 1;
    run(&counting, 500, true);
    const int fast_passes = passes - paced_passes;
    EXPECT_EQ(passes, 500);
    EXPECT_GT(fast_passes, 300) << "the load takes most of the run";
    EXPECT_GT(paced_passes, 0) << "the program runs paced once loaded";
    ZX_FASTTAPE = 0;
    run(&counting, 60, true);
    EXPECT_EQ(paced_passes, passes) << "without fast tape every pass is paced";
}
