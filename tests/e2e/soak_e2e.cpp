// A minute in the real window with sound: a 128K program plays the AY and the beeper and shows
// its frame count on screen; the program keeps running, keeps drawing, and its memory stays flat.
#include "tests/e2e/e2e.h"
#include "tests/e2e/counting_program.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <thread>

using namespace std::chrono;

constexpr int soak_seconds = 60;
constexpr int sample_seconds = 5;
constexpr int baseline_seconds = 10;       // start-up allocations are over by then
constexpr long rss_margin_kib = 2048;

// Resident size in KiB, or -1 once the process has gone (a zombie has none).
static long resident_kib(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, "VmRSS:", 6)) kib = atol(line + 6);
    fclose(f);
    return kib;
}

// Whether one of the process's threads has a name starting with `prefix`.
static bool has_thread(pid_t pid, const char* prefix) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::vector<uint8_t> name = read_bytes(tasks + "/" + entry->d_name + "/comm");
        found |= name.size() >= strlen(prefix) && !memcmp(name.data(), prefix, strlen(prefix));
    }
    closedir(dir);
    return found;
}

struct soak_sample {
    int second;
    long rss_kib;
    long frames;
};

// Runs the program in the window for a minute with SDL's audio driver `driver` (and the device
// named by AUDIODEV, when given), sampling its memory and the frame count it shows.
static void soak(const char* driver, const char* device) {
    std::string sna = counting_program_file();
    ASSERT_FALSE(sna.empty());
    plain_picture_settings();
    setenv("SDL_AUDIODRIVER", driver, 1);
    if (device) setenv("AUDIODEV", device, 1);
    pid_t program = start_program({orvantic_program(), sna});
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("AUDIODEV");
    ASSERT_GT(program, 0);

    std::string dump = temp_folder() + "/window.xwd";
    long frames = -1;
    for (int attempt = 0; attempt < 40 && frames < 0; attempt++) {
        std::this_thread::sleep_for(milliseconds(500));
        frames = window_count(dump);
    }
    if (frames < 0) {
        stop_program(program);
        FAIL() << "the window never showed the program's frame count";
    }
    bool audio = has_thread(program, "SDLAudio");

    std::vector<soak_sample> samples;
    auto start = steady_clock::now();
    for (int second = 0; second <= soak_seconds; second += sample_seconds) {
        std::this_thread::sleep_until(start + seconds(second));
        samples.push_back({second, resident_kib(program), window_count(dump)});
        if (samples.back().rss_kib < 0 || samples.back().frames < 0) break;
    }
    pid_t search = start_program({"xdotool", "search", "--name", "orvantic"});
    int found = search > 0 ? finish_program(search) : -1;
    int exit_status = stop_program(program);
    forget_saved_state();

    printf("[ soak ] audio driver %s%s%s, audio thread %s\n", driver, device ? ", device " : "", device ? device : "",
           audio ? "running" : "missing");
    for (size_t i = 0; i < samples.size(); i++) {
        const soak_sample& s = samples[i];
        printf("[ soak ] %2ds  VmRSS %6ld KiB  frame %5ld", s.second, s.rss_kib, s.frames);
        if (i) printf("  (+%ld frames, %.1f/s)", s.frames - samples[i - 1].frames,
                      (s.frames - samples[i - 1].frames) / double(s.second - samples[i - 1].second));
        printf("\n");
    }
    EXPECT_TRUE(audio) << "the audio output did not open";
    ASSERT_EQ(samples.size(), size_t(soak_seconds / sample_seconds + 1))
        << "at " << samples.back().second << "s: " << (samples.back().rss_kib < 0 ? "the program had gone" : "the window no longer showed the program");
    for (size_t i = 1; i < samples.size(); i++)
        EXPECT_GT(samples[i].frames, samples[i - 1].frames) << "no new frame shown between " << samples[i - 1].second
                                                             << "s and " << samples[i].second << "s";
    const soak_sample& baseline = samples[baseline_seconds / sample_seconds];
    printf("[ soak ] VmRSS %+ld KiB from %ds to %ds; %ld frames in %ds (%.2f/s)\n",
           samples.back().rss_kib - baseline.rss_kib, baseline.second, samples.back().second,
           samples.back().frames - samples[0].frames, soak_seconds,
           (samples.back().frames - samples[0].frames) / double(soak_seconds));
    EXPECT_LE(samples.back().rss_kib - baseline.rss_kib, rss_margin_kib) << "resident memory grew";
    EXPECT_EQ(found, 0) << "the window was still there at the end";
    EXPECT_EQ(exit_status, 0) << "the program leaves through its normal exit on SIGTERM";
}

// The fixture itself, headless: after 150 frames the screen shows a count just under 150, and the
// speaker and the AY are heard.
TEST(soak, program_counts_frames_and_sounds) {
    std::string sna = counting_program_file(), folder = temp_folder();
    ASSERT_EQ(run_program({"--headless", "--model", "128", "--frames", "150", "--scr", folder + "/soak.scr", "--wav",
                           folder + "/soak.wav", sna}), 0);
    std::vector<uint8_t> scr = read_bytes(folder + "/soak.scr");
    ASSERT_EQ(scr.size(), 6912u);
    long count = 0;
    for (int bit = 0; bit < 16; bit++) count = count << 1 | (scr[0x1800 + counter_row * 32 + bit * 2] == 0x38);
    EXPECT_GT(count, 130);
    EXPECT_LE(count, 150);
    // The last second of the float WAV that follows its 44-byte header.
    std::vector<uint8_t> wav = read_bytes(folder + "/soak.wav");
    ASSERT_GT(wav.size(), 44u + 4 * 44100);
    float low = 0, high = 0;
    for (size_t at = wav.size() - 4 * 44100; at + 4 <= wav.size(); at += 4) {
        float sample;
        memcpy(&sample, &wav[at], 4);
        low = std::min(low, sample), high = std::max(high, sample);
    }
    EXPECT_GT(high - low, 0.2f) << "the program is heard";
}

// SDL's dummy output keeps real time like a sound card. (ALSA's null device does not: it has no
// clock, so SDL's audio thread spins on it and starves a loaded machine; it proves nothing here.)
TEST(soak, a_minute_in_the_window_with_dummy_audio) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)";
    soak("dummy", nullptr);
}
