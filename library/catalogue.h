// The ZXDB catalogue: "Orvantic.db" inflated once, an index by identifier and title, the loose
// lookup that turns a file name into an entry, and the parsed form of an entry.
#pragma once
#include <cstdint>
#include "support/util.h"

// One parsed entry. Every string points into `copy`; `text` is the entry as it stands in the
// catalogue. A record whose slots are all null means "no entry".
struct zxdb_t {
    char* text;                  // owned copy of the whole entry
    char* copy;                  // owned copy, cut in place into the strings below
    char* id;                    // header fields, in file order; null when the line lacks them
    char* year;
    char* title;
    char* alias;
    char* brand;                 // publisher
    char* model;                 // short code, a comma, then the machine text
    char* score;
    char* genre;                 // genre number followed by its text
    char* tags;
    char* authors[16];           // role letter + name, from the "@" line
    char* media_lines[64];       // retained "/path|x|code|Type" lines
};
static_assert(sizeof(zxdb_t) == 91 * sizeof(char*), "a record is 91 pointer slots");

extern char* zxdb_alloc;         // the inflated catalogue text; null until one is loaded
extern int zxdb_alloc_len;       // its length
extern bucket zxdb2[map_buckets]; // the index: keys are owned, values point at entries in zxdb_alloc
extern zxdb_t ZXDB;              // the current game's record; owns its strings
extern zxdb_t ZXDB2;             // the record of the last catalogue load; shares ZXDB's strings after it

// catalogue.cpp
int zxdb_is_catalogue(const void* data, int length); // a gzip member whose stored name is "Orvantic.db"
int zxdb_init(const char* path);                   // 1 when the file is missing, empty or loaded; 0 when
                                                   // it is there but not an acceptable catalogue
int zxdb_initmem(const void* data, int length);    // 1 when loaded; 0 when refused or damaged
void zxdb_unload();                                // frees the catalogue and its index
bool zxdb_loaded();
int zxdb_count();                                  // keys in the index
zxdb_t zxdb_new(const char* text);                 // parses one entry
zxdb_t zxdb_dup(zxdb_t record);                    // an independent record with the same fields
zxdb_t zxdb_free(zxdb_t record);                   // frees the strings; returns the zero record
void zxdb_forget();                                // frees ZXDB (and drops ZXDB2 when it shares it)
int zxdb_compare(const void* a, const void* b);    // index values, highest score first

// search.cpp
zxdb_t zxdb_search_by_name(const char* pattern);   // best scored entry of a key matching the pattern
zxdb_t zxdb_search(const char* name);              // file name, typed title, pattern or "#id"
void zxdb_identify(const char* name, const char* path); // ZXDB := the entry of a loaded file
