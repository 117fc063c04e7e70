// Fast AY/YM renderer: chip steps on an oversampled grid, FIR decimation, panning, DC removal.
#include "kits/sound/ayumi.h"
#include <cmath>
#include <cstring>

// ---- compile-time tables ----

static constexpr double pi = 3.14159265358979323846;

// Reduces x by the nearest whole number of turns, so it lies within [-pi, pi], then sums the
// Taylor series; each term is the previous one times -x²/((2n)(2n+1)). For x = 3π, turns is 1.5,
// nearest is 2, and x becomes -π.
static constexpr double constexpr_sin(double x) {
    const double turns = x / (2 * pi);
    const double nearest = double(int64_t(turns + (turns < 0 ? -0.5 : 0.5)));
    x -= nearest * 2 * pi;                     // now within [-pi, pi]
    double term = x, sum = x;
    for (int n = 1; n < 30; n++) {
        term *= -x * x / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

static constexpr double constexpr_cos(double x) { return constexpr_sin(x + pi / 2); }

// Low-pass for the 8:1 decimation: Blackman-windowed sinc with its corner at 80% of the output
// Nyquist frequency, normalised to unit gain at DC.
static constexpr auto ayumi_fir = [] {
    // The struct wrapper lets the lambda return the array by value as a constexpr result.
    struct { float tap[ayumi_fir_taps]; } fir{};
    constexpr int n_taps = ayumi_fir_taps;
    // With an oversample of 8 this is 0.4 / 8 = 0.05 cycles per grid point.
    constexpr double corner = 0.8 * 0.5 / ayumi_oversample;   // cycles per grid point
    double coefficient[n_taps] = {};
    double sum = 0;
    for (int n = 0; n < n_taps; n++) {
        // m is centred on the middle of the filter. With an even tap count, m is a half-integer,
        // so t is never zero.
        const double m = n - (n_taps - 1) / 2.0;
        const double t = 2 * pi * corner * m;
        const double sinc = 2 * corner * constexpr_sin(t) / t;
        const double phase = 2 * pi * n / (n_taps - 1);
        // Blackman window over a phase running from 0 to 2π across the taps: it gives 0.42 - 0.5 +
        // 0.08 = 0 at both ends and 1 at the middle.
        const double window = 0.42 - 0.5 * constexpr_cos(phase) + 0.08 * constexpr_cos(2 * phase);
        coefficient[n] = sinc * window;
        sum += coefficient[n];
    }
    // Dividing by the sum makes the taps add up to 1, so a constant input passes at its own level.
    for (int n = 0; n < n_taps; n++) fir.tap[n] = float(coefficient[n] / sum);
    return fir;
}();

// DAC levels on the 5-bit envelope scale. The YM2149 has 32 steps of 1.5 dB, its two lowest below
// hearing; the AY has 16 steps of 3 dB, each level covering two envelope steps. Fixed volume v
// sits at envelope step 2v + 1, so both chips give v the same level.
struct ayumi_dac_t { double level[32]; };

static constexpr ayumi_dac_t ayumi_dac_ym = [] {
    ayumi_dac_t dac{};
    double level = 1.0;
    // Each step down multiplies by 2^(-1/4), which is -1.5 dB. For example, level[29] is about
    // 0.707. Levels 0 and 1 stay 0.
    for (int n = 31; n >= 2; n--, level *= 0.84089641525371454) dac.level[n] = level;
    return dac;
}();

static constexpr ayumi_dac_t ayumi_dac_ay = [] {
    ayumi_dac_t dac{};
    double level = 1.0;
    // Level[30] and level[31] are both 1, level[28] and level[29] are both 0.7071, and so on down;
    // level[0] and level[1] stay 0.
    for (int n = 15; n >= 1; n--, level *= 0.70710678118654752) dac.level[2 * n] = dac.level[2 * n + 1] = level;
    return dac;
}();

// Each envelope shape is two segments; the second is followed by the first again.
enum ayumi_segment { SLIDE_DOWN, SLIDE_UP, HOLD_TOP, HOLD_BOTTOM };

// Indexed by the 4-bit shape register. Shapes 0 to 7 all slide once, then hold at the bottom.
// Shape 10 alternates down and up, giving a triangle.
static constexpr ayumi_segment ayumi_shapes[16][2] = {
    {SLIDE_DOWN, HOLD_BOTTOM}, {SLIDE_DOWN, HOLD_BOTTOM}, {SLIDE_DOWN, HOLD_BOTTOM}, {SLIDE_DOWN, HOLD_BOTTOM},
    {SLIDE_UP, HOLD_BOTTOM},   {SLIDE_UP, HOLD_BOTTOM},   {SLIDE_UP, HOLD_BOTTOM},   {SLIDE_UP, HOLD_BOTTOM},
    {SLIDE_DOWN, SLIDE_DOWN},  {SLIDE_DOWN, HOLD_BOTTOM}, {SLIDE_DOWN, SLIDE_UP},    {SLIDE_DOWN, HOLD_TOP},
    {SLIDE_UP, SLIDE_UP},      {SLIDE_UP, HOLD_TOP},      {SLIDE_UP, SLIDE_DOWN},    {SLIDE_UP, HOLD_BOTTOM},
};

// ---- chip ----

static void ayumi_segment_start(ayumi_t* ay) {
    const ayumi_segment segment = ayumi_shapes[ay->envelope_shape][ay->envelope_segment];
    // Slides start from the end they leave, and holds sit at their own end.
    ay->envelope_level = (segment == SLIDE_DOWN || segment == HOLD_TOP) ? 31 : 0;
}

static void ayumi_envelope_step(ayumi_t* ay) {
    // A slide moves one level per call. Once it is at its end, the next call switches to the other
    // segment and restarts it. In shape 8, level 0 therefore lasts one period before the jump back
    // to 31. Hold segments never change.
    switch (ayumi_shapes[ay->envelope_shape][ay->envelope_segment]) {
    case SLIDE_DOWN:
        if (ay->envelope_level > 0) { ay->envelope_level--; return; }
        break;
    case SLIDE_UP:
        if (ay->envelope_level < 31) { ay->envelope_level++; return; }
        break;
    case HOLD_TOP:
    case HOLD_BOTTOM:
        return;
    }
    ay->envelope_segment ^= 1;
    ayumi_segment_start(ay);
}

// One step at clock / 8.
static void ayumi_chip_step(ayumi_t* ay) {
    for (ayumi_channel_t& ch : ay->channel) {
        if (++ch.tone_counter >= ch.tone_period) {
            ch.tone_counter = 0;
            ch.tone ^= 1;
        }
    }
    // Noise counts at clock / 16 while this step runs at clock / 8, so its period is doubled here.
    if (++ay->noise_counter >= 2 * ay->noise_period) {
        ay->noise_counter = 0;
        const uint32_t lfsr = ay->noise_lfsr;
        ay->noise_lfsr = (lfsr >> 1) | (((lfsr ^ (lfsr >> 3)) & 1) << 16);
    }
    if (++ay->envelope_counter >= ay->envelope_period) {
        ay->envelope_counter = 0;
        ayumi_envelope_step(ay);
    }
}

static void ayumi_grid_point(ayumi_t* ay) {
    // Step never exceeds 1 and phase stays below 1, so at most one chip step falls on each grid
    // point.
    ay->phase += ay->step;
    while (ay->phase >= 1.0) {
        ay->phase -= 1.0;
        ayumi_chip_step(ay);
    }
    const double* dac = ay->is_ym ? ayumi_dac_ym.level : ayumi_dac_ay.level;
    const int noise = ay->noise_lfsr & 1;
    double left = 0, right = 0;
    for (const ayumi_channel_t& ch : ay->channel) {
        // A set off bit forces its term to 1. With both tone and noise off, the channel holds a
        // constant level set by its volume.
        if (!((ch.tone | ch.tone_off) & (noise | ch.noise_off))) continue;
        const double level = dac[ch.envelope_on ? ay->envelope_level : 2 * ch.volume + 1];
        left += level * ch.pan_left;
        right += level * ch.pan_right;
    }
    // The ring holds one tap's worth of grid points, each written twice, at index and at index +
    // taps. This lets ayumi_process read a contiguous window with no wrap. The mask needs
    // ayumi_fir_taps to be a power of two.
    ay->fir_index = (ay->fir_index + 1) & (ayumi_fir_taps - 1);
    ay->fir_left[ay->fir_index] = ay->fir_left[ay->fir_index + ayumi_fir_taps] = float(left);
    ay->fir_right[ay->fir_index] = ay->fir_right[ay->fir_index + ayumi_fir_taps] = float(right);
}

// ---- interface ----

int ayumi_configure(ayumi_t* ay, int is_ym, double clock_rate, double sample_rate) {
    // Zeroing comes first, so a refused configuration leaves a cleared struct.
    memset(ay, 0, sizeof *ay);
    if (!(clock_rate > 0) || !(sample_rate > 0)) return 0;
    // Chip steps (clock / 8) per grid point. For example, a 2,000,000 Hz clock, 48,000 Hz output
    // and oversample 8 give 250000 / 384000 ≈ 0.651.
    ay->step = clock_rate / (8 * sample_rate * ayumi_oversample);
    // Every chip step must land on its own grid point, or the filter cannot see it.
    if (ay->step > 1.0 + 1e-9) return 0;
    // The tolerance admits a rounding error just above 1; the clamp then keeps the
    // one-step-per-point rule exact.
    ay->step = std::fmin(ay->step, 1.0);
    ay->is_ym = is_ym;
    ay->noise_lfsr = 1;
    ay->noise_period = 1;
    ay->envelope_period = 1;
    for (int i = 0; i < 3; i++) {
        ay->channel[i].tone_period = 1;
        ayumi_set_pan(ay, i, 0.5, 0);
    }
    ayumi_segment_start(ay);
    // DC tracker with a corner near 10 Hz, as the register model uses.
    ay->dc_rate = 1.0 - std::exp(-2.0 * pi * 10.0 / sample_rate);
    return 1;
}

void ayumi_set_pan(ayumi_t* ay, int index, double pan, int is_eqp) {
    // Equal-power panning keeps left² + right² = 1, giving about 0.707 per side at 0.5. Linear
    // panning gives 0.5 per side.
    ay->channel[index].pan_left = is_eqp ? std::sqrt(1 - pan) : 1 - pan;
    ay->channel[index].pan_right = is_eqp ? std::sqrt(pan) : pan;
}

void ayumi_set_tone(ayumi_t* ay, int index, int period) {
    ay->channel[index].tone_period = period & 0xFFF;
}

void ayumi_set_noise(ayumi_t* ay, int period) {
    ay->noise_period = period & 0x1F;
}

void ayumi_set_mixer(ayumi_t* ay, int index, int tone_off, int noise_off, int envelope_on) {
    ay->channel[index].tone_off = tone_off & 1;
    ay->channel[index].noise_off = noise_off & 1;
    ay->channel[index].envelope_on = envelope_on & 1;
}

void ayumi_set_volume(ayumi_t* ay, int index, int volume) {
    ay->channel[index].volume = volume & 0x0F;
}

void ayumi_set_envelope(ayumi_t* ay, int period) {
    ay->envelope_period = period & 0xFFFF;
}

void ayumi_set_envelope_shape(ayumi_t* ay, int shape) {
    // Any shape write restarts the envelope at its first segment with the counter cleared.
    ay->envelope_shape = shape & 0x0F;
    ay->envelope_segment = 0;
    ay->envelope_counter = 0;
    ayumi_segment_start(ay);
}

void ayumi_process(ayumi_t* ay) {
    for (int i = 0; i < ayumi_oversample; i++) ayumi_grid_point(ay);
    // fir_index + 1 is the oldest of the last ayumi_fir_taps grid points, so the window runs from
    // oldest to newest.
    const float* left = ay->fir_left + ay->fir_index + 1;
    const float* right = ay->fir_right + ay->fir_index + 1;
    float sum_left = 0, sum_right = 0;
    for (int n = 0; n < ayumi_fir_taps; n++) {
        sum_left += ayumi_fir.tap[n] * left[n];
        sum_right += ayumi_fir.tap[n] * right[n];
    }
    ay->left = sum_left;
    ay->right = sum_right;
}

void ayumi_remove_dc(ayumi_t* ay) {
    // One-pole tracker of the mean level, which is then subtracted. It works on the output of
    // ayumi_process, so it is called after it for each sample.
    ay->dc_left += (ay->left - ay->dc_left) * ay->dc_rate;
    ay->dc_right += (ay->right - ay->dc_right) * ay->dc_rate;
    ay->left -= ay->dc_left;
    ay->right -= ay->dc_right;
}

// ---- register-file view ----

static int ayumi_nonzero(int period) { return period ? period : 1; }

static void ayumi_apply_mixer(ayumi_t* ay, const int* regs, int index) {
    // Bits index and index + 3 of register 7 are the tone-off and noise-off flags. Bit 4 of the
    // channel's amplitude register is envelope-on; ayumi_set_mixer keeps bit 0 of each.
    ayumi_set_mixer(ay, index, regs[7] >> index, regs[7] >> (index + 3), regs[8 + index] >> 4);
}

void ayumi_apply_register(ayumi_t* ay, const int* regs, int reg) {
    switch (reg) {
    case 0: case 1: case 2: case 3: case 4: case 5: {
        const int index = reg >> 1;
        // Register 3, for example, gives index 1 and the period (regs[3] & 15) × 256 + regs[2]. A
        // period of 0 becomes 1.
        ayumi_set_tone(ay, index, ayumi_nonzero(((regs[2 * index + 1] & 0x0F) << 8) + (regs[2 * index] & 0xFF)));
        break;
    }
    case 6:
        ayumi_set_noise(ay, ayumi_nonzero(regs[6] & 0x1F));
        break;
    case 7:
        for (int index = 0; index < 3; index++) ayumi_apply_mixer(ay, regs, index);
        break;
    case 8: case 9: case 10:
        ayumi_set_volume(ay, reg - 8, regs[reg] & 0x0F);
        ayumi_apply_mixer(ay, regs, reg - 8);
        break;
    case 11: case 12:
        ayumi_set_envelope(ay, ayumi_nonzero(((regs[12] & 0xFF) << 8) + (regs[11] & 0xFF)));
        break;
    case 13:
        // 0xFF in regs[13] leaves the envelope running; any other value restarts it.
        if (regs[13] != 0xFF) ayumi_set_envelope_shape(ay, regs[13] & 0x0F);
        break;
    }
}

void ayumi_set_registers(ayumi_t* ay, const int* regs) {
    // Registers 8 to 10 apply the mixer again, since the envelope flag lives in them. Register 13
    // is included, so this call restarts the envelope unless regs[13] is 0xFF.
    for (int reg = 0; reg < 14; reg++) ayumi_apply_register(ay, regs, reg);
}
