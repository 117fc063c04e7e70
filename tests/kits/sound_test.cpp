// Sound kits: beeper averaging, the AY register model and the fast renderer against each other.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>
#include "kits/host/audio.h"
#include "kits/sound/ay38910.h"
#include "kits/sound/ayumi.h"
#include "kits/sound/beeper.h"
#include "kits/sound/voices.h"

namespace {

constexpr int cpu_hz = 3546894;          // 128K clock
constexpr int ay_hz = cpu_hz / 2;        // AY clock on the 128K
// 3,546,894 / 128 is about 27,710 samples per second.
constexpr double fast_rate = cpu_hz / 128.0;   // renderer called every 128 T-states

// Frequency of a periodic signal from its first and last rising zero crossings (interpolated),
// skipping the first `settle` samples while DC removal settles.
double measure_hz(const std::vector<float>& s, double rate, size_t settle) {
    // A crossing between samples i-1 and i is placed by linear interpolation: values -0.2 then 0.6
    // put it a quarter of the way along. N crossings span N-1 periods. Fewer than two crossings
    // gives 0.
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = settle + 1; i < s.size(); i++) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            const double t = (i - 1 + s[i - 1] / (s[i - 1] - s[i])) / rate;
            if (first < 0) first = t;
            last = t;
            crossings++;
        }
    }
    return crossings > 1 ? (crossings - 1) / (last - first) : 0;
}

// `settle` must be below s.size(), or the mean divides by zero or a wrapped count.
double rms(const std::vector<float>& s, size_t settle) {
    double sum = 0;
    for (size_t i = settle; i < s.size(); i++) sum += double(s[i]) * s[i];
    return std::sqrt(sum / (s.size() - settle));
}

// The model takes a write in two steps: it selects a register, then writes to that register.
void ay_set(ay38910_t* ay, int reg, int value) {
    ay38910_latch(ay, reg);
    ay38910_write(ay, value);
}

// Output of the register model, one entry per 44.1 kHz sample, for `seconds`.
std::vector<float> ay_run(ay38910_t* ay, double seconds) {
    // The model is ticked at the AY clock, 3,546,894 times for 2 seconds. Only ticks that report a
    // finished sample add to the output.
    std::vector<float> out;
    for (long i = 0; i < long(seconds * ay_hz); i++)
        if (ay38910_tick(ay)) out.push_back(ay->sample);
    return out;
}

std::vector<float> ayumi_run(ayumi_t* ay, double seconds) {
    std::vector<float> out;
    // One ayumi_process call gives one output sample at fast_rate. DC is removed after each call,
    // and both channels are summed into a single mono value.
    for (long i = 0; i < long(seconds * fast_rate); i++) {
        ayumi_process(ay);
        ayumi_remove_dc(ay);
        out.push_back(float(ay->left + ay->right));
    }
    return out;
}

ayumi_t spectrum_ayumi() {
    ayumi_t ay;
    // Configuration is checked here, so each test that uses this helper also fails if the rate
    // pair is refused.
    EXPECT_EQ(1, ayumi_configure(&ay, 1, ay_hz, fast_rate));
    return ay;
}

}  // namespace

// ---- beeper ----

TEST(BeeperTest, OneSamplePerSampleRatePeriod) {
    beeper_t b;
    beeper_init(&b, cpu_hz, 44100, 0.25f);
    int due = 0;
    // A whole second of CPU ticks should make 44,100 samples, give or take one.
    for (int i = 0; i < cpu_hz; i++) due += beeper_tick(&b);
    EXPECT_NEAR(due, 44100, 1);
}

TEST(BeeperTest, SampleIsTheAverageOfTheLast128Ticks) {
    beeper_t b;
    beeper_init(&b, cpu_hz, 44100, 0.25f);
    beeper_set_volume(&b, 0.96f);
    // Ticking up to a sample boundary first means the count below starts right after a sample.
    while (!beeper_tick(&b)) {}
    beeper_set(&b, 1);
    int ticks = 1;
    while (!beeper_tick(&b)) ticks++;
    // About 80 ticks pass between samples (3,546,894 / 44,100 is about 80.4). With the speaker on
    // for that many of the 128 ticks averaged, the sample is that fraction of volume times the
    // 0.25 level.
    EXPECT_NEAR(b.sample, 0.96f * 0.25f * ticks / 128, 1e-4);   // ~80 of the last 128 ticks on
    while (!beeper_tick(&b)) {}
    EXPECT_NEAR(b.sample, 0.96f * 0.25f, 1e-4);                 // all of them
    beeper_set(&b, 0);
    // 128 ticks of silence flush the whole averaging history before the next sample is read.
    for (int i = 0; i < 128; i++) beeper_tick(&b);
    while (!beeper_tick(&b)) {}
    EXPECT_EQ(b.sample, 0.0f);
    beeper_set(&b, 1);
    beeper_reset(&b);                                           // restart: speaker off, history gone
    while (!beeper_tick(&b)) {}
    EXPECT_EQ(b.sample, 0.0f);
}

// ---- AY register model ----

TEST(Ay38910Test, ToneFrequencyIsClockOver16TimesPeriod) {
    // For period 284, the expected frequency is 1,773,447 / (16 * 284), about 390.3 Hz. The 8820
    // samples skipped are the first 0.2 s at 44.1 kHz.
    for (int period : {284, 71, 1000, 4095}) {
        ay38910_t ay;
        ay38910_init(&ay, AY38910_TYPE_8912, ay_hz, 44100, 1.0f);
        ay_set(&ay, AY_A_FINE, period & 0xFF);
        ay_set(&ay, AY_A_COARSE, period >> 8);
        ay_set(&ay, AY_ENABLE, 0x3E);          // tone A only
        ay_set(&ay, AY_A_AMP, 15);
        const double expected = ay_hz / (16.0 * period);
        EXPECT_NEAR(measure_hz(ay_run(&ay, 2.0), 44100, 8820), expected, expected * 0.005) << period;
    }
}

TEST(Ay38910Test, NoiseShiftsAtClockOver16TimesPeriod) {
    // Period 0 is expected to shift as often as period 1, hence the max in the expectation. Period
    // 5 gives 1,773,447 / 80, about 22,168 shifts in a second.
    for (int period : {0, 1, 5, 31}) {
        ay38910_t ay;
        ay38910_init(&ay, AY38910_TYPE_8912, ay_hz, 44100, 1.0f);
        ay_set(&ay, AY_NOISE_PERIOD, period);
        int shifts = 0;
        uint32_t lfsr = ay.noise_lfsr;
        for (int i = 0; i < ay_hz; i++) {
            ay38910_tick(&ay);
            if (ay.noise_lfsr != lfsr) shifts++;
            lfsr = ay.noise_lfsr;
        }
        EXPECT_NEAR(shifts, ay_hz / (16 * std::max(period, 1)), 1) << period;
    }
}

// The register must stay within 17 bits and pass through 2^17 - 1 = 131,071 states before it
// returns to its start. At period 1 that needs 16 * 131,071 ticks; the loop allows 17 times
// 131,071, and the 140,000 cap stops a sequence that never returns.
TEST(Ay38910Test, NoiseSequenceHasMaximalLength) {
    ay38910_t ay;
    ay38910_init(&ay, AY38910_TYPE_8912, ay_hz, 44100, 1.0f);
    ay_set(&ay, AY_NOISE_PERIOD, 1);
    const uint32_t start = ay.noise_lfsr;
    long shifts = 0;
    uint32_t lfsr = start;
    for (long i = 0; i < 17L * 131071 && shifts < 140000; i++) {
        ay38910_tick(&ay);
        if (ay.noise_lfsr == lfsr) continue;
        lfsr = ay.noise_lfsr;
        shifts++;
        ASSERT_LT(lfsr, 1u << 17);
        if (lfsr == start) break;
    }
    EXPECT_EQ(shifts, 131071);
}

// Envelope shapes as drawn in the datasheet: the first segment, then what follows it.
// '\' falls, '/' rises, '_' holds low, '^' holds high; rising or falling second segments repeat
// with the first, holding ones last for ever.
struct envelope_shape_t { int shape; const char* segments; };
constexpr envelope_shape_t envelope_shapes[16] = {
    {0, "\\_"}, {1, "\\_"}, {2, "\\_"}, {3, "\\_"}, {4, "/_"}, {5, "/_"}, {6, "/_"}, {7, "/_"},
    {8, "\\\\"}, {9, "\\_"}, {10, "\\/"}, {11, "\\^"}, {12, "//"}, {13, "/^"}, {14, "/\\"}, {15, "/_"},
};

// The first segment always uses segments[0]. A holding second segment fills every later segment;
// otherwise odd segments use segments[1] and even ones segments[0] again. Shape 10 with 16 steps
// gives 15..0, 0..15, 15..0.
std::vector<int> envelope_expected(const char* segments, int steps_per_segment, int segment_count) {
    std::vector<int> levels;
    const int top = steps_per_segment - 1;
    for (int k = 0; k < segment_count; k++) {
        const bool holding = segments[1] == '_' || segments[1] == '^';
        const char kind = k == 0 ? segments[0] : holding || (k & 1) ? segments[1] : segments[0];
        for (int i = 0; i < steps_per_segment; i++)
            levels.push_back(kind == '\\' ? top - i : kind == '/' ? i : kind == '^' ? top : 0);
    }
    return levels;
}

TEST(Ay38910Test, EnvelopeShapesStepThroughTheirLevels) {
    for (const envelope_shape_t& e : envelope_shapes) {
        ay38910_t ay;
        ay38910_init(&ay, AY38910_TYPE_8912, ay_hz, 44100, 1.0f);
        ay_set(&ay, AY_ENV_FINE, 1);
        while (ay.prescale != 0) ay38910_tick(&ay);    // the next envelope step is 16 clocks away
        ay_set(&ay, AY_ENV_SHAPE, e.shape);
        std::vector<int> levels;
        for (int step = 0; step < 48; step++) {
            levels.push_back(ay.env_level);
            for (int i = 0; i < 16; i++) ay38910_tick(&ay);
        }
        EXPECT_EQ(levels, envelope_expected(e.segments, 16, 3)) << "shape " << e.shape;
    }
}

TEST(Ay38910Test, EnvelopePeriodSetsTheCycleLength) {
    ay38910_t ay;
    ay38910_init(&ay, AY38910_TYPE_8912, ay_hz, 44100, 1.0f);
    ay_set(&ay, AY_ENV_FINE, 0x34);
    ay_set(&ay, AY_ENV_COARSE, 0x01);                  // 308
    ay_set(&ay, AY_ENV_SHAPE, 8);                      // repeating saw
    int wraps = 0;
    int level = ay.env_level;
    for (int i = 0; i < ay_hz; i++) {
        ay38910_tick(&ay);
        if (ay.env_level > level) wraps++;
        level = ay.env_level;
    }
    // One saw cycle is 16 steps of 16 * 308 clocks, so 1,773,447 / 78,848 gives about 22.5 wraps,
    // each seen as the level rising back up.
    EXPECT_NEAR(wraps, ay_hz / (256.0 * 308), 1);
}

TEST(Ay38910Test, RegistersKeepOnlyTheirWidthAndPortsReadPins) {
    ay38910_t ay;
    ay38910_init(&ay, AY38910_TYPE_8912, ay_hz, 44100, 1.0f);
    for (int reg = 0; reg < 14; reg++) {
        ay_set(&ay, reg, 0xFF);
        // Each register keeps only the bits in its mask, so writing 0xFF reads back the mask
        // itself.
        EXPECT_EQ(ay38910_read(&ay), ay38910_register_mask[reg]) << reg;
    }
    ay_set(&ay, AY_ENABLE, 0x3F);                      // both ports inputs
    ay_set(&ay, AY_PORT_A, 0x12);
    ay.port_input[0] = 0x5A;
    // The latch holds 0x12, but a port set as input reads its pins.
    EXPECT_EQ(ay38910_read(&ay), 0x5A);
    ay_set(&ay, AY_ENABLE, 0x7F);                      // port A output: its latch
    ay38910_latch(&ay, AY_PORT_A);
    EXPECT_EQ(ay38910_read(&ay), 0x12);
    ay.port_input[1] = 0x00;                           // the 8912 has no port B pins
    ay38910_latch(&ay, AY_PORT_B);
    EXPECT_EQ(ay38910_read(&ay), 0xFF);
    // The reset must clear the amplitude written earlier, as the read of 0 checks.
    ay38910_reset(&ay);
    ay38910_latch(&ay, AY_A_AMP);
    EXPECT_EQ(ay38910_read(&ay), 0);
}

// Running many clocks at once must leave the chip exactly where single ticks leave it, whatever
// the chunk boundaries (generator steps and output samples falling inside or on their edges), for a
// playing chip and a mute one (every amplitude 0, the generators still running: the chip after a
// reset, or silenced by a program), and across writes that silence or wake it.
TEST(Ay38910Test, RunningClocksInChunksEqualsTicking) {
    static const int playing[14] = {0x1C, 0x01, 0x9E, 0x00, 0x40, 0x02, 0x07, 0x30, 0x0F, 0x1F, 0x0C, 0x20, 0x00, 0x0E};
    static const int reset[14] = {};
    static const int mute[14] = {0x03, 0x00, 0x45, 0x01, 0xFF, 0x0F, 0x11, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x0A};
    // Both chips get the same register writes before `chunked` is copied from `ticked`. srand(7)
    // fixes the random clocks and values, so a failing round can be reproduced.
    for (const int* registers : {playing, reset, mute}) {
        ay38910_t ticked, chunked;
        ay38910_init(&ticked, AY38910_TYPE_8912, ay_hz, 44100, 1.0f);
        for (int reg = 0; reg < 14; reg++) ay_set(&ticked, reg, registers[reg]);
        chunked = ticked;
        srand(7);
        for (int round = 0; round < 20000; round++) {
            // This branch runs at rounds 1249, 3749, 6249 and so on. In the first half of each
            // 5000 rounds it writes the channel A amplitude; in the second half it writes the
            // envelope shape.
            if (round % 2500 == 1249) {
                // Wake or silence channel A; restart the envelope on a mute chip.
                const int reg = round % 5000 < 2500 ? AY_A_AMP : AY_ENV_SHAPE, value = rand() % 16;
                ay_set(&ticked, reg, value);
                ay_set(&chunked, reg, value);
            }
            // Two rounds in three run 1 to 90 clocks; every third round (round % 3 == 0) runs up
            // to 3000 clocks.
            const int clocks = 1 + rand() % (round % 3 ? 90 : 3000);
            ay38910_run(&chunked, clocks);
            for (int i = 0; i < clocks; i++) ay38910_tick(&ticked);
            ASSERT_EQ(chunked.prescale, ticked.prescale);
            for (int c = 0; c < 3; c++) {
                ASSERT_EQ(chunked.tone_counter[c], ticked.tone_counter[c]) << round;
                ASSERT_EQ(chunked.tone_output[c], ticked.tone_output[c]) << round;
            }
            ASSERT_EQ(chunked.noise_counter, ticked.noise_counter) << round;
            ASSERT_EQ(chunked.noise_lfsr, ticked.noise_lfsr) << round;
            ASSERT_EQ(chunked.env_counter, ticked.env_counter) << round;
            ASSERT_EQ(chunked.env_step, ticked.env_step) << round;
            ASSERT_EQ(chunked.env_attack, ticked.env_attack) << round;
            ASSERT_EQ(chunked.env_holding, ticked.env_holding) << round;
            ASSERT_EQ(chunked.env_level, ticked.env_level) << round;
            ASSERT_EQ(chunked.level, ticked.level) << round;
            ASSERT_EQ(chunked.sample_counter, ticked.sample_counter);
            ASSERT_EQ(chunked.accumulated, ticked.accumulated);
            // Every counter and flag must match exactly; only the output sample is allowed a 1e-4
            // difference.
            ASSERT_NEAR(chunked.sample, ticked.sample, 1e-4f) << round;
        }
    }
}

// ---- fast renderer ----

TEST(AyumiTest, ConfigureRejectsRatesItCannotRender) {
    ayumi_t ay;
    // 1 means the rates were accepted, 0 means they were refused; a zero clock or a zero sample
    // rate is always refused.
    EXPECT_EQ(1, ayumi_configure(&ay, 1, ay_hz, fast_rate));
    EXPECT_EQ(1, ayumi_configure(&ay, 1, 2000000, 44100));
    EXPECT_EQ(0, ayumi_configure(&ay, 1, 2000000, 8000));   // chip steps would fall between grid points
    EXPECT_EQ(0, ayumi_configure(&ay, 1, 2000000, 0));
    EXPECT_EQ(0, ayumi_configure(&ay, 1, 0, 44100));
}

TEST(AyumiTest, EnvelopeShapesStepThroughTheirLevels) {
    for (const envelope_shape_t& e : envelope_shapes) {
        ayumi_t ay = spectrum_ayumi();
        // Setting the envelope period to the oversample factor makes each ayumi_process call
        // advance the envelope by one step.
        ayumi_set_envelope(&ay, ayumi_oversample);     // one envelope step per output sample
        ayumi_set_envelope_shape(&ay, e.shape);
        std::vector<int> levels;
        for (int step = 0; step < 96; step++) {
            levels.push_back(ay.envelope_level);
            ayumi_process(&ay);
        }
        // This core has 32 envelope levels where the register model has 16, so three segments take
        // 96 samples here.
        EXPECT_EQ(levels, envelope_expected(e.segments, 32, 3)) << "shape " << e.shape;
    }
}

TEST(AyumiTest, RegisterFileAppliesStandardMeanings) {
    ayumi_t ay = spectrum_ayumi();
    int regs[16] = {};
    // Only the low 4 bits of 0xF2 are kept, giving (0x2 << 8) | 0x34 = 0x234.
    regs[0] = 0x34; regs[1] = 0xF2;                    // coarse tone keeps 4 bits
    regs[6] = 0;                                       // 0 means 1
    // 0x2A sets bits 1, 3 and 5. A set bit turns its source off, so channel A packs to 2 (noise
    // off), B to 1 (tone off) and C to 2.
    regs[7] = 0x2A;                                    // tone B off, noise A and C off
    regs[8] = 0x2F;                                    // bit 5 is not the envelope switch
    // Bit 4 of 0x13 turns the envelope on for channel B and leaves volume 3. Register 8's 0x2F has
    // bit 4 clear, so channel A stays at fixed volume 15.
    regs[9] = 0x13;
    regs[11] = 0; regs[12] = 0;
    regs[13] = 0x0A;
    ayumi_set_registers(&ay, regs);
    EXPECT_EQ(ay.channel[0].tone_period, 0x234);
    EXPECT_EQ(ay.channel[1].tone_period, 1);
    EXPECT_EQ(ay.noise_period, 1);
    EXPECT_EQ(ay.envelope_period, 1);
    EXPECT_EQ(ay.channel[0].volume, 15);
    EXPECT_EQ(ay.channel[0].envelope_on, 0);
    EXPECT_EQ(ay.channel[1].envelope_on, 1);
    EXPECT_EQ(ay.channel[1].volume, 3);
    EXPECT_EQ((ay.channel[0].tone_off) | (ay.channel[0].noise_off << 1), 2);
    EXPECT_EQ((ay.channel[1].tone_off) | (ay.channel[1].noise_off << 1), 1);
    EXPECT_EQ((ay.channel[2].tone_off) | (ay.channel[2].noise_off << 1), 2);
    EXPECT_EQ(ay.envelope_shape, 10);
}

// ---- both cores ----

TEST(AyCoresTest, SamePitchAndLevelForTheSameRegisters) {
    for (int period : {284, 57, 2000}) {
        ay38910_t model;
        ay38910_init(&model, AY38910_TYPE_8912, ay_hz, 44100, 1.0f);
        ayumi_t fast = spectrum_ayumi();
        int regs[16] = {};
        regs[0] = period & 0xFF;
        regs[1] = period >> 8;
        regs[7] = 0x3E;
        regs[8] = 15;
        // The register model is given only registers 0 to 13; registers 14 and 15 of `regs` are
        // used by ayumi_set_registers only.
        for (int reg = 0; reg < 14; reg++) ay_set(&model, reg, regs[reg]);
        ayumi_set_registers(&fast, regs);
        const std::vector<float> accurate = ay_run(&model, 2.0), rendered = ayumi_run(&fast, 2.0);
        const double expected = ay_hz / (16.0 * period);
        const double accurate_hz = measure_hz(accurate, 44100, 8820);
        // 5542 samples is 0.2 s at fast_rate, matching the 8820 skipped at 44.1 kHz.
        const double rendered_hz = measure_hz(rendered, fast_rate, 5542);
        EXPECT_NEAR(accurate_hz, expected, expected * 0.005) << period;
        EXPECT_NEAR(rendered_hz, expected, expected * 0.005) << period;
        // Each core must be within 0.5% of the datasheet pitch and within 0.1% of the other core.
        // Levels must agree within 10%.
        EXPECT_NEAR(rendered_hz, accurate_hz, expected * 0.001) << period;
        const double accurate_rms = rms(accurate, 8820), rendered_rms = rms(rendered, 5542);
        EXPECT_NEAR(rendered_rms, accurate_rms, accurate_rms * 0.1) << period;
        EXPECT_NEAR(accurate_rms, 0.5, 0.05) << period;   // a full-volume square swings 1.0
    }
}

// ---- voices ----

TEST(VoicesTest, EveryEffectHasItsLengthAndSound) {
    struct { const char* code; unsigned length, volume; } const expected[] = {
        {"cam", 11222, 1}, {"moto", 4990, 5}, {"read", 5352, 5}, {"seek", 8076, 5},
    };
    for (const auto& e : expected) {
        const voice_sound_t* sound = voice_sound(voice_code(e.code));
        ASSERT_NE(sound, nullptr) << e.code;
        EXPECT_EQ(sound->length, e.length) << e.code;
        EXPECT_EQ(sound->volume, e.volume) << e.code;
        int peak = 0;
        // A peak above 1000 shows the samples are not silence or near silence.
        for (unsigned i = 0; i < sound->length; i++) peak = std::max(peak, std::abs(int(sound->data[i])));
        EXPECT_GT(peak, 1000) << e.code;
    }
    EXPECT_EQ(voice_sound(voice_code("beep")), nullptr);
    // voice_code packs the first character into the highest byte used, so a three-letter code
    // fills only the low three bytes.
    EXPECT_EQ(voice_code("moto"), 0x6D6F746Fu);
    EXPECT_EQ(voice_code("cam"), 0x63616Du);
}

TEST(VoicesTest, MotorLoopHasNoSeam) {
    const voice_sound_t* motor = voice_sound(voice_code("moto"));
    ASSERT_NE(motor, nullptr);
    int largest_step = 0;
    for (unsigned i = 1; i < motor->length; i++)
        largest_step = std::max(largest_step, std::abs(motor->data[i] - motor->data[i - 1]));
    // The jump from the last sample back to the first must be no larger than the largest jump
    // inside the loop.
    EXPECT_LE(std::abs(motor->data[0] - motor->data[motor->length - 1]), largest_step);
}

// ---- audio output ----

TEST(AudioOutputTest, RingTakesWhatFitsAndDropsTheRest) {
    static float block[2048];
    // Before audio_init, a push takes nothing and returns 0.
    EXPECT_EQ(audio_push(block, 2048), 0);             // not started: nothing taken
    const char* driver = getenv("SDL_AUDIODRIVER");
    // The old value is copied before setenv, because setenv may invalidate the string that getenv
    // returned.
    const std::string saved = driver ? driver : "";
    setenv("SDL_AUDIODRIVER", "dummy", 1);             // a device that plays into nothing
    const int started = audio_init();
    // The driver choice is restored or removed right after audio_init, so it only affects this one
    // start.
    driver ? setenv("SDL_AUDIODRIVER", saved.c_str(), 1) : unsetenv("SDL_AUDIODRIVER");
    if (!started) GTEST_SKIP() << "no dummy audio driver in this SDL";
    int taken = 0;
    // Nothing drains the ring except the dummy device, so four blocks of 2048 are more than it can
    // hold.
    for (int i = 0; i < 4; i++) {
        taken += audio_push(block, 2048);
        EXPECT_LE(audio_queued(), audio_ring_frames);
    }
    EXPECT_GE(taken, audio_ring_frames);
    // Taking fewer than all 8192 frames shows that a full ring drops the rest instead of blocking.
    EXPECT_LT(taken, 4 * 2048);                        // never waits for room
    audio_quit();
    // A second audio_quit must be harmless, and pushes after quitting again take nothing.
    audio_quit();
    EXPECT_EQ(audio_push(block, 2048), 0);
}
