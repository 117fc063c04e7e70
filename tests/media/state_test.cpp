// State files and quick slots: the file layout, round trips per model, damaged files, and that a
// restored machine runs on exactly as the original would have.
#include "media/state.h"
#include "machine/display.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/sound.h"
#include "media/media.h"
#include "media/tape_deck.h"
#include "support/bitmap.h"
#include "support/settings.h"
#include "support/startup.h"
#include "tests/support/captured_alerts.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// All lines the alert capture recorded, shared with the fixture.
std::vector<std::string>& alerts = captured_alerts::lines;

// Tests switch ULAplus, RF and Pentagon. TearDown puts the first two back and clears Pentagon, so
// later tests start from the usual machine.
struct state_test : testing::Test {
    captured_alerts capture;
    int saved_ulaplus = ZX_ULAPLUS, saved_rf = ZX_RF;
    void SetUp() override {
        ZX_RF = 0;   // its line jitter is the host's own randomness, not machine state
    }
    void TearDown() override {
        ZX_ULAPLUS = saved_ulaplus;
        ZX_RF = saved_rf;
        ZX_PENTAGON = 0;
    }
};

// Exports into an open_memstream buffer, which holds the bytes once the stream is closed. It also
// checks that export_state's return equals the bytes it wrote.
std::vector<uint8_t> export_bytes() {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buffer, &size);
    int written = export_state(f);
    fclose(f);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    free(buffer);
    EXPECT_EQ((size_t)written, bytes.size());
    return bytes;
}

// Takes the bytes by value because fmemopen needs a writable buffer. An empty vector calls
// import_state with no file at all.
int import_bytes(std::vector<uint8_t> bytes, long* position = nullptr) {
    FILE* f = bytes.empty() ? nullptr : fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) return import_state(nullptr);
    int result = import_state(f);
    if (position) *position = ftell(f);
    fclose(f);
    return result;
}

// State files store words high byte first, unlike the snapshot formats.
int word(const std::vector<uint8_t>& b, size_t at) { return b[at] << 8 | b[at + 1]; }
void put_word(std::vector<uint8_t>& b, size_t at, int value) {
    b[at] = value >> 8;
    b[at + 1] = value & 0xFF;
}

// The header, registers and pins take 52 bytes before the port list.
constexpr size_t port_list_at = 52;  // header, registers and pins come first
// Each memory block has a length word, then 16 KiB. The first block's word reads 0x4000.
constexpr size_t block_bytes = 2 + 0x4000;

std::vector<std::pair<int, int>> port_list(const std::vector<uint8_t>& b) {
    std::vector<std::pair<int, int>> ports;
    // Reads (port, value) pairs until a port word of 0, the end mark.
    for (size_t at = port_list_at; word(b, at); at += 4) ports.push_back({word(b, at), word(b, at + 2)});
    return ports;
}

// Where the media count stands: after the port list, its end mark and the 20 memory blocks.
size_t media_count_at(const std::vector<uint8_t>& b) {
    // With only the border stored: 52 + 4 + 2 + 20 × 16386 = 327778.
    return port_list_at + port_list(b).size() * 4 + 2 + 20 * block_bytes;
}

// The tagged sections after the media, in file order.
std::vector<std::string> section_tags(const std::vector<uint8_t>& b) {
    size_t at = media_count_at(b);
    const int count = word(b, at);
    at += 2;
    size_t media_bytes = 0;
    // Each medium has a 6-byte entry starting with a 32-bit length in two high-first words. The
    // data lengths are summed and skipped together after the entries.
    for (int i = 0; i < count; i++, at += 6) media_bytes += (size_t)word(b, at) << 16 | word(b, at + 2);
    std::vector<std::string> tags;
    // A section is a 4-character tag, a 32-bit length in two high-first words, then its data.
    // Reading stops when fewer than 8 bytes remain.
    for (at += media_bytes; at + 8 <= b.size(); at += 8 + ((size_t)word(b, at + 4) << 16 | word(b, at + 6)))
        tags.push_back(std::string(b.begin() + at, b.begin() + at + 4));
    return tags;
}

void boot_model(int model, int pentagon = 0) {
    // Pentagon must be set before boot for the booted machine to use it.
    ZX_PENTAGON = pentagon;
    boot(model, 0);
}

uint8_t* bank(int n) { return mem + n * 0x4000; }

void fill_ram(unsigned seed) {
    // The same seed always gives the same 256 KiB, so RAM differs from case to case but each run
    // is repeatable.
    std::mt19937 random(seed);
    for (int i = 0; i < 0x40000; i++) mem[i] = (uint8_t)random();
}

void set_registers() {
    cpu.af = 0x1234, cpu.bc = 0x2345, cpu.de = 0x3456, cpu.hl = 0x4567;
    cpu.af2 = 0x5678, cpu.bc2 = 0x6789, cpu.de2 = 0x789A, cpu.hl2 = 0x89AB;
    cpu.ix = 0x9ABC, cpu.iy = 0xABCD, cpu.sp = 0xBCDE, cpu.wz = 0xCDEF;
    cpu.i = 0x3F, cpu.r = 0x85, cpu.im = 2, cpu.iff1 = 1, cpu.iff2 = 1;
    // Sets PC to 0x8123 through a prefetch, and keeps the returned pins, which the state file also
    // stores.
    pins = z80_prefetch(&cpu, 0x8123);
}

// A machine worth saving: every register distinct, random RAM, a border, AY registers with
// register 7 selected last.
void prepare(unsigned seed) {
    fill_ram(seed);
    set_registers();
    // Border 5. It is the first pair of every port list.
    outport(0x00FE, 5);
    for (int reg = 0; reg < 16; reg++) {
        // Selects each AY register through 0xFFFD and writes 0x10 + reg through 0xBFFD. Selecting
        // 7 last makes the selected register part of the check.
        outport(0xFFFD, reg);
        outport(0xBFFD, 0x10 + reg);
    }
    outport(0xFFFD, 7);
}

// Everything `expect_same_machine` compares: model flags, CPU, memory maps, paging, border,
// issue2, AY state, RAM and the ROM image.
struct machine_view {
    int model, pentagon, ts;
    z80_t cpu;
    uint8_t* read_map[4];
    uint8_t* write_map[4];
    uint8_t page128, page2a, border;
    int issue2;
    int ay[16];
    uint8_t ay_selected;
    std::vector<uint8_t> ram, rom_image;
};

machine_view view() {
    machine_view v{ZX, ZX_PENTAGON, ZX_TS, cpu, {}, {}, page128, page2a, ZXBorderColor, issue2, {}, ay_current_reg,
                   std::vector<uint8_t>(mem, mem + 0x40000), std::vector<uint8_t>(rom, rom + 0x10000)};
    memcpy(v.read_map, MEMr, sizeof MEMr);
    memcpy(v.write_map, MEMw, sizeof MEMw);
    memcpy(v.ay, ay_registers, sizeof ay_registers);
    return v;
}

// The maps are compared as pointers, so the same banks and ROM must be paged in, not merely equal
// bytes.
void expect_same_machine(const machine_view& a, const machine_view& b, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a.model, b.model);
    EXPECT_EQ(a.pentagon, b.pentagon);
    EXPECT_EQ(a.ts, b.ts);
    for (auto r : {&z80_t::af, &z80_t::bc, &z80_t::de, &z80_t::hl, &z80_t::af2, &z80_t::bc2, &z80_t::de2,
                   &z80_t::hl2, &z80_t::ix, &z80_t::iy, &z80_t::sp, &z80_t::pc, &z80_t::wz})
        EXPECT_EQ(a.cpu.*r, b.cpu.*r);
    EXPECT_EQ(a.cpu.i, b.cpu.i);
    EXPECT_EQ(a.cpu.r, b.cpu.r);
    EXPECT_EQ(a.cpu.im, b.cpu.im);
    EXPECT_EQ(a.cpu.iff1, b.cpu.iff1);
    EXPECT_EQ(a.cpu.iff2, b.cpu.iff2);
    for (int q = 0; q < 4; q++) {
        EXPECT_EQ(a.read_map[q], b.read_map[q]) << "read quarter " << q;
        EXPECT_EQ(a.write_map[q], b.write_map[q]) << "write quarter " << q;
    }
    EXPECT_EQ(a.page128, b.page128);
    EXPECT_EQ(a.page2a, b.page2a);
    EXPECT_EQ(a.border, b.border);
    EXPECT_EQ(a.issue2, b.issue2);
    EXPECT_EQ(0, memcmp(a.ay, b.ay, sizeof a.ay));
    EXPECT_EQ(a.ay_selected, b.ay_selected);
    EXPECT_TRUE(a.ram == b.ram);
    EXPECT_TRUE(a.rom_image == b.rom_image);
}

}  // namespace

TEST_F(state_test, port_list_per_model) {
    boot_model(48);
    prepare(1);
    std::vector<uint8_t> b = export_bytes();
    // A 48K keeps no paging or AY, so only the border is stored.
    EXPECT_EQ(port_list(b), (std::vector<std::pair<int, int>>{{0x00FE, 5}})) << "48K: the border and the end mark only";
    // One pair plus the end mark is 6 bytes, so the first block's length word follows at +6.
    EXPECT_EQ(word(b, port_list_at + 6), 0x4000) << "the first ROM block follows the end mark";
    EXPECT_EQ(word(b, media_count_at(b)), 0) << "no media";
    EXPECT_EQ(section_tags(b), std::vector<std::string>{"TIME"}) << "no tape: the timing section alone";

    for (int model : {128, 210}) {
        boot_model(model);
        prepare(2);
        std::vector<std::pair<int, int>> expected{{0x00FE, 5}};
        // Models from 210 up store 0x1FFD, and it comes before 0x7FFD.
        if (model >= 210) expected.push_back({0x1FFD, page2a});
        expected.push_back({0x7FFD, page128});
        // The AY pairs start after the selected register 7 and wrap round, so the last 0xFFFD
        // write selects 7 again.
        for (int reg : {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7}) {
            expected.push_back({0xFFFD, reg});
            expected.push_back({0xBFFD, 0x10 + reg});
        }
        EXPECT_EQ(port_list(export_bytes()), expected) << "model " << model << ": AY pairs end with the selected register";
    }
    // A null file writes nothing and returns 0.
    EXPECT_EQ(export_state(nullptr), 0);
}

TEST_F(state_test, round_trip_restores_each_model) {
    struct model_case {
        int model, pentagon;
        uint8_t page128, page2a;
    } cases[] = {
        {48, 0, 0, 0}, {16, 0, 0, 0}, {128, 0, 0x13, 0}, {128, 1, 0x06, 0}, {200, 0, 0x1F, 0},
        {210, 0, 0x04, 0x05},   // all-RAM configuration 4 5 6 3
        {300, 0, 0x17, 0x04},   // ROM 3 (48 BASIC) through both registers
    };
    for (const model_case& c : cases) {
        boot_model(c.model, c.pentagon);
        // The seed differs per case, so each model's RAM differs.
        prepare(c.model + c.pentagon);
        if (c.model >= 128) port_0x7ffd(c.page128);
        if (c.model >= 210) port_0x1ffd(c.page2a);
        // Set away from its boot value, so losing it shows.
        issue2 = 1;
        machine_view before = view();
        std::vector<uint8_t> b = export_bytes();
        // Boots a different model (128 for the 48K case, 48 otherwise) without Pentagon, and
        // refills RAM. The import must restore model, flags and all memory.
        ZX_PENTAGON = 0;
        boot(c.model == 48 ? 128 : 48, 0);
        fill_ram(99);
        ASSERT_EQ(import_bytes(b), 1) << "model " << c.model;
        expect_same_machine(before, view(), "model " + std::to_string(c.model) + (c.pentagon ? " Pentagon" : ""));
    }
    // The round trips must not have raised an import error.
    for (const std::string& a : alerts) EXPECT_EQ(a.find("import errors"), std::string::npos) << a;
}

TEST_F(state_test, ulaplus_palette_and_selected_ay_register_come_back) {
    ZX_ULAPLUS = 1;
    boot_model(128);
    prepare(3);
    // Register 0x40 set to 1 turns ULAplus on. Palette entry i then gets i × 37, truncated to a
    // byte.
    outport(0xBF3B, 0x40);
    outport(0xFF3B, 1);
    for (int i = 0; i < 64; i++) {
        outport(0xBF3B, i);
        outport(0xFF3B, (uint8_t)(i * 37));
    }
    // AY register 7 is selected after the palette writes.
    outport(0xFFFD, 7);
    std::vector<uint8_t> b = export_bytes();
    boot_model(48);
    ASSERT_EQ(import_bytes(b), 1);
    EXPECT_EQ(ulaplus_enabled, 1);
    for (int i = 0; i < 64; i++) EXPECT_EQ(ulaplus_registers[i], (uint8_t)(i * 37)) << "palette entry " << i;
    EXPECT_EQ(ay_current_reg, 7) << "the palette writes also reach the Fuller Box select";
}

TEST_F(state_test, locked_paging_with_the_48k_rom_comes_back_with_its_banks) {
    boot_model(128);
    prepare(4);
    // Lock bit, ROM 1 and bank 3.
    port_0x7ffd(0x20 | 0x10 | 3);
    std::vector<uint8_t> b = export_bytes();
    boot_model(128);
    ASSERT_EQ(import_bytes(b), 1);
    EXPECT_EQ(page128, 0x33);
    EXPECT_EQ(MEMr[0], rom + 0x4000) << "48 BASIC ROM";
    EXPECT_EQ(MEMr[3], bank(3));
    // With paging locked, writing 0 to 0x7FFD must leave bank 3 in place.
    port_0x7ffd(0);
    EXPECT_EQ(MEMr[3], bank(3)) << "and paging stays locked";
}

TEST_F(state_test, damaged_files_report_import_errors) {
    boot_model(128);
    prepare(5);
    const std::vector<uint8_t> good = export_bytes();
    // The first memory block starts after the port list and its 2-byte end mark.
    const size_t rom_at = port_list_at + port_list(good).size() * 4 + 2;
    struct cut_case {
        const char* what;
        size_t keep;
    } cuts[] = {
        {"inside the flags", 7},
        {"inside the registers", 20},
        {"inside the pins", 48},
        {"inside the port list", port_list_at + 10},
        {"inside a ROM block", rom_at + 100},
        {"inside a RAM block", rom_at + 5 * block_bytes + 7},
        {"before the media count", media_count_at(good)},
        {"inside a section", good.size() - 3},
    };
    for (const cut_case& c : cuts) {
        alerts.clear();
        EXPECT_EQ(import_bytes(std::vector<uint8_t>(good.begin(), good.begin() + c.keep)), 0) << c.what;
        // Each cut must refuse the whole file with exactly this one warning.
        EXPECT_EQ(alerts, std::vector<std::string>{"Warning: .sav import errors"}) << c.what;
    }

    std::vector<uint8_t> long_block = good;
    // A block length of one more than 16 KiB is refused.
    put_word(long_block, rom_at, 0x4001);
    std::vector<uint8_t> many_media = good;
    // Declares 17 media where none follow.
    put_word(many_media, media_count_at(good), 17);
    for (auto* bad : {&long_block, &many_media}) {
        alerts.clear();
        EXPECT_EQ(import_bytes(*bad), 0);
        EXPECT_EQ(alerts.size(), 1u);
    }
}

TEST_F(state_test, foreign_files_leave_the_machine_alone) {
    boot_model(48);
    prepare(6);
    std::vector<uint8_t> unknown_model = export_bytes();
    // Overwrites the header word at offset 4 with 64, giving a model the importer refuses with one
    // alert.
    put_word(unknown_model, 4, 64);
    std::vector<uint8_t> not_a_state = unknown_model;
    // Changing byte 3 of the header makes the file no state file at all, which is refused without
    // an alert.
    not_a_state[3] = 0x1B;
    boot_model(128);
    fill_ram(7);
    const machine_view before = view();
    EXPECT_EQ(import_bytes(not_a_state), 0);
    EXPECT_EQ(import_bytes({}), 0);
    EXPECT_TRUE(alerts.empty()) << "a file that is not a state file is skipped silently";
    EXPECT_EQ(import_bytes(unknown_model), 0);
    EXPECT_EQ(alerts.size(), 1u);
    // None of the three refusals may change the machine.
    expect_same_machine(before, view(), "after three refused files");
}

// A TAP of a code header and a data block.
static std::vector<uint8_t> small_tap() {
    // A code header: flag 0, type 3, a 10-character name, length 100, then the words 0x8000 and 0.
    // The data block is flag 0xFF and 100 bytes of 0x5A.
    std::vector<uint8_t> header = {0x00, 3, 'c', 'o', 'd', 'e', ' ', ' ', ' ', ' ', ' ', ' ', 100, 0, 0, 0x80, 0, 0};
    std::vector<uint8_t> data(101, 0x5A);
    data[0] = 0xFF;
    std::vector<uint8_t> tap;
    for (std::vector<uint8_t>* block : {&header, &data}) {
        uint8_t sum = 0;
        // The checksum is the XOR of every byte including the flag. Each block then gets a
        // little-endian length that counts the checksum too.
        for (uint8_t b : *block) sum ^= b;
        block->push_back(sum);
        tap.push_back(block->size() & 0xFF);
        tap.push_back(block->size() >> 8);
        tap.insert(tap.end(), block->begin(), block->end());
    }
    return tap;
}

TEST_F(state_test, media_come_back_mounted_with_the_tape_at_its_place) {
    char folder[] = "/tmp/orvantic-state-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string path = std::string(folder) + "/Orvantic.sav";
    boot_model(48);
    const std::vector<uint8_t> tap = small_tap();
    ASSERT_EQ(loadbin(tap.data(), (int)tap.size(), 0), load_tape);
    ASSERT_EQ(medias, 1);
    const int entries = voc_len;
    // The tape deck holds the rendered tape as entries; position 500 needs more than 1000 of them.
    ASSERT_GT(entries, 1000);
    voc_pos = 500;
    ASSERT_EQ(state_save(path.c_str()), 1);

    // Booting a new model empties the deck, so the load must put the tape back.
    boot_model(128);   // ejects the tape
    ASSERT_EQ(voc_len, 0);
    ASSERT_EQ(state_load(path.c_str()), 1);
    ASSERT_EQ(medias, 1);
    EXPECT_TRUE(std::vector<uint8_t>(media[0].data, media[0].data + media[0].length) == tap);
    EXPECT_EQ(voc_len, entries) << "the tape is in the deck again";
    EXPECT_EQ(voc_pos, 500) << "the deck's own section keeps the exact entry";
    // The media entry keeps the position as a fraction, so it may be off by one step of 1/65535.
    EXPECT_NEAR(media[0].position, 500.0 / entries, 1.0 / 65535);
    EXPECT_TRUE(alerts.empty());

    FILE* f = fopen(path.c_str(), "rb");
    // A 1 MiB buffer trimmed to what fread returned.
    std::vector<uint8_t> b(1 << 20);
    b.resize(fread(b.data(), 1, b.size(), f));
    fclose(f);
    const size_t count_at = media_count_at(b);
    ASSERT_EQ(word(b, count_at), 1);
    EXPECT_EQ(section_tags(b), (std::vector<std::string>{"TAPE", "TIME"}));

    // A file of the older layout ends with the media: the position word finds the entry.
    const std::vector<uint8_t> older(b.begin(), b.begin() + count_at + 2 + 6 + tap.size());
    boot_model(16);
    ASSERT_EQ(import_bytes(older), 1);
    EXPECT_EQ(voc_len, entries);
    EXPECT_EQ(voc_pos, state_tape_entry(state_tape_word(500.0 / entries), entries));

    // Damaged files are refused whole: the machine, its media and its tape stay as they were.
    std::vector<uint8_t> cut(b.begin(), b.begin() + count_at + 8 + 50), huge = b;
    // The high word of the length: 0x0400 × 65536 bytes.
    put_word(huge, count_at + 2, 0x0400);   // a medium of more than 64 MiB
    std::vector<uint8_t> long_section = b;
    const std::string time_tag = "TIME";
    // The last "TIME" in the file, the timing section's tag. Its length word starts 4 bytes later.
    const size_t time_at = std::find_end(b.begin(), b.end(), time_tag.begin(), time_tag.end()) - b.begin();
    long_section[time_at + 4] = 0x7F;   // the last section claims far more than follows
    // A distinct machine with a tape at entry 700, so a partial import would show.
    boot_model(128);
    prepare(9);
    ASSERT_EQ(loadbin(tap.data(), (int)tap.size(), 0), load_tape);
    voc_pos = 700;
    const machine_view before = view();
    for (auto* bad : {&cut, &huge, &long_section}) {
        alerts.clear();
        EXPECT_EQ(import_bytes(*bad), 0);
        EXPECT_EQ(alerts, std::vector<std::string>{"Warning: .sav import errors"});
        expect_same_machine(before, view(), "after a refused file");
        EXPECT_EQ(medias, 1);
        EXPECT_EQ(voc_len, entries);
        EXPECT_EQ(voc_pos, 700);
    }
    unlink(path.c_str());
    rmdir(folder);
}

TEST(state_tape_position, stored_as_a_fraction_of_65535) {
    // Both directions truncate. 500/1001 × 65535 ≈ 32734.8 becomes 32734, and 32734 × 1001/65535 ≈
    // 499.99 becomes 499.
    EXPECT_EQ(state_tape_word(500.0 / 1001), 32734);
    EXPECT_EQ(state_tape_entry(32734, 1001), 499) << "a tape of 1001 entries left at entry 500 comes back at 499";
    EXPECT_EQ(state_tape_word(0.0), 0);
    EXPECT_EQ(state_tape_word(1.0), 65535);
    // The full word maps to the last entry, 1000, not 1001.
    EXPECT_EQ(state_tape_entry(65535, 1001), 1000);
    EXPECT_EQ(state_tape_word(7.5), 65535) << "positions beyond the tape are kept on it";
    EXPECT_EQ(state_tape_word(-1.0), 0);
    EXPECT_EQ(state_tape_word(std::nan("")), 0);
    // A tape of no entries always gives entry 0.
    EXPECT_EQ(state_tape_entry(40000, 0), 0);
}

TEST_F(state_test, state_files_on_disk) {
    char folder[] = "/tmp/orvantic-state-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string path = std::string(folder) + "/Orvantic.sav";
    boot_model(128);
    prepare(8);
    const machine_view before = view();
    EXPECT_EQ(state_load(path.c_str()), 0) << "no file yet";
    ASSERT_EQ(state_save(path.c_str()), 1);
    boot_model(48);
    EXPECT_EQ(state_load(path.c_str()), 1);
    expect_same_machine(before, view(), "loaded from disk");
    // The folder does not exist, so the save fails and returns 0.
    EXPECT_EQ(state_save((std::string(folder) + "/missing/Orvantic.sav").c_str()), 0);
    EXPECT_TRUE(alerts.empty()) << "a file that cannot be written is not an export error";
    unlink(path.c_str());
    rmdir(folder);
}

// ---------------------------------------------------------------------------------------
// A restored machine runs on as the original did

namespace {

// 128K test program: the interrupt (IM 2) counts frames, pages the counter's bank in at 0xC000
// and writes into it, then writes the count to AY register (count AND 15) and leaves that register
// selected. The main loop XORs the selected register's value, read back from the AY, into the
// screen, halting after every 256 bytes and logging the frame count it wakes up to. Any AY
// register, latch, paging or HALT state lost on the way shows in RAM.
constexpr uint8_t ay_main[] = {
    0xF3,              // 8000 DI
    0x31, 0x00, 0x7F,  // 8001 LD SP,7F00h
    0x3E, 0x82,        // 8004 LD A,82h
    0xED, 0x47,        // 8006 LD I,A
    0xED, 0x5E,        // 8008 IM 2
    0x11, 0x00, 0xA0,  // 800A LD DE,A000h
    0xFB,              // 800D EI
    0x21, 0x00, 0x40,  // 800E LD HL,4000h
    0x01, 0xFD, 0xFF,  // 8011 LD BC,FFFDh
    0xED, 0x78,        // 8014 IN A,(C)
    0xAE,              // 8016 XOR (HL)
    0x77,              // 8017 LD (HL),A
    0x23,              // 8018 INC HL
    0x7D,              // 8019 LD A,L
    0xB7,              // 801A OR A
    0x20, 0x06,        // 801B JR NZ,8023h
    0x76,              // 801D HALT
    0x3A, 0x00, 0x90,  // 801E LD A,(9000h)
    0x12,              // 8021 LD (DE),A
    0x13,              // 8022 INC DE
    0x7C,              // 8023 LD A,H
    0xFE, 0x58,        // 8024 CP 58h
    0x20, 0xE9,        // 8026 JR NZ,8011h
    0x21, 0x00, 0x40,  // 8028 LD HL,4000h
    0x18, 0xE4,        // 802B JR 8011h
};
// Runs at 0x8400 and saves AF, BC and HL. It stores the count at 0xC000 + (count & 7), so each
// bank gets it at a different offset. It then writes the count to the register it selects.
constexpr uint8_t ay_interrupt[] = {
    0xF5,              // 8400 PUSH AF
    0xC5,              // 8401 PUSH BC
    0xE5,              // 8402 PUSH HL
    0x3A, 0x00, 0x90,  // 8403 LD A,(9000h)
    0x3C,              // 8406 INC A
    0x32, 0x00, 0x90,  // 8407 LD (9000h),A
    0x01, 0xFD, 0x7F,  // 840A LD BC,7FFDh
    0xE6, 0x07,        // 840D AND 7
    0xED, 0x79,        // 840F OUT (C),A
    0x6F,              // 8411 LD L,A
    0x26, 0xC0,        // 8412 LD H,C0h
    0x3A, 0x00, 0x90,  // 8414 LD A,(9000h)
    0x77,              // 8417 LD (HL),A
    0x01, 0xFD, 0xFF,  // 8418 LD BC,FFFDh
    0xE6, 0x0F,        // 841B AND 0Fh
    0xED, 0x79,        // 841D OUT (C),A
    0x06, 0xBF,        // 841F LD B,BFh
    0x3A, 0x00, 0x90,  // 8421 LD A,(9000h)
    0xED, 0x79,        // 8424 OUT (C),A
    0xE1,              // 8426 POP HL
    0xC1,              // 8427 POP BC
    0xF1,              // 8428 POP AF
    0xFB,              // 8429 EI
    0xED, 0x4D,        // 842A RETI
};

void start_ay_program() {
    boot(128, 0);
    // Releases every key, so a key left pressed from an earlier test does not change the program's
    // course.
    keymap_release();
    memcpy(bank(2), ay_main, sizeof ay_main);
    memcpy(bank(2) + 0x400, ay_interrupt, sizeof ay_interrupt);
    bank(2)[0x2FF] = 0x00;  // IM 2 vector at 82FFh (bus byte FFh): 8400h
    bank(2)[0x300] = 0x84;
    // Starts the CPU at 0x8000, the program's DI.
    pins = z80_prefetch(&cpu, 0x8000);
}

void start_48k_rom() {
    boot(48, 0);
    keymap_release();
}

void run_frames(int n) {
    for (int i = 0; i < n; i++) frame(1, 1);
}

// Frames end anywhere in an instruction; states are kept between instructions.
void to_instruction_boundary() {
    while (!z80_opdone(&cpu)) run(1);
}

struct outcome {
    std::vector<uint8_t> ram;
    std::vector<uint32_t> picture;
    uint16_t pc;
};

outcome observe() {
    // RAM, the rendered picture and PC. Two runs agree only if timing and display match too.
    return {std::vector<uint8_t>(mem, mem + 0x40000), std::vector<uint32_t>(app->pix, app->pix + APP_W * APP_H), cpu.pc};
}

void expect_same_outcome(const outcome& a, const outcome& b) {
    EXPECT_EQ(a.pc, b.pc);
    size_t first = 0;
    while (first < a.ram.size() && a.ram[first] == b.ram[first]) first++;
    EXPECT_EQ(first, a.ram.size()) << "RAM differs first at bank " << first / 0x4000 << " offset " << first % 0x4000;
    size_t pixel = 0;
    while (pixel < a.picture.size() && a.picture[pixel] == b.picture[pixel]) pixel++;
    // The modulo keeps the index in range when the pictures match and `pixel` equals the size.
    EXPECT_EQ(pixel, a.picture.size()) << "the pictures differ first at line " << pixel / APP_W << " column " << pixel % APP_W
                                       << std::hex << ": " << a.picture[pixel % a.picture.size()] << " vs " << b.picture[pixel % a.picture.size()];
}

}  // namespace

TEST_F(state_test, imported_state_runs_on_like_the_original) {
    struct program_case {
        const char* name;
        void (*start)();
        int before, after;   // frames before the save and after it
    } cases[] = {
        {"48K ROM start-up", start_48k_rom, 40, 80},
        {"128K AY program", start_ay_program, 30, 60},
    };
    for (const program_case& c : cases) {
        SCOPED_TRACE(c.name);
        c.start();
        run_frames(c.before);
        // The export happens on an instruction boundary, so the restored machine starts from the
        // same place.
        to_instruction_boundary();
        const std::vector<uint8_t> saved = export_bytes();
        run_frames(c.after);
        const outcome original = observe();

        // A 16K differs from both programs' models, so the import must restore the model.
        boot(16, 0);
        ASSERT_EQ(import_bytes(saved), 1);
        // Both machines run the same number of frames from the same state. RAM, picture and PC
        // must then match.
        run_frames(c.after);
        expect_same_outcome(original, observe());
    }
    for (const std::string& a : alerts) EXPECT_EQ(a.find("import errors"), std::string::npos) << a;
}

TEST_F(state_test, quickload_restores_exactly) {
    start_ay_program();
    run_frames(12);
    quicksave(0);
    run_frames(7);
    const outcome first = observe();
    const uint64_t first_ticks = ticks;
    const ay38910_t first_ay = ay;
    const beeper_t first_buzz = buzz;
    // ticks, the AY and beeper state and the divider are all compared too. Sound must continue
    // from the same phase.
    const uint8_t first_divider = ay_clock_divider;   // the renderer's phase

    boot(48, 0);
    // A different model with different RAM, so nothing carries over except through the slot.
    fill_ram(10);
    quickload(0);
    run_frames(7);
    expect_same_outcome(first, observe());
    EXPECT_EQ(ticks, first_ticks);
    EXPECT_EQ(0, memcmp(first_ay.reg, ay.reg, sizeof ay.reg));
    EXPECT_EQ(first_ay.addr, ay.addr);
    EXPECT_EQ(0, memcmp(&first_buzz, &buzz, sizeof buzz));
    EXPECT_EQ(first_divider, ay_clock_divider);
}

TEST_F(state_test, unused_slots_change_nothing) {
    start_ay_program();
    run_frames(3);
    const outcome before = observe();
    const z80_t cpu_before = cpu;
    // Slot 5 was never saved. Slots 11 and -1 are saved to and loaded from in turn.
    quickload(5);   // never saved
    quicksave(11);
    quickload(11);
    quicksave(-1);
    quickload(-1);
    expect_same_outcome(before, observe());
    // Every CPU byte, not only the registers, must match.
    EXPECT_EQ(0, memcmp(&cpu_before, &cpu, sizeof cpu));
    // The bank at 0xC000 must still agree with the 0x7FFD value.
    EXPECT_EQ(MEMr[3], bank(page128 & 7));
}

TEST_F(state_test, quickload_keeps_the_tape_position_on_the_tape_in_the_deck) {
    boot(48, 0);
    tape_reset();
    // The saved tape has 1000 entries of pause at position 900. The tape in the deck at load time
    // has only 10.
    tape_render_pause(1000);
    voc_pos = 900;
    quicksave(1);
    tape_reset();
    tape_render_pause(10);
    quickload(1);
    EXPECT_LE(voc_pos, voc_len) << "a shorter tape inserted after the save";
    // Clears the deck so the short tape does not carry into other tests.
    tape_reset();
}
