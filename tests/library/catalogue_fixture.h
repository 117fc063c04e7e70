// Test helper: catalogue files built in memory, and a fixture that loads one and unloads it after.
#pragma once
#include "library/catalogue.h"
#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

// The text as a gzip member whose header stores the given file name.
inline std::string catalogue_gzip(const std::string& text, const char* stored_name = "Orvantic.db") {
    z_stream stream = {};
    deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    gz_header header = {};
    header.name = (Bytef*)stored_name;
    deflateSetHeader(&stream, &header);
    std::string out(deflateBound(&stream, uLong(text.size())) + 64, 0);
    stream.next_in = (Bytef*)text.data();
    stream.avail_in = uInt(text.size());
    stream.next_out = (Bytef*)out.data();
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

struct catalogue : ::testing::Test {
    void TearDown() override {
        zxdb_forget();
        zxdb_unload();
    }
    static int load(const std::string& text) {
        std::string gz = catalogue_gzip(text);
        return zxdb_initmem(gz.data(), int(gz.size()));
    }
};
