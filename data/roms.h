// ROM images: the Sinclair/Amstrad ones embedded at build time, the rest found at run time.
#pragma once
#include <cstdint>

extern "C" const uint8_t rom48[], rom128[], romplus2[], romplus3[], romsebasic[];

// Reads a ROM image Debian does not ship from the folder "roms" beside the executable or
// from $ORVANTIC_ROMS; returns null when no file of that name and size is found.
// Each path is tried once and the image kept for the whole run.
const uint8_t* rom_file(const char* name, int size);

const uint8_t* rompentagon128();  // "pentagon.rom", 32 KiB
const uint8_t* romtrdos503();     // "trdos.rom", 16 KiB
const uint8_t* romplus2c();       // "plus2c-0.rom", 16 KiB
const uint8_t* romlg18v07();      // "lg18v07.rom", 16 KiB: the letter-mode 48 BASIC
