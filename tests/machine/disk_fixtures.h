// Disk images built in code for the controller and loader tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace disk_fixtures {

// The byte a fixture stores at `offset` of sector R of track (cylinder, side).
inline uint8_t pattern(int cylinder, int side, int r, int offset) {
    return (uint8_t)(cylinder * 31 + side * 17 + r * 7 + offset);
}

struct dsk_sector {
    uint8_t c, h, r, n, st1, st2;
    int stored;                  // bytes stored (EXTENDED); several times the size for weak copies
};

// An EXTENDED DSK of `tracks` single-sided tracks, each with the same sector layout (C taken
// from the track); sector data follows pattern(), weak copies differ in their last byte.
inline std::vector<uint8_t> extended_dsk(int tracks, const std::vector<dsk_sector>& layout) {
    std::vector<uint8_t> image(256, 0);
    memcpy(image.data(), "EXTENDED CPC DSK File\r\nDisk-Info\r\n", 34);
    image[0x30] = (uint8_t)tracks;
    image[0x31] = 1;
    for (int t = 0; t < tracks; t++) {
        std::vector<uint8_t> block(256, 0);
        memcpy(block.data(), "Track-Info\r\n", 12);
        block[0x10] = (uint8_t)t;
        block[0x14] = 2;
        block[0x15] = (uint8_t)layout.size();
        for (size_t i = 0; i < layout.size(); i++) {
            const dsk_sector& s = layout[i];
            uint8_t* record = block.data() + 0x18 + 8 * i;
            record[0] = (uint8_t)t, record[1] = s.h, record[2] = s.r, record[3] = s.n;
            record[4] = s.st1, record[5] = s.st2;
            record[6] = (uint8_t)s.stored, record[7] = (uint8_t)(s.stored >> 8);
            const int size = 128 << s.n;
            for (int b = 0; b < s.stored; b++) {
                const int copy = b / size;
                block.push_back((uint8_t)(pattern(t, 0, s.r, b % size) + (b % size == size - 1 ? copy : 0)));
            }
        }
        while (block.size() % 256) block.push_back(0);
        image[0x34 + t] = (uint8_t)(block.size() / 256);
        image.insert(image.end(), block.begin(), block.end());
    }
    return image;
}

// Nine 512-byte sectors R = 1..9 per track, as the +3 formats them.
inline std::vector<dsk_sector> plus3_layout() {
    std::vector<dsk_sector> layout;
    for (int r = 1; r <= 9; r++) layout.push_back({0, 0, (uint8_t)r, 2, 0, 0, 512});
    return layout;
}

// A TRD image (2 sides x 80 tracks x 16 sectors of 256 bytes) of `length` bytes following
// pattern() by logical track (cylinder * 2 + side) and sector R = 1..16.
inline std::vector<uint8_t> trd(int length = 655360) {
    std::vector<uint8_t> image(length);
    for (int i = 0; i < length; i++) {
        const int track = i / 4096, r = (i / 256) % 16 + 1;
        image[i] = pattern(track / 2, track % 2, r, i % 256);
    }
    return image;
}

}  // namespace disk_fixtures
