// Loading files: the model each kind of content asks for, the reader that takes it, archives
// unwrapped and joined, the media list and its limit, and the loader snapshots made from the ROMs.
#include "media/media.h"
#include "data/roms.h"
#include "media/rom_patches.h"
#include "media/rzx_player.h"
#include "media/snapshots.h"
#include "media/tape_deck.h"
#include "media/tape_readers.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "support/settings.h"
#include "support/archive.h"
#include "support/startup.h"
#include "tests/media/tape_fixtures.h"
#include "tests/support/rar_builder.h"
#include "tests/support/support_fixture.h"
#include "tests/media/shared_media.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace tape_fixtures;


// The bytes are the string's characters with no terminator added; a literal passed here is cut at
// its first zero byte, because the std::string is built from a C string.
static bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Grows the bytes to size with the fill byte, or cuts them if they are longer; for example,
// padded(text("RZX!"), 100) is the four signature bytes followed by 96 bytes of 0x55.
static bytes padded(bytes b, size_t size, uint8_t fill = 0x55) {
    b.resize(size, fill);
    return b;
}

// A version 1 Z80 header (PC set, interrupts off, no flags) and then plain memory.
static bytes z80_shaped(size_t size) {
    bytes b(size, 0);
    // The PC is stored low byte first at offsets 6 and 7, giving 0x1234; a nonzero PC there marks
    // the version 1 layout, so memory follows straight after the 30-byte header.
    b[6] = 0x34, b[7] = 0x12;
    return b;
}

// A BASIC program tape: header and data block.
static bytes program_tap() {
    bytes t = tap_header(0, "loader", 5, 10, 5);
    // Flag 0xFF marks this five-byte block as the data block that follows the header.
    put(t, tap_block(0xFF, {0, 10, 1, 0, 0xF9}));
    return t;
}

// A code tape, as LOAD "" CODE wants it.
static bytes code_tap() {
    // Header type 3 is the CODE type of a standard tape header, and four data bytes follow it.
    bytes t = tap_header(3, "code", 4, 32768, 0);
    put(t, tap_block(0xFF, {1, 2, 3, 4}));
    return t;
}

// The same blocks as standard-speed TZX blocks, each followed by a second of silence.
static bytes tzx_of(const bytes& tap) {
    bytes blocks;
    // Each TAP block starts with a two-byte little-endian length, and the walk stops once fewer
    // than two bytes remain; for example, a prefix of 0x13 0x00 gives n = 19, so 21 bytes are
    // copied and i moves on by 21.
    for (size_t i = 0; i + 2 <= tap.size();) {
        const size_t n = tap[i] | tap[i + 1] << 8;
        // Block ID 0x10 is a standard-speed data block, and 0xE8 0x03 is its pause of 1000 ms,
        // stored little-endian.
        put(blocks, {0x10, 0xE8, 0x03});
        // A 0x10 block carries the same length-then-data layout as a TAP block, so the prefix is
        // copied along with the block.
        put(blocks, bytes(tap.begin() + i, tap.begin() + i + 2 + n));
        i += 2 + n;
    }
    return tzx_file(blocks);
}

// A ZIP archive in a file, members in the order given.
static void write_zip(const std::string& path, const std::vector<std::pair<std::string, bytes>>& members) {
    // ASSERT macros return only from this void helper, so after a failure here the calling test
    // goes on with whatever file was written.
    zip_handle* zip = zip_open(path.c_str(), "w");
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, data] : members)
        ASSERT_EQ(zip_append_mem(zip, name.c_str(), "", data.data(), (int)data.size(), 6), 1);
    ASSERT_EQ(zip_close(zip), 1);
}

// Each call writes the same file in dir, overwriting the last one; nesting still works because the
// previous archive's bytes are already in memory. readfile's buffer is released with free.
static bytes zip_bytes(const std::string& dir, const std::vector<std::pair<std::string, bytes>>& members) {
    const std::string path = dir + "/in-memory.zip";
    write_zip(path, members);
    int length = 0;
    char* data = readfile(path.c_str(), &length);
    bytes b(data, data + length);
    free(data);
    return b;
}

// saved_headless is taken when the fixture is built, before SetUp changes headless, and TearDown
// puts it back.
struct loader : scratch_folder {
    int saved_headless = headless;
    void SetUp() override {
        scratch_folder::SetUp();
        headless = 1;   // messages to standard error, no dialog waits for an answer
        ula_tape_level = tape_ula_read;   // other suites detach the deck from the ULA
        // Every test starts on a plain 48K with no recording and no Pentagon, and the guess
        // table's "running machine" cases depend on that.
        RZX_stop();
        ZX_PENTAGON = 0;
        boot(48, 0);
    }
    void TearDown() override {
        RZX_stop();   // a recording loaded by a test would feed the next test's machine
        // eject empties both the media list and the deck; the reset test shows medias and voc_len
        // at 0 afterwards.
        eject();
        ZX_PENTAGON = 0;
        boot(48, 0);
        headless = saved_headless;
        scratch_folder::TearDown();
    }
};

// ---------------------------------------------------------------------------------------
// Detection

TEST_F(loader, guess_asks_each_kind_of_content_for_its_model) {
    // An SZX signature whose byte 6, the machine byte, is set by each case; all other bytes up to
    // 40 are 0x55.
    bytes szx = padded(text("ZXST\x01\x04"), 40);
    // The lambda copies szx, so each case gets its own buffer with only byte 6 changed.
    auto szx_machine = [&](uint8_t machine) { bytes b = szx; b[6] = machine; return b; };
    bytes z80_plus3(100, 0);
    // Byte 30 holds 54, the extended-header length of a version 3 Z80 file, and byte 34 holds the
    // hardware byte this case expects guess to read as a +3.
    z80_plus3[30] = 54, z80_plus3[34] = 7;
    struct guess_case {
        const char* what;
        bytes data;
        int model;        // 1: the machine running now (a 48K)
    } cases[] = {
        {"AY music", padded(text("ZXAYEMUL"), 100), 128},
        {"SZX 16K", szx_machine(0), 16},
        {"SZX +2", szx_machine(3), 200},
        {"SZX +3e", szx_machine(6), 300},
        {"SZX Pentagon", szx_machine(7), -128},
        {"SZX Scorpion", szx_machine(9), 0},
        {"SZX 48K NTSC", szx_machine(15), 48},
        {"SZX +2 grey", szx_machine(16), 128},
        {"SZX unknown", szx_machine(40), 0},
        {"RZX", padded(text("RZX!"), 100), 128},
        {"+3 disk", padded(text("MV - CPCEMU Disk-File"), 300), 300},
        {"extended disk", padded(text("EXTENDED CPC DSK File"), 300), 300},
        {"TZX", tzx_of(program_tap()), 1},
        {"TAP", program_tap(), 1},
        {"CSW", padded(text("Compressed Square Wave\x1A"), 60), 1},
        {"PZX", padded(text("PZXT"), 60), 1},
        {"screen", bytes(6912, 0), 48},
        {"48K ROM", bytes(16384, 0), 48},
        {"128K ROM", bytes(32768, 0), 128},
        {"+2A ROM", bytes(65536, 0), 210},
        {"48K SNA", bytes(49179, 0), 48},
        {"128K SNA", bytes(131103, 0), 128},
        {"128K SNA with TR-DOS", bytes(147487, 0), 128},
        {"larger than any snapshot", bytes(147488, 0), -128},
        {"cheats", padded(text("NPokes"), 200), 1},
        {"short", bytes(87, 0x55), 1},
        {"Z80 of a +3", z80_plus3, 300},
    };
    for (const guess_case& c : cases) {
        // Content that names no model is answered with the running model, here the 48K the fixture
        // booted; the table writes -128 where a Pentagon is meant and 0 where no model is
        // returned.
        const int expected = c.model == 1 ? 48 : c.model;
        EXPECT_EQ(guess(c.data.data(), (int)c.data.size()), expected) << c.what;
    }
    // A tape keeps a Pentagon a Pentagon.
    ZX_PENTAGON = 1;
    // With a Pentagon running, a tape answers -128, which shows the "1" cases follow the running
    // machine rather than a fixed 48.
    boot(128, 0);
    const bytes tap = program_tap();
    EXPECT_EQ(guess(tap.data(), (int)tap.size()), -128);
}

TEST(file_is_supported, endings_and_archive_members) {
    // file_members_offset marks the name as a member inside an archive: there, archives, gzip
    // files and cheat files are refused, while a snapshot is accepted. An offset of 1000 refuses
    // even a tape.
    struct { const char* name; int offset; int supported; } cases[] = {
        {"game.tap", 0, 1}, {"GAME.TZX", 0, 1}, {"x/y.z/game.Pzx", 0, 1}, {"music.ay", 0, 1},
        {"game.tap.gz", 0, 1}, {"games.zip", 0, 1}, {"games.rar", 0, 1}, {"disk.$b", 0, 1},
        {"games.zip", file_members_offset, 0}, {"game.gz", file_members_offset, 0},
        {"cheats.pok", file_members_offset, 0}, {"game.sna", file_members_offset, 1},
        {"readme.txt", 0, 0}, {"noending", 0, 0}, {nullptr, 0, 0}, {"game.tap", 1000, 0},
    };
    // The null name is swapped for a string, because streaming a null char pointer is undefined.
    for (auto& c : cases) EXPECT_EQ(file_is_supported(c.name, c.offset), c.supported) << (c.name ? c.name : "null");
}

// Each kind of content goes to its reader: the result code and what the machine shows of it.
TEST_F(loader, every_format_is_recognised_by_content) {
    struct load_case {
        const char* what;
        bytes data;
        int result;
        int tape;          // the deck holds a tape afterwards
    } cases[] = {
        {"TAP", program_tap(), load_tape, 1},
        {"TZX", tzx_of(program_tap()), load_tape, 1},
        {"PZX", shared_media_file("synthetic/tape/tzxtest.pzx"), load_tape, 1},
        {"CSW", shared_media_file("synthetic/tape/tzxtest_v2_zrle.csw"), load_tape, 1},
        {"AY", shared_media_file("music/ay/Echologia1.ay"), load_music, 0},
        {"RZX", shared_media_file("synthetic/rzx/border_loop.rzx"), load_state, 0},
        {"SZX", shared_media_file("synthetic/snapshots/p48k.szx"), load_state, 0},
        {"SNA", shared_media_file("snapshots/sna/p48k.sna"), load_state, 0},
        {"Z80", shared_media_file("snapshots/z80/p48k.z80"), load_state, 0},
        {"screen", shared_media_file("scr/NMI_HELP.SCR"), load_state, 0},
        {"cheats", shared_media_file("pok/TESTING.POK"), load_state, 0},
        {"100 bytes with a Z80 header's fields in range: a Z80 snapshot", z80_shaped(100), load_state, 0},
        {"100 bytes of nothing known", bytes(100, 0x55), load_failed, 0},
        {"text", padded(text("Nothing to load here, only words.\n"), 400, ' '), load_failed, 0},
        {"a TZX with a block kind no TZX has (what came before stays in the deck)", padded(text("ZXTape!\x1A\x01\x14\x77"), 200, 0x77), load_failed, 1},
        {"50 bytes of nothing known", bytes(50, 0x55), load_failed, 0},
        {"10 bytes", bytes(10, 0x13), load_failed, 0},
        {"+3 disk, no controller to take it", padded(text("MV - CPCEMU Disk-File"), 300), load_failed, 0},
    };
    // Ejecting before each case means the tape check sees only what this case leaves in the deck.
    for (const load_case& c : cases) {
        // An empty fixture would fail as load_failed and look like a detection result, so it stops
        // the test instead.
        ASSERT_FALSE(c.data.empty()) << c.what;
        eject();
        EXPECT_EQ(loadbin_(c.data.data(), (int)c.data.size(), 0), c.result) << c.what;
        EXPECT_EQ(voc_len > 0, c.tape != 0) << c.what;
    }
    // Null data fails even with a nonzero length.
    EXPECT_EQ(loadbin_(nullptr, 100, 0), load_failed);
}

TEST_F(loader, rom_images_boot_their_model) {
    struct { int size; int model; } cases[] = {{16384, 48}, {32768, 128}, {65536, 210}};
    for (auto& c : cases) {
        // Filling with 0xF3 lets rom[0] show that the image itself was copied into the ROM.
        bytes image(c.size, 0xF3);
        EXPECT_EQ(loadbin(image.data(), c.size, 1), load_state) << c.size;
        EXPECT_EQ(ZX, c.model) << c.size;
        EXPECT_EQ(rom[0], 0xF3) << c.size;
        EXPECT_EQ(medias, 0) << "a ROM replaces the machine state and is not mounted";
    }
}

// A snapshot of a machine the emulator does not have boots the model already running.
TEST_F(loader, unknown_szx_machine_keeps_the_model) {
    bytes szx = shared_media_file("synthetic/snapshots/p48k.szx");
    ASSERT_GT(szx.size(), 8u);
    // Byte 6 gets a machine byte with no model here; the machine is first booted as a +2 (200), so
    // keeping the running model cannot be mistaken for a 48K.
    szx[6] = 10;
    boot(200, 0);
    loadbin(szx.data(), (int)szx.size(), 1);
    EXPECT_EQ(ZX, 200);
}

// ---------------------------------------------------------------------------------------
// Tapes and the loader snapshots

TEST_F(loader, a_tape_puts_the_machine_in_its_loader_and_starts_by_itself) {
    struct { int model; int pentagon; bytes tape; const char* what; } cases[] = {
        {48, 0, program_tap(), "48K program"},
        {48, 0, code_tap(), "48K code"},
        {16, 0, program_tap(), "16K program"},
        {128, 0, tzx_of(program_tap()), "128K program"},
        {128, 0, code_tap(), "128K code"},
        {200, 0, program_tap(), "+2 program"},
        {210, 0, code_tap(), "+2A code"},
        {300, 0, program_tap(), "+3 program"},
        {300, 0, code_tap(), "+3 code"},
        {128, 1, program_tap(), "Pentagon program"},
    };
    for (auto& c : cases) {
        ZX_PENTAGON = c.pentagon;
        boot(c.model, 0);
        rom_patches = 0;
        // Flipping the last byte of the first 16K ROM copy leaves a mark; if it survives the load,
        // the loader snapshot has replaced the machine state without rewriting that ROM.
        rom[0x4000 - 1] ^= 0x5A;   // a mark in the ROM copy that the making must leave
        const uint8_t mark = rom[0x4000 - 1];
        ASSERT_EQ(loadbin(c.tape.data(), (int)c.tape.size(), 1), load_tape) << c.what;
        EXPECT_EQ(ZX, c.model) << c.what;
        EXPECT_EQ(ZX_PENTAGON, c.pentagon) << c.what;
        EXPECT_EQ(rom[0x4000 - 1], mark) << c.what;
        EXPECT_TRUE(loader_polling_tape()) << c.what << " PC " << std::hex << cpu.pc;
        // The tape starts from its beginning.
        EXPECT_EQ(voc_pos, 0) << c.what;
        EXPECT_EQ(mic_on, 0) << c.what << ": the deck waits for the loader";
        EXPECT_EQ(medias, 1) << c.what;
        // The loader gets at most three frames for its polling to turn the deck on.
        for (int f = 0; f < 3 && !mic_on; f++) frame(-1, 1);
        EXPECT_EQ(mic_on, 1) << c.what << ": the loader's polling starts the deck";
        // Flipping the byte again restores the ROM as it was booted.
        rom[0x4000 - 1] ^= 0x5A;
    }
}

// The snapshots are Z80 files of the model they were made on.
TEST_F(loader, loader_snapshots_are_z80_files_of_their_model) {
    struct { int model; int pentagon; int kind; int guessed; } cases[] = {
        {16, 0, loader_basic, 16},  {48, 0, loader_code, 48},  {128, 0, loader_basic, 128},
        {200, 0, loader_code, 200}, {210, 0, loader_basic, 210}, {300, 0, loader_disk, 300},
        {128, 1, loader_basic, -128},
    };
    for (auto& c : cases) {
        ZX_PENTAGON = c.pentagon;
        boot(c.model, 0);
        const std::vector<uint8_t>* s = loader_snapshot(c.kind);
        ASSERT_NE(s, nullptr) << c.model;
        EXPECT_EQ(z80_guess(s->data(), (int)s->size()), c.guessed) << c.model;
        // Uncoded, 48K of RAM alone would be well over 20000 bytes, so the size shows the memory
        // is compressed.
        EXPECT_LT(s->size(), 20000u) << c.model << ": run-length coded";
    }
    boot(48, 0);
    EXPECT_EQ(loader_snapshot(loader_disk), nullptr) << "only the +3 has a disk loader";
    EXPECT_EQ(loader_snapshot(loader_trdos), nullptr) << "only the Pentagon has TR-DOS in its menu";
}

// Resumed without a disk, the +3 Loader goes on to the tape.
TEST_F(loader, plus3_disk_loader_starts_from_the_menu) {
    boot(300, 0);
    // loader_load returns 1 once the snapshot is in place.
    ASSERT_EQ(loader_load(loader_disk), 1);
    EXPECT_FALSE(loader_polling_tape());
    bool polling = false;
    // With no disk in the drive, the +3 menu falls through to tape loading; up to 200 frames are
    // allowed for it to start polling.
    for (int f = 0; f < 200 && !polling; f++) {
        frame(-1, 1);
        polling = loader_polling_tape();
    }
    EXPECT_TRUE(polling);
}

// The TR-DOS snapshot stands where the Beta 128 interface pages its ROM in.
TEST_F(loader, trdos_snapshot_enters_the_beta_rom) {
    if (!rompentagon128()) GTEST_SKIP() << "pentagon.rom not found";
    ZX_PENTAGON = 1;
    boot(128, 0);
    ASSERT_EQ(loader_load(loader_trdos), 1);
    // The high byte 0x3D of the PC is the page in which the Beta 128 interface pages in its ROM.
    EXPECT_EQ(cpu.pc >> 8, 0x3D);
    run(20);
    // After the CPU runs on from the entry point, the read mapping of the lowest 16K must point at
    // the ROM image stored at offset 0x8000.
    EXPECT_EQ(MEMr[0], rom + 0x8000);
}

// ---------------------------------------------------------------------------------------
// The media list

TEST_F(loader, media_list_keeps_copies_and_refuses_a_seventeenth) {
    bytes tap = program_tap();
    const bytes original = tap;
    ASSERT_EQ(loadbin(tap.data(), (int)tap.size(), 0), load_tape);
    ASSERT_EQ(medias, 1);
    // The mounted copy holds exactly the bytes given.
    EXPECT_EQ(bytes(media[0].data, media[0].data + media[0].length), original) << "the copy is the file as given";
    EXPECT_EQ(tap, original) << "the caller's bytes are left as they were";
    // One slot is already in use, so media_capacity - 1 further mounts fill the list, and each one
    // returns 1.
    for (int i = 1; i < media_capacity; i++) EXPECT_EQ(media_mount(tap.data(), (int)tap.size()), 1);
    EXPECT_EQ(medias, media_capacity);
    // A full list refuses the mount with 0 and its count stays the same.
    EXPECT_EQ(media_mount(tap.data(), (int)tap.size()), 0);
    EXPECT_EQ(loadbin(tap.data(), (int)tap.size(), 0), load_tape) << "the tape still loads";
    EXPECT_EQ(medias, media_capacity);
    media_reset();
    EXPECT_EQ(medias, 0);
    // media_reset clears the pointer of every slot, not only the count.
    for (const media_entry& e : media) EXPECT_EQ(e.data, nullptr);
}

// Loading into the model running starts a fresh list; a change of model keeps it.
TEST_F(loader, reset_empties_the_list_a_new_model_keeps_it) {
    const bytes tap = program_tap();
    ASSERT_EQ(loadbin(tap.data(), (int)tap.size(), 1), load_tape);
    // Loading again into the same model replaces the entry rather than adding one.
    ASSERT_EQ(loadbin(tap.data(), (int)tap.size(), 1), load_tape);
    EXPECT_EQ(medias, 1);
    const bytes disk_model_snapshot = shared_media_file("snapshots/z80/p128.z80");
    ASSERT_EQ(loadbin(disk_model_snapshot.data(), (int)disk_model_snapshot.size(), 1), load_state);
    EXPECT_EQ(ZX, 128);
    EXPECT_EQ(medias, 1);
    // eject empties the list and the deck together.
    eject();
    EXPECT_EQ(medias, 0);
    EXPECT_EQ(voc_len, 0);
}

// ---------------------------------------------------------------------------------------
// Archives

TEST_F(loader, zip_members_join_shorter_names_first_and_last_load_names_the_first) {
    const bytes a = program_tap(), b = code_tap();
    // Both tape names are five characters long, so they tie on length and sort by text, putting
    // a.tap before b.tap; notes.txt is longer and sorts after them.
    write_zip(path("game.zip"), {{"b.tap", b}, {"a.tap", a}, {"notes.txt", text("nothing to load here")}});
    int length = 0;
    const uint8_t* joined = zip_read(path("game.zip").c_str(), &length);
    ASSERT_NE(joined, nullptr);
    bytes expected = a;
    put(expected, b);
    EXPECT_EQ(bytes(joined, joined + length), expected);
    EXPECT_EQ(loadfile(path("game.zip").c_str(), 0), load_tape);
    // b.tap comes first in the archive, even though it is joined second.
    EXPECT_EQ(last_load, "b.tap");

    // side2 (9 characters) sorts before side10 (10 characters), which puts the sides in numeric
    // order where plain text order would put side10 first.
    write_zip(path("sides.zip"), {{"side10.tap", b}, {"side2.tap", a}});
    joined = zip_read(path("sides.zip").c_str(), &length);
    ASSERT_NE(joined, nullptr);
    // Only the first a.size() bytes are compared, which is enough to see which member leads.
    EXPECT_EQ(bytes(joined, joined + a.size()), a) << "side2 before side10";
}

// Joining stops after the first member that is not a tape.
TEST_F(loader, zip_joining_stops_after_a_member_of_another_kind) {
    const bytes tap = program_tap(), z80 = shared_media_file("snapshots/z80/p48k.z80");
    // The names tie on length and sort by text: aa.tap is joined, then bb.z80, which is not a
    // tape, is taken and ends the joining, so cc.tap is left out.
    write_zip(path("mixed.zip"), {{"aa.tap", tap}, {"bb.z80", z80}, {"cc.tap", tap}});
    int length = 0;
    ASSERT_NE(zip_read(path("mixed.zip").c_str(), &length), nullptr);
    EXPECT_EQ(length, (int)(tap.size() + z80.size()));
    const bytes tzx = tzx_of(tap);
    // Here b.tap, a tape of another kind, is not even taken, so only a.tzx remains.
    write_zip(path("kinds.zip"), {{"a.tzx", tzx}, {"b.tap", tap}, {"c.tzx", tzx}});
    ASSERT_NE(zip_read(path("kinds.zip").c_str(), &length), nullptr);
    EXPECT_EQ(length, (int)tzx.size()) << "a tape of another kind ends the joining";
    write_zip(path("none.zip"), {{"readme.txt", text("no game")}});
    // An archive with nothing loadable returns null, and so does a file that does not exist.
    EXPECT_EQ(zip_read(path("none.zip").c_str(), &length), nullptr);
    EXPECT_EQ(zip_read(path("missing.zip").c_str(), &length), nullptr);
}

// An archive of many tapes joins no more members than a ZIP does.
TEST_F(loader, rar_joining_takes_at_most_64_members) {
    const bytes tap = program_tap();
    std::vector<std::pair<std::string, std::string>> files;
    // A hundred identical members, so whichever 64 the sorting picks, the joined length is 64
    // times one tape.
    for (int i = 0; i < 100; i++) files.emplace_back("part" + std::to_string(i) + ".tap", std::string(tap.begin(), tap.end()));
    const std::string rar = rar_builder::rar4_stored(files);
    ASSERT_TRUE(writefile(path("parts.rar").c_str(), rar.data(), (int)rar.size()));
    int length = 0;
    ASSERT_NE(zip_read(path("parts.rar").c_str(), &length), nullptr);
    EXPECT_EQ(length, (int)(64 * tap.size()));
}

TEST_F(loader, gzip_rar_and_combined_paths_are_unwrapped) {
    const std::string media = std::string(ORVANTIC_SHARED) + "/media/";
    EXPECT_EQ(loadfile((media + "containers/tzxtest_reference.tap.gz").c_str(), 0), load_tape);
    EXPECT_EQ(loadfile((media + "containers/p48k_v3.z80.gz").c_str(), 0), load_state);
    // Ejecting first makes voc_len count only what the RAR puts into the deck.
    eject();
    EXPECT_EQ(loadfile((media + "containers/tzx_and_tap.rar").c_str(), 0), load_tape);
    EXPECT_EQ(last_load, "tzx_id10_standard.tzx");
    const int joined_entries = voc_len;
    const bytes tzx = shared_media_file("synthetic/tape/tzx_id10_standard.tzx");
    // Loading the TZX member on its own gives the entry count that the joined load must match.
    ASSERT_EQ(tzx_load(tzx.data(), (int)tzx.size()), 1);
    EXPECT_EQ(joined_entries, voc_len) << "the TAP after the TZX is not joined";
    write_zip(path("pair.zip"), {{"one.tap", program_tap()}, {"two.z80", shared_media_file("snapshots/z80/p48k.z80")}});
    // A member is addressed by the archive path followed by its own name, and last_load keeps that
    // whole combined path.
    EXPECT_EQ(loadfile(path("pair.zip/one.tap").c_str(), 0), load_tape);
    EXPECT_EQ(last_load, path("pair.zip/one.tap"));
    EXPECT_EQ(loadfile(path("pair.zip/three.tap").c_str(), 0), load_failed);
    EXPECT_EQ(loadfile(path("absent.tap").c_str(), 0), load_failed);
    EXPECT_EQ(loadfile(nullptr, 0), load_failed);
}

// ZIP bytes handed to loadbin: the last member loads, the ZIP itself is what is mounted.
TEST_F(loader, zip_bytes_load_their_last_member) {
    // The z80 member comes first and the tape last; the result shows that the last member is the
    // one that loads.
    const bytes zip = zip_bytes(dir, {{"first.z80", shared_media_file("snapshots/z80/p48k.z80")}, {"last.tap", program_tap()}});
    EXPECT_EQ(loadbin(zip.data(), (int)zip.size(), 0), load_tape);
    ASSERT_EQ(medias, 1);
    EXPECT_EQ(bytes(media[0].data, media[0].data + media[0].length), zip);
    // A ZIP inside a ZIP inside ...: a few levels load, deeper ones are refused.
    bytes nested = program_tap();
    // Three levels of ZIP around the tape still load.
    for (int level = 0; level < 3; level++) nested = zip_bytes(dir, {{"inner.zip", nested}});
    EXPECT_EQ(loadbin_(nested.data(), (int)nested.size(), 0), load_tape);
    // Eight more levels make eleven in all, which is refused.
    for (int level = 0; level < 8; level++) nested = zip_bytes(dir, {{"inner.zip", nested}});
    EXPECT_EQ(loadbin_(nested.data(), (int)nested.size(), 0), load_failed);
}

TEST_F(loader, trdos_images_are_refused_until_the_disk_controller_exists) {
    const bytes tap = program_tap();
    // The file holds a valid tape, so a voc_len of 0 shows that the name alone decided the result.
    ASSERT_TRUE(writefile(path("game.trd").c_str(), tap.data(), (int)tap.size()));
    EXPECT_EQ(loadfile(path("game.trd").c_str(), 1), load_failed) << "known by its name, never read as a tape";
    EXPECT_EQ(voc_len, 0);
}
