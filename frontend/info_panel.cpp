// The information column of the left panel: the loaded catalogue entry's facts as rows whose
// tooltips tell the values, and its extra media (inlays, screens, tunes, maps, pokes,
// instructions) fetched through the download cache and shown or loaded on a click.
#include "frontend/menu.h"
#include "frontend/app.h"
#include "frontend/ui.h"
#include "library/catalogue.h"
#include "library/downloads.h"
#include "machine/machine.h"
#include "media/media.h"
#include "support/util.h"
#include <cstdlib>
#include <cstring>
#include <string>

// The entry's file of one kind, or null (the caller frees it).
static char* fetch(const char* kind, int* length) {
    const char* url = zxdb_url(kind, ZXDB);
    return url ? zxdb_download(url, length, ZXDB) : nullptr;
}

static void to_screen(const char* data, int length) {
    if (data && length == 6912) memcpy(mem + ((page128 & 8) ? 7 : 5) * 0x4000, data, 6912);
}

// A picture over the whole window, or the veil it leaves when it goes; a picture that cannot be
// decoded still toggles the view.
static void picture_view(const char* kind, uint32_t shown_veil, uint32_t hidden_veil) {
    int length;
    char* data = fetch(kind, &length);
    if (!data) return;
    do_overlay = !do_overlay;
    bitmap_clear(overlay, do_overlay ? shown_veil : hidden_veil);
    if (do_overlay) {
        if (uint32_t* picture = ui_image(data, length, APP_W, APP_H, 0)) {
            memcpy(overlay->pix, picture, size_t(APP_W) * APP_H * 4);
            bitmap_changed(overlay);
            free(picture);
        }
    }
    free(data);
}

// Latin-1 text becomes UTF-8; UTF-8 stays as it is. Instructions run longer than a va buffer.
static std::string readable(const char* text) {
    const char* p = text;
    while (*p) {
        uint32_t code;
        const char* next = extract_utf32(p, &code);
        if (next == p) break;
        p = next;
    }
    if (!*p) return text;
    std::string out;
    for (p = text; *p; p++) out += (unsigned char)*p >= 0x80 ? codepoint_to_utf8((unsigned char)*p) : std::string(1, *p);
    return out;
}

static void instructions_view() {
    int length;
    char* data = fetch("instructions", &length);
    if (!data) return;
    do_overlay = !do_overlay;
    bitmap_clear(overlay, do_overlay ? rgba(0, 0, 0, 96) : 0);
    if (do_overlay) {
        for (char* p = data; *p; p++)
            if (*p == '\t') *p = ' ';
        std::string text = readable(data);
        ui_wrap(text.data(), APP_W - 8);
        ui_monospaced = 0;
        ui_print(overlay, 4, 4, ui_colors, text.c_str());
    }
    free(data);
}

static void load_kind(const char* kind) {
    int length;
    char* data = fetch(kind, &length);
    if (data) loadbin((const uint8_t*)data, length, 0);
    free(data);
}

static void tunes() {
    int screen_length;
    char* screen = fetch("screen", &screen_length);
    load_kind("ay");
    to_screen(screen, screen_length);
    free(screen);
}

static void screen_only() {
    int length;
    char* screen = fetch("screen", &length);
    to_screen(screen, length);
    free(screen);
}

static void bonus() {
    int length;
    free(fetch("mp3", &length));  // kept in the download cache; nothing plays it
}

// A row that only tells a value in its tooltip.
static void fact(const char* label, const char* value) {
    ui_button(va("- %s -", value ? value : ""), label);
}

// A row for an extra the entry may have; a click acts on it.
static void extra(const char* kind, const char* label, const char* tooltip, void (*action)()) {
    if (zxdb_url(kind, ZXDB) && ui_button(tooltip, label) && ui_click) action();
}

static const char* role_prefix(char role) {
    static constexpr struct {
        char code;
        const char* prefix;
    } roles[] = {{'A', "Inlay: "},    {'C', "Code: "},   {'D', "Design: "},        {'G', "Graphics: "},
                 {'M', "Music: "},    {'S', "Screen: "}, {'T', "Translation: "},   {'V', "Levels: "},
                 {'W', "Story Writing: "}, {'X', "Sound Effects: "}};
    for (const auto& r : roles)
        if (r.code == role) return r.prefix;
    return "";
}

void info_column(int x, int y) {
    if (!ZXDB.id) return;
    ui_at(ui, x, y);
    fact("ZXDB\n", ZXDB.id);
    fact("Title\n", ZXDB.title);
    fact("Year\n", ZXDB.year);
    fact("Brand\n", ZXDB.brand);
    const char* genre = ZXDB.genre ? ZXDB.genre + strspn(ZXDB.genre, "0123456789") : nullptr;
    fact("Genre\n", genre);
    if (ZXDB.score && *ZXDB.score) fact("Score\n", ZXDB.score);
    const char* comma = ZXDB.model ? strchr(ZXDB.model, ',') : nullptr;
    fact("Model\n", comma ? comma + 1 : "");
    extra("inlay", "Inlays\n", "- Toggle Inlay -", [] { picture_view("inlay", rgba(0, 0, 0, 96), 0); });
    extra("screen", "Screen\n", "- Toggle Screen$ -", screen_only);
    extra("ay", "Tunes\n", "- Toggle Music Tracks -", tunes);
    extra("mp3", "Bonus\n", "- Toggle Bonus Track -", bonus);
    extra("map", "Maps\n", "- Toggle Game Map -", [] { picture_view("map", 0, rgba(0, 0, 0, 96)); });
    extra("poke", "Cheats\n", "- Cheats -", [] { load_kind("poke"); });
    extra("instructions", "Help\n", "- Toggle Instructions -", instructions_view);
    for (int i = 0; i < 9 && ZXDB.authors[i]; i++)
        ui_button(va("- %s%s -", role_prefix(ZXDB.authors[i][0]), ZXDB.authors[i][0] ? ZXDB.authors[i] + 1 : ""), "Author\n");
    if (ZXDB.tags) ui_button(ZXDB.tags, "Tags\n");
}
