// The catalogue file: recognised by its gzip header, inflated once, cut into entries in place
// and indexed by "#id", title, alias and folded title; entries parsed into records on demand.
#include "library/catalogue.h"
#include "support/archive.h"
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

char* zxdb_alloc;                // inflated catalogue text
int zxdb_alloc_len;              // its length
bucket zxdb2[map_buckets];       // index by first letter
zxdb_t ZXDB;                     // current game
zxdb_t ZXDB2;                    // last catalogue load

// A header line longer than this is damage, not a title: the entry is skipped.
constexpr size_t header_max = 4096;
constexpr int header_fields_needed = 8;

// Media type codes a record keeps; every other media line is left out.
static constexpr int accepted_media[] = {1, 2, 4, 5, 6, 7, 8, 10, 11, 17, 18, 22, 23, 27, 28, 29, 30, 31, 33, 59, 63, 67, 74};

int zxdb_is_catalogue(const void* data, int length) {
    const uint8_t* p = (const uint8_t*)data;
    return p && length >= 10 + 11 && p[0] == 0x1F && p[1] == 0x8B && p[2] == 0x08 && !memcmp(p + 10, "Orvantic.db", 11);
}

int zxdb_init(const char* path) {
    int length = 0;
    char* data = readfile(path, &length);
    if (!data || !length) {
        free(data);
        return 1;
    }
    if (!zxdb_is_catalogue(data, length)) {
        free(data);
        alert("Warning", va("%s is not a catalogue file\n", path));
        return 0;
    }
    int loaded = zxdb_initmem(data, length);
    free(data);
    return loaded;
}

// The header fields of an entry as (start, length) pairs; false when the line is unusable.
struct header_view {
    const char* field[9];
    size_t length[9];
    int count;
};

static bool header_split(const char* entry, header_view* view) {
    const char* end = entry + strcspn(entry, "\n");
    if (end > entry && end[-1] == '\r') end--;
    if (size_t(end - entry) > header_max) return false;
    view->count = 0;
    for (const char* p = entry; view->count < 9;) {
        const char* bar = (const char*)memchr(p, '|', size_t(end - p));
        const char* stop = bar ? bar : end;
        view->field[view->count] = p;
        view->length[view->count++] = size_t(stop - p);
        if (!bar) break;
        p = bar + 1;
    }
    if (view->count < header_fields_needed) return false;
    if (view->length[0] == 0 || view->length[0] > 9) return false;
    for (size_t i = 0; i < view->length[0]; i++)
        if (view->field[0][i] < '0' || view->field[0][i] > '9') return false;
    return true;
}

static bool index_entry(char* entry) {
    header_view h;
    if (!header_split(entry, &h)) return false;
    std::string id = "#" + std::string(h.field[0], h.length[0]);
    std::string title(h.field[2], h.length[2]);
    std::string alias(h.field[3], h.length[3]);
    auto insert = [&](const std::string& key) { return bucket_insert(&zxdb2[map_bucket(key.c_str())], key.c_str(), entry, nullptr); };
    bool ok = insert(id) && insert(title) && (alias.empty() || insert(alias));
    // A title too long for the folding buffer keeps only its own key.
    if (ok && title.size() <= size_t(va_size - 2)) {
        const char* folded = romanize(title.c_str());
        if (title != folded) ok = insert(folded);
    }
    return ok;
}

int zxdb_initmem(const void* data, int length) {
    if (zxdb_alloc || !data || length <= 0 || !zxdb_is_catalogue(data, length)) return 0;
    int size = 0;
    char* text = gunzip(data, length, &size);
    if (!text) {
        alert("Warning", "cannot uncompress .db file");
        return 0;
    }
    size = int(strnlen(text, size_t(size)));  // a zero byte ends the text early
    int skipped = 0;
    for (char* entry = text; entry < text + size && *entry;) {
        // The entry runs over the following lines that begin with "@" or "/".
        char* lf = entry;
        while ((lf = (char*)memchr(lf, '\n', size_t(text + size - lf))) && (lf[1] == '@' || lf[1] == '/')) lf++;
        char* next = lf ? lf + 1 : text + size;
        if (lf) *lf = 0;
        if (*entry && !index_entry(entry)) skipped++;
        entry = next;
    }
    zxdb_alloc = text;
    zxdb_alloc_len = size;
    if (skipped) alert("Warning", va("Orvantic.db: %d damaged or incomplete entries skipped", skipped));
    return 1;
}

void zxdb_unload() {
    map_free(zxdb2);
    free(zxdb_alloc);
    zxdb_alloc = nullptr;
    zxdb_alloc_len = 0;
}

bool zxdb_loaded() {
    return zxdb_alloc != nullptr;
}

int zxdb_count() {
    int count = 0;
    for (const bucket& b : zxdb2) count += int(b.count);
    return count;
}

static bool media_code_accepted(int code) {
    for (int accepted : accepted_media)
        if (code == accepted) return true;
    return false;
}

// A media line is kept when its type code is accepted and its path does not name a PDF.
static bool media_line_kept(const char* line) {
    const char* bar = strchr(line, '|');
    if (!bar || !(bar = strchr(bar + 1, '|'))) return false;
    const char* digits = bar + 1;
    if (*digits < '0' || *digits > '9') return false;
    int code = 0;
    for (const char* d = digits; *d >= '0' && *d <= '9' && code < 100000; d++) code = code * 10 + (*d - '0');
    size_t path_length = strcspn(line, "|");
    return media_code_accepted(code) && !(path_length >= 4 && !memcmp(line + path_length - 4, ".pdf", 4));
}

zxdb_t zxdb_new(const char* text) {
    zxdb_t r = {};
    if (!text) return r;
    r.text = strdup(text);
    r.copy = strdup(text);
    if (!r.text || !r.copy) return zxdb_free(r);
    // Cut the copy into lines; empty lines are dropped.
    std::vector<char*> lines;
    for (char* p = r.copy;;) {
        char* end = p + strcspn(p, "\r\n");
        bool more = *end != 0;
        *end = 0;
        if (*p) lines.push_back(p);
        if (!more) break;
        p = end + 1;
    }
    size_t count = lines.size();
    if (!count) return r;
    size_t media_from = 0;
    if (count > 1 && lines[1][0] == '/') media_from = 1;
    else if (count > 2 && lines[2][0] == '/') media_from = lines[1][0] == '@' ? 2 : 1;
    int kept = 0;
    if (media_from)
        for (size_t i = media_from; i < count && kept < 64; i++)
            if (media_line_kept(lines[i])) r.media_lines[kept++] = lines[i];
    if (count > 1 && lines[1][0] == '@') {
        int credits = 0;
        for (char* piece = lines[1] + 1; piece && credits < 16;) {
            char* at = strchr(piece, '@');
            if (at) *at = 0;
            if (*piece) r.authors[credits++] = piece;
            piece = at ? at + 1 : nullptr;
        }
    }
    char** fields[9] = {&r.id, &r.year, &r.title, &r.alias, &r.brand, &r.model, &r.score, &r.genre, &r.tags};
    char* p = lines[0];
    for (int i = 0; i < 9 && p; i++) {
        char* bar = strchr(p, '|');
        if (bar) *bar = 0;
        *fields[i] = p;
        p = bar ? bar + 1 : nullptr;
    }
    return r;
}

zxdb_t zxdb_dup(zxdb_t record) {
    return zxdb_new(record.text);
}

zxdb_t zxdb_free(zxdb_t record) {
    free(record.text);
    free(record.copy);
    return zxdb_t{};
}

void zxdb_forget() {
    if (ZXDB2.text == ZXDB.text) ZXDB2 = zxdb_t{};
    ZXDB = zxdb_free(ZXDB);
}

// The score of an index value: the number after the sixth "|" of its header line, 0 when empty.
static double entry_score(const char* entry) {
    const char* p = entry;
    for (int bars = 0; bars < 6; bars++) {
        p = strpbrk(p, "|\n");
        if (!p || *p == '\n') return 0;
        p++;
    }
    double score = strtod(p, nullptr);
    return std::isfinite(score) ? score : 0;  // "inf" and "nan" are damage, not scores
}

int zxdb_compare(const void* a, const void* b) {
    double first = entry_score((const char*)a), second = entry_score((const char*)b);
    if (first == second) return 0;
    double order = (second - first) * 100;
    return order >= 2e9 ? 2000000000 : order <= -2e9 ? -2000000000 : int(order);
}
