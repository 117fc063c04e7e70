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
// The folder holding the cache archives, ending in "/"; empty (the program's choice) for the
// user's cache folder: ".Orvantic/" beside the program, or $XDG_CACHE_HOME/orvantic/ when installed.
extern std::string download_cache_folder;
// "<cache folder><initial>/<name>[<id>].zip/<file>" for a remote path of the entry; empty unless
// the identifier is a number.
std::string zxdb_cache_path(const char* path, zxdb_t record);
// The address a media path is fetched from: "/nvg/", "/pub/" and "/zxdb/" paths from their
// mirrors (settings), any other "/host/path" from https://host/path, anything else unchanged.
// Empty for a path that is never fetched (a quote, a ".." element).
std::string zxdb_remote_url(const char* path);
// The file's bytes from the cache, or else downloaded and then cached; null when it cannot be
// had (download_error() says why). The caller frees them.
char* zxdb_download(const char* path, int* length, zxdb_t record);
