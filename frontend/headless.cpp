// Headless runs: parse the options, run the loop for a number of frames, write the outputs.
#include "frontend/headless.h"
#include "frontend/app.h"
#include "support/bitmap.h"
#include "frontend/press.h"
#include "kits/host/host.h"
#include "kits/host/audio.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include "media/tape_deck.h"
#include "support/settings.h"
#include "support/startup.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// Maps a --model word to the model number handed to app_run and the Pentagon flag set in
// ZX_PENTAGON; "pentagon" runs as a 128 with that flag on.
struct model_name {
    const char* name;
    int model;
    int pentagon;
};
static constexpr model_name model_names[] = {
    {"16", 16, 0}, {"48", 48, 0}, {"128", 128, 0}, {"plus2", 200, 0},
    {"plus2a", 210, 0}, {"plus3", 300, 0}, {"pentagon", 128, 1},
};

// Defaults give a 128 run of 250 frames; -1 in ay or exact leaves the current setting untouched,
// and files holds argv pointers rather than copies.
struct headless_options {
    int model = 128;
    int pentagon = 0;
    int frames = 250;
    int ay = -1;                 // AY core for this run, or the default
    int exact = -1;              // exact timing for this run, or the setting
    bool realtime = false;
    bool stats = false;
    bool status = false;
    std::string press, screenshot, scr, wav, save_state, load_state;
    std::vector<char*> files;
};

// The whole argument list is scanned, so "--headless" may stand anywhere on the command line, not
// only first.
int headless_wanted(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], "--headless")) return 1;
    return 0;
}

// Prints the reason and the full option summary, and returns 1 so parse and headless_main can pass
// it on as exit status 1.
static int usage(const char* why) {
    fprintf(stderr, "orvantic: %s\nusage: orvantic --headless [--model 16|48|128|plus2|plus2a|plus3|pentagon] "
                    "[--frames N] [--ay 0|1|2|3] [--exact-timing 0|1] [--press \"KEYS ...\"] [--screenshot OUT.png] [--scr OUT.scr] [--wav OUT.wav] "
                    "[--save-state OUT.sav] [--load-state IN.sav] [--realtime] [--stats] [--status] [FILES...]\n"
                    "--press: groups of keys (A-Z, 0-9, ENTER, SPACE, CS, SS, joined by +) separated by spaces, each held "
                    "4 frames and released 4, typed from the machine's first keyboard scan; WAIT:N lets N frames pass\n", why);
    return 1;
}

// Output paths are made absolute now: start-up moves the working directory.
static std::string output_path(const char* path) {
    // An absolute path is kept as it is; if getcwd fails, the relative path is kept too.
    if (path[0] == '/') return path;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof(cwd)) ? std::string(cwd) + "/" + path : path;
}

// Returns 0 when every argument was taken, or 1 after printing usage; an option with a value
// consumes argv[i + 1] by advancing i.
static int parse(int argc, char** argv, headless_options& o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // The --press text is stored verbatim, while every other string option, --load-state
        // included, is made absolute; returns false when no argument follows.
        auto take = [&](std::string& out) {
            if (!value) return false;
            out = a == "--press" ? std::string(value) : output_path(value);
            i++;
            return true;
        };
        if (a == "--headless") continue;
        if (a == "--realtime") { o.realtime = true; continue; }
        if (a == "--stats") { o.stats = true; continue; }
        if (a == "--status") { o.status = true; continue; }
        if (a == "--model") {
            if (!value) return usage("--model needs a value");
            const model_name* found = nullptr;
            for (const model_name& m : model_names)
                if (!strcmp(m.name, value)) found = &m;
            if (!found) return usage("unknown model");
            o.model = found->model;
            o.pentagon = found->pentagon;
            i++;
            continue;
        }
        if (a == "--ay") {
            // Only a single digit from 0 to 3 passes, so "03" or "4" is rejected by the length or
            // range check.
            if (!value || strlen(value) != 1 || value[0] < '0' || value[0] > '3') return usage("--ay needs 0, 1, 2 or 3");
            o.ay = value[0] - '0';
            i++;
            continue;
        }
        if (a == "--exact-timing") {
            // strcmp is nonzero on a mismatch, so both being nonzero means the value is neither
            // "0" nor "1".
            if (!value || (strcmp(value, "0") && strcmp(value, "1"))) return usage("--exact-timing needs 0 or 1");
            o.exact = value[0] - '0';
            i++;
            continue;
        }
        if (a == "--frames") {
            char* end;
            long n = value ? strtol(value, &end, 10) : -1;
            // The *end test rejects trailing text such as "12x", and the range test keeps the cast
            // to int exact.
            if (!value || *end || n < 0 || n > INT_MAX) return usage("--frames needs a count");
            o.frames = (int)n;
            i++;
            continue;
        }
        // Picks the string field this option fills, or null when the word is none of these six
        // options.
        std::string* target = a == "--press" ? &o.press : a == "--screenshot" ? &o.screenshot
                            : a == "--scr" ? &o.scr : a == "--wav" ? &o.wav
                            : a == "--save-state" ? &o.save_state : a == "--load-state" ? &o.load_state : nullptr;
        if (target) {
            if (!take(*target)) return usage((a + " needs a value").c_str());
            continue;
        }
        // Any other word starting with "--" is an error, while "-" or a single-dash word falls
        // through and is taken as a file.
        if (a.size() > 1 && a[0] == '-' && a[1] == '-') return usage(("unknown option " + a).c_str());
        o.files.push_back(argv[i]);
    }
    return 0;
}

// Grows for the whole run at 4 bytes per sample, so longer runs hold proportionally more memory
// until the WAV is written.
static std::vector<float> captured_audio;  // every sample produced, for --wav

// Installed as audio_tap; each block is appended as it arrives, in order.
static void capture_audio(const float* samples, int count) {
    captured_audio.insert(captured_audio.end(), samples, samples + count);
}

// Writes the low `bytes` bytes least significant first: value 0x12345678 with bytes 2 appends 0x78
// then 0x56.
static void put_le(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out += (char)(value >> (8 * i));
}

// A WAV file of 32-bit float samples (format 3), 44100 Hz, one channel: the stream exactly as mixed.
static int write_wav(const std::string& path, const std::vector<float>& samples) {
    uint32_t data_bytes = (uint32_t)(samples.size() * sizeof(float));
    std::string out = "RIFF";
    // The RIFF size counts all that follows this field: "WAVE" (4), the fmt chunk (24) and the
    // data header (8), which make 36, plus the samples.
    put_le(out, 36 + data_bytes, 4);
    out += "WAVEfmt ";
    // The fmt body is 16 bytes: format 3, one channel, the rate, a byte rate of rate × 4, a block
    // of 4 bytes and 32 bits per sample.
    put_le(out, 16, 4);
    put_le(out, 3, 2);
    put_le(out, 1, 2);
    put_le(out, audio_rate, 4);
    put_le(out, audio_rate * 4, 4);
    put_le(out, 4, 2);
    put_le(out, 32, 2);
    out += "data";
    put_le(out, data_bytes, 4);
    out.append((const char*)samples.data(), data_bytes);
    // writefile's result becomes the success flag that written_or_told checks.
    return writefile(path.c_str(), out.data(), (int)out.size());
}

// An output written, or a line saying which file could not be written and why.
static int written_or_told(int ok, const char* what, const std::string& path) {
    // Callers clear errno before each write, so a cause is named only when that write set one;
    // otherwise the message falls back to "write failed".
    if (!ok) fprintf(stderr, "orvantic: cannot write the %s %s: %s\n", what, path.c_str(), errno ? strerror(errno) : "write failed");
    return ok;
}

// Why the state file given could not be loaded: it cannot be read, or it is no state file we take.
static void tell_unloaded(const char* path) {
    // Reopening the file separates an unreadable path from a file that was read but refused; errno
    // is saved before fclose can change it.
    FILE* file = fopen(path, "rb");
    const int error = errno;
    if (file) fclose(file);
    fprintf(stderr, "orvantic: cannot load the state file %s: %s\n", path,
            file ? "not a state file, or a damaged one" : strerror(error));
}

// Bit 3 of page128 shows bank 7 instead of bank 5, each bank being 0x4000 bytes: page128 0x08
// gives offset 0x1C000.
static const uint8_t* shown_screen() { return mem + ((page128 & 8) ? 7 : 5) * 0x4000; }

// 6912 bytes are the 6144-byte bitmap followed by the 768 attribute bytes.
static int write_scr(const std::string& path) { return writefile(path.c_str(), shown_screen(), 6912); }

// What the machine did over the last second of the run, for --status: frames whose screen differed
// from the frame before, frames in which it scanned its keyboard (a program waiting for the user
// does; a tape loader does not), and frames that ended with interrupts enabled (tape loaders and a
// machine stopped by DI and HALT run without).
static constexpr int watched_frames = 50;
static uint8_t watched_screen[6912];
static int watched_changes[watched_frames], watched_scans[watched_frames], watched_interrupts[watched_frames], watched_at;

// Runs as app_stop_when after each frame and always returns false, so it never ends the run; slots
// wrap modulo 50, so frame 51 overwrites slot 0.
static bool watch_frame() {
    const int slot = watched_at++ % watched_frames;
    watched_changes[slot] = memcmp(watched_screen, shown_screen(), sizeof(watched_screen)) != 0;
    // The keyboard-scan flag is filed under the previous frame's slot, not the current one.
    watched_scans[(slot + watched_frames - 1) % watched_frames] = press_keyboard_scanned();
    watched_interrupts[slot] = cpu.iff1;
    memcpy(watched_screen, shown_screen(), sizeof(watched_screen));
    return false;
}

// "none" without tape data, "ended" once the position reaches the length, otherwise playing or
// stopped according to mic_on.
static const char* deck_state() {
    if (!voc_len) return "none";
    if (voc_pos >= voc_len) return "ended";
    return mic_on ? "playing" : "stopped";
}

static void print_status() {
    // Slots never written stay zero, so a run shorter than 50 frames sums only the frames it ran,
    // and min() reports that count.
    int changes = 0, scans = 0, interrupts = 0;
    for (int i = 0; i < watched_frames; i++)
        changes += watched_changes[i], scans += watched_scans[i], interrupts += watched_interrupts[i];
    printf("tape=%s pc=%04X frames=%d screen_changes=%d keyboard_scans=%d interrupts_on=%d\n", deck_state(), cpu.pc,
           std::min(watched_at, watched_frames), changes, scans, interrupts);
}

// Every setting the options carry (state paths, audio tap, AY core, timing, key presses) is
// applied before app_run; a --press string that press_start refuses ends with status 1.
int headless_main(int argc, char** argv) {
    headless_options o;
    if (parse(argc, argv, o)) return 1;
    if (!o.load_state.empty()) state_in = o.load_state.c_str();
    if (!o.save_state.empty()) state_out = o.save_state.c_str();
    if (!o.wav.empty()) audio_tap = capture_audio;
    if (o.ay >= 0) ZX_AY = o.ay;
    if (o.exact >= 0) ZX_EXACT = o.exact;
    if (!o.press.empty() && !press_start(o.press.c_str())) return 1;
    headless = 1;
    // The loop sees only the program name and the files, as a command line of files.
    static std::vector<char*> files_argv;
    // Built like a real argv, with the program name first and a null at the end that the count
    // leaves out; the static vector lasts for the rest of the program.
    files_argv.push_back(argv[0]);
    files_argv.insert(files_argv.end(), o.files.begin(), o.files.end());
    files_argv.push_back(nullptr);
    init_argcv((int)files_argv.size() - 1, files_argv.data());
    ZX_PENTAGON = o.pentagon;
    if (o.status) app_stop_when = watch_frame;
    auto started = std::chrono::steady_clock::now();
    // host_null stands in for the window and audio device; a nonzero result makes the exit status
    // 2.
    int failed = app_run(&host_null, o.model, o.frames, o.realtime);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    int written = 1;
    if (!o.screenshot.empty()) {
        // errno is cleared so that any cause reported belongs to this write alone.
        errno = 0;
        written &= written_or_told(host_save_png(o.screenshot.c_str(), app->pix, APP_W, APP_H), "screenshot", o.screenshot);
    }
    if (!o.scr.empty()) {
        errno = 0;
        written &= written_or_told(write_scr(o.scr), "screen dump", o.scr);
    }
    if (!o.wav.empty()) {
        sound_flush();
        errno = 0;
        written &= written_or_told(write_wav(o.wav, captured_audio), "sound file", o.wav);
    }
    // A positive state_out_failed is an errno value; any other nonzero value means no state could
    // be made.
    if (state_out_failed)
        fprintf(stderr, "orvantic: cannot write the state file %s: %s\n", state_out,
                state_out_failed > 0 ? strerror(state_out_failed) : "the state could not be made");
    if (o.stats) {
        // Emulated seconds are frames × ZX_TS / ZX_FREQ; 5 emulated seconds in 0.5 s of wall time
        // print speed=10.0x.
        double emulated = (double)o.frames * ZX_TS / ZX_FREQ;
        printf("frames=%d emulated_s=%.3f wall_s=%.3f speed=%.1fx\n", o.frames, emulated, wall,
               wall > 0 ? emulated / wall : 0.0);
    }
    if (o.status) print_status();
    if (state_in_failed) tell_unloaded(state_in);
    // A failed run or state file gives 2 even if every output was written; otherwise 2 only when
    // an output failed, and 0 when all succeeded.
    if (failed || state_in_failed || state_out_failed) return 2;
    return written ? 0 : 2;
}
