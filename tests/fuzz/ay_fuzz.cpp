// AY music reader on any bytes; a file that loads also plays its other songs.
#include "media/screen_files.h"
#include "machine/machine.h"
#include <cstddef>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (boot(128, 0), true);
    (void)booted;
    const std::vector<uint8_t> file(data, data + size);
    if (load_ay(file.data(), (int)file.size()) && aydata.songs > 1) play_track(aydata.first_song + 1);
    return 0;
}
