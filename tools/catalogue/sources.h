// The sources the catalogue builder reads; each appends entries and returns false with a
// message when the source cannot be read.
#pragma once
#include "tools/catalogue/catalogue_writer.h"
#include <string>
#include <vector>

// shared_data.cpp: the project's ZXDB-derived folder (entries.tsv.gz, downloads.tsv.gz, ...).
bool read_shared_data(const std::string& folder, std::vector<builder_entry>& entries);

// zxdb_dump.cpp: a full ZXDB dump, as its MySQL script, the script converted for SQLite, or
// an SQLite database made from it.
bool read_zxdb_dump(const std::string& path, std::vector<builder_entry>& entries);
