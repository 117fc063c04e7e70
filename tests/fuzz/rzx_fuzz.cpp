// RZX player on any bytes: a recording that starts is played frame by frame, each frame's port
// bytes read one more time than recorded, until it ends or a thousand frames have passed. Its
// snapshots go through the snapshot readers.
#include "media/rzx_player.h"
#include "machine/machine.h"
#include "support/startup.h"
#include <cstddef>
#include <vector>

static void quiet(const char*, const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (boot(128, 0), true);
    (void)booted;
    alert_sink = quiet;
    const std::vector<uint8_t> file(data, data + size);
    if (!RZX_load(file.data(), (int)file.size())) return 0;
    for (int frame = 0; frame < 1000 && rzx_replaying(); frame++) {
        RZX_tick();
        for (int i = 0; i <= rzx.count; i++) rzx_port_read();
    }
    RZX_stop();
    return 0;
}
