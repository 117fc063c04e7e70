// The catalogue browser's thumbnail grid in the real window, its screens downloaded from a local
// server: a page of 144 appears while the window keeps its 50 frames a second. Frames are counted
// as the X server sees them: every picture the program presents damages its window.
#include "tests/e2e/e2e.h"
#include "machine/display.h"
#include "tests/library/catalogue_fixture.h"
#include "tests/library/local_server.h"
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/uio.h>
#include <thread>

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

xcb_extension_t damage_extension = {"DAMAGE", 0};

// The times at which a window was drawn to, through the X DAMAGE extension: one notification per
// drawing operation at the raw-rectangles level, so one per presented picture.
class damage_clock {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    std::thread reader;
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::vector<steady_clock::time_point> times;

    // An extension request: xcb fills in the opcodes and the length of `body`'s first 4 bytes.
    template <typename T> unsigned send(uint8_t opcode, T& body, bool has_reply) {
        xcb_protocol_request_t request = {1, &damage_extension, opcode, uint8_t(!has_reply)};
        struct iovec parts[3];
        parts[2] = {&body, sizeof body};
        return xcb_send_request(connection, has_reply ? XCB_REQUEST_CHECKED : 0, parts + 2, &request);
    }

  public:
    bool start(uint32_t window) {
        if (xcb_connection_has_error(connection)) return false;
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &damage_extension);
        if (!extension || !extension->present) return false;
        const uint8_t notify = extension->first_event;
        struct { uint32_t header, major, minor; } version = {0, 1, 1};
        xcb_generic_error_t* error = nullptr;
        free(xcb_wait_for_reply(connection, send(0, version, true), &error));
        if (error) return free(error), false;
        struct { uint32_t header, id, drawable; uint8_t level, pad[3]; } create = {0, xcb_generate_id(connection), window, 0, {}};
        send(1, create, false);
        xcb_flush(connection);
        reader = std::thread([this, notify] {
            pollfd fd = {xcb_get_file_descriptor(connection), POLLIN, 0};
            while (!stopping) {
                poll(&fd, 1, 100);
                while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                    // The last rectangle of an operation has the "more" bit of its level byte clear.
                    if ((event->response_type & 0x7F) == notify && !(event->pad0 & 0x80)) {
                        std::lock_guard<std::mutex> hold(lock);
                        times.push_back(steady_clock::now());
                    }
                    free(event);
                }
                if (xcb_connection_has_error(connection)) break;
            }
        });
        return true;
    }
    ~damage_clock() {
        stopping = true;
        if (reader.joinable()) reader.join();
        xcb_disconnect(connection);
    }
    // Pictures presented in [from, to), operations less than 5 ms apart counted as one picture.
    std::vector<steady_clock::time_point> frames(steady_clock::time_point from, steady_clock::time_point to) {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<steady_clock::time_point> found;
        for (auto t : times)
            if (t >= from && t < to && (found.empty() || t - found.back() >= milliseconds(5))) found.push_back(t);
        return found;
    }
};

// The virtual X server showing DISPLAY, or -1: pictures wait for it as much as for the program.
pid_t x_server() {
    const char* display = getenv("DISPLAY");
    const std::string wanted = display ? std::string(display).substr(0, std::string(display).find('.')) : "";
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::vector<uint8_t> command = read_bytes(entry.path().string() + "/cmdline");
        std::vector<std::string> args;
        for (size_t start = 0, end; start < command.size(); start = end + 1) {
            end = std::find(command.begin() + start, command.end(), 0) - command.begin();
            args.emplace_back(command.begin() + start, command.begin() + end);
        }
        if (!args.empty() && fs::path(args[0]).filename() == "Xvfb" && std::find(args.begin(), args.end(), wanted) != args.end())
            return pid_t(std::stol(name));
    }
    return -1;
}

// runqueue_wait summed over the threads that draw the picture: the main thread and the software GL
// driver's (llvmpipe under Xvfb), which the main thread waits for at every picture.
long long drawing_threads_wait(pid_t program) {
    long long sum = std::max(0LL, runqueue_wait(program));
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(program) + "/task", error)) {
        const std::vector<uint8_t> name = read_bytes(task.path().string() + "/comm");
        if (std::string(name.begin(), name.end()).rfind("llvmpipe", 0) == 0)
            sum += std::max(0LL, runqueue_wait(pid_t(std::stol(task.path().filename()))));
    }
    return sum;
}

int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    pid_t p = start_program(args);
    return p > 0 ? finish_program(p) : -1;
}

uint32_t window_id(const std::string& pattern) {
    const std::string ids = temp_folder() + "/ids";
    uint32_t id = 0;
    for (int attempt = 0; attempt < 240 && !id; attempt++) {
        pid_t search = start_program({"xdotool", "search", "--name", pattern}, ids.c_str());
        if (search > 0 && finish_program(search) == 0) {
            const std::vector<uint8_t> found = read_bytes(ids);
            id = uint32_t(strtoul(std::string(found.begin(), found.end()).c_str(), nullptr, 10));
        }
        if (!id) std::this_thread::sleep_for(milliseconds(250));
    }
    fs::remove_all(fs::path(ids).parent_path());
    return id;
}

// Canvas pixels are 2x2 window pixels.
void click(const std::string& window, int x, int y) {
    xdotool({"mousemove", "--window", window, std::to_string(2 * x + 1), std::to_string(2 * y + 1)});
    std::this_thread::sleep_for(milliseconds(200));
    xdotool({"click", "--window", window, "1"});
    std::this_thread::sleep_for(milliseconds(300));
}

constexpr int page = 144, columns = 12, first_id = 1000;
constexpr int paper_colours[3] = {2, 4, 7};   // bright red, green and white: three brightnesses apart

// Entry i's paper: neighbours differ across and down, so a screen in the wrong cell is seen.
int paper_of(int i) {
    return paper_colours[(i + i / columns) % 3];
}

// Entry i's screen: bright paper of its colour all over.
std::string screen_of(int i) {
    std::string screen(6912, '\0');
    std::fill(screen.begin() + 6144, screen.end(), char(0x40 | paper_of(i) << 3));
    return screen;
}

// How many of the page's cells show their entry's screen.
int cells_shown(const std::vector<int>& canvas) {
    if (canvas.empty()) return 0;
    int shown = 0;
    for (int i = 0; i < page; i++) {
        const int x0 = (i % columns) * 32, y0 = 16 + (i / columns) * 24;
        long sum = 0;
        for (int y = y0 + 4; y < y0 + 20; y++)
            for (int x = x0 + 4; x < x0 + 28; x++) sum += canvas[y * 384 + x];
        const uint32_t c = ZXPaletteDef[8 + paper_of(i)];
        const long expected = long(c & 255) * 3 + long(c >> 8 & 255) * 6 + long(c >> 16 & 255);
        shown += std::abs(sum / (16 * 24) - expected) < 150;
    }
    return shown;
}

TEST(thumbnails_window, a_page_of_144_screens_downloads_while_the_window_keeps_50_frames_a_second) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)";
    local_server server;
    ASSERT_GT(server.port, 0);
    std::string text;
    for (int i = 0; i < page + 6; i++) {   // the last six on the second page, never asked for
        const std::string name = "Alpha" + std::to_string(100 + i);
        text += std::to_string(first_id + i) + "|1984|Alpha " + std::to_string(100 + i) + "||Brand|A-,ZX-Spectrum 48K|5|1Arcade|\n";
        text += "/pub/sinclair/screens/load/a/scr/" + name + ".scr|6912|1|Loading screen\n";
        server.serve("pub/sinclair/screens/load/a/scr/" + name + ".scr", screen_of(i));
    }
    const std::string exe = orvantic_program(), folder = exe.substr(0, exe.rfind('/'));
    forget_saved_state();
    fs::create_directories(folder + "/.Orvantic");
    std::ofstream(folder + "/.Orvantic/Orvantic.ini") << "ZX_RF=0\nZX_CRT=0\nZX_MIRROR_PUB=" << server.url("/pub/") << "\n";
    std::ofstream(folder + "/Orvantic.db", std::ios::binary) << catalogue_gzip(text);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    pid_t program = start_program({exe});
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_GT(program, 0);
    const uint32_t window = window_id("^Orvantic 128");
    ASSERT_NE(window, 0u);
    damage_clock clock;
    ASSERT_TRUE(clock.start(window)) << "the X server has no DAMAGE extension";
    std::this_thread::sleep_for(seconds(2));

    // Escape opens the browser on the A tab; the thumbnail tab steps 3, 6, then 12 columns.
    const std::string id = std::to_string(window);
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", "--window", id, "Escape"});
    std::this_thread::sleep_for(seconds(2));
    // The pace the window keeps with the browser open before any screen is asked for.
    const auto idle = steady_clock::now();
    std::this_thread::sleep_for(seconds(3));
    const double idle_rate = clock.frames(idle, steady_clock::now()).size() / 3.0;
    const pid_t server_pid = x_server();
    const long long waited_before = drawing_threads_wait(program), server_waited_before = runqueue_wait(server_pid);
    const auto from = steady_clock::now();
    for (int step = 0; step < 3; step++) click(id, 367, 5);
    // The pointer rests right of the tabs, above the cells: no tooltip hides the last row.
    xdotool({"mousemove", "--window", id, "767", "29"});
    // Frames are counted while the screens load, with no window dump (which holds the X server up):
    // until the server has sent the page's screens, and a second more for the last to be shown.
    auto fetched = [&] {
        size_t count = 0;
        for (const std::string& path : server.requests()) count += path.find("/scr/Alpha") != std::string::npos;
        return count;
    };
    auto all_fetched = from;
    while (fetched() < size_t(page) && steady_clock::now() - from < seconds(120)) {
        std::this_thread::sleep_for(milliseconds(100));
        all_fetched = steady_clock::now();
    }
    std::this_thread::sleep_for(seconds(1));
    const auto to = steady_clock::now();
    const double interval = duration<double>(to - from).count();
    // Time the program's drawing or the X server was ready to run but had no processor.
    const double starved = (drawing_threads_wait(program) - waited_before +
                            (server_pid > 0 ? runqueue_wait(server_pid) - server_waited_before : 0)) / 1e9 / interval;
    const std::vector<steady_clock::time_point> frames = clock.frames(from, to);
    // The slowest second: the fewest pictures in any second-long window starting at a picture.
    size_t slowest = frames.size();
    for (size_t i = 0, j = 0; i < frames.size() && frames[i] + seconds(1) <= to; i++) {
        while (j < frames.size() && frames[j] < frames[i] + seconds(1)) j++;
        slowest = std::min(slowest, j - i);
    }
    const std::string dump = temp_folder() + "/window.xwd";
    int shown = 0;
    for (int attempt = 0; attempt < 60 && shown < page; attempt++) {
        if (attempt) std::this_thread::sleep_for(milliseconds(500));
        shown = cells_shown(window_canvas(dump_window(dump)));
    }
    const size_t requests = fetched();
    EXPECT_EQ(stop_program(program), 0);
    fs::remove(folder + "/Orvantic.db");
    fs::remove_all(folder + "/.Orvantic");
    forget_saved_state();

    printf("[ window speed ] 144 thumbnails from a local server: all fetched after %.2f s; %.1f frames a second "
           "over %.1f s, %zu in the slowest second, %.1f a second before loading (its drawing threads and the X "
           "server waited for a processor %.0f%% of the time)\n",
           duration<double>(all_fetched - from).count(), frames.size() / interval, interval, slowest, idle_rate,
           starved * 100);
    EXPECT_EQ(shown, page) << "the page's screens appear in their cells";
    EXPECT_EQ(requests, size_t(page)) << "each screen on the page is fetched once, the next page's not at all";
    // Falling behind is a fault unless the machine is too busy for the pace: the threads drawing
    // the picture and the X server spent a fifth of the time waiting for a processor.
    EXPECT_TRUE(slowest >= 49 || starved > 0.2)
        << "the window fell to " << slowest << " frames in a second, from " << idle_rate;
}

}  // namespace
