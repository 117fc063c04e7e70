// The machine's working copy of the ROM and the changes made to it.
#pragma once

extern int rom_patches;  // bit 0 turbo loader patch applied, bit 1 letter-mode ROM swapped in

// Fills `rom` with the images of the current model; the only place that does.
void rom_restore();
