// The CRT mode's post shader: the built-in curved tube, or a shader file of the user's, run by the
// window while it scales the picture.
#pragma once

// Source of the CRT shader: the built-in one until load_shader takes a file.
extern const char* shader;

// Installs `shader` in the window (flag 1) or the plain nearest-pixel upscale (flag 0). A shader the
// window cannot build is reported in the notification bar and the built-in one runs instead (and
// stays `shader` from then on).
void crt(int flag);

// Takes the file at path as `shader` when it is text of at most shader_max_bytes that mentions
// " fxShader"; 1 when it did, 0 (nothing changed) otherwise. It runs from the next crt(1).
int load_shader(const char* path);
constexpr long shader_max_bytes = 256 * 1024;
