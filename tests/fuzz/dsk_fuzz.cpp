// libFuzzer target: the DSK reader on arbitrary bytes, then the +3 controller reading and writing
// the disk it built.
#include "disk_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4u << 20)) return 0;
    disk_fuzz_boot(300, 0);
    if (dsk_load(data, (int)size) == 0) disk_fuzz_fdc();
    return 0;
}
