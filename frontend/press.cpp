// Scripted typing for headless runs: a list of key groups played into the keyboard matrix,
// each group held for 4 frames and released for 4, one step per main-loop pass.
#include "frontend/press.h"
#include "machine/keyboard.h"
#include "support/startup.h"
#include <cctype>
#include <string>
#include <vector>

static std::vector<std::vector<int>> press_groups;  // key codes held together, in order
static size_t press_frames;                          // passes since the script started

static constexpr int frames_held = 4, frames_released = 4;

// Key code of a name, -1 when unknown; names are case-insensitive.
static int press_key_code(std::string name) {
    for (char& c : name) c = (char)toupper((unsigned char)c);
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return ZXKEY_0 + name[0] - '0';
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return ZXKEY_A + name[0] - 'A';
    if (name == "ENTER") return ZXKEY_ENTER;
    if (name == "SPACE") return ZXKEY_SPACE;
    if (name == "CS") return ZXKEY_CAPS;
    if (name == "SS") return ZXKEY_SYMBOL;
    return -1;
}

static std::vector<std::string> split(const std::string& text, char separator, bool keep_empty) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; start <= text.size(); start = end + 1) {
        end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (keep_empty || end > start) parts.push_back(text.substr(start, end - start));
    }
    return parts;
}

int press_start(const char* keys) {
    std::vector<std::vector<int>> groups;
    for (const std::string& group : split(keys ? keys : "", ' ', false)) {
        std::vector<int> codes;
        for (const std::string& name : split(group, '+', true)) {
            const int code = press_key_code(name);
            if (code < 0) {
                alert("Warning", va("unknown key '%.32s' in --press (keys: A-Z, 0-9, ENTER, SPACE, CS, SS, joined by +)\n",
                                    name.c_str()));
                return 0;
            }
            codes.push_back(code);
        }
        groups.push_back(codes);
    }
    press_groups = groups;
    press_frames = 0;
    return 1;
}

void press_frame() {
    const size_t group = press_frames / (frames_held + frames_released);
    if (group >= press_groups.size()) return;
    if (press_frames % (frames_held + frames_released) < frames_held)
        for (int code : press_groups[group]) keymap_press(code);
    press_frames++;
}
