// Download cache on arbitrary bytes: the input is a title's cache archive. Every member it names is
// read through the cache and converted as the screen worker would; a file appended to it must read
// back whole, or the archive be left alone.
#include "library/downloads.h"
#include "library/screens.h"
#include "support/archive.h"
#include "support/startup.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static std::string folder() {
    static std::string made = [] {
        char name[] = "/tmp/orvantic-cache-fuzz-XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp") + "/";
    }();
    return made;
}

// Members are asked for through a path the cache answers or nobody: a quote is never fetched.
static char* cached(const std::string& member, int* length, zxdb_t record) {
    return zxdb_download(("/pub/it's/" + member).c_str(), length, record);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    download_cache_folder = folder();
    zxdb_t record = zxdb_new("1|1985|Title||P|A-,ZX-Spectrum 48K|5|1Arcade|\n");
    std::string archive = zxdb_cache_path("/pub/x", record);   // ".../T/Title[1].zip/x"
    archive.resize(archive.size() - 2);
    mkdir((folder() + "T").c_str(), 0700);
    unlink(archive.c_str());
    if (size && !writefile(archive.c_str(), data, int(size))) abort();
    std::vector<std::string> names;
    if (zip_handle* zip = zip_open(archive.c_str(), "r")) {
        for (int i = 0; i < zip_count(zip) && i < 16; i++)
            if (const char* name = zip_name(zip, i); name && *name && !strchr(name, '/')) names.push_back(name);
        zip_close(zip);
    }
    names.push_back("Missing.scr");
    for (const std::string& name : names) {
        int length = -1;
        char* file = cached(name, &length, record);
        if (file && length > 1 && length < 65536) {
            void* slots[8] = {};
            screens_convert(slots, file, length);
            for (int s = 1; s <= 3; s++) {
                if (slots[s + 4] != slots[s]) free(slots[s + 4]);
                free(slots[s]);
            }
        }
        free(file);
    }
    // Appending a new file: read back whole, or nothing changed.
    static const char added[] = "appended file";
    std::vector<char> before(data, data + size);
    if (zipme((archive + "/Added.bin").c_str(), added, sizeof added)) {
        int length = 0;
        char* back = cached("Added.bin", &length, record);
        if (!back || length != int(sizeof added) || memcmp(back, added, sizeof added)) abort();
        free(back);
    } else {
        int length = 0;
        char* now = readfile(archive.c_str(), &length);
        if (size && (!now || length != int(size) || memcmp(now, before.data(), size))) abort();
        free(now);
    }
    zxdb_free(record);
    return 0;
}
