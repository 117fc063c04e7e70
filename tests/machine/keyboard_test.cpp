// Keyboard matrix and joystick mappings, read back through port 0xFE and the joystick ports as a
// program reads them.
#include "cpu_io.h"
#include <gtest/gtest.h>
#include <string>

using namespace cpu_io;

namespace {

// Codes 0 to 9 give the digits, 10 to 35 the letters A to Z, and 36 to 39 index "_ecs", so code 12
// gives 'C' and code 38 gives 'c'.
char key_character(int code) {
    if (code < 10) return '0' + code;
    if (code < 36) return 'A' + code - 10;
    return "_ecs"[code - 36];
}

}  // namespace

// Releasing before each press leaves one key down at a time, so keys_down must return exactly that
// key's single character for every code from 0 to 39.
TEST(keyboard, every_key_code_reaches_its_own_half_row_bit) {
    settings_guard guard;
    boot_model(48);
    for (int code = 0; code < 40; code++) {
        keymap_release();
        keymap_press(code);
        EXPECT_EQ(keys_down(), std::string(1, key_character(code))) << "key code " << code;
    }
    keymap_release();
    // ZXKEY_WITH_CAPS presses code 5 together with the key that key_character shows as 'c', so two
    // characters come back.
    keymap_press(ZXKEY_WITH_CAPS | 5);
    EXPECT_EQ(keys_down(), "5c") << "CAPS SHIFT + 5";
}

TEST(keyboard, address_lines_low_select_half_rows_and_the_browser_hides_them) {
    settings_guard guard;
    boot_model(128);
    // P sits in a different half row from CAPS SHIFT, so the ports below tell which half rows each
    // address selects.
    keymap_press(ZXKEY_CAPS);
    keymap_press(ZXKEY_A + 'P' - 'A');
    EXPECT_EQ(in(0xFEFE) & 0x1F, 0x1E) << "A8 low: CAPS SHIFT is bit 0";
    EXPECT_EQ(in(0xFFFE) & 0x1F, 0x1F) << "no address line low: no key";
    // The bits of the selected half rows are ANDed, so two keys on bit 0 still clear only that one
    // bit and the result is 0x1E.
    EXPECT_EQ(in(0xDEFE) & 0x1F, 0x1E) << "A8 and A13 low: CAPS SHIFT and P share bit 0";
    // With every address line from A8 to A15 low, all half rows are read at once.
    EXPECT_EQ(in(0x00FE) & 0x1F, 0x1E);
    active = 1;
    EXPECT_EQ(in(0x00FE) & 0x1F, 0x1F) << "with the browser open the machine sees no key";
}

TEST(joystick, every_mapping_presses_its_keys_and_drives_kempston_and_fuller) {
    settings_guard guard;
    ZX_MOUSE = 0;
    ZX_GUNSTICK = 0;
    ZX_ULAPLUS = 0;
    boot_model(48);
    // Keys for left, right, up, down, fire; "c" marks CAPS SHIFT pressed with the key.
    struct { int mode; const char* keys[5]; } const mappings[] = {
        {1, {"1", "2", "4", "3", "5"}},      {2, {"6", "7", "9", "8", "0"}},
        {3, {"c5", "c8", "c7", "c6", "c0"}}, {4, {"O", "P", "Q", "A", "M"}},
        {5, {"O", "P", "1", "Q", "M"}},      {6, {"K", "L", "A", "Z", "M"}},
        {7, {"Z", "X", "P", "L", "0"}},      {8, {"B", "N", "Q", "A", "M"}},
        {9, {"I", "P", "Q", "Z", "M"}},      {10, {"I", "P", "1", "Z", "M"}},
        {11, {"6", "7", "0", "O", "M"}},     {12, {"Q", "W", "O", "K", "C"}},
    };
    // Per signal: Kempston port value and Fuller port value.
    const uint8_t kempston_value[5] = {0x02, 0x01, 0x08, 0x04, 0x10};
    // The Fuller value is active low and clears one bit per signal, for example 0xFE for up and
    // 0x7F for fire. The Kempston value is active high with one bit set.
    const uint8_t fuller_value[5] = {0xFB, 0xF7, 0xFE, 0xFD, 0x7F};
    const char* signal_name[5] = {"left", "right", "up", "down", "fire"};
    // Each mapping drives only one signal per pass after a release, so the keys, the Kempston
    // value and the Fuller value all belong to that signal alone.
    for (const auto& m : mappings) {
        ZX_JOYSTICK = m.mode;
        for (int s = 0; s < 5; s++) {
            keymap_release();
            const int left = s == 0, right = s == 1, up = s == 2, down = s == 3, fire = s == 4;
            ZXJoysticks(up, down, left, right, fire);
            const std::string context = "mapping " + std::to_string(m.mode) + " " + signal_name[s];
            EXPECT_EQ(keys_down(), sorted(m.keys[s])) << context;
            EXPECT_EQ(in(0x001F), kempston_value[s]) << context;
            EXPECT_EQ(in(0x007F), fuller_value[s]) << context;
        }
    }
    // With mapping 0 even all five signals press nothing, and the ports read their idle values, 0
    // for Kempston and 0xFF for Fuller.
    ZX_JOYSTICK = 0;
    keymap_release();
    ZXJoysticks(1, 1, 1, 1, 1);
    EXPECT_EQ(keys_down(), "") << "joystick off";
    EXPECT_EQ(in(0x001F), 0);
    EXPECT_EQ(in(0x007F), 0xFF);
}
