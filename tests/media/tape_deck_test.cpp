// Tape deck: rendering arithmetic, closing a tape, the lazy advance of mic_read against the
// CPU clock, transport, turbo-ROM shortening, loader detection and the automatic start and
// stop, and a whole load through the real 48K ROM.
#include "media/tape_deck.h"
#include "media/tape_readers.h"
#include "media/rom_patches.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "support/settings.h"
#include "tape_fixtures.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace tape_fixtures;

// Every test leaves the deck empty for the tests that run after it.
class tape_deck : public testing::Test {
  protected:
    // Besides emptying the deck, this also clears the ROM patch flag that the turbo and ROM-load
    // tests set, and releases any keys still held by hold_keys. Without that, a later test would
    // see shortened entries or stray key presses.
    void TearDown() override {
        tape_reset();
        rom_patches = 0;
        keymap_release();
    }
};

// A deck with nothing inserted, the clock at 0 and the CPU outside the ROM.
static void fresh_deck() {
    tape_reset();
    ticks = 0;
    rom_patches = 0;
    // With rom_patches at 0 and PC at 0x8000, the turbo test below shows that mic_read_tapeblock
    // returns entries at their stored lengths. Every read in the other tests therefore sees the
    // list unchanged.
    cpu.pc = 0x8000;
}

// mic_read plays the tape from the previous read up to the current ticks, so each call advances
// the deck to T-state t and no further.
static void read_at(uint64_t t) {
    ticks = t;
    mic_read();
}

TEST_F(tape_deck, render_pilot_is_stretched_by_5_percent_and_fields_wrap) {
    struct pilot_case {
        float count, length;
        int stored_count, stored_length, issue2;
    };
    // Stored lengths are the input stretched by 5 percent: 2168 * 1.05 = 2276 and 1000 * 1.05 =
    // 1050. A count of 10000 is kept as 10000 - 8192 = 1808. A length of 200000 becomes 210000,
    // which wraps to 210000 - 131072. An odd count sets tape_issue2 except at the ROM length 2168.
    const pilot_case cases[] = {
        {8063, 2168, 8063, 2276, 0},      // the ROM pilot
        {3223, 2168, 3223, 2276, 0},      // an odd count at the ROM length is not issue 2
        {7, 1000, 7, 1050, 1},            // odd count at another length
        {8, 1000, 8, 1050, 0},
        {10000, 2168, 1808, 2276, 0},     // count modulo 8192
        {1, 200000, 1, 210000 - 131072, 1},   // length modulo 131072
    };
    for (const pilot_case& c : cases) {
        fresh_deck();
        tape_render_pilot(c.count, c.length);
        ASSERT_EQ(voc_len, 1);
        // Each pilot becomes one run entry that toggles the level, whatever its count.
        EXPECT_EQ(runs(), (std::vector<pulse_run>{{'l', c.stored_count, c.stored_length, level_toggle, 1}})) << c.count;
        EXPECT_EQ(tape_issue2, c.issue2) << c.count << " x " << c.length;
    }
}

TEST_F(tape_deck, render_data_bits_go_msb_first_and_the_last_byte_keeps_its_high_bits) {
    fresh_deck();
    const uint8_t data[] = {0xA5, 0x0F};
    tape_render_polarity(level_keep);
    // Two full bytes of the data part would take 16 entries. Only the top 3 bits of the last byte
    // are rendered, which gives 8 + 3 = 11 entries of 2 pulses each.
    tape_render_data(data, 2, 3, 855, 1710, 2);
    EXPECT_EQ(tape_type, 0x0F) << "second byte of the first data part";
    const int one = 1710, zero = 855;
    // 0xA5 gives 1 0 1 0 0 1 0 1, then the top three bits of 0x0F give 0 0 0.
    const int expected[] = {one, zero, one, zero, zero, one, zero, one, zero, zero, zero};
    ASSERT_EQ(voc_len, 11);
    for (int i = 0; i < 11; i++) {
        EXPECT_EQ(voc[i].kind, pulse_data);
        EXPECT_EQ(tape_count(voc[i]), 2);
        EXPECT_EQ(tape_length(voc[i]), expected[i]) << i;
        EXPECT_EQ(tape_action(voc[i]), level_keep);
    }
    tape_render_data(data, 0, 8, 855, 1710, 2);
    EXPECT_EQ(voc_len, 11) << "an empty data part adds nothing";
    // One byte with a bit count of 200 still adds only its 8 bits, so the list grows from 11 to
    // 19.
    tape_render_data(data, 1, 200, 855, 1710, 2);
    EXPECT_EQ(voc_len, 19) << "a bit count above 8 never reaches past the byte";
}

TEST_F(tape_deck, finish_trailing_silence_becomes_stops_and_the_preview_darkens_gaps) {
    fresh_deck();
    // On an empty list finish adds only the final stop, so the preview shows a single dark cell
    // followed by a lit one.
    tape_finish();
    EXPECT_EQ(runs(), (std::vector<pulse_run>{final_stop})) << "an empty tape is one final stop";
    EXPECT_EQ(tape_num_stops, 1);
    EXPECT_EQ(tape_preview[0], 0);
    EXPECT_EQ(tape_preview[1], 1);

    // 128 entries before the final stop, so entry i lands in preview cell 3 i.
    fresh_deck();
    for (int i = 0; i < 127; i++) {
        if (i == 5) tape_render_pause2(1, level_high);
        else tape_render_sync(100);
    }
    // Entry 127 is trailing silence right before the end. Finish turns it into a stop of length 1
    // and places the final stop at 128.
    tape_render_pause(1);
    tape_finish();
    ASSERT_EQ(voc_len, 129);
    EXPECT_EQ(voc[5].kind, pulse_pause) << "silence inside the tape stays a pause";
    EXPECT_EQ(voc[127].kind, pulse_stop);
    EXPECT_EQ(tape_length(voc[127]), 1);
    EXPECT_EQ(tape_count(voc[127]), tape_pause_pulses);
    EXPECT_EQ(tape_num_stops, 1) << "converted pauses are not counted as stops";
    // Entry 5 covers cells 15 to 17: a pause leaves its first cell dark while cell 17 is lit.
    // Entry 127 does the same at 381 and 383, and the final stop at 384 is dark.
    EXPECT_EQ(tape_preview[15], 0);
    EXPECT_EQ(tape_preview[17], 1);
    EXPECT_EQ(tape_preview[381], 0);
    EXPECT_EQ(tape_preview[383], 1);
    EXPECT_EQ(tape_preview[384], 0);
}

TEST_F(tape_deck, mic_read_follows_pulse_ends_and_stops_at_a_stop_entry) {
    fresh_deck();
    const uint8_t zero_byte = 0;
    tape_render_sync(100);                                 // 0: toggles after 100
    tape_render_data(&zero_byte, 1, 1, 50, 0, 2);          // 1: two pulses of 50, toggling
    tape_render_bit(0, 30);                                // 2: forces low after 30
    tape_render_sync(40);                                  // 3
    tape_finish();                                         // 4: final stop
    tape_play(1);
    struct step {
        uint64_t ticks;
        int mic, pos, count, units, running;
    };
    // Trace: the sync toggles high at 100. The first 50 T-state pulse of entry 1 ends at 150,
    // which explains count 1 and 25 units at 175, and its second pulse ends at 200. Entry 2 forces
    // the level low at 230. Entry 3 toggles high at 270 and reaches the stop entry, which halts
    // the deck.
    const step steps[] = {
        {60, 0x00, 0, 0, 60, 1},
        {100, 0x40, 1, 0, 0, 1},
        {175, 0x00, 1, 1, 25, 1},
        {200, 0x40, 2, 0, 0, 1},
        {230, 0x00, 3, 0, 0, 1},
        {900, 0x40, 4, 0, 0, 0},   // the stop entry ends the deck; the rest of the time is dropped
        {5000, 0x40, 4, 0, 0, 0},
    };
    for (const step& s : steps) {
        read_at(s.ticks);
        EXPECT_EQ(mic, s.mic) << "at " << s.ticks;
        EXPECT_EQ(voc_pos, s.pos) << "at " << s.ticks;
        EXPECT_EQ(voc_count, s.count) << "at " << s.ticks;
        EXPECT_EQ(voc_units, s.units) << "at " << s.ticks;
        EXPECT_EQ(mic_on, s.running) << "at " << s.ticks;
    }
}

// However often the program reads the port, the level at a given T-state is the same.
TEST_F(tape_deck, mic_read_the_level_does_not_depend_on_how_often_the_port_is_read) {
    // This tape mixes every kind of entry, including polarity changes, so that a mismatch in any
    // kind's lazy advance would show up in the samples.
    auto render = [] {
        fresh_deck();
        const uint8_t data[] = {0x5A, 0xC3, 0x0F};
        tape_render_sync(700);
        tape_render_data(data, 3, 8, 855, 1710, 2);
        tape_render_bit(1, 300);
        tape_render_bit(0, 500);
        tape_render_pilot(5, 1000);
        tape_render_polarity(level_keep);
        tape_render_sync(667);
        tape_render_polarity(level_toggle);
        tape_render_data(data, 3, 5, 400, 900, 3);
        tape_finish();
        tape_play(1);
    };
    std::vector<std::pair<int, int>> reference;
    for (int every : {1, 7, 29, 293}) {
        render();
        std::vector<std::pair<int, int>> seen;
        for (uint64_t t = 1; t <= 200000; t++) {
            // Every run reads at each multiple of 1000 as well as at its own interval, so all four
            // runs sample the same instants.
            bool sample = t % 1000 == 0;
            if (sample || t % every == 0) read_at(t);
            if (sample) seen.push_back({mic, voc_pos});
        }
        EXPECT_FALSE(mic_on) << "the tape has ended";
        if (reference.empty()) reference = seen;
        EXPECT_EQ(seen, reference) << "reading every " << every << " T-states";
    }
}

TEST_F(tape_deck, mic_read_a_long_silence_in_a_pause_moves_4_t_states_but_in_data_all_of_it) {
    fresh_deck();
    uint8_t zeros[40] = {};
    tape_render_sync(100);                        // 0
    tape_render_pause(3);                         // 1-3
    tape_render_sync(100);                        // 4
    tape_render_data(zeros, 40, 8, 855, 0, 2);    // 5-324: 1710 T-states each
    tape_finish();
    tape_play(1);
    // At 100 the sync has ended, so by 110 the pause has counted 10 T-states in voc_count.
    read_at(100);
    read_at(110);
    EXPECT_EQ(voc_pos, 1);
    EXPECT_EQ(voc_count, 10);
    // A gap of 100000 T-states inside a pause advances the pause by only 4. This leaves the tape
    // 100110 - 110 - 4 = 99996 behind the clock.
    read_at(100110);
    EXPECT_EQ(voc_pos, 1);
    EXPECT_EQ(voc_count, 14) << "only 4 T-states of the pause passed";
    // The tape now runs 99996 T-states behind the clock; the data starts at tape time 10841.
    read_at(120110);
    // Tape time is 120110 - 99996 = 20114, which is 9273 T-states into the data. That is 5 whole
    // zero bits of 2 * 855, so the deck is at entry 10.
    EXPECT_EQ(voc_pos, 5 + (20114 - 10841) / 1710);
    read_at(220110);
    // The 100000 T-state gap plays whole here: tape time reaches 120114, which is 5 + 63 = entry
    // 68.
    EXPECT_EQ(voc_pos, 5 + (120114 - 10841) / 1710) << "inside data a long gap is played whole";
}

TEST_F(tape_deck, mic_read_a_clock_that_ran_backwards_moves_nothing) {
    fresh_deck();
    tape_render_sync(1000);
    tape_finish();
    tape_play(1);
    read_at(500);
    read_at(200);
    // The read at 200 moves nothing, yet it becomes the new reference point. The later read at 300
    // therefore adds 300 - 200 = 100, which gives 600 rather than 500.
    EXPECT_EQ(voc_units, 500);
    read_at(300);
    EXPECT_EQ(voc_units, 600);
}

// Two blocks with a stop between them: A at 0-12, the stop at 13, B at 14-26, the final stop 27.
static void render_two_blocks_with_a_stop() {
    fresh_deck();
    const uint8_t data = 0xAA;
    // Both blocks are rendered with the same arguments, so each one fills 13 entries.
    tape_render_full(&data, 1, 8, 1000, 300, 300, 4, 400, 800, 2);
    tape_render_stop();
    tape_render_full(&data, 1, 8, 1000, 300, 300, 4, 400, 800, 2);
    tape_finish();
}

TEST_F(tape_deck, play_resumes_after_a_stop_entry_but_not_inside_a_block_or_at_the_end) {
    render_two_blocks_with_a_stop();
    ASSERT_EQ(voc_len, 28);
    tape_play(1);
    EXPECT_EQ(mic_on, 1) << "play at the start";
    // By 30000 block A has ended and the deck has halted on the stop entry at 13.
    read_at(30000);
    EXPECT_EQ(mic_on, 0) << "stopped by the stop entry";
    EXPECT_EQ(voc_pos, 13);
    EXPECT_EQ(q.kind, pulse_stop);

    tape_play(1);
    EXPECT_EQ(mic_on, 1);
    EXPECT_EQ(voc_pos, 14) << "play skips the stop entry";
    EXPECT_EQ(q.kind, pulse_pilot);

    read_at(35000);   // inside block B's data
    ASSERT_EQ(q.kind, pulse_data);
    tape_play(0);
    EXPECT_EQ(mic_on, 0);
    tape_play(1);
    EXPECT_EQ(mic_on, 0) << "stopped inside a block, the deck stays stopped";

    // q holds the current entry, so it has to be refreshed by hand whenever voc_pos is moved
    // directly.
    voc_pos = voc_len - 1;
    q = voc[voc_pos];
    tape_play(1);
    EXPECT_EQ(mic_on, 0) << "nothing plays at the final stop";
    EXPECT_EQ(tape_current_kind(), pulse_stop);
    voc_pos = voc_len;
    EXPECT_EQ(tape_current_kind(), 0) << "past the end";

    tape_reset();
    tape_play(1);
    EXPECT_EQ(mic_on, 0) << "nothing plays without a tape";
}

TEST_F(tape_deck, transport_next_and_prev_move_between_blocks) {
    // Three blocks of 13 entries (pilot at 0, 13, 26); trailing pauses 37-38 become stops; final stop 39.
    auto render = [] {
        fresh_deck();
        const uint8_t data = 0x55;
        for (int b = 0; b < 3; b++) tape_render_full(&data, 1, 8, 1000, 300, 300, 4, 400, 800, 2);
        tape_finish();
    };
    struct seek_case {
        int from;
        void (*op)();
        int to;
    };
    // Next goes to the following block's pilot, or to the final stop at 39. Prev lands one entry
    // before the pilot of the target block (12 or 25), or at 0 for the first block.
    const seek_case cases[] = {
        {0, tape_next, 13}, {5, tape_next, 13}, {13, tape_next, 26}, {26, tape_next, 39}, {30, tape_next, 39},
        {39, tape_next, 39},
        {26, tape_prev, 12},   // from a block's pilot: back one block
        {25, tape_prev, 12},   // from the entry before it: the same
        {20, tape_prev, 12},   // from inside a block: to its start
        {13, tape_prev, 0}, {12, tape_prev, 0}, {3, tape_prev, 0}, {0, tape_prev, 0},
        {39, tape_prev, 25},
    };
    for (const seek_case& c : cases) {
        render();
        ASSERT_EQ(voc_len, 40);
        voc_pos = c.from;
        mic_on = 1;
        // Nonzero playback state before each move checks that both moves stop the deck and clear
        // units, count and tape_tstate.
        voc_units = voc_count = 7;
        tape_tstate = 99;
        c.op();
        EXPECT_EQ(voc_pos, c.to) << (c.op == tape_next ? "next" : "prev") << " from " << c.from;
        EXPECT_EQ(mic_on, 0);
        EXPECT_EQ(voc_units + voc_count + tape_tstate, 0);
    }
}

TEST_F(tape_deck, turbo_the_rom_loader_patch_shortens_the_entries_while_the_rom_runs) {
    fresh_deck();
    const uint8_t data = 0x80;
    tape_render_pilot(8063, 2168);            // 0
    tape_render_sync(667);                    // 1
    tape_render_sync(735);                    // 2
    tape_render_data(&data, 1, 8, 855, 1710, 2);   // 3: one, 4-10: zero
    tape_render_pause(1);                     // 11
    tape_render_bit(1, 10);                   // 12
    struct shortened {
        int index, count, length;
    };
    // Expected shortened values for each kind of entry at PC 0x0500 with the patch enabled. Pauses
    // drop to length 0, while the short bit at entry 12 keeps its length of 10.
    const shortened table[] = {
        {0, 8063 / 6, 1918}, {1, 1, 309}, {2, 1, 377}, {3, 2, 520}, {4, 2, 191}, {11, tape_pause_pulses, 0}, {12, 1, 10},
    };
    rom_patches = 1;
    cpu.pc = 0x0500;
    for (const shortened& s : table) {
        // The shortened entry is returned by value, so the comparisons against voc[s.index] below
        // see the stored entry.
        tape_pulse e = mic_read_tapeblock(s.index);
        EXPECT_EQ(tape_count(e), s.count) << s.index;
        EXPECT_EQ(tape_length(e), s.length) << s.index;
        EXPECT_EQ(e.kind, voc[s.index].kind);
        EXPECT_EQ(tape_action(e), tape_action(voc[s.index]));
    }
    EXPECT_EQ(tape_length(voc[0]), 2276) << "the list itself is never changed";
    cpu.pc = 0x4000;
    EXPECT_EQ(tape_length(mic_read_tapeblock(0)), 2276) << "not while code runs in RAM";
    rom_patches = 0;
    cpu.pc = 0x0500;
    EXPECT_EQ(tape_length(mic_read_tapeblock(0)), 2276) << "not without the patch";

    // A pause then passes in no time, forcing the level low.
    fresh_deck();
    rom_patches = 1;
    cpu.pc = 0x0500;
    tape_render_bit(1, 10);
    tape_render_pause(2);
    tape_render_sync(100);
    tape_finish();
    tape_play(1);
    // At 10 the one-bit has ended and the level is high.
    read_at(10);
    EXPECT_EQ(mic, 0x40);
    // One T-state later both pause entries have passed in no time. The level is forced low, and
    // the sync at entry 3 has already run 1 T-state.
    read_at(11);
    EXPECT_EQ(mic, 0);
    EXPECT_EQ(voc_pos, 3);
    EXPECT_EQ(voc_units, 1);
    rom_patches = 0;
}

TEST_F(tape_deck, capacity_rendering_stops_cleanly_when_the_list_is_full) {
    fresh_deck();
    // Rendering halts at tape_capacity - 1 entries, which keeps the last slot for the final stop
    // that finish adds below.
    tape_render_pause(tape_capacity + 5);
    EXPECT_EQ(voc_len, tape_capacity - 1);
    EXPECT_TRUE(tape_full());
    tape_render_stop();
    EXPECT_EQ(tape_num_stops, 0) << "a dropped stop is not counted";
    tape_finish();
    EXPECT_EQ(voc_len, tape_capacity);
    EXPECT_EQ(voc[tape_capacity - 1].kind, pulse_stop);
    EXPECT_EQ(tape_num_stops, 1);
    tape_reset();
    EXPECT_EQ(voc_len, 0);
}

TEST_F(tape_deck, reset_state_rewinds_and_runs_an_inserted_tape) {
    render_two_blocks_with_a_stop();
    // Every playback and autoplay field is set to a nonzero value, so that a single sum being 0
    // proves each one was cleared.
    voc_pos = 9, voc_units = 3, voc_count = 1, mic = 0x40, tape_level = 2, tape_tstate = 77;
    tape_hz = 500, tape_ticks = 1000, autoplay = 1, autostop = 2;
    // With a tape inserted, reset_state rewinds and also starts the deck. After tape_reset it
    // leaves the deck stopped.
    tape_reset_state();
    EXPECT_EQ(voc_pos + voc_units + voc_count + mic + tape_level + tape_tstate, 0);
    EXPECT_EQ(tape_hz + tape_ticks + autoplay + autostop, 0);
    EXPECT_EQ(mic_on, 1);
    tape_reset();
    tape_reset_state();
    EXPECT_EQ(mic_on, 0);
}

// ---------------------------------------------------------------------------------------
// Loader detection and the automatic start and stop

static void put_code(uint16_t address, std::initializer_list<uint8_t> code) {
    for (uint8_t b : code) {
        MEMw[address >> 14][address & 0x3FFF] = b;
        address++;
    }
}

TEST_F(tape_deck, detect_recognises_the_known_loader_loops) {
    boot(48, 0);
    struct signature {
        int at;   // where the code starts relative to PC after the read
        std::initializer_list<uint8_t> code;
        int loader;
    };
    // The last three cases are near misses of earlier signatures and must not count as loader
    // reads.
    const signature cases[] = {
        {-2, {0xDB, 0xFE, 0x1F}, 1},
        {-2, {0xDB, 0xFE, 0xE6, 0x40}, 1},
        {-2, {0xDB, 0xFE, 0xA9, 0xE6, 0x40}, 1},
        {-2, {0xDB, 0xFE, 0xA0, 0xC2, 0x88, 0xFD}, 1},
        {-2, {0xDB, 0xFE, 0xA0, 0xCA, 0x48, 0xFD}, 1},
        {-2, {0xED, 0x78, 0xA8, 0xE6, 0x40}, 1},
        {-3, {0x2C, 0xDB, 0xFE, 0xA4, 0xC2}, 1},
        {-3, {0x2C, 0xDB, 0xFE, 0xA4, 0xCA}, 1},
        {-2, {0xDB, 0xFE, 0x2F}, 0},
        {-2, {0xED, 0x78, 0xA8, 0xE6, 0x20}, 0},
        {-3, {0x2D, 0xDB, 0xFE, 0xA4, 0xC2}, 0},
    };
    for (const signature& s : cases) {
        // Zeroing the 8 bytes first clears the tail of a longer signature from an earlier case.
        put_code(0x8000, {0, 0, 0, 0, 0, 0, 0, 0});
        put_code(0x8000, s.code);
        // at is negative, so PC ends up past the start of the code, for example 0x8002 when at is
        // -2.
        cpu.pc = 0x8000 - s.at;
        ticks = 0;
        autoplay_last = 0;
        autoplay_numreads = 0;
        tape_loader_detect();
        EXPECT_EQ(autoplay_numreads, s.loader) << "signature starting " << std::hex << (int)*s.code.begin();
    }
}

TEST_F(tape_deck, detect_windows_of_busy_loading_vote_to_start_and_quiet_ones_to_stop) {
    boot(48, 0);
    put_code(0x8000, {0xDB, 0xFE, 0x1F});
    put_code(0x9000, {0xDB, 0xFE, 0x2F});
    auto reads = [](int count, uint16_t pc) {
        cpu.pc = pc;
        for (int i = 0; i < count; i++) {
            ticks += 300;
            tape_loader_detect();
        }
    };
    auto close_window = [](uint16_t pc) {
        cpu.pc = pc;
        ticks += 70000;
        tape_loader_detect();
    };
    ticks = autoplay_last = 0;
    autoplay = autostop = autoplay_freq = autoplay_numreads = 0;
    // 201 reads at 300 T-states apart stay inside one window. The closing read 70000 T-states
    // later ends it.
    reads(201, 0x8002);
    close_window(0x8002);
    // tape_hz counts every read in the window, including the closing one: 201 + 1 = 202. Later
    // windows give 100 + 1 = 101 and 9 + 50 + 1 = 60.
    EXPECT_EQ(tape_hz, 202);
    EXPECT_EQ(autoplay, 1) << "more than 200 loader reads";
    EXPECT_EQ(autostop, 0);
    reads(100, 0x8002);
    close_window(0x9002);
    EXPECT_EQ(tape_hz, 101);
    // Autoplay still holds the vote from the first window, and this window changes neither flag.
    EXPECT_EQ(autoplay + autostop, 1) << "100 loader reads vote for nothing";
    reads(9, 0x8002);
    reads(50, 0x9002);
    close_window(0x9002);
    EXPECT_EQ(tape_hz, 60);
    EXPECT_EQ(autostop, 1) << "9 loader reads vote to stop";
}

struct saved_tape_flags {
    int play = ZX_AUTOPLAY, stop = ZX_AUTOSTOP;
    // Restoring in the destructor puts the settings back even when an ASSERT returns from the test
    // early.
    ~saved_tape_flags() {
        ZX_AUTOPLAY = play;
        ZX_AUTOSTOP = stop;
    }
};

TEST_F(tape_deck, frame_check_starts_on_a_loader_vote_and_stops_only_at_every_50th_frame) {
    saved_tape_flags saved;
    render_two_blocks_with_a_stop();
    ZX_AUTOPLAY = 0;
    autoplay = 1;
    cpu.pc = 0x8000;
    tape_frame_check();
    EXPECT_EQ(mic_on, 0) << "a loader in RAM starts the tape only with ZX_AUTOPLAY";
    EXPECT_EQ(autoplay, 0);
    autoplay = 1;
    // 0x0562 lies inside the ROM, where a start vote starts the tape even though ZX_AUTOPLAY is 0.
    cpu.pc = 0x0562;
    tape_frame_check();
    EXPECT_EQ(mic_on, 1) << "the ROM loader starts a tape at its beginning";

    ZX_AUTOSTOP = 1;
    int frames = 0;
    // Where the first check point falls is not known in advance, so this loop votes each frame
    // until one stops the deck. The bound of 60 is more than one 50-frame period.
    while (mic_on && frames < 60) {
        autostop = 1;
        tape_frame_check();
        frames++;
    }
    ASSERT_EQ(mic_on, 0);
    mic_on = 1;
    for (int f = 1; f <= 49; f++) {
        autostop = 1;
        tape_frame_check();
        ASSERT_EQ(mic_on, 1) << "frame " << f << " is no check point";
    }
    // The 50th frame after the stop is a check point. Autostop was set in frames 1 to 49 but not
    // in this one, and the tape keeps running.
    tape_frame_check();
    EXPECT_EQ(mic_on, 1) << "votes of earlier frames do not carry to the check point";
    for (int f = 1; f <= 49; f++) tape_frame_check();
    autostop = 1;
    tape_frame_check();
    EXPECT_EQ(mic_on, 0) << "a stop vote in the last frame stops the tape at the check point";
    EXPECT_EQ(autostop, 0);

    mic_on = 1;
    ZX_AUTOSTOP = 0;
    for (int f = 0; f < 50; f++) {
        autostop = 1;
        tape_frame_check();
    }
    EXPECT_EQ(mic_on, 1) << "without ZX_AUTOSTOP the tape runs on";
}

// ---------------------------------------------------------------------------------------
// A whole load through the 48K ROM: LOAD "" typed on the keyboard, the deck started by the
// loader detection, and the loaded program run by its auto-start line.

// The ROM takes a key pressed again within 5 frames of its release for a held key, so each key
// is released for 8 frames.
static void hold_keys(std::initializer_list<int> keys) {
    for (int key : keys) keymap_press(key);
    for (int f = 0; f < 4; f++) frame(1, 1);
    keymap_release();
    for (int f = 0; f < 8; f++) frame(1, 1);
}

TEST_F(tape_deck, rom_load_typed_on_a_48k_loads_and_runs_a_basic_program) {
    saved_tape_flags saved;
    ZX_AUTOPLAY = 0;
    ZX_AUTOSTOP = 0;
    rom_patches = 0;
    boot(48, 0);
    keymap_release();
    for (int f = 0; f < 150; f++) frame(1, 1);   // the ROM clears memory and shows its message

    // 10 POKE 16384,170
    bytes line{0xF4};
    put_text(line, "16384");
    // After its text, each number is 0x0E followed by five bytes whose middle two hold the value
    // low byte first: 0x00 0x40 is 16384 and 0xAA 0x00 is 170.
    put(line, {0x0E, 0, 0, 0x00, 0x40, 0});
    put_text(line, ",170");
    put(line, {0x0E, 0, 0, 0xAA, 0x00, 0, 0x0D});
    // The line number 10 is stored high byte first, ahead of the line's length and body.
    bytes program{0x00, 0x0A};
    put16(program, line.size());
    put(program, line);
    // The auto-start line is 10, which runs the program as soon as it has loaded.
    bytes tap = tap_header(0, "tapetest", program.size(), 10, program.size());
    put(tap, tap_block(0xFF, program));
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    // Loading a tap file only inserts the tape, so the deck stays stopped until the loader
    // detection starts it.
    EXPECT_EQ(mic_on, 0);

    // ZXKEY_A plus the letter's offset picks that letter's key.
    hold_keys({ZXKEY_A + 'J' - 'A'});                        // LOAD
    hold_keys({ZXKEY_SYMBOL, ZXKEY_A + 'P' - 'A'});          // "
    hold_keys({ZXKEY_SYMBOL, ZXKEY_A + 'P' - 'A'});          // "
    hold_keys({ZXKEY_ENTER});

    // Page 5 begins with the first screen byte, address 16384, which is the target of the POKE.
    auto screen_byte = [] { return mem[5 * 0x4000]; };
    int frames = 0;
    bool started = false;
    // The loop ends as soon as the POKE has written 0xAA, or after 1200 frames if it never does.
    for (; frames < 1200 && screen_byte() != 0xAA; frames++) {
        frame(1, 1);
        started |= mic_on != 0;
    }
    EXPECT_TRUE(started) << "the loader detection started the deck";
    EXPECT_EQ(voc_pos, voc_len - 1001) << "the deck stopped after the data block";
    EXPECT_EQ(mic_on, 0);
    EXPECT_EQ(screen_byte(), 0xAA) << "the program loaded and ran";
    // PROG lives at 0x5C53, which is offset 0x1C53 in page 5 once 0x4000 is subtracted. The
    // program is expected to start at that address.
    uint16_t prog = mem[5 * 0x4000 + 0x1C53] | mem[5 * 0x4000 + 0x1C54] << 8;   // PROG
    ASSERT_GE(prog, 0x5C00);
    // The loaded program is compared byte for byte with the one rendered to tape, starting at
    // PROG's offset within page 5.
    EXPECT_EQ(0, memcmp(mem + 5 * 0x4000 + (prog - 0x4000), program.data(), program.size()));
    EXPECT_GT(tape_ticks, 0);
}
