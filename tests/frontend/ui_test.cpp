// Overlay toolkit: glyph clipping, markup, layout, buttons, the notification bar and text conversion.
#include "frontend/font.h"
#include "frontend/ui.h"
#include "machine/display.h"
#include "machine/ports.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

namespace {

// Shadow and ink are distinct colours, so each can be counted apart from the other.
constexpr uint32_t shadow = rgba(1, 2, 3);
constexpr uint32_t ink = rgba(200, 100, 50);
// All 64 bits set: a solid 8 × 8 glyph.
constexpr uint64_t block = ~0ull;

// A 384x304 layer with guard words before and after its pixels, so a stray write shows.
struct layer {
    // guard is a static constexpr, so using it in these initialisers is fine even though it is
    // declared below them.
    std::vector<uint32_t> memory = std::vector<uint32_t>(APP_W * APP_H + 2 * guard, 0xDEADBEEF);
    // The pixels start after the first guard run, so writes just before or just after the layer
    // land on the guard words.
    bitmap_t bitmap{APP_W, APP_H, memory.data() + guard};
    static constexpr int guard = 4096;
    // Zeroes only the pixels; the guards keep 0xDEADBEEF.
    layer() { std::fill(bitmap.pix, bitmap.pix + APP_W * APP_H, 0u); }
    uint32_t at(int x, int y) const { return bitmap.pix[y * APP_W + x]; }
    bool guards_intact() const {
        for (int i = 0; i < guard; i++)
            if (memory[i] != 0xDEADBEEF || memory[guard + APP_W * APP_H + i] != 0xDEADBEEF) return false;
        return true;
    }
    // The rectangle is half-open, from x0 up to x1 and from y0 up to y1.
    int count(uint32_t colour, int x0 = 0, int y0 = 0, int x1 = APP_W, int y1 = APP_H) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += at(x, y) == colour;
        return n;
    }
};

struct clip_case {
    int x, y;
    int drawn;                     // ui_print_glyph8x8 result
    int ink_x0, ink_x1, ink_y0, ink_y1;  // inked area, half-open; empty when nothing shows
};

TEST(ui_glyph, clips_at_every_edge_of_the_layer) {
    // The ink stops one pixel short of the layer's edge so the shadow fits: at x 380 a glyph
    // covering 380 to 387 inks 380 to 382, with its shadow at 383. At x 383 it is accepted with no
    // ink; at 384 it is refused. On the left, -8 is accepted with nothing visible and -9 is
    // refused. The same holds at the top and the bottom.
    const clip_case cases[] = {
        {10, 10, 1, 10, 18, 10, 18},
        {380, 10, 1, 380, 383, 10, 18},   // five rightmost columns cleared, the shadow reaches 383
        {375, 10, 1, 375, 383, 10, 18},
        {383, 10, 1, 383, 383, 10, 10},   // accepted, nothing left to draw
        {384, 10, 0, 0, 0, 0, 0},
        {-3, 10, 1, 0, 5, 10, 18},        // shifted left: three columns lost
        {-8, 10, 1, 0, 0, 0, 0},
        {-9, 10, 0, 0, 0, 0, 0},
        {10, -3, 1, 10, 18, 0, 5},        // top three rows skipped
        {10, -9, 0, 0, 0, 0, 0},
        {10, 300, 1, 10, 18, 300, 303},   // rows cut so the shadow row is the last one
        {10, 303, 1, 10, 10, 303, 303},
        {10, 304, 0, 0, 0, 0, 0},
        {380, 300, 1, 380, 383, 300, 303},
        {-3, -3, 1, 0, 5, 0, 5},
    };
    const uint32_t colours[2] = {shadow, ink};
    for (const clip_case& c : cases) {
        layer l;
        EXPECT_EQ(ui_print_glyph8x8(&l.bitmap, c.x, c.y, colours, block), c.drawn) << c.x << "," << c.y;
        const int area = (c.ink_x1 - c.ink_x0) * (c.ink_y1 - c.ink_y0);
        // The total ink count matches the area, and below the same count is found inside the
        // rectangle, so no ink lies outside it.
        EXPECT_EQ(l.count(ink), area) << c.x << "," << c.y;
        if (area) {
            EXPECT_EQ(l.count(ink, c.ink_x0, c.ink_y0, c.ink_x1, c.ink_y1), area) << c.x << "," << c.y;
        }
        EXPECT_TRUE(l.guards_intact()) << c.x << "," << c.y;
    }
    // Every position around the layer: nothing is ever written outside it.
    layer sweep;
    // Tries every position up to 12 pixels beyond each edge; only the guard check matters.
    for (int y = -12; y < APP_H + 12; y++)
        for (int x = -12; x < APP_W + 12; x++) ui_print_glyph8x8(&sweep.bitmap, x, y, colours, block);
    EXPECT_TRUE(sweep.guards_intact());
}

TEST(ui_glyph, shadow_falls_one_pixel_down_and_right) {
    layer l;
    const uint32_t colours[2] = {shadow, ink};
    // The glyph's top bit is its top-left pixel: rows run from the high byte down, and columns
    // from the high bit of each byte.
    ui_print_glyph8x8(&l.bitmap, 20, 20, colours, 0x8000000000000000ull);  // top-left pixel only
    EXPECT_EQ(l.at(20, 20), ink);
    EXPECT_EQ(l.at(21, 21), shadow);
    EXPECT_EQ(l.count(0), APP_W * APP_H - 2);
    EXPECT_EQ(ui_print_glyph8x8(&l.bitmap, 20, 20, colours, 0), 0) << "an empty glyph is rejected";
}

TEST(ui_font, lookup_and_metrics) {
    // Index 0 is U+0007 and the space is index 16; a code that is not in the table gives -1.
    EXPECT_EQ(ui_find_index(7), 0);
    EXPECT_EQ(ui_find_index(' '), 16);
    EXPECT_EQ(ui_find_index(3), -1);
    EXPECT_EQ(ui_find_index(0x4E00), -1) << "no kanji in the font";
    for (uint32_t code : {0x09u, 0x0Bu, 0x13u, 0x14u, 0x15u, 0x16u, 0x17u, 0x2592u, 0x266Cu, 0xF00Cu, 0xF00Du,
                          0xF01Eu, 0xF027u, 0xF03Du, 0xF053u, 0x1FBC6u, 0x1FBC7u, 0x3042u, 0x30ABu, 0xE9u, 0x20ACu}) {
        int index = ui_find_index(code);
        ASSERT_GE(index, 0) << std::hex << code;
        EXPECT_NE(bescii_bit[index].bits, 0u) << std::hex << code;
    }
    // Codes rise strictly through the table, and the entry at bescii_count has code 0 and ends it.
    for (int i = 1; i < bescii_count; i++) ASSERT_LT(bescii_bit[i - 1].code, bescii_bit[i].code);
    EXPECT_EQ(bescii_bit[bescii_count].code, 0u);
    // An index of -1 has no width entry and gives 0.
    EXPECT_EQ(ui_widths_index(-1), 0u);
    EXPECT_EQ(ui_widths_index(0), 0x00080800u) << "U+0007 is empty";
    EXPECT_EQ(ui_widths_index(16), 0x00000400u) << "space";
    // The play triangle: columns 0-3 inked, so no left margin and four blank columns at the right.
    EXPECT_EQ(ui_widths_index(ui_find_index(0x14)), 0x04000404u);
}

// Columns holding ink in a region.
static std::vector<int> ink_columns(const layer& l, int y0, int y1) {
    std::vector<int> columns;
    for (int x = 0; x < APP_W; x++)
        for (int y = y0; y < y1; y++)
            if (l.at(x, y) != 0 && l.at(x, y) != ui_colors[0]) {
                columns.push_back(x);
                break;
            }
    return columns;
}

TEST(ui_print, colour_and_inverse_codes) {
    layer l;
    uint32_t colours[2] = {shadow, ink};
    // Code 2 switches the ink to red and code 7 to white; at 7 pixels a glyph, "Red" fills x 0 to
    // 20 and the W fills 21 to 28.
    ui_print(&l.bitmap, 0, 0, colours, "\x02Red\x07W");
    EXPECT_GT(l.count(rgba(255, 0, 0), 0, 0, 21, 8), 10) << "the first three letters in red";
    EXPECT_EQ(l.count(rgba(255, 255, 255), 0, 0, 21, 8), 0);
    EXPECT_GT(l.count(rgba(255, 255, 255), 21, 0, 29, 8), 10) << "the W in white";
    EXPECT_EQ(colours[1], rgba(255, 255, 255)) << "colour codes change the pair the caller gave";

    layer inverse;
    uint32_t plain[2] = {shadow, ink};
    // '~' turns inverse on and off, so only B, in cell x 7 to 13, is inverted.
    ui_print(&inverse.bitmap, 0, 40, plain, "A~B~C");
    const uint64_t b = bescii_bit[ui_find_index('B')].bits;
    // B's cell is inverted: its ink pixels are the blank pixels of the glyph (column 7 is overlapped by C).
    int expected = 0;
    for (int row = 0; row < 8; row++)
        for (int column = 0; column < 7; column++) expected += !((b >> ((7 - row) * 8 + 7 - column)) & 1);
    EXPECT_EQ(inverse.count(ink, 7, 40, 14, 48), expected);
}

TEST(ui_print, spacing_codes_and_proportional_pitch) {
    layer l;
    uint32_t colours[2] = {0, ink};  // no visible shadow
    // Two play triangles with three \x08 codes between them.
    ui_print(&l.bitmap, 100, 10, colours, "\x14\x08\x08\x08\x14");
    std::vector<int> columns = ink_columns(l, 10, 18);
    ASSERT_FALSE(columns.empty());
    EXPECT_EQ(columns.front(), 100);
    // The second triangle starts at 104, and its fourth inked column is 107.
    EXPECT_EQ(columns.back(), 100 + 4 + 3) << "the second triangle starts 4 pixels after the first";

    ui_monospaced = 0;
    // The top byte of the width word is the glyph's ink width.
    const uint32_t i_width = ui_widths_index(ui_find_index('i')) >> 24;
    // For example, with an ink width w, "i i" measures (w + 1) + 5 + (w + 1).
    EXPECT_EQ(ui_print(&l.bitmap, 0, 100, colours, "i i") & 0xFFFF, 2 * (i_width + 1) + 5)
        << "proportional: ink width + 1 per glyph, 5 for a space";
    EXPECT_EQ(ui_monospaced, 1) << "the proportional flag lasts one print";
    // A null layer only measures, always at 7 pixels a glyph: 3 × 7 = 21.
    EXPECT_EQ(ui_print(nullptr, 0, 0, nullptr, "i i") & 0xFFFF, 21u) << "measuring is fixed pitch";
}

TEST(ui_print, extent_of_lines) {
    // The width is in the low 16 bits and the height in the high 16: "ab" is 14 wide and one
    // 8-pixel line high.
    EXPECT_EQ(ui_print(nullptr, 5, 5, nullptr, "ab\n\n"), 14u | 8u << 16) << "trailing line breaks add no height";
    EXPECT_EQ(ui_print(nullptr, 5, 5, nullptr, "ab\ncd"), 14u | 16u << 16);
    // '\r' returns the pen to the start of the line: "d" overwrites "a", so the width stays 21 and
    // the height 8.
    EXPECT_EQ(ui_print(nullptr, 5, 5, nullptr, "abc\rd"), 21u | 8u << 16);
    EXPECT_EQ(ui_print(nullptr, 5, 5, nullptr, ""), 8u << 16);
    EXPECT_EQ(ui_print(nullptr, 5, 5, nullptr, nullptr), 8u << 16);
}

TEST(ui_print, utf8_outside_the_font_and_invalid_bytes) {
    layer l;
    uint32_t colours[2] = {0, ink};
    // U+4E00 is not in the font: nothing drawn, the pen still moves; 0xFF starts no sequence: skipped.
    EXPECT_EQ(ui_print(&l.bitmap, 0, 0, colours, "A\xe4\xb8\x80" "B\xff" "C") & 0xFFFF, 28u);
    EXPECT_EQ(l.count(ink, 7, 0, 14, 8), 0);
    EXPECT_GT(l.count(ink, 14, 0, 21, 8), 0);
    EXPECT_GT(l.count(ink, 21, 0, 28, 8), 0);
    ui_monospaced = 0;
    EXPECT_EQ(ui_print(&l.bitmap, 0, 20, colours, "\xe4\xb8\x80") & 0xFFFF, 9u) << "proportional: 9 for a missing glyph";
    layer kana;
    ui_print(&kana.bitmap, 0, 0, colours, "\xe3\x81\x82");  // あ
    EXPECT_GT(kana.count(ink), 8);
}

TEST(ui_print, wraps_long_text_at_spaces) {
    char text[] = "a long line that wraps at the width given";
    // Wraps in place by turning spaces into line breaks; 7 × 12 pixels allows 12 glyphs a line.
    ui_wrap(text, 7 * 12);
    for (const char* line = text; *line;) {
        const char* end = strchr(line, '\n');
        const size_t length = end ? size_t(end - line) : strlen(line);
        EXPECT_LE(length, 12u) << line;
        if (!end) break;
        line = end + 1;
    }
    EXPECT_STREQ(text, "a long line\nthat wraps\nat the width\ngiven");
    char word[] = "unbreakableword fits";
    ui_wrap(word, 7 * 5);
    EXPECT_STREQ(word, "unbreakableword\nfits") << "a word longer than the width keeps its own line";
}

// Writes the pointer into mouse_sample and starts a frame, from which ui_frame_begin derives
// ui_click and ui_press.
struct pointer {
    void set(int x, int y, int left) {
        mouse_sample.x = x;
        mouse_sample.y = y;
        mouse_sample.left = left;
        ui_frame_begin();
    }
};

TEST(ui_button, hover_edges_click_and_hold) {
    layer l;
    pointer p;
    // "OK" is 14 x 8: hovered for 100 <= x < 114 and 50 <= y < 58.
    const struct {
        int x, y, hovered;
    } cases[] = {{100, 50, 1}, {113, 57, 1}, {99, 50, 0}, {114, 50, 0}, {100, 49, 0}, {100, 58, 0}};
    for (const auto& c : cases) {
        p.set(c.x, c.y, 0);
        // ui_at places the pen; the button returns whether it is hovered, and moves the pen right
        // by the label's width, 100 + 14 = 114.
        ui_at(&l.bitmap, 100, 50);
        EXPECT_EQ(ui_button(nullptr, "OK"), c.hovered) << c.x << "," << c.y;
        EXPECT_EQ(ui_x, 114);
        EXPECT_EQ(ui_y, 50);
    }
    p.set(105, 52, 1);
    // The first frame with the button down gives both a click and a press; later held frames give
    // only the press.
    EXPECT_EQ(ui_click, 1);
    EXPECT_EQ(ui_press, 1);
    p.set(105, 52, 1);
    EXPECT_EQ(ui_click, 0) << "one click per press";
    EXPECT_EQ(ui_press, 1) << "held";
    p.set(105, 52, 0);
    EXPECT_EQ(ui_press, 0);

    // Hovered: underline in the pale ink below the label, and the tooltip posted.
    layer hovered;
    p.set(101, 51, 0);
    ui_at(&hovered.bitmap, 100, 50);
    ui_notify_text[0] = 0;
    ui_button("- tip -", "OK");
    // The label covers rows 50 to 57 and its shadow row 58, so the underline sits on row 59 and
    // row 60 stays clear.
    EXPECT_EQ(hovered.at(105, 59), ui_ff);
    EXPECT_EQ(hovered.at(105, 60), ui_00);
    EXPECT_STREQ(ui_notify_text, "- tip -");
    EXPECT_EQ(ui_colors[1], ui_ff) << "a label's colour codes end with it";

    // A multi-line label moves the pen 8 per line break and 4 more.
    ui_at(&l.bitmap, 10, 10);
    // Two line breaks: 10 + 2 × 8, plus 4, and the pen goes back to x 10.
    ui_button(nullptr, "a\nb\n");
    EXPECT_EQ(ui_y, 10 + 16 + 4);
    EXPECT_EQ(ui_x, 10);
}

TEST(ui_notify, bar_rises_stays_and_slides_away) {
    layer l;
    // ui_notify_draw draws on ui_layer, which is cleared again at the end.
    ui_layer = &l.bitmap;
    // '#' in the post becomes a line break.
    EXPECT_STREQ(ui_notify("one#two"), "one\ntwo");
    // Each frame closes a quarter of the gap to 1: 0.25, then 0.25 + 0.75 / 4 = 0.4375, then
    // 0.578125; the bottom row's alpha is 192 × s.
    const float expected[] = {0.25f, 0.4375f, 0.578125f};
    for (float s : expected) {
        bitmap_clear(&l.bitmap, 0);
        ui_notify_draw();
        EXPECT_EQ(rgba_a(l.at(0, 303)), uint8_t(192 * s)) << s;
    }
    // Two lines (H 16): the first line sits at 304 - 3 x 8 x s.
    const int g = int(304 - 3 * 8 * 0.578125f);
    EXPECT_GT(l.count(ui_ff, 0, g, APP_W, g + 8), 0);
    EXPECT_GT(l.count(ui_ff, 0, g + 9, APP_W, g + 17), 0);
    // Once the post is old the bar decays by 0.75 a frame and disappears below 0.1.
    ui_notify_timer -= 1000000000ull;
    float s = 0.578125f;
    int frames = 0;
    // From 0.578125, seven multiplications by 0.75 are needed to reach 0.077, the first value
    // below 0.1.
    for (; s > 0.1f; frames++) {
        s *= 0.75f;
        bitmap_clear(&l.bitmap, 0);
        ui_notify_draw();
    }
    EXPECT_EQ(frames, 7);
    bitmap_clear(&l.bitmap, 0);
    ui_notify_draw();
    // The draw after the seventh finds the bar gone and leaves every pixel at 0.
    EXPECT_EQ(l.count(0), APP_W * APP_H) << "fully slid out";
    ui_layer = nullptr;
}

TEST(ui_text, as_utf8) {
    const char* valid = "caf\xc3\xa9 \xe3\x81\x82";
    // EXPECT_EQ compares pointers here: valid UTF-8 comes back as the same string, not a copy.
    EXPECT_EQ(as_utf8(valid), valid);
    // Bytes that are not valid UTF-8 are read as Latin-1, so 0xE9 becomes C3 A9.
    EXPECT_STREQ(as_utf8("caf\xe9"), "caf\xc3\xa9");
    EXPECT_STREQ(as_utf8("\xe9t\xe9"), "\xc3\xa9t\xc3\xa9");
}

TEST(ui_image, rescales_and_quantises) {
    uint32_t pixels[4] = {rgba(255, 0, 0), rgba(0, 0, 0), rgba(0, 0, 0), rgba(0, 0, 0)};
    // 2 × 2 to 4 × 4 with the last argument 1; index 5 is pixel (1, 1), inside the same source
    // pixel as index 0.
    uint32_t* scaled = ui_resize(pixels, 2, 2, 4, 4, 1);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled[0], scaled[5]) << "point sampling: the top-left 2x2 block is one colour";
    EXPECT_EQ(rgba_g(scaled[0]), 0);
    EXPECT_GT(rgba_r(scaled[0]), 0);
    // The black source pixel maps to the first palette colour.
    EXPECT_EQ(scaled[15], ZXPaletteDef[0]);
    free(scaled);
    uint32_t grey[1] = {rgba(100, 100, 100)};
    // Scaling a single grey pixel to 3 × 2 with the last argument 0 keeps every output pixel that
    // grey, up to the last one, index 5.
    uint32_t* smooth = ui_resize(grey, 1, 1, 3, 2, 0);
    ASSERT_TRUE(smooth);
    EXPECT_EQ(smooth[5], rgba(100, 100, 100));
    free(smooth);
    // A null picture, bytes that are not an image, and a path that does not exist all give null.
    EXPECT_EQ(ui_resize(nullptr, 2, 2, 4, 4, 0), nullptr);
    const char garbage[] = "not a picture";
    EXPECT_EQ(ui_image(garbage, sizeof(garbage), 10, 10, 0), nullptr);
    EXPECT_EQ(ui_image("/nonexistent/picture.png", 0, 10, 10, 0), nullptr);
}

}  // namespace
