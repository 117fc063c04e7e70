// Screenshots of the emulated picture, without the interface layers.
#include "frontend/screenshot.h"
#include "kits/host/host.h"
#include "machine/machine.h"
#include "support/bitmap.h"
#include "support/user_paths.h"
#include "support/util.h"
#include <algorithm>
#include <string>

int screenshot(const char* name) {
    static uint16_t counter = 0xFFFF;  // the first screenshot of a run is number 0000
    counter++;
    // The name is a title, from a file or the catalogue: it names a file, never a folder.
    std::string file = name;
    std::replace(file.begin(), file.end(), '/', '_');
    const uint8_t* screen = mem + ((page128 & 8) ? 7 : 5) * 0x4000;
    const int scr = writefile(user_path(user_pictures, va("%s-%04x.scr", file.c_str(), counter)).c_str(), screen, 6912);
    const int png = host_save_png(user_path(user_pictures, va("%s-%04x.png", file.c_str(), counter)).c_str(), app->pix,
                                  APP_W, APP_H);
    return scr && png;
}
