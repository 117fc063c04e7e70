// Scripted typing for headless runs: a list of key groups played into the keyboard matrix,
// each group held for 4 frames and released for 4, one step per main-loop pass. Typing starts
// once the machine is ready for keys, and "WAIT:N" in the list lets N frames pass.
#include "frontend/press.h"
#include "machine/keyboard.h"
#include "machine/ports.h"
#include "media/tape_deck.h"
#include "support/startup.h"
#include <bit>
#include <cctype>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <vector>

struct press_step {
    std::vector<int> keys;    // key codes held together; none for a wait
    int frames;               // frames the step lasts
};

static std::vector<press_step> press_steps;  // the script, in order
static size_t press_step_at;                  // step being played
static int press_step_frame;                  // frames of that step played
static int press_armed;                       // 0 new script, 1 watching for a keyboard scan, 2 typing
static int press_scanned_frames;              // frames in a row with a keyboard scan

static constexpr int frames_held = 4, frames_released = 4;
static constexpr int wait_most = 1000000;    // frames a WAIT may ask for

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

// Frames of a "WAIT:N" group, or -1 when the group is no wait.
static int press_wait_frames(const std::string& group) {
    if (group.size() < 6 || strncasecmp(group.c_str(), "WAIT:", 5)) return -1;
    char* end;
    const long frames = strtol(group.c_str() + 5, &end, 10);
    if (*end || !isdigit((unsigned char)group[5]) || frames > wait_most) return -1;
    return (int)frames;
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
    std::vector<press_step> steps;
    for (const std::string& group : split(keys ? keys : "", ' ', false)) {
        if (const int frames = press_wait_frames(group); frames >= 0) {
            steps.push_back({{}, frames});
            continue;
        }
        std::vector<int> codes;
        for (const std::string& name : split(group, '+', true)) {
            const int code = press_key_code(name);
            if (code < 0) {
                alert("Warning", va("unknown key '%.32s' in --press (keys: A-Z, 0-9, ENTER, SPACE, CS, SS, joined by +; "
                                    "WAIT:N lets N frames pass)\n", name.c_str()));
                return 0;
            }
            codes.push_back(code);
        }
        steps.push_back({codes, frames_held + frames_released});
    }
    press_steps = steps;
    press_step_at = 0;
    press_step_frame = 0;
    press_armed = 0;
    press_scanned_frames = 0;
    return 1;
}

// The machine is ready for keys once its ULA reads have selected more than one half-row (the
// ROM's keyboard scan selects all eight, one at a time) in each of a few frames in a row while no
// tape plays: a tape loader reads a single half-row, its BREAK key, and the ROM scans between the
// blocks of a load. The first scans come while the ROM is still setting up, which drops a key
// pressed then.
static constexpr int scanning_frames = 5;

static bool keyboard_scanned;   // the last frame's ULA reads selected more than one half-row

bool press_keyboard_scanned() { return keyboard_scanned; }

static bool press_machine_ready() {
    const bool scanned = keyboard_scanned && !(voc_len && mic_on);
    press_scanned_frames = scanned ? press_scanned_frames + 1 : 0;
    return press_scanned_frames >= scanning_frames;
}

void press_frame() {
    keyboard_scanned = std::popcount(keyboard_lines_read) >= 2;
    keyboard_lines_read = 0;
    if (press_step_at >= press_steps.size()) return;
    if (press_armed < 2) {
        const bool ready = press_armed == 1 && press_machine_ready();
        press_armed = ready ? 2 : 1;
        if (!ready) return;
    }
    const press_step& step = press_steps[press_step_at];
    if (press_step_frame < frames_held)
        for (int code : step.keys) keymap_press(code);
    if (++press_step_frame >= step.frames) {
        press_step_at++;
        press_step_frame = 0;
    }
}
