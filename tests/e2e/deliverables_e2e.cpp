// The two deliverables built from one tree, and the player executables the program makes.
#include "tests/e2e/e2e.h"
#include "frontend/player.h"
#include "support/archive.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <X11/Xlib.h>   // after gtest, whose names its macros (None, Bool) would replace
#include <X11/Xutil.h>

// What a program prints on standard output for a one-frame headless run.
static std::string banner(const std::string& exe) {
    std::string out = temp_folder() + "/banner.txt";
    pid_t pid = start_program({exe, "--headless", "--frames", "1"}, out.c_str());
    if (pid <= 0 || finish_program(pid) != 0) return {};
    std::vector<uint8_t> bytes = read_bytes(out);
    return std::string(bytes.begin(), bytes.end());
}

TEST(deliverables, each_banner_names_its_own_release) {
    // The fourth banner line ends in bold black with the version.
    const std::string current = banner(ORVANTIC_EXE), earlier = banner(ORVANTIC_EXE_102);
    EXPECT_NE(current.find("emulator\x1b[30;1m v1.03 wip\n"), std::string::npos) << current;
    EXPECT_NE(earlier.find("emulator\x1b[30;1m v1.02\n"), std::string::npos) << earlier;
    EXPECT_EQ(earlier.find("1.03"), std::string::npos) << earlier;
}

// Whether an X window shows a line of text, read back from its pixels: the line drawn by the same
// server in one of its fonts is looked for, pixel for pixel, dark on light or light on dark.
static bool window_shows_line(Display* display, Window window, const std::string& line) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
    XImage* shown = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!shown) return false;
    auto light = [&](XImage* image, int x, int y) {
        const unsigned long p = XGetPixel(image, x, y);
        return ((p >> 16 & 255) * 3 + (p >> 8 & 255) * 6 + (p & 255)) > 1275;
    };
    bool found = false;
    for (const char* name : {"fixed", "-*-*-medium-r-normal--*-120-*-*-*-*-iso8859-1"}) {
        XFontStruct* font = XLoadQueryFont(display, name);
        if (!font) continue;
        const int width = XTextWidth(font, line.c_str(), int(line.size())), height = font->ascent + font->descent;
        const Window root = DefaultRootWindow(display);
        Pixmap pixmap = XCreatePixmap(display, root, width, height, DefaultDepth(display, DefaultScreen(display)));
        GC gc = XCreateGC(display, pixmap, 0, nullptr);
        XSetFont(display, gc, font->fid);
        XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
        XFillRectangle(display, pixmap, gc, 0, 0, width, height);
        XSetForeground(display, gc, WhitePixel(display, DefaultScreen(display)));
        XDrawString(display, pixmap, gc, 0, font->ascent, line.c_str(), int(line.size()));
        XImage* text = XGetImage(display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
        for (int y0 = 0; text && !found && y0 + height <= attributes.height; y0++)
            for (int x0 = 0; !found && x0 + width <= attributes.width; x0++)
                for (bool dark_ink : {true, false}) {
                    bool same = true;
                    for (int y = 0; same && y < height; y++)
                        for (int x = 0; same && x < width; x++) same = light(text, x, y) == (light(shown, x0 + x, y0 + y) != dark_ink);
                    found |= same;
                }
        if (text) XDestroyImage(text);
        XFreeGC(display, gc);
        XFreePixmap(display, pixmap);
        XFreeFont(display, font);
        if (found) break;
    }
    XDestroyImage(shown);
    return found;
}

// The first window whose name matches the pattern, waiting up to ten seconds; 0 when none.
static Window find_window(const std::string& pattern) {
    const std::string ids = temp_folder() + "/ids";
    for (int attempt = 0; attempt < 40; attempt++) {
        pid_t search = start_program({"xdotool", "search", "--name", pattern}, ids.c_str());
        if (search > 0 && finish_program(search) == 0) {
            const std::vector<uint8_t> found = read_bytes(ids);
            std::filesystem::remove_all(std::filesystem::path(ids).parent_path());
            return Window(strtoul(std::string(found.begin(), found.end()).c_str(), nullptr, 10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::filesystem::remove_all(std::filesystem::path(ids).parent_path());
    return 0;
}

static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    pid_t p = start_program(args);
    if (p > 0) finish_program(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

// Each release's help box, opened with the settings panel's help button as a user does, names
// its release in its title and its first line.
TEST(deliverables, each_help_box_names_its_own_release) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    for (auto [exe, version] : {std::pair{ORVANTIC_EXE, "1.03 wip"}, {ORVANTIC_EXE_102, "1.02"}}) {
        const std::string folder = temp_folder(), copy = folder + "/orvantic";   // its own state and settings
        std::filesystem::copy_file(exe, copy);
        pid_t program = start_program({copy});
        ASSERT_GT(program, 0);
        const Window main = find_window("^Orvantic 128");
        EXPECT_NE(main, 0u) << version;
        // The pointer at the right edge slides the panel in; its help button sits at (332, 288).
        const std::string id = std::to_string(main);
        xdotool({"mousemove", "--window", id, "673", "587"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        xdotool({"click", "--window", id, "1"});
        std::string title = "^Orvantic v";
        for (const char* c = version; *c; c++) title += *c == '.' ? std::string("\\.") : std::string(1, *c);
        title += "$";
        const Window box = find_window(title);
        ASSERT_NE(box, 0u) << "no help box titled Orvantic v" << version;
        const std::string first_line = std::string("Orvantic v") + version + ", a ZX Spectrum emulator.";
        bool shown = false;
        for (int attempt = 0; attempt < 20 && !shown; attempt++) {
            shown = window_shows_line(display, box, first_line) && window_shows_line(display, box, "- ESC: Game browser");
            if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        EXPECT_TRUE(shown) << "the help box reads \"" << first_line << "\"";
        const std::string other = std::string("Orvantic v") + (version == std::string("1.02") ? "1.03 wip" : "1.02");
        EXPECT_FALSE(window_shows_line(display, box, other + ", a ZX Spectrum emulator.")) << version;
        xdotool({"windowfocus", "--sync", std::to_string(box)});
        xdotool({"key", "Return"});   // the box's default button
        EXPECT_EQ(stop_program(program), 0) << version;
        std::filesystem::remove_all(folder);
    }
    XCloseDisplay(display);
}

// Runs an executable to its end, standard output discarded; its exit status, or -1.
static int run(const std::vector<std::string>& argv) {
    pid_t pid = start_program(argv);
    return pid > 0 ? finish_program(pid) : -1;
}

static void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode = 0644) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    chmod(path.c_str(), mode);
}

static std::vector<uint8_t> marker_bytes() {
    char m[payload_marker_size];
    payload_marker(m);
    return std::vector<uint8_t>(m, m + payload_marker_size);
}

// The screen text a program shows after a number of headless frames, with no file given.
static std::string headless_screen(const std::string& exe, int frames, int* status = nullptr) {
    const std::string scr = temp_folder() + "/screen.scr";
    int rc = run({exe, "--headless", "--frames", std::to_string(frames), "--scr", scr});
    if (status) *status = rc;
    return screen_text_joined(read_bytes(scr));
}

static const std::string tape = ORVANTIC_SHARED "/media/tape/tap/memoedit_v4-128k.tap";
static const char* tape_screen = "Changing to USR0 mode";   // the game's first screen, once loaded

struct player_files : testing::Test {
    std::string dir = temp_folder();
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(player_files, a_player_made_from_a_shared_tape_starts_straight_into_the_game) {
    const std::string game = dir + "/memoedit";
    ASSERT_EQ(run({ORVANTIC_EXE, "--make-player", tape, "-o", game}), 0);
    struct stat st;
    ASSERT_EQ(stat(game.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "the player can be run";
    int status = -1;
    const std::string text = headless_screen(game, 560, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find(tape_screen), std::string::npos) << text;
    // The player was made from the program alone: a player of a player carries one game.
    const std::string again = dir + "/again";
    ASSERT_EQ(run({game, "--make-player", tape, "-o", again}), 0);
    EXPECT_EQ(read_bytes(again), read_bytes(game));
}

TEST_F(player_files, a_player_carries_a_catalogue_and_a_game) {
    const std::string text_file = dir + "/catalogue.txt", gz = dir + "/catalogue.gz", game = dir + "/game";
    const std::string catalogue = "1|1990|MemoEdit||Someone|A-,ZX-Spectrum 128K|5|1Utility: Editor|\n";
    write_bytes(text_file, std::vector<uint8_t>(catalogue.begin(), catalogue.end()));
    // gzip stores the original name; the player must store the catalogue's own.
    pid_t gzip = start_program({"gzip", "-c", text_file}, gz.c_str());
    ASSERT_GT(gzip, 0);
    ASSERT_EQ(finish_program(gzip), 0);
    ASSERT_EQ(run({ORVANTIC_EXE, "--make-player", tape, "--catalogue", gz, "-o", game}), 0);

    const std::vector<uint8_t> player = read_bytes(game);
    const char* image = (const char*)player.data();
    int length = 0;
    const char* first = payload_find(image, (int)player.size(), 0, &length);
    ASSERT_NE(first, nullptr);
    ASSERT_GT(length, 22);
    EXPECT_EQ(std::string(first + 10, 12), std::string("Orvantic.db", 12)) << "the gzip header stores the catalogue's name";
    int size = 0;
    char* inflated = gunzip(first, length, &size);
    ASSERT_NE(inflated, nullptr) << "the catalogue payload is whole";
    EXPECT_EQ(std::string(inflated, (size_t)size), catalogue);
    free(inflated);
    const char* second = payload_find(image, (int)player.size(), 1, &length);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(second, second + length), read_bytes(tape));

    // The player loads the catalogue without a complaint and runs the game.
    const std::string scr = dir + "/screen.scr";
    std::string err;
    EXPECT_EQ(run_program_at(game, {"--headless", "--frames", "560", "--scr", scr}, &err), 0);
    EXPECT_EQ(err.find("Warning"), std::string::npos) << err;
    const std::string text = screen_text_joined(read_bytes(scr));
    EXPECT_NE(text.find(tape_screen), std::string::npos) << "the catalogue is not taken for a game\n" << text;
}

TEST_F(player_files, bad_requests_write_nothing) {
    const std::string text_file = dir + "/notes.txt", out = dir + "/player";
    write_bytes(text_file, {'h', 'e', 'l', 'l', 'o', '\n'});
    std::string err;
    EXPECT_EQ(run_program({"--make-player", text_file, "-o", out}, &err), 2);
    EXPECT_NE(err.find("cannot open '" + text_file + "' file"), std::string::npos) << err;
    EXPECT_EQ(run_program({"--make-player", tape, "--catalogue", text_file, "-o", out}, &err), 2);
    EXPECT_NE(err.find("is not a compressed catalogue"), std::string::npos) << err;
    EXPECT_EQ(run_program({"--make-player", dir + "/missing.tzx", "-o", out}, &err), 2);
    EXPECT_EQ(run_program({"--make-player", tape}), 1) << "no output named";
    EXPECT_EQ(run_program({"--make-player", tape, "-o", dir + "/no/such/folder/player"}, &err), 2);
    EXPECT_TRUE(read_bytes(out).empty());
}

// A damaged payload list leaves a program, never a crash: the 128K menu comes up.
TEST_F(player_files, truncated_or_doubled_markers_leave_the_plain_program) {
    const std::vector<uint8_t> program = read_bytes(ORVANTIC_EXE), m = marker_bytes(), game = read_bytes(tape);
    ASSERT_EQ(payload_offset((const char*)program.data(), (int)program.size()), (int)program.size())
        << "the program's own bytes hold no marker";
    struct { const char* name; std::vector<std::vector<uint8_t>> parts; } cases[] = {
        {"truncated", {program, std::vector<uint8_t>(m.begin(), m.begin() + 12), game}},
        {"doubled", {program, m, m, game}},
        {"marker at the end", {program, m}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> image;
        for (const auto& part : c.parts) image.insert(image.end(), part.begin(), part.end());
        const std::string exe = dir + "/damaged";
        write_bytes(exe, image, 0755);
        int status = -1;
        const std::string text = headless_screen(exe, 200, &status);
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_NE(text.find("128 BASIC"), std::string::npos) << c.name << "\n" << text;
    }
}
