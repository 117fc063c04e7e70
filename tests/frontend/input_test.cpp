// Host input: the host keys in the keyboard matrix, the function-key commands, the joystick keys,
// the pointer sample and key repeat, with the null host standing in for the window.
#include "tests/machine/cpu_io.h"
#include "frontend/commands.h"
#include "kits/host/host.h"
#include "support/startup.h"
#include <gtest/gtest.h>
#include <initializer_list>

using namespace cpu_io;

namespace {

// One main-loop pass with exactly these host keys held.
void pass(std::initializer_list<int> held) {
    // Every host key from 1 up to HK_COUNT is released first, so a key held in an earlier pass
    // never carries over into this one.
    for (int key = 1; key < HK_COUNT; key++) host_null_key(key, 0);
    for (int key : held) host_null_key(key, 1);
    host->poll();
    // Cleared before input() so that the caller sees only the command posted by this pass.
    cmdkey = 0;
    input();
}

struct input_test : testing::Test {
    settings_guard guard;
    // Read when the fixture is constructed, before SetUp forces headless on, so TearDown can
    // restore the caller's value.
    int was_headless = headless;
    void SetUp() override {
        headless = 1;  // no gamepad
        boot_model(48);
    }
    void TearDown() override {
        // Releases every key so that the next test does not start with keys held in the matrix or
        // a pending edge.
        pass({});
        cmdkey = 0;
        headless = was_headless;
        // Some tests point host at their own backend, so the null host is put back.
        host = &host_null;
    }
};

}  // namespace

TEST_F(input_test, host_keys_reach_the_matrix_per_the_key_table) {
    ZX_JOYSTICK = 0;
    // Each down string is what keys_down() reports for the held keys with the joystick off: for
    // example, Backspace gives "0c" (0 with caps shift), and the last case lists keys that must
    // leave the matrix empty.
    struct { std::initializer_list<int> host_keys; const char* down; } const cases[] = {
        {{'A'}, "A"}, {{'Z', '0', '9'}, "09Z"}, {{HK_SPACE}, "_"}, {{HK_ENTER}, "e"},
        {{HK_LSHIFT}, "c"}, {{HK_RSHIFT}, "c"}, {{HK_LCONTROL}, "s"}, {{HK_RCONTROL}, "s"},
        {{HK_BACKSPACE}, "0c"}, {{HK_LALT}, "6"}, {{HK_RALT, HK_ENTER}, "6e"},
        {{HK_UP, HK_TAB, ',', HK_KP1, HK_F3}, ""},
    };
    for (const auto& c : cases) {
        pass(c.host_keys);
        EXPECT_EQ(keys_down(), c.down) << "first host key " << *c.host_keys.begin();
    }
}

TEST_F(input_test, cursor_keys_and_tab_are_the_joystick) {
    ZX_JOYSTICK = 1;
    // Tab acts as fire here, so left plus fire shows up both in the keys and in the kempston
    // value.
    pass({HK_LEFT, HK_TAB});
    EXPECT_EQ(keys_down(), "15");
    EXPECT_EQ(kempston, 0x12);
    ZX_JOYSTICK = 3;
    pass({HK_UP});
    EXPECT_EQ(keys_down(), "7c");
    EXPECT_EQ(fuller, 0xFE);
}

TEST_F(input_test, function_keys_post_their_commands) {
    struct { int key; uint32_t code; } const cases[] = {
        {HK_ESCAPE, 'ESC'}, {HK_F1, 'F1'},   {HK_F2, 'F2'},   {HK_F3, 'prev'}, {HK_F4, 'next'},
        {HK_F5, 'F5'},      {HK_F6, 'RUN'},  {HK_F7, 'ISSU'}, {HK_F8, 'ffwd'}, {HK_F9, 'F9'},
        {HK_F10, 0},        {HK_F11, 'F11'}, {HK_F12, 'F12'}, {HK_PRINTSCREEN, 'PIC1'},
    };
    for (const auto& c : cases) {
        // An empty pass before each key makes the press a fresh key-down, which the edge-triggered
        // keys need.
        pass({});
        pass({c.key});
        EXPECT_EQ(cmdkey, c.code) << "host key " << c.key;
    }
    pass({});
    // Shift with F9 posts a different command from F9 alone.
    pass({HK_LSHIFT, HK_F9});
    EXPECT_EQ(cmdkey, uint32_t('AY'));
    pass({HK_LSHIFT, HK_F9});
    EXPECT_EQ(cmdkey, 0u) << "F9 acts when it goes down, not while held";
    pass({HK_F1});
    EXPECT_EQ(cmdkey, uint32_t('F1')) << "F1 posts on every pass it is held";
    pass({HK_F2, HK_F12});
    EXPECT_EQ(cmdkey, uint32_t('F12')) << "the later key of the list wins";
}

TEST_F(input_test, developer_mode_keeps_keys_from_the_machine_but_not_from_the_commands) {
    ZX_JOYSTICK = 1;
    ZX_DEVTOOLS = 1;
    pass({'A', HK_ENTER, HK_LEFT});
    EXPECT_EQ(keys_down(), "");
    pass({'A', HK_F7});
    EXPECT_EQ(cmdkey, uint32_t('ISSU'));
    ZX_DEVTOOLS = 0;
    pass({'A'});
    EXPECT_EQ(keys_down(), "A");
}

TEST_F(input_test, closed_window_pulses_caps_shift_on_every_other_pass) {
    // Static so the backend outlives this scope while host still points at it; it copies the null
    // host and replaces only closed, which always reports 1.
    static host_backend closed_window = host_null;
    closed_window.closed = [] { return 1; };
    host = &closed_window;
    int pulses = 0;
    bool previous = false;
    for (int n = 0; n < 6; n++) {
        pass({});
        const bool caps = keys_down() == "c";
        if (n) {
            EXPECT_NE(caps, previous) << "pass " << n;
        }
        previous = caps;
        pulses += caps;
    }
    // Six alternating passes that start with caps up or down give exactly three passes with caps
    // shift.
    EXPECT_EQ(pulses, 3);
}

TEST_F(input_test, key_repeat_fires_first_then_after_32_passes) {
    std::string fired;
    // Held for 36 passes: it fires on pass 0, stays quiet for passes 1 to 31, then fires on every
    // pass from 32 on.
    for (int n = 0; n < 36; n++) {
        pass({HK_DOWN});
        fired += window_keyrepeat(host, HK_DOWN) ? '1' : '0';
    }
    EXPECT_EQ(fired, "1" + std::string(31, '0') + "1111");
    pass({});
    EXPECT_EQ(window_keyrepeat(host, HK_DOWN), 0);
    pass({HK_DOWN});
    EXPECT_EQ(window_keyrepeat(host, HK_DOWN), 1) << "a new press fires at once";
    // HK_COUNT is outside the key range and never fires.
    EXPECT_EQ(window_keyrepeat(host, HK_COUNT), 0);
}

TEST_F(input_test, pointer_sample_undoes_the_crt_curvature) {
    mouse_t sample;
    ZX_CRT = 1;
    // (192, 152) is the centre of the canvas, where the curvature correction moves nothing.
    host_null_pointer(192, 152, HOST_RIGHT | HOST_MIDDLE);
    mouse(&sample);
    EXPECT_EQ(sample.x, 192);
    EXPECT_EQ(sample.y, 152);
    EXPECT_EQ(sample.left, 0);
    EXPECT_EQ(sample.right, 1);
    EXPECT_EQ(sample.middle, 1);
    EXPECT_EQ(sample.buttons, HOST_RIGHT | HOST_MIDDLE);
    host_null_pointer(10, 10, HOST_LEFT);
    mouse(&sample);
    EXPECT_LT(sample.x, 10) << "near a corner the position moves outwards";
    EXPECT_LT(sample.y, 10);
    EXPECT_EQ(sample.left, 1);
    ZX_CRT = 0;
    // mouse() reads the position again from the host, so with the CRT off the same pointer comes
    // back uncorrected.
    mouse(&sample);
    EXPECT_EQ(sample.x, 10);
    EXPECT_EQ(sample.y, 10);
    // The shape set by mouse_cursor is returned at once and carried by the next sample.
    EXPECT_EQ(mouse_cursor(HOST_HAND), HOST_HAND);
    EXPECT_EQ(mouse(&sample)->shape, HOST_HAND);
    mouse_cursor(HOST_ARROW);
    // Puts the pointer and the shape back to their rest state for later tests.
    host_null_pointer(0, 0, 0);
}
