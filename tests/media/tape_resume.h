// Test helper: a tape of the shared media loaded by the real ROM loader twice, once straight
// through and once saved and restored at many points of the load, landing inside pilot, sync and
// data pulses and in the pauses. The restored load must end with the very same RAM.
#pragma once
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include "media/media.h"
#include "media/state.h"
#include "media/tape_deck.h"
#include "support/settings.h"
#include "tests/media/shared_media.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tape_resume {

enum class keeper { none, state_file, quick_slot };

// How a machine is put away and brought back at a save point.
inline void put_away_and_restore(keeper how) {
    if (how == keeper::state_file) {
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        ASSERT_GT(export_state(out), 0);
        fclose(out);
        boot(ZX == 48 ? 128 : 48, 0);   // another machine, no tape
        FILE* in = fmemopen(buffer, size, "rb");
        EXPECT_EQ(import_state(in), 1);
        fclose(in);
        free(buffer);
    } else if (how == keeper::quick_slot) {
        quicksave(0);
        for (int f = 0; f < 3; f++) frame(1, 1);   // play on, then load the slot
        memset(mem, 0xA5, 0x40000);
        quickload(0);
    }
}

// The load is over once the deck has passed its last entry that is no silence.
inline int last_signal_entry() {
    int last = 0;
    for (int i = 0; i < voc_len; i++)
        if (voc[i].kind != pulse_pause && voc[i].kind != pulse_stop) last = i;
    return last;
}

struct load_run {
    std::vector<uint8_t> ram;           // 10 frames after the load ended
    int frames = 0;                     // frames until it ended
    std::vector<uint32_t> point_sums;   // RAM checksum at each save point, before saving
    std::map<char, int> kinds;          // pulse kinds the save points landed in
    bool finished = false;
};

inline uint32_t ram_sum() {
    uint32_t sum = 0;
    for (int i = 0; i < 0x40000; i++) sum = sum * 31 + mem[i];
    return sum;
}

// Loads `file` as a user would (the model it asks for, the loader snapshot), then runs frames
// until the load ends. At each of `points` save points spread over `frames_hint` frames, the run
// moves a varying number of T-states on, to the next time the deck is in the pulse kind wanted,
// and to an instruction boundary, then puts the machine away and brings it back.
inline load_run run_load(const std::string& file, keeper how, int points, int frames_hint) {
    load_run result;
    const std::vector<uint8_t> bytes = shared_media_file(file);
    EXPECT_FALSE(bytes.empty()) << file;
    if (bytes.empty()) return result;
    ZX_PENTAGON = 0;
    boot(48, 0);
    keymap_release();
    EXPECT_EQ(loadbin(bytes.data(), (int)bytes.size(), 1), load_tape) << file;
    const int last = last_signal_entry();
    constexpr uint8_t wanted[] = {pulse_pilot, pulse_sync, pulse_data, pulse_pause};
    int next_point = 0;
    const int limit = frames_hint * 3;
    for (int f = 0; f < limit; f++) {
        if (next_point < points && f == (next_point + 1) * frames_hint / (points + 1)) {
            const uint8_t kind = wanted[next_point % 4];
            run(97 * next_point % ZX_TS);
            // Sync pulses and pauses come once a block: it may take a whole block to reach one.
            for (int t = 0; t < 1500 * ZX_TS && !(mic_on && q.kind == kind); t += 11) run(11);
            while (!z80_opdone(&cpu)) run(1);
            result.kinds[mic_on ? (char)q.kind : '-']++;
            result.point_sums.push_back(ram_sum());
            put_away_and_restore(how);
            next_point++;
        }
        frame(1, 1);
        if (voc_pos > last) {
            result.frames = f + 1;
            result.finished = true;
            break;
        }
    }
    for (int f = 0; f < 10; f++) frame(1, 1);
    result.ram.assign(mem, mem + 0x40000);
    return result;
}

// The same load straight through (with the same T-states moved at the points) and with the
// machine put away and restored at every point: both must end alike.
inline void expect_resumed_load_completes(const std::string& file, keeper how, int points, int frames_hint) {
    SCOPED_TRACE(file);
    const load_run straight = run_load(file, keeper::none, points, frames_hint);
    ASSERT_TRUE(straight.finished) << "the tape does not load even straight through";
    const load_run resumed = run_load(file, how, points, frames_hint);
    for (size_t i = 0; i < straight.point_sums.size() && i < resumed.point_sums.size(); i++)
        ASSERT_EQ(straight.point_sums[i], resumed.point_sums[i]) << "RAM differs at save point " << i;
    EXPECT_TRUE(resumed.finished) << "the resumed load never ended";
    EXPECT_EQ(straight.frames, resumed.frames);
    EXPECT_TRUE(straight.ram == resumed.ram) << "RAM differs after the load";
    for (uint8_t kind : {pulse_pilot, pulse_sync, pulse_data, pulse_pause})
        EXPECT_GT(resumed.kinds.count((char)kind), 0u) << "no save point in a pulse of kind '" << (char)kind << "'";
}

}  // namespace tape_resume
