// The catalogue builder's common half: entries as read from any ZXDB source, the rules every
// source shares (which machines, which files, in which order), and the gzip file it writes.
#pragma once
#include <string>
#include <vector>

struct builder_media {
    std::string path;            // remote path, beginning with "/"
    std::string size;            // bytes, as text; may be empty
    int code = 0;                // ZXDB file type
    std::string type;            // file type text
    int release = 0;             // release sequence; 0 is the original release
    bool demo = false;
};

struct builder_entry {
    long id = 0;
    std::string year, title, alias, brand;
    char availability = 'A';     // ZXDB availability code: A available, R recovered, D denied, N never ...
    bool xrated = false;
    std::string machine;         // machine text, e.g. "ZX-Spectrum 48K"
    std::string score;
    int genre_id = 0;
    std::string genre;           // genre text
    std::string tags;
    std::vector<std::string> credits;  // role letter followed by the name
    std::vector<builder_media> media;
};

// Spectrum-family machines (and entries without a machine); ZX81, QL, SAM and the like are left out.
bool builder_machine_wanted(const std::string& machine);
// A file the catalogue may list: a type the program reads, a local path that is not a
// distribution-denied file, and no PDF.
bool builder_media_wanted(const std::string& path, int code);
// Our genre number for a genre text when the source has no ids: games and utilities stay
// below 72, compilations, magazines, books, hardware and the demoscene above.
int builder_genre_number(const std::string& genre);
// The catalogue text: one header line per entry, its credits and its files.
std::string builder_text(std::vector<builder_entry>& entries);
// Writes the text as "Orvantic.db" (a gzip member with that stored name and the ZXDB credit),
// through a temporary file renamed into place; false with a message on failure.
bool builder_write(const char* path, const std::string& text);
