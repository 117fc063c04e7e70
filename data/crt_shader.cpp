// A curved tube: the picture bulges towards the viewer so its corners fall away into black, its
// edges fade softly, red and blue land a hair off green, and a faint dark band rolls up the screen
// every 12.5 seconds of emulated time. The pointer correction of the input undoes the same curvature.
#include "data/crt_shader.h"

const char crt_shader[] = R"(
#define CURVATURE 8.2
#define BLUR 0.01
#define CA_AMT 1.0024

void fxShader(out vec4 color, in vec2 uv) {
  vec2 c = uv * 2.0 - 1.0;
  vec2 o = c.yx / CURVATURE;
  c = c + c * o * o;
  c = c * 0.5 + 0.5;
  // Zero outside the curved screen, rising to one within BLUR of its edges.
  vec2 edge = smoothstep(vec2(0.0), vec2(BLUR), c) * (1.0 - smoothstep(vec2(1.0 - BLUR), vec2(1.0), c));
  color.r = texture(image, (c - 0.5) * CA_AMT + 0.5).r;
  color.g = texture(image, c).g;
  color.b = texture(image, (c - 0.5) / CA_AMT + 0.5).b;
  float band = mod(parameters.x / -12.5, 1.0) - uv.y;
  if (band > 0.0 && band < 0.03) color.rgb -= band;
  color.rgb = max(color.rgb, 0.0) * edge.x * edge.y;
  color.a = 1.0;
}
)";
