// orvantic-catalogue: writes the game catalogue "Orvantic.db" from ZXDB data.
//   orvantic-catalogue SOURCE OUTPUT
// SOURCE is the project's ZXDB-derived data folder, or a full ZXDB dump: its MySQL script,
// that script converted for SQLite, or an SQLite database made from it.
#include "tools/catalogue/sources.h"
#include "support/startup.h"
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s ZXDB-DATA-FOLDER|ZXDB-DUMP OUTPUT.db\n", argv[0]);
        return 1;
    }
    std::vector<builder_entry> entries;
    bool read = is_folder(argv[1]) ? read_shared_data(argv[1], entries) : read_zxdb_dump(argv[1], entries);
    if (!read) return 2;
    std::string text = builder_text(entries);
    if (!builder_write(argv[2], text)) return 2;
    printf("%s: %zu entries from %s (ZXDB data, ODbL 1.0)\n", argv[2], entries.size(), argv[1]);
    return 0;
}
