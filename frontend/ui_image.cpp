// Picture helpers of the overlay: decoding (PNG, JPEG, GIF, BMP ...) and rescaling to RGBA.
#include "frontend/ui.h"
#include "machine/display.h"
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <cstdlib>

// The Spectrum colour nearest in spirit: BRIGHT when any channel is strong, then one bit per channel.
static uint32_t spectrum_colour(uint32_t c) {
    // Index bits are 8 for bright, 4 for green, 2 for red and 1 for blue. (200, 30, 100) is
    // bright, with red and blue at 64 or more, which gives index 11.
    const int r = rgba_r(c), g = rgba_g(c), b = rgba_b(c);
    const int index = 8 * (r >= 128 || g >= 128 || b >= 128) + 4 * (g >= 64) + 2 * (r >= 64) + (b >= 64);
    return ZXPaletteDef[index];
}

// Quantising overwrites the caller's pixels in place, then samples points: out(x, y) = in(x*w/nw,
// y*h/nh). Otherwise stb filters all 4 channels with channel 3 as alpha. The output is freed when
// that fails.
uint32_t* ui_resize(uint32_t* pixels, int w, int h, int nw, int nh, int quantise) {
    if (!pixels || w <= 0 || h <= 0 || nw <= 0 || nh <= 0) return nullptr;
    uint32_t* out = (uint32_t*)malloc((size_t)nw * nh * 4);
    if (!out) return nullptr;
    if (quantise) {
        for (int i = 0; i < w * h; i++) pixels[i] = spectrum_colour(pixels[i]);
        for (int y = 0; y < nh; y++)
            for (int x = 0; x < nw; x++) out[y * nw + x] = pixels[(size_t)(y * h / nh) * w + x * w / nw];
        return out;
    }
    if (!stbir_resize_uint8_generic((const unsigned char*)pixels, w, h, w * 4, (unsigned char*)out, nw, nh, nw * 4, 4, 3, 0,
                                    STBIR_EDGE_CLAMP, STBIR_FILTER_MITCHELL, STBIR_COLORSPACE_LINEAR, nullptr)) {
        free(out);
        return nullptr;
    }
    return out;
}

// A length of 0 makes `data` a file path. Decoding always yields 4 channels. The decoded pixels
// are freed whether or not the rescale succeeds.
uint32_t* ui_image(const void* data, int length, int w, int h, int quantise) {
    if (!data || length < 0) return nullptr;
    int sw, sh, channels;
    stbi_uc* decoded = length > 0 ? stbi_load_from_memory((const stbi_uc*)data, length, &sw, &sh, &channels, 4)
                                  : stbi_load((const char*)data, &sw, &sh, &channels, 4);
    if (!decoded) return nullptr;
    uint32_t* out = ui_resize((uint32_t*)decoded, sw, sh, w, h, quantise);
    stbi_image_free(decoded);
    return out;
}
