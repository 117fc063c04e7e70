// Host input, once per main-loop pass: the keyboard matrix from the host keys, the joystick signals
// from the cursor keys, Tab and the first gamepad, the pointer sample, and the function keys' commands.
#include "frontend/input.h"
#include "frontend/commands.h"
#include "support/settings.h"
#include "kits/host/host.h"
#include "machine/keyboard.h"
#include <algorithm>

static int close_phase;                   // alternates while the window is closed
static int repeat_counters[HK_COUNT];     // passes each key has been held, for window_keyrepeat

// Host keys standing for Spectrum keys while held, besides the letters and digits, which are their own.
struct key_binding {
    int host_key;
    int zx_key;
};
static constexpr key_binding named_keys[] = {
    {HK_SPACE, ZXKEY_SPACE},
    {HK_ENTER, ZXKEY_ENTER},
    {HK_SHIFT, ZXKEY_CAPS},
    {HK_CONTROL, ZXKEY_SYMBOL},
    {HK_BACKSPACE, ZXKEY_WITH_CAPS | ZXKEY_0},  // DELETE
    {HK_ALT, ZXKEY_0 + 6},
};

// Function keys and their commands, in priority order: a later match replaces an earlier one.
struct function_key {
    int host_key;
    int while_held;              // posts on every pass the key is held, not only when it goes down
    uint32_t code;
};
static constexpr function_key function_keys[] = {
    {HK_ESCAPE, 0, 'ESC'}, {HK_F1, 1, 'F1'},     {HK_F2, 0, 'F2'},   {HK_F3, 0, 'prev'},
    {HK_F4, 0, 'next'},    {HK_F5, 0, 'F5'},     {HK_F6, 0, 'RUN'},  {HK_F7, 0, 'ISSU'},
    {HK_F8, 0, 'ffwd'},    {HK_F9, 0, 'F9'},     {HK_F11, 0, 'F11'}, {HK_F12, 0, 'F12'},
    {HK_PRINTSCREEN, 0, 'PIC1'},
};

static void keyboard_keys() {
    for (int key = '0'; key <= '9'; key++)
        if (host->key_held(key)) keymap_press(ZXKEY_0 + key - '0');
    for (int key = 'A'; key <= 'Z'; key++)
        if (host->key_held(key)) keymap_press(ZXKEY_A + key - 'A');
    for (const key_binding& binding : named_keys)
        if (host->key_held(binding.host_key)) keymap_press(binding.zx_key);
}

static void joystick(int pad) {
    ZXJoysticks(host->key_held(HK_UP) || (pad & 1), host->key_held(HK_DOWN) || (pad & 2),
                host->key_held(HK_LEFT) || (pad & 4), host->key_held(HK_RIGHT) || (pad & 8),
                host->key_held(HK_TAB) || (pad & 16));
}

static void function_key_commands() {
    for (const function_key& f : function_keys) {
        if (!(f.while_held ? host->key_held(f.host_key) : host->key_pressed(f.host_key))) continue;
        cmdkey = f.host_key == HK_F9 && host->key_held(HK_SHIFT) ? 'AY' : f.code;
    }
}

void input() {
    keymap_release();
    mouse(&mouse_sample);
    const int pad = gamepad();
    // Developer mode keeps the keyboard for the emulator's own tools.
    if (!ZX_DEVTOOLS) {
        joystick(pad);
        keyboard_keys();
    }
    // After the window is closed the machine still runs to a safe point; a pulsing CAPS SHIFT
    // breaks a program out of a wait for a key.
    if (host->closed() && (close_phase ^= 1)) keymap_press(ZXKEY_CAPS);
    function_key_commands();
}

mouse_t* mouse(mouse_t* sample) {
    int px = 0, py = 0;
    const int buttons = host->pointer(&px, &py);
    if (ZX_CRT) {
        // The inverse of the CRT shader's barrel distortion, so the pointer lands where the user sees it.
        const float u = px / 384.0f - 0.5f, v = py / 304.0f - 0.5f, k = 8.2f;
        sample->x = (int)((0.5f + u * (1 + (v / k) * (v / k))) * 384);
        sample->y = (int)((0.5f + v * (1 + (u / k) * (u / k))) * 304);
    } else {
        sample->x = px;
        sample->y = py;
    }
    sample->left = buttons & HOST_LEFT ? 1 : 0;
    sample->right = buttons & HOST_RIGHT ? 1 : 0;
    sample->middle = buttons & HOST_MIDDLE ? 1 : 0;
    sample->buttons = buttons;
    sample->shape = host->pointer_shape(-1);
    return sample;
}

int mouse_cursor(int shape) {
    return mouse_sample.shape = host->pointer_shape(shape);
}

int window_keyrepeat(const host_backend* window, int key) {
    if (key <= 0 || key >= HK_COUNT) return 0;
    int& held = repeat_counters[key];
    held = window->key_held(key) ? std::min(held + 1, 33) : 0;
    return held == 1 || held > 32;
}
