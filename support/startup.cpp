// Console colours for the start-up banner, HSV conversions for the palette and
// the RF pass, and the path every warning takes to the user.
#include "support/startup.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

int headless = 0;                                  // no window: messages go to stderr, dialogs take defaults
void (*alert_sink)(const char* title, const char* text) = alert_to_stderr;

void rgb2hsv(uint8_t r, uint8_t g, uint8_t b, uint8_t* h, uint8_t* s, uint8_t* v) {
  int max = r > g ? (r > b ? r : b) : (g > b ? g : b);
  int min = r < g ? (r < b ? r : b) : (g < b ? g : b);
  int delta = max - min;
  *v = uint8_t(max);
  *s = max ? uint8_t(255.0 * delta / max) : 0;
  if (!delta) {
    *h = 0;
    return;
  }
  // Hue in half degrees, so a full turn fits a byte.
  double half_degrees = max == r ? 30.0 * (g - b) / delta
                      : max == g ? 30.0 * (b - r) / delta + 60
                                 : 30.0 * (r - g) / delta + 120;
  if (half_degrees < 0) half_degrees += 180;
  int hue = int(half_degrees);
  *h = uint8_t(hue >= 180 ? hue - 180 : hue);
}

static uint8_t clamp_byte(double value) {
  return value <= 0 ? 0 : value >= 255 ? 255 : uint8_t(value);
}

void hsv2rgb(uint8_t h, uint8_t s, uint8_t v, uint8_t* r, uint8_t* g, uint8_t* b) {
  int sector = (h * 2 / 60) % 6;
  double fraction = (h * 2 % 60) / 60.0;
  double saturation = s / 255.0;
  double value = v;
  double p = value * (1 - saturation);
  double q = value * (1 - saturation * fraction);
  double t = value * (1 - saturation * (1 - fraction));
  double rgb[6][3] = {{value, t, p}, {q, value, p}, {p, value, t}, {p, q, value}, {t, p, value}, {value, p, q}};
  *r = clamp_byte(rgb[sector][0]);
  *g = clamp_byte(rgb[sector][1]);
  *b = clamp_byte(rgb[sector][2]);
}

// Colour bytes follow the Spectrum numbering: blue, red, magenta, green, cyan, yellow, then bold black.
static constexpr const char* console_colours[8] = {
    "", "\x1b[34;1m", "\x1b[31;1m", "\x1b[35;1m", "\x1b[32;1m", "\x1b[36;1m", "\x1b[33;1m", "\x1b[30;1m",
};

int cprintf(const char* text) {
  int printed = 0;
  for (const unsigned char* p = (const unsigned char*)text; p && *p; p++) {
    if (*p < 8) fputs(console_colours[*p], stdout);
    else printed += fputc(*p, stdout) != EOF;
  }
  return printed;
}

int cputs(const char* text) {
  int printed = cprintf(text);
  printed += fputc('\n', stdout) != EOF;
  return printed > 0;
}

void alert_to_stderr(const char* title, const char* text) {
  title = title ? title : "";
  text = text ? text : "";
  size_t length = strlen(text);
  fprintf(stderr, "%s: %s%s", title, text, length && text[length - 1] == '\n' ? "" : "\n");
}

int alert(const char* title, const char* text) {
  title = title ? title : "";
  text = text ? text : "";
  if (headless || !alert_sink) alert_to_stderr(title, text);  // a headless run never waits for a click
  else alert_sink(title, text);
  return 1;
}

void die(const char* text) {
  text = text ? text : "";
  fprintf(stderr, "%s\n", text);
  if (!headless && alert_sink && alert_sink != alert_to_stderr) alert_sink("Warning", text);
  exit(255);
}
