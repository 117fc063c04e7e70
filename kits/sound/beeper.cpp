// One-bit speaker to samples: configuration and level changes.
#include "kits/sound/beeper.h"
#include <algorithm>
#include <cmath>
#include <cstring>

static void beeper_update_level(beeper_t* b) {
    int32_t level = b->state ? b->volume_level : 0;
    if (level == b->level) return;
    b->level = level;
    // The tick counted last is the first one at the new level; two changes on one tick keep the last.
    if (b->changes[b->newest].start != b->ticks) b->newest = b->newest == beeper_window ? 0 : b->newest + 1;
    b->changes[b->newest] = {b->ticks, level};
}

static void beeper_scale_volume(beeper_t* b) {
    b->volume_level = int32_t(std::lround(b->volume * b->base_volume * 65536.0f));
}

float beeper_average(const beeper_t* b) {
    // Walk the changes from the newest back until the window of the last 128 ticks is covered.
    // Each change lasts at least one tick, so the log always reaches back far enough.
    int64_t sum = 0;
    uint64_t end = b->ticks, covered = 0;
    for (int i = b->newest, n = 0; covered < beeper_window && n <= beeper_window; n++) {
        uint64_t length = std::min<uint64_t>(end - b->changes[i].start, beeper_window - covered);
        sum += int64_t(b->changes[i].level) * length;
        covered += length;
        end = b->changes[i].start;
        i = i == 0 ? beeper_window : i - 1;
    }
    return float(sum) / (65536.0f * beeper_window);
}

void beeper_init(beeper_t* b, int tick_hz, int sound_hz, float base_volume) {
    memset(b, 0, sizeof *b);
    b->period = (int64_t(tick_hz) << 32) / sound_hz;
    b->base_volume = base_volume;
    b->volume = 1.0f;
    beeper_scale_volume(b);
    beeper_reset(b);
}

void beeper_reset(beeper_t* b) {
    b->counter = b->period;
    b->state = 0;
    b->level = 0;
    b->ticks = 0;
    memset(b->changes, 0, sizeof b->changes);
    b->changes[0].start = uint64_t(0) - beeper_window;  // silent since long before the reset
    b->newest = 0;
    b->sample = 0.0f;
}

// Both are called for every output sample; most of the time nothing changes.
void beeper_set(beeper_t* b, int state) {
    if (b->state == (state != 0)) return;
    b->state = state != 0;
    beeper_update_level(b);
}

void beeper_set_volume(beeper_t* b, float volume) {
    if (b->volume == volume) return;
    b->volume = volume;
    beeper_scale_volume(b);
    beeper_update_level(b);
}
