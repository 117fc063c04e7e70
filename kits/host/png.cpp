// PNG writing of RGBA canvases (screenshots, window read-back).
#include "kits/host/host.h"
#include "support/startup.h"
#include <vector>

// Private copy of the encoder, so another file of the program may embed its own.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

static void png_append(void* context, void* data, int size) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(context);
  bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

std::vector<uint8_t> host_png(const uint32_t* rgba, int width, int height) {
  std::vector<uint8_t> png;
  if (!rgba || width <= 0 || height <= 0 || width > 32768 || height > 32768) return png;
  if (!stbi_write_png_to_func(png_append, &png, width, height, 4, rgba, width * 4)) png.clear();
  return png;
}

// The encoder's own file writer ignores write errors; the picture is encoded to memory and
// written through a temporary file renamed into place, so a failed write reports failure and
// leaves any earlier picture of that name as it was.
int host_save_png(const char* path, const uint32_t* rgba, int width, int height) {
  if (!path) return 0;
  std::vector<uint8_t> png = host_png(rgba, width, height);
  if (png.empty()) return 0;
  return writefile(path, png.data(), int(png.size()));
}
