// Catalogue media: choosing an entry's file of a wanted kind, and the per-title cache of files
// already fetched (".Orvantic/<initial>/<title>[<id>].zip").
#pragma once
#include <string>
#include "library/catalogue.h"

// The remote path of the entry's first media line of that kind ("play", "screen", "running",
// "inlay", "tape", ...), in a va buffer; null when the entry has none.
const char* zxdb_url(const char* kind, zxdb_t record);
// The title folded to a file name: "Head Over Heels: Special Edition" -> "HeadOverHeels-SpecialEdition".
std::string zxdb_cache_name(const char* title);
// ".Orvantic/<initial>/<name>[<id>].zip/<file>" for a remote path of the entry.
std::string zxdb_cache_path(const char* path, zxdb_t record);
// The file's bytes from the cache, or null (the caller frees them). Fetching from the network
// is not built yet: a file that is not cached is not available.
char* zxdb_download(const char* path, int* length, zxdb_t record);
