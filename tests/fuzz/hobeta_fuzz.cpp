// libFuzzer target: the Hobeta reader on arbitrary bytes, then the WD1793 reading the disk built.
#include "disk_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    disk_fuzz_trdos(data, size, trdos_hobeta);
    return 0;
}
