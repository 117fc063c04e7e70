// The built-in CRT post shader: the picture on a curved tube.
#pragma once

// GLSL body defining fxShader(out vec4 color, in vec2 uv) for the window's post-shader hook; it reads
// `image` and parameters.x, the emulated time in seconds.
extern const char crt_shader[];
