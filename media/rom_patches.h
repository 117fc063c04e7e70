// The machine's working copy of the ROM and the changes made to it.
#pragma once

extern int rom_patches;  // bit 0 turbo loader patch applied, bit 1 letter-mode ROM swapped in

// Fills `rom` with the images of the current model (the alternative set with ZX_ALTROMS) and
// clears `rom_patches`; the only place that fills it.
void rom_restore();
// Patches the 48 BASIC tape loader for the shortened pulses the tape deck then plays; once.
void rom_patch_turbo();
// Once per frame: swaps in the letter-mode 48 BASIC when a reset or the "KL" command asked for it
// and the machine waits for a key in that ROM.
void rom_patch_klmode();
// Where the 48 BASIC ROM of the current model lies in `rom`.
int rom_basic_slot();
