// A minute in the real window with sound: a 128K program plays the AY and the beeper and shows
// its frame count on screen; the program keeps running, keeps drawing, and its memory stays flat.
#include "tests/e2e/e2e.h"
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

constexpr int counter_address = 0x8800;    // frames counted by the interrupt routine
constexpr int counter_row = 10;            // attribute rows 10-11: the count, a 2x2-cell block per bit
constexpr int white_row = 14;              // attribute row 14: white paper, to set the threshold
constexpr int black_row = 17;              // attribute row 17: black paper

// Z80 code for "LD BC,0xFFFD; LD A,reg; OUT (C),A; LD B,0xBF; LD A,value; OUT (C),A", the value
// from L when `value` is negative.
static void ay_write(std::vector<uint8_t>& code, int reg, int value) {
    code.insert(code.end(), {0x01, 0xFD, 0xFF, 0x3E, uint8_t(reg), 0xED, 0x79, 0x06, 0xBF});
    if (value < 0) code.push_back(0x7D);
    else code.insert(code.end(), {0x3E, uint8_t(value)});
    code.insert(code.end(), {0xED, 0x79});
}

// The main loop at 0x8000: sets up IM 2 and the AY (channel A a tone, channel B an envelope), then
// toggles the speaker for a 2 kHz tone forever.
static std::vector<uint8_t> soak_main() {
    std::vector<uint8_t> code = {0xF3, 0x31, 0x00, 0x90, 0x3E, 0x90, 0xED, 0x47, 0xED, 0x5E};  // DI; SP, I = 0x90; IM 2
    for (auto [reg, value] : {std::pair{7, 0x3C}, {8, 15}, {9, 0x10}, {1, 1}, {2, 0x80}, {3, 0}, {11, 0}, {12, 0x10}, {13, 0x0E}})
        ay_write(code, reg, value);
    code.insert(code.end(), {0xFB, 0xAF});                                  // EI; XOR A
    int loop = (int)code.size();
    code.insert(code.end(), {0xEE, 0x10, 0xD3, 0xFE, 0x06, 0x40, 0x10, 0xFE, 0x18});  // XOR 0x10; OUT (0xFE),A; B = 64; DJNZ $; JR loop
    code.push_back(uint8_t(loop - (int)(code.size() + 1)));
    return code;
}

// The interrupt routine at 0x9292: counts the frame, sweeps channel A's pitch with the count and
// draws the count's 16 bits, most significant first, as white or black paper.
static std::vector<uint8_t> soak_interrupt() {
    std::vector<uint8_t> code = {0xF5, 0xC5, 0xE5, 0xDD, 0xE5,                        // PUSH AF, BC, HL, IX
                                 0x2A, counter_address & 0xFF, counter_address >> 8, 0x23,  // HL = count + 1
                                 0x22, counter_address & 0xFF, counter_address >> 8};
    ay_write(code, 0, -1);
    const int attributes = 0x5800 + counter_row * 32;
    code.insert(code.end(), {0xDD, 0x21, uint8_t(attributes), uint8_t(attributes >> 8), 0x06, 16});  // IX = row; B = 16
    int bit = (int)code.size();
    code.insert(code.end(), {0x29, 0x3E, 0x00, 0x30, 0x02, 0x3E, 0x38,              // ADD HL,HL; A = carry ? 0x38 : 0
                             0xDD, 0x77, 0, 0xDD, 0x77, 1, 0xDD, 0x77, 32, 0xDD, 0x77, 33,
                             0xDD, 0x23, 0xDD, 0x23, 0x10});                        // IX += 2; DJNZ bit
    code.push_back(uint8_t(bit - (int)(code.size() + 1)));
    code.insert(code.end(), {0xDD, 0xE1, 0xE1, 0xC1, 0xF1, 0xFB, 0xED, 0x4D});     // POP IX, HL, BC, AF; EI; RETI
    return code;
}

// A 128K SNA snapshot of the program, 48 BASIC ROM and bank 0 paged, starting at 0x8000.
static std::vector<uint8_t> soak_snapshot() {
    std::vector<uint8_t> sna(27 + 3 * 0x4000 + 4 + 5 * 0x4000, 0);  // registers, banks 5 2 0, tail, the other banks
    sna[23] = 0x00, sna[24] = 0x90;                                   // SP
    uint8_t* bank5 = &sna[27];                                        // 0x4000
    uint8_t* bank2 = &sna[27 + 0x4000];                               // 0x8000
    memset(bank5 + 0x1800 + white_row * 32, 0x38, 32);
    std::vector<uint8_t> main = soak_main(), interrupt = soak_interrupt();
    memcpy(bank2, main.data(), main.size());
    memset(bank2 + 0x1000, 0x92, 257);                                // IM 2 table at 0x9000: every vector is 0x9292
    memcpy(bank2 + 0x1292, interrupt.data(), interrupt.size());
    uint8_t* tail = &sna[27 + 3 * 0x4000];
    tail[0] = 0x00, tail[1] = 0x80, tail[2] = 0x10;                   // PC; port 0x7FFD
    return sna;
}

static std::string soak_file() {
    std::string path = temp_folder() + "/soak.sna";
    std::vector<uint8_t> sna = soak_snapshot();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    size_t written = fwrite(sna.data(), 1, sna.size(), f);
    return fclose(f) == 0 && written == sna.size() ? path : "";
}

// The frame count shown in the window, or -1 when the window does not show the program.
static long shown_count(const std::vector<int>& canvas) {
    if (canvas.empty()) return -1;
    // Mean brightness of a block of character cells, inset from its edges.
    auto mean = [&](int column, int row, int columns, int rows) {
        long sum = 0, count = 0;
        for (int y = 56 + row * 8 + 2; y < 56 + (row + rows) * 8 - 2; y++)
            for (int x = 64 + column * 8 + 2; x < 64 + (column + columns) * 8 - 2; x++) sum += canvas[y * 384 + x], count++;
        return sum / count;
    };
    long white = mean(0, white_row, 32, 1), black = mean(0, black_row, 32, 1);
    if (white < 600 || black > white / 4) return -1;
    long count = 0;
    for (int bit = 0; bit < 16; bit++) count = count << 1 | (mean(bit * 2, counter_row, 2, 2) > (white + black) / 2);
    return count;
}

static long window_count(const std::string& dump) { return shown_count(window_canvas(dump_window(dump))); }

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
    std::string sna = soak_file();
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
    std::string sna = soak_file(), folder = temp_folder();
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
