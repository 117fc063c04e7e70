// Test helper: data compressed by zlib itself, independently of the code under test.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

// window_bits as deflateInit2 takes them: -15 raw deflate, 15 + 16 a gzip member (with the
// header given, if any).
inline std::string deflated(const std::string& data, int window_bits, gz_header* header = nullptr) {
    z_stream stream = {};
    deflateInit2(&stream, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    if (header) deflateSetHeader(&stream, header);
    std::string out(deflateBound(&stream, uLong(data.size())) + 64, 0);
    stream.next_in = (Bytef*)data.data();
    stream.avail_in = uInt(data.size());
    stream.next_out = (Bytef*)out.data();
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}
