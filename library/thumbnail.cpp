// Screens as pictures: a Spectrum screen rendered from its bitmap and attributes, the question
// mark shown for entries without a screen, and the conversion of a fetched file into the
// browser's thumbnails.
#include "library/screens.h"
#include "frontend/ui.h"
#include "machine/display.h"
#include <array>
#include <cstdlib>
#include <cstring>
#include <stb/stb_image.h>

// The question mark, one character cell per mark, bright white with a black shadow on blue paper.
static constexpr const char* question_mark_art[] = {
    "..XXXXXX..", ".XXXXXXXX.", "XXX....XXX", "XX......XX", "XX......XX", "........XX",
    ".......XXX", "......XXX.", ".....XXX..", "....XXX...", "....XX....", "....XX....",
    "..........", "..........", "....XX....", "....XX....",
};
constexpr int art_left = 11, art_top = 4, art_width = 10, art_height = 16;

static constexpr bool art_mark(int column, int row) {
    column -= art_left;
    row -= art_top;
    return column >= 0 && column < art_width && row >= 0 && row < art_height && question_mark_art[row][column] == 'X';
}

static constexpr std::array<uint8_t, question_mark_length> draw_question_mark() {
    std::array<uint8_t, question_mark_length> screen{};
    constexpr uint8_t blue = 1 << 3, black = 0, white = 0x40 | 7 << 3;
    for (int row = 0; row < 24; row++)
        for (int column = 0; column < 32; column++)
            screen[6144 + row * 32 + column] = art_mark(column, row) ? white : art_mark(column - 1, row - 1) ? black : blue;
    return screen;
}
static constexpr std::array<uint8_t, question_mark_length> question_mark_screen = draw_question_mark();
const uint8_t* const question_mark = question_mark_screen.data();

// A screen file: the display file and attributes, alone or followed by a 64-byte ULAplus palette,
// or the longer dumps of 9216 and 12288 bytes that begin with them.
static bool screen_length(int length) {
    return length == 6912 || length == 6976 || length == 9216 || length == 12288;
}

uint32_t* thumbnail(const void* data, int length, int step, int flash) {
    if (step != 2 && step != 4 && step != 8) step = 1;
    const int width = 256 / step, height = 192 / step;
    uint32_t* out = (uint32_t*)calloc(size_t(width) * height, 4);
    if (!out || !data || !screen_length(length)) return out;
    const uint8_t* screen = (const uint8_t*)data;
    for (int row = 0; row < height; row++) {
        const int y = row * step;
        const uint8_t* bitmap = screen + 32 * ((y & 0xC0) | (y & 7) << 3 | (y >> 3 & 7));
        const uint8_t* attributes = screen + 6144 + 32 * (y >> 3);
        for (int column = 0; column < width; column++) {
            const int x = column * step;
            const uint8_t attribute = attributes[x >> 3];
            uint8_t bits = bitmap[x >> 3];
            if (flash && attribute & 0x80) bits = uint8_t(~bits);
            const int ink = (attribute & 7) | (attribute & 0x40 ? 8 : 0), paper = attribute >> 3 & 15;
            // The standard colours, not the running game's palette: a thumbnail shows its own screen.
            out[row * width + column] = ZXPaletteDef[bits & 0x80 >> (x & 7) ? ink : paper];
        }
    }
    return out;
}

// Catalogue screens are PNG, GIF or JPEG pictures or screen files; other signatures are not tried,
// since stb_image would take some screens for TGA pictures.
static bool picture_signature(const uint8_t* data, int length) {
    return (length >= 8 && !memcmp(data, "\x89PNG\r\n\x1A\n", 8)) || (length >= 6 && !memcmp(data, "GIF8", 4)) ||
           (length >= 3 && !memcmp(data, "\xFF\xD8\xFF", 3));
}

// Largest picture decoded (a screen with a wide border is about 400 x 300): a small compressed
// file can claim a picture of gigabytes.
constexpr int picture_max_pixels = 2048 * 2048;

static bool convert_picture(void* slots[8], const uint8_t* data, int length) {
    int width, height, channels;
    if (!picture_signature(data, length) || !stbi_info_from_memory(data, length, &width, &height, &channels)) return false;
    if (width <= 0 || height <= 0 || int64_t(width) * height > picture_max_pixels) return false;
    stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
    if (!pixels) return false;
    for (int size = 1; size <= 3; size++)
        slots[size] = slots[size + 4] = ui_resize((uint32_t*)pixels, width, height, 256 >> size, 192 >> size, 1);
    stbi_image_free(pixels);
    return true;
}

void screens_convert(void* slots[8], const void* data, int length) {
    if (data && length > 0 && convert_picture(slots, (const uint8_t*)data, length)) return;
    // A screen is sampled straight to each size: the same points a resize would pick, in the exact colours.
    for (int size = 1; size <= 3; size++) {
        slots[size] = thumbnail(data, length, 1 << size, 0);
        slots[size + 4] = thumbnail(data, length, 1 << size, 1);
    }
}
