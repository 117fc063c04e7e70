// Detection and loading of any bytes: the model guess, every reader in turn, ZIP unwrapping, the
// loader snapshots (half of the inputs choose a model) and the media list.
#include "media/media.h"
#include "media/rzx_player.h"
#include "machine/machine.h"
#include "support/startup.h"
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

static constexpr size_t largest_input = 1 << 20;   // larger inputs add time, not paths

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (headless = 1, boot(48, 0), true);   // questions take their default
    (void)booted;
    if (size > largest_input) return 0;
    const std::vector<uint8_t> file(data, data + size);   // exactly sized, so any overread is caught
    const int wanted = guess(file.data(), (int)file.size());
    if (wanted && abs(wanted) != 16 && abs(wanted) != 48 && abs(wanted) != 128 && abs(wanted) != 200 &&
        abs(wanted) != 210 && abs(wanted) != 300)
        abort();
    const int mounted = medias;
    const int result = loadbin(file.data(), (int)file.size(), (int)(size & 1));
    if (result < 0 || result > load_music) abort();
    if (medias > media_capacity) abort();
    // A tape, disk or music file is mounted, exactly as given, unless the list was full.
    if (result > load_state && medias > 0 && medias != mounted &&
        (media[medias - 1].length != (int)size || memcmp(media[medias - 1].data, data, size)))
        abort();
    RZX_stop();   // a recording would feed the next input's machine
    if (medias == media_capacity) eject();
    return 0;
}
