// Host kit: one window showing an RGBA canvas through a post shader, with keyboard, pointer and file drops.
// A backend is a table of plain function pointers; the library and headless runs use host_null, the
// executables switch `host` to &host_sdl at start-up. Every operation is per frame, never per T-state.
//
// Pixels are uint32_t with the bytes R, G, B, A in memory order, i.e. the value 0xAABBGGRR on a
// little-endian host. Canvas rows run top to bottom, `width` pixels each, no padding.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Key codes: printable keys are their unshifted ASCII character (letters in upper case), a few control
// keys their ASCII control code, named keys 128 and up. Shift, Control and Alt are held when either side is.
enum host_key : int {
  HK_BACKSPACE = 8,
  HK_TAB = 9,
  HK_ENTER = 13,
  HK_ESCAPE = 27,
  HK_SPACE = ' ',
  // also ASCII: '0'-'9', 'A'-'Z', '\'', ',', '-', '.', '/', ';', '=', '[', '\\', ']', '`'
  HK_F1 = 128, HK_F2, HK_F3, HK_F4, HK_F5, HK_F6, HK_F7, HK_F8, HK_F9, HK_F10, HK_F11, HK_F12,
  HK_UP, HK_DOWN, HK_LEFT, HK_RIGHT,
  HK_INSERT, HK_DELETE, HK_HOME, HK_END, HK_PAGEUP, HK_PAGEDOWN,
  HK_PRINTSCREEN, HK_SCROLLLOCK, HK_PAUSE, HK_CAPSLOCK, HK_NUMLOCK, HK_MENU,
  HK_LSHIFT, HK_RSHIFT, HK_LCONTROL, HK_RCONTROL, HK_LALT, HK_RALT, HK_LSUPER, HK_RSUPER,
  HK_SHIFT, HK_CONTROL, HK_ALT,  // either side
  HK_KP0, HK_KP1, HK_KP2, HK_KP3, HK_KP4, HK_KP5, HK_KP6, HK_KP7, HK_KP8, HK_KP9,
  HK_KP_DOT, HK_KP_ENTER, HK_KP_PLUS, HK_KP_MINUS, HK_KP_MULTIPLY, HK_KP_DIVIDE,
  HK_COUNT = 256
};

// Pointer buttons in the mask returned by `pointer`.
enum { HOST_LEFT = 1, HOST_RIGHT = 2, HOST_MIDDLE = 4 };

// Pointer shapes for `pointer_shape`.
enum { HOST_HIDDEN = 0, HOST_ARROW = 1, HOST_HAND = 2, HOST_TEXT = 3, HOST_CROSSHAIR = 4 };

// One picture layer for `present_layers`: canvas-sized pixels, shown with their top-left corner at
// (x, y) of the canvas (what falls outside is cut off, what is not covered is transparent). The kit
// keeps each layer in a texture of its own and uploads the pixels again only when `generation` (or
// the pointer) differs from the last upload.
struct host_layer {
  const uint32_t* pixels;
  uint32_t generation;
  int x, y;
};
constexpr int host_max_layers = 4;

struct host_backend {
  const char* name;
  // Opens a window for a width x height canvas shown at `scale`; 1 on success, 0 with host_error set.
  int (*open)(int width, int height, int scale, const char* title);
  void (*close)();
  int (*closed)();                            // 1 once the user has asked to close the window
  const char* (*title)(const char* text);     // sets the title unless null; returns the kept copy (127 bytes)
  // Uploads the canvas, draws it through the post shader keeping its aspect (letterbox in the clear
  // colour), swaps, then polls events.
  void (*present)(const uint32_t* canvas);
  // As `present` for a canvas composed of layers: layer 0 is the picture, each further layer is blended
  // over it by its alpha (out = (over * a + under * (255 - a)) / 255, rounded down, per channel), on the
  // GPU; then the post shader draws the result. At most host_max_layers; fewer cost less.
  void (*present_layers)(const host_layer* layers, int count);
  int (*refresh_rate)();                      // the display's refresh rate in Hz; 0 without a display
  void (*poll)();                             // events only: keys, pointer, drops, close, Alt+Enter
  double (*elapsed)();                        // seconds since the previous call (the first: since open)
  // Post shader: `void fxShader(out vec4 color, in vec2 uv)` reading `uniform sampler2D image` and
  // `uniform vec4 parameters`, both declared by the kit; uv runs 0..1 from the canvas's top-left corner.
  // Returns 1 when it compiled and is now in use; 0 keeps the previous one (the log goes to stderr).
  int (*shader)(const char* fx_source);
  void (*shader_parameters)(float p0, float p1, float p2, float p3);
  void (*clear_colour)(float r, float g, float b, float a);  // 0..1 each
  int (*key_held)(int key);                   // held at the last poll
  int (*key_pressed)(int key);                // held at the last poll and not at the one before
  void (*key_clear)();                        // forget every key until it goes down again
  int (*read_char)();                         // next typed character (Unicode; 8, 9, 13, 27 for those keys), 0 none
  int (*pointer)(int* x, int* y);             // canvas position (clamped to it); returns the button mask
  int (*wheel)();                             // wheel steps during the last poll, positive away from the user
  int (*pointer_shape)(int shape);            // sets HOST_HIDDEN..HOST_CROSSHAIR unless -1; returns the shape
  std::string (*drop)();                      // next dropped file path, "" when none
  void (*message_box)(const char* title, const char* text);  // modal dialog; stderr when none can be shown
  // Reads the window's picture as presented (canvas through the shader, letterbox included) into a PNG.
  int (*screenshot_window)(const char* path);
};

extern const host_backend host_null;   // no window: input only from host_null_*, messages on stderr
extern const host_backend host_sdl;    // SDL2 + OpenGL window (linked into the executables only)
extern const host_backend* host;       // backend in use, &host_null until the program picks another
extern char host_error[256];           // why the last `open` failed

// host_null.cpp: input for tests driving code that reads the null backend.
void host_null_key(int key, int held);                  // effective at the next poll
void host_null_pointer(int x, int y, int buttons);
void host_null_drop(const char* path);

// png.cpp: writes a width x height RGBA canvas as a PNG file; 1 on success, 0 on failure.
int host_save_png(const char* path, const uint32_t* rgba, int width, int height);
// The same canvas encoded as PNG bytes in memory; empty on failure.
std::vector<uint8_t> host_png(const uint32_t* rgba, int width, int height);

// shader.cpp: the default post shader, a nearest-pixel upscale; parameters y = scan line depth (0..1)
// and z = added contrast (0 none), so (t, 0, 0, 0) and (0, 0, 0, 1) both give the plain picture.
extern const char host_default_fx[];
