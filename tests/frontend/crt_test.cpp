// The CRT shader switching: which source the window is given in each TV mode, user shader files
// accepted or refused, and a user shader the window cannot build replaced by the built-in one.
#include "frontend/crt.h"
#include "data/crt_shader.h"
#include "frontend/commands.h"
#include "frontend/ui.h"
#include "kits/host/host.h"
#include "support/settings.h"
#include "support/startup.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A window that records what it was asked to run and builds only the sources it is told to.
std::vector<std::string> installed;
// When false, recording_shader refuses any source other than the two built-in ones, as a window
// that cannot compile it would.
bool builds_user_shaders = true;

// Shader hook of the test window: records each source it accepts and returns 1. For a user source
// while builds_user_shaders is false, it returns 0 and records nothing.
int recording_shader(const char* source) {
    const bool ours = !strcmp(source, crt_shader) || !strcmp(source, host_default_fx);
    if (!ours && !builds_user_shaders) return 0;
    installed.push_back(source);
    return 1;
}

// Copies host_null, replaces only the shader hook and installs itself as the host. The destructor
// restores the previous host and the built-in shader, so a test leaves nothing behind.
struct recording_window {
    host_backend backend = host_null;
    const host_backend* before = host;
    recording_window() {
        backend.shader = recording_shader;
        host = &backend;
        installed.clear();
        builds_user_shaders = true;
    }
    ~recording_window() {
        host = before;
        shader = crt_shader;
    }
};

std::string write_temp(const std::string& name, const std::string& bytes) {
    const std::string path = testing::TempDir() + name;
    EXPECT_TRUE(writefile(path.c_str(), bytes.data(), int(bytes.size())));
    return path;
}

// A minimal text with the fxShader entry, well under the size limit, so load_shader takes it.
const char* const red_shader = "void fxShader(out vec4 color, in vec2 uv) { color = vec4(1.0, 0.0, 0.0, 1.0); }\n";

}  // namespace

TEST(crt, tv_mode_command_installs_the_shader_of_each_mode) {
    recording_window window;
    const int rf = ZX_RF, crt_flag = ZX_CRT;
    // Four F9 presses visit every TV mode. Each press installs the CRT shader in CRT modes and the
    // host default otherwise.
    for (int press = 0; press < 4; press++) {
        cmdkey = 'F9';
        command_run(0);
        ASSERT_FALSE(installed.empty());
        EXPECT_EQ(installed.back(), ZX_CRT ? crt_shader : host_default_fx) << "TV mode " << 2 * ZX_CRT + ZX_RF;
    }
    EXPECT_EQ(installed.size(), 4u);
    ZX_RF = rf, ZX_CRT = crt_flag;
}

TEST(crt, shader_files_are_text_naming_fxshader_and_small) {
    recording_window window;
    // Names the entry but starts with a non-text byte and holds NUL bytes. The explicit length 48
    // keeps the bytes past them.
    const std::string binary("\x7f" "ELF\0\0 void fxShader(out vec4 c, in vec2 uv) {}", 48);
    // " fxShader" is 9 bytes. huge totals shader_max_bytes plus 9 and is refused, while largest
    // totals exactly shader_max_bytes and is taken.
    struct { const char* name; std::string bytes; bool taken; } const cases[] = {
        {"good.glsl", red_shader, true},
        {"no_entry.glsl", "void main() { }\n", false},
        {"glued.glsl", "void_fxShader(out vec4 c, in vec2 uv) {}", false},  // the space before the name is asked for
        {"binary.bin", binary, false},
        {"empty.glsl", "", false},
        {"huge.glsl", std::string(" fxShader") + std::string(shader_max_bytes, ' '), false},
        {"largest.glsl", std::string(" fxShader") + std::string(shader_max_bytes - 9, ' '), true},
    };
    for (const auto& c : cases) {
        // Resets to the built-in text first, so shader still equal to crt_shader afterwards means
        // the file was refused.
        shader = crt_shader;
        const std::string path = write_temp(c.name, c.bytes);
        EXPECT_EQ(load_shader(path.c_str()), c.taken ? 1 : 0) << c.name;
        EXPECT_EQ(shader == crt_shader, !c.taken) << c.name;
        if (c.taken) {
            EXPECT_EQ(std::string(shader), c.bytes) << c.name;
        }
        unlink(path.c_str());
    }
    // A missing file and a directory are both refused with 0.
    EXPECT_EQ(load_shader((testing::TempDir() + "missing.glsl").c_str()), 0);
    EXPECT_EQ(load_shader(testing::TempDir().c_str()), 0) << "a folder";
    EXPECT_TRUE(installed.empty()) << "a loaded file waits for the next switch into a CRT mode";
}

TEST(crt, a_user_shader_runs_and_one_that_does_not_build_gives_way_to_the_built_in_one) {
    recording_window window;
    const std::string path = write_temp("user.glsl", red_shader);
    ASSERT_EQ(load_shader(path.c_str()), 1);
    // crt(1) installs the loaded user shader, and crt(0) installs the host default.
    crt(1);
    EXPECT_EQ(installed.back(), red_shader);
    crt(0);
    EXPECT_EQ(installed.back(), host_default_fx);

    // Now the window refuses user sources, so crt(1) falls back to the built-in shader and names
    // the file in the notification.
    builds_user_shaders = false;
    // Clears the notification so the check below sees only what crt writes.
    ui_notify("");
    crt(1);
    EXPECT_EQ(installed.back(), crt_shader);
    EXPECT_STREQ(ui_notify_text, "Shader user.glsl does not compile\nthe built-in CRT shader is used");
    EXPECT_EQ(shader, crt_shader) << "the failed text is dropped, so the next switch says nothing";
    // After the fallback, another crt(1) installs the built-in shader once and posts nothing.
    installed.clear();
    ui_notify("");
    crt(1);
    EXPECT_EQ(installed, std::vector<std::string>{crt_shader});
    EXPECT_STREQ(ui_notify_text, "");
    unlink(path.c_str());
}
