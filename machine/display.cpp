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

// The eight pixels of one cell, ink and paper from the attribute as the palette mode says.
static inline void draw_cell(uint32_t* out, uint8_t p, uint8_t a) {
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
}

static const uint8_t* screen_bank() { return mem + ((page128 & 8) ? 7 : 5) * 0x4000; }
static const uint8_t* pixel_row(const uint8_t* screen, int d) {
    return screen + ((d & 7) << 8) + ((d & 0x38) << 2) + ((d & 0xC0) << 5);
}

// One line in 32 (one in 2 while the CPU runs flat out) slips a pixel right, as a weak RF signal does.
static bool line_slips() {
    return ZX_RF && (jitter_random() & 0x7FFFFFFF) < (ZX_FASTCPU ? 0x3FFFFFFFu : 0x03FFFFFFu);
}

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
    const uint8_t* screen = screen_bank();
    const uint8_t* pixels = pixel_row(screen, d);
    const uint8_t* attrs = screen + 0x1800 + (d >> 3) * 32;
    row[64] = border;
    uint32_t* out = row + 64;
    if (line_slips()) out++;
    for (int cell = 0; cell < 32; cell++, out += 8) draw_cell(out, pixels[cell], attrs[cell]);
    std::fill(row + 320, row + APP_W, border);
}

// ----- Drawing to the beam

// Where the beam stands: everything of line `y` that the ULA shows before T-state `t` of that line
// is drawn. Line time 0 is the left edge of the picture, two pixels per T-state.
struct beam_state {
    bitmap_t* bitmap;    // null: no picture is being drawn to the beam
    int origin;          // serving phase at which line 0 begins
    int line;            // T-states per line
    int y, t;
    bool slips;          // this line's paper is shifted a pixel right
};
static beam_state beam;

// Line time at which the ULA fetches the attribute of cell c of a paper line: pairs of cells
// every 8 T-states, the first 29 T-states after the line begins.
static constexpr int cell_fetch(int c) { return 29 + 8 * (c >> 1) + 2 * (c & 1); }

// What the ULA shows of line y between line times `from` and `to`: the border colour is taken every
// 4 T-states (8 pixels), a paper cell when its attribute is fetched.
static void beam_line(int y, int from, int to) {
    uint32_t* row = beam.bitmap->pix + y * APP_W;
    if (from == 0) beam.slips = line_slips();
    const bool paper = y >= 56 && y < 248;
    const uint32_t border = ZXPalette[ZXBorderColor & 7];
    const int x0 = std::min(APP_W, (from >> 2) * 8), x1 = std::min(APP_W, (to >> 2) * 8);
    if (!paper) {
        std::fill(row + x0, row + std::max(x0, x1), border);
    } else {
        if (x0 < 64) std::fill(row + x0, row + std::min(x1, 64), border);
        if (x1 > 320) std::fill(row + std::max(x0, 320), row + x1, border);
    }
    if (!paper || to <= cell_fetch(0) || from > cell_fetch(31)) return;
    const int d = y - 56;
    const uint8_t* screen = screen_bank();
    const uint8_t* pixels = pixel_row(screen, d);
    const uint8_t* attrs = screen + 0x1800 + (d >> 3) * 32;
    for (int c = 0; c < 32; c++) {
        const int at = cell_fetch(c);
        if (at < from || at >= to) continue;
        if (c == 0) row[64] = border;
        draw_cell(row + 64 + 8 * c + beam.slips, pixels[c], attrs[c]);
    }
    // The last slipped pixel lies under the right border, which may have been drawn above.
    if (beam.slips && from <= cell_fetch(31) && to > cell_fetch(31) && x1 > 320) row[320] = border;
}

void beam_start(bitmap_t* bitmap, int origin, int line) {
    beam = {bitmap, origin, line, 0, 0, false};
}

void beam_to(uint32_t phase) {
    if (!beam.bitmap) return;
    const int since = (int)phase - beam.origin;
    if (since <= 0) return;
    int y = since / beam.line, t = since % beam.line;
    if (y >= APP_H) y = APP_H, t = 0;
    if (y < beam.y || (y == beam.y && t <= beam.t)) return;  // passed already (a span that ran over)
    bitmap_changed(beam.bitmap);
    for (; beam.y < y; beam.y++, beam.t = 0) beam_line(beam.y, beam.t, beam.line);
    if (beam.y < APP_H && t > beam.t) {
        beam_line(beam.y, beam.t, t);
        beam.t = t;
    }
}

void beam_stop() {
    beam.bitmap = nullptr;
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
