// The default post shader: every window pixel takes the nearest canvas pixel, so a whole scale is a
// pixel-exact upscale. Optional scan lines (parameters.y) and contrast (parameters.z) default to none.
#include "kits/host/host.h"

const char host_default_fx[] = R"(
void fxShader(out vec4 color, in vec2 uv) {
  ivec2 size = textureSize(image, 0);
  color = texelFetch(image, min(ivec2(uv * vec2(size)), size - 1), 0);
  float lower_half = step(0.5, fract(uv.y * float(size.y)));
  color.rgb *= 1.0 - parameters.y * lower_half;
  color.rgb = mix(vec3(0.5), color.rgb, 1.0 + parameters.z);
  color.a = 1.0;
}
)";
