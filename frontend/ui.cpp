// Overlay toolkit: the 8x8 font with its markup, text layout, buttons, shapes and the
// notification bar. Pixels are written straight into the 384x304 layers.
#include "frontend/ui.h"
#include "frontend/font.h"
#include "frontend/input.h"
#include "kits/host/host.h"
#include "machine/ports.h"
#include "support/util.h"
#include <algorithm>
#include <cstring>

// Index 0 is the shadow and index 1 the ink. ui_print overwrites the ink on colour codes, and
// ui_button sets it back to ui_ff after each label, so the starting pure white lasts only until
// the first button.
uint32_t ui_colors[2] = {rgba(0, 0, 0), rgba(255, 255, 255)};
bitmap_t* ui_layer;
int ui_x, ui_y;
int ui_cr;
int ui_mx, ui_my;
int ui_lmb, ui_rmb;
int ui_press;
int ui_click;
int ui_hover;
int ui_monospaced = 1;
char ui_notify_text[512];
uint32_t ui_notify_color = ui_ff;
uint64_t ui_notify_timer;

static int previous_lmb;           // left button at the previous ui_frame_begin
static float notify_level;         // notification bar: 0 hidden .. 1 fully up
static uint32_t notify_hash;       // low half of the FNV-1a hash of the text drawn last

// The space glyph gets fixed metrics (no blank margins, 4 blank columns, zero ink), so
// proportional text advances 8 - (4 - 1) = 5 pixels over it.
constexpr int space_index = 16;

// lower_bound needs bescii_bit sorted by ascending code. Codes 0-6 never match, and neither does
// any code that is absent from the table.
int ui_find_index(uint32_t code) {
    if (code < 7) return -1;
    const font_glyph* end = bescii_bit + bescii_count;
    const font_glyph* hit = std::lower_bound(bescii_bit, end, code, [](const font_glyph& g, uint32_t c) { return g.code < c; });
    return hit != end && hit->code == code ? int(hit - bescii_bit) : -1;
}

// Margins are the narrowest over all inked rows, where bit 7 is the leftmost column. For rows no
// wider than 0x3C (00111100): left 2, right 2, blank 4, ink width 4, giving 0x04020402. An empty
// glyph gives 0x00080800.
uint32_t ui_widths_index(int index) {
    if (index < 0) return 0;
    if (index == space_index) return 0x00000400;
    uint64_t bits = bescii_bit[index].bits;
    if (!bits) return 0x00080800;
    int left = 8, right = 8;
    for (int row = 0; row < 8; row++) {
        unsigned byte = (bits >> (row * 8)) & 0xFF;
        if (!byte) continue;
        left = std::min(left, __builtin_clz(byte) - 24);
        right = std::min(right, __builtin_ctz(byte));
    }
    int blank = left + right;
    return uint32_t(right) | uint32_t(blank) << 8 | uint32_t(left) << 16 | uint32_t(8 - blank) << 24;
}

// Row 0 is the top byte of the glyph. Each set pixel puts ink at (x+j, y+row) and shadow at
// (x+j+1, y+row+1). Rows are drawn top to bottom, so a row's ink covers the shadow the row above
// cast onto it.
int ui_print_glyph8x8(bitmap_t* b, int x, int y, const uint32_t* colors, uint64_t glyph) {
    // A zero glyph draws nothing. A glyph up to 8 pixels off any edge is still clipped and drawn.
    if (!glyph || y < -8 || y > APP_H - 1 || x < -8 || x > APP_W - 1) return 0;
    uint8_t rows[8];
    for (int row = 0; row < 8; row++) rows[row] = uint8_t(glyph >> ((7 - row) * 8));
    // Keep the glyph and its shadow column inside the canvas.
    if (x > APP_W - 9)
        for (uint8_t& r : rows) r &= uint8_t(0xFF << (x - (APP_W - 9)));
    // Columns left of 0 are shifted out. At x = -3 the glyph's fourth column lands on column 0.
    if (x < 0) {
        for (uint8_t& r : rows) r = uint8_t(r << -x);
        x = 0;
    }
    // Row clipping: at y = -2 rows 2-7 are drawn. At y = APP_H - 5 only rows 0-3 are drawn, which
    // keeps their shadow on the last line.
    const int first = y < 0 ? -y : 0;
    const int count = y > APP_H - 9 ? APP_H - 1 - y : 8;
    uint32_t* pix = b->pix;
    for (int row = first; row < count; row++) {
        uint32_t* line = pix + (y + row) * APP_W + x;
        // Visits only the set bits, lowest first, by clearing one bit per step.
        for (unsigned bitsleft = rows[row]; bitsleft; bitsleft &= bitsleft - 1) {
            const int j = 7 - __builtin_ctz(bitsleft);
            line[APP_W + j + 1] = colors[0];
            line[j] = colors[1];
        }
    }
    bitmap_changed(b);
    return 1;
}

// XOR with an all-ones inverse flips every pixel of the cell. In proportional mode the glyph moves
// left by its left margin so its ink starts at the pen. A negative index draws nothing and returns
// 0.
uint32_t ui_print_index(bitmap_t* b, int x, int y, const uint32_t* colors, uint64_t inverse, int index) {
    if (index < 0) return 0;
    uint32_t metrics = ui_monospaced ? 0 : ui_widths_index(index);
    ui_print_glyph8x8(b, x - int((metrics >> 16) & 0xFF), y, colors, bescii_bit[index].bits ^ inverse);
    return metrics;
}

// Line breaks are only counted in `pending` and applied at the next glyph, so trailing newlines
// add no height. "A\n" measures 8 high, and "A\n\nB" puts B at y0+16 with a height of 24.
uint32_t ui_print(bitmap_t* b, int x0, int y0, uint32_t* colors, const char* text) {
    int x = x0, y = y0, pending = 0, widest = x0;
    uint64_t inverse = 0;
    for (const char* p = text ? text : ""; *p;) {
        const unsigned char c = (unsigned char)*p;
        if (c >= 1 && c <= 7) {
            // Bit 0 is blue, bit 1 red and bit 2 green. Code 6 gives yellow (255, 255, 0), and
            // code 5 gives cyan.
            if (colors) colors[1] = rgba(c & 2 ? 255 : 0, c & 4 ? 255 : 0, c & 1 ? 255 : 0);
            p++;
        } else if (c == '~') {
            inverse = ~inverse;
            p++;
        } else if (c == 0x08) {
            x--, p++;
        } else if (c == 0x0C) {
            x++, p++;
        } else if (c == '\n') {
            x = x0, pending += 8, p++;
        } else if (c == '\r') {
            x = x0, p++;
        } else {
            uint32_t code;
            const char* next = extract_utf32(p, &code);
            // A byte that starts no sequence is skipped without moving the pen.
            if (next == p) {  // no UTF-8 sequence starts here
                p++;
                continue;
            }
            p = next;
            y += pending;
            pending = 0;
            if (!b) {
                // Measuring always uses the fixed 7-pixel pitch, even when the matching draw would
                // be proportional.
                x += 7;
            } else {
                int index = ui_find_index(code);
                uint32_t metrics = ui_print_index(b, x, y, colors, inverse, index);
                // The proportional advance is 9 - blank columns. A glyph with 4 blank columns
                // advances 5 pixels.
                x += ui_monospaced ? 7 : 8 - (int((metrics >> 8) & 0xFF) - 1);
            }
        }
        // The widest point is taken after every byte, so pen nudges from 0x0C count toward the
        // width.
        widest = std::max(widest, x);
    }
    // The reset happens on every call, measuring ones included. Proportional mode therefore has to
    // be requested again before each print.
    ui_monospaced = 1;
    return uint32_t(widest - x0) | uint32_t(y - y0 + 8) << 16;
}

// Columns are counted per byte, skipping UTF-8 continuation bytes only, so markup bytes count too.
// With fits 5, "ab cdefg" overflows at 'e'. The space becomes '\n' and the column restarts at 3
// (c, d, e).
void ui_wrap(char* text, int width) {
    // For example, a width of 100 gives 14 glyphs per line; any width under 7 still allows 1.
    const int fits = std::max(1, width / 7);  // glyphs per line
    char* space = nullptr;                    // last break opportunity on this line
    int column = 0, column_at_space = 0;
    for (char* p = text; *p; p++) {
        if (*p == '\n') {
            column = 0, space = nullptr;
            continue;
        }
        if ((*p & 0xC0) == 0x80) continue;  // UTF-8 continuation byte: same glyph
        if (*p == ' ') space = p, column_at_space = column;
        if (++column <= fits || !space) continue;
        *space = '\n';
        column -= column_at_space + 1;
        space = nullptr;
    }
}

// ui_cr is the margin that '\r' and '\n' in button labels return to.
void ui_at(bitmap_t* b, int x, int y) {
    ui_layer = b;
    ui_x = ui_cr = x;
    ui_y = y;
}

// The pen moves right by the widest line. It moves down only for multi-line text, and then x is
// not returned to the margin.
void ui_label(const char* text) {
    uint32_t extent = ui_print(ui_layer, ui_x, ui_y, ui_colors, text);
    ui_x += int(extent & 0xFFFF);
    int height = int(extent >> 16);
    if (height > 8) ui_y += height;
}

// Moves the pen over a label as a fixed-pitch text, the way button rows are laid out.
static void advance_over(const char* label) {
    // This follows ui_print's byte rules at the fixed 7-pixel pitch. Unlike ui_print, '\n' moves
    // down at once and returns to ui_cr. Any line break adds 4 pixels of extra spacing after the
    // label.
    bool line_break = false;
    for (const char* p = label; *p;) {
        const unsigned char c = (unsigned char)*p;
        if ((c >= 1 && c <= 7) || c == '~') {
            p++;
        } else if (c == 0x0C) {
            ui_x++, p++;
        } else if (c == 0x08) {
            ui_x--, p++;
        } else if (c == '\r') {
            ui_x = ui_cr, p++;
        } else if (c == '\n') {
            ui_y += 8, ui_x = ui_cr, line_break = true, p++;
        } else {
            uint32_t code;
            const char* next = extract_utf32(p, &code);
            if (next == p) {  // skipped by ui_print too
                p++;
                continue;
            }
            p = next;
            ui_x += 7;
        }
    }
    if (line_break) ui_y += 4;
}

// The label is drawn first so that its returned extent gives the hit box, [ui_x, ui_x+w) by [ui_y,
// ui_y+h). The pen then advances by fixed-pitch layout rather than by that extent.
int ui_button(const char* tooltip, const char* label) {
    if (!label) label = "";
    uint32_t extent = ui_print(ui_layer, ui_x, ui_y, ui_colors, label);
    // Resetting the ink keeps a colour code in one label from tinting the next button.
    ui_colors[1] = ui_ff;
    const int w = int(extent & 0xFFFF), h = int(extent >> 16);
    ui_hover = ui_x <= ui_mx && ui_mx < ui_x + w && ui_y <= ui_my && ui_my < ui_y + h;
    if (ui_hover) {
        // A black line one pixel lower and one pixel further right shadows the ink underline below
        // it.
        ui_hline(ui_layer, ui_x, ui_x + w + 2, ui_y + h + 2, ui_00);
        ui_hline(ui_layer, ui_x - 1, ui_x + w + 1, ui_y + h + 1, ui_ff);
        mouse_cursor(HOST_HAND);
        if (tooltip) ui_notify(tooltip);
    }
    advance_over(label);
    return ui_hover;
}

// Source-over blending: the layer keeps its own alpha so composition can blend it again.
static inline uint32_t over(uint32_t under, uint32_t colour) {
    const unsigned a = rgba_a(colour);
    if (a == 255) return colour;
    const unsigned ua = rgba_a(under) * (255 - a) / 255;
    const unsigned out = a + ua;
    if (!out) return 0;
    auto mix = [&](unsigned u, unsigned o) { return uint8_t((o * a + u * ua) / out); };
    return rgba(mix(rgba_r(under), rgba_r(colour)), mix(rgba_g(under), rgba_g(colour)),
                mix(rgba_b(under), rgba_b(colour)), uint8_t(out));
}

// The rectangle is clipped to the bitmap. Zero or negative sizes and fully transparent colours
// leave the bitmap untouched.
void ui_fill(bitmap_t* b, int x, int y, int w, int h, uint32_t colour) {
    const int x0 = std::max(x, 0), x1 = std::min(x + w, b->w);
    const int y0 = std::max(y, 0), y1 = std::min(y + h, b->h);
    if (x0 >= x1 || y0 >= y1 || !rgba_a(colour)) return;
    for (int row = y0; row < y1; row++) {
        uint32_t* line = b->pix + (size_t)row * b->w;
        for (int column = x0; column < x1; column++) line[column] = over(line[column], colour);
    }
    bitmap_changed(b);
}

void ui_hline(bitmap_t* b, int x0, int x1, int y, uint32_t colour) {
    if (x0 > x1) std::swap(x0, x1);
    ui_fill(b, x0, y, x1 - x0 + 1, 1, colour);
}

void ui_vline(bitmap_t* b, int x, int y0, int y1, uint32_t colour) {
    if (y0 > y1) std::swap(y0, y1);
    ui_fill(b, x, y0, 1, y1 - y0 + 1, colour);
}

void ui_rect(bitmap_t* b, int x0, int y0, int x1, int y1) {
    ui_hline(b, x0, x1, y0, ui_ff);
    ui_hline(b, x0, x1, y1, ui_ff);
    ui_vline(b, x0, y0, y1, ui_ff);
    ui_vline(b, x1, y0, y1, ui_ff);
}

// The text is truncated to 511 bytes. Ink and timer are reset on every post, so a caller that
// wants another ink must set ui_notify_color after posting.
const char* ui_notify(const char* text) {
    ui_notify_color = ui_ff;
    ui_notify_timer = time_ns();
    snprintf(ui_notify_text, sizeof(ui_notify_text), "%s", text ? text : "");
    replace(ui_notify_text, "#", "\n");
    return ui_notify_text;
}

// This moves the timer into the future. With seconds = 2, the notice counts as fresh for 2.2 s.
void ui_notify_hold(const char* text, double seconds) {
    ui_notify(text);
    ui_notify_timer += uint64_t(seconds * 1e9);
}

// A post counts as fresh for 0.2 s; a held notice's time lies ahead.
static bool notify_fresh() {
    // The signed difference makes a timer that lies ahead negative, and therefore fresh.
    return int64_t(time_ns() - ui_notify_timer) < 200000000;
}

// The bar's level keeps animating only while the text hash matches the previous frame's; a new
// text starts again from 0. While fresh, level = 0.75·level + 0.25 climbs toward 1. Afterwards it
// drops by 0.75 each frame, going from 1 to below 0.1 after 9 frames, when the background stops.
void ui_notify_draw() {
    char* text = ui_notify_text;
    while (*text == '\n') text++;
    if (!*text || !ui_layer) return;
    const uint32_t extent = ui_print(nullptr, 0, 0, nullptr, text);
    const int W = int(extent & 0xFFFF), H = int(extent >> 16);
    const uint32_t hash = uint32_t(fnv1a(text, strlen(text)));
    const bool fresh = notify_fresh();
    notify_level = (hash == notify_hash ? notify_level * 0.75f : 0) + (fresh ? 0.25f : 0);
    notify_hash = hash;
    const float s = notify_level;
    // One line (H = 8) at s = 1 gives g = 304 - 16 = 288, with the background starting at 280. Two
    // lines give g = 280.
    const int g = int(304 - ((H / 8) + 1) * 8 * s);
    if (s > 0.1f) {
        ui_fill(ui_layer, -1, g - 8, 386, 304, rgba(0, 0, 0, uint8_t(192 * s)));
        ui_hline(ui_layer, -1, 386, g - 8, rgba(255, 255, 255, uint8_t(240 * s)));
    }
    if (g > APP_H - 2) return;  // slid out of view
    uint32_t colors[2] = {ui_00, ui_notify_color};
    const int left = (APP_W - W) / 2;
    int y = g;
    // Each line is cut in place to be measured and printed, then its '\n' is restored. Lines are 9
    // pixels apart and each is centred within the block's widest width W.
    for (char* line = text; *line; y += 9) {
        char* end = strchr(line, '\n');
        if (end) *end = 0;
        const int width = int(ui_print(nullptr, 0, 0, nullptr, line) & 0xFFFF);
        ui_print(ui_layer, left + (W - width) / 2, y, colors, line);
        if (!end) break;
        *end = '\n';
        line = end + 1;
    }
}

// This is 1 while the post is fresh, a held notice included; otherwise it is the decaying level,
// and 0 with no text.
float ui_notify_level() {
    if (!ui_notify_text[0]) return 0;
    return notify_fresh() ? 1 : notify_level;
}

void ui_frame_end() {
    ui_notify_draw();
}

// A click is the left button's up-to-down edge since the previous call. Calling this twice in one
// frame swallows the click.
void ui_frame_begin() {
    ui_mx = mouse_sample.x;
    ui_my = mouse_sample.y;
    ui_lmb = mouse_sample.left;
    ui_rmb = mouse_sample.right;
    ui_press = ui_lmb;
    ui_click = ui_lmb && !previous_lmb;
    previous_lmb = ui_lmb;
}

// A text that decodes fully is returned as is. Otherwise every byte of 0x80 and above is taken as
// a Latin-1 code point and re-encoded, and the copy is cut short when the va buffer is nearly
// full.
const char* as_utf8(const char* text) {
    if (!text) return text;
    const char* p = text;
    while (*p) {
        uint32_t code;
        const char* next = extract_utf32(p, &code);
        // A sequence that fails, or that decodes to code point 0, stops the scan short of the end
        // and sends the text down the Latin-1 path.
        if (next == p || !code) break;
        p = next;
    }
    if (!*p) return text;
    char* copy = va("%s", "");
    size_t used = 0;
    for (p = text; *p && used + 3 < va_size - 1; p++) {
        const char* piece = (unsigned char)*p >= 0x80 ? codepoint_to_utf8((unsigned char)*p) : nullptr;
        if (piece) {
            memcpy(copy + used, piece, strlen(piece));
            used += strlen(piece);
        } else {
            copy[used++] = *p;
        }
    }
    copy[used] = 0;
    return copy;
}
