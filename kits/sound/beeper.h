// One-bit speaker to samples: the speaker level is averaged over the last 128 ticks (a box
// filter that also keeps the pitch of fast toggles) and read out whenever an output sample is due.
// The level changes far less often than ticks pass, so the filter keeps a log of level changes and
// sums it only when a sample is due: a tick costs a counter step.
// The state is a plain value, so copying the struct saves and restores the beeper.
#pragma once
#include <cstdint>

constexpr int beeper_window = 128;              // ticks in the running average

struct beeper_t {
    int64_t period;                             // ticks per output sample, 32.32 fixed point
    int64_t counter;                            // fixed-point ticks left before the next sample
    int state;                                  // speaker level: 0 or 1
    float volume;                               // set by the program, 0..1
    float base_volume;                          // fixed at init
    int32_t level;                              // state x volume x base volume, 16.16 fixed point
    int32_t volume_level;                       // the level of state 1 at this volume
    uint64_t ticks;                             // ticks since reset
    struct { uint64_t start; int32_t level; } changes[beeper_window + 1];  // level after tick `start`
    int newest;                                 // entry of the latest change
    float sample;                               // average at the last due sample
};

float beeper_average(const beeper_t* b);        // mean level of the last 128 ticks

void beeper_init(beeper_t* b, int tick_hz, int sound_hz, float base_volume);
void beeper_reset(beeper_t* b);                 // counter to one period, speaker off, history cleared
void beeper_set(beeper_t* b, int state);
void beeper_set_volume(beeper_t* b, float volume);

// T-states until the next output sample falls due, at least 1.
inline int beeper_ticks_to_sample(const beeper_t* b) {
    return int((b->counter + (int64_t(1) << 32) - 1) >> 32);
}

// `n` ticks at once, n at most beeper_ticks_to_sample; returns true when they end on a due sample,
// which is then in b->sample.
inline bool beeper_advance(beeper_t* b, int n) {
    b->ticks += n;
    b->counter -= int64_t(n) << 32;
    if (b->counter > 0) return false;
    b->counter += b->period;
    // Mostly the level has held through the whole window: its mean is the level itself.
    const auto& newest = b->changes[b->newest];
    b->sample = b->ticks - newest.start >= beeper_window
                    ? float(int64_t(newest.level) * beeper_window) / (65536.0f * beeper_window)
                    : beeper_average(b);
    return true;
}

// Whether the level has held through the whole window: while it keeps holding, every sample due is
// the level itself.
inline bool beeper_holding(const beeper_t* b) {
    return b->ticks - b->changes[b->newest].start >= beeper_window;
}

// Any number of ticks at once while beeper_holding and the level keeps holding; returns how many
// samples fell due in them, each of them b->sample.
inline int64_t beeper_advance_held(beeper_t* b, uint64_t n) {
    b->ticks += n;
    int64_t counter = b->counter - int64_t(n << 32), due = 0;
    if (counter <= 0) {
        due = 1 + -counter / b->period;
        counter += due * b->period;
        b->sample = float(int64_t(b->changes[b->newest].level) * beeper_window) / (65536.0f * beeper_window);
    }
    b->counter = counter;
    return due;
}

// One tick; returns true when an output sample is due, which is then in b->sample.
inline bool beeper_tick(beeper_t* b) {
    return beeper_advance(b, 1);
}
