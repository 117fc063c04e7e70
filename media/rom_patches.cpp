// The ROM copy: filled from the built-in images at every boot.
#include "media/rom_patches.h"
#include "machine/machine.h"
#include "data/roms.h"
#include "support/startup.h"
#include <cstring>

int rom_patches;  // patches present in the ROM copy

static void rom_put(int slot, const uint8_t* image, int slots) {
    memcpy(rom + slot * 0x4000, image, slots * 0x4000);
}

// The Pentagon's ROM pair is not part of Debian; without it the 128K pair stands in.
static const uint8_t* pentagon_rom_or_128() {
    static bool told = false;
    if (const uint8_t* image = rompentagon128()) return image;
    if (!told) alert("Warning", "Pentagon ROM not found: pentagon.rom (put it in the roms folder beside the program or in $ORVANTIC_ROMS)\n");
    told = true;
    return rom128;
}

// TR-DOS sits in slot 2 of the 128 and +2; when it is missing the slot reads as empty ROM.
static void put_trdos() {
    if (const uint8_t* image = romtrdos503()) rom_put(2, image, 1);
    else memset(rom + 0x8000, 0xFF, 0x4000);
}

void rom_restore() {
    rom_patches = 0;
    if (ZX >= 210) {
        rom_put(0, romplus3, 4);
    } else if (ZX == 200) {
        rom_put(0, romplus2, 2);
        put_trdos();
    } else if (ZX >= 128) {
        rom_put(0, ZX_PENTAGON ? pentagon_rom_or_128() : rom128, 2);
        put_trdos();
    } else {
        rom_put(0, rom48, 1);
    }
}
