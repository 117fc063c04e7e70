// The ROM copy: filled from the built-in images at every boot, then changed by the turbo loader
// patch and the letter-mode BASIC swap.
#include "media/rom_patches.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "media/tape_deck.h"
#include "data/roms.h"
#include "support/settings.h"
#include "support/startup.h"
#include <cstring>

int rom_patches;  // patches present in the ROM copy

static void rom_put(int slot, const uint8_t* image, int slots) {
    memcpy(rom + slot * 0x4000, image, slots * 0x4000);
}

// A ROM Debian does not ship is looked for at run time; the user hears once per run that it is missing.
static void rom_missing(bool* told, const char* what, const char* file) {
    if (!*told) alert("Warning", va("%s not found: %s (put it in the roms folder beside the program or in $ORVANTIC_ROMS)\n", what, file));
    *told = true;
}

// The Pentagon's ROM pair is not part of Debian; without it the 128K pair stands in.
static const uint8_t* pentagon_rom_or_128() {
    static bool told = false;
    if (const uint8_t* image = rompentagon128()) return image;
    rom_missing(&told, "Pentagon ROM", "pentagon.rom");
    return rom128;
}

// TR-DOS sits in slot 2 of the 128 and +2; when it is missing the slot reads as empty ROM.
static void put_trdos() {
    if (const uint8_t* image = romtrdos503()) rom_put(2, image, 1);
    else memset(rom + 0x8000, 0xFF, 0x4000);
}

int rom_basic_slot() {
    return ZX >= 210 ? 3 : ZX >= 128 ? 1 : 0;
}

// The +2c editor ROM in slot 0 with the bytes that make it work beside SE BASIC; 0 when the
// image is missing (the stock editor ROM then stays).
static int put_plus2c() {
    static bool told = false;
    const uint8_t* plus2c = romplus2c();
    if (!plus2c) {
        if (ZX >= 128) rom_missing(&told, "+2c ROM", "plus2c-0.rom");
        return 0;
    }
    rom_put(0, plus2c, 1);
    memcpy(rom + 0x26F1, rom128 + 0x26F1, 8);
    memcpy(rom + 0x274F, rom128 + 0x274F, 2);
    static constexpr struct { uint16_t at; uint8_t value; } bytes[] = {
        {0x0566, 0x36}, {0x37F6, 0x00}, {0x3864, 0x40}, {0x387A, 0x1B}, {0x1B38, 0x03},
    };
    for (auto b : bytes) rom[b.at] = b.value;
    return 1;
}

// The alternative set of the models up to the +2: the +2c editor and SE BASIC, keeping the
// 48K character set (the 16K keeps its stock BASIC).
static void put_alternative_roms() {
    const int editor = put_plus2c();
    rom_put(1, rom128 + 0x4000, 1);
    const int basic = rom_basic_slot();
    rom_put(basic, ZX == 16 ? rom48 : romsebasic, 1);
    memcpy(rom + basic * 0x4000 + 0x3D00, rom48 + 0x3D00, 760);
    if (editor && (ZX == 128 || ZX == 200)) memset(rom + 0x0240, 0, 3);
}

void rom_restore() {
    rom_patches = 0;
    if (ZX >= 210) {
        rom_put(0, romplus3, 4);
        return;
    }
    if (ZX == 200) {
        rom_put(0, romplus2, 2);
        put_trdos();
    } else if (ZX >= 128) {
        rom_put(0, ZX_PENTAGON ? pentagon_rom_or_128() : rom128, 2);
        put_trdos();
    } else {
        rom_put(0, rom48, 1);
    }
    if (ZX_ALTROMS) put_alternative_roms();
}

// The loader's timing constants, set for pulses of about a third of the ROM's lengths: a short
// wait before the pilot, a shorter pilot count and edge-loop start, and the edge thresholds.
static void rom_turbo_loader(uint8_t* basic) {
    static constexpr struct { uint16_t at; uint8_t bytes[3]; int length; } writes[] = {
        {0x0571, {0x21, 0x01, 0x00}, 3},   // LD HL,1: the wait after the first edge
        {0x0580, {0x06, 0x4E}, 2},         // LD B,0x4E: the pilot edge loop
        {0x0587, {0x3E, 0x63}, 2},         // LD A,0x63: the pilot pulse threshold
        {0x05E7, {0x3E, 0x01}, 2},         // LD A,1: the delay before each edge search
    };
    for (auto w : writes) memcpy(basic + w.at, w.bytes, w.length);
    for (uint16_t at : {0x05A6, 0x05C7, 0x05CF, 0x05D4}) basic[at] = (uint8_t)(basic[at] / 2.6);
}

// Never while the tape holds recorded pulses: the patched loader could not read them.
void rom_patch_turbo() {
    if ((rom_patches & 1) || tape_has_recording) return;
    rom_turbo_loader(rom + rom_basic_slot() * 0x4000);
    rom_patches |= 1;
}

// The ROM at 0x0000 by the paging registers (the special +2A/+3 paging maps RAM there).
static int rom_paged_in() {
    int slot = (page128 >> 4) & 1;
    if (ZX >= 210 && (page2a & 5) == 4) slot += 2;
    return slot;
}

static constexpr uint16_t sysvar_flags = 0x5C3B;
static constexpr uint16_t sysvar_flags2 = 0x5C6A;

// The letter-mode ROM keeps keywords typed letter by letter apart from the stock one by the mode
// bits of FLAGS and FLAGS2; ENTER makes the editor take the new mode at once.
static void rom_swap_klmode(const uint8_t* image) {
    const int basic = rom_basic_slot();
    rom_put(basic, image, 1);
    if (rom_patches & 1) rom_turbo_loader(rom + basic * 0x4000);
    rom_patches |= 2;
    uint8_t flags = MEMr[1][sysvar_flags & 0x3FFF], flags2 = MEMr[1][sysvar_flags2 & 0x3FFF];
    if (ZX_KLMODE) {
        flags2 &= ~0x20;
        flags &= 0x0C;
    } else {
        flags2 |= 0x20;
        flags &= ~0x0C;
    }
    MEMw[1][sysvar_flags & 0x3FFF] = flags;
    MEMw[1][sysvar_flags2 & 0x3FFF] = flags2;
    keymap_press(ZXKEY_ENTER);
}

void rom_patch_klmode() {
    if (ZX_PENTAGON || !ZX_KLMODE_PATCH_NEEDED || cpu.pc != 0x15E1) return;
    if (ZX >= 210 && (page2a & 1)) return;
    if (rom_paged_in() != rom_basic_slot()) return;
    ZX_KLMODE_PATCH_NEEDED = 0;
    static bool told = false;
    if (const uint8_t* image = romlg18v07()) rom_swap_klmode(image);
    else if (ZX_KLMODE) rom_missing(&told, "Letter-mode 48 BASIC ROM", "lg18v07.rom");
}
