// libFuzzer target: the CSW reader on arbitrary bytes, then the deck playing what it rendered.
#include "media/tape_readers.h"
#include "tape_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 24)) return 0;
    tape_fuzz_begin(size);
    csw_load(data, (int)size);
    tape_fuzz_play();
    return 0;
}
