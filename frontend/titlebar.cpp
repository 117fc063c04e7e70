// The window title, which screenshots also take as their file name.
#include "frontend/titlebar.h"
#include "frontend/app.h"
#include "kits/host/host.h"
#include "machine/machine.h"
#include "support/settings.h"
#include "support/util.h"
#include <cstring>
#include <string>

const char* model_name() {
    static constexpr const char* names[19] = {"", "16", "", "48", "", "", "", "", "128", "", "", "", "+2", "+2A",
                                              "", "", "", "", "+3"};
    // Models map through ZX / 16, e.g. 16 to slot 1, 48 to 3, 128 to 8; empty slots and indexes
    // outside 0..18 give an empty name.
    const int index = ZX / 16;
    return index >= 0 && index < 19 ? names[index] : "";
}

// The executable's file name without its folder and ending.
static std::string invocation_name() {
    // Without a usable argument vector the title becomes empty.
    const char* name = __argv && __argc > 0 ? __argv[0] : "";
    if (const char* s = strrchr(name, '/')) name = s + 1;
    std::string title = name;
    // A dot at position 0 is kept, so a name like ".x" stays whole.
    if (size_t dot = title.rfind('.'); dot != std::string::npos && dot > 0) title.resize(dot);
    return title;
}

void titlebar(const char* path) {
    std::string title;
    if (ZX_PLAYER) {
        title = invocation_name();
    } else {
        const char* base = path ? path : "";
        if (const char* slash = strrchr(base, '/')) base = slash + 1;
        // The " - " separator is left out when there is no file name.
        title = va("Orvantic%s %s%s%s", "", model_name(), *base ? " - " : "", base);
    }
    // The shown title is read with a null argument and set only when it differs from the new one.
    const char* shown = host->title(nullptr);
    if (!shown || title != shown) host->title(title.c_str());
}
