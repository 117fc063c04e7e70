// The local folder list: the supported files of a games folder, driven by the keyboard, with
// type-to-find and a status word per game kept in a side file ("<game>.db") beside it.
#include "frontend/browser.h"
#include "frontend/ui.h"
#include "kits/host/host.h"
#include "media/media.h"
#include "support/archive.h"
#include "support/settings.h"
#include "support/util.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

std::vector<std::string> games;
std::vector<int> dbgames;
int numgames;
int numok, numerr, numwarn;
int scroll, selected;
char find_text[16 * 4 + 1];

constexpr int visible_rows = 23;
constexpr int find_capacity = 16;             // code points in the find buffer
static uint32_t chars[find_capacity];         // the find buffer
static int chars_count = -1;                  // index of its last code point, -1 when empty
static int UPcnt, DNcnt, PGUPcnt, PGDNcnt;    // frames each key has been held

// Tags a game may carry, one letter each; meaningful to the user only.
static constexpr char tag_keys[] = "DTIREZS3410AVHM";

void rescan(const char* folder) {
    if (!folder || ZX_PLAYER) return;
    games.clear();
    dbgames.clear();
    numgames = numok = numerr = numwarn = 0;
    scroll = selected = 0;
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    dir_handle* dir = dir_open(root.c_str(), "r");
    for (int i = 0; i < dir_count(dir); i++) {
        const char* path = dir_name(dir, i);
        if (!path || !dir_file(dir, i)) continue;
        if (strendi(path, ".db")) {
            char* text = readfile(path, nullptr);
            const int status = text ? int(strtol(text, nullptr, 10)) & 0xFF : 0;
            free(text);
            numok += status == 1;
            numerr += status == 2;
            numwarn += status == 3;
        }
        if (!file_is_supported(path, 0)) continue;
        games.push_back(path);
        dbgames.push_back(db_get(path));
    }
    dir_close(dir);
    numgames = int(games.size());
}

// The rule of held keys in lists: fires when it goes down, then every frame after 32 held.
static bool repeat(int& counter, int key) {
    counter = host->key_held(key) ? std::min(counter + 1, 33) : 0;
    return counter == 1 || counter > 32;
}

static int status_of(int game) {
    return dbgames[game] & 0xFF;
}

static void find_text_update() {
    find_text[0] = 0;
    for (int i = 0; i <= chars_count; i++) strcat(find_text, codepoint_to_utf8(chars[i]));
}

// The next path holding the find text, ignoring case, starting below the top visible row and
// wrapping round; it becomes the selection and the top visible row.
static void find_next() {
    std::string needle = find_text;
    for (char& c : needle) c |= 0x20;
    for (int step = 1; step <= numgames; step++) {
        const int game = (scroll + step) % numgames;
        std::string path = games[game];
        for (char& c : path) c |= 0x20;
        if (path.find(needle) == std::string::npos) continue;
        selected = scroll = game;
        return;
    }
}

void browser_find_char(int character, bool control) {
    if (character == 8) {
        chars_count = -1;
    } else if (character == 9) {
        if (chars_count >= 1) find_next();
    } else if (character > 32 && !control) {
        if (chars_count < find_capacity - 1) chars_count++;
        chars[chars_count] = uint32_t(character);
    } else {
        return;
    }
    find_text_update();
    if (character > 32) find_next();
}

// Left and Right jump to the nearest game marked as failing or with problems.
static void jump_to_marked(int direction) {
    int game = selected + direction;
    while (game >= 0 && game < numgames && status_of(game) < 2) game += direction;
    selected = std::clamp(game, 0, numgames - 1);
}

static void navigate() {
    const bool up = repeat(UPcnt, HK_UP), down = repeat(DNcnt, HK_DOWN);
    if (down) selected++;
    else if (up) selected--;
    if (host->key_pressed(HK_LEFT)) jump_to_marked(-1);
    if (host->key_pressed(HK_RIGHT)) jump_to_marked(+1);
    selected = std::clamp(selected, 0, numgames - 1);
    if (selected < scroll) scroll = selected;
    if (selected > scroll + visible_rows - 1) scroll = selected - (visible_rows - 1);
    if (repeat(PGUPcnt, HK_PAGEUP)) {
        if (selected == scroll) scroll -= visible_rows;
        selected = scroll;
    }
    if (repeat(PGDNcnt, HK_PAGEDOWN)) {
        if (selected == scroll + visible_rows - 1) scroll += visible_rows;
        selected = scroll + visible_rows - 1;
    }
    scroll = std::clamp(scroll, 0, std::max(0, numgames - visible_rows));
    selected = std::clamp(selected, scroll, scroll + visible_rows - 1);
    selected = std::clamp(selected, 0, numgames - 1);
}

// Space steps the status (untested, works, fails, problems); a tag letter pressed with Control, or
// with Space, sets that tag or clears it when the game already has it.
static void edit_status() {
    const bool space = host->key_pressed(HK_SPACE);
    int status = status_of(selected), tag = dbgames[selected] >> 8;
    const int before = dbgames[selected];
    if (space) status = (status + 1) % 4;
    if (space || host->key_held(HK_CONTROL))
        for (const char* key = tag_keys; *key; key++)
            if (host->key_pressed(*key)) tag = tag == *key ? 0 : *key;
    const int word = status + tag * 256;
    if (word == before) return;
    dbgames[selected] = word;
    db_set(games[selected].c_str(), word);
}

static void draw_rows() {
    for (int row = scroll; row < std::min(numgames, scroll + visible_rows); row++) {
        const int word = dbgames[row];
        const int tag = word > 255 ? word >> 8 : ' ';
        const char* name = basename__linux__(games[row].c_str());
        const std::string text = browser_printable(va("%c %3d.%s%s", tag, row + 1, row == selected ? " > " : " ", name));
        const int status = word & 0x7F;
        uint32_t colours[2] = {ui_00, status == 0 ? rgba(255, 255, 255)
                                      : status == 1 ? rgba(64, 255, 64)
                                      : status == 2 ? rgba(255, 64, 64)
                                                    : rgba(255, 192, 64)};
        ui_print(ui, 11, 22 + 11 * (row - scroll), colours, text.c_str());
    }
}

const char* game_browser_v1() {
    if (!numgames) return nullptr;
    if (scroll < 0) scroll = 0;
    navigate();
    for (int c; (c = host->read_char());) browser_find_char(c, host->key_held(HK_CONTROL));
    edit_status();
    draw_rows();
    uint32_t colours[2] = {ui_00, rgba(0, 192, 255)};
    ui_print(ui, 33, 11, colours, browser_printable(va("Find:%s", find_text)).c_str());
    if (!host->key_pressed(HK_ENTER) && !host->key_pressed(HK_KP_ENTER)) return nullptr;
    chars_count = -1;
    find_text_update();
    return games[selected].c_str();
}
