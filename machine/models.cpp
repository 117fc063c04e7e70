// Machine models: memory, page tables, the paging ports 0x7FFD/0x1FFD, boot and reset.
#include "machine/machine.h"
#include "machine/loader_skip.h"
#include "machine/display.h"
#include "machine/fdc.h"
#include "machine/wd1793.h"
#include "machine/ports.h"
#include "machine/sound.h"
#include "media/rom_patches.h"
#include "media/media.h"
#include "media/tape_deck.h"
#include "support/settings.h"
#include <cstring>
#include <vector>

// Compared by threshold: below 128 port 0x7FFD is ignored, 210 and up adds port 0x1FFD, and 300
// alone drives the floppy motor.
int ZX = 128;                    // model number
int ZX_PENTAGON = 0;             // Pentagon 128 variant of model 128
int ZX_TS = 70908;               // T-states per frame
int ZX_FREQ = 3546894;           // CPU clock
uint8_t* mem;                    // RAM banks 0-7
uint8_t* rom;                    // ROM slots 0-3
uint8_t* dum;                    // dummy page
uint8_t* MEMr[4];                // read page table
uint8_t* MEMw[4];                // write page table
uint8_t page128;                 // port 0x7FFD
uint8_t page2a;                  // port 0x1FFD
int issue2;                      // keyboard issue 2
// Indexed by T-state within the frame; an entry left at 0 means the ULA fetches nothing then, and
// the bus reads 0xFF.
uint16_t floating48[70908];      // ULA fetch address per T-state, 48K timing
uint16_t floating128[70908];     // same, 128K/+2 timing
const uint16_t* floating_bus;    // table of the current model

static std::vector<uint8_t> ram_block(0x40000), rom_block(0x10000), dummy_block(0x4000);

static uint8_t* bank(int n) { return mem + n * 0x4000; }
static uint8_t* rom_slot(int n) { return rom + n * 0x4000; }

// The ULA fetches a pixel byte and its attribute, then the next pair, during the first
// 4 of every 8 T-states of a paper line; the other 4 T-states leave the bus idle.
static void floating_build(uint16_t* table, int base, int line_length) {
    memset(table, 0, sizeof(floating48));
    for (int i = 0; i < 192; i++) {
        // For screen line i = 65, (64 << 5) + (1 << 8) + (0 << 2) gives pixel row 0x4900, and the
        // attribute row is 0x5800 + 8 × 32 = 0x5900.
        int pixel = 0x4000 + ((i & 0xC0) << 5) + ((i & 7) << 8) + ((i & 0x38) << 2);
        int attr = 0x5800 + (i >> 3) * 32;
        for (int g = 0; g < 16; g++) {
            uint16_t* t = table + base + line_length * i + 8 * g;
            t[0] = pixel + 2 * g;
            t[1] = attr + 2 * g;
            t[2] = pixel + 2 * g + 1;
            t[3] = attr + 2 * g + 1;
        }
    }
}

// Bypasses the lock bit, for reset and config. Slot 3 gets bank value & 7. Slot 0 reads ROM 0 or 1
// by bit 4, or ROM 2 or 3 when page2a has bit 2 set and bit 0 clear: page2a 0x04 with value 0x10
// gives ROM slot 3.
void port_0x7ffd_unguarded(uint8_t value) {
    page128 = value;
    MEMr[3] = MEMw[3] = bank(value & 7);
    int high_rom = (page2a & 5) == 4 ? 2 : 0;
    MEMr[0] = rom_slot(high_rom + ((value >> 4) & 1));
}

void port_0x7ffd(uint8_t value) {
    // Once a write sets bit 5, it stays in page128 and later writes are dropped until a reset.
    if (ZX < 128 || (page128 & 0x20)) return;
    port_0x7ffd_unguarded(value);
}

// All-RAM configurations of port 0x1FFD, by bits 1-2.
static constexpr int special_banks[4][4] = {
    {0, 1, 2, 3}, {4, 5, 6, 7}, {4, 5, 6, 3}, {4, 7, 6, 3},
};

void port_0x1ffd(uint8_t value) {
    if (ZX < 210) return;
    page2a = value;
    if (value & 1) {
        const int* banks = special_banks[(value >> 1) & 3];
        for (int q = 0; q < 4; q++) MEMr[q] = MEMw[q] = bank(banks[q]);
    } else {
        // Reapplies the latched 0x7FFD value, so slots 0 and 3 leave the all-RAM map and the ROM
        // choice follows the new bit 2. This is skipped while the lock bit is set.
        if (!(page128 & 0x20)) port_0x7ffd_unguarded(page128);
        MEMr[1] = MEMw[1] = bank(5);
        MEMr[2] = MEMw[2] = bank(2);
        MEMw[0] = dum;
    }
    if (ZX == 300) {
        // A negative count loops the motor sound until a write with bit 3 clear sets its count to
        // 0.
        play('moto', (value & 8) ? -1 : 0);
        fdc_motor(value & 8);
    }
}

// The steps are cumulative by model. Above 15 gives ROM, bank 5 and dummy reads in slots 2-3 with
// a 69888-T-state frame. 48 and up read banks 2 and 0 there. 128 and up resets 0x7FFD and uses
// 70908 T-states. Pentagon then overrides the timing, and 210 and up resets 0x1FFD.
void config(int model) {
    static bool floating_built = false;
    if (model > 15) {
        issue2 = 1;
        page128 = 0x20;
        page2a = 0x80;
        MEMr[0] = rom_slot(0), MEMr[1] = bank(5), MEMr[2] = dum, MEMr[3] = dum;
        MEMw[0] = dum, MEMw[1] = bank(5), MEMw[2] = bank(2), MEMw[3] = bank(0);
        ZX_TS = 69888;
        ZX_FREQ = 3500000;
    }
    if (model >= 48) {
        issue2 = 0;
        MEMr[2] = bank(2);
        MEMr[3] = bank(0);
    }
    if (model >= 128) {
        page128 = 0;
        if (ZX >= 128) port_0x7ffd_unguarded(0);
        ZX_TS = 70908;
        ZX_FREQ = 3546894;
    }
    if (ZX_PENTAGON) {
        ZX_TS = 71680;
        ZX_FREQ = 3500000;
    }
    if (model >= 210) {
        page2a = 0;
        port_0x1ffd(0);
    }
    if (!floating_built) {
        floating_build(floating48, 14340, 224);
        floating_build(floating128, 14366, 228);
        floating_built = true;
    }
    // Models up to 48 use the 48K table and models up to 200 the 128K one; larger models and the
    // Pentagon have none.
    floating_bus = model <= 48 ? floating48 : model <= 200 ? floating128 : nullptr;
    if (ZX_PENTAGON) floating_bus = nullptr;
}

void z80_quickreset(int keep) {
    cpu.i = 0;
    cpu.r = 0;
    pins = z80_prefetch(&cpu, 0);
    if (keep) return;
    cpu.af = cpu.bc = cpu.de = cpu.hl = 0xFFFF;
    cpu.af2 = cpu.bc2 = cpu.de2 = cpu.hl2 = 0xFFFF;
    cpu.ix = cpu.iy = cpu.sp = cpu.wz = 0xFFFF;
}

void (*eject_record)();           // catalogue entry of the ejected media

void eject() {
    Reset1793(2);
    fdc_reset();
    tape_reset();
    media_reset();
    if (eject_record) eject_record();
}

// Bit 0 of flags keeps the inserted disks and resets only the controller; without it every medium
// is ejected. Port 0x1FFD is reset first, so the 0x7FFD reset after it sets slots 0 and 3 whatever
// the lock had been.
void reset(int flags) {
    ZX_KLMODE_PATCH_NEEDED = ZX_KLMODE != 0;
    if (ZX == 128) {
        page2a = 0x80;
    } else {
        ZX_PENTAGON = 0;
        if (ZX < 210) {
            page2a = 0x80;
        } else {
            page2a = 0;
            port_0x1ffd(0);
        }
    }
    if (ZX > 127) {
        page128 = 0;
        port_0x7ffd_unguarded(0);
    } else {
        page128 = 0x20;
    }
    pins = z80_prefetch(&cpu, 0);
    pins = 0;
    cpu.i = cpu.r = 0;
    ticks = 0;
    zx_int = 0;
    int_counter = 0;
    sound_reset();
    ula_reset();
    ports_reset();
    tape_reset_state();
    if (flags & 1) Reset1793(0);
    else eject();
}

void boot(int model, int flags) {
    if (model) ZX = model;
    mem = ram_block.data();
    rom = rom_block.data();
    dum = dummy_block.data();
    if (ZX != 128) ZX_PENTAGON = 0;
    config(ZX);
    pins = z80_reset(&cpu);
    sound_boot();
    loader_skip_forget();         // a new program: the loops learnt were another's
    static bool first_boot = true;
    fdc_reset();
    if (first_boot) Reset1793(1);
    first_boot = false;
    rom_restore();
    reset(flags);
    z80_quickreset(0);
}

// A 16K image boots a 48, 32K a 128 and 64K a 210. A null pointer or any other length returns 0
// and changes nothing. The image is copied after boot, so it replaces what boot left in the ROM
// slots.
int rom_load(const uint8_t* data, int length) {
    if (!data || (length != 0x4000 && length != 0x8000 && length != 0x10000)) return 0;
    boot(length == 0x10000 ? 210 : length == 0x8000 ? 128 : 48, 0);
    ZXBorderColor = 0;
    memcpy(rom, data, length);
    pins = z80_prefetch(&cpu, 0);
    pins = 0;
    return 1;
}
