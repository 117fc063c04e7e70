// Builds RZX recordings in memory for the reader and player tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

// One frame as the reader should see it: the fetch count, and the IN values written after it when
// repeat is 0.
struct rzx_test_frame {
    uint16_t fetches;
    std::vector<uint8_t> values;
    int repeat = 0;  // 1: IN count 0xFFFF (repeat the previous frame)
};

struct rzx_builder {
    static constexpr uint8_t header[10] = {'R', 'Z', 'X', '!', 0, 13, 0, 0, 0, 0};  // version 0.13, no flags
    // The buffer starts as a bare header, and every block method appends to it. Tests may also
    // edit or cut `bytes` directly to make broken files.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(header, header + sizeof header);

    static void le16(std::vector<uint8_t>& out, unsigned v) {
        out.push_back(v & 0xFF);
        out.push_back((v >> 8) & 0xFF);
    }
    static void le32(std::vector<uint8_t>& out, uint32_t v) {
        le16(out, v & 0xFFFF);
        le16(out, v >> 16);
    }
    // zlib's compress writes into a buffer of compressBound size, which is then shrunk to the
    // length it reports, so only the stream itself is returned.
    static std::vector<uint8_t> deflate(const std::vector<uint8_t>& data) {
        uLongf size = compressBound(data.size());
        std::vector<uint8_t> out(size);
        compress(out.data(), &size, data.data(), data.size());
        out.resize(size);
        return out;
    }

    // The length field counts the id byte and its own four bytes as well as the body. A 3-byte
    // body is written as id, 8, 0, 0, 0, then the three bytes.
    rzx_builder& block(uint8_t id, const std::vector<uint8_t>& body) {
        bytes.push_back(id);
        le32(bytes, 5 + body.size());
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    // The name goes into a zeroed 20-byte field, so it must fit in 20 bytes. Shorter names end in
    // zeros.
    rzx_builder& creator(const std::string& name, unsigned major, unsigned minor) {
        std::vector<uint8_t> body(20, 0);
        std::copy(name.begin(), name.end(), body.begin());
        le16(body, major);
        le16(body, minor);
        return block(0x10, body);
    }
    // The length written is that of the uncompressed data even when the stored bytes are deflated.
    // Only the first three extension characters are used, followed by a zero.
    rzx_builder& snapshot(const char* extension, const std::vector<uint8_t>& data, bool compressed) {
        std::vector<uint8_t> body;
        le32(body, compressed ? 2 : 0);
        for (int i = 0; i < 4; i++) body.push_back(i < 3 ? extension[i] : 0);
        le32(body, data.size());
        const std::vector<uint8_t> stored = compressed ? deflate(data) : data;
        body.insert(body.end(), stored.begin(), stored.end());
        return block(0x30, body);
    }
    // A repeat frame writes IN count 0xFFFF and no values. The 13-byte head (frame count, one zero
    // byte, T-states, flags with 2 set when compressed) is never compressed; only the frame data
    // after it is.
    rzx_builder& input(const std::vector<rzx_test_frame>& frames, bool compressed, uint32_t tstates = 0, uint32_t flags = 0) {
        std::vector<uint8_t> data;
        for (const rzx_test_frame& f : frames) {
            le16(data, f.fetches);
            le16(data, f.repeat ? 0xFFFF : f.values.size());
            if (!f.repeat) data.insert(data.end(), f.values.begin(), f.values.end());
        }
        std::vector<uint8_t> body;
        le32(body, frames.size());
        body.push_back(0);
        le32(body, tstates);
        le32(body, flags | (compressed ? 2 : 0));
        const std::vector<uint8_t> stored = compressed ? deflate(data) : data;
        body.insert(body.end(), stored.begin(), stored.end());
        return block(0x80, body);
    }
};
