// Input recording playback: recorded port bytes replace live input frame by frame, the end is
// reported once, and stopping or replacing a recording hands input back.
#include "media/rzx_player.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/display.h"
#include "machine/ports.h"
#include "support/bitmap.h"
#include "support/startup.h"
#include "tests/kits/rzx_builder.h"
#include "tests/support/captured_alerts.h"
#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string>& alerts = captured_alerts::lines;

struct rzx_player_test : testing::Test {
    captured_alerts capture;
    void SetUp() override {
        boot(48, 0);
        keymap_release();
    }
    // Stopping in TearDown hands input back even when a test fails midway, so no recording carries
    // into the next test.
    void TearDown() override {
        RZX_stop();
    }
};

int load(const std::vector<uint8_t>& file) { return RZX_load(file.data(), (int)file.size()); }

// Maps a 48K address from 0x4000 up to its RAM bank and offset: 0xA000 is bank 2 at offset 0x2000.
uint8_t* ram(uint16_t address) { return mem + (address < 0x8000 ? 5 : address < 0xC000 ? 2 : 0) * 0x4000 + (address & 0x3FFF); }

// A 48K SNA whose program halts until each interrupt (IM 2, a bare EI/RETI handler), then reads
// port 0xFE and port 0x1F once each and stores both bytes from A000h on.
std::vector<uint8_t> reader_snapshot() {
    // A 48K SNA is a 27-byte header followed by the 48 KiB from 0x4000, so address a sits at 27 +
    // a - 0x4000.
    std::vector<uint8_t> sna(27 + 0xC000, 0);
    auto poke = [&](uint16_t address, std::vector<uint8_t> bytes) {
        for (uint8_t b : bytes) sna[27 + address++ - 0x4000] = b;
    };
    poke(0x8000, {0x76,                 // HALT
                  0xDB, 0xFE,           // IN A,(FEh)
                  0x77, 0x23,           // LD (HL),A : INC HL
                  0xDB, 0x1F,           // IN A,(1Fh)
                  0x77, 0x23,           // LD (HL),A : INC HL
                  0x18, 0xF5});         // JR 8000h
    poke(0x90FF, {0x00, 0x95});         // IM 2 vector (bus byte FFh, I = 90h): 9500h
    poke(0x9500, {0xFB, 0xED, 0x4D});   // EI : RETI
    poke(0xFF00, {0x00, 0x80});         // return address popped as PC
    sna[0] = 0x90;                      // I
    sna[9] = 0x00, sna[10] = 0xA0;      // HL = A000h
    // Bit 2 set means interrupts start enabled, so the HALT wakes once a frame.
    sna[19] = 4;                        // IFF2
    sna[23] = 0x00, sna[24] = 0xFF;     // SP = FF00h
    sna[25] = 2;                        // IM 2
    return sna;
}

std::vector<uint8_t> read_shared(const char* name) {
    std::ifstream in(std::string(ORVANTIC_SHARED) + "/media/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(rzx_player_test, recorded_bytes_replace_port_reads_until_the_recording_ends) {
    rzx_builder file;
    file.creator("Tester", 1, 0).snapshot("SNA", reader_snapshot(), true);
    // Each frame reads two bytes. Frame 1 gives 0x10 0x20 and frame 2 gives 0x11 0x21. The third
    // field makes frame 3 repeat frame 2. Frame 4 has only 0x13, so its second read gets 0xFA;
    // after that the recording has ended.
    file.input({{10, {0x10, 0x20}}, {11, {0x11, 0x21}}, {12, {}, 1}, {13, {0x13}}}, true);
    ASSERT_EQ(load(file.bytes), 1);
    EXPECT_EQ(cpu.pc, 0x8000) << "the embedded snapshot is loaded";
    for (int i = 0; i < 8; i++) frame(1, 1);
    const std::vector<uint8_t> stored(ram(0xA000), ram(0xA000) + 10);
    const std::vector<uint8_t> recorded{0x10, 0x20, 0x11, 0x21, 0x11, 0x21, 0x13, 0xFA};
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 8), recorded)
        << "recorded bytes, a repeated frame, and 0xFA when a frame's bytes run out";
    // IN A,(n) puts A on the high address byte, so the first live read, made with A = 0xFA, is of
    // port 0xFAFE, and the next port takes the byte just read.
    EXPECT_EQ(stored[8], inport_(0xFAFE)) << "then live input";
    EXPECT_EQ(stored[9], inport_((uint16_t)(stored[8] << 8 | 0x1F)));
    EXPECT_EQ(rzx_frame, 4);
    EXPECT_EQ(alerts, std::vector<std::string>{"Warning: rzx playback err: -3"}) << "the end is told once";
    EXPECT_EQ(rzx.mode, RZX_IDLE);
}

TEST_F(rzx_player_test, tick_and_port_read_follow_the_frames) {
    rzx_builder file;
    // 1234 is the T-state count playback starts from, read back as rzx_tstates.
    file.input({{5, {7, 8}}, {6, {9}}}, false, 1234);
    boot(128, 0);
    ASSERT_EQ(load(file.bytes), 1);
    EXPECT_TRUE(rzx_replaying());
    EXPECT_EQ(rzx_tstates, 1234);
    // Reads before the first RZX_tick and reads past a frame's bytes both give 0xFA; rzx_last_port
    // keeps the last byte returned.
    EXPECT_EQ(rzx_port_read(), 0xFA) << "nothing recorded before the first interrupt";
    RZX_tick();
    EXPECT_EQ(rzx_port_read(), 7);
    EXPECT_EQ(rzx_port_read(), 8);
    EXPECT_EQ(rzx_port_read(), 0xFA);
    EXPECT_EQ(rzx_last_port, 0xFA);
    RZX_tick();
    EXPECT_EQ(rzx_port_read(), 9);
    EXPECT_EQ(rzx_frame, 2);
    RZX_stop();
    EXPECT_FALSE(rzx_replaying());
    EXPECT_EQ(rzx_frame, 0);
    EXPECT_EQ(rzx_counter, 0u);
    EXPECT_EQ(rzx_last_port, 0);
    RZX_tick();
    EXPECT_TRUE(alerts.empty()) << "a stopped recording says nothing more";
}

TEST_F(rzx_player_test, a_second_recording_replaces_the_first) {
    rzx_builder first, second;
    first.input({{1, {1}}, {1, {2}}, {1, {3}}}, false);
    second.input({{1, {0x55}}}, false);
    ASSERT_EQ(load(first.bytes), 1);
    RZX_tick();
    RZX_tick();
    EXPECT_EQ(rzx_frame, 2);
    ASSERT_EQ(load(second.bytes), 1);
    EXPECT_EQ(rzx_frame, 0);
    RZX_tick();
    EXPECT_EQ(rzx_port_read(), 0x55);
    // The second recording has one frame, so this tick passes its end and gives the only alert;
    // with the first recording still running, this tick would reach its third frame and give no
    // alert.
    RZX_tick();
    EXPECT_EQ(alerts, std::vector<std::string>{"Warning: rzx playback err: -3"});
}

TEST_F(rzx_player_test, loading_and_starting) {
    const uint8_t tape[] = {0x13, 0x00, 0x00, 0x03};
    // Data without the RZX signature, or no data at all, is refused silently; a bare header with
    // the signature is refused with an alert.
    EXPECT_EQ(RZX_load(tape, sizeof tape), 0);
    EXPECT_EQ(RZX_load(nullptr, 10), 0);
    EXPECT_TRUE(alerts.empty()) << "other formats are left to the next reader";
    const uint8_t empty[] = {'R', 'Z', 'X', '!', 0, 13, 0, 0, 0, 0};
    EXPECT_EQ(RZX_load(empty, sizeof empty), 0);
    EXPECT_EQ(alerts, std::vector<std::string>{"Warning: Unable to start playback"});

    char path[] = "/tmp/orvantic-rzx-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    rzx_builder file;
    file.input({{1, {0x42}}}, true);
    ASSERT_EQ(write(fd, file.bytes.data(), file.bytes.size()), (ssize_t)file.bytes.size());
    close(fd);
    EXPECT_EQ(RZX_play(path, 0), 1);
    RZX_tick();
    EXPECT_EQ(rzx_port_read(), 0x42);
    unlink(path);
    alerts.clear();
    // With the file unlinked RZX_play fails, and the alert is the same as for the bare header.
    EXPECT_EQ(RZX_play(path, 0), 0);
    EXPECT_EQ(alerts, std::vector<std::string>{"Warning: Unable to start playback"});
    // The name field has 8 characters and no terminator, so exactly those are compared.
    EXPECT_EQ(std::string(rzx_info.name, 8), "Orvantic");
    EXPECT_EQ(rzx_info.ver_major, 1);
    EXPECT_EQ(rzx_info.ver_minor, 3) << "the tests link the current release";
}

// Each release names itself in the emulator record: 1.3 for the current one, 1.2 for the earlier.
TEST_F(rzx_player_test, emulator_record_follows_the_version_text) {
    // The minor part is read as a number, so "03" gives 3 and the text after the space is ignored;
    // a bare "2" gives minor 0.
    struct { const char* text; int major, minor; } releases[] = {{"1.03 wip", 1, 3}, {"1.02", 1, 2}, {"2", 2, 0}};
    for (const auto& r : releases) {
        rzx_info_fill(r.text);
        EXPECT_EQ(std::string(rzx_info.name, 8), "Orvantic") << r.text;
        EXPECT_EQ(rzx_info.ver_major, r.major) << r.text;
        EXPECT_EQ(rzx_info.ver_minor, r.minor) << r.text;
    }
}

TEST_F(rzx_player_test, shared_recordings_play_to_their_end) {
    // The recorded program copies every byte read from port 0xFE to the border, and the recording
    // steps through the eight colours.
    boot(128, 0);   // the model chosen for any recording
    ASSERT_EQ(load(read_shared("synthetic/rzx/border_loop.rzx")), 1);
    EXPECT_EQ(ZX, 48) << "its snapshot is of a 48K and is loaded into one";
    EXPECT_EQ(cpu.pc, 0x8001);
    std::set<uint32_t> borders;
    // 420 frames run past the 400 recorded ones, so the end is reached; the border pixel is
    // sampled only while playback lasts.
    for (int i = 0; i < 420; i++) {
        frame(1, 1);
        if (rzx_replaying()) borders.insert(app->pix[0]);
    }
    EXPECT_EQ(rzx_frame, 400);
    EXPECT_EQ(alerts, std::vector<std::string>{"Warning: rzx playback err: -3"});
    EXPECT_EQ(borders.size(), 8u) << "all eight border colours were replayed";

    alerts.clear();
    boot(128, 0);
    ASSERT_EQ(load(read_shared("libspectrum-tests/invalid-repeat-frame.rzx")), 1);
    for (int i = 0; i < 5; i++) frame(1, 1);
    EXPECT_EQ(rzx_frame, 2);
    EXPECT_EQ(alerts, std::vector<std::string>{"Warning: rzx playback err: -2"}) << "its cut last frame is told once";
    EXPECT_FALSE(rzx_replaying());
}
