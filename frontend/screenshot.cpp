// Screenshots of the emulated picture, without the interface layers.
#include "frontend/screenshot.h"
#include "kits/host/host.h"
#include "machine/machine.h"
#include "support/bitmap.h"
#include "support/util.h"

int screenshot(const char* name) {
    static uint16_t counter = 0xFFFF;  // the first screenshot of a run is number 0000
    counter++;
    const uint8_t* screen = mem + ((page128 & 8) ? 7 : 5) * 0x4000;
    const int scr = writefile(va("%s-%04x.scr", name, counter), screen, 6912);
    const int png = host_save_png(va("%s-%04x.png", name, counter), app->pix, APP_W, APP_H);
    return scr && png;
}
