// Shared part of the tape reader fuzz targets: after a reader has run, the rendered tape is
// played and searched through, so that odd entries (zero counts, zero lengths) reach the deck.
#pragma once
#include "machine/machine.h"
#include "media/rom_patches.h"
#include "media/tape_deck.h"
#include "support/startup.h"
#include <cstddef>
#include <cstdint>

inline void tape_fuzz_begin(size_t size) {
    static bool booted = (boot(48, 0), true);   // memory for the loader detection to look at
    (void)booted;
    headless = 1;                // questions take their default answer, nothing blocks
    tape_reset();
    ticks = 0;
    rom_patches = size & 1;      // half of the inputs play with the turbo ROM shortening
    cpu.pc = 0x0500;
}

inline void tape_fuzz_play() {
    if (!voc_len) return;
    tape_play(1);
    for (int i = 0; i < 400 && mic_on; i++) {
        ticks += 1 + (i * 7919) % 80000;
        if (i % 16) mic_read();
        else tape_ula_read();
    }
    tape_next();
    tape_play(1);
    tape_prev();
    tape_play(1);
    ticks += 1000;
    mic_read();
}
