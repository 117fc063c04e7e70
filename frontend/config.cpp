// Configuration file and help box.
#include "frontend/config.h"
#include "frontend/browser.h"
#include "frontend/ui.h"
#include "library/catalogue.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include "support/settings.h"
#include "support/user_paths.h"
#include "support/util.h"
#include "support/version.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// When null, config_path falls back to "Orvantic.ini" in the user's config folder.
const char* config_file;

// A persisted setting: its key, its global, the value it starts from and the values it can take.
// A value outside [lowest, highest] would step outside the tables of the code that reads it.
struct setting {
    const char* key;
    int* value;
    int initial;
    int lowest, highest;
};
// config_text writes the settings in this order. A value that fails acceptable takes `initial`,
// not the value it held before: "ZX_AY=7" gives 2.
static const setting settings[] = {
    {"ZX", &ZX, 128, 16, 300},
    {"ZX_RF", &ZX_RF, 1, 0, 1},
    {"ZX_CRT", &ZX_CRT, 1, 0, 1},
    {"ZX_AY", &ZX_AY, 2, 0, 3},
    {"ZX_TURBOROM", &ZX_TURBOROM, 0, 0, 1},
    {"ZX_JOYSTICK", &ZX_JOYSTICK, 3, 0, 3},
    {"ZX_RUNAHEAD", &ZX_RUNAHEAD, 0, 0, 1},
    {"ZX_MOUSE", &ZX_MOUSE, 1, 0, 1},
    {"ZX_ULAPLUS", &ZX_ULAPLUS, 1, 0, 1},
    {"ZX_GUNSTICK", &ZX_GUNSTICK, 0, 0, 1},
    {"ZX_FPSMUL", &ZX_FPSMUL, 100, 0, 121},
    {"ZX_AUTOLOCALE", &ZX_AUTOLOCALE, 0, 0, 1},
    {"ZX_FASTTAPE", &ZX_FASTTAPE, 1, 0, 1},
    {"ZX_ALTROMS", &ZX_ALTROMS, 0, 0, 1},
    {"ZX_EXACT", &ZX_EXACT, 0, 0, 1},
};

// The download mirrors: text settings, written only when changed from their defaults.
struct text_setting {
    const char* key;
    std::string* value;
    const char* initial;
};
static const text_setting text_settings[] = {
    {"ZX_MIRROR_NVG", &ZX_MIRROR_NVG, ZX_MIRROR_NVG_DEFAULT},
    {"ZX_MIRROR_PUB", &ZX_MIRROR_PUB, ZX_MIRROR_PUB_DEFAULT},
    {"ZX_MIRROR_ZXDB", &ZX_MIRROR_ZXDB, ZX_MIRROR_ZXDB_DEFAULT},
};
// A longer text value, or an empty one, falls back to the setting's default.
constexpr size_t text_setting_max = 1024;

// ZX is checked against its model list and not against its range, because 100 lies inside [16,
// 300] but is no model.
static bool acceptable(const setting& s, long value) {
    if (s.value == &ZX) return value == 16 || value == 48 || value == 128 || value == 200 || value == 210 || value == 300;
    return value >= s.lowest && value <= s.highest;
}

// One "key=value" line; false when it does not parse.
static bool parse_line(const char* line, const char* end) {
    const char* equals = (const char*)memchr(line, '=', size_t(end - line));
    // A line needs a key of 1 to 135 characters before its first '='.
    if (!equals || equals == line || equals - line > 135) return false;
    const std::string key(line, equals);
    std::string number(equals + 1, end);
    // Text keys are matched first and keep their value as written, with trailing whitespace
    // trimmed. This also drops a '\r' left by a CRLF file.
    for (const text_setting& s : text_settings) {
        if (strcasecmp(key.c_str(), s.key)) continue;
        while (!number.empty() && isspace((unsigned char)number.back())) number.pop_back();
        *s.value = number.empty() || number.size() > text_setting_max ? s.initial : number;
        return true;
    }
    // errno catches a number that overflows long. The check that follows lets only trailing
    // whitespace through: "ZX=48 " parses, but "ZX=48k" makes the line fail.
    char* stop;
    errno = 0;
    long value = strtol(number.c_str(), &stop, 10);
    if (stop == number.c_str() || errno) return false;
    while (isspace((unsigned char)*stop)) stop++;
    if (*stop) return false;
    for (const setting& s : settings) {
        if (strcasecmp(key.c_str(), s.key)) continue;
        *s.value = acceptable(s, value) ? int(value) : s.initial;
        return true;
    }
    // The number is parsed before the key is matched, so an unknown key still fails when its value
    // is not a number. config_parse ignores the result either way.
    return true;  // a key of another version: ignored
}

void config_parse(const char* text) {
    // Each pass skips blank lines and leading whitespace. The line then runs to the next '\n', so
    // a '\r' stays inside it and parse_line has to tolerate it.
    for (const char* line = text; line && *line;) {
        while (*line == '\n' || *line == '\r' || *line == ' ' || *line == '\t') line++;
        const char* end = line + strcspn(line, "\n");
        if (end > line) parse_line(line, end);
        line = end;
    }
}

std::string config_path() {
    return config_file ? config_file : user_path(user_config, "Orvantic.ini");
}

void load_config() {
    if (ZX_PLAYER) return;
    char* text = readfile(config_path().c_str(), nullptr);
    if (!text) return;
    config_parse(text);
    free(text);
}

// Numeric settings are always written, even at their defaults.
std::string config_text() {
    std::string text;
    for (const setting& s : settings) text += va("%s=%d\n", s.key, *s.value);
    for (const text_setting& s : text_settings)
        if (*s.value != s.initial) text += std::string(s.key) + "=" + *s.value + "\n";
    return text;
}

static std::string config_folder() {
    const std::string path = config_path();
    // The folder is everything before the last '/'. Without a slash the folder is empty and "." is
    // used. mkdir's result is ignored, so a folder that already exists is fine.
    const std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    if (!folder.empty()) mkdir(folder.c_str(), 0777);
    return folder.empty() ? "." : folder;
}

// The file is replaced through a temporary file in its folder, so the folder must be writable.
int config_writable() {
    if (config_path().empty()) return 0;  // no home folder to keep it in
    const std::string folder = config_folder();
    return is_folder(folder.c_str()) && access(folder.c_str(), W_OK) == 0;
}

int save_config() {
    if (ZX_PLAYER) return 0;
    // Called only to create the folder before writing; its result is not needed here.
    config_folder();
    const std::string text = config_text();
    return writefile(config_path().c_str(), text.data(), int(text.size()));
}

std::string help_text(int entries, int games, int errors, int loaded, int warnings) {
    // The percent is the share of tested games that are not failing. With errors 5, loaded 15 and
    // warnings 0, the result is 100 - 500/20 = 75. The max(1, …) makes the result 100 when nothing
    // has been tested, instead of dividing by zero. Integer division rounds the error share down,
    // so the percent rounds up.
    const int percent = 100 - errors * 100 / std::max(1, errors + loaded + warnings);
    return std::string(va("Orvantic v%s, a ZX Spectrum emulator.\n\n", orvantic_version)) +
           va("ZXDB %s: %d entries\nLocal Library: %d games found (%d%%)\n\n"
              "Orvantic can be configured with a mouse.\n\n"
              "Here are some keyboard shortcuts, though:\n"
              "- ESC: Game browser\n- F1: CPU throttle (hold)\n- F2: Start/stop tape\n"
              "- F3/F4: Rewind/advance tape\n- F5: Reload game\n- F6: Toggle input latency (Run-a-head)\n"
              "- F7: Toggle keyboard issue 2/3\n- F8: Toggle tape speed\n- F9: Toggle TV/RF (4 modes)\n"
              "- F9+SHIFT: Toggle AY core (2 modes)\n- F11/F12: Quick save/load\n- ALT+ENTER: Fullscreen\n"
              "- TAB+CURSORS (or GAMEPAD): Joysticks\n\n",
              "Version 1.0.207", entries, games, percent);
}

void help() {
    // The counts come from the last folder scan: numerr, numok and numwarn count the ".db" files
    // whose status is 2, 1 and 3.
    alert(va("Orvantic v%s", orvantic_version), help_text(zxdb_count(), numgames, numerr, numok, numwarn).c_str());
}
