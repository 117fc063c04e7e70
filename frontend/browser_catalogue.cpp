// The catalogue browser: tabs "#" and A-Z listing the catalogue's games page by page, as text rows
// or screen thumbnails, a bookmarks tab, a search, and per-entry bookmarks and compatibility marks
// kept in the flags file.
#include "frontend/browser.h"
#include "frontend/commands.h"
#include "frontend/input.h"
#include "frontend/ui.h"
#include "kits/host/host.h"
#include "library/catalogue.h"
#include "library/flags.h"
#include "library/loading.h"
#include "library/screens.h"
#include "machine/display.h"
#include "machine/ports.h"
#include "support/dialogs.h"
#include "support/settings.h"
#include "support/util.h"
#include "support/version.h"
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>

const char* tab = tabs + 2;   // the list of "A" games at the first opening
const char* prev;
int page;
int thumbnails;
std::vector<const char*> list;

static std::vector<uint32_t> background_texture;  // 256x192 screen of the last hovered row, or empty
static int background_id = -1;                    // whose screen it is, and in which flash phase
static int background_flash;
static int frame4;                                // animates the waiting glyphs

constexpr char tab_resume = 0x15, tab_bookmarks = 0x12, tab_folder = 0x17, tab_search = 0x18, tab_thumbnails = 0x19;
static constexpr const char* waiting_glyphs[4] = {"\xee\x81\xaf", "\xee\x81\xb0", "\xee\x82\xba", "\xee\x81\xac"};
// An entry's screen from the screen worker, which fetches and scales it in the background: the
// fetched file (size 0) or a picture of 128x96, 64x48 or 32x24 (sizes 1-3); null until it is ready.
// Only the first ask goes through the catalogue lookup that queues the job (about half a
// millisecond), a few per frame so that a new page of 144 never stalls one; the table answers
// for the screens queued or done.
constexpr int first_asks_per_frame = 3;
static int first_asks;                           // made in this frame

static const void* screen_picture(int id, int size, int* length) {
    *length = 0;
    const uint16_t state = id > 0 && id < flags_count ? screens_len[id].load(std::memory_order_acquire) : 0;
    if (state == 1) return nullptr;
    if (state == 0) return first_asks++ < first_asks_per_frame ? zxdb_screen_async(va("#%d", id), length, size) : nullptr;
    *length = state;
    return screens[id][4 * (ZXFlashFlag & 1) + (size & 3)];
}

static constexpr const char* mark_tooltip = "-Toggle compatiblity flags-\n\x02" "fail\x07, \x06warn\x07, \x04good";

// The header fields of an entry: id, year, title, alias, brand, model, score, genre.
struct entry_fields {
    std::string_view field[8];
};

static entry_fields fields_of(const char* entry) {
    entry_fields f;
    std::string_view line(entry, strcspn(entry, "\r\n"));
    for (int i = 0; i < 8; i++) {
        const size_t bar = line.find('|');
        f.field[i] = line.substr(0, bar);
        if (bar == std::string_view::npos) break;
        line.remove_prefix(bar + 1);
    }
    return f;
}

static int id_of(const char* entry) {
    return atoi(entry);
}

// The alias stands for the entry in the current tab: in "#" when it begins with a digit or
// punctuation, in a letter's tab when that letter begins the alias and not the title.
static bool alias_shown(const entry_fields& f) {
    const std::string_view title = f.field[2], alias = f.field[3];
    if (!tab || alias.empty()) return false;
    const unsigned char first = (unsigned char)alias[0];
    if (*tab == '#') return isdigit(first) || ispunct(first);
    return isalpha((unsigned char)*tab) && (title.empty() || title[0] != *tab) && alias[0] == *tab;
}

int zxdb_compare_by_name(const void* a, const void* b) {
    auto key = [](const char* entry) {
        const entry_fields f = fields_of(entry);
        return alias_shown(f) ? f.field[3].data() : f.field[2].data();
    };
    const unsigned char* x = (const unsigned char*)key((const char*)a);
    const unsigned char* y = (const unsigned char*)key((const char*)b);
    for (; *x && tolower(*x) == tolower(*y); x++, y++) {
    }
    return tolower(*x) - tolower(*y);
}

// Tapes and disks of games: not an X-rated entry, available (A), recovered (R) or distributed (D),
// and a game genre.
static bool listed_game(const char* entry) {
    const entry_fields f = fields_of(entry);
    const std::string_view model = f.field[5];
    if (model.size() > 1 && model[1] == 'X') return false;
    if (model.empty() || !strchr("ARD", model[0])) return false;
    return atoi(std::string(f.field[7].substr(0, 9)).c_str()) <= 71;
}

static void rebuild() {
    list.clear();
    if (!tab || *tab == tab_bookmarks) {
        for (int id = 0; id < flags_count - 1; id++) {
            if (!(cache_get(id) & 0x0F)) continue;
            if (void** found = map_find(zxdb2, va("#%d", id))) list.push_back((const char*)*found);
        }
    } else {
        int count = 0;
        void*** found = map_multifind(zxdb2, *tab == '#' ? "?*" : va("%c*", *tab), &count);
        for (int i = 0; i < count; i++) list.push_back((const char*)*found[i]);
        free(found);
    }
    std::stable_sort(list.begin(), list.end(), [](const char* a, const char* b) { return zxdb_compare_by_name(a, b) < 0; });
    std::unordered_set<const char*> seen;
    std::erase_if(list, [&](const char* entry) { return !seen.insert(entry).second || !listed_game(entry); });
    prev = tab;
}

static void tab_bar(bool left, bool right) {
    ui_at(ui, 5, 2);
    for (int i = 0; i < 32; i++) {
        ui_x += 4 + (i & 1);
        const char c = tabs[i];
        if (!ui_button(nullptr, va("%c%c", tab == tabs + i ? 5 : 7, c))) continue;
        ui_notify(c == tab_resume       ? "-Resume-"
                  : c == '#'            ? "-List other games-"
                  : c == tab_bookmarks  ? "-List Bookmarks-"
                  : c == tab_folder     ? "-Browse local folder-"
                  : c == tab_search     ? "-Search game-"
                  : c == tab_thumbnails ? "-Toggle thumbnails-"
                                        : va("-List %c games-", c));
        if (ui_click) tab = tabs + i;
    }
    // Left and Right cycle "#", A .. Z and the bookmarks; with no list shown they land on Resume.
    if (left) tab = !tab ? tabs : *tab == '#' ? tabs + 28 : tab > tabs ? tab - 1 : tab;
    if (right) tab = !tab ? tabs : *tab == tab_bookmarks ? tabs + 1 : tab[1] ? tab + 1 : tab;
}

static void progress_line() {
    const int w = int(worker_progress() * 384);
    const int y = ui_y + 11;
    ui_hline(ui, 0, w, y, ui_ff);
    ui_hline(ui, 0, w, y + 1, ui_00);
}

// The earlier release keeps the search tab selected, with an empty list, after a search that
// starts nothing; the search then waits until another tab was chosen.
static void search() {
    if (!search_tab_stays) tab = prev = nullptr;
    std::string answer = prompt("Game search", "Either \"#zxdb-id\", \"*text*search*\", or \"/file.ext\"", "0");
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    active = 0;   // the machine runs while a title loads (the tape loader is typed on its keyboard)
    if (zxdb_load(answer.c_str(), 0)) {
        tab = prev = nullptr;
        return;
    }
    active = 1;
    if (search_tab_stays) {
        list.clear();
        prev = tab;
    }
}

// Acts on a newly chosen tab; false when nothing more is drawn in this frame.
static bool tab_chosen() {
    switch (*tab) {
    case tab_resume:
        tab = nullptr;
        return false;
    case tab_search:
        search();
        return false;
    case tab_folder:
        cmdkey = 'SCAN';
        cmdarg = nullptr;
        ZX_BROWSER = 1;
        tab = prev = nullptr;
        return false;
    case tab_thumbnails:
        tab = prev;
        thumbnails = thumbnails == 0 ? 3 : thumbnails == 3 ? 6 : thumbnails == 6 ? 12 : 0;
        rebuild();
        return tab != nullptr;
    default:
        page = 0;
        rebuild();
        return true;
    }
}

static int per_page() {
    return thumbnails == 3 ? 9 : thumbnails == 6 ? 36 : thumbnails == 12 ? 144 : 22;
}

static void paging(bool up, bool down) {
    const int count = int(list.size()), per = per_page();
    int last = count / per;
    if (count && count % per == 0) last--;
    if (page > last) page = last - 1;
    page = std::max(page, 0);
    if (up) page = std::max(page - 1, 0);
    if (down) page = std::min(page + 1, last);
    if (host->key_held(HK_HOME)) page = 0;
    if (host->key_held(HK_END)) page = last;
    frame4 = (frame4 + 1) % 4;
}

// " name (year)(brand)": the leading space is the colour code of the mark.
static std::string row_label(const char* entry, int mark) {
    const entry_fields f = fields_of(entry);
    std::string name(alias_shown(f) ? f.field[3] : f.field[2]);
    for (size_t i = 0; i < name.size(); i++)
        if (i == 0 || name[i - 1] == '.') name[i] = char(toupper((unsigned char)name[i]));
    std::string year(f.field[1]);
    if (!year.empty() && year[0] == '9') year = "?";
    std::string brand(f.field[4]);
    const char* second = strchr(entry, '\n');
    if (brand.empty() && second && second[1] == '@' && second[2]) brand.assign(second + 3, strcspn(second + 3, "@\r\n"));
    std::string label = va("%.*s (%.*s)(%.*s)", 120, name.c_str(), 16, year.c_str(), 120, brand.c_str());
    label.resize(std::min<size_t>(label.size(), 126));
    static constexpr char mark_colours[4] = {7, 2, 6, 4};
    return mark_colours[mark & 3] + browser_printable(label.c_str()) + "\n";
}

static void start_entry(int id) {
    active = 0;   // the machine runs while the title loads
    zxdb_load(va("#%d", id), 0);
}

// The bookmark and mark buttons at the pen; clicks change the entry's flags word.
static void flag_buttons(int id, const char* bookmark_tip, const char* mark_tip) {
    const int word = cache_get(id);
    int bookmark = word & 0x0F, mark = (word >> 4) & 0x0F;
    if (ui_button(bookmark_tip, va("%c\x0c", bookmark ? 0x12 : 0x10)) && ui_click) bookmark = !bookmark;
    if (ui_button(mark_tip, va("%c%s", "\x07\x02\x06\x04"[mark & 3], mark == 0 || mark == 3 ? "\xef\x81\x87" : "\xef\x81\x86")) && ui_click)
        mark = (mark + 1) % 4;
    cache_set(id, (word & 0xFF00) | bookmark | mark * 16);
}

// The hovered row's screen behind the list: a picture file scaled to the paper, or a screen dump
// drawn in the current flash phase.
static void hover_background(int id) {
    if (background_id == id && background_flash == ZXFlashFlag && !background_texture.empty()) return;
    background_texture.clear();
    int length = 0;
    const uint8_t* data = (const uint8_t*)screen_picture(id, 0, &length);
    if (!data || !length) return;
    uint32_t* pixels = ui_image(data, length, 256, 192, 1);
    if (!pixels) pixels = thumbnail(data, length, 1, ZXFlashFlag);
    if (!pixels) return;
    background_texture.assign(pixels, pixels + 256 * 192);
    free(pixels);
    background_id = id;
    background_flash = ZXFlashFlag;
}

static void text_rows() {
    const int first = page * 22, end = std::min(int(list.size()), first + 22);
    for (int i = first; i < end; i++) {
        const int id = id_of(list[i]);
        ui_label(va("  %3d. ", i + 1));
        flag_buttons(id, "-Toggle bookmark-", mark_tooltip);
        ui_label(" ");
        ui_monospaced = 0;
        if (!ui_button(nullptr, row_label(list[i], (cache_get(id) >> 4) & 0x0F).c_str())) continue;
        hover_background(id);
        if (!ui_click) continue;
        start_entry(id);
        return;
    }
}

static void copy_picture(const uint32_t* pixels, int w, int h, int x, int y) {
    for (int row = 0; row < h && y + row < APP_H; row++)
        memcpy(ui->pix + (y + row) * APP_W + x, pixels + row * w, size_t(std::min(w, APP_W - x)) * 4);
    bitmap_changed(ui);
}

static void thumbnail_cells() {
    const int n = thumbnails, per = per_page(), cw = 384 / n, ch = 288 / n, size = n == 3 ? 1 : n == 6 ? 2 : 3;
    const int first = page * per, end = std::min(int(list.size()), first + per);
    for (int i = first; i < end; i++) {
        const int j = i - first, id = id_of(list[i]);
        const int x = (j % n) * cw, y = 16 + (j / n) * ch;
        int length = 0;
        const uint32_t* picture = (const uint32_t*)screen_picture(id, size, &length);
        if (picture && length) copy_picture(picture, 256 >> size, 192 >> size, x, y);
        const bool hovered = ui_mx >= x && ui_mx < x + cw && ui_my >= y && ui_my < y + ch;
        if (hovered) {
            ui_rect(ui, x, y, x + cw - 1, y + ch - 1);
            ui_at(ui, x + 2, y + 2);
            flag_buttons(id, nullptr, nullptr);
            if (ui_mx <= x + 10 && ui_my <= y + 11) {
                ui_notify("-Toggle bookmark-");
            } else if (ui_mx > x + 10 && ui_mx <= x + 16 && ui_my <= y + 11) {
                ui_notify(mark_tooltip);
            } else {
                mouse_cursor(HOST_HAND);
                ui_notify(row_label(list[i], (cache_get(id) >> 4) & 0x0F).c_str());
                if (ui_lmb) {
                    start_entry(id);
                    return;
                }
            }
        } else if (!(picture && length)) {
            ui_at(ui, x, y);
            const char* label = va("%d\n%s", id, waiting_glyphs[(id + frame4) % 4]);
            if (ui_button(label, label) && ui_click) {
                start_entry(id);
                return;
            }
        }
    }
}

void game_browser_v2() {
    if (!zxdb_loaded()) {
        ZX_BROWSER = 1;
        return;
    }
    first_asks = 0;
    const bool up = window_keyrepeat(host, HK_UP), down = window_keyrepeat(host, HK_DOWN);
    const bool left = window_keyrepeat(host, HK_LEFT), right = window_keyrepeat(host, HK_RIGHT);
    const bool page_up = window_keyrepeat(host, HK_PAGEUP), page_down = window_keyrepeat(host, HK_PAGEDOWN);
    if (!thumbnails && !background_texture.empty()) copy_picture(background_texture.data(), 256, 192, 64, 56);
    tab_bar(left, right);
    if (!tab) {
        progress_line();
        return;
    }
    if (tab != prev && !tab_chosen()) return;
    progress_line();
    paging(up || page_up, down || page_down);
    ui_at(ui, 0, 24);
    if (thumbnails) thumbnail_cells();
    else text_rows();
}
