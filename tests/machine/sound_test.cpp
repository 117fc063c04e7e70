// Machine sound: AY port behaviour, the mix of beeper and AY, and the sound-effect slots.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>
#include "kits/sound/voices.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/sound.h"

namespace {

// Every sample handed to audio_tap during a test, in order; power_on empties it.
std::vector<float> captured;

void capture(const float* samples, int count) { captured.insert(captured.end(), samples, samples + count); }

class SoundTest : public ::testing::Test {
protected:
    int saved_model = 0, saved_freq = 0;   // the machine as other tests left it
    void SetUp() override {
        saved_model = ZX;
        saved_freq = ZX_FREQ;
        power_on(128, 3546894);
    }
    void TearDown() override {
        ZX = saved_model;
        ZX_FREQ = saved_freq;
        audio_tap = nullptr;
        ZX_AY = 2;
        do_audio = 1;
        spk = ear = 0;
    }
    // Model and clock are set before sound_boot. Then the chips are reset, the output buffer and
    // the capture are emptied, and the tap is routed to capture.
    static void power_on(int model, int freq) {
        ZX = model;
        ZX_FREQ = freq;
        spk = ear = 0;
        ZX_AY = 2;
        do_audio = 1;
        sound_boot();
        sound_reset();
        audio_write = 0;
        captured.clear();
        audio_tap = capture;
    }
    static void ay_set(int reg, int value) {
        ay_select(reg);
        ay_write(value);
    }
    // One sys_audio call per T-state, so ZX_FREQ calls make one emulated second. At 44100 samples
    // a second, ZX_FREQ / 10 gives 4410 samples.
    static void run(long t_states) {
        for (long i = 0; i < t_states; i++) sys_audio();
    }
};

// Uses rising zero crossings after the first settle samples, each placed by linear interpolation:
// -0.2 then 0.6 puts it 0.25 of a sample past s[i - 1]. The whole periods between the first and
// last crossing, divided by their time span, give the frequency; fewer than two crossings give 0.
double measure_hz(const std::vector<float>& s, size_t settle) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = settle + 1; i < s.size(); i++) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            const double t = (i - 1 + s[i - 1] / (s[i - 1] - s[i])) / 44100.0;
            if (first < 0) first = t;
            last = t;
            crossings++;
        }
    }
    return crossings > 1 ? (crossings - 1) / (last - first) : 0;
}

}  // namespace

TEST_F(SoundTest, BothAyCoresPlayTone284At390Hz) {
    for (int core : {1, 2}) {
        power_on(128, 3546894);
        ZX_AY = core;
        // Tone period 284 is low byte 28 and high byte 1, and mixer 0x3E leaves tone A alone on.
        // The expected 390.3 Hz is 3546894 / (32 * 284); the first 8820 samples, 0.2 s, are
        // skipped to settle.
        ay_set(0, 284 & 0xFF);
        ay_set(1, 284 >> 8);
        ay_set(7, 0x3E);
        ay_set(8, 15);
        run(ZX_FREQ * 3L / 2);
        EXPECT_NEAR(measure_hz(captured, 8820), 390.3, 390.3 * 0.005) << "core " << core;
    }
}

TEST_F(SoundTest, BlocksOf2048GoToTheTapAndFlushHandsOutTheRest) {
    // The tap only gets whole 2048-sample blocks: two blocks, 4096 samples, go out, and 314 wait
    // in the buffer until sound_flush.
    run(ZX_FREQ / 10);                                  // 4410 samples
    EXPECT_EQ(captured.size(), 4096u);
    EXPECT_NEAR(audio_write, 4410 - 4096, 1);
    sound_flush();
    EXPECT_NEAR(double(captured.size()), 4410, 1);
    EXPECT_EQ(audio_write, 0);
}

TEST_F(SoundTest, AyCoreOffSilencesTheBeeperToo) {
    for (int core : {0, 1, 2}) {
        power_on(48, 3500000);
        ZX_AY = core;
        // spk bit 4 switches every 4000 T-states, an 8000 T-state period at 3500000 Hz: 437.5 Hz.
        for (int half = 0; half < 200; half++) {        // 437 Hz square on the EAR output
            spk = (half & 1) ? 0x10 : 0x00;
            run(4000);
        }
        const auto [low, high] = std::minmax_element(captured.begin(), captured.end());
        // The peak-to-peak swing is the 0.96 level that bit 4 alone gets in the beeper table,
        // under the same output factors; core 0 gives a flat line.
        const double swing = core == 0 ? 0.0 : 0.98 * 0.75 * 0.25 * 0.96;
        EXPECT_NEAR(*high - *low, swing, 0.01) << "core " << core;
    }
}

TEST_F(SoundTest, BeeperLevelFollowsEarMicAndTape) {
    // ear 0x40 gives the level of the same spk with bit 3 flipped: 0x00 with tape reads like 0x08
    // without it, 0.15.
    struct { uint8_t spk, ear; float level; } const cases[] = {
        {0x00, 0x00, 0.0f}, {0x08, 0x00, 0.15f}, {0x00, 0x40, 0.15f}, {0x08, 0x40, 0.0f},
        {0x10, 0x00, 0.96f}, {0x18, 0x00, 1.0f}, {0x10, 0x40, 1.0f}, {0x18, 0x40, 0.96f},
    };
    for (const auto& c : cases) {
        power_on(48, 3500000);
        spk = c.spk;
        ear = c.ear;
        run(1000);
        // 1000 T-states make about 12 samples, too few for a block, so the last one is read from
        // the buffer unless something reached the tap.
        EXPECT_NEAR(captured.empty() ? audio_buffer[audio_write - 1] : captured.back(),
                    0.98f * 0.75f * 0.25f * c.level, 1e-4) << int(c.spk) << " " << int(c.ear);
    }
}

TEST_F(SoundTest, RunAheadFrameProducesNothingButChipsAdvance) {
    // Noise period 1 and volume 15 on channel A make the noise LFSR step within the 10000
    // T-states, even with do_audio 0.
    ay_set(6, 1);
    ay_set(7, 0x37);                                        // noise on channel A
    ay_set(8, 15);
    do_audio = 0;
    const uint32_t lfsr = ay.noise_lfsr;
    const int64_t beeper_counter = buzz.counter;
    run(10000);
    EXPECT_EQ(audio_write, 0);
    EXPECT_TRUE(captured.empty());
    EXPECT_NE(ay.noise_lfsr, lfsr);
    EXPECT_NE(buzz.counter, beeper_counter);
}

TEST_F(SoundTest, RegisterReadsMaskUnusedBitsAndHandleThePorts) {
    constexpr uint8_t masks[14] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};
    for (int reg = 0; reg < 14; reg++) {
        ay_set(reg, 0xFF);
        EXPECT_EQ(ay_read(), masks[reg]) << reg;
    }
    EXPECT_EQ(ay_registers[1], 0xFF);                   // the shadow keeps the byte as written
    ay_set(7, 0x00);
    ay_set(14, 0x5A);
    EXPECT_EQ(ay_read(), 0xBF);                         // port A input
    // Mixer bit 6 makes port A an output, yet it still reads with bit 6 clear: 0x5A reads 0x1A.
    ay_set(7, 0x40);
    ay_select(14);
    EXPECT_EQ(ay_read(), 0x5A & 0xBF);                  // port A output
    ay_set(15, 0x12);
    EXPECT_EQ(ay_read(), 0xFF);                         // port B input
    ay_set(7, 0x80);
    ay_select(15);
    EXPECT_EQ(ay_read(), 0x12);
    ay_select(0x1F);
    EXPECT_EQ(ay_current_reg, 15);
}

TEST_F(SoundTest, EnvelopeWrite0xFFLeavesTheRendererEnvelopeRunning) {
    // Envelope period 1, so that 105 renderer steps land inside a segment at a nonzero level,
    // where a restart would show.
    ay_set(11, 1);
    ay_set(13, 0x0E);
    for (int i = 0; i < 105; i++) ayumi_process(&ayumi);   // mid-segment
    const int level = ayumi.envelope_level, segment = ayumi.envelope_segment;
    ASSERT_NE(level, 0);
    ay_set(13, 0xFF);
    EXPECT_EQ(ayumi.envelope_level, level);
    EXPECT_EQ(ayumi.envelope_segment, segment);
    EXPECT_EQ(ayumi.envelope_shape, 0x0E);
    ay_set(13, 0x0E);
    EXPECT_EQ(ayumi.envelope_level, 0);                 // restarted: rising from the bottom
    ay_set(13, 0x0A);
    EXPECT_EQ(ayumi.envelope_level, 31);                // falling first
    ay_set(8, 0xFF);                                        // only register 13 treats 0xFF apart
    EXPECT_EQ(ayumi.channel[0].volume, 15);
    EXPECT_EQ(ayumi.channel[0].envelope_on, 1);
}

TEST_F(SoundTest, ResetClearsShadowRendererAndVoices) {
    ay_set(0, 0x55);
    ay_set(8, 0x1F);
    ay_select(9);
    play(voice_code("read"), 1);
    sound_reset();
    EXPECT_EQ(ay_current_reg, 0);
    EXPECT_EQ(ay_registers[0], 0);
    EXPECT_EQ(ayumi.channel[0].tone_period, 1);
    EXPECT_EQ(ayumi.channel[0].envelope_on, 0);
    EXPECT_EQ(ay.reg[0], 0);
    for (const voice_t& v : voice) EXPECT_EQ(v.count, 0);
}

// ---- voices ----

TEST_F(SoundTest, RepeatedPlayOfOneVoiceUsesOneSlot) {
    for (int i = 0; i < 5; i++) {
        // Each call returns 1 and the voice keeps one slot with count 1; the mix between calls
        // moves its position forward.
        EXPECT_EQ(play(voice_code("read"), 1), 1);
        mix(0.5);
    }
    EXPECT_EQ(std::count_if(voice, voice + 4, [](const voice_t& v) { return v.count != 0; }), 1);
    EXPECT_EQ(voice[0].count, 1);
    EXPECT_GT(voice[0].position, 0.0);                  // re-counting does not rewind
}

TEST_F(SoundTest, VoicesAreRefusedWithoutSoundOrFreeSlot) {
    EXPECT_EQ(play(voice_code("beep"), 1), 0);
    for (const char* code : {"cam", "moto", "read", "seek"}) EXPECT_EQ(play(voice_code(code), 1), 1);
    const int16_t silence[4] = {};
    // Slot 0 is swapped for a voice of another code so that all four slots are taken. Putting it
    // back returns cam to slot 0, where count 0 then stops it.
    voice_t busy = voice[0];
    voice[0] = {voice_code("fake"), 1, silence, 4, 1, 0.0};
    EXPECT_EQ(play(voice_code("cam"), 1), 0);   // all four slots busy with other codes
    voice[0] = busy;
    EXPECT_EQ(play(voice_code("cam"), 0), 1);
    EXPECT_EQ(voice[0].count, 0);
}

TEST_F(SoundTest, EndlessMotorStopsAtOnceWithCountZero) {
    ASSERT_EQ(play(voice_code("moto"), -1), 1);
    const voice_sound_t* motor = voice_sound(voice_code("moto"));
    // mix(0.5) advances half a sample, so 3 * 2 * length calls run the motor through three full
    // lengths while its count stays -1.
    for (unsigned i = 0; i < 3 * 2 * motor->length; i++) mix(0.5);
    EXPECT_EQ(voice[0].count, -1);
    bool sounding = false;
    for (int i = 0; i < 100; i++) sounding |= mix(0.5) != 0.0f;
    EXPECT_TRUE(sounding);
    play(voice_code("moto"), 0);
    for (int i = 0; i < 100; i++) EXPECT_EQ(mix(0.5), 0.0f);
}

TEST_F(SoundTest, MixAveragesVoicesAndCountsPlays) {
    const voice_sound_t* seek = voice_sound(voice_code("seek"));
    const voice_sound_t* read = voice_sound(voice_code("read"));
    play(voice_code("seek"), 2);
    play(voice_code("read"), 1);
    const double position = 1000;
    const float both = mix(position);
    // Each sounding voice adds sample / 32768 * 5, and the sum of two voices is halved.
    const float expected = (seek->data[1000] / 32768.0f * 5 + read->data[1000] / 32768.0f * 5) / 2;
    EXPECT_NEAR(both, expected, 1e-6);
    mix(read->length - position);                       // the read sound ends
    EXPECT_EQ(voice[1].count, 0);
    EXPECT_EQ(voice[0].count, 2);
    // read ended exactly at its length. seek is moved 0.25 past its own end, so it wraps once and
    // drops to count 1.
    mix(seek->length - read->length + 0.25);            // the seek sound wraps once
    EXPECT_EQ(voice[0].count, 1);
    EXPECT_NEAR(voice[0].position, 0.25, 1e-9);
    // At position 0.25 the mix returns data[0], and with seek sounding alone there is no halving.
    EXPECT_NEAR(mix(0.0), seek->data[0] / 32768.0f * 5, 1e-6);   // alone: no averaging
    mix(seek->length);
    EXPECT_EQ(voice[0].count, 0);
    EXPECT_EQ(mix(0.5), 0.0f);
}

TEST_F(SoundTest, VoicesAreMixedEvenWithTheMachineSilent) {
    ZX_AY = 0;
    play(voice_code("cam"), 1);
    // 0.05 s is about 2205 samples: one block reaches the tap and the rest stays in audio_buffer,
    // so both are searched.
    run(ZX_FREQ / 20);
    float peak = 0;
    for (int i = 0; i < audio_write; i++) peak = std::max(peak, std::fabs(audio_buffer[i]));
    for (float s : captured) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.05f);
}
