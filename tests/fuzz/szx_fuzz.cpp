// SZX reader on any bytes, on a +3 so that both paging ports are live.
#include "media/snapshots.h"
#include <cstddef>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (boot(300, 0), true);
    (void)booted;
    const std::vector<uint8_t> file(data, data + size);
    szx_load(file.data(), (int)file.size());
    return 0;
}
