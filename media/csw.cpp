// CSW tape images (versions 1.01 and 2.00): a recording as run lengths of a square wave.
#include "media/tape_readers.h"
#include "media/tape_deck.h"
#include "media/tape_bytes.h"
#include "support/startup.h"
#include <zlib.h>
#include <algorithm>
#include <cstring>
#include <vector>

// A pulse takes one to five bytes and the deck holds at most tape_capacity entries, so more
// inflated data than this could never be rendered.
static constexpr size_t inflate_limit = (size_t)tape_capacity * 5;

// Deflate packs at most 1032 bytes into one, so no stream can give more than this many times
// its own size, whatever the header's pulse count claims.
static constexpr size_t deflate_ratio_max = 1032;

// Inflates the whole zlib stream into `inflated`, starting from the size the header gives (as
// far as the stream could fill it) and growing with the data; returns the bytes produced, or -1
// when the stream is damaged.
static int64_t csw_inflate(const uint8_t* data, size_t size, uint32_t pulses, std::vector<uint8_t>& inflated) {
    inflated.resize(std::clamp<size_t>(std::min<size_t>(pulses, size * deflate_ratio_max), 4096, inflate_limit));
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) return -1;
    z.next_in = (Bytef*)data;
    z.avail_in = (uInt)std::min<size_t>(size, UINT32_MAX);
    size_t produced = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        if (produced == inflated.size()) {
            if (produced >= inflate_limit) break;
            inflated.resize(std::min(produced * 2, inflate_limit));
        }
        z.next_out = inflated.data() + produced;
        z.avail_out = (uInt)(inflated.size() - produced);
        result = inflate(&z, Z_NO_FLUSH);
        produced = inflated.size() - z.avail_out;
    }
    inflateEnd(&z);
    if (result != Z_OK && result != Z_STREAM_END) return -1;
    return (int64_t)produced;
}

// Each pulse is a byte, or 0 and a 32-bit count for a long one; the level alternates.
static void csw_pulses(const uint8_t* p, const uint8_t* end, int sample_ticks, int high) {
    while (p < end && !tape_full()) {
        uint32_t samples = *p++;
        if (samples == 0) {
            if (end - p < 4) return;
            samples = le32(p);
            p += 4;
        }
        tape_render_samples(samples, sample_ticks, high);
        high = !high;
    }
}

int csw_load(const uint8_t* data, int length) {
    if (!data || length < 32 || memcmp(data, "Compressed Square Wave\x1A", 23)) return 0;
    int version = data[23] * 100 + data[24];
    uint32_t rate, pulses = 0;
    int compression, flags;
    int64_t start;
    if (version == 101) {
        rate = le16(data + 25);
        compression = data[27];
        flags = data[28];
        start = 32;
    } else if (version == 200) {
        if (length < 52) {
            alert("Warning", "error: truncated .csw header");
            return 0;
        }
        rate = le32(data + 25);
        pulses = le32(data + 29);
        compression = data[33];
        flags = data[34];
        start = std::min<int64_t>(52 + data[35], length);
    } else {
        alert("Warning", "error: unknown .csw version");
        return 0;
    }
    if (compression != 1 && compression != 2) {
        alert("Warning", va("error: unsupported .csw compression method (%d)", compression));
        return 0;
    }
    if (rate == 0) {
        alert("Warning", "error: invalid .csw sample rate (0)");
        return 0;
    }
    const uint8_t* pulse_data = data + start;
    int64_t pulse_size = length - start;
    std::vector<uint8_t> inflated;   // version 2 pulse data, given back once rendered
    if (compression == 2) {
        pulse_size = csw_inflate(pulse_data, pulse_size, pulses, inflated);
        if (pulse_size < 0) {
            alert("Warning", "error: cant decompress csw2 file");
            return 0;
        }
        pulse_data = inflated.data();
    }
    tape_reset();
    int sample_ticks = (int64_t)(3483900.0 / rate) & 0x1FFFF;
    csw_pulses(pulse_data, pulse_data + pulse_size, sample_ticks, flags != 0);
    tape_finish();
    return 1;
}
