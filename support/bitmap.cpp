// The window picture, the overlay layers and the few operations composition needs.
#include "support/bitmap.h"
#include <algorithm>

// The window picture's pixels live in static storage and start all zero, but the bitmap is marked
// not uniform, so bitmap_blank never reports it blank and composition always includes it.
static uint32_t app_pixels[APP_W * APP_H];
static bitmap_t app_bitmap{APP_W, APP_H, app_pixels, 0, false, 0};
bitmap_t* app = &app_bitmap;  // exists before the window opens, so headless runs draw too
bitmap_t* ui;
bitmap_t* dbg;
bitmap_t* overlay;

bitmap_t* bitmap_new(int w, int h) {
    // The trailing () zero-fills the pixels, and the default member values leave the bitmap
    // uniform with fill 0, so a new bitmap counts as blank until something marks it changed.
    return new bitmap_t{w, h, new uint32_t[(size_t)w * h]()};
}

void bitmap_free(bitmap_t* b) {
    if (!b) return;
    delete[] b->pix;
    delete b;
}

void bitmap_clear(bitmap_t* b, uint32_t colour) {
    if (b->uniform && b->fill == colour) return;
    std::fill(b->pix, b->pix + (size_t)b->w * b->h, colour);
    b->generation++;
    b->uniform = true;
    b->fill = colour;
}

static uint32_t blend(uint32_t under, uint32_t over) {
    unsigned a = rgba_a(over);
    if (a == 255) return over;
    if (a == 0) return under;
    // Each channel is weighted by the over alpha: a = 128, under red 0, over red 255 gives 255 *
    // 128 / 255 = 128. The result keeps the larger of the two alphas.
    auto mix = [a](unsigned u, unsigned o) { return (uint8_t)((o * a + u * (255 - a)) / 255); };
    return rgba(mix(rgba_r(under), rgba_r(over)), mix(rgba_g(under), rgba_g(over)),
                mix(rgba_b(under), rgba_b(over)), std::max<unsigned>(rgba_a(under), a));
}

void bitmap_blend(bitmap_t* dst, const bitmap_t* src, int x, int y) {
    if (bitmap_blank(src)) return;
    // dst is marked changed before clipping, even when src lands wholly outside it.
    bitmap_changed(dst);
    // Rows above dst are skipped: with y = -3 the loop starts at source row 3, which lands on row
    // 0.
    for (int sy = std::max(0, -y); sy < src->h && sy + y < dst->h; sy++) {
        const uint32_t* s = src->pix + (size_t)sy * src->w;
        uint32_t* d = dst->pix + (size_t)(sy + y) * dst->w;
        for (int sx = std::max(0, -x); sx < src->w && sx + x < dst->w; sx++)
            d[sx + x] = blend(d[sx + x], s[sx]);
    }
}
