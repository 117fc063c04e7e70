// TAP tape images: blocks of a 16-bit length and the bytes the ROM saves (flag, contents,
// checksum), rendered at the ROM's timings.
#include "media/tape_readers.h"
#include "media/tape_deck.h"
#include "media/tape_bytes.h"

static int pilot_pulses(uint8_t flag) {
    return flag < 0x80 ? 8063 : 3223;   // headers have the longer pilot
}

int tap_load(uint8_t* data, int length) {
    if (!data || length < 2 || data[0] != 0x13 || data[1] != 0x00) return 0;
    tape_reset();
    for (int pos = 0; pos + 2 <= length && !tape_full(); ) {
        int n = le16(data + pos);
        if (n <= 2) break;
        uint8_t* block = data + pos + 2;
        int present = length - pos - 2;
        if (present < n) {
            // A block cut short keeps the bytes it has; there is no checksum byte to rewrite.
            if (present > 0) tape_render_standard(block, present, pilot_pulses(block[0]));
            break;
        }
        // The checksum is recomputed so that a damaged one never stops a load.
        uint8_t sum = 0;
        for (int i = 0; i < n - 1; i++) sum ^= block[i];
        block[n - 1] = sum;
        tape_render_standard(block, n, pilot_pulses(block[0]));
        pos += 2 + n;
    }
    tape_finish();
    return 1;
}
