// Null host backend for headless runs and tests: no window, no device; input comes only from the
// host_null_* setters, messages go to stderr. Also holds the current-backend pointer.
#include "kits/host/host.h"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>

const host_backend* host = &host_null;  // the executables switch to &host_sdl
char host_error[256];                   // reason of the last failed open

// Injected keys stay held across polls until host_null_key releases them.
static uint8_t null_injected[HK_COUNT];  // key state set by host_null_key, taken at the next poll
static uint8_t null_held[HK_COUNT];      // state at the last poll
static uint8_t null_before[HK_COUNT];    // state at the poll before
static int null_x, null_y, null_buttons; // pointer set by host_null_pointer
static int null_shape = HOST_ARROW;
// Dropped paths queue up and come back out in the order they were added.
static std::deque<std::string> null_drops;
static char null_title[128];
// Baseline for null_elapsed, restarted by null_open.
static std::chrono::steady_clock::time_point null_last = std::chrono::steady_clock::now();

// Key 0 and codes outside 1..HK_COUNT-1 are ignored. Any nonzero `held` is stored as 1.
void host_null_key(int key, int held) {
  if (key > 0 && key < HK_COUNT) null_injected[key] = held != 0;
}

void host_null_pointer(int x, int y, int buttons) {
  null_x = x;
  null_y = y;
  null_buttons = buttons;
}

void host_null_drop(const char* path) {
  null_drops.emplace_back(path);
}

// Size and scale are ignored and opening always succeeds. The clock restarts here, so the first
// elapsed() counts from the open.
static int null_open(int width, int height, int scale, const char* title) {
  snprintf(null_title, sizeof null_title, "%s", title ? title : "");
  null_last = std::chrono::steady_clock::now();
  return 1;
}

static void null_close() {}

// It never reports a close, so a loop waiting on closed() runs until its caller stops it.
static int null_closed() {
  return 0;
}

static const char* null_title_op(const char* text) {
  if (text) snprintf(null_title, sizeof null_title, "%s", text);
  return null_title;
}

// Each poll shifts the held state to the previous one and copies the injected state. The
// either-side keys are then recomputed from the two sides, so injecting HK_SHIFT itself has no
// effect.
static void null_poll() {
  memcpy(null_before, null_held, sizeof null_held);
  memcpy(null_held, null_injected, sizeof null_held);
  null_held[HK_SHIFT] = null_held[HK_LSHIFT] | null_held[HK_RSHIFT];
  null_held[HK_CONTROL] = null_held[HK_LCONTROL] | null_held[HK_RCONTROL];
  null_held[HK_ALT] = null_held[HK_LALT] | null_held[HK_RALT];
}

// Presenting only polls, which keeps the "present, then poll events" order of the interface.
static void null_present(const uint32_t* canvas) {
  null_poll();
}

static void null_present_layers(const host_layer* layers, int count) {
  null_poll();
}

static int null_refresh_rate() {
  return 0;
}

static double null_elapsed() {
  auto now = std::chrono::steady_clock::now();
  double seconds = std::chrono::duration<double>(now - null_last).count();
  null_last = now;
  return seconds;
}

// Any non-null source counts as compiled.
static int null_shader(const char* fx_source) {
  return fx_source != nullptr;
}

static void null_shader_parameters(float p0, float p1, float p2, float p3) {}

static void null_clear_colour(float r, float g, float b, float a) {}

static int null_key_held(int key) {
  return key > 0 && key < HK_COUNT && null_held[key];
}

// A key held over two polls is pressed only at the first of them.
static int null_key_pressed(int key) {
  return key > 0 && key < HK_COUNT && null_held[key] && !null_before[key];
}

// The injected state is cleared too, so a test has to inject a key again for it to be held.
static void null_key_clear() {
  memset(null_injected, 0, sizeof null_injected);
  memset(null_held, 0, sizeof null_held);
  memset(null_before, 0, sizeof null_before);
}

static int null_read_char() {
  return 0;
}

// The pointer comes back exactly as host_null_pointer set it.
static int null_pointer(int* x, int* y) {
  if (x) *x = null_x;
  if (y) *y = null_y;
  return null_buttons;
}

static int null_wheel() {
  return 0;
}

// Values outside HOST_HIDDEN..HOST_CROSSHAIR, -1 included, leave the shape unchanged.
static int null_pointer_shape(int shape) {
  if (shape >= HOST_HIDDEN && shape <= HOST_CROSSHAIR) null_shape = shape;
  return null_shape;
}

static std::string null_drop() {
  if (null_drops.empty()) return {};
  std::string path = std::move(null_drops.front());
  null_drops.pop_front();
  return path;
}

// A newline is added only when the text does not already end with one.
static void null_message_box(const char* title, const char* text) {
  if (!text) text = "";
  size_t length = strlen(text);
  const char* newline = length && text[length - 1] == '\n' ? "" : "\n";
  fprintf(stderr, "%s: %s%s", title ? title : "", text, newline);
}

// There is no window, so screenshots always fail.
static int null_screenshot_window(const char* path) {
  return 0;
}

const host_backend host_null = {
  .name = "null",
  .open = null_open,
  .close = null_close,
  .closed = null_closed,
  .title = null_title_op,
  .present = null_present,
  .present_layers = null_present_layers,
  .refresh_rate = null_refresh_rate,
  .poll = null_poll,
  .elapsed = null_elapsed,
  .shader = null_shader,
  .shader_parameters = null_shader_parameters,
  .clear_colour = null_clear_colour,
  .key_held = null_key_held,
  .key_pressed = null_key_pressed,
  .key_clear = null_key_clear,
  .read_char = null_read_char,
  .pointer = null_pointer,
  .wheel = null_wheel,
  .pointer_shape = null_pointer_shape,
  .drop = null_drop,
  .message_box = null_message_box,
  .screenshot_window = null_screenshot_window,
};
