// ULA display: one 384-pixel line of the picture per call, and the palette.
#pragma once
#include <cstdint>

struct bitmap_t;

extern const uint32_t ZXPaletteDef[64];  // standard colours in entries 0-15 (R,G,B,A bytes)
extern uint32_t ZXPalette[64];           // palette in use: BRIGHT x 8 + colour, or ULAplus
extern int ZXFlashFlag;                  // FLASH phase: set = ink and paper swapped
extern uint8_t ZXBorderColor;            // border colour 0-7
extern uint8_t ulaplus_enabled;          // ULAplus palette mode
extern uint8_t ulaplus_grayscale;        // palette writes store grey levels
extern uint8_t ulaplus_mode;             // register group of the last register-port write
extern uint8_t ulaplus_data;             // register index of the last register-port write
extern uint8_t ulaplus_registers[65];    // 64 palette registers, then the mode group value

void draw(bitmap_t* bitmap, int y);
// Exact timing draws to the beam: a frame's picture starts with beam_start (line 0 beginning at
// serving phase `origin`, lines of `line` T-states), beam_to draws whatever the beam has passed by
// `phase`, before the program changes what it shows and at the end of every line.
void beam_start(bitmap_t* bitmap, int origin, int line);
void beam_to(uint32_t phase);
void beam_stop();
void ula_reset();
// Stores ULAplus palette register `index` and its colour in ZXPalette.
void ulaplus_palette(int index, uint8_t value);
