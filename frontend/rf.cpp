// RF mode: ghosting, scan lines, colour bleed and noise on the canvas, in HSV byte space.
#include "frontend/rf.h"
#include "support/settings.h"
#include "support/startup.h"
#include <algorithm>

static bitmap_t* history;       // the previous output frame, for ghosting
static bool rf_previous;        // RF ran on the previous frame
static uint32_t rf_generation;  // the picture's generation as the last pass left it
static uint8_t group_counter;   // shifts alternate blur groups one pixel right
static int noise_counter;       // 0..12: the noise darkens two pixels in every 13

// A conversion of colours through HSV bytes with the hue and the value each scaled by a table.
// The conversion is costly and a picture holds few colours, so results are remembered in a
// direct-mapped table keyed by the whole colour: every answer is exactly the computed one.
struct hsv_scaling {
    uint8_t hue[256], value[256];   // the scaled hue and value, truncated
    uint32_t key[4096];         // colour | 1 << 31 for a filled slot
    uint32_t result[4096];
};

static hsv_scaling make_scaling(double hue_factor, double value_factor) {
    hsv_scaling s{};
    for (int i = 0; i < 256; i++) {
        s.hue[i] = uint8_t(i * hue_factor);
        s.value[i] = uint8_t(i * value_factor);
    }
    return s;
}

static hsv_scaling scan_line = make_scaling(0.99, 0.98);  // hue x 0.99, value x 0.98
static hsv_scaling dim_group = make_scaling(1.0, 0.99);   // value x 0.99
static hsv_scaling dim_noise = make_scaling(1.0, 0.95);   // value x 0.95

// Fills the table slot of a colour it did not hold.
static uint32_t convert(hsv_scaling& s, uint32_t rgb, uint32_t slot) {
    uint8_t h, sat, v, r, g, b;
    rgb2hsv(rgba_r(rgb), rgba_g(rgb), rgba_b(rgb), &h, &sat, &v);
    hsv2rgb(s.hue[h], sat, s.value[v], &r, &g, &b);
    s.key[slot] = rgb | 0x80000000u;
    return s.result[slot] = rgba(r, g, b);
}

static inline uint32_t scale(hsv_scaling& s, uint32_t colour) {
    const uint32_t rgb = colour & 0xFFFFFF;
    const uint32_t slot = (rgb * 2654435761u) >> 20;
    if (s.key[slot] == (rgb | 0x80000000u)) [[likely]] return s.result[slot];
    return convert(s, rgb, slot);
}

void rf_reset() {
    rf_previous = false;
    group_counter = 0;
    noise_counter = 0;
}

void scanlines(bitmap_t* picture) {
    for (int y = 0; y < picture->h; y += 2) {
        uint32_t* row = picture->pix + y * picture->w;
        for (int x = 0; x < picture->w; x++) row[x] = scale(scan_line, row[x]);
    }
    bitmap_changed(picture);
}

// One group of 8 pixels at p, right to left so that the pixels to the left still hold the
// colours the bleed reads; p[-1] and p[-2] belong to the group before, already done.
static void bleed(uint32_t* p) {
    for (int n = 7; n >= 0; n--) {
        const uint32_t here = p[n], left = p[n - 1], left2 = p[n - 2];
        if (n & 1) {
            p[n] = rgba(rgba_r(here), rgba_g(here), rgba_b(left2));
            continue;
        }
        p[n] = rgba(uint8_t((3 * rgba_r(here) + rgba_r(left)) / 4), uint8_t((3 * rgba_g(here) + rgba_g(left)) / 4),
                    uint8_t((3 * rgba_b(left) + rgba_b(left2)) / 4));
    }
}

// The paper is 256 pixels wide: 32 groups of 8 per line, the odd-counted ones one pixel further right.
void blur(bitmap_t* picture) {
    if (picture->w < 64 + 256 + 1 || picture->h < 56 + 192) return;
    for (int y = 56; y < 56 + 192; y++) {
        uint32_t* row = picture->pix + y * picture->w;
        for (int k = 0; k < 32; k++) {
            group_counter++;
            uint32_t* p = row + 64 + 8 * k + (group_counter & 1);
            bleed(p);
            if (k & 1)
                for (int n = 0; n < 8; n++) p[n] = scale(dim_group, p[n]);
            for (int n = 0; n < 8; n++) {
                noise_counter = noise_counter == 12 ? 0 : noise_counter + 1;
                if (noise_counter < 2) p[n] = scale(dim_noise, p[n]);
            }
        }
    }
    bitmap_changed(picture);
}

// x / 255 for x up to 255 * 255, in each 16-bit lane of two.
static inline uint32_t div255_lanes(uint32_t x, uint32_t lanes) {
    return ((x + lanes + ((x >> 8) & (lanes * 0xFF))) >> 8) & (lanes * 0xFF);
}

// Output and history = (127 new + 128 history) / 255 per channel, opaque; red and blue share a word.
static void ghost(uint32_t* picture, uint32_t* previous, int count) {
    for (int i = 0; i < count; i++) {
        const uint32_t a = picture[i], b = previous[i];
        const uint32_t red_blue = (a & 0xFF00FF) * 127 + (b & 0xFF00FF) * 128;
        const uint32_t green = (a >> 8 & 0xFF) * 127 + (b >> 8 & 0xFF) * 128;
        previous[i] = picture[i] = div255_lanes(red_blue, 0x10001) | div255_lanes(green, 1) << 8 | 0xFF000000u;
    }
}

void rf_frame(bitmap_t* picture) {
    if (!ZX_RF || !picture) {
        rf_previous = false;
        return;
    }
    if (history && (history->w != picture->w || history->h != picture->h)) {
        bitmap_free(history);
        history = nullptr;
    }
    // A frame that drew nothing (nobody would see it) leaves the last output as it is.
    if (rf_previous && picture->generation == rf_generation) return;
    if (!history) history = bitmap_new(picture->w, picture->h);
    const int count = picture->w * picture->h;
    if (!rf_previous) std::copy(picture->pix, picture->pix + count, history->pix);
    rf_previous = true;
    ghost(picture->pix, history->pix, count);
    scanlines(picture);
    blur(picture);
    rf_generation = picture->generation;
}
