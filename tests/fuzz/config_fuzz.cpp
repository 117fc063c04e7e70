// Settings file reader on any bytes: every setting keeps a value its users can take.
#include "frontend/config.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include "support/settings.h"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text((const char*)data, size);
    config_parse(text.c_str());
    const bool in_range = (ZX == 16 || ZX == 48 || ZX == 128 || ZX == 200 || ZX == 210 || ZX == 300) && ZX_AY >= 0 &&
                          ZX_AY <= 3 && ZX_JOYSTICK >= 0 && ZX_JOYSTICK <= 3 && ZX_FPSMUL >= 0 && ZX_FPSMUL <= 121;
    if (!in_range) abort();
    return 0;
}
