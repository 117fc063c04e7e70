// The catalogue text and file: field clean-up, file order, and the gzip member with its credit.
#include "tools/catalogue/catalogue_writer.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

// Stored in the gzip header: the data is ZXDB's, shared under its licence.
static const char credit[] =
    "Game catalogue derived from ZXDB (https://github.com/zxdb/ZXDB), an open database under the "
    "ODC Open Database License (ODbL 1.0); this derived database is open under the same licence.";

// File types the program reads, with the first letter of the type name its lookups expect.
struct media_type {
    int code;
    char letter;                 // 0: read but never asked for by kind
};
static constexpr media_type media_types[] = {
    {1, 'L'},  {2, 'R'},  {4, 'I'},  {5, 'I'},  {6, 'I'},  {7, 0},    {8, 'T'},  {10, 'S'}, {11, 'D'}, {17, 'C'}, {18, 0},  {22, 'B'},
    {23, 'R'}, {27, 'B'}, {28, 'I'}, {29, 'S'}, {30, 'K'}, {31, 'G'}, {33, 0},   {59, 'C'}, {63, 'R'}, {67, 0},   {74, 'P'},
};

static const media_type* find_type(int code) {
    for (const media_type& t : media_types)
        if (t.code == code) return &t;
    return nullptr;
}

bool builder_machine_wanted(const std::string& machine) {
    return machine.empty() || machine.rfind("ZX-Spectrum", 0) == 0 || machine.find("Pentagon") != std::string::npos ||
           machine.find("Scorpion") != std::string::npos;
}

static bool ends_with(const std::string& text, const char* tail) {
    size_t n = strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool builder_media_wanted(const std::string& path, int code) {
    return find_type(code) && path.size() > 1 && path[0] == '/' && path.rfind("/denied/", 0) != 0 &&
           path.find_first_of("|\r\n") == std::string::npos && !ends_with(path, ".pdf");
}

// Kinds of genre that are not programs to run, by the start of their text, with the ZXDB ids
// known for them; everything else is numbered by its category below 72.
struct genre_kind {
    const char* start;
    int number;
};
static constexpr genre_kind genre_kinds[] = {
    {"Demoscene", 72},  {"Compilation", 80}, {"Box Set", 80}, {"Covertape", 81}, {"Electronic Magazine", 82},
    {"Advertising", 83}, {"Book", 84},       {"E-Book", 84},  {"Hardware", 91},
    {"Adventure Game", 1}, {"Arcade Game", 2}, {"Casual Game", 3}, {"Sport Game", 5}, {"Strategy Game", 6},
    {"Game", 4},        {"General", 7},      {"Programming", 8}, {"Utility", 9},
};

int builder_genre_number(const std::string& genre) {
    for (const genre_kind& k : genre_kinds)
        if (genre.rfind(k.start, 0) == 0) return k.number;
    return genre.empty() ? 0 : 10;
}

// Separators and line breaks inside a field would split it; long texts are cut on a character
// boundary, so a header line always stays readable.
static std::string field(const std::string& text, size_t limit, const char* breaking = "|\r\n") {
    std::string out = text;
    for (char& c : out)
        if (c && strchr(breaking, c)) c = ' ';
    out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
    if (out.size() > limit) {
        size_t cut = limit;
        while (cut > 0 && (out[cut] & 0xC0) == 0x80) cut--;
        out.resize(cut);
    }
    return out;
}

// Lookups take the first matching line: the original release and full versions first, a
// 6912-byte screen dump before pictures, plain-text instructions before scans.
static int media_rank(const builder_media& m) {
    int rank = (m.release != 0 ? 4 : 0) + (m.demo ? 2 : 0);
    if ((m.code == 1 || m.code == 2) && !(ends_with(m.path, ".scr") && m.size == "6912")) rank += 1;
    if (m.code == 28 && !ends_with(m.path, ".txt")) rank += 1;
    return rank;
}

std::string builder_text(std::vector<builder_entry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const builder_entry& a, const builder_entry& b) { return a.id < b.id; });
    std::string text;
    for (builder_entry& e : entries) {
        std::string alias = e.alias == e.title ? "" : e.alias;
        text += std::to_string(e.id) + "|" + field(e.year, 8) + "|" + field(e.title, 1000) + "|" + field(alias, 1000) +
                "|" + field(e.brand, 500) + "|" + e.availability + (e.xrated ? 'X' : '-') + "," + field(e.machine, 100) +
                "|" + field(e.score, 16) + "|" + std::to_string(e.genre_id) + field(e.genre, 100) + "|" +
                field(e.tags, 1000) + "\n";
        std::string credits;
        for (const std::string& c : e.credits)
            if (c.size() > 1) credits += "@" + field(c, 200, "|@\r\n");
        if (!credits.empty()) text += credits + "\n";
        std::stable_sort(e.media.begin(), e.media.end(),
                         [](const builder_media& a, const builder_media& b) { return media_rank(a) < media_rank(b); });
        for (const builder_media& m : e.media) {
            if (!builder_media_wanted(m.path, m.code)) continue;
            char letter = find_type(m.code)->letter;
            std::string type = field(m.type, 100);
            if (letter && (type.empty() || type[0] != letter)) type = std::string(1, letter) + " " + type;
            text += m.path + "|" + field(m.size, 12) + "|" + std::to_string(m.code) + "|" + type + "\n";
        }
    }
    return text;
}

static std::string gzip_member(const std::string& text) {
    z_stream stream = {};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    gz_header header = {};
    header.name = (Bytef*)"Orvantic.db";
    header.comment = (Bytef*)credit;
    header.os = 3;  // Unix
    deflateSetHeader(&stream, &header);
    std::string out(deflateBound(&stream, uLong(text.size())) + sizeof(credit) + 64, '\0');
    stream.next_in = (Bytef*)text.data();
    stream.avail_in = uInt(text.size());
    stream.next_out = (Bytef*)out.data();
    stream.avail_out = uInt(out.size());
    int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : "";
}

bool builder_write(const char* path, const std::string& text) {
    std::string gz = gzip_member(text);
    std::string temporary = std::string(path) + ".XXXXXX";
    int fd = gz.empty() ? -1 : mkstemp(temporary.data());
    if (fd < 0) {
        fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    bool written = write(fd, gz.data(), gz.size()) == ssize_t(gz.size());
    written = fsync(fd) == 0 && written;
    close(fd);
    if (!written || rename(temporary.c_str(), path) != 0) {
        unlink(temporary.c_str());
        fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    chmod(path, 0644);
    return true;
}
