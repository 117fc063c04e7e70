// ULA display generation: border, paper, FLASH, BRIGHT and the ULAplus palette.
#include "machine/display.h"
#include "machine/machine.h"
#include "support/bitmap.h"
#include "support/settings.h"
#include "support/startup.h"
#include <algorithm>

const uint32_t ZXPaletteDef[64] = {
    rgba(0x1C, 0x19, 0x1C), rgba(0x00, 0x00, 0xAB), rgba(0xAB, 0x00, 0x00), rgba(0xAB, 0x00, 0xAB),
    rgba(0x00, 0xAB, 0x00), rgba(0x00, 0xAB, 0xAB), rgba(0xAB, 0xAB, 0x00), rgba(0xAB, 0xAB, 0xAB),
    rgba(0x1C, 0x19, 0x1C), rgba(0x00, 0x00, 0xFF), rgba(0xFF, 0x00, 0x00), rgba(0xFF, 0x00, 0xFF),
    rgba(0x00, 0xFF, 0x00), rgba(0x00, 0xFF, 0xFF), rgba(0xFF, 0xFF, 0x00), rgba(0xFF, 0xFF, 0xFF),
};
uint32_t ZXPalette[64];          // palette in use
int ZXFlashFlag;                 // FLASH phase
uint8_t ZXBorderColor;           // border colour (port 0xFE bits 0-2)
uint8_t ulaplus_enabled;         // ULAplus mode register bit 0
uint8_t ulaplus_grayscale;       // ULAplus mode register bit 1
uint8_t ulaplus_mode;            // ULAplus register group
uint8_t ulaplus_data;            // ULAplus register index
uint8_t ulaplus_registers[65];   // ULAplus palette and mode registers

// The RF line jitter only needs a cheap, uniform source; it never touches emulated state.
static uint32_t jitter_seed = 0x2545F491;
static uint32_t jitter_random() {
    jitter_seed ^= jitter_seed << 13;
    jitter_seed ^= jitter_seed >> 17;
    jitter_seed ^= jitter_seed << 5;
    return jitter_seed;
}

// For each byte of pixels, all ones where a pixel shows ink, leftmost pixel first.
struct pixel_mask_table {
    uint32_t mask[256][8];
};
static constexpr pixel_mask_table pixel_masks = [] {
    pixel_mask_table t{};
    for (int p = 0; p < 256; p++)
        for (int x = 0; x < 8; x++) t.mask[p][x] = (p >> (7 - x)) & 1 ? 0xFFFFFFFFu : 0;
    return t;
}();

void draw(bitmap_t* bitmap, int y) {
    bitmap_changed(bitmap);
    uint32_t* row = bitmap->pix + y * APP_W;
    const uint32_t border = ZXPalette[ZXBorderColor & 7];
    std::fill(row, row + 64, border);
    if (y < 56 || y >= 248) {
        std::fill(row + 64, row + APP_W, border);
        return;
    }
    const int d = y - 56;
    const uint8_t* screen = mem + ((page128 & 8) ? 7 : 5) * 0x4000;
    const uint8_t* pixels = screen + ((d & 7) << 8) + ((d & 0x38) << 2) + ((d & 0xC0) << 5);
    const uint8_t* attrs = screen + 0x1800 + (d >> 3) * 32;
    row[64] = border;
    // One line in 32 (one in 2 while the CPU runs flat out) slips a pixel right, as a weak RF signal does.
    uint32_t* out = row + 64;
    if (ZX_RF && (jitter_random() & 0x7FFFFFFF) < (ZX_FASTCPU ? 0x3FFFFFFFu : 0x03FFFFFFu)) out++;
    for (int cell = 0; cell < 32; cell++) {
        uint8_t p = pixels[cell], a = attrs[cell];
        int ink, paper;
        if (ulaplus_enabled) {
            ink = 16 * (a >> 6) + (a & 7);
            paper = 16 * (a >> 6) + 8 + ((a >> 3) & 7);
        } else {
            int bright = (a & 0x40) ? 8 : 0;
            ink = (a & 7) + bright;
            paper = ((a >> 3) & 7) + bright;
            if ((a & 0x80) && ZXFlashFlag) p = ~p;
        }
        // Selecting by mask rather than by branch: pixel patterns are not predictable.
        const uint32_t paper_rgba = ZXPalette[paper], swap = ZXPalette[ink] ^ paper_rgba;
        const uint32_t* ink_mask = pixel_masks.mask[p];
        for (int x = 0; x < 8; x++) out[x] = paper_rgba ^ (swap & ink_mask[x]);
        out += 8;
    }
    std::fill(row + 320, row + APP_W, border);
}

void ulaplus_palette(int index, uint8_t value) {
    ulaplus_registers[index & 63] = value;
    if (ulaplus_grayscale) {
        ZXPalette[index & 63] = rgba(value, value, value);
        return;
    }
    int green = value >> 5, red = (value >> 2) & 7, blue = value & 3;
    ZXPalette[index & 63] = rgba(red * 32, green * 32, blue * 64 + (blue ? 0x20 : 0));
}

// The standard colours are shown a little brighter than the nominal table, as on a real TV.
static uint32_t brighten(uint32_t colour) {
    uint8_t h, s, v, r, g, b;
    rgb2hsv(rgba_r(colour), rgba_g(colour), rgba_b(colour), &h, &s, &v);
    v = (uint8_t)std::min(255, (int)(v * 1.125));
    hsv2rgb(h, s, v, &r, &g, &b);
    return rgba(r, g, b, 255);
}

void ula_reset() {
    ulaplus_mode = ulaplus_data = ulaplus_enabled = ulaplus_grayscale = 0;
    std::fill(ulaplus_registers, ulaplus_registers + 65, 0);
    std::copy(ZXPaletteDef, ZXPaletteDef + 64, ZXPalette);
    for (int i = 0; i < 16; i++) ZXPalette[i] = brighten(ZXPalette[i]);
}
