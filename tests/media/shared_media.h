// Test helper: the bytes of a sample file from the shared media folder (empty when missing).
#pragma once
#include "support/startup.h"
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

inline std::vector<uint8_t> shared_media_file(const std::string& name) {
    int length = 0;
    char* data = readfile((std::string(ORVANTIC_SHARED) + "/media/" + name).c_str(), &length);
    std::vector<uint8_t> b;
    if (data) b.assign(data, data + length);
    free(data);
    return b;
}
