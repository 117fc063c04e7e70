// Test helper: a whole file's bytes, empty when it cannot be read.
#pragma once
#include "support/startup.h"
#include <cstdlib>
#include <string>

inline std::string file_bytes(const std::string& path) {
    int length = 0;
    char* data = readfile(path.c_str(), &length);
    std::string bytes = data ? std::string(data, size_t(length)) : std::string();
    free(data);
    return bytes;
}
