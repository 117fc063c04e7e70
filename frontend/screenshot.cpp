// Screenshots of the emulated picture, without the interface layers.
#include "frontend/screenshot.h"
#include "kits/host/host.h"
#include "machine/machine.h"
#include "support/bitmap.h"
#include "support/startup.h"
#include "support/user_paths.h"
#include "support/util.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

static uint16_t counter = 0xFFFF;  // the first screenshot of a run is number 0000

static bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Where the picture files of this number go; empty when the name cannot make a file name.
// The name is a title, from a file or the catalogue: it names a file, never a folder.
static std::string picture_path(const char* name, uint16_t number, const char* ending) {
    std::string file = va("%s-%04x.%s", name, number, ending);
    std::replace(file.begin(), file.end(), '/', '_');
    std::string path = user_path(user_pictures, file.c_str());
    return path.empty() ? file : path;
}

// Earlier runs' pictures are kept: numbers whose files exist are passed over.
int screenshot(const char* name) {
    std::string scr_path, png_path;
    for (int tries = 0; tries <= 0xFFFF; tries++) {
        counter++;
        scr_path = picture_path(name, counter, "scr");
        png_path = picture_path(name, counter, "png");
        if (scr_path.empty() || png_path.empty()) return 0;
        if (!exists(scr_path) && !exists(png_path)) break;
        if (tries == 0xFFFF) return 0;
    }
    const uint8_t* screen = mem + ((page128 & 8) ? 7 : 5) * 0x4000;
    const int scr = writefile(scr_path.c_str(), screen, 6912);
    const std::vector<uint8_t> png = host_png(app->pix, APP_W, APP_H);
    const int written = !png.empty() && writefile(png_path.c_str(), png.data(), (int)png.size());
    return scr && written;
}
