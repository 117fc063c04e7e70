// Z80 snapshot reader and model guess on any bytes, on the model the guess names.
#include "media/snapshots.h"
#include "support/startup.h"
#include <cstddef>
#include <vector>

static void quiet(const char*, const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (headless = 0, alert_sink = quiet, boot(128, 0), true);
    (void)booted;
    const std::vector<uint8_t> file(data, data + size);  // exactly sized, so any overread is caught
    int model = z80_guess(file.data(), (int)file.size());
    if (model < 0) model = -model;
    if (model && model != ZX) boot(model, 0);
    z80_load(file.data(), (int)file.size());
    return 0;
}
