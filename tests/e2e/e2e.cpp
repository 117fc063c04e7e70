// End-to-end helpers: spawn the program, decode screens and window dumps.
#include "tests/e2e/e2e.h"
#include "data/roms.h"
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

static char private_folder[64];   // holds the program's copy; removed at exit (plain data: no order of
                                  // construction to get wrong when another file's statics ask for it)

static void remove_private_folder() {
    if (private_folder[0]) std::filesystem::remove_all(private_folder);
}

// Copies the built program once into a private temporary folder and returns the copy's path, so
// the state and settings files a run writes beside its executable land there and not in the build
// folder. The lambda runs only on the first call, and every later call returns the same string. It
// is empty when the copy failed.
const std::string& orvantic_program() {
    static const std::string program = [] {
        snprintf(private_folder, sizeof private_folder, "%s", temp_folder().c_str());
        atexit(remove_private_folder);
        const std::string copy = std::string(private_folder) + "/orvantic";   // the window is found by this name
        std::error_code error;
        // The error_code overload reports a failed copy as an empty path instead of throwing out
        // of the static initialiser.
        std::filesystem::copy_file(ORVANTIC_EXE, copy, error);
        return error ? std::string() : copy;
    }();
    return program;
}

// The build folder's state and settings files, as they were when the tests began: no test may
// change them.
struct build_files_untouched : ::testing::Environment {
    // One watched file as it stood before any test. The existed flag is needed because read_bytes
    // gives an empty vector both for a missing file and for an empty one.
    struct kept {
        std::string path;
        bool existed;
        std::vector<uint8_t> bytes;
    };
    std::vector<kept> files;
    void SetUp() override {
        const std::string exe = ORVANTIC_EXE;
        const std::string folder = exe.substr(0, exe.rfind('/'));
        for (const char* name : {"/Orvantic.sav", "/.Orvantic/Orvantic.ini"})
            files.push_back({folder + name, std::filesystem::exists(folder + name), read_bytes(folder + name)});
    }
    // Fails the run if any watched file appeared, vanished or changed bytes during the tests.
    void TearDown() override {
        for (const kept& f : files) {
            EXPECT_EQ(std::filesystem::exists(f.path), f.existed) << f.path << " was made or removed by a test";
            EXPECT_TRUE(read_bytes(f.path) == f.bytes) << f.path << " was changed by a test";
        }
    }
};
static ::testing::Environment* const build_files_guard = ::testing::AddGlobalTestEnvironment(new build_files_untouched);

// A temporary file for one of the program's output streams, read back and removed at the end.
struct captured_stream {
    // mkstemp rewrites the XXXXXX in place, so the template must be a writable array. On failure
    // fd is -1, the stream is left unredirected and take returns an empty string.
    char path[32] = "/tmp/orvantic-e2e-XXXXXX";
    int fd = mkstemp(path);
    // Reads the whole file back by path, since the child wrote through its duplicated descriptor.
    // It then closes and unlinks the file and sets fd to -1, so a second call (the destructor's)
    // returns empty and removes nothing twice.
    std::string take() {
        std::string text;
        if (fd < 0) return text;
        const std::vector<uint8_t> bytes = read_bytes(path);
        text.assign(bytes.begin(), bytes.end());
        close(fd);
        unlink(path);
        fd = -1;
        return text;
    }
    ~captured_stream() { take(); }
};

int run_program(const std::vector<std::string>& args, std::string* err, std::string* out) {
    return run_program_at(orvantic_program(), args, err, out);
}

// argv[0] is the executable's own path. Standard output and error go to temporary files and are
// read back only after waitpid, so they hold everything the child wrote. Returns the exit status,
// or -1 when spawning fails or the child ends by a signal.
int run_program_at(const std::string& exe, const std::vector<std::string>& args, std::string* err, std::string* out) {
    std::vector<char*> argv{(char*)exe.c_str()};
    for (auto& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    captured_stream err_stream, out_stream;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_stream.fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_stream.fd, 1);
    if (err_stream.fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_stream.fd, 2);
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (rc == 0) waitpid(pid, &status, 0);
    if (err) *err = err_stream.take();
    if (out) *out = out_stream.take();
    if (rc != 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Uses posix_spawnp, so a bare name such as xdotool, xwd or gzip is looked up on PATH. Standard
// output is truncated into the file named by out. It does not wait: each started pid must later be
// reaped by finish_program or stop_program. Returns -1 when the spawn fails.
pid_t start_program(const std::vector<std::string>& args, const char* out) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int finish_program(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends SIGTERM, then polls 100 times at 100 ms, about ten seconds in all. Past that it kills the
// child with SIGKILL and returns -2, which keeps a hung program apart from one that died by a
// signal (-1).
int stop_program(pid_t pid) {
    kill(pid, SIGTERM);
    for (int tick = 0; tick < 100; tick++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -2;
}

// The Linux schedstat file starts with time spent on the CPU and time spent waiting on the run
// queue. The second value is returned, or -1 when the file is missing or unreadable, for example
// after the process has been reaped.
long long runqueue_wait(pid_t program) {
    FILE* f = fopen(("/proc/" + std::to_string(program) + "/schedstat").c_str(), "r");
    long long running = 0, waiting = -1;
    if (f) {
        if (fscanf(f, "%lld %lld", &running, &waiting) != 2) waiting = -1;
        fclose(f);
    }
    return waiting;
}

// Deletes the state and settings files beside the private copy. unlink on a missing file fails
// quietly, so this can run before any program has.
void forget_saved_state() {
    const std::string& program = orvantic_program();
    const std::string folder = program.substr(0, program.rfind('/'));
    unlink((folder + "/Orvantic.sav").c_str());
    unlink((folder + "/.Orvantic/Orvantic.ini").c_str());
}

// A failing mkdir for a folder that already exists is harmless, since the settings file is
// rewritten either way.
void plain_picture_settings() {
    forget_saved_state();
    const std::string& program = orvantic_program();
    const std::string folder = program.substr(0, program.rfind('/')) + "/.Orvantic";
    mkdir(folder.c_str(), 0777);
    if (FILE* f = fopen((folder + "/Orvantic.ini").c_str(), "w")) {
        fputs("ZX_RF=0\nZX_CRT=0\n", f);
        fclose(f);
    }
}

// The title names the model and the file ("Orvantic 128 - game.tap"), so the window is found by its start.
std::vector<uint8_t> dump_window(const std::string& path) {
    // xdotool prints one window id per line, and only the first line is used. When no window
    // matches, xdotool exits non-zero and an empty dump is returned.
    const std::string ids = path + ".id";
    pid_t search = start_program({"xdotool", "search", "--name", "^Orvantic"}, ids.c_str());
    if (search <= 0 || finish_program(search) != 0) return {};
    const std::vector<uint8_t> found = read_bytes(ids);
    unlink(ids.c_str());
    const std::string id(found.begin(), std::find(found.begin(), found.end(), '\n'));
    if (id.empty()) return {};
    pid_t xwd = start_program({"xwd", "-silent", "-id", id.c_str()}, path.c_str());
    if (xwd <= 0 || finish_program(xwd) != 0) return {};
    return read_bytes(path);
}

// XWD header fields are 32-bit big-endian whatever the host's byte order.
static uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t)b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Reads the XWD header fields at their fixed offsets: header size, byte order, bits per pixel,
// bytes per line, colour count, width and height. Pixels start after the header and its 12-byte
// colour entries. Only 32-bit dumps at least 384x304 are accepted.
std::vector<int> window_canvas(const std::vector<uint8_t>& xwd) {
    if (xwd.size() < 100) return {};
    uint32_t header = be32(xwd, 0), bpp = be32(xwd, 44), stride = be32(xwd, 48), ncolors = be32(xwd, 76);
    uint32_t width = be32(xwd, 80), height = be32(xwd, 84), byte_order = be32(xwd, 28);
    size_t pixels = header + (size_t)ncolors * 12;
    if (bpp != 32 || width < 384 || height < 304 || xwd.size() < pixels + (size_t)stride * height) return {};
    // The canvas keeps its aspect inside the window: centred, scaled to fit.
    double scale = std::min(width / 384.0, height / 304.0);
    double x0 = (width - 384 * scale) / 2, y0 = (height - 304 * scale) / 2;
    std::vector<int> canvas(384 * 304);
    for (int y = 0; y < 304; y++)
        for (int x = 0; x < 384; x++) {
            size_t px = (size_t)(x0 + (x + 0.5) * scale), py = (size_t)(y0 + (y + 0.5) * scale);
            const uint8_t* p = &xwd[pixels + py * stride + px * 4];
            // With byte order 0 (least significant first) a pixel's bytes are B, G, R, X;
            // otherwise X, R, G, B. Brightness weighs red 3, green 6 and blue 1, so it ranges from
            // 0 to 2550.
            int r = byte_order ? p[1] : p[2], g = byte_order ? p[2] : p[1], b = byte_order ? p[3] : p[0];
            canvas[y * 384 + x] = r * 3 + g * 6 + b;
        }
    return canvas;
}

std::string temp_folder() {
    char path[] = "/tmp/orvantic-e2e-XXXXXX";
    return mkdtemp(path) ? path : "/tmp";
}

// A missing or unreadable file gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

// Matches each 8x8 cell against the 48K ROM character set, normal or inverse, and ignores
// attributes. Cells that match nothing come out as '?'.
std::vector<std::string> screen_text(const std::vector<uint8_t>& scr) {
    std::vector<std::string> rows;
    if (scr.size() < 6144) return rows;
    const uint8_t* charset = rom48 + 0x3D00;  // characters 32-127, 8 bytes each
    for (int row = 0; row < 24; row++) {
        std::string text;
        for (int col = 0; col < 32; col++) {
            uint8_t cell[8];
            for (int line = 0; line < 8; line++) {
                int y = row * 8 + line;
                // Spectrum bitmap order: y bits 6-7 pick the third, bits 0-2 the pixel line and
                // bits 3-5 the character row. Example: y = 65 gives 2048 + 256 + 0 = 2304.
                cell[line] = scr[((y & 0xC0) << 5) + ((y & 7) << 8) + ((y & 0x38) << 2) + col];
            }
            char found = '?';
            // The lowest matching code wins. A blank cell or a solid one matches the space, normal
            // or inverse, before any other character.
            for (int c = 32; c < 128 && found == '?'; c++) {
                bool normal = true, inverse = true;
                for (int line = 0; line < 8; line++) {
                    normal &= cell[line] == charset[(c - 32) * 8 + line];
                    inverse &= cell[line] == (uint8_t)~charset[(c - 32) * 8 + line];
                }
                if (normal || inverse) found = (char)c;
            }
            text += found;
        }
        rows.push_back(text);
    }
    return rows;
}

std::string screen_text_joined(const std::vector<uint8_t>& scr) {
    std::string all;
    for (auto& row : screen_text(scr)) all += row + "\n";
    return all;
}

// Rebuilds a 6912-byte screen file from a window dump, reading the 256x192 picture at canvas
// offset (64, 56) inside the border. In each cell, pixels darker than the midpoint of the cell's
// darkest and lightest become set ink bits, but only when that spread exceeds 100. Flat cells and
// all attributes stay zero, so the result suits screen_text.
std::vector<uint8_t> window_paper(const std::vector<uint8_t>& xwd) {
    const std::vector<int> canvas = window_canvas(xwd);
    if (canvas.empty()) return {};
    auto light = [&](int x, int y) { return canvas[(56 + y) * 384 + 64 + x]; };
    std::vector<uint8_t> scr(6912, 0);
    for (int cy = 0; cy < 192; cy += 8)
        for (int cx = 0; cx < 256; cx += 8) {
            int lo = 1 << 30, hi = -1;
            for (int y = cy; y < cy + 8; y++)
                for (int x = cx; x < cx + 8; x++) lo = std::min(lo, light(x, y)), hi = std::max(hi, light(x, y));
            for (int y = cy; y < cy + 8; y++)
                for (int x = cx; x < cx + 8; x++)
                    if (hi - lo > 100 && light(x, y) < (lo + hi) / 2)
                        scr[((y & 0xC0) << 5) + ((y & 7) << 8) + ((y & 0x38) << 2) + x / 8] |= 0x80 >> (x & 7);
        }
    return scr;
}
