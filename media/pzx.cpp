// PZX tape images (version 1): tagged blocks of pulses, encoded data, pauses and stops.
#include "media/tape_readers.h"
#include "media/tape_deck.h"
#include "media/tape_bytes.h"
#include "machine/machine.h"
#include "support/startup.h"
#include <cstring>

// "PULS": runs of pulses, each a pilot entry (toggling the level at every pulse end).
static void pzx_pulses(const uint8_t* p, const uint8_t* end) {
    while (end - p >= 2 && !tape_full()) {
        uint32_t count = 1, duration = le16(p);
        p += 2;
        if (duration > 0x8000) {
            count = duration & 0x7FFF;
            if (end - p < 2) return;
            duration = le16(p);
            p += 2;
        }
        if (duration & 0x8000) {
            if (end - p < 2) return;
            duration = (duration & 0x7FFF) << 16 | le16(p);
            p += 2;
        }
        tape_render_pilot(count, duration);
    }
}

// "DATA": each bit is a sequence of pulses, every pulse ending at the level opposite to the
// one it started from, beginning at the block's initial level.
static void pzx_data(const uint8_t* p, const uint8_t* end) {
    if (end - p < 8) return;
    uint32_t bits = le32(p) & 0x7FFFFFFF;
    int level = p[3] >> 7;
    int tail = le16(p + 4);
    int p0 = p[6], p1 = p[7];
    p += 8;
    if (end - p < 2 * (p0 + p1)) return;
    const uint8_t* s0 = p;
    const uint8_t* s1 = p + 2 * p0;
    p += 2 * (p0 + p1);
    uint32_t bytes = end - p;
    for (uint32_t i = 0; i < bits && i / 8 < bytes && !tape_full(); i++) {
        int one = p[i / 8] << (i % 8) & 0x80;
        const uint8_t* sequence = one ? s1 : s0;
        for (int k = 0, pulses = one ? p1 : p0; k < pulses; k++) {
            level ^= 1;
            tape_render_bit(level, le16(sequence + 2 * k));
        }
    }
    tape_render_bit(level ^ 1, tail);
}

int pzx_load(const uint8_t* data, int length) {
    if (!data || length < 4 || memcmp(data, "PZXT", 4)) return 0;
    tape_reset();
    const uint8_t* end = data + length;
    for (int64_t pos = 0; length - pos >= 8; ) {
        const uint8_t* block = data + pos;
        uint32_t size = le32(block + 4);
        const uint8_t* body = block + 8;
        const uint8_t* body_end = (int64_t)size < end - body ? body + size : end;
        int64_t body_size = body_end - body;
        if (!memcmp(block, "PZXT", 4) && body_size >= 1 && (int8_t)body[0] > 1) {
            alert("Warning", va("invalid pzx version found (%d,%d)", body[0], body_size >= 2 ? body[1] : 0));
            return 0;
        } else if (!memcmp(block, "PULS", 4)) {
            pzx_pulses(body, body_end);
        } else if (!memcmp(block, "DATA", 4)) {
            pzx_data(body, body_end);
        } else if (!memcmp(block, "PAUS", 4) && body_size >= 4) {
            uint32_t duration = le32(body);
            int action = duration >> 31 ? level_high : level_low;
            tape_render_pause2((int)((duration & 0x7FFFFFFF) / 3500.0), action);
        } else if (!memcmp(block, "STOP", 4)) {
            int flags = body_size >= 2 ? le16(body) : 0;
            if (!(flags == 1 && ZX > 127)) tape_render_stop();   // flags 1: stop on 48K models only
        }
        pos += 8 + (int64_t)size;
    }
    tape_finish();
    return 1;
}
