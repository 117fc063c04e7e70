// The overlay's 8x8 font: glyphs sorted by code point, made at build time by tools/font_gen.cpp.
#pragma once
#include <cstdint>

// 8 rows of 8 pixels: the top row in the most significant byte, bit 7 of a row its leftmost pixel.
struct font_glyph {
    uint64_t code;  // Unicode code point
    uint64_t bits;
};

extern const font_glyph bescii_bit[];  // ascending code points; a last all-zero entry ends it
extern const int bescii_count;         // glyphs, the terminator not counted
