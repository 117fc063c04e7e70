// Overlay toolkit: immediate-mode text, buttons, rectangles, the notification bar and picture
// helpers, drawn into the 384x304 RGBA layers. Every frame the menu, the browser and the debugger
// call the drawing operations again and read the pointer state back; no widget keeps state.
#pragma once
#include "support/bitmap.h"
#include <cstdint>

// Text markup read by ui_print, besides UTF-8 text:
//   0x01-0x07 ink: Spectrum colour n at full intensity (1 blue, 2 red ... 7 white)
//   '~' inverse video on/off, 0x08 pen 1 pixel left, 0x0C pen 1 pixel right,
//   '\n' line break, '\r' back to the start of the line.
// Bytes 0x09, 0x0B and 0x0E-0x19 draw icon glyphs: 0x09 mouse, 0x0B light gun, 0x13 joystick,
// 0x14 play, 0x15 pause, 0x16 floppy disk, 0x17 folder.

extern uint32_t ui_colors[2];        // shadow, ink; colour codes in a text overwrite the ink
constexpr uint32_t ui_00 = rgba(0, 0, 0);          // shadows and underlines
constexpr uint32_t ui_ff = rgba(255, 255, 224);    // default ink: labels, underlines, rectangles
extern bitmap_t* ui_layer;           // the layer labels and buttons draw into
extern int ui_x, ui_y;               // pen: top-left corner of the next glyph cell
extern int ui_cr;                    // left margin a line break in a button label returns to
extern int ui_mx, ui_my;             // pointer in canvas pixels, sampled once per frame
extern int ui_lmb, ui_rmb;           // left / right button held
extern int ui_press;                 // left button held (press-and-hold buttons)
extern int ui_click;                 // left button went down in this frame
extern int ui_hover;                 // the pointer is over the button drawn last
extern int ui_monospaced;            // 0 = proportional for the next print only; every print sets it back to 1
extern char ui_notify_text[512];     // notification or tooltip text
extern uint32_t ui_notify_color;     // its ink
extern uint64_t ui_notify_timer;     // time_ns() of the last post

// Glyphs
int ui_find_index(uint32_t code);    // index in bescii_bit, or -1 (code points 0-6 and absent ones)
// Bytes from the low end: blank columns right, blank columns in total, blank columns left, ink width.
uint32_t ui_widths_index(int index);
// One glyph at the pen, XORed with `inverse` (0 or all ones); proportional mode draws it shifted
// left by its blank margin and returns its metrics, fixed mode returns 0.
uint32_t ui_print_index(bitmap_t* b, int x, int y, const uint32_t* colors, uint64_t inverse, int index);
// One glyph with a one-pixel shadow down and right, clipped to the layer; 0 when wholly outside.
int ui_print_glyph8x8(bitmap_t* b, int x, int y, const uint32_t* colors, uint64_t glyph);

// Text: draws into b (or only measures when b is null); returns width | height << 16 in pixels.
uint32_t ui_print(bitmap_t* b, int x, int y, uint32_t* colors, const char* text);
// Breaks lines in place at spaces so that each fits `width` pixels at the fixed pitch; a longer
// word keeps a line of its own.
void ui_wrap(char* text, int width);
void ui_at(bitmap_t* b, int x, int y);  // layer and pen; the left margin becomes x
void ui_label(const char* text);        // prints at the pen and moves it past the text
// Draws a label at the pen; 1 when the pointer is over it (a click is ui_button() && ui_click).
// A hovered button underlines itself, shows the hand pointer and posts its tooltip, if any.
int ui_button(const char* tooltip, const char* label);

// Shapes, blended over the layer; ui_rect outlines in ui_ff with corners in any order.
void ui_rect(bitmap_t* b, int x0, int y0, int x1, int y1);
void ui_fill(bitmap_t* b, int x, int y, int w, int h, uint32_t colour);
void ui_hline(bitmap_t* b, int x0, int x1, int y, uint32_t colour);  // x0 .. x1 inclusive
void ui_vline(bitmap_t* b, int x, int y0, int y1, uint32_t colour);  // y0 .. y1 inclusive

// Notification bar along the bottom edge, also the tooltip line: '#' in a text breaks the line.
const char* ui_notify(const char* text);
// Posts a notice that stays up for `seconds` before it slides away.
void ui_notify_hold(const char* text, double seconds);
void ui_notify_draw();               // once per frame, into ui_layer
float ui_notify_level();             // the bar's animation level: 0 hidden .. 1 fully up
void ui_frame_begin();               // samples the pointer for this frame (after input())
void ui_frame_end();                 // same as ui_notify_draw

// Pictures, newly allocated (free() them): a rescale of w x h RGBA pixels to nw x nh, after
// snapping every pixel to the Spectrum palette when `quantise` is set (which also samples points
// instead of filtering); and a picture decoded from memory (length > 0) or the file named by
// `data` (length 0), rescaled to w x h. Null when there are no pixels or the data is no picture.
uint32_t* ui_resize(uint32_t* pixels, int w, int h, int nw, int nh, int quantise);
uint32_t* ui_image(const void* data, int length, int w, int h, int quantise);

// The text itself when it is UTF-8, else a copy read as Latin-1 (in a va buffer: up to 767 bytes).
const char* as_utf8(const char* text);
