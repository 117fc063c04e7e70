// Test helpers for the tape deck and readers: little-endian byte building, TAP blocks, and the
// pulse list summarised as runs of equal entries.
#pragma once
#include "media/tape_deck.h"
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace tape_fixtures {

using bytes = std::vector<uint8_t>;

inline void put(bytes& b, std::initializer_list<uint8_t> values) { b.insert(b.end(), values); }
inline void put(bytes& b, const bytes& values) { b.insert(b.end(), values.begin(), values.end()); }
inline void put16(bytes& b, uint32_t v) { put(b, {uint8_t(v), uint8_t(v >> 8)}); }
inline void put24(bytes& b, uint32_t v) { put(b, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}); }
inline void put32(bytes& b, uint32_t v) { put(b, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
inline void put_text(bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A TAP block: length, flag, contents and the XOR checksum.
inline bytes tap_block(uint8_t flag, const bytes& contents) {
    bytes b;
    put16(b, contents.size() + 2);
    b.push_back(flag);
    put(b, contents);
    uint8_t sum = flag;
    for (uint8_t c : contents) sum ^= c;
    b.push_back(sum);
    return b;
}

// A standard header: type, 10-character name, data length and the two parameters.
inline bytes tap_header(uint8_t type, const std::string& name, uint16_t length, uint16_t param1, uint16_t param2) {
    bytes h{type};
    std::string padded = (name + "          ").substr(0, 10);
    put_text(h, padded);
    put16(h, length);
    put16(h, param1);
    put16(h, param2);
    return tap_block(0x00, h);
}

// A TZX file: the signature, the version (major, minor 20) and the blocks as given.
inline bytes tzx_file(const bytes& blocks, uint8_t major = 1) {
    bytes f;
    put_text(f, "ZXTape!");
    put(f, {0x1A, major, 20});
    put(f, blocks);
    return f;
}

// A run of equal consecutive entries of the pulse list.
struct pulse_run {
    char kind;
    int count;
    int length;
    int action;
    int repeat;
    bool operator==(const pulse_run&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const pulse_run& r) {
    return os << "{'" << r.kind << "', " << r.count << ", " << r.length << ", " << r.action << ", x" << r.repeat << "}";
}

inline std::vector<pulse_run> runs(int from = 0, int to = -1) {
    if (to < 0) to = voc_len;
    std::vector<pulse_run> out;
    for (int i = from; i < to; i++) {
        pulse_run r{(char)voc[i].kind, tape_count(voc[i]), tape_length(voc[i]), tape_action(voc[i]), 1};
        if (!out.empty() && out.back().kind == r.kind && out.back().count == r.count &&
            out.back().length == r.length && out.back().action == r.action) {
            out.back().repeat++;
        } else {
            out.push_back(r);
        }
    }
    return out;
}

// The final stop every closed tape ends with.
constexpr pulse_run final_stop{'o', tape_pause_pulses, 1, level_low, 1};

}  // namespace tape_fixtures
