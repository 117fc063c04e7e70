// SNA reader on any bytes. The reader takes only three exact lengths, so the input is laid out
// over a file of one of them: byte 0 picks the length, the next 27 bytes are the header, the
// next 4 the 128K tail (PC, port 0x7FFD, TR-DOS), the rest the start of the RAM; zeros after.
#include "media/snapshots.h"
#include <cstddef>
#include <cstring>
#include <vector>

static void place(std::vector<uint8_t>& file, size_t at, const uint8_t*& data, size_t& size, size_t count) {
    const size_t n = size < count ? size : count;
    if (at + n <= file.size()) memcpy(file.data() + at, data, n);
    data += n, size -= n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (boot(128, 0), true);
    (void)booted;
    if (size < 1) return 0;
    static constexpr size_t lengths[3] = {49179, 131103, 147487};
    std::vector<uint8_t> file(lengths[data[0] % 3]);
    data++, size--;
    place(file, 0, data, size, 27);
    place(file, file.size() > 49179 ? 49179 : file.size(), data, size, 4);
    place(file, 27, data, size, 0x4000);
    sna_load(file.data(), (int)file.size());
    return 0;
}
