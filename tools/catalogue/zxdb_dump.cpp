// Entries from a full ZXDB dump. The MySQL script and its SQLite conversion are read as text:
// CREATE TABLE gives each table's columns, INSERT INTO its rows; nothing in them is executed.
// An SQLite database is read table by table through the SQLite library.
#include "tools/catalogue/sources.h"
#include "support/startup.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sqlite3.h>

using cell = std::optional<std::string>;  // NULL is no value

// Row cells follow the order of columns, but rows from an INSERT without a column list keep their
// own length, so readers check bounds.
struct sql_table {
    std::vector<std::string> columns;
    std::vector<std::vector<cell>> rows;
    // This is a linear search by exact name; the first match wins and an unknown name gives -1.
    int column(const char* name) const {
        for (size_t i = 0; i < columns.size(); i++)
            if (columns[i] == name) return int(i);
        return -1;
    }
};

// The tables the catalogue is made from; rows of any other table are skipped.
static constexpr const char* wanted_tables[] = {
    "entries", "releases", "aliases", "publishers", "labels", "authors", "roles", "downloads",
    "scores",  "members",  "tags",    "filetypes",  "genretypes", "machinetypes",
};

static bool table_wanted(const std::string& name) {
    return std::any_of(std::begin(wanted_tables), std::end(wanted_tables), [&](const char* t) { return name == t; });
}

// ---- the SQL script ----

struct sql_script {
    const char* p;
    const char* end;
    bool backslash_escapes;      // MySQL writes \' and \\; the SQLite form doubles quotes only
};

static void skip_blank(sql_script& s) {
    for (;;) {
        while (s.p < s.end && isspace((unsigned char)*s.p)) s.p++;
        if (s.end - s.p >= 2 && s.p[0] == '-' && s.p[1] == '-') {
            while (s.p < s.end && *s.p != '\n') s.p++;
        } else if (s.end - s.p >= 2 && s.p[0] == '/' && s.p[1] == '*') {
            const char* close = (const char*)memmem(s.p + 2, size_t(s.end - s.p - 2), "*/", 2);
            s.p = close ? close + 2 : s.end;
        } else {
            return;
        }
    }
}

// The match ignores case and must be a whole word, so "INTO" does not match "INTOX". On failure
// only the blanks have been consumed.
static bool keyword(sql_script& s, const char* word) {
    skip_blank(s);
    size_t n = strlen(word);
    if (size_t(s.end - s.p) < n || strncasecmp(s.p, word, n)) return false;
    if (s.p + n < s.end && (isalnum((unsigned char)s.p[n]) || s.p[n] == '_')) return false;
    s.p += n;
    return true;
}

static bool punctuation(sql_script& s, char c) {
    skip_blank(s);
    if (s.p >= s.end || *s.p != c) return false;
    s.p++;
    return true;
}

// A quoted string from its opening quote; the quote character doubled stands for itself.
static std::string quoted(sql_script& s) {
    // s.p must point at the opening quote, and the result excludes both quotes. An unclosed string
    // returns the rest of the text.
    char quote = *s.p++;
    std::string out;
    while (s.p < s.end) {
        char c = *s.p++;
        if (c == '\\' && s.backslash_escapes && s.p < s.end) {
            char e = *s.p++;
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == '0' ? '\0' : e;
        } else if (c == quote) {
            // A doubled quote stands for one, so 'It''s' gives It's.
            if (s.p < s.end && *s.p == quote) out += *s.p++;
            else return out;
        } else {
            out += c;
        }
    }
    return out;
}

// Names may be backquoted, double-quoted or bracketed; a bare name runs over letters, digits, _
// and $. At a character that is none of these, the result is empty and nothing is consumed.
static std::string identifier(sql_script& s) {
    skip_blank(s);
    if (s.p >= s.end) return "";
    if (*s.p == '`' || *s.p == '"') return quoted(s);
    if (*s.p == '[') {
        const char* close = (const char*)memchr(s.p, ']', size_t(s.end - s.p));
        std::string name(s.p + 1, close ? close : s.end);
        s.p = close ? close + 1 : s.end;
        return name;
    }
    const char* start = s.p;
    while (s.p < s.end && (isalnum((unsigned char)*s.p) || *s.p == '_' || *s.p == '$')) s.p++;
    return std::string(start, s.p);
}

// Skips to the next comma or closing parenthesis at the current depth, or past the next ";".
static void skip_until(sql_script& s, const char* stops) {
    // Quoted text is skipped whole, so commas, parentheses or semicolons inside literals never
    // stop the scan. Depth makes the comma in DECIMAL(10,2) pass. A stop at depth 0 is left
    // unconsumed, while a ";" that is not a stop is consumed and ends the scan.
    int depth = 0;
    while (s.p < s.end) {
        char c = *s.p;
        if (c == '\'' || c == '"' || c == '`') {
            quoted(s);
            continue;
        }
        if (depth == 0 && strchr(stops, c)) return;
        if (c == '(') depth++;
        if (c == ')') depth--;
        s.p++;
        if (c == ';') return;
    }
}

static std::string table_name(sql_script& s) {
    std::string name = identifier(s);
    // For a name like zxdb.entries, only the table part is kept.
    if (punctuation(s, '.')) name = identifier(s);  // database.table
    return name;
}

static void create_table(sql_script& s, std::map<std::string, sql_table>& tables) {
    if (keyword(s, "IF")) keyword(s, "NOT"), keyword(s, "EXISTS");
    std::string name = table_name(s);
    // A CREATE TABLE with no column list in parentheses is skipped to the end of the statement.
    if (!punctuation(s, '(')) return skip_until(s, ";");
    std::vector<std::string> columns;
    do {
        skip_blank(s);
        // Constraint clauses are not columns. Each word is tested on a copy so that s does not
        // move, and the clause is then skipped like a column definition.
        static constexpr const char* constraints[] = {"PRIMARY", "KEY", "UNIQUE", "CONSTRAINT", "INDEX", "FOREIGN", "CHECK", "FULLTEXT"};
        bool constraint = std::any_of(std::begin(constraints), std::end(constraints), [&](const char* w) {
            sql_script probe = s;
            return keyword(probe, w);
        });
        // The first identifier of a column definition is its name; the type and options are
        // skipped up to the next comma or closing parenthesis.
        if (!constraint) columns.push_back(identifier(s));
        skip_until(s, ",)");
    } while (punctuation(s, ','));
    // Only the column list is replaced, so rows that an earlier INSERT stored are kept.
    if (table_wanted(name)) tables[name].columns = columns;
    // This skips the closing parenthesis and any table options to the end of the statement.
    skip_until(s, ";");
}

// Any other token is kept as its raw text up to a comma, ')' or blank, so 42 and -1.5 stay as
// written; only the bare word NULL gives no value.
static cell value(sql_script& s) {
    skip_blank(s);
    if (s.p < s.end && *s.p == '\'') return quoted(s);
    if (keyword(s, "NULL")) return std::nullopt;
    const char* start = s.p;
    while (s.p < s.end && !strchr(",)", *s.p) && !isspace((unsigned char)*s.p)) s.p++;
    return std::string(start, s.p);
}

static void insert_into(sql_script& s, std::map<std::string, sql_table>& tables) {
    std::string name = table_name(s);
    // Rows of unwanted tables are still parsed, which keeps the parser in step, but they are not
    // stored.
    sql_table* table = table_wanted(name) ? &tables[name] : nullptr;
    std::vector<int> order;  // row position of each listed column
    if (punctuation(s, '(')) {
        do {
            std::string column = identifier(s);
            if (table) {
                int at = table->column(column.c_str());
                // A listed column that CREATE TABLE never declared is appended, so it can still be
                // read by name.
                if (at < 0) table->columns.push_back(column), at = int(table->columns.size()) - 1;
                order.push_back(at);
            }
        } while (punctuation(s, ','));
        punctuation(s, ')');
    }
    // A form without VALUES, such as INSERT ... SELECT, is skipped whole.
    if (!keyword(s, "VALUES")) return skip_until(s, ";");
    while (punctuation(s, '(')) {
        std::vector<cell> row;
        // Multi-row inserts repeat "(...)" separated by commas. A row that does not close with ')'
        // ends the statement.
        do row.push_back(value(s));
        while (punctuation(s, ','));
        if (!punctuation(s, ')')) break;
        if (table) {
            // Without a column list, values are taken to be in declared column order and are
            // stored as they are.
            if (order.empty()) {
                table->rows.push_back(std::move(row));
            } else {
                // Listed values go to their column positions, and unlisted columns stay NULL. With
                // columns (id, title, year) and INSERT (title, id) VALUES ('X', 5), the row is [5,
                // 'X', NULL].
                std::vector<cell> placed(table->columns.size());
                for (size_t i = 0; i < row.size() && i < order.size(); i++) placed[order[i]] = row[i];
                table->rows.push_back(std::move(placed));
            }
        }
        if (!punctuation(s, ',')) break;
    }
    skip_until(s, ";");
}

static void read_script(const char* text, size_t length, std::map<std::string, sql_table>& tables) {
    // "ENGINE=" appears only in MySQL table options, so its presence turns on backslash escapes;
    // the SQLite conversion lacks it and uses doubled quotes only.
    sql_script s = {text, text + length, memmem(text, length, "ENGINE=", 7) != nullptr};
    while (skip_blank(s), s.p < s.end) {
        if (keyword(s, "CREATE")) {
            if (keyword(s, "TABLE")) create_table(s, tables);
            else skip_until(s, ";");
        } else if (keyword(s, "INSERT") || keyword(s, "REPLACE")) {
            keyword(s, "IGNORE");
            keyword(s, "INTO");
            insert_into(s, tables);
        } else {
            skip_until(s, ";");
        }
        // A statement usually stops before its semicolon, so it is consumed here if present.
        punctuation(s, ';');
    }
}

// ---- the SQLite database ----

static bool read_sqlite(const std::string& path, std::map<std::string, sql_table>& tables) {
    sqlite3* db = nullptr;
    // A failed open can still return a handle that carries the error text, so the message is read
    // from it and the handle closed; sqlite3_close accepts a null pointer.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        fprintf(stderr, "%s: %s\n", path.c_str(), db ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_close(db);
        return false;
    }
    for (const char* name : wanted_tables) {
        sqlite3_stmt* query = nullptr;
        // The names come from the list above, never from the file.
        if (sqlite3_prepare_v2(db, (std::string("SELECT * FROM \"") + name + "\"").c_str(), -1, &query, nullptr) != SQLITE_OK)
            continue;
        sql_table& table = tables[name];
        int columns = sqlite3_column_count(query);
        for (int i = 0; i < columns; i++) table.columns.push_back(sqlite3_column_name(query, i));
        while (sqlite3_step(query) == SQLITE_ROW) {
            std::vector<cell> row(size_t(columns), std::nullopt);
            for (int i = 0; i < columns; i++)
                if (const unsigned char* text = sqlite3_column_text(query, i))
                    row[size_t(i)] = std::string((const char*)text, size_t(sqlite3_column_bytes(query, i)));
            table.rows.push_back(std::move(row));
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return true;
}

// ---- from tables to entries ----

// A column of a table's rows, read by name; a missing column or NULL reads as empty.
struct column_reader {
    const sql_table& table;
    std::string get(const std::vector<cell>& row, const char* name) const {
        int at = table.column(name);
        // A column index past the row's end counts as missing, which covers short rows from the
        // script.
        return at >= 0 && size_t(at) < row.size() && row[size_t(at)] ? *row[size_t(at)] : "";
    }
    // An empty or non-numeric value reads as 0.
    long number(const std::vector<cell>& row, const char* name) const { return atol(get(row, name).c_str()); }
};

// Keys are the raw text of the id column, matched against the same text in referring tables, and a
// repeated id keeps its last row.
static std::map<std::string, std::string> id_texts(const sql_table& table, const char* text_column) {
    column_reader r{table};
    std::map<std::string, std::string> texts;
    for (const auto& row : table.rows) texts[r.get(row, "id")] = r.get(row, text_column);
    return texts;
}

static void map_entries(std::map<std::string, sql_table>& t, std::vector<builder_entry>& entries) {
    // Indexing t creates any missing table as empty, so its lookups give empty strings rather than
    // failing.
    auto machines = id_texts(t["machinetypes"], "text");
    auto genres = id_texts(t["genretypes"], "text");
    auto filetypes = id_texts(t["filetypes"], "text");
    auto labels = id_texts(t["labels"], "name");
    std::map<long, std::string> years;
    // Only release_seq 0, the original release, supplies the year.
    for (column_reader r{t["releases"]}; const auto& row : r.table.rows)
        if (r.number(row, "release_seq") == 0) years[r.number(row, "entry_id")] = r.get(row, "release_year");
    // The first publisher of the original release.
    std::map<long, std::pair<long, std::string>> brands;
    for (column_reader r{t["publishers"]}; const auto& row : r.table.rows) {
        if (r.number(row, "release_seq") != 0) continue;
        long entry = r.number(row, "entry_id"), seq = r.number(row, "publisher_seq");
        auto known = brands.find(entry);
        // The publisher with the lowest publisher_seq wins, and its name comes from labels.
        if (known == brands.end() || seq < known->second.first) brands[entry] = {seq, labels[r.get(row, "label_id")]};
    }
    // Alias: of the original release first, then English, then the first in order.
    std::map<long, std::pair<std::string, std::string>> aliases;  // rank key, title
    for (column_reader r{t["aliases"]}; const auto& row : r.table.rows) {
        long entry = r.number(row, "entry_id");
        // The key sorts original-release aliases first, then English ones, then by title. For
        // example, "00Zork" beats "01Alpha" and "10Alpha".
        std::string rank = std::string(r.number(row, "release_seq") == 0 ? "0" : "1") +
                           (r.get(row, "language_id") == "en" ? "0" : "1") + r.get(row, "title");
        auto known = aliases.find(entry);
        if (known == aliases.end() || rank < known->second.first) aliases[entry] = {rank, r.get(row, "title")};
    }
    std::map<std::pair<long, std::string>, std::string> roles;  // (entry, label) -> role letters
    for (column_reader r{t["roles"]}; const auto& row : r.table.rows)
        roles[{r.number(row, "entry_id"), r.get(row, "label_id")}] += r.get(row, "roletype_id").substr(0, 1);
    std::map<long, std::vector<std::pair<long, std::string>>> authors;  // entry -> (seq, label)
    for (column_reader r{t["authors"]}; const auto& row : r.table.rows)
        authors[r.number(row, "entry_id")].push_back({r.number(row, "author_seq"), r.get(row, "label_id")});
    std::map<long, std::pair<double, double>> scores;  // entry -> (sum of score x votes, votes)
    for (column_reader r{t["scores"]}; const auto& row : r.table.rows) {
        double score = atof(r.get(row, "score").c_str());
        // Without a votes column each score counts once. With votes, a score of 8 with 10 votes
        // and 6 with 30 gives (80 + 180) / 40 = 6.50.
        double votes = r.table.column("votes") >= 0 ? atof(r.get(row, "votes").c_str()) : 1;
        if (votes <= 0 || !std::isfinite(score) || !std::isfinite(votes)) continue;
        auto& s = scores[r.number(row, "entry_id")];
        s.first += score * votes;
        s.second += votes;
    }
    auto tag_names = id_texts(t["tags"], "name");
    auto tag_types = id_texts(t["tags"], "tagtype_id");
    std::map<long, std::vector<std::pair<std::string, std::string>>> tags;  // entry -> (type, name)
    for (column_reader r{t["members"]}; const auto& row : r.table.rows) {
        std::string tag = r.get(row, "tag_id");
        // An unknown tag id gives an empty type and name.
        tags[r.number(row, "entry_id")].push_back({tag_types[tag], tag_names[tag]});
    }
    std::map<long, std::vector<builder_media>> media;
    for (column_reader r{t["downloads"]}; const auto& row : r.table.rows) {
        builder_media m;
        m.path = r.get(row, "file_link");
        m.size = r.get(row, "file_size");
        m.code = int(r.number(row, "filetype_id"));
        m.type = filetypes[r.get(row, "filetype_id")];
        m.release = int(r.number(row, "release_seq"));
        m.demo = r.number(row, "is_demo") != 0;
        media[r.number(row, "entry_id")].push_back(m);
    }

    for (column_reader r{t["entries"]}; const auto& row : r.table.rows) {
        builder_entry e;
        e.id = r.number(row, "id");
        std::string availability = r.get(row, "availabletype_id");
        e.machine = machines[r.get(row, "machinetype_id")];
        // Entries with availability "*", unknown or unwanted machines, or non-positive ids are
        // left out.
        if (e.id <= 0 || availability == "*" || !builder_machine_wanted(e.machine)) continue;
        // An empty availability is taken as 'A'.
        e.availability = availability.empty() ? 'A' : availability[0];
        e.xrated = r.number(row, "is_xrated") != 0;
        e.title = r.get(row, "title");
        // Missing years, publishers and aliases read as empty strings, because indexing inserts
        // default values.
        e.year = years[e.id];
        e.brand = brands[e.id].second;
        e.alias = aliases[e.id].second;
        std::string genre_id = r.get(row, "genretype_id");
        e.genre_id = atoi(genre_id.c_str());
        e.genre = genres[genre_id];
        if (auto s = scores.find(e.id); s != scores.end()) {
            char text[32];
            snprintf(text, sizeof(text), "%.2f", s->second.first / s->second.second);
            e.score = text;
        }
        auto& entry_tags = tags[e.id];
        // Sorting the (type, name) pairs groups tags by type, then name, before they are joined
        // with ", ".
        std::sort(entry_tags.begin(), entry_tags.end());
        for (const auto& tag : entry_tags) e.tags += (e.tags.empty() ? "" : ", ") + tag.second;
        auto& entry_authors = authors[e.id];
        // A stable sort keeps authors with equal seq in table order.
        std::stable_sort(entry_authors.begin(), entry_authors.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [seq, label] : entry_authors) {
            std::string letters = roles[{e.id, label}];
            // An author with no role still gets one credit, marked "?". Each role letter gives its
            // own credit, so "DG" for label X gives "DX" and "GX".
            if (letters.empty()) letters = "?";
            for (char role : letters) e.credits.push_back(std::string(1, role) + labels[label]);
        }
        e.media = media[e.id];
        entries.push_back(std::move(e));
    }
}

static bool is_sqlite_database(const std::string& path) {
    char magic[16] = {};
    FILE* f = fopen(path.c_str(), "rb");
    // The 16-byte SQLite header includes its terminating NUL, which memcmp compares too; a file
    // shorter than 16 bytes is not taken for a database.
    bool found = f && fread(magic, 1, 16, f) == 16 && !memcmp(magic, "SQLite format 3", 16);
    if (f) fclose(f);
    return found;
}

bool read_zxdb_dump(const std::string& path, std::vector<builder_entry>& entries) {
    std::map<std::string, sql_table> tables;
    if (is_sqlite_database(path)) {
        if (!read_sqlite(path, tables)) return false;
    } else {
        int length = 0;
        char* data = readfile(path.c_str(), &length);
        if (!data) {
            fprintf(stderr, "cannot read %s\n", path.c_str());
            return false;
        }
        read_script(data, size_t(length), tables);
        free(data);
    }
    // When no entries rows were found, for example because the file is not SQL, the source counts
    // as unreadable.
    if (tables["entries"].rows.empty()) {
        fprintf(stderr, "%s: no entries table found (a ZXDB MySQL script, its SQLite conversion or an SQLite database is needed)\n",
                path.c_str());
        return false;
    }
    map_entries(tables, entries);
    return true;
}
