// Entries from the project's ZXDB-derived data folder: entries.tsv.gz, downloads.tsv.gz,
// xrated_ids.tsv and pok_name_hints.tsv.gz (years and publishers read from POK file names).
#include "tools/catalogue/sources.h"
#include "support/archive.h"
#include "support/startup.h"
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

// The rows of a tab-separated file (gzip or plain) after its header line; false when unreadable.
static bool read_tsv(const std::string& path, std::vector<std::vector<std::string>>& rows) {
    // The buffer from readfile is released with free below, and the gzip path swaps it for the
    // buffer gunzip returns.
    int length = 0;
    char* data = readfile(path.c_str(), &length);
    if (!data) return false;
    // A file that starts with the gzip signature is inflated first, so the same reader accepts
    // entries.tsv.gz and a plain xrated_ids.tsv.
    if (length >= 3 && (uint8_t)data[0] == 0x1F && (uint8_t)data[1] == 0x8B) {
        int size = 0;
        char* text = gunzip(data, length, &size);
        free(data);
        if (!text) return false;
        data = text;
        length = size;
    }
    std::string text(data, size_t(length));
    free(data);
    // Reading starts after the first newline, which skips the header; a file with no newline gives
    // no rows. The at + 1 < size test stops at a final trailing newline, so it never yields an
    // empty last row.
    size_t at = text.find('\n');
    while (at != std::string::npos && at + 1 < text.size()) {
        size_t end = text.find('\n', at + 1);
        std::string line = text.substr(at + 1, (end == std::string::npos ? text.size() : end) - at - 1);
        // Lines ending in CRLF lose the carriage return, so it does not end up in the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> row;
        // Every row gets at least one field, and empty fields are kept: "7\t\tx" splits into "7",
        // "" and "x", so column positions stay fixed.
        for (size_t from = 0;;) {
            size_t tab = line.find('\t', from);
            row.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        rows.push_back(row);
        at = end;
    }
    return true;
}

// Only four digits count as a year, so "1984" passes and "198?" or an empty field does not.
static bool is_year(const std::string& text) {
    return text.size() == 4 && text.find_first_not_of("0123456789") == std::string::npos;
}

bool read_shared_data(const std::string& folder, std::vector<builder_entry>& entries) {
    std::vector<std::vector<std::string>> entry_rows, download_rows, xrated_rows, hint_rows;
    // These two are required; the x-rated list and the name hints are optional, and if they cannot
    // be read they leave their row lists empty.
    if (!read_tsv(folder + "/entries.tsv.gz", entry_rows) || !read_tsv(folder + "/downloads.tsv.gz", download_rows)) {
        fprintf(stderr, "%s: entries.tsv.gz and downloads.tsv.gz are needed\n", folder.c_str());
        return false;
    }
    read_tsv(folder + "/xrated_ids.tsv", xrated_rows);
    read_tsv(folder + "/pok_name_hints.tsv.gz", hint_rows);
    std::set<long> xrated;
    // A row whose first field is not a number gives id 0, which matches no entry because entries
    // with id 0 or less are skipped.
    for (const auto& row : xrated_rows) xrated.insert(atol(row[0].c_str()));
    std::map<long, const std::vector<std::string>*> hints;
    for (const auto& row : hint_rows)
        if (row.size() >= 3) hints[atol(row[0].c_str())] = &row;
    // Holds the absolute index into entries, which may already hold entries from the caller.
    std::map<long, size_t> position;
    // entry_id, title, machinetype_text, genretype_text, score, source_set, n_downloads
    for (const auto& row : entry_rows) {
        // Five fields are needed because only fields 0 to 4 are read; the source_set and
        // n_downloads columns are ignored.
        if (row.size() < 5 || !builder_machine_wanted(row[2])) continue;
        builder_entry e;
        e.id = atol(row[0].c_str());
        if (e.id <= 0) continue;
        e.title = row[1];
        e.machine = row[2];
        e.genre = row[3];
        e.genre_id = builder_genre_number(row[3]);
        e.score = row[4];
        e.xrated = xrated.count(e.id) != 0;
        if (auto hint = hints.find(e.id); hint != hints.end()) {
            const std::vector<std::string>& h = *hint->second;
            if (is_year(h[1])) e.year = h[1];
            // "-" marks a POK name that carries no publisher.
            if (h[2] != "-") e.brand = h[2];
        }
        // If an id repeats, its last row's index wins, so that entry receives the downloads.
        position[e.id] = entries.size();
        entries.push_back(e);
    }
    // entry_id, seq, file_link, filetype_id, filetype_text, file_size
    for (const auto& row : download_rows) {
        // A download needs six fields and a filetype id; one whose entry was filtered out is
        // dropped by the lookup below.
        if (row.size() < 6 || row[3].empty()) continue;
        auto found = position.find(atol(row[0].c_str()));
        if (found == position.end()) continue;
        builder_media m;
        m.path = row[2];
        m.code = atoi(row[3].c_str());
        m.type = row[4];
        m.size = row[5];
        entries[found->second].media.push_back(m);
    }
    return true;
}
