// Test helpers: drive the port map as the CPU does, with IN and OUT instructions run from RAM on
// the real core, and a guard that puts back the settings a test changes.
#pragma once
#include "frontend/app.h"
#include "frontend/input.h"
#include "support/settings.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace cpu_io {

constexpr uint16_t code_address = 0x6000;    // bank 5: RAM on every model and in every paging
constexpr uint16_t result_address = 0x7000;

inline void poke(uint16_t address, uint8_t value) { MEMw[address >> 14][address & 0x3FFF] = value; }
inline uint8_t peek(uint16_t address) { return MEMr[address >> 14][address & 0x3FFF]; }

// Copies the instructions to `memory` (which the CPU sees at `address`), adds JR $ and runs them.
inline void execute_at(uint8_t* memory, uint16_t address, std::initializer_list<uint8_t> code) {
    for (uint8_t byte : code) *memory++ = byte;
    memory[0] = 0x18;  // JR $
    memory[1] = 0xFE;
    pins = z80_prefetch(&cpu, address);
    run(80);
}

inline void execute(std::initializer_list<uint8_t> code) {
    execute_at(&MEMw[code_address >> 14][code_address & 0x3FFF], code_address, code);
}

// LD BC,port / IN A,(C) / LD (result),A
inline uint8_t in(uint16_t port) {
    execute({0x01, uint8_t(port), uint8_t(port >> 8), 0xED, 0x78, 0x32, uint8_t(result_address), uint8_t(result_address >> 8)});
    return peek(result_address);
}

// LD BC,port / LD A,value / OUT (C),A
inline void out(uint16_t port, uint8_t value) {
    execute({0x01, uint8_t(port), uint8_t(port >> 8), 0x3E, value, 0xED, 0x79});
}

// T-states from the start of `in` to the T-state its port read happens on, found by watching the
// tape input, which the ULA asks at the moment of the read.
inline uint64_t in_read_delay() {
    static uint64_t read_at;
    uint8_t (*tape)() = ula_tape_level;
    ula_tape_level = [] { read_at = ticks; return uint8_t(0); };
    ticks = 0;
    in(0xFFFE);
    ula_tape_level = tape;
    return read_at;
}

// The half-rows as the hardware wires them: port with one address line low, keys from bit 0.
// 'e' ENTER, 'c' CAPS SHIFT, '_' SPACE, 's' SYMBOL SHIFT.
struct half_row {
    uint16_t port;
    const char* keys;
};
constexpr half_row half_rows[8] = {
    {0xF7FE, "12345"}, {0xEFFE, "09876"}, {0xFBFE, "QWERT"}, {0xDFFE, "POIUY"},
    {0xFDFE, "ASDFG"}, {0xBFFE, "eLKJH"}, {0xFEFE, "cZXCV"}, {0x7FFE, "_sMNB"},
};

inline std::string sorted(std::string keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The keys a program finds down when it scans the keyboard, in character order.
inline std::string keys_down() {
    std::string down;
    for (const half_row& row : half_rows) {
        const uint8_t value = in(row.port);
        for (int bit = 0; bit < 5; bit++)
            if (!(value & (1 << bit))) down += row.keys[bit];
    }
    return sorted(down);
}

// Boots a model (the Pentagon is model 128 with the flag set) with no key down.
inline void boot_model(int model, int pentagon = 0) {
    setenv("ORVANTIC_ROMS", ORVANTIC_SHARED "/roms", 0);
    ZX_PENTAGON = pentagon;
    boot(model, 0);
    keymap_release();
}

// Puts back every setting and global input state the port tests change.
struct settings_guard {
    int joystick = ZX_JOYSTICK, mouse = ZX_MOUSE, ulaplus = ZX_ULAPLUS, gunstick = ZX_GUNSTICK;
    int pentagon = ZX_PENTAGON, crt = ZX_CRT, devtools = ZX_DEVTOOLS, was_active = active;
    mouse_t pointer = mouse_sample;
    uint8_t (*tape)() = ula_tape_level;
    ~settings_guard() {
        ZX_JOYSTICK = joystick, ZX_MOUSE = mouse, ZX_ULAPLUS = ulaplus, ZX_GUNSTICK = gunstick;
        ZX_PENTAGON = pentagon, ZX_CRT = crt, ZX_DEVTOOLS = devtools, active = was_active;
        mouse_sample = pointer;
        ula_tape_level = tape;
        keymap_release();
        kempston = 0;
        fuller = 0xFF;
    }
};

}  // namespace cpu_io
