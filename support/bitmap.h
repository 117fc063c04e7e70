// RGBA bitmaps: the window picture and the layers composed over it.
#pragma once
#include <cstdint>

// Pixels are 32-bit words holding the bytes R, G, B, A in memory order (0xAABBGGRR on
// little-endian hosts), the layout the window kit uploads and PNG files store.
//
// Change marks: composition uploads a layer only when its generation differs from the one it last
// saw, and skips a layer that is blank. Code that writes `pix` directly calls bitmap_changed
// afterwards (once per drawing, not per pixel); the functions below mark what they change themselves.
struct bitmap_t {
    int w, h;
    uint32_t* pix;
    uint32_t generation = 0;  // bumped by every change to pix
    bool uniform = true;      // every pixel holds `fill` (a new bitmap: all transparent)
    uint32_t fill = 0;
};

constexpr int APP_W = 384;  // window picture: 256 x 192 paper with its border
constexpr int APP_H = 304;

constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16 | (uint32_t)a << 24;
}
inline uint8_t rgba_r(uint32_t c) { return (uint8_t)c; }
inline uint8_t rgba_g(uint32_t c) { return (uint8_t)(c >> 8); }
inline uint8_t rgba_b(uint32_t c) { return (uint8_t)(c >> 16); }
inline uint8_t rgba_a(uint32_t c) { return (uint8_t)(c >> 24); }

extern bitmap_t* app;      // the emulated picture, border included
extern bitmap_t* ui;       // menu and browser layer
extern bitmap_t* dbg;      // debugger text layer
extern bitmap_t* overlay;  // movable overlay picture

bitmap_t* bitmap_new(int w, int h);  // zero-filled: fully transparent
void bitmap_free(bitmap_t* b);
// Fills with one colour; costs nothing and leaves the generation alone when it already is that colour.
void bitmap_clear(bitmap_t* b, uint32_t colour);
// Marks pixels written directly: the layer is uploaded again and is no longer known to be blank.
inline void bitmap_changed(bitmap_t* b) {
    b->generation++;
    b->uniform = false;
}
// Every pixel fully transparent, as far as the marks tell: composition leaves the layer out.
inline bool bitmap_blank(const bitmap_t* b) { return b->uniform && rgba_a(b->fill) == 0; }
// Alpha-blends src over dst with its top-left corner at (x, y), clipped to dst; marks dst changed.
void bitmap_blend(bitmap_t* dst, const bitmap_t* src, int x, int y);
