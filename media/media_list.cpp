// The media list: private copies of the mounted files.
#include "media/media.h"
#include "support/startup.h"
#include <cstdlib>
#include <cstring>

media_entry media[media_capacity];  // mounted files, in mounting order
int medias;                         // entries in use

int media_mount(const uint8_t* data, int length) {
    if (!data || length <= 0) return 0;
    if (medias >= media_capacity) {
        alert("Warning", va("too many media: %d are mounted already; eject them to mount more\n", media_capacity));
        return 0;
    }
    uint8_t* copy = (uint8_t*)malloc(length);
    if (!copy) {
        alert("Warning", va("not enough memory to keep a copy of %d bytes\n", length));
        return 0;
    }
    memcpy(copy, data, length);
    media[medias++] = {length, copy, 0.0};
    return 1;
}

void media_reset() {
    for (media_entry& entry : media) {
        free(entry.data);
        entry = {0, nullptr, 0.0};
    }
    medias = 0;
}
