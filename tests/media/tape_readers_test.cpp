// Tape readers: TAP, TZX (every block kind), PZX and CSW files built in code and rendered into
// the pulse list, checked against the timings and counts each format defines; damaged files
// are rejected or rendered as far as they go.
#include "media/tape_readers.h"
#include "media/tape_deck.h"
#include "machine/machine.h"
#include "support/startup.h"
#include "tape_fixtures.h"
#include "tests/support/peak_memory.h"
#include <gtest/gtest.h>
#include <zlib.h>

using namespace tape_fixtures;

// Questions (the TZX select block) take their default answer; every test leaves the deck
// empty for the tests that run after it.
class tape_readers : public testing::Test {
  protected:
    // Initialised when the fixture is built, before SetUp sets headless to 1, so TearDown puts
    // back the value the test started with.
    int saved_headless = headless;
    void SetUp() override { headless = 1; }
    void TearDown() override {
        // Emptying the deck here lets a later test, such as the PZX version check, expect voc_len
        // 0 after a rejected load.
        tape_reset();
        headless = saved_headless;
    }
};

// The same entry as final_stop, repeated n times. Pauses differ only in kind 'u' and in the level
// they end on.
static constexpr pulse_run stops(int n) { return {'o', tape_pause_pulses, 1, level_low, n}; }
static constexpr pulse_run pauses(int n, int action = level_low) { return {'u', tape_pause_pulses, 1, action, n}; }

// A model for the readers that depend on it, put back afterwards.
struct model_scope {
    // Member initialisers run before the constructor body, so saved holds the model from before
    // the scope.
    int saved = ZX;
    explicit model_scope(int model) { ZX = model; }
    ~model_scope() { ZX = saved; }
};

// Data-bit entries (2 pulses) of the bytes at the ROM timings.
static std::vector<int> bit_lengths(const bytes& data) {
    std::vector<int> out;
    for (uint8_t b : data)
        for (int bit = 7; bit >= 0; bit--) out.push_back(b >> bit & 1 ? 1710 : 855);
    return out;
}

// ---------------------------------------------------------------------------------------
// TAP

TEST_F(tape_readers, tap_load_a_standard_header_block_renders_1156_entries) {
    // The header's contents are 17 bytes: type, 10 name bytes and three 16-bit values. The flag
    // and checksum make a 19-byte block after the 2-byte length, which gives 152 bits.
    bytes tap = tap_header(3, "code", 100, 32768, 32768);
    bytes block(tap.begin() + 2, tap.end());
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    // One pilot entry, two sync entries, 152 bit entries, 1000 entries for the pause, and the
    // final stop.
    ASSERT_EQ(voc_len, 1 + 2 + 152 + 1000 + 1);
    EXPECT_EQ(tape_num_stops, 1);
    EXPECT_EQ(tape_type, 3);
    EXPECT_EQ(runs(0, 3), (std::vector<pulse_run>{{'l', 8063, 2276, 0, 1}, {'n', 1, 667, 0, 1}, {'n', 1, 735, 0, 1}}));
    // Built from the block without its length prefix, that is flag, contents and checksum: the
    // bytes sent as bits.
    std::vector<int> expected = bit_lengths(block);
    for (int i = 0; i < 152; i++) {
        EXPECT_EQ(voc[3 + i].kind, pulse_data);
        EXPECT_EQ(tape_count(voc[3 + i]), 2);
        EXPECT_EQ(tape_length(voc[3 + i]), expected[i]) << "bit " << i;
    }
    // From index 155 on, the 1000 pause entries and the final stop all compare equal, so they fold
    // into one run of 1001.
    EXPECT_EQ(runs(155), (std::vector<pulse_run>{stops(1001)})) << "the pause became stops, then the final stop";
}

TEST_F(tape_readers, tap_load_damaged_checksums_are_rewritten_in_place_and_loaded_as_right) {
    bytes tap = tap_header(0, "prog", 10, 10, 10);
    uint8_t right = tap.back();
    // XOR with 0x5A makes the stored checksum wrong while the block keeps its length.
    tap.back() ^= 0x5A;
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    // The loader writes the recomputed checksum into the caller's buffer, so the tape vector
    // itself changes.
    EXPECT_EQ(tap.back(), right);
    std::vector<int> expected = bit_lengths({right});
    // The checksum is byte 18 of the 19-byte block. Its bits start after the pilot and the two
    // sync entries, at 3 + 18 * 8 = 147.
    for (int i = 0; i < 8; i++) EXPECT_EQ(tape_length(voc[3 + 18 * 8 + i]), expected[i]);
}

TEST_F(tape_readers, tap_load_data_blocks_get_the_short_pilot_and_a_tiny_block_ends_the_tape) {
    bytes tap = tap_header(3, "code", 4, 0, 0);
    put(tap, tap_block(0xFF, {1, 2, 3, 4}));
    // A block whose length is 2, with two bytes after it. The 1-byte block that follows is never
    // rendered, so only two pilots are found below.
    put(tap, {0x02, 0x00, 0xAA, 0xBB});
    put(tap, tap_block(0xFF, {9}));
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    std::vector<int> pilots;
    for (int i = 0; i < voc_len; i++)
        if (voc[i].kind == pulse_pilot) pilots.push_back(tape_count(voc[i]));
    // 8063 pilot pulses for the header (flag 0x00) and 3223 for the data block (flag 0xFF).
    EXPECT_EQ(pilots, (std::vector<int>{8063, 3223}));
    // Each of the two blocks has a pilot, two syncs and 1000 pause entries. Add 19 header bytes
    // and 6 data-block bytes (flag, four bytes, checksum) as bits, and the final stop.
    EXPECT_EQ(voc_len, 2 * (3 + 1000) + 19 * 8 + 6 * 8 + 1);
}

TEST_F(tape_readers, tap_load_a_block_cut_short_renders_the_bytes_it_has) {
    bytes tap = tap_header(3, "code", 4, 0, 0);
    put(tap, tap_block(0xFF, {1, 2, 3, 4}));
    tap.resize(tap.size() - 3);   // 3 of the 6 data-block bytes remain
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    // The length field still says 6, yet the 3 bytes present are rendered as 24 bit entries with
    // the usual pilot, syncs and pause.
    EXPECT_EQ(voc_len, 2 * (3 + 1000) + 19 * 8 + 3 * 8 + 1);
    EXPECT_EQ(voc[voc_len - 1].kind, pulse_stop);
}

TEST_F(tape_readers, tap_load_rejects_files_without_a_leading_header_block_and_keeps_the_deck) {
    // A good load comes first, so kept is a non-empty deck that a failed load could disturb.
    bytes tap = tap_header(3, "kept", 1, 0, 0);
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    int kept = voc_len;
    // Empty, a lone length byte, a length of 20, and a length of 275 with two bytes after it: none
    // starts with a complete 19-byte block.
    for (bytes bad : {bytes{}, bytes{0x13}, bytes{0x14, 0x00, 0, 0}, bytes{0x13, 0x01, 0, 0}}) {
        EXPECT_EQ(tap_load(bad.data(), bad.size()), 0);
        EXPECT_EQ(voc_len, kept);
    }
}

// ---------------------------------------------------------------------------------------
// TZX

static bytes tone(int length, int count) {
    // Pure tone block 0x12: pulse length, then pulse count. In the cases below, tone(1000, 5)
    // renders as 5 pulses of 1050.
    bytes b{0x12};
    put16(b, length);
    put16(b, count);
    return b;
}

// Generalized data block 0x19. Its pilot stream gives 100 toggling pulses and then a sync pair
// forced high. Its 10 data symbols come from the two bytes at the end.
static bytes generalized_block() {
    bytes body;
    put16(body, 0);     // pause (not rendered)
    put32(body, 2);     // TOTP
    put(body, {2, 2});  // NPP, ASP
    put32(body, 10);    // TOTD
    put(body, {2, 2});  // NPD, ASD
    put(body, {0});     // pilot symbol 0: toggle, 2168 then nothing
    put16(body, 2168);
    put16(body, 0);
    put(body, {3});     // pilot symbol 1: force high, 667 and 735
    put16(body, 667);
    put16(body, 735);
    put(body, {0});     // stream: symbol 0 x 100, symbol 1 once
    put16(body, 100);
    put(body, {1});
    put16(body, 1);
    put(body, {2});     // data symbol 0: force low, 855 855
    put16(body, 855);
    put16(body, 855);
    put(body, {2});     // data symbol 1: 1710 1710
    put16(body, 1710);
    put16(body, 1710);
    put(body, {0xFF, 0x40});   // 10 one-bit symbols: 1111111101
    bytes b{0x19};
    // The 32-bit length counts only the body, not the block id or the length itself.
    put32(b, body.size());
    put(b, body);
    return b;
}

static bytes select_block() {
    // Two choices, each a 16-bit relative block offset, a text length and the text. The first
    // choice jumps 2 blocks ahead, past tone(1000, 1) to tone(1000, 2).
    bytes body{2};
    put16(body, 2);
    put(body, {3});
    put_text(body, "one");
    put16(body, 1);
    put(body, {3});
    put_text(body, "two");
    bytes b{0x28};
    put16(b, body.size());
    put(b, body);
    return b;
}

// Blocks that describe the tape without sound, each followed by nothing but its own bytes.
static bytes described_blocks() {
    bytes b;
    put(b, {0x21, 3, 'a', 'b', 'c'});          // group start
    put(b, {0x22});                            // group end
    put(b, {0x23, 0x05, 0x00});                // jump (not followed)
    put(b, {0x26, 0x02, 0x00, 1, 0, 2, 0});    // call sequence
    put(b, {0x27});                            // return
    put(b, {0x30, 2, 'h', 'i'});               // text
    put(b, {0x31, 5, 2, 'y', 'o'});            // message
    put(b, {0x32, 0x04, 0x00, 1, 0, 1, 'x'});  // archive info
    put(b, {0x33, 1, 0, 0, 0});                // hardware
    put(b, {0x34, 0, 0, 0, 0, 0, 0, 0, 0});    // emulation info
    // Custom info block: a 16-byte identifier, a 32-bit length, then that many bytes.
    bytes custom{0x35};
    put_text(custom, "Custom Info     ");
    put32(custom, 2);
    put(custom, {7, 7});
    put(b, custom);
    put(b, {0x40, 0x00, 0x02, 0x00, 0x00, 9, 9});     // snapshot
    put(b, {0x16, 0x01, 0x00, 0x00, 0x00, 0});        // C64 ROM data
    put(b, {0x17, 0x00, 0x00, 0x00, 0x00});           // C64 turbo data
    put(b, {0x18, 0x02, 0x00, 0x00, 0x00, 1, 2});     // CSW recording
    put(b, {0x2B, 0x01, 0x00, 0x00, 0x00, 1});        // set signal level: warned and skipped
    return b;
}

struct tzx_case {
    const char* name;
    bytes blocks;
    std::vector<pulse_run> expected;
    // Cases set these by position after expected, in the order stops, turbo, result, model. So "1,
    // 1, 0" means one stop, turbo set, and a load that returns 0.
    int stops = 1, turbo = 0, result = 1, model = 48;
};

static std::vector<tzx_case> tzx_cases() {
    // The rendering of tone(1000, 5), shared by most cases.
    const pulse_run tone5{'l', 5, 1050, 0, 1};
    // Standard speed block 0x10: pause 2, length 2, bytes 0xFF 0x80. That gives 9 one bits, 7 zero
    // bits, and 2 pause entries before the final stop.
    bytes standard{0x10};
    put16(standard, 2);
    put16(standard, 2);
    put(standard, {0xFF, 0x80});
    // Turbo block 0x11: pilot 1000, syncs 300 and 400, bits 500 and 1000, 10 pilot pulses. Then 3
    // bits used of the last byte, pause 2, and one data byte 0xE0, so three one bits.
    bytes turbo{0x11};
    for (int v : {1000, 300, 400, 500, 1000, 10}) put16(turbo, v);
    put(turbo, {3});
    put16(turbo, 2);
    put24(turbo, 1);
    put(turbo, {0xE0});
    // Pure data block 0x14: bits 500 and 1000, 4 bits used of the last byte, no pause, 2 bytes.
    // 00001111 then 1010 gives 4 zeros, 5 ones, then 0, 1, 0.
    bytes pure_data{0x14};
    put16(pure_data, 500);
    put16(pure_data, 1000);
    put(pure_data, {4});
    put16(pure_data, 0);
    put24(pure_data, 2);
    put(pure_data, {0x0F, 0xA0});
    // Direct recording block 0x15: 79 T-states per sample, pause 500, 2 bits used of the last
    // byte. The samples are 10100000 then 10, one entry each, and the five lows fold into one run.
    bytes direct{0x15};
    put16(direct, 79);
    put16(direct, 500);
    put(direct, {2});
    put24(direct, 2);
    put(direct, {0xA0, 0x80});
    auto join = [](std::initializer_list<bytes> parts) {
        bytes all;
        for (const bytes& p : parts) put(all, p);
        return all;
    };
    // Single-sample entries for the direct recording case.
    const pulse_run high{'L', 1, 79, level_high, 1}, low{'L', 1, 79, level_low, 1};
    bytes texts;
    // Eight text blocks of 255 bytes: 2056 bytes of tape that make no sound, for the 65535-times
    // loop.
    for (int i = 0; i < 8; i++) {
        put(texts, {0x30, 255});
        texts.resize(texts.size() + 255, 'x');
    }
    // Worked numbers from these expectations: a count of 10000 renders as 1808, that is 10000 -
    // 8192. Entries of kind 'l' come out a twentieth longer, truncated: 1000 becomes 1050, 2168
    // becomes 2276, 735 becomes 771. Sync, data and sequence pulses keep their lengths.
    return {
        {"standard speed data", standard,
         {{'l', 3223, 2276, 0, 1}, {'n', 1, 667, 0, 1}, {'n', 1, 735, 0, 1}, {'t', 2, 1710, 0, 9}, {'t', 2, 855, 0, 7}, stops(3)}},
        {"turbo speed data", turbo,
         {{'l', 10, 1050, 0, 1}, {'n', 1, 300, 0, 1}, {'n', 1, 400, 0, 1}, {'t', 2, 1000, 0, 3}, stops(3)}, 1, 1},
        {"pure tone of 10000 pulses", tone(1000, 10000), {{'l', 1808, 1050, 0, 1}, stops(1)}, 1, 1},
        {"pulse sequence", {0x13, 3, 100, 0, 200, 0, 44, 1},
         {{'n', 1, 100, 0, 1}, {'n', 1, 200, 0, 1}, {'n', 1, 300, 0, 1}, stops(1)}, 1, 1},
        {"pure data", pure_data,
         {{'t', 2, 500, 0, 4}, {'t', 2, 1000, 0, 5}, {'t', 2, 500, 0, 1}, {'t', 2, 1000, 0, 1}, {'t', 2, 500, 0, 1}, stops(1)}, 1, 1},
        {"direct recording ends with a stop", direct,
         {high, low, high, {'L', 1, 79, level_low, 5}, high, low, stops(2)}, 2, 1},
        {"generalized data, its level kept for the next block", join({generalized_block(), tone(1000, 5)}),
         {{'l', 100, 2276, 0, 1}, {'l', 1, 700, 3, 1}, {'l', 1, 771, 3, 1}, {'t', 2, 1710, 2, 8}, {'t', 2, 855, 2, 1},
          {'t', 2, 1710, 2, 1}, {'l', 5, 1050, 2, 1}, stops(1)}, 1, 1},
        {"pause and stop", join({{0x20, 0, 0}, {0x20, 3, 0}, tone(1000, 5)}), {stops(1), pauses(3), tone5, stops(1)}, 2, 1},
        {"loop of 3", join({{0x24, 3, 0}, tone(1000, 5), {0x13, 1, 44, 1}, {0x25}}),
         {tone5, {'n', 1, 300, 0, 1}, tone5, {'n', 1, 300, 0, 1}, tone5, {'n', 1, 300, 0, 1}, stops(1)}, 1, 1},
        {"loop of 0 plays once, a lone loop end is ignored", join({{0x24, 0, 0}, tone(1000, 5), {0x25}, {0x25}}),
         {tone5, stops(1)}, 1, 1},
        {"stop if 48K, on a 48K", join({tone(1000, 5), {0x2A, 0, 0, 0, 0}, tone(1000, 5)}), {tone5, stops(1), tone5, stops(1)}, 2, 1},
        {"stop if 48K, on a 128K", join({tone(1000, 5), {0x2A, 0, 0, 0, 0}, tone(1000, 5)}),
         {tone5, pauses(1000), tone5, stops(1)}, 1, 1, 1, 128},
        {"glue", join({tone(1000, 5), {0x5A, 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20}, tone(1000, 5)}),
         {tone5, pauses(1000), stops(1), tone5, stops(1)}, 2, 1},
        {"select block, first choice", join({select_block(), tone(1000, 1), tone(1000, 2)}), {{'l', 2, 1050, 0, 1}, stops(1)}, 1, 1},
        {"descriptions are passed over", join({described_blocks(), tone(1000, 5)}), {tone5, stops(1)}, 1, 1},
        {"a loop repeating only silent blocks 65535 times ends", join({{0x24, 0xFF, 0xFF}, texts, {0x25}, tone(1000, 5)}),
         {stops(1)}},
        {"an unknown block ends the walk", join({tone(1000, 5), {0x99, 1, 2, 3}, tone(1000, 7)}), {tone5, stops(1)}, 1, 1, 0},
    };
}

// runs() covers the whole pulse list, so each comparison holds only if a load leaves nothing of
// the case before it.
TEST_F(tape_readers, tzx_load_renders_every_block_kind) {
    for (const tzx_case& c : tzx_cases()) {
        model_scope model(c.model);
        bytes file = tzx_file(c.blocks);
        EXPECT_EQ(tzx_load(file.data(), file.size()), c.result) << c.name;
        EXPECT_EQ(runs(), c.expected) << c.name;
        EXPECT_EQ(tape_num_stops, c.stops) << c.name;
        EXPECT_EQ(tape_has_turbo, c.turbo) << c.name;
    }
}

TEST_F(tape_readers, tzx_load_rejects_other_signatures_and_versions_and_keeps_the_deck) {
    bytes good = tzx_file(tone(1000, 5));
    ASSERT_EQ(tzx_load(good.data(), good.size()), 1);
    int kept = voc_len;
    bytes version2 = tzx_file(tone(1000, 5), 2);
    bytes other = good;
    other[0] = 'X';
    // A major version of 2, a changed first signature byte, and the 8-byte signature alone with no
    // version bytes.
    for (const bytes& bad : {version2, other, bytes(good.begin(), good.begin() + 8)}) {
        EXPECT_EQ(tzx_load(bad.data(), bad.size()), 0);
        EXPECT_EQ(voc_len, kept);
    }
}

// ---------------------------------------------------------------------------------------
// PZX

static bytes pzx_block(const char* tag, const bytes& body) {
    // A 4-character tag, then the body size as 32 bits.
    bytes b;
    put_text(b, tag);
    put32(b, body.size());
    put(b, body);
    return b;
}

static bytes pzx_file(std::initializer_list<bytes> blocks, uint8_t major = 1) {
    // The PZXT header block comes first, carrying the major version and minor 0.
    bytes f = pzx_block("PZXT", {major, 0});
    for (const bytes& b : blocks) put(f, b);
    return f;
}

TEST_F(tape_readers, pzx_load_renders_pulses_data_pauses_and_stops) {
    model_scope model(48);
    bytes puls;
    put16(puls, 2168);                  // one pulse
    put16(puls, 0x8003);                // three of 667
    put16(puls, 667);
    put16(puls, 0x8001);                // once, a 31-bit duration of 65536
    put16(puls, 0x8001);
    put16(puls, 0x0000);
    bytes data;
    put32(data, 0x80000000 | 10);       // 10 bits, starting high
    put16(data, 945);                   // tail
    put(data, {2, 2});
    for (int v : {855, 855, 1710, 1710}) put16(data, v);
    put(data, {0xC0, 0x40});            // 1100000001
    bytes pause_low, pause_high;
    put32(pause_low, 7000000);
    put32(pause_high, 0x80000000 | 7000);
    bytes file = pzx_file({pzx_block("PULS", puls), pzx_block("DATA", data), pzx_block("BRWS", {'x'}),
                           pzx_block("PAUS", pause_low), pzx_block("STOP", {1, 0}), pzx_block("PAUS", pause_high),
                           pzx_block("XTRA", {1, 2, 3}), pzx_block("PULS", {0x10, 0x00, 0x20})});
    ASSERT_EQ(pzx_load(file.data(), file.size()), 1);

    // 2168, three of 667, and 65536 come out a twentieth longer, truncated: 2276, 700, 68812.
    std::vector<pulse_run> expected{{'l', 1, 2276, 0, 1}, {'l', 3, 700, 0, 1}, {'l', 1, 68812, 0, 1}};
    int action = level_low;   // each data pulse ends at the level opposite to the one before
    for (int bit : {1, 1, 0, 0, 0, 0, 0, 0, 0, 1}) {
        for (int k = 0; k < 2; k++, action ^= 1) expected.push_back({'L', 1, bit ? 1710 : 855, action, 1});
    }
    // The 20 data pulses toggle the level an even number of times, so the tail ends at the
    // starting level.
    expected.push_back({'L', 1, 945, action, 1});
    // 7,000,000 T-states give 2000 pause entries, and 7000 give 2 below: one entry per 3500.
    expected.push_back(pauses(2000));
    expected.push_back(stops(1));
    expected.push_back(pauses(2, level_high));
    expected.push_back({'l', 1, 16, 0, 1});   // the odd trailing byte of the block is not read
    expected.push_back(stops(1));
    EXPECT_EQ(runs(), expected);
    // Both the STOP block and the final stop count.
    EXPECT_EQ(tape_num_stops, 2);
}

TEST_F(tape_readers, pzx_load_a_48k_only_stop_does_nothing_on_a_128k) {
    model_scope model(128);
    bytes file = pzx_file({pzx_block("PULS", {0x10, 0x00}), pzx_block("STOP", {1, 0}), pzx_block("PULS", {0x10, 0x00})});
    ASSERT_EQ(pzx_load(file.data(), file.size()), 1);
    // The 48K-only STOP renders nothing here, so the two 16 T-state pulses fold into one run of 2.
    EXPECT_EQ(runs(), (std::vector<pulse_run>{{'l', 1, 16, 0, 2}, stops(1)}));
}

TEST_F(tape_readers, pzx_load_rejects_newer_versions_and_other_files) {
    bytes v2 = pzx_file({pzx_block("PULS", {0x10, 0x00})}, 2);
    EXPECT_EQ(pzx_load(v2.data(), v2.size()), 0);
    // Relies on TearDown having emptied the deck after the previous test.
    EXPECT_EQ(voc_len, 0) << "the deck stays empty";
    bytes tzx = tzx_file(tone(1000, 5));
    EXPECT_EQ(pzx_load(tzx.data(), tzx.size()), 0);
}

// ---------------------------------------------------------------------------------------
// CSW

static bytes csw_header(int major, int minor) {
    // 22-character signature, 0x1A, then major and minor: 25 bytes, so byte 24 is the minor
    // version.
    bytes f;
    put_text(f, "Compressed Square Wave");
    put(f, {0x1A, uint8_t(major), uint8_t(minor)});
    return f;
}

static bytes csw1(uint16_t rate, uint8_t compression, uint8_t flags, const bytes& pulses) {
    // After the signature come the 16-bit rate, compression, flags and three reserved bytes, 32
    // bytes in all.
    bytes f = csw_header(1, 1);
    put16(f, rate);
    put(f, {compression, flags, 0, 0, 0});
    put(f, pulses);
    return f;
}

static bytes csw2(uint32_t rate, uint32_t count, uint8_t compression, uint8_t flags, const bytes& pulses) {
    // 32-bit rate and pulse count, compression, flags, an extension length of 3, a 16-byte
    // application field, then those 3 extension bytes.
    bytes f = csw_header(2, 0);
    put32(f, rate);
    put32(f, count);
    put(f, {compression, flags, 3});
    f.resize(f.size() + 16);   // encoding application
    put(f, {'e', 'x', 't'});   // extension
    put(f, pulses);
    return f;
}

static bytes deflate(const bytes& data) {
    // compressBound gives room for any input. compress2 replaces size with the bytes written, and
    // the resize trims to that.
    uLongf size = compressBound(data.size());
    bytes out(size);
    compress2(out.data(), &size, data.data(), data.size(), 9);
    out.resize(size);
    return out;
}

TEST_F(tape_readers, csw_load_version_1_at_44100_hz_gives_79_t_states_per_sample) {
    // A zero byte introduces a 32-bit count: 8197 renders as 8197 % 8192 = 5.
    bytes pulses{10, 0};
    put32(pulses, 8197);   // a long pulse, counted modulo 8192
    put(pulses, {3});
    // Compression 1 with flags 1: the levels start high and alternate.
    bytes file = csw1(44100, 1, 1, pulses);
    ASSERT_EQ(csw_load(file.data(), file.size()), 1);
    EXPECT_EQ(runs(), (std::vector<pulse_run>{{'L', 10, 79, level_high, 1}, {'L', 5, 79, level_low, 1},
                                              {'L', 3, 79, level_high, 1}, stops(1)}));
}

TEST_F(tape_readers, csw_load_version_2_inflates_its_pulses) {
    bytes pulses{200, 0};
    put32(pulses, 100000);
    put(pulses, {7});
    for (int i = 0; i < 3000; i++) put(pulses, {uint8_t(1 + i % 200)});
    // The header claims 3 pulses, yet all 3003 are rendered, so the count does not limit the data.
    bytes file = csw2(22050, 3, 2, 0, deflate(pulses));
    ASSERT_EQ(csw_load(file.data(), file.size()), 1);
    ASSERT_EQ(voc_len, 3 + 3000 + 1);
    EXPECT_EQ(runs(0, 3), (std::vector<pulse_run>{{'L', 200, 158, level_low, 1}, {'L', 100000 % 8192, 158, level_high, 1},
                                                  {'L', 7, 158, level_low, 1}}));
    // The last pulse has i = 2999, giving 1 + 2999 % 200 = 200.
    EXPECT_EQ(tape_count(voc[3 + 2999]), 1 + 2999 % 200);

    // Compression 1, uncompressed bytes; flag 1 starts the levels high.
    bytes raw = csw2(22050, 3, 1, 1, {5, 6});
    ASSERT_EQ(csw_load(raw.data(), raw.size()), 1);
    EXPECT_EQ(runs(), (std::vector<pulse_run>{{'L', 5, 158, level_high, 1}, {'L', 6, 158, level_low, 1}, stops(1)}));
}

// A 69-byte file whose header claims millions of pulses: the pulse buffer grows with the data,
// not with the claim.
TEST_F(tape_readers, csw_load_sizes_its_buffer_by_the_data_not_the_header) {
    // 40 pulses of 3 samples each, deflated, make the 69-byte file.
    const bytes file = csw2(44100, 0xFFFFFFFF, 2, 0, deflate(bytes(40, 3)));
    long growth = peak_memory_growth_kib([&] { ASSERT_EQ(csw_load(file.data(), file.size()), 1); });
    // peak_memory_growth_kib returns a negative value when it cannot measure.
    if (growth < 0) GTEST_SKIP() << "the kernel keeps no resettable peak of resident memory";
    // 16 << 10 KiB is 16 MiB.
    EXPECT_LT(growth, 16 << 10) << "KiB";
    EXPECT_EQ(voc_len, 40 + 1);
}

TEST_F(tape_readers, csw_load_rejects_bad_versions_compressions_and_streams_and_keeps_the_deck) {
    bytes good = csw1(44100, 1, 0, {1, 2, 3});
    ASSERT_EQ(csw_load(good.data(), good.size()), 1);
    int kept = voc_len;
    bytes bad_version = csw1(44100, 1, 0, {1, 2, 3});
    // Byte 24 is the minor version, so this file claims version 1.2.
    bad_version[24] = 2;
    bytes broken_stream = deflate({1, 2, 3, 4});
    broken_stream[broken_stream.size() / 2] ^= 0xFF;
    bytes cut_stream = deflate(bytes(1000, 9));
    cut_stream.resize(cut_stream.size() / 2);
    // In order: version 1.2, compression 3, rate 0, a corrupted stream, a stream cut in half, and
    // a v1 header one byte short of its 32.
    const bytes bad[] = {
        bad_version,
        csw1(44100, 3, 0, {1, 2, 3}),
        csw1(0, 1, 0, {1, 2, 3}),
        csw2(44100, 4, 2, 0, broken_stream),
        csw2(44100, 1000, 2, 0, cut_stream),
        bytes(good.begin(), good.begin() + 31),
    };
    for (const bytes& file : bad) {
        EXPECT_EQ(csw_load(file.data(), file.size()), 0);
        EXPECT_EQ(voc_len, kept);
    }
}

// ---------------------------------------------------------------------------------------
// Every reader on every prefix of a valid file: no read past the end, and a tape it takes is
// closed with a stop.

TEST_F(tape_readers, files_cut_anywhere_load_as_far_as_they_go) {
    bytes tap = tap_header(3, "code", 4, 0, 0);
    put(tap, tap_block(0xFF, {1, 2, 3, 4}));
    bytes tzx_blocks;
    // Every TZX case in one file, including the unknown block 0x99 that ends the walk.
    for (const tzx_case& c : tzx_cases()) put(tzx_blocks, c.blocks);
    bytes tzx = tzx_file(tzx_blocks);
    bytes pzx = pzx_file({pzx_block("PULS", {0x03, 0x80, 0x10, 0x00, 0x01, 0x80, 0x00, 0x00}),
                          pzx_block("DATA", {10, 0, 0, 0x80, 0xB1, 3, 1, 1, 0x57, 3, 0xAE, 6, 0xC0, 0x40}),
                          pzx_block("PAUS", {0, 1, 0, 0}), pzx_block("STOP", {1, 0})});
    bytes pulses{10, 0, 1, 0, 0, 0, 20, 30};
    bytes csw_v1 = csw1(44100, 1, 0, pulses);
    bytes csw_v2 = csw2(44100, 8, 2, 0, deflate(pulses));
    struct reader {
        const char* name;
        int (*load)(const uint8_t*, int);
        const bytes* file;
    };
    // A lambda without captures, turned into a function pointer by the unary plus below. The copy
    // gives tap_load a writable buffer, since the table passes const data.
    auto tap_copy = [](const uint8_t* data, int length) {
        bytes copy(data, data + length);   // the reader writes checksums into its buffer
        return tap_load(copy.data(), length);
    };
    const reader readers[] = {
        {"tap", +tap_copy, &tap}, {"tzx", tzx_load, &tzx}, {"pzx", pzx_load, &pzx},
        {"csw 1", csw_load, &csw_v1}, {"csw 2", csw_load, &csw_v2},
    };
    for (const reader& r : readers) {
        // Every prefix, from the empty file to the whole file.
        for (size_t cut = 0; cut <= r.file->size(); cut++) {
            bytes prefix(r.file->begin(), r.file->begin() + cut);
            // Each cut starts from an empty deck, so voc_len counts only what this prefix
            // rendered.
            tape_reset();
            // Only a rejection that rendered nothing is passed over. A load that returns 0 but
            // rendered entries must still end in a stop.
            if (!r.load(prefix.data(), prefix.size()) && voc_len == 0) continue;
            ASSERT_GT(voc_len, 0) << r.name << " cut at " << cut;
            EXPECT_EQ(voc[voc_len - 1].kind, pulse_stop) << r.name << " cut at " << cut;
        }
    }
}
