// Keyboard matrix and joystick interfaces: the Spectrum keys by code, and the stick seen as
// Kempston and Fuller ports plus the key layouts of the Sinclair, cursor and game-specific mappings.
#include "machine/keyboard.h"
#include "support/settings.h"

int keymap[5][5] = {             // keyboard half-rows, active low: no key down until the first input
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
};
uint8_t kempston;                // Kempston joystick port
uint8_t fuller = 0xFF;           // Fuller joystick port

// The half-rows: cell, then the keys from bit 0 up.
struct half_row {
    uint8_t row, column;
    char keys[6];                // '\n' ENTER, 'c' CAPS SHIFT, ' ' SPACE, 's' SYMBOL SHIFT
};
static constexpr half_row half_rows[8] = {
    {1, 1, "12345"}, {1, 2, "09876"}, {2, 1, "QWERT"}, {2, 2, "POIUY"},
    {3, 1, "ASDFG"}, {3, 2, "\nLKJH"}, {4, 1, "cZXCV"}, {4, 2, " sMNB"},
};

static constexpr int key_code(char key) {
    if (key >= '0' && key <= '9') return ZXKEY_0 + key - '0';
    if (key >= 'A' && key <= 'Z') return ZXKEY_A + key - 'A';
    return key == ' ' ? ZXKEY_SPACE : key == '\n' ? ZXKEY_ENTER : key == 'c' ? ZXKEY_CAPS : ZXKEY_SYMBOL;
}

// Unused codes point at the spare cell [0][0] with a mask that changes nothing.
static constexpr std::array<keytbl_entry, 256> keytbl_build() {
    std::array<keytbl_entry, 256> table{};
    for (keytbl_entry& entry : table) entry = {0, 0, 0xFF};
    for (const half_row& h : half_rows)
        for (int bit = 0; bit < 5; bit++)
            table[key_code(h.keys[bit])] = {h.row, h.column, (uint8_t)~(1 << bit)};
    return table;
}
constexpr std::array<keytbl_entry, 256> keytbl = keytbl_build();

void keymap_release() {
    for (auto& row : keymap)
        for (int& cell : row) cell = 0xFF;
}

void keymap_press(int code) {
    if (code & ZXKEY_WITH_CAPS) keymap_press(ZXKEY_CAPS);
    const keytbl_entry& key = keytbl[code & 0x7F];
    keymap[key[0]][key[1]] &= key[2];
}

// Keys pressed by each ZX_JOYSTICK layout, in the order of the stick signals below.
enum { STICK_UP, STICK_DOWN, STICK_LEFT, STICK_RIGHT, STICK_FIRE };
static constexpr int caps(int code) { return ZXKEY_WITH_CAPS | code; }
static constexpr int letter(char c) { return ZXKEY_A + c - 'A'; }
static constexpr int joystick_keys[13][5] = {
    // up, down, left, right, fire
    {},                                                                        // 0 off
    {4, 3, 1, 2, 5},                                                           // 1 Sinclair 1-5
    {9, 8, 6, 7, 0},                                                           // 2 Sinclair 6-0 (Interface II)
    {caps(7), caps(6), caps(5), caps(8), caps(0)},                             // 3 cursor
    {letter('Q'), letter('A'), letter('O'), letter('P'), letter('M')},         // 4 QAOP M
    {1, letter('Q'), letter('O'), letter('P'), letter('M')},                   // 5
    {letter('A'), letter('Z'), letter('K'), letter('L'), letter('M')},         // 6
    {letter('P'), letter('L'), letter('Z'), letter('X'), 0},                   // 7
    {letter('Q'), letter('A'), letter('B'), letter('N'), letter('M')},         // 8
    {letter('Q'), letter('Z'), letter('I'), letter('P'), letter('M')},         // 9
    {1, letter('Z'), letter('I'), letter('P'), letter('M')},                   // 10
    {0, letter('O'), 6, 7, letter('M')},                                       // 11
    {letter('O'), letter('K'), letter('Q'), letter('W'), letter('C')},         // 12
};

// Each signal's bit in the Kempston port (set while active) and in the Fuller port (cleared).
static constexpr uint8_t kempston_bits[5] = {0x08, 0x04, 0x02, 0x01, 0x10};
static constexpr uint8_t fuller_bits[5] = {0x01, 0x02, 0x04, 0x08, 0x80};

void ZXJoysticks(int up, int down, int left, int right, int fire) {
    kempston = 0;
    fuller = 0xFF;
    if (!ZX_JOYSTICK) return;
    // A layout number from a hand-edited settings file beyond the table drives only the ports.
    const bool keys = ZX_JOYSTICK > 0 && ZX_JOYSTICK < 13;
    const int active[5] = {up, down, left, right, fire};
    for (int signal = STICK_UP; signal <= STICK_FIRE; signal++) {
        if (!active[signal]) continue;
        kempston |= kempston_bits[signal];
        fuller &= ~fuller_bits[signal];
        if (keys) keymap_press(joystick_keys[ZX_JOYSTICK][signal]);
    }
}
