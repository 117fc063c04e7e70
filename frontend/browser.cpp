// The game browser's frame entry: the first scan of the games folder, then the style in use.
#include "frontend/browser.h"
#include "frontend/app.h"
#include "frontend/input.h"
#include "frontend/ui.h"
#include "kits/host/host.h"
#include "library/catalogue.h"
#include "machine/ports.h"
#include "support/settings.h"
#include "support/util.h"

std::string browser_printable(const char* text) {
    std::string out;
    for (const char* p = as_utf8(text ? text : ""); *p; p++) {
        const unsigned char c = (unsigned char)*p;
        if (c == '~') out += "\xcb\x9c";   // U+02DC small tilde: "~" itself turns inverse video on
        else if (c < ' ') out += '?';
        else out += char(c);
    }
    return out;
}

const char* game_browser(int mode) {
    static bool scanned;
    if (!scanned) {
        scanned = true;
        if (!ZX_PLAYER) rescan("./games/");
    }
    const bool shown = active && (numgames || zxdb_loaded());
    // Typed characters belong to the local list while it is shown; others are stale by then.
    if (!shown || mode != 1)
        while (host->read_char()) {
        }
    if (!shown) return nullptr;
    if (do_overlay) {
        bitmap_clear(overlay, 0);
        do_overlay = 0;
    }
    mouse_cursor(HOST_ARROW);
    if (mode == 1) return game_browser_v1();
    if (mode == 2) game_browser_v2();
    return nullptr;
}
