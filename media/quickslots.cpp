// Quick slots: copies of the emulation's working state, taken and restored within a frame (quick
// save and load, and run-ahead twice a frame). Every item is plain data, copied as it is; the
// slots are allocated once. The ROM image, the tape's pulse list and the media list stay out:
// of the tape only the deck's place on it is kept.
#include <algorithm>
#include <cstring>
#include "machine/display.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/sound.h"
#include "media/disk_state.h"
#include "media/rom_patches.h"
#include "media/state.h"
#include "media/tape_deck.h"

// Each item has the type of the global it copies.
#define SLOT(name) decltype(::name) name

struct tape_place {              // the deck's variables, without the pulse list they refer to
    SLOT(voc_pos); SLOT(q); SLOT(voc_count); SLOT(voc_units); SLOT(mic); SLOT(mic_on);
    SLOT(tape_tstate); SLOT(tape_level); SLOT(tape_ticks); SLOT(tape_hz);
    SLOT(tape_has_turbo); SLOT(tape_issue2);
    SLOT(autoplay); SLOT(autostop); SLOT(autoplay_freq); SLOT(autoplay_last); SLOT(autoplay_numreads);
    SLOT(tape_frames);
};

struct quickslot {
    bool saved;
    // processor and timing
    SLOT(cpu); SLOT(pins); SLOT(int_counter); SLOT(zx_int); SLOT(ticks); SLOT(rom_patches);
    SLOT(ZX_TS); SLOT(ZX_FREQ); SLOT(ZX); SLOT(ZX_PENTAGON);
    // memory map and RAM
    SLOT(page128); SLOT(page2a); SLOT(MEMr); SLOT(MEMw); SLOT(floating_bus);
    uint8_t ram[0x40000];
    // picture
    SLOT(ZXFlashFlag); SLOT(ZXBorderColor); SLOT(ZXPalette);
    SLOT(ulaplus_enabled); SLOT(ulaplus_grayscale); SLOT(ulaplus_mode); SLOT(ulaplus_data); SLOT(ulaplus_registers);
    // inputs
    SLOT(keymap); SLOT(issue2); SLOT(kempston); SLOT(fuller); SLOT(kempston_mouse); SLOT(ear); SLOT(spk);
    // sound
    SLOT(buzz); SLOT(ay); SLOT(ayumi); SLOT(ay_registers); SLOT(ay_current_reg);
    SLOT(ay_clock_divider); SLOT(ay_hold_fast); SLOT(ay_hold_accurate);
    // tape
    tape_place tape;
};
#undef SLOT

static quickslot quicksaves[quickslot_count];

static tape_place tape_place_save() {
    return {voc_pos, q, voc_count, voc_units, mic, mic_on, tape_tstate, tape_level, tape_ticks, tape_hz,
            tape_has_turbo, tape_issue2, autoplay, autostop, autoplay_freq, autoplay_last, autoplay_numreads, tape_frames};
}

// The tape may have been changed since the save: the position stays inside the one in the deck.
static void tape_place_load(const tape_place& t) {
    voc_pos = std::min(t.voc_pos, voc_len);
    q = t.q;
    voc_count = t.voc_count;
    voc_units = t.voc_units;
    mic = t.mic;
    mic_on = t.mic_on;
    tape_tstate = t.tape_tstate;
    tape_level = t.tape_level;
    tape_ticks = t.tape_ticks;
    tape_hz = t.tape_hz;
    tape_has_turbo = t.tape_has_turbo;
    tape_issue2 = t.tape_issue2;
    autoplay = t.autoplay;
    autostop = t.autostop;
    autoplay_freq = t.autoplay_freq;
    autoplay_last = t.autoplay_last;
    autoplay_numreads = t.autoplay_numreads;
    tape_frames = t.tape_frames;
}

void quicksave(int slot) {
    if (slot < 0 || slot >= quickslot_count) return;
    quickslot& s = quicksaves[slot];
    s.saved = true;
    s.cpu = cpu;
    s.pins = pins;
    s.int_counter = int_counter;
    s.zx_int = zx_int;
    s.ticks = ticks;
    s.rom_patches = rom_patches;
    s.ZX_TS = ZX_TS;
    s.ZX_FREQ = ZX_FREQ;
    s.ZX = ZX;
    s.ZX_PENTAGON = ZX_PENTAGON;
    s.page128 = page128;
    s.page2a = page2a;
    memcpy(s.MEMr, MEMr, sizeof s.MEMr);
    memcpy(s.MEMw, MEMw, sizeof s.MEMw);
    s.floating_bus = floating_bus;
    memcpy(s.ram, mem, sizeof s.ram);
    s.ZXFlashFlag = ZXFlashFlag;
    s.ZXBorderColor = ZXBorderColor;
    memcpy(s.ZXPalette, ZXPalette, sizeof s.ZXPalette);
    s.ulaplus_enabled = ulaplus_enabled;
    s.ulaplus_grayscale = ulaplus_grayscale;
    s.ulaplus_mode = ulaplus_mode;
    s.ulaplus_data = ulaplus_data;
    memcpy(s.ulaplus_registers, ulaplus_registers, sizeof s.ulaplus_registers);
    memcpy(s.keymap, keymap, sizeof s.keymap);
    s.issue2 = issue2;
    s.kempston = kempston;
    s.fuller = fuller;
    s.kempston_mouse = kempston_mouse;
    s.ear = ear;
    s.spk = spk;
    s.buzz = buzz;
    s.ay = ay;
    s.ayumi = ayumi;
    memcpy(s.ay_registers, ay_registers, sizeof s.ay_registers);
    s.ay_current_reg = ay_current_reg;
    s.ay_clock_divider = ay_clock_divider;
    s.ay_hold_fast = ay_hold_fast;
    s.ay_hold_accurate = ay_hold_accurate;
    s.tape = tape_place_save();
    disks_quicksave(slot);
}

// The paging registers go back through their ports first, for what the ports do besides mapping
// memory (the +3 drive motor); the saved page tables then replace whatever mapping they made.
void quickload(int slot) {
    if (slot < 0 || slot >= quickslot_count || !quicksaves[slot].saved) return;
    const quickslot& s = quicksaves[slot];
    ZX_TS = s.ZX_TS;
    ZX = s.ZX;
    ZX_PENTAGON = s.ZX_PENTAGON;
    page128 = s.page128;
    ZX_FREQ = s.ZX_FREQ;
    if (ZX >= 128 && !(page128 & 0x20)) port_0x7ffd_unguarded(page128);
    port_0x1ffd(s.page2a);
    page2a = s.page2a;
    cpu = s.cpu;
    pins = s.pins;
    int_counter = s.int_counter;
    zx_int = s.zx_int;
    ticks = s.ticks;
    rom_patches = s.rom_patches;
    memcpy(MEMr, s.MEMr, sizeof s.MEMr);
    memcpy(MEMw, s.MEMw, sizeof s.MEMw);
    floating_bus = s.floating_bus;
    memcpy(mem, s.ram, sizeof s.ram);
    ZXFlashFlag = s.ZXFlashFlag;
    ZXBorderColor = s.ZXBorderColor;
    memcpy(ZXPalette, s.ZXPalette, sizeof s.ZXPalette);
    ulaplus_enabled = s.ulaplus_enabled;
    ulaplus_grayscale = s.ulaplus_grayscale;
    ulaplus_mode = s.ulaplus_mode;
    ulaplus_data = s.ulaplus_data;
    memcpy(ulaplus_registers, s.ulaplus_registers, sizeof ulaplus_registers);
    memcpy(keymap, s.keymap, sizeof keymap);
    issue2 = s.issue2;
    kempston = s.kempston;
    fuller = s.fuller;
    kempston_mouse = s.kempston_mouse;
    ear = s.ear;
    spk = s.spk;
    buzz = s.buzz;
    ay = s.ay;
    ayumi = s.ayumi;
    memcpy(ay_registers, s.ay_registers, sizeof ay_registers);
    ay_current_reg = s.ay_current_reg;
    ay_clock_divider = s.ay_clock_divider;
    ay_hold_fast = s.ay_hold_fast;
    ay_hold_accurate = s.ay_hold_accurate;
    disks_quickload(slot);
    tape_place_load(s.tape);
}
