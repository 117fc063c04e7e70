// The bookmarks and compatibility marks of catalogue entries, by identifier, in one file of
// 65,536 little-endian words.
#include "library/flags.h"
#include "support/startup.h"
#include "support/user_paths.h"
#include <cstdlib>
#include <cstring>
#include <vector>

std::string flags_file;
static std::vector<uint16_t> cache;         // the table, empty until first used

static std::string flags_path() {
    return flags_file.empty() ? user_path(user_data, "Orvantic.fav") : flags_file;
}

void cache_load() {
    if (!cache.empty()) return;
    cache.assign(flags_count, 0);
    int length = 0;
    char* data = readfile(flags_path().c_str(), &length);
    const uint8_t* bytes = (const uint8_t*)data;
    for (int i = 0; i < flags_count && 2 * i + 1 < length; i++) cache[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    free(data);
}

int cache_get(int id) {
    if (id < 0 || id >= flags_count) return 0;
    cache_load();
    return cache[id];
}

int cache_set(int id, int word) {
    if (id < 0 || id >= flags_count) return 0;
    cache_load();
    if (cache[id] == uint16_t(word)) return word;
    cache[id] = uint16_t(word);
    cache_save();
    return word;
}

// The whole table through a temporary file beside it, synced and renamed over the old one, so a
// failed write (full disk, crash) never loses the marks saved before. Where no file can be made the
// change stays in memory.
int cache_save() {
    cache_load();
    std::vector<uint8_t> bytes(2 * flags_count);
    for (int i = 0; i < flags_count; i++) {
        bytes[2 * i] = uint8_t(cache[i]);
        bytes[2 * i + 1] = uint8_t(cache[i] >> 8);
    }
    const std::string path = flags_path();
    return !path.empty() && writefile(path.c_str(), bytes.data(), int(bytes.size()));
}

void cache_forget() {
    cache.clear();
    cache.shrink_to_fit();
}
