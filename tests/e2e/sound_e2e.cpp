// Sound end to end: programs typed into BASIC play, and the WAV of the run has their pitch.
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>

static uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; i--) value = value << 8 | b[at + i];
    return value;
}

// The samples of the WAV a headless run writes, after checking it is what the README promises:
// 32-bit float samples (format code 3), 44100 Hz, one channel, the lengths matching the file.
static std::vector<float> wav_samples(const std::string& path) {
    std::vector<uint8_t> bytes = read_bytes(path);
    std::vector<float> samples;
    if (bytes.size() < 44 || memcmp(bytes.data(), "RIFF", 4) || memcmp(bytes.data() + 8, "WAVEfmt ", 8) ||
        memcmp(bytes.data() + 36, "data", 4)) {
        ADD_FAILURE() << path << " has no RIFF/WAVE header with its format and data chunks";
        return samples;
    }
    const struct { const char* field; size_t at; int bytes; uint32_t expected; } fields[] = {
        {"RIFF length", 4, 4, uint32_t(bytes.size() - 8)}, {"format chunk length", 16, 4, 16},
        {"format code (float)", 20, 2, 3}, {"channels", 22, 2, 1}, {"sample rate", 24, 4, 44100},
        {"bytes per second", 28, 4, 44100 * 4}, {"block size", 32, 2, 4}, {"bits per sample", 34, 2, 32},
        {"data length", 40, 4, uint32_t(bytes.size() - 44)},
    };
    bool valid = true;
    for (const auto& f : fields) {
        EXPECT_EQ(le(bytes, f.at, f.bytes), f.expected) << path << ": " << f.field;
        valid &= le(bytes, f.at, f.bytes) == f.expected;
    }
    if (!valid || (bytes.size() - 44) % 4) return samples;
    samples.resize((bytes.size() - 44) / 4);
    memcpy(samples.data(), bytes.data() + 44, samples.size() * 4);
    return samples;
}

// Frequency from the rising zero crossings of the last `count` samples, around their mean.
static double frequency(const std::vector<float>& s, size_t count) {
    if (s.size() < count) return 0;
    size_t from = s.size() - count;
    double mean = 0;
    for (size_t i = from; i < s.size(); i++) mean += s[i];
    mean /= count;
    std::vector<double> crossings;
    for (size_t i = from + 1; i < s.size(); i++)
        if (s[i - 1] < mean && s[i] >= mean) crossings.push_back(i - 1 + (mean - s[i - 1]) / (s[i] - s[i - 1]));
    if (crossings.size() < 10) return 0;
    return 44100.0 * (crossings.size() - 1) / (crossings.back() - crossings.front());
}

static double peak(const std::vector<float>& s, size_t count) {
    double p = 0;
    for (size_t i = s.size() > count ? s.size() - count : 0; i < s.size(); i++) p = std::max(p, (double)std::fabs(s[i]));
    return p;
}

TEST(sound, beep_plays_middle_c_on_the_48k) {
    std::string wav = temp_folder() + "/beep.wav";
    // BEEP 1,0: extended mode (CS+SS), BEEP on Z, then "1,0"; the note lasts one second.
    std::string keys = "CS+SS SS+Z 1 SS+N 0 ENTER";   // typed once the ROM reads its keyboard
    ASSERT_EQ(run_program({"--headless", "--model", "48", "--frames", "250", "--press", keys, "--wav", wav}), 0);
    std::vector<float> s = wav_samples(wav);
    ASSERT_GT(s.size(), 44100u);
    // The note is the last thing the speaker plays: measure half a second of it before its end.
    size_t last = 0;
    for (size_t i = 1; i < s.size(); i++)
        if (std::fabs(s[i] - s[i - 1]) > 0.05) last = i;
    ASSERT_GT(last, 44100u * 2) << "the note was heard";
    ASSERT_LT(last + 4410, s.size()) << "and ended within the run";
    std::vector<float> note(s.begin(), s.begin() + last - 4410);
    EXPECT_NEAR(frequency(note, 44100 / 2), 261.63, 261.63 * 0.005);
}

// 128 BASIC: AY channel A, tone period 284 (R0 = 28, R1 = 1), mixer tone A only, full volume.
static std::string ay_program() {
    std::string keys = "CS+6 ENTER SS SS SS SS ";
    const char* statements[] = {"65533,7", "49149,62", "65533,8", "49149,15", "65533,0", "49149,28", "65533,1", "49149,1"};
    bool first = true;
    for (const char* st : statements) {
        if (!first) keys += "SS+Z ";
        first = false;
        keys += "O U T SPACE ";
        for (const char* c = st; *c; c++) keys += *c == ',' ? std::string("SS+N ") : std::string(1, *c) + " ";
    }
    // PAUSE 0 keeps the program running: the editor silences the AY when it takes over again.
    return keys + "SS+Z P A U S E SPACE 0 ENTER";
}

TEST(sound, ay_tone_has_its_pitch_in_both_cores_and_none_when_off) {
    std::string keys = ay_program();
    for (const char* core : {"1", "2", "0"}) {
        std::string wav = temp_folder() + "/ay.wav";
        ASSERT_EQ(run_program({"--headless", "--model", "128", "--frames", "1150", "--ay", core, "--press", keys, "--wav", wav}), 0);
        std::vector<float> s = wav_samples(wav);
        ASSERT_GT(s.size(), 44100u);
        if (core[0] == '0') {
            EXPECT_LT(peak(s, 44100), 1e-6) << "ZX_AY 0 silences the machine";
            continue;
        }
        EXPECT_GT(peak(s, 22050), 0.01) << "core " << core;
        EXPECT_NEAR(frequency(s, 22050), 390.28, 390.28 * 0.005) << "core " << core;
    }
}
