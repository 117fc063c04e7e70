// The game browser in the real window, driven with the keys and the pointer as a user does: the
// catalogue's pages, a search that starts a title, a bookmark reaching the flags file, and the
// local folder list finding and starting a game. What the window shows is read from its pixels.
#include "tests/e2e/e2e.h"
#include "frontend/ui.h"
#include "support/archive.h"
#include "tests/library/catalogue_fixture.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
const std::string exe = orvantic_program();
const std::string folder = exe.substr(0, exe.rfind('/'));

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    pid_t p = start_program(args);
    return p > 0 ? finish_program(p) : -1;
}

// Canvas pixels are 2x2 window pixels.
void click(int x, int y) {
    xdotool({"search", "--sync", "--name", "^orvantic", "mousemove", "--window", "%1", std::to_string(2 * x + 1), std::to_string(2 * y + 1)});
    pause_ms(300);
    xdotool({"search", "--sync", "--name", "^orvantic", "click", "--window", "%1", "1"});
    pause_ms(500);
}

void key(const std::string& name) {
    xdotool({"search", "--sync", "--name", "^orvantic", "windowfocus", "--sync", "%1"});
    xdotool({"key", "--delay", "100", name});
    pause_ms(400);
}

void type(const std::string& text) {
    xdotool({"search", "--sync", "--name", "^orvantic", "windowfocus", "--sync", "%1"});
    xdotool({"type", "--delay", "150", text});
    pause_ms(400);
}

// The waits below are long: on a loaded machine the program may not get a processor for seconds,
// and each returns as soon as the window shows what it waits for.
bool title_shows(const std::string& pattern) {
    for (int attempt = 0; attempt < 240; attempt++) {
        if (xdotool({"search", "--name", pattern}) == 0) return true;
        pause_ms(250);
    }
    return false;
}

// Pixels where the toolkit would draw the text at (x, y) that do not show it; 0 when it is there.
int text_misses(const std::vector<int>& shown, int x, int y, const char* text, bool proportional) {
    if (shown.empty()) return -1;
    bitmap_t* expected = bitmap_new(APP_W, APP_H);
    uint32_t colours[2] = {ui_00, ui_ff};
    ui_monospaced = proportional ? 0 : 1;
    ui_print(expected, x, y, colours, text);
    int misses = 0;
    for (int i = 0; i < APP_W * APP_H; i++) {
        const uint32_t pixel = expected->pix[i];
        if (pixel && pixel != ui_00 && shown[i] < 1200) misses++;  // ink: white, pale yellow or light blue
        if (pixel == ui_00 && shown[i] > 200) misses++;
    }
    bitmap_free(expected);
    return misses;
}

bool window_shows(int x, int y, const char* text, bool proportional = true) {
    static const std::string dump = temp_folder() + "/browser.xwd";
    for (int attempt = 0; attempt < 100; attempt++) {
        if (text_misses(window_canvas(dump_window(dump)), x, y, text, proportional) == 0) return true;
        pause_ms(300);
    }
    return false;
}

// The flags file once the program has written the entry's bookmark (its first byte set), or as it
// stands after a long wait.
std::vector<uint8_t> flags_with_bookmark(int id) {
    std::vector<uint8_t> flags;
    for (int attempt = 0; attempt < 100; attempt++) {
        flags = read_bytes(folder + "/.Orvantic/Orvantic.fav");
        if (flags.size() > size_t(2 * id) && flags[2 * id] == 1) break;
        pause_ms(300);
    }
    return flags;
}

// Catalogue entries: id|year|title|alias|brand|model|score|genre|tags, and media lines.
std::string test_catalogue() {
    std::string text;
    for (int i = 0; i < 30; i++) text += std::to_string(100 + i) + "|1984|Alpha " + std::to_string(10 + i) + "||Brand|A-,ZX-Spectrum 48K|5|1Arcade|\n";
    text += "7|1984|Seven||Brand|A-,ZX-Spectrum 48K|5|1Arcade|\n/zxdb/sinclair/entries/0000007/Seven.tap|1|8|Tape image\n";
    return text;
}

// Dialogs answer at once: the search asks for "Seven", the folder chooser names the games folder.
void install_dialog(const std::string& where, const std::string& games) {
    const std::string script = where + "/zenity";
    std::ofstream(script) << "#!/bin/sh\ncase \"$*\" in\n  *--file-selection*) echo '" << games << "' ;;\n  *) echo Seven ;;\nesac\n";
    chmod(script.c_str(), 0755);
    setenv("PATH", (where + ":" + getenv("PATH")).c_str(), 1);
}

#define NEEDS_DISPLAY() \
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)"

TEST(browser_window, pages_the_catalogue_searches_a_title_bookmarks_and_starts_a_game_from_the_folder_list) {
    NEEDS_DISPLAY();
    plain_picture_settings();
    const std::string gz = catalogue_gzip(test_catalogue());
    std::ofstream(folder + "/Orvantic.db", std::ios::binary) << gz;
    // The title's tape, as the download cache keeps it.
    fs::create_directories(folder + "/.Orvantic/S");
    zip_handle* zip = zip_open((folder + "/.Orvantic/S/Seven[7].zip").c_str(), "w");
    const std::vector<uint8_t> tape = read_bytes(std::string(ORVANTIC_SHARED) + "/media/tape/tap/ajedrez.tap");
    ASSERT_TRUE(zip && zip_append_mem(zip, "Seven.tap", "", tape.data(), int(tape.size()), 6) && zip_close(zip));
    const std::string games = temp_folder(), dialogs = temp_folder();
    for (const char* file : {"snapshots/z80/over48.z80", "snapshots/sna/p48k.sna", "tape/tap/ElStompo.tap"})
        fs::copy_file(std::string(ORVANTIC_SHARED) + "/media/" + file, games + "/" + fs::path(file).filename().string());
    const std::string saved_path = getenv("PATH");
    install_dialog(dialogs, games);
    pid_t program = start_program({exe});
    setenv("PATH", saved_path.c_str(), 1);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(title_shows("^Orvantic 128"));
    pause_ms(1500);

    // Row labels start after "  nn. ", the bookmark, the mark and a space: at x 71, 12 pixels apart.
    key("Escape");
    EXPECT_TRUE(window_shows(71, 24, "\x07" "Alpha 10 (1984)(Brand)")) << "the A tab, first page";
    EXPECT_TRUE(window_shows(71, 24 + 21 * 12, "\x07" "Alpha 31 (1984)(Brand)"));
    key("Next");
    EXPECT_TRUE(window_shows(71, 24, "\x07" "Alpha 32 (1984)(Brand)")) << "Page Down: the second page";
    key("Prior");
    EXPECT_TRUE(window_shows(71, 24, "\x07" "Alpha 10 (1984)(Brand)"));

    click(51, 27);  // the first row's bookmark
    const std::vector<uint8_t> flags = flags_with_bookmark(100);
    ASSERT_EQ(flags.size(), 131072u);
    EXPECT_EQ(flags[2 * 100], 1) << "Alpha 10 (#100) bookmarked";

    click(356, 5);  // the search tab: the dialog answers "Seven"
    EXPECT_TRUE(title_shows("^Orvantic 48 - Seven$")) << "the title found is started on its model";

    // Browse a local folder: the chooser names the games folder. The tab is only there once the
    // browser has opened, so a click made before that is made again.
    key("Escape");
    bool listed = false;
    for (int attempt = 0; attempt < 3 && !listed; attempt++) {
        click(345, 5);
        listed = window_shows(33, 11, "Find:", false);
    }
    EXPECT_TRUE(listed) << "the local list";
    type("over");
    EXPECT_TRUE(window_shows(33, 11, "Find:over", false));
    key("Return");
    EXPECT_TRUE(title_shows("^Orvantic 48 - over48\\.z80$")) << "the game found is started";

    EXPECT_EQ(stop_program(program), 0);
    fs::remove_all(games);
    fs::remove_all(dialogs);
    fs::remove(folder + "/Orvantic.db");
    fs::remove_all(folder + "/.Orvantic");
    forget_saved_state();
}

// After a search that starts nothing the earlier release keeps its search tab, so choosing the tab
// again asks nothing until another tab was chosen; the current release can search again at once.
TEST(browser_window, each_release_searches_again_as_its_search_tab_does) {
    NEEDS_DISPLAY();
    for (auto [release, questions] : {std::pair{ORVANTIC_EXE, 2}, {ORVANTIC_EXE_102, 1}}) {
        const std::string dir = temp_folder(), copy = dir + "/orvantic", dialogs = temp_folder();
        fs::copy_file(release, copy);
        fs::create_directories(dir + "/.Orvantic");
        std::ofstream(dir + "/.Orvantic/Orvantic.ini") << "ZX_RF=0\nZX_CRT=0\n";
        std::ofstream(dir + "/Orvantic.db", std::ios::binary) << catalogue_gzip(test_catalogue());
        const std::string log = dialogs + "/questions", script = dialogs + "/zenity";
        std::ofstream(script) << "#!/bin/sh\necho asked >> '" << log << "'\necho 'Nothing Like This'\n";
        chmod(script.c_str(), 0755);
        auto asked = [&](size_t wanted) {
            size_t lines = 0;
            for (int attempt = 0; attempt < 40 && lines < wanted; attempt++) {
                const std::vector<uint8_t> bytes = read_bytes(log);
                lines = size_t(std::count(bytes.begin(), bytes.end(), '\n'));
                if (lines < wanted) pause_ms(250);
            }
            return lines;
        };
        const std::string saved_path = getenv("PATH");
        setenv("PATH", (dialogs + ":" + saved_path).c_str(), 1);
        pid_t program = start_program({copy});
        setenv("PATH", saved_path.c_str(), 1);
        ASSERT_GT(program, 0);
        ASSERT_TRUE(title_shows("^Orvantic 128"));
        key("Escape");
        EXPECT_TRUE(window_shows(71, 24, "\x07" "Alpha 10 (1984)(Brand)")) << "the browser is open";
        click(356, 5);  // the search tab
        EXPECT_EQ(asked(1), 1u) << release;
        pause_ms(1000);
        click(356, 5);
        EXPECT_EQ(asked(2), size_t(questions)) << release;
        EXPECT_EQ(stop_program(program), 0);
        fs::remove_all(dir);
        fs::remove_all(dialogs);
    }
}

}  // namespace
