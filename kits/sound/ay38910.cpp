// AY-3-8910/8912: registers, tone/noise/envelope generators and the channel DAC.
#include "kits/sound/ay38910.h"
#include <algorithm>
#include <cmath>
#include <cstring>

// The DAC is logarithmic: each volume step is 3 dB (a factor of 1/sqrt 2), and step 0 is silence.
static constexpr auto ay38910_volume = [] {
    struct { float level[16]; } table{};
    double level = 1.0;
    for (int n = 15; n > 0; n--, level *= 0.70710678118654752) table.level[n] = float(level);
    return table;
}();

static int ay38910_tone_period(const ay38910_t* ay, int channel) {
    const int period = ay->reg[2 * channel] | (ay->reg[2 * channel + 1] << 8);
    return period ? period : 1;
}

static void ay38910_update_level(ay38910_t* ay) {
    const uint8_t enable = ay->reg[AY_ENABLE];
    const int noise = ay->noise_lfsr & 1;
    float sum = 0.0f;
    for (int c = 0; c < 3; c++) {
        const int tone_on = (ay->tone_output[c] | (enable >> c)) & 1;
        const int noise_on = (noise | (enable >> (c + 3))) & 1;
        if (!(tone_on & noise_on)) continue;
        const uint8_t amplitude = ay->reg[AY_A_AMP + c];
        sum += ay38910_volume.level[(amplitude & 0x10) ? ay->env_level : (amplitude & 15)];
    }
    ay->level = sum * ay->magnitude;
}

// The envelope runs segments of 16 steps. Shape bits: 8 continue, 4 attack, 2 alternate, 1 hold.
static void ay38910_envelope_restart(ay38910_t* ay) {
    ay->env_counter = 0;
    ay->env_step = 0;
    ay->env_holding = 0;
    ay->env_attack = (ay->reg[AY_ENV_SHAPE] >> 2) & 1;
    ay->env_level = ay->env_attack ? 0 : 15;
}

static void ay38910_envelope_step(ay38910_t* ay) {
    if (ay->env_holding) return;
    if (++ay->env_step < 16) {
        ay->env_level = ay->env_attack ? ay->env_step : 15 - ay->env_step;
        return;
    }
    const uint8_t shape = ay->reg[AY_ENV_SHAPE];
    if (!(shape & 8)) {                      // one segment, then silence
        ay->env_holding = 1;
        ay->env_level = 0;
    } else if (shape & 1) {                  // hold the last level, or its opposite when alternating
        ay->env_holding = 1;
        ay->env_level = (ay->env_attack ^ ((shape >> 1) & 1)) ? 15 : 0;
    } else {                                 // repeat, turning round when alternating
        ay->env_attack ^= (shape >> 1) & 1;
        ay->env_step = 0;
        ay->env_level = ay->env_attack ? 0 : 15;
    }
}

void ay38910_step(ay38910_t* ay) {
    bool changed = false;
    for (int c = 0; c < 3; c++) {
        if (++ay->tone_counter[c] >= ay38910_tone_period(ay, c)) {
            ay->tone_counter[c] = 0;
            ay->tone_output[c] ^= 1;
            changed = true;
        }
    }
    if (ay->prescale == 0) {
        const int noise_period = ay->reg[AY_NOISE_PERIOD] ? ay->reg[AY_NOISE_PERIOD] : 1;
        if (++ay->noise_counter >= noise_period) {
            ay->noise_counter = 0;
            const uint32_t lfsr = ay->noise_lfsr;
            ay->noise_lfsr = (lfsr >> 1) | (((lfsr ^ (lfsr >> 3)) & 1) << 16);
            changed = true;
        }
        const int env_period = ay->reg[AY_ENV_FINE] | (ay->reg[AY_ENV_COARSE] << 8);
        if (++ay->env_counter >= (env_period ? env_period : 1)) {
            ay->env_counter = 0;
            changed |= !ay->env_holding;
            ay38910_envelope_step(ay);
        }
    }
    // The level is a function of the outputs above and the registers, whose writes update it.
    if (changed) ay38910_update_level(ay);
}

// A counter that wraps to 0 on reaching `period` (at least 1), advanced `steps` times at once: the
// new count, and how many times it wrapped.
static int ay38910_count(int counter, int period, int steps, int* wraps) {
    if (period == 1 && steps) {              // registers of 0: the usual case, and no division
        *wraps = steps;
        return 0;
    }
    const int first = counter + 1 >= period ? 1 : period - counter;
    if (steps < first) {
        *wraps = 0;
        return counter + steps;
    }
    *wraps = 1 + (steps - first) / period;
    return (steps - first) % period;
}

// No channel can sound: every amplitude is a fixed 0, so the level stays 0 whatever the generators
// do. The usual state of a 128K's chip while nothing plays (a tape loading, BASIC).
static bool ay38910_mute(const ay38910_t* ay) {
    return ay->level == 0.0f && !(ay->reg[AY_A_AMP] | ay->reg[AY_A_AMP + 1] | ay->reg[AY_A_AMP + 2]);
}

// The generators advanced over `clocks` clocks of a mute chip, as the steps one by one would leave
// them, in time proportional to the noise shifts and envelope steps rather than the clocks.
static void ay38910_advance_mute(ay38910_t* ay, int clocks) {
    const int from = ay->prescale;
    const int steps = (from + clocks) / 8 - from / 8, slow = (from + clocks) / 16 - from / 16;
    ay->prescale = uint8_t((from + clocks) & 15);
    int wraps;
    for (int c = 0; c < 3; c++) {
        ay->tone_counter[c] = uint16_t(ay38910_count(ay->tone_counter[c], ay38910_tone_period(ay, c), steps, &wraps));
        ay->tone_output[c] ^= uint8_t(wraps & 1);
    }
    if (!slow) return;
    const int noise_period = ay->reg[AY_NOISE_PERIOD] ? ay->reg[AY_NOISE_PERIOD] : 1;
    ay->noise_counter = uint8_t(ay38910_count(ay->noise_counter, noise_period, slow, &wraps));
    for (uint32_t lfsr = ay->noise_lfsr; wraps > 0; wraps--) ay->noise_lfsr = lfsr = (lfsr >> 1) | (((lfsr ^ (lfsr >> 3)) & 1) << 16);
    const int env_period = ay->reg[AY_ENV_FINE] | (ay->reg[AY_ENV_COARSE] << 8);
    ay->env_counter = uint16_t(ay38910_count(ay->env_counter, env_period ? env_period : 1, slow, &wraps));
    for (; wraps > 0 && !ay->env_holding; wraps--) ay38910_envelope_step(ay);
}

// Between two generator steps the level is constant, so the ticks in between are summed at once.
void ay38910_run(ay38910_t* ay, int clocks) {
    if (ay38910_mute(ay)) {
        while (clocks > 0) {
            const int k = std::min(clocks, int((ay->sample_counter + (int64_t(1) << 32) - 1) >> 32));
            ay38910_advance_mute(ay, k);
            ay->accumulated += k;
            ay->sample_counter -= int64_t(k) << 32;
            clocks -= k;
            if (ay->sample_counter <= 0) ay38910_emit(ay);
        }
        return;
    }
    while (clocks > 0) {
        const int to_step = 8 - (ay->prescale & 7);
        const int to_sample = int((ay->sample_counter + (int64_t(1) << 32) - 1) >> 32);
        const int k = std::min(clocks, std::min(to_step, to_sample));
        ay->prescale = (ay->prescale + k) & 15;
        if (k == to_step) {
            ay->accumulator += ay->level * float(k - 1);
            ay38910_step(ay);
            ay->accumulator += ay->level;
        } else {
            ay->accumulator += ay->level * float(k);
        }
        ay->accumulated += k;
        ay->sample_counter -= int64_t(k) << 32;
        clocks -= k;
        if (ay->sample_counter <= 0) ay38910_emit(ay);
    }
}

void ay38910_emit(ay38910_t* ay) {
    ay->sample_counter += ay->sample_period;
    const float average = ay->accumulator / float(ay->accumulated);
    ay->accumulator = 0.0f;
    ay->accumulated = 0;
    ay->dc += (average - ay->dc) * ay->dc_rate;
    ay->sample = average - ay->dc;
}

void ay38910_init(ay38910_t* ay, ay38910_type type, int tick_hz, int sound_hz, float magnitude) {
    memset(ay, 0, sizeof *ay);
    ay->type = type;
    ay->magnitude = magnitude;
    ay->sample_period = (int64_t(tick_hz) << 32) / sound_hz;
    // DC tracker with a corner near 10 Hz, far below any tone the chip can make.
    ay->dc_rate = float(1.0 - std::exp(-2.0 * M_PI * 10.0 / sound_hz));
    ay38910_reset(ay);
}

void ay38910_reset(ay38910_t* ay) {
    ay->addr = 0;
    memset(ay->reg, 0, sizeof ay->reg);
    ay->port_input[0] = ay->port_input[1] = 0xFF;
    ay->prescale = 0;
    for (int c = 0; c < 3; c++) {
        ay->tone_counter[c] = 0;
        ay->tone_output[c] = 0;
    }
    ay->noise_counter = 0;
    ay->noise_lfsr = 1;
    ay38910_envelope_restart(ay);
    ay->accumulator = 0.0f;
    ay->accumulated = 0;
    ay->sample_counter = ay->sample_period;
    ay->dc = 0.0f;
    ay->sample = 0.0f;
    ay38910_update_level(ay);
}

void ay38910_latch(ay38910_t* ay, uint8_t address) {
    ay->addr = address & 15;
}

void ay38910_write(ay38910_t* ay, uint8_t value) {
    ay->reg[ay->addr] = value & ay38910_register_mask[ay->addr];
    if (ay->addr == AY_ENV_SHAPE) ay38910_envelope_restart(ay);
    ay38910_update_level(ay);
}

uint8_t ay38910_read(const ay38910_t* ay) {
    const int a = ay->addr;
    if (a < AY_PORT_A) return ay->reg[a];
    const int port = a - AY_PORT_A;
    if (ay->reg[AY_ENABLE] & (0x40 << port)) return ay->reg[a];   // output: the latch
    const int ports_with_pins = ay->type == AY38910_TYPE_8910 ? 2 : ay->type == AY38910_TYPE_8912 ? 1 : 0;
    return port < ports_with_pins ? ay->port_input[port] : 0xFF;
}
