// libFuzzer target: the TAP reader on arbitrary bytes, then the deck playing what it rendered.
#include "media/tape_readers.h"
#include "tape_fuzz.h"
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 24)) return 0;
    tape_fuzz_begin(size);
    std::vector<uint8_t> copy(data, data + size);   // the reader rewrites checksums in place
    tap_load(copy.data(), (int)copy.size());
    tape_fuzz_play();
    return 0;
}
