// Run-time lookup of the ROM images that cannot be embedded.
#include "data/roms.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

struct rom_cached {
    std::string path;
    std::vector<uint8_t> data;  // empty when no file of the right size was there
};
static std::vector<rom_cached> rom_cache;  // one entry per path tried

static std::string executable_folder() {
    char path[4096] = {0};
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    std::string s(path, (size_t)n);
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

static bool read_exact(const std::string& path, int size, std::vector<uint8_t>& out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out.assign((size_t)size + 1, 0);
    size_t n = fread(out.data(), 1, out.size(), f);
    fclose(f);
    out.resize(n);
    if (n == (size_t)size) return true;
    out.clear();
    return false;
}

// The image at path, read on the first ask; null when missing or of another size.
static const uint8_t* rom_cached_file(const std::string& path, int size) {
    for (auto& c : rom_cache)
        if (c.path == path) return c.data.empty() ? nullptr : c.data.data();
    rom_cached entry{path, {}};
    read_exact(path, size, entry.data);
    rom_cache.push_back(std::move(entry));
    return rom_cache.back().data.empty() ? nullptr : rom_cache.back().data.data();
}

const uint8_t* rom_file(const char* name, int size) {
    std::vector<std::string> folders{executable_folder() + "/roms"};
    if (const char* env = getenv("ORVANTIC_ROMS"); env && *env) folders.insert(folders.begin(), env);
    for (auto& folder : folders)
        if (const uint8_t* image = rom_cached_file(folder + "/" + name, size)) return image;
    return nullptr;
}

const uint8_t* rompentagon128() { return rom_file("pentagon.rom", 0x8000); }
const uint8_t* romtrdos503() { return rom_file("trdos.rom", 0x4000); }
const uint8_t* romplus2c() { return rom_file("plus2c-0.rom", 0x4000); }
const uint8_t* romlg18v07() { return rom_file("lg18v07.rom", 0x4000); }
