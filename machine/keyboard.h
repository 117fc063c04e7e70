// Keyboard matrix and joystick interfaces: what the host's keys and stick look like to the machine.
#pragma once
#include <array>
#include <cstdint>

// The keyboard matrix: eight half-rows, each an active-low byte (bit n clear: key n is down,
// bit 0 the key nearest the keyboard's outer edge). Only these cells are used:
//   [1][1] A11 1 2 3 4 5        [1][2] A12 0 9 8 7 6
//   [2][1] A10 Q W E R T        [2][2] A13 P O I U Y
//   [3][1] A9  A S D F G        [3][2] A14 ENTER L K J H
//   [4][1] A8  CAPS Z X C V     [4][2] A15 SPACE SYMBOL M N B
extern int keymap[5][5];

// Spectrum key codes and their place in `keymap`: {row, column, AND mask}.
// A key code with bit 7 set stands for that key together with CAPS SHIFT.
enum {
    ZXKEY_0 = 0,        // 0-9 the digits
    ZXKEY_A = 10,       // 10-35 the letters A-Z
    ZXKEY_SPACE = 36,
    ZXKEY_ENTER = 37,
    ZXKEY_CAPS = 38,
    ZXKEY_SYMBOL = 39,
    ZXKEY_WITH_CAPS = 0x80,
};
using keytbl_entry = std::array<uint8_t, 3>;   // row, column, AND mask
extern const std::array<keytbl_entry, 256> keytbl;

extern uint8_t kempston;         // Kempston joystick port, active high: 0 right, 1 left, 2 down, 3 up, 4 fire
extern uint8_t fuller;           // Fuller joystick port, active low: 0 up, 1 down, 2 left, 3 right, 7 fire

void keymap_release();           // every half-row to 0xFF: no key down
void keymap_press(int code);     // presses a key code (and CAPS SHIFT when bit 7 is set)

// Applies the stick to the interface chosen by ZX_JOYSTICK (1-12: key layouts, see keyboard.cpp);
// in every mode but 0 the Kempston and Fuller ports follow the stick as well.
void ZXJoysticks(int up, int down, int left, int right, int fire);
