// The TV modes in the real window, read back from its pixels: RF darkens alternate rows, the CRT
// shader curves the picture so its corners fall into the black clear colour, F9 steps through the
// four and the settings keep the last; a user's shader file runs in the CRT mode, and one that does
// not compile leaves the built-in CRT shader running and says so in the notification bar.
#include "tests/e2e/e2e.h"
#include "tests/e2e/through_crt.h"
#include "frontend/ui.h"
#include "support/bitmap.h"
#include "support/startup.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

const std::string exe = orvantic_program();
const std::string settings_folder = exe.substr(0, exe.rfind('/')) + "/.Orvantic";

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::vector<int> canvas() {
    static const std::string dump = temp_folder() + "/window.xwd";
    return window_canvas(dump_window(dump));
}

// The program's start-up menu (a still picture with a white border) in the given TV mode, with files
// to open.
pid_t start_in_mode(int tv_mode, const std::vector<std::string>& files = {}) {
    forget_saved_state();
    mkdir(settings_folder.c_str(), 0777);
    if (FILE* f = fopen((settings_folder + "/Orvantic.ini").c_str(), "w")) {
        fprintf(f, "ZX_RF=%d\nZX_CRT=%d\n", tv_mode & 1, tv_mode >> 1);
        fclose(f);
    }
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), files.begin(), files.end());
    pid_t program = start_program(argv);
    // Booted once the top border shows: the middle of the picture stays put in every mode.
    for (int attempt = 0; attempt < 40; attempt++) {
        std::vector<int> shown = canvas();
        if (!shown.empty() && shown[20 * APP_W + 192] > 1500) break;
        pause_ms(250);
    }
    pause_ms(500);
    return program;
}

// F9 on the focused window, then time for the picture to settle (RF ghosting fades in frames).
void press_f9() {
    pid_t p = start_program({"xdotool", "search", "--sync", "--name", "^Orvantic", "windowfocus", "--sync", "%1",
                             "key", "F9"});
    ASSERT_GT(p, 0);
    finish_program(p);
    pause_ms(700);
}

struct picture_traits {
    int corner;      // darkest of the four corner pixels
    int top;         // the top border's middle
    int rows;        // mean of odd rows minus mean of even rows over the top border's middle
};

picture_traits traits(const std::vector<int>& shown) {
    picture_traits t = {-1, -1, 0};
    if (shown.empty()) return t;
    t.corner = std::min({shown[0], shown[APP_W - 1], shown[(APP_H - 1) * APP_W], shown[APP_H * APP_W - 1]});
    t.top = shown[20 * APP_W + 192];
    long odd = 0, even = 0;
    for (int y = 8; y < 48; y++)
        for (int x = 160; x < 224; x++) (y & 1 ? odd : even) += shown[y * APP_W + x];
    t.rows = int((odd - even) / (20 * 64));
    return t;
}

std::string settings_written() {
    std::vector<uint8_t> bytes = read_bytes(settings_folder + "/Orvantic.ini");
    return std::string(bytes.begin(), bytes.end());
}

#define NEEDS_DISPLAY() \
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)"

}  // namespace

TEST(tv_modes, f9_steps_through_off_rf_crt_and_both_and_the_settings_keep_the_mode) {
    NEEDS_DISPLAY();
    pid_t program = start_in_mode(0);
    ASSERT_GT(program, 0);
    picture_traits mode[4];
    mode[0] = traits(canvas());
    for (int m = 1; m < 4; m++) {
        press_f9();
        mode[m] = traits(canvas());
    }
    press_f9();  // back to off, then into RF, so the settings written at exit say RF
    press_f9();
    EXPECT_EQ(stop_program(program), 0);
    const std::string written = settings_written();
    forget_saved_state();
    for (int m = 0; m < 4; m++)
        printf("[ tv modes ] mode %d: corner %d, top border %d, odd rows minus even rows %d\n", m, mode[m].corner,
               mode[m].top, mode[m].rows);
    const int white = mode[0].top;
    ASSERT_EQ(white, 1920) << "the white border, 192 in each channel";
    // Plain: the border reaches the corners, every row alike.
    EXPECT_GT(mode[0].corner, white - 50);
    EXPECT_LE(abs(mode[0].rows), 2);
    // RF: the even rows darker; no curvature.
    EXPECT_GT(mode[1].rows, 25);
    EXPECT_GT(mode[1].corner, white - 100);
    // CRT: the corners bend away into the black clear colour while the top border's middle still shows;
    // the rows stay alike but for the faint rolling band.
    EXPECT_LT(mode[2].corner, 100);
    EXPECT_GT(mode[2].top, white - 150);
    EXPECT_LE(abs(mode[2].rows), 10);
    // Both: curved, and the scan lines come through the shader's soft sampling.
    EXPECT_LT(mode[3].corner, 100);
    EXPECT_GT(mode[3].rows, 12);
    EXPECT_NE(written.find("ZX_RF=1\nZX_CRT=0\n"), std::string::npos) << written;
}

TEST(tv_modes, a_user_shader_runs_in_the_crt_mode_and_one_that_does_not_compile_is_reported) {
    NEEDS_DISPLAY();
    const std::string folder = temp_folder();
    const std::string green = folder + "/green.glsl", broken = folder + "/broken.glsl";
    const std::string green_text =
        "// the picture's green alone, scaled by nothing the parameters hold in CRT mode\n"
        "void fxShader(out vec4 color, in vec2 uv) {\n"
        "  color = vec4(0.0, texture(image, uv).g * (1.0 - parameters.w), 0.0, 1.0);\n"
        "}\n";
    const std::string broken_text = "void fxShader(out vec4 color, in vec2 uv) { color = no_such_thing; }\n";
    ASSERT_TRUE(writefile(green.c_str(), green_text.data(), int(green_text.size())));
    ASSERT_TRUE(writefile(broken.c_str(), broken_text.data(), int(broken_text.size())));

    // Opened in RF mode: nothing changes until F9 switches into CRT mode.
    pid_t program = start_in_mode(1, {green});
    ASSERT_GT(program, 0);
    const picture_traits before = traits(canvas());
    press_f9();
    const std::vector<int> shown = canvas();
    EXPECT_EQ(stop_program(program), 0);
    EXPECT_GT(before.top, 1800) << "white, as the RF mode shows it";
    ASSERT_FALSE(shown.empty());
    for (int at : {20 * APP_W + 192, 0, APP_H * APP_W - 1})  // no curvature: green to the corners
        EXPECT_NEAR(shown[at], 6 * 192, 40) << "pixel " << at;

    program = start_in_mode(1, {broken});
    ASSERT_GT(program, 0);
    press_f9();
    const std::vector<int> fallen_back = canvas();
    EXPECT_EQ(stop_program(program), 0);
    forget_saved_state();
    const picture_traits built_in = traits(fallen_back);
    EXPECT_LT(built_in.corner, 100) << "the built-in CRT shader curves the picture";
    EXPECT_GT(built_in.top, 1800) << "white again, not the green of an earlier shader";
    const int says = bar_distance(fallen_back, "Shader broken.glsl does not compile#the built-in CRT shader is used");
    const int other = bar_distance(fallen_back, "TV mode CRT");
    const int similar = bar_distance(fallen_back, "Shader broken.glsl does not compile#the plain picture is used");
    printf("[ tv modes ] the bar through the CRT shader differs from the report by %d, from other texts by %d and %d\n",
           says, other, similar);
    EXPECT_LT(says, 40);
    EXPECT_GT(other, 2 * says);
    EXPECT_GT(similar, 2 * says);
}
