// The overlay interface in the real window, driven with the pointer and the keys as a user does:
// the settings panel, the tape strip, the function keys, and the settings file written at exit.
// What the window shows is read back from its pixels.
#include "tests/e2e/e2e.h"
#include "tests/e2e/through_crt.h"
#include "frontend/ui.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string exe = orvantic_program();
const std::string folder = exe.substr(0, exe.rfind('/'));
const std::string settings = folder + "/.Orvantic/Orvantic.ini";

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// xdotool on the program's window; canvas pixels are 2x2 window pixels.
void xdo(std::vector<std::string> actions) {
    std::vector<std::string> argv = {"xdotool", "search", "--sync", "--name", "orvantic"};
    argv.insert(argv.end(), actions.begin(), actions.end());
    pid_t p = start_program(argv);
    ASSERT_GT(p, 0);
    finish_program(p);
}

void point(int x, int y) {
    xdo({"mousemove", "--window", "%1", std::to_string(2 * x + 1), std::to_string(2 * y + 1)});
    pause_ms(300);
}

void click(int x, int y) {
    point(x, y);
    xdo({"click", "--window", "%1", "1"});
    pause_ms(400);
}

// Typed on the focused window through the X test extension, so modifiers are real key presses.
void key(const std::string& name) {
    xdo({"windowfocus", "--sync", "%1"});
    pid_t p = start_program({"xdotool", "key", "--delay", "100", name});
    ASSERT_GT(p, 0);
    finish_program(p);
    pause_ms(300);
}

std::vector<int> canvas() {
    static const std::string dump = temp_folder() + "/window.xwd";
    return window_canvas(dump_window(dump));
}

// Pixels where the toolkit would draw the label at (x, y) that do not show it: ink pixels that
// are not bright, shadow pixels that are not dark. 0 when the window shows that text there.
int label_misses(const std::vector<int>& shown, int x, int y, const char* label) {
    if (shown.empty()) return -1;
    bitmap_t* expected = bitmap_new(APP_W, APP_H);
    uint32_t colours[2] = {ui_00, ui_ff};
    ui_print(expected, x, y, colours, label);
    int misses = 0;
    for (int i = 0; i < APP_W * APP_H; i++) {
        if (expected->pix[i] == ui_ff && shown[i] < 2300) misses++;
        if (expected->pix[i] == ui_00 && shown[i] > 200) misses++;
    }
    bitmap_free(expected);
    return misses;
}

// The window's canvas once it shows the label (the panels slide for a few frames), else the last one.
std::vector<int> canvas_showing(int x, int y, const char* label) {
    std::vector<int> shown;
    for (int attempt = 0; attempt < 10; attempt++) {
        shown = canvas();
        if (label_misses(shown, x, y, label) == 0) break;
        pause_ms(300);
    }
    return shown;
}

std::string text_on_screen() {
    static const std::string dump = temp_folder() + "/paper.xwd";
    return screen_text_joined(window_paper(dump_window(dump)));
}

bool wait_for_text(const char* text) {
    for (int attempt = 0; attempt < 30; attempt++) {
        if (text_on_screen().find(text) != std::string::npos) return true;
        pause_ms(500);
    }
    return false;
}

// A fresh start with the given settings file (the TV effects off, so the pixels are the canvas's).
pid_t start_with(const std::string& settings_text, std::vector<std::string> files = {}) {
    forget_saved_state();
    mkdir((folder + "/.Orvantic").c_str(), 0777);
    FILE* f = fopen(settings.c_str(), "w");
    if (f) {
        fputs(settings_text.c_str(), f);
        fclose(f);
    }
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), files.begin(), files.end());
    return start_program(argv);
}

std::string settings_written() {
    std::vector<uint8_t> bytes = read_bytes(settings);
    return std::string(bytes.begin(), bytes.end());
}

// Average brightness of the paper's middle, to tell a dimmed picture.
int paper_brightness(const std::vector<int>& shown) {
    if (shown.empty()) return -1;
    long sum = 0;
    for (int y = 100; y < 200; y++)
        for (int x = 100; x < 280; x++) sum += shown[y * APP_W + x];
    return int(sum / (100 * 180));
}

#define NEEDS_DISPLAY() \
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)"

TEST(interface, settings_panel_slides_in_and_its_rows_change_settings) {
    NEEDS_DISPLAY();
    pid_t program = start_with("ZX_CRT=0\nZX_RF=0\n");
    ASSERT_GT(program, 0);
    ASSERT_TRUE(wait_for_text("128 BASIC"));
    const char* ay_row = "\xe2\x99\xac\x0c" "2";
    point(192, 152);
    EXPECT_GT(label_misses(canvas(), 340, 60, ay_row), 20) << "the panel is hidden while the pointer is away";
    point(375, 250);
    std::vector<int> shown = canvas_showing(340, 60, ay_row);
    EXPECT_EQ(label_misses(shown, 340, 48, "\xe2\x96\x92\x0c" "0"), 0) << "TV mode row";
    EXPECT_EQ(label_misses(shown, 340, 60, ay_row), 0) << "AY row";
    EXPECT_EQ(label_misses(shown, 340, 84, "\x13\x0c" "3"), 0) << "joystick row";
    EXPECT_EQ(label_misses(shown, 340, 36, "\xef\x81\x93\x0c" "128\xef\x80\xa7"), 0) << "model and reset row";

    click(342, 63);   // AY core: accurate -> off
    click(342, 87);   // joysticks: 3 -> off
    click(342, 183);  // translate game menus: on
    shown = canvas_showing(340, 180, "T\x0c" "1");
    EXPECT_EQ(label_misses(shown, 340, 60, "\xe2\x99\xac\x0c" "0"), 0);
    EXPECT_EQ(label_misses(shown, 340, 84, "\x13\x0c" "0"), 0);
    EXPECT_EQ(label_misses(shown, 340, 180, "T\x0c" "1"), 0);
    click(342, 39);   // cycle model: 128 -> 48, which boots
    point(192, 152);
    EXPECT_TRUE(wait_for_text("1982 Sinclair")) << text_on_screen();

    EXPECT_EQ(stop_program(program), 0);
    const std::string written = settings_written();
    EXPECT_NE(written.find("ZX=48\n"), std::string::npos) << written;
    EXPECT_NE(written.find("ZX_AY=0\n"), std::string::npos) << written;
    EXPECT_NE(written.find("ZX_JOYSTICK=0\n"), std::string::npos) << written;
    EXPECT_NE(written.find("ZX_AUTOLOCALE=1\n"), std::string::npos) << written;
    EXPECT_NE(written.find("ZX_CRT=0\n"), std::string::npos) << written;
    forget_saved_state();
}

TEST(interface, function_keys_do_what_their_commands_say) {
    NEEDS_DISPLAY();
    unlink((folder + "/Orvantic 128-0000.scr").c_str());
    unlink((folder + "/Orvantic 128-0000.png").c_str());
    pid_t program = start_with("ZX_CRT=0\nZX_RF=0\n");
    ASSERT_GT(program, 0);
    ASSERT_TRUE(wait_for_text("128 BASIC"));
    point(192, 152);
    key("F9");        // TV mode: off -> RF
    key("shift+F9");  // AY core: accurate -> off (and not the TV mode)
    key("F6");        // run-ahead on
    key("F8");        // fast tape off
    key("F7");        // keyboard issue 2
    key("Print");     // screenshot of the next frame
    point(375, 250);
    std::vector<int> shown = canvas_showing(340, 120, "i\x0c" "2");
    EXPECT_EQ(label_misses(shown, 340, 120, "i\x0c" "2"), 0) << "keyboard issue row";
    EXPECT_EQ(label_misses(shown, 340, 48, "\xe2\x96\x92\x0c" "1"), 0) << "TV mode row";
    point(192, 152);

    const int bright = paper_brightness(canvas());
    key("Escape");    // the browser takes the screen: the picture is dimmed and paused
    const int dimmed = paper_brightness(canvas());
    key("Escape");
    const int again = paper_brightness(canvas());
    EXPECT_LT(dimmed, bright * 6 / 10) << bright << " " << dimmed;
    EXPECT_GT(again, bright * 9 / 10) << bright << " " << again;

    key("F2");        // no tape: F2 opens the browser too
    EXPECT_LT(paper_brightness(canvas()), bright * 6 / 10);
    key("F2");

    EXPECT_EQ(stop_program(program), 0);
    const std::string written = settings_written();
    EXPECT_NE(written.find("ZX_RF=1\nZX_CRT=0\nZX_AY=0\n"), std::string::npos) << written;
    EXPECT_NE(written.find("ZX_RUNAHEAD=1\n"), std::string::npos) << written;
    EXPECT_NE(written.find("ZX_FASTTAPE=0\n"), std::string::npos) << written;
    std::vector<uint8_t> scr = read_bytes(folder + "/Orvantic 128-0000.scr");
    EXPECT_EQ(scr.size(), 6912u);
    EXPECT_NE(screen_text_joined(scr).find("128 BASIC"), std::string::npos) << "the screenshot holds the menu";
    EXPECT_GT(read_bytes(folder + "/Orvantic 128-0000.png").size(), 100u);
    unlink((folder + "/Orvantic 128-0000.scr").c_str());
    unlink((folder + "/Orvantic 128-0000.png").c_str());
    forget_saved_state();
}

// The play position the tape strip marks: the middle of its pointer's top row (y 297 with the
// strip fully up, CRT off), in columns; -1 when no pointer shows.
int strip_position(const std::vector<int>& shown) {
    int first = -1, last = -1;
    for (int x = 0; x < APP_W && !shown.empty(); x++)
        if (shown[297 * APP_W + x] > 2300) {
            if (first < 0) first = x;
            last = x;
        }
    return first < 0 || last - first > 4 ? -1 : (first + last) / 2;
}

TEST(interface, clicking_the_tape_strip_seeks_the_tape) {
    NEEDS_DISPLAY();
    // Without fast tape the tape plays at its own speed, so the strip stays up and moves slowly.
    pid_t program = start_with("ZX_CRT=0\nZX_RF=0\nZX_FASTTAPE=0\n", {ORVANTIC_SHARED "/media/tape/tap/sped53.tap"});
    ASSERT_GT(program, 0);
    point(192, 152);
    pause_ms(3000);
    const int before = strip_position(canvas());
    EXPECT_GE(before, 0) << "the strip shows while the tape plays";
    EXPECT_LT(before, 100);
    click(288, 300);
    const int after = strip_position(canvas());
    EXPECT_GE(after, 285) << before;
    EXPECT_LE(after, 295) << before;
    EXPECT_EQ(stop_program(program), 0);
    forget_saved_state();
}

TEST(interface, a_folder_that_cannot_keep_the_settings_is_reported_and_the_program_runs) {
    NEEDS_DISPLAY();
    // A copy of the program whose settings folder is taken by a file.
    const std::string place = temp_folder();
    const std::string copy = place + "/orvantic";
    const std::vector<uint8_t> program_bytes = read_bytes(exe);
    FILE* f = fopen(copy.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(program_bytes.data(), 1, program_bytes.size(), f);
    fclose(f);
    chmod(copy.c_str(), 0755);
    f = fopen((place + "/.Orvantic").c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    const std::string err = place + "/stderr.txt";
    pid_t program = start_program({"sh", "-c", "exec \"$0\" 2>\"$1\"", copy, err});
    ASSERT_GT(program, 0);
    // The notice stays up for a few seconds at the bottom, centred. Without settings the TV
    // effects are on, so the bar is compared with the notice as the CRT shader bends it, and
    // must be nearer to it than to another text.
    const char* notice = "Settings cannot be saved";
    int says = -1, other = -1;
    for (int attempt = 0; attempt < 20; attempt++) {
        const std::vector<int> pixels = canvas();
        says = bar_distance(pixels, notice);
        other = bar_distance(pixels, "Settings are saved");
        if (says >= 0 && says < 60 && other > 2 * says) break;
        pause_ms(200);
    }
    printf("[ interface ] the bar differs from the notice by %d, from another text by %d\n", says, other);
    EXPECT_LT(says, 60) << "the notice is read back from the window";
    EXPECT_GT(other, 2 * says);
    // Without settings the TV effects are on, which the text reader cannot see through: the paper
    // of the 128 menu shows instead.
    EXPECT_GT(paper_brightness(canvas()), 100) << "the machine runs";
    EXPECT_EQ(stop_program(program), 0);
    const std::vector<uint8_t> said = read_bytes(err);
    EXPECT_NE(std::string(said.begin(), said.end()).find("settings cannot be saved"), std::string::npos);
    system(("rm -rf '" + place + "'").c_str());
}

}  // namespace
