// +3 DSK images, standard ("MV - CPC") and EXTENDED, read into drive A of the floppy controller.
// The drive keeps its own copy of the bytes; tracks and sectors refer to it by offset.
#include "media/disk_images.h"
#include "machine/fdc.h"
#include <algorithm>
#include <cstring>

constexpr int dsk_info_size = 256;           // disk and track information blocks
constexpr int dsk_sector_records = 0x18;     // first sector record in a track block

static uint16_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }

// The drive forgets its disk but not where its head is.
static void dsk_empty(fdc_drive& d) {
    d.disk.bytes.clear();
    d.disk.bytes.shrink_to_fit();
    memset(d.disk.track, 0, sizeof d.disk.track);
    d.disk.tracks = d.disk.sides = 0;
    d.sector_pos = 0;
    fdc_disk_changed(d.disk);
}

static int dsk_fail(fdc_drive& d, int error) {
    dsk_empty(d);
    return error;
}

// One track block at `offset` (`size` bytes in the file, 0 for an unformatted track).
static int dsk_track(fdc_track& t, const std::vector<uint8_t>& bytes, uint32_t offset, uint32_t size, bool extended) {
    if (!size) return 0;
    if (size < dsk_info_size || offset + size > bytes.size()) return dsk_truncated;
    const uint8_t* block = bytes.data() + offset;
    if (memcmp(block, "Track-Info", 10)) return dsk_not_dsk;
    const int count = block[0x15];
    if (count > fdc_max_sectors) return dsk_too_many_sectors;
    t.data = offset + dsk_info_size;
    t.size = size - dsk_info_size;
    t.capacity = t.size;
    t.sectors = count;
    uint32_t at = 0;
    for (int i = 0; i < count; i++) {
        const uint8_t* record = block + dsk_sector_records + 8 * i;
        fdc_sector& s = t.sector[i];
        memcpy(&s.c, record, 6);
        if (extended) {
            s.size = s.n ? 128u << std::min<int>(s.n, 8) : 256;
            s.stored = le16(record + 6);
        } else {
            s.size = 128u << std::min<int>(block[0x14], 8);
            s.stored = s.size;
        }
        s.versions = (uint8_t)std::clamp<uint32_t>(s.size ? s.stored / s.size : 1, 1, 255);
        s.served = 0;
        // Sector data the block does not hold wraps round the track, as the transfer itself does.
        s.data = t.data + (t.size ? at % t.size : 0);
        if (s.versions > 1 && at + s.versions * s.size > t.size) s.versions = 1;
        at += s.stored;
    }
    return 0;
}

int dsk_load(const uint8_t* image, int length) {
    fdc_drive& d = fdc_drives[0];
    dsk_empty(d);
    if (!image || length < dsk_info_size) return dsk_fail(d, dsk_truncated);
    const bool extended = !memcmp(image, "EXTENDED", 8);
    if (!extended && memcmp(image, "MV - CPC", 8)) return dsk_fail(d, dsk_not_dsk);
    const unsigned tracks = std::min<unsigned>(image[0x30], fdc_max_tracks);
    if (!tracks) return dsk_fail(d, dsk_not_dsk);
    const unsigned sides = extended ? image[0x31] & 3 : image[0x31];
    if (sides > 2 || sides == 0 || (extended && sides == 3)) return dsk_fail(d, dsk_bad_sides);
    d.disk.bytes.assign(image, image + length);
    uint32_t offset = dsk_info_size;
    for (unsigned i = 0; i < tracks * sides; i++) {
        const uint32_t size = extended ? image[0x34 + i] * 256u : le16(image + 0x32);
        fdc_track& t = d.disk.track[i / sides][i % sides];
        if (const int error = dsk_track(t, d.disk.bytes, offset, size, extended)) return dsk_fail(d, error);
        offset += size;
    }
    d.disk.tracks = tracks;
    d.disk.sides = sides - 1;
    d.altered = 0;
    d.write_protected = 0;
    fdc_disk_changed(d.disk);
    return 0;
}

const char* dsk_error_text(int error) {
    switch (error) {
    case dsk_not_dsk: return "not a +3 disk image (no DSK header or a track without \"Track-Info\")";
    case dsk_bad_sides: return "the disk image declares a number of sides a +3 drive does not have";
    case dsk_too_many_sectors: return "a track of the disk image holds more than 29 sectors";
    case dsk_truncated: return "the disk image is cut short: a track runs beyond the end of the file";
    }
    return "the disk image could not be read";
}
