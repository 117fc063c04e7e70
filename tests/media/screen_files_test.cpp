// Screen dumps, POK cheat files and AY music files: what each puts into the machine, the bounds
// of every pointer and line, and the sample files of the shared media folder.
#include "media/screen_files.h"
#include "machine/machine.h"
#include "machine/display.h"
#include "machine/sound.h"
#include "support/startup.h"
#include "tests/media/shared_media.h"
#include "tests/support/captured_alerts.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

static uint8_t* bank(int n) { return mem + n * 0x4000; }
// Reads through the CPU's read map, one page per 16 KiB quarter: 0xA000 reads MEMr[2][0x2000], so
// whatever ROM or bank is paged there is seen.
static uint8_t peek(uint16_t addr) { return MEMr[addr >> 14][addr & 0x3FFF]; }


static void run_frames(int count) {
    for (int i = 0; i < count; i++) frame(-1, 1);
}

// ---------------------------------------------------------------------------------------------
// Screen dumps

TEST(scr, shows_the_screen_on_a_halted_machine) {
    // On the 128K, bit 3 of port 0x7FFD selects the screen in bank 7, while bit 4 only changes the
    // ROM, so 0x10 keeps bank 5; the 48K case shows the port value is ignored there.
    struct {
        int model;
        uint8_t port;       // 0x7FFD value set before loading
        int screen_bank;
    } cases[] = {{48, 0x20, 5}, {128, 0x00, 5}, {128, 0x0B, 7}, {128, 0x10, 5}};
    bytes screen(6912);
    // The pattern does not repeat every 256 bytes (i and i + 256 differ by 1), so a copy shifted
    // by a page would not match.
    for (int i = 0; i < 6912; i++) screen[i] = uint8_t(i * 13 + (i >> 8));
    for (auto& c : cases) {
        boot(c.model, 0);
        port_0x7ffd(c.port);
        ZXBorderColor = 4;
        ASSERT_EQ(scr_load(screen.data(), 6912), 1);
        EXPECT_EQ(memcmp(bank(c.screen_bank), screen.data(), 6912), 0) << c.model << " " << int(c.port);
        EXPECT_EQ(ZXBorderColor, 0);
        EXPECT_EQ(cpu.pc, 0);
        EXPECT_EQ(pins, 0u);
        // DI then HALT at address 3: with interrupts disabled nothing wakes the HALT.
        const uint8_t halt[7] = {0xF3, 0, 0, 0x76, 0, 0, 0};
        for (int i = 0; i < 7; i++) EXPECT_EQ(peek(i), halt[i]) << "address " << i;
        run_frames(3);
        EXPECT_EQ(cpu.halted, 1) << "the machine stops at the HALT";
        EXPECT_EQ(cpu.iff1, 0);
        EXPECT_EQ(memcmp(bank(c.screen_bank), screen.data(), 6912), 0) << "nothing draws over the picture";
    }
    EXPECT_EQ(scr_load(screen.data(), 6911), 0);
    EXPECT_EQ(scr_load(nullptr, 6912), 0);
}

// ---------------------------------------------------------------------------------------------
// POK cheat files

static std::vector<std::string>& captured = captured_alerts::lines;

// Alerts are captured; questions take their default answer.
struct pok : ::testing::Test {
    void SetUp() override {
        headless = 0;
        boot(128, 0);
    }
    int load(const std::string& text) { return pok_load(text.data(), (int)text.size()); }
    captured_alerts capture;
};

TEST_F(pok, every_cheat_is_applied_and_named_once_after_its_pokes) {
    port_0x7ffd(0x03);
    // Each cheat is an N line with its name, M lines for pokes with more to follow, and a Z line
    // for its last poke; Y ends the file. The fields are bank, address, value and the previous
    // value.
    const std::string text =
        "NInfinite lives\r\n"
        "M  8 49152 201   0\r\n"   // bank bit 3: through the write map (bank 3 at 0xC000)
        "Z  8   100  77   0\r\n"   // the ROM area: lost
        "NNo enemies\n"
        "Z 1 5 42 0\n"
        "Z 4 70000 99 1\n"         // address cut to the bank
        "Y\n";
    bank(3)[0] = 0;
    const uint8_t rom_byte = peek(100);
    EXPECT_EQ(load(text), 1);
    EXPECT_EQ(bank(3)[0], 201);
    EXPECT_EQ(peek(100), rom_byte);
    EXPECT_EQ(bank(1)[5], 42);
    EXPECT_EQ(bank(4)[70000 & 0x3FFF], 99);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0], "Warning: Infinite lives");
    EXPECT_EQ(captured[1], "Warning: No enemies");
}

TEST_F(pok, malformed_lines_stop_with_earlier_pokes_kept) {
    struct {
        const char* text;
        int result;
        bool poked;             // the first poke to bank 6 was made
    } cases[] = {
        {"NA\nZ 6 0 55 0\nY", 1, true},
        {"NA\nZ 6 0 55 0\nZ 6 1 2\nY\n", 0, true},        // three numbers
        {"NA\nZ 6 0 55 0\nX what\nY\n", 0, true},         // unknown kind
        {"NA\nZ 6 0 55 0\n", 0, true},                    // no end line
        {"ZA\nZ 6 0 55 0\nY\n", 0, false},                // not starting with N
        {"", 0, false},
    };
    // A poke already made stays even when a later line fails; only a file that reaches its Y line
    // returns 1, with or without a final newline.
    for (auto& c : cases) {
        bank(6)[0] = 0;
        EXPECT_EQ(load(c.text), c.result) << c.text;
        EXPECT_EQ(bank(6)[0], c.poked ? 55 : 0) << c.text;
    }
}

TEST_F(pok, lines_longer_than_255_characters_are_cut) {
    // The rest of an over-long name line reads as a line of its own, which is no valid kind.
    std::string text = "N" + std::string(254, 'a') + "Nb\nZ 6 0 55 0\nY\n";
    // N plus 254 letters fills the 255-character line, so Nb starts a second cheat with no pokes;
    // the first alert holds just the 254 letters.
    bank(6)[0] = 0;
    EXPECT_EQ(load(text), 1) << "255 characters, then a line starting with N";
    EXPECT_EQ(bank(6)[0], 55);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].size(), std::string("Warning: ").size() + 254);
    // Past 255 characters the rest of the 300 letters forms a line with no valid kind, so loading
    // stops before the poke of 66.
    text = "N" + std::string(300, 'a') + "\nZ 6 0 66 0\nY\n";
    EXPECT_EQ(load(text), 0);
    EXPECT_EQ(bank(6)[0], 55);
}

TEST_F(pok, value_256_asks_and_the_name_is_not_shown) {
    headless = 1;  // the question answers with its default, the previous value
    // A value of 256 asks the user, and with headless set the answer is the fifth field; 300 is
    // kept only as its low byte, 44.
    EXPECT_EQ(load("NLives\nZ 6 0 256 7\nNSpeed\nZ 6 1 256 300\nY\n"), 1);
    EXPECT_EQ(bank(6)[0], 7);
    EXPECT_EQ(bank(6)[1], 300 & 0xFF) << "the answer is cut to 8 bits";
}

// The question goes to a dialog program on PATH: without one, or when the user cancels, the
// cheat's value is unknown and its poke is skipped; the other pokes still apply.
TEST_F(pok, an_unanswered_value_question_skips_that_poke) {
    // The temporary folder becomes the only PATH entry, so the fake zenity written there is the
    // only dialog program that can be found.
    char folder[] = "/tmp/orvantic-pok-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", folder, 1);
    auto zenity = [&](const char* body) {
        const std::string file = std::string(folder) + "/zenity";
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        chmod(file.c_str(), 0755);
    };
    struct { const char* dialog; int poked; } cases[] = {
        {nullptr, 99},            // no dialog program installed
        {"exit 1", 99},           // cancelled
        {"echo", 99},             // confirmed with nothing typed
        {"echo 42", 42},
    };
    for (const auto& c : cases) {
        if (c.dialog) zenity(c.dialog);
        bank(6)[0] = 99;
        EXPECT_EQ(load("NLives\nM 6 0 256 7\nZ 6 1 5 0\nY\n"), 1);
        EXPECT_EQ(bank(6)[0], c.poked) << (c.dialog ? c.dialog : "no dialog program");
        EXPECT_EQ(bank(6)[1], 5) << "the cheat's other pokes apply";
    }
    setenv("PATH", saved_path.c_str(), 1);
    std::filesystem::remove_all(folder);
}

TEST_F(pok, sample_files) {
    // With headless set, any value question takes its default, so no dialog program is needed.
    headless = 1;
    struct {
        const char* name;
        int result;
    } cases[] = {
        {"pok/BUBBLEBOBBLE.pok", 1}, {"pok/DTWISH3.POK", 1},      {"pok/TESTING.POK", 1},
        {"pok/corrupt.POK", 0},      {"pok/linetoolarge.POK", 0}, {"pok/toomanypokes.POK", 1},
    };
    for (auto& c : cases) {
        const bytes file = shared_media_file(c.name);
        ASSERT_FALSE(file.empty()) << c.name;
        EXPECT_EQ(pok_load((const char*)file.data(), (int)file.size()), c.result) << c.name;
    }
    boot(48, 0);
    const bytes jack = shared_media_file("pok/JACKNIP1.POK");
    EXPECT_EQ(pok_load((const char*)jack.data(), (int)jack.size()), 1);
    EXPECT_EQ(peek(44278), 58);
    EXPECT_EQ(peek(44285), 58);
}

// ---------------------------------------------------------------------------------------------
// AY music files

// Builds an AY file piece by piece; pointers are patched once their targets are known.
struct ay_builder {
    bytes file;
    int here() const { return (int)file.size(); }
    void add(const bytes& b) { file.insert(file.end(), b.begin(), b.end()); }
    // AY file words are big-endian, high byte first.
    void word(int at, int value) {
        file[at] = uint8_t(value >> 8);
        file[at + 1] = uint8_t(value);
    }
    // Pointers count from their own position: a pointer at 12 to offset 20 stores 8.
    void point(int at, int target) { word(at, target - at); }
};

// Song 1 (the first song) calls INIT at 0x9000 (INIT given as 0: the first block) and INTERRUPT
// at 0x9010; song 0 has no INTERRUPT. A second block spans 0x7F00-0x80FF.
struct ay_fixture {
    bytes file;
    int author_pointer, table, song_data[2], points_pointer, block_table;
};

static ay_fixture ay_file() {
    ay_builder b;
    ay_fixture f;
    // The 20-byte header holds the signature, file version 3 and player version 0. Offsets 10-11
    // are 0, meaning no special player. The author and misc pointers sit at 12 and 14, 1 at 16
    // means two songs, first song 1 is at 17, and the song table pointer is at 18.
    b.add({'Z', 'X', 'A', 'Y', 'E', 'M', 'U', 'L', 3, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0});
    f.author_pointer = 12;
    const int author = b.here();
    b.add({'M', 'e', 0});
    b.point(12, author);
    b.point(14, author + 2);
    f.table = b.here();
    b.point(18, f.table);
    b.add(bytes(8));
    const int name = b.here();
    b.add({'S', 'o', 'n', 'g', 0});
    int points[2];
    for (int s = 0; s < 2; s++) {
        b.point(f.table + 4 * s, name);
        f.song_data[s] = b.here();
        b.point(f.table + 4 * s + 2, f.song_data[s]);
        // Song data holds channel map 0-3, length 0x0BB8 = 3000, fade 50, and register high and
        // low bytes 0x12 0x34; then come the points pointer at 10 and the addresses pointer at 12.
        b.add({0, 1, 2, 3, 0x0B, 0xB8, 0, 50, 0x12, 0x34, 0, 0, 0, 0});
        points[s] = b.here();
        b.point(f.song_data[s] + 10, points[s]);
        // Points are stack, INIT and INTERRUPT. Song 1 gets SP 0xC000, INIT 0 and INTERRUPT
        // 0x9010. Song 0 gets SP 0xBF00, INIT 0x9000 and no INTERRUPT.
        b.add(s ? bytes{0xC0, 0x00, 0x00, 0x00, 0x90, 0x10} : bytes{0xBF, 0x00, 0x90, 0x00, 0x00, 0x00});
    }
    f.points_pointer = f.song_data[1] + 10;
    f.block_table = b.here();
    b.point(f.song_data[0] + 12, f.block_table);
    b.point(f.song_data[1] + 12, f.block_table);
    // Each block is address, length and data pointer, and a 0 address ends the table; the zero
    // data pointers are patched below.
    b.add({0x90, 0x00, 0x00, 0x20, 0, 0,       // code at 0x9000, 32 bytes
           0x7F, 0x00, 0x02, 0x00, 0, 0,       // 512 bytes at 0x7F00
           0xA0, 0x00, 0x00, 0x10, 0x7F, 0xF0, // data pointer outside the file: skipped
           0xFF, 0x80, 0x01, 0x00, 0, 0,       // 256 bytes at 0xFF80: cut at the end of memory
           0, 0});
    const int code = b.here();
    b.point(f.block_table + 4, code);
    b.add({0x01, 0xFD, 0xFF, 0x3E, 0x07, 0xED, 0x79, 0x06, 0xBF, 0x3E, 0x38, 0xED, 0x79, 0xC9,  // AY R7 = 0x38
           0, 0,
           0x21, 0x00, 0x91, 0x34, 0xC9});     // INC (0x9100)
    b.add(bytes(32 - (b.here() - code), 0));
    const int spread = b.here();
    b.point(f.block_table + 10, spread);
    bytes pattern(512);
    for (int i = 0; i < 512; i++) pattern[i] = uint8_t(i ^ 0x5A);
    b.add(pattern);
    // The fourth block reuses the pattern, so 0xFF80 up to 0xFFFF receives its first 128 bytes.
    b.point(f.block_table + 22, spread);
    f.file = b.file;
    return f;
}

TEST(ay, builds_the_player_and_plays_the_first_song) {
    boot(128, 0);
    const ay_fixture f = ay_file();
    ASSERT_EQ(load_ay(f.file.data(), (int)f.file.size()), 1);
    EXPECT_EQ(aydata.songs, 2);
    EXPECT_EQ(aydata.first_song, 1);
    EXPECT_EQ(aydata.song[1].length, 3000);
    EXPECT_EQ(aydata.song[1].fade, 50);
    // DI, CALL INIT, IM 1, EI, HALT, CALL INTERRUPT, then JR with offset 0xF7 = -9, which goes
    // from 13, the address after the jump, back to 4, the IM 1.
    const uint8_t player[13] = {0xF3, 0xCD, 0x00, 0x90, 0xED, 0x56, 0xFB, 0x76, 0xCD, 0x10, 0x90, 0x18, 0xF7};
    for (int i = 0; i < 13; i++) EXPECT_EQ(peek(i), player[i]) << "player byte " << i;
    EXPECT_EQ(peek(0x20), 0xC9);
    EXPECT_EQ(peek(0x38), 0xFB);
    EXPECT_EQ(peek(0x39), 0xC9);
    EXPECT_EQ(peek(0x100), 0xFF);
    EXPECT_EQ(peek(0x3FFF), 0xFF);
    EXPECT_EQ(peek(0x4000), 0);
    EXPECT_EQ(peek(0xA000), 0) << "the block whose data lies outside the file is skipped";
    for (int i = 0; i < 512; i++) ASSERT_EQ(peek(0x7F00 + i), uint8_t(i ^ 0x5A)) << i;
    EXPECT_EQ(bank(5)[0x3F00], 0x5A) << "first half in the page at 0x4000";
    EXPECT_EQ(bank(2)[0x00FF], uint8_t(511 ^ 0x5A)) << "second half in the page at 0x8000";
    // 0xFF80 + 127 = 0xFFFF, so the last byte stored is pattern byte 127.
    EXPECT_EQ(peek(0xFFFF), uint8_t(127 ^ 0x5A));
    EXPECT_EQ(peek(0x0000), 0xF3) << "the block cut at 64 KiB does not wrap to address 0";
    for (uint16_t v : {cpu.af, cpu.bc, cpu.de, cpu.hl, cpu.ix, cpu.iy, cpu.af2, cpu.bc2, cpu.de2, cpu.hl2})
        EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(cpu.i, 0);
    EXPECT_EQ(cpu.wz, 0);
    EXPECT_EQ(cpu.sp, 0xC000);
    EXPECT_EQ(cpu.pc, 0);
    EXPECT_EQ(ZXBorderColor, 0);

    run_frames(10);
    EXPECT_EQ(ay_registers[7], 0x38) << "INIT ran";
    const int calls = peek(0x9100);
    EXPECT_GE(calls, 8) << "INTERRUPT runs once a frame";
    EXPECT_LE(calls, 10);
}

TEST(ay, song_without_interrupt_routine_uses_im2) {
    boot(128, 0);
    const ay_fixture f = ay_file();
    ASSERT_EQ(load_ay(f.file.data(), (int)f.file.size()), 1);
    ASSERT_EQ(play_track(2), 1) << "song numbers wrap";
    // This is IM 2 instead of IM 1, with no INTERRUPT call; JR 0xFA = -6 goes from 10 back to 4.
    const uint8_t player[10] = {0xF3, 0xCD, 0x00, 0x90, 0xED, 0x5E, 0xFB, 0x76, 0x18, 0xFA};
    for (int i = 0; i < 10; i++) EXPECT_EQ(peek(i), player[i]) << "player byte " << i;
    EXPECT_EQ(cpu.sp, 0xBF00);
}

TEST(ay, damaged_files_are_refused_and_change_nothing) {
    boot(128, 0);
    const ay_fixture good = ay_file();
    ASSERT_EQ(load_ay(good.file.data(), (int)good.file.size()), 1);
    const bytes before = aydata.file;
    struct damage {
        const char* what;
        int field;      // pointer field made to point past the end, or -1
        int cut;        // new length, or 0
    };
    const damage cases[] = {
        {"author outside", good.author_pointer, 0},
        {"song table outside", 18, 0},
        {"song name outside", good.table + 4, 0},
        {"song data outside", good.table + 6, 0},
        {"points outside", good.points_pointer, 0},
        {"addresses outside", good.song_data[0] + 12, 0},
        {"header cut", -1, 19},
        {"song data cut", -1, good.song_data[1] + 13},
        {"signature only", -1, 8},
    };
    for (auto& c : cases) {
        bytes file = good.file;
        if (c.field >= 0) {
            // The stored value is the file size minus the field's position, so the pointer lands
            // exactly one byte past the end.
            const int target = (int)file.size() - c.field;
            file[c.field] = uint8_t(target >> 8);
            file[c.field + 1] = uint8_t(target);
        }
        if (c.cut) file.resize(c.cut);
        bytes exact(file);
        EXPECT_EQ(load_ay(exact.data(), (int)exact.size()), 0) << c.what;
        EXPECT_EQ(aydata.file, before) << c.what;
    }
    bytes other = good.file;
    other[0] = 'z';
    EXPECT_EQ(load_ay(other.data(), (int)other.size()), 0);
}

TEST(ay, sample_files_play) {
    for (const char* name : {"music/ay/Echologia1.ay", "music/ay/AcousticDreams.ay", "music/ay/Dies_irae.ay",
                             "music/ay/Beeper_Demo_part_1.ay"}) {
        const bytes file = shared_media_file(name);
        ASSERT_FALSE(file.empty()) << name;
        boot(128, 0);
        ASSERT_EQ(load_ay(file.data(), (int)file.size()), 1) << name;
        run_frames(50);
        int written = 0;
        for (int r = 0; r < 14; r++) written |= ay_registers[r];
        // The beeper demo only has to load and run; its AY registers are not checked.
        if (strstr(name, "Beeper")) continue;
        EXPECT_NE(written, 0) << name << ": the player wrote no AY register";
    }
}
