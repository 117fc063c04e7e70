// Test helper: catalogue files built in memory, and a fixture that loads one and unloads it after.
#pragma once
#include "library/catalogue.h"
#include "tests/support/deflated.h"
#include <gtest/gtest.h>
#include <string>

// The text as a gzip member whose header stores the given file name.
inline std::string catalogue_gzip(const std::string& text, const char* stored_name = "Orvantic.db") {
    gz_header header = {};
    header.name = (Bytef*)stored_name;
    return deflated(text, 15 + 16, &header);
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
