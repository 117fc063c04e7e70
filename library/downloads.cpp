// Catalogue media: the media line of a wanted kind, and the download cache of one ZIP
// archive per title under ".Orvantic".
#include "library/downloads.h"
#include "library/fetch.h"
#include "support/archive.h"
#include "support/settings.h"
#include "support/user_paths.h"
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

// Kinds of file a caller asks for and the needle ("|code|" and the type name's first letter)
// that finds them in an entry's media lines; the first row whose words all occur wins.
struct media_kind {
    const char* words[2];
    const char* needle;
};
static constexpr media_kind media_kinds[] = {
    {{"runn"}, "|2|R"},           {{"screen"}, "|1|L"},  {{"inlay", "side"}, "|4|I"}, {{"inlay", "back"}, "|6|I"},
    {{"inlay"}, "|5|I"},          {{"bugfix"}, "|22|B"}, {{"tape"}, "|8|T"},          {{"snap"}, "|10|S"},
    {{"disk"}, "|11|D"},          {{"rom"}, "|17|C"},    {{"ay"}, "|23|R"},           {{"mp3"}, "|27|B"},
    {{"scanned"}, "|29|S"},       {{"instr"}, "|28|I"},  {{"overlay"}, "|30|K"},      {{"map"}, "|31|G"},
    {{"comic"}, "|59|C"},         {{"rzx"}, "|63|R"},    {{"pok"}, "|74|P"},
};

static const char* kind_needle(const char* kind) {
    for (const media_kind& k : media_kinds)
        if (strstri(kind, k.words[0]) && (!k.words[1] || strstri(kind, k.words[1]))) return k.needle;
    return kind;
}

const char* zxdb_url(const char* kind, zxdb_t record) {
    if (!kind) return nullptr;
    // The most playable file: a bugfixed release before the original tape, then disks,
    // cartridges and snapshots.
    if (strstri(kind, "play")) {
        for (const char* playable : {"bugfix", "tape", "disk", "rom"})
            if (const char* path = zxdb_url(playable, record)) return path;
        kind = "snap";
    }
    const char* needle = kind_needle(kind);
    for (char* line : record.media_lines) {
        if (!line) break;
        if (!strstri(line, needle)) continue;
        const char* path = va("%.*s", int(strcspn(line, "|")), line);
        if (!strstri(path, ".slt")) return path;
    }
    return nullptr;
}

std::string zxdb_cache_name(const char* title) {
    std::string name;
    for (const char* c = romanize(title ? title : ""); *c; c++) {
        if (strchr(" .`'\"", *c)) continue;
        char kept = isalnum((unsigned char)*c) || *c == '(' || *c == ')' ? *c : '-';
        if (kept == '-' && !name.empty() && name.back() == '-') continue;
        name += kept;
    }
    return name;
}

// The identifier names the archive: only digits, so a damaged catalogue cannot steer the path.
static bool plain_id(const char* id) {
    return id && *id && strspn(id, "0123456789") == strlen(id);
}

std::string download_cache_folder;

std::string zxdb_cache_path(const char* path, zxdb_t record) {
    if (!path || !plain_id(record.id)) return {};
    std::string name = zxdb_cache_name(record.title);
    char initial = name.empty() ? '#' : char(toupper((unsigned char)name[0]));
    if (initial < 'A' || initial > 'Z') initial = '#';
    const char* file = strrchr(path, '/');
    file = file ? file + 1 : path;
    // "<initial>/<name>[<id>].zip/<file>", cut where the cache's names always were: at 127
    // characters counted with ".Orvantic/" before it.
    std::string archive = std::string(1, initial) + "/" + name + "[" + record.id + "].zip/" + file;
    archive.resize(std::min(archive.size(), size_t(127 - strlen(".Orvantic/"))));
    if (!download_cache_folder.empty()) return download_cache_folder + archive;
    // The user's cache folder: ".Orvantic" beside the program, or the XDG cache of an installed one.
    std::string folder = user_path(user_cache, va("%c/", initial));
    return folder.empty() ? std::string() : folder + archive.substr(2);
}

// The screen worker and the main thread may fetch files of the same title at once: each read
// of an archive and each append (read, add, write back) is taken whole.
static std::mutex cache_lock;

// The folders of a cache path, ".Orvantic" and its initial's folder, made as needed.
static void cache_folders(const std::string& combined) {
    for (size_t slash = combined.find('/'); slash != std::string::npos && slash < combined.find(".zip/");
         slash = combined.find('/', slash + 1))
        mkdir(combined.substr(0, slash).c_str(), 0777);
}

// A path a catalogue may hold: no quote (never fetched, as always) and no ".." element climbing
// out of a mirror's folder.
static bool fetchable_path(const char* path) {
    if (strchr(path, '\'')) return false;
    for (const char* p = path; (p = strstr(p, "..")); p += 2)
        if ((p == path || p[-1] == '/') && (p[2] == 0 || p[2] == '/')) return false;
    return true;
}

// Characters a URL path carries as they are; every other byte is sent %-encoded.
static bool url_plain(unsigned char c) {
    return isalnum(c) || strchr("-._~/!$&()*+,;=:@%", c);
}

std::string zxdb_remote_url(const char* path) {
    if (!path || !fetchable_path(path)) return {};
    if (path[0] != '/') return path;
    struct source {
        const char* prefix;
        const std::string* base;
        size_t cut;  // characters of the path the base stands for
    };
    const source sources[] = {{"/nvg/", &ZX_MIRROR_NVG, 5}, {"/pub/", &ZX_MIRROR_PUB, 5}, {"/zxdb/", &ZX_MIRROR_ZXDB, 1}};
    std::string url = "https://";
    size_t cut = 1;  // any other "/host/..." names its host
    for (const source& s : sources)
        if (!strncmp(path, s.prefix, strlen(s.prefix))) {
            url = *s.base;
            cut = s.cut;
        }
    for (const char* c = path + cut; *c; c++)
        url += url_plain((unsigned char)*c) ? std::string(1, *c) : std::string(va("%%%02X", (unsigned char)*c));
    return url;
}

char* zxdb_download(const char* path, int* length, zxdb_t record) {
    if (length) *length = 0;
    download_error().clear();
    std::string combined = zxdb_cache_path(path, record);
    if (combined.empty()) return nullptr;
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        cache_folders(combined);
        if (char* cached = unzip(combined.c_str(), length)) return cached;
    }
    const std::string url = zxdb_remote_url(path);
    if (url.empty()) {
        download_error() = "the catalogue's path cannot be fetched";
        return nullptr;
    }
    int size = 0;
    char* data = download(url.c_str(), &size);
    if (!data) return nullptr;
    // A server that cannot give the file often answers with a web page saying so.
    if (size >= 3 && !memcmp(data, "<!", 2)) {
        free(data);
        download_error() = "the server sent a web page instead of the file";
        return nullptr;
    }
    {
        // Not cached when the archive cannot be written: the file is still used.
        std::lock_guard<std::mutex> hold(cache_lock);
        zipme(combined.c_str(), data, size);
    }
    if (length) *length = size;
    return data;
}
