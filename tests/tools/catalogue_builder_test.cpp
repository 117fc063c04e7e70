// The catalogue builder: the project's ZXDB-derived data and full ZXDB dumps (MySQL script, its
// SQLite conversion and an SQLite database) turned into catalogues the program loads.
#include "tests/library/catalogue_fixture.h"
#include "tests/support/captured_alerts.h"
#include "tests/support/support_fixture.h"
#include "support/util.h"
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sqlite3.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the builder with an argument vector; its exit status.
int build_catalogue(const std::string& source, const std::string& output) {
    // The child sends its standard output to /dev/null, keeps standard error, and runs the builder
    // with the source and output paths; if exec fails, _exit(127) ends it without running the test
    // process's exit handlers, so the parent sees 127 rather than success.
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(ORVANTIC_CATALOGUE_EXE, ORVANTIC_CATALOGUE_EXE, source.c_str(), output.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A builder killed by a signal gives -1, a status no test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every media line of the loaded catalogue, through its entries in the text.
std::vector<std::string> catalogue_media_paths() {
    std::vector<std::string> paths;
    // Only media lines begin with "/": header lines begin with the entry id and credit lines with
    // "@". So a slash at the start of the buffer, or after a line break or NUL, marks one, and its
    // path runs to the first "|" or line end.
    for (const char* p = zxdb_alloc; p < zxdb_alloc + zxdb_alloc_len; p++) {
        if (*p != '/' || (p != zxdb_alloc && p[-1] != '\n' && p[-1] != 0)) continue;
        paths.emplace_back(p, strcspn(p, "|\n"));
    }
    return paths;
}

struct catalogue_builder : scratch_folder {
    // The catalogue is dropped before the scratch folder holding its file is removed.
    void TearDown() override {
        zxdb_forget();
        zxdb_unload();
        scratch_folder::TearDown();
    }
};

TEST_F(catalogue_builder, shared_data_gives_a_catalogue_of_real_titles) {
    std::string data = std::string(ORVANTIC_SHARED) + "/zxdb/data";
    // Skips rather than fails where the shared ZXDB data is not installed.
    if (!is_folder(data.c_str())) GTEST_SKIP() << "no shared ZXDB data";
    ASSERT_EQ(build_catalogue(data, path("Orvantic.db")), 0);
    // Alerts are captured only from here on, so a line means the loader skipped an entry, not that
    // the build reported something.
    captured_alerts alerts;
    ASSERT_EQ(zxdb_init(path("Orvantic.db").c_str()), 1);
    ASSERT_TRUE(zxdb_loaded());
    EXPECT_TRUE(alerts.lines.empty()) << "no entry skipped";
    EXPECT_GT(zxdb_count(), 2 * 27000);

    struct {
        const char* name;
        const char* id;
        const char* model;
        const char* genre;
        const char* tape;   // the file "play" would take
    } titles[] = {
        {"#2259", "2259", "A-,ZX-Spectrum 48K/128K", "2Arcade Game: Adventure", "/pub/sinclair/games/h/HeadOverHeels.tzx.zip|38570|8|Tape image"},
        {"ManicMiner(1983)(Bug-Byte).tzx.zip", "3012", "A-,ZX-Spectrum 48K", "2Arcade Game: Platform", nullptr},
        {"Hobbit, The (1982).tap", "6440", "A-,ZX-Spectrum 48K", "1Adventure Game: Text/Illustrated", nullptr},
        {"knight lore", "9366", "A-,ZX-Spectrum 48K", "2Arcade Game: Adventure", nullptr},
        {"xev*us", "5795", "A-,ZX-Spectrum 48K", "2Arcade Game: Shoot-em-up", nullptr},
        {"Rambo3.z80", "4012", "A-,ZX-Spectrum 48K/128K", "2Arcade Game: Shoot-em-up", nullptr},
        {"Jet Set Willy", "2589", "A-,ZX-Spectrum 48K", "2Arcade Game: Platform", nullptr},  // the best scored of two
    };
    // Each name tries a different way in: an id after "#", a file name with year, publisher or
    // extension, lower case, or a wildcard. The model is the availability letter, the X or - adult
    // flag, a comma and the machine; the genre is its number run into its text.
    for (const auto& t : titles) {
        zxdb_t r = zxdb_search(t.name);
        ASSERT_TRUE(r.id) << t.name;
        EXPECT_STREQ(r.id, t.id) << t.name;
        EXPECT_STREQ(r.model, t.model) << t.name;
        EXPECT_STREQ(r.genre, t.genre) << t.name;
        ASSERT_TRUE(r.media_lines[0]) << t.name;
        bool has_tape = false;
        for (const char* line : r.media_lines) {
            // "|8|T" is file type 8 with a type text starting with T, the letter the writer puts
            // first for tape images.
            if (line && strstr(line, "|8|T")) has_tape = true;
        }
        EXPECT_TRUE(has_tape) << t.name << " lists a tape";
        // Only where a tape is named must it come first, as the line a lookup takes.
        if (t.tape) {
            EXPECT_STREQ(r.media_lines[0], t.tape);
        }
        zxdb_free(r);
    }
    zxdb_t hoh = zxdb_search("#2259");
    EXPECT_STREQ(hoh.score, "8.48");
    EXPECT_STREQ(hoh.year, "1987") << "years come from the POK file names";
    EXPECT_STREQ(hoh.brand, "Ocean Software");
    zxdb_free(hoh);

    std::vector<std::string> paths = catalogue_media_paths();
    EXPECT_GT(paths.size(), 100000u);
    // No denied path may reach the catalogue, and every path must start at one of the three roots.
    for (const std::string& p : paths) {
        ASSERT_EQ(p.find("/denied/"), std::string::npos) << p;
        ASSERT_TRUE(p.rfind("/pub/", 0) == 0 || p.rfind("/zxdb/", 0) == 0 || p.rfind("/nvg/", 0) == 0) << p;
    }
}

// A dump excerpt: every table the builder reads, with the cases that trip a converter.
std::string dump_excerpt(bool mysql) {
    // Names are quoted with backticks for MySQL and double quotes for SQLite.
    std::string q = mysql ? "`" : "\"";
    auto table = [&](const char* name, const char* columns) {
        std::string out = "CREATE TABLE " + q + name + q + " (\n";
        std::string list = columns;
        // Splits the column list on commas; the last column has none, so npos takes the rest and
        // moves from to the end, which stops the loop. An id column is an integer, every other
        // column text.
        for (size_t from = 0; from < list.size();) {
            size_t comma = list.find(',', from);
            std::string column = list.substr(from, comma - from);
            out += std::string(from ? ",\n" : "") + "  " + q + column + q +
                   (column == "id" ? " int(11) NOT NULL" : " varchar(250) DEFAULT NULL");
            from = comma == std::string::npos ? list.size() : comma + 1;
        }
        // The MySQL form adds a key line and engine and charset clauses, which a converter must
        // skip.
        if (!mysql) return out + "\n);\n";
        out += ",\n  KEY `by_first` (`" + list.substr(0, list.find(',')) + "`)\n)";
        return out + " ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_bin;\n";
    };
    // An apostrophe is escaped with a backslash in MySQL and doubled in SQLite.
    std::string apostrophe = mysql ? "\\'" : "''";
    std::string s = mysql ? "-- MySQL dump\nCREATE DATABASE IF NOT EXISTS `zxdb`;\nUSE `zxdb`;\n/*!40101 SET NAMES utf8 */;\n" : "";
    s += table("machinetypes", "id,text") + "INSERT INTO " + q + "machinetypes" + q +
         " VALUES (1,'ZX-Spectrum 48K'),(2,'ZX-Spectrum 128 +2A/+3'),(3,'ZX81 16K');\n";
    s += table("genretypes", "id,text") + "INSERT INTO genretypes VALUES (12,'Arcade Game: Maze'),(80,'Compilation');\n";
    s += table("filetypes", "id,text") +
         "INSERT INTO filetypes VALUES (1,'Loading screen'),(8,'Tape image'),(23,'AY music'),(28,'Instructions'),(0,'Remote link');\n";
    // Entry 100 carries every field, with an apostrophe, ";" and "|" in its title; 101 has no
    // availability and 102 is adult. 103, with availability "*", and 104, a ZX81, must both be
    // left out.
    s += table("entries", "id,title,is_xrated,machinetype_id,genretype_id,availabletype_id") +
         "INSERT INTO entries VALUES (100,'Pac" + apostrophe + "Man; the|game',0,1,12,'A'),(101,'Big Box',0,2,80,NULL),"
         "(102,'Adult',1,1,12,'A'),(103,'Duplicate',0,1,12,'*'),(104,'Zed',0,3,12,'A');\n";
    // Release 1 has a later year, so only a rule that takes release 0 gives 1984.
    s += table("releases", "entry_id,release_seq,release_year") + "INSERT INTO releases VALUES (100,0,1984),(100,1,1990),(101,0,1988);\n";
    s += table("labels", "id,name") + "INSERT INTO labels VALUES (1,'Atari Soft'),(2,'Re-Release Co'),(3,'Jane Coder'),(4,'Joe Tunes');\n";
    // Release 1's publisher is listed first, so taking the first row read would give the wrong
    // brand.
    s += table("publishers", "entry_id,release_seq,label_id,publisher_seq") +
         "INSERT INTO publishers VALUES (100,1,2,1),(100,0,1,1);\n";
    s += table("aliases", "entry_id,release_seq,language_id,title") +
         "INSERT INTO aliases VALUES (100,1,'en','Later Name'),(100,0,'es','Comecocos');\n";
    // author_seq 2 is listed before 1 and Jane Coder has two roles: one credit per role in author
    // order, and "?" for Joe Tunes, who has none.
    s += table("authors", "entry_id,label_id,team_id,author_seq") + "INSERT INTO authors VALUES (100,4,NULL,2),(100,3,NULL,1);\n";
    s += table("roles", "entry_id,label_id,roletype_id") + "INSERT INTO roles VALUES (100,3,'C'),(100,3,'G');\n";
    // Weighted by votes: (8.0 × 30 + 6.0 × 10) / 40 = 7.5, written as 7.50.
    s += table("scores", "website_id,entry_id,score,votes") + "INSERT INTO scores VALUES (1,100,8.0,30),(2,100,6.0,10);\n";
    s += table("tags", "id,name,tagtype_id") + "INSERT INTO tags VALUES (1,'Maze chase','F'),(2,'Pac series','S');\n";
    // Tag 2 is listed before tag 1, so the expected text shows the tags are put in order, not kept
    // as read.
    s += table("members", "tag_id,entry_id,category_id,member_seq") + "INSERT INTO members VALUES (2,100,1,1),(1,100,1,1);\n";
    // Of nine files, three are dropped: the /denied/ path, the remote link with type 0 and no
    // leading slash, and the PDF. The rest sort by rank: the tape, the 6912-byte .scr and the AY
    // at 0, the GIF at 1, the demo at 2 and the re-release at 4, with read order breaking ties; AY
    // music gains the letter R.
    s += table("downloads", "id,entry_id,release_seq,file_link,file_size,filetype_id,is_demo") +
         "INSERT INTO downloads (id,entry_id,release_seq,file_link,file_size,filetype_id,is_demo) VALUES "
         "(1,100,1,'/pub/sinclair/games/p/PacManRe.tzx.zip',900,8,0),"
         "(2,100,0,'/pub/sinclair/games/p/PacMan.tzx.zip',1000,8,0),"
         "(3,100,0,'/denied/sinclair/p/PacMan.tap',1000,8,0),"
         "(4,100,0,'https://example.org/pacman.tap',NULL,0,0),"
         "(5,100,0,'/pub/sinclair/screens/p/PacMan.gif',500,1,0),"
         "(6,100,0,'/pub/sinclair/screens/p/PacMan.scr',6912,1,0),"
         "(7,100,0,'/pub/sinclair/info/p/PacMan.pdf',10,28,0),"
         "(8,100,0,'/pub/sinclair/music/p/PacMan.ay',10,23,0),"
         "(9,100,0,'/zxdb/sinclair/entries/0000100/PacMan-demo.tap',10,8,1);\n";
    return s;
}

TEST_F(catalogue_builder, a_full_dump_gives_every_field) {
    std::string mysql = path("ZXDB_mysql.sql"), sqlite_script = path("ZXDB_sqlite.sql"), database = path("zxdb.db");
    std::ofstream(mysql) << dump_excerpt(true);
    std::ofstream(sqlite_script) << dump_excerpt(false);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    // The third source is a database made by running the SQLite script, so all three sources hold
    // the same rows.
    ASSERT_EQ(sqlite3_exec(db, dump_excerpt(false).c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    // Each source must give the same catalogue; zxdb_unload at the end of each pass lets the next
    // init load the new file.
    for (const std::string& source : {mysql, sqlite_script, database}) {
        SCOPED_TRACE(source);
        ASSERT_EQ(build_catalogue(source, path("Orvantic.db")), 0);
        ASSERT_EQ(zxdb_init(path("Orvantic.db").c_str()), 1);
        // Found through its alias given as a file name.
        zxdb_t pac = zxdb_search("Comecocos.tap");
        ASSERT_TRUE(pac.id);
        EXPECT_STREQ(pac.id, "100");
        EXPECT_STREQ(pac.title, "Pac'Man; the game") << "a separator in a title cannot split the line";
        EXPECT_STREQ(pac.year, "1984") << "the original release's year";
        EXPECT_STREQ(pac.brand, "Atari Soft") << "the original release's publisher";
        EXPECT_STREQ(pac.alias, "Comecocos");
        EXPECT_STREQ(pac.model, "A-,ZX-Spectrum 48K");
        EXPECT_STREQ(pac.score, "7.50") << "the vote-weighted mean of the sites";
        EXPECT_STREQ(pac.genre, "12Arcade Game: Maze");
        EXPECT_STREQ(pac.tags, "Maze chase, Pac series");
        EXPECT_STREQ(pac.authors[0], "CJane Coder");
        EXPECT_STREQ(pac.authors[1], "GJane Coder");
        EXPECT_STREQ(pac.authors[2], "?Joe Tunes") << "an author without a role";
        const char* expected_media[] = {
            "/pub/sinclair/games/p/PacMan.tzx.zip|1000|8|Tape image",
            "/pub/sinclair/screens/p/PacMan.scr|6912|1|Loading screen",   // the screen dump before the picture
            "/pub/sinclair/music/p/PacMan.ay|10|23|R AY music",             // the letter its lookup needs
            "/pub/sinclair/screens/p/PacMan.gif|500|1|Loading screen",
            "/zxdb/sinclair/entries/0000100/PacMan-demo.tap|10|8|Tape image",
            "/pub/sinclair/games/p/PacManRe.tzx.zip|900|8|Tape image",      // a re-release after the original
            nullptr,
        };
        // The trailing null checks that nothing follows the six files kept.
        for (int i = 0; i < int(std::size(expected_media)); i++) EXPECT_STREQ(pac.media_lines[i], expected_media[i]) << i;
        zxdb_free(pac);
        zxdb_t box = zxdb_search("#101");
        EXPECT_STREQ(box.model, "A-,ZX-Spectrum 128 +2A/+3") << "no availability reads as available";
        EXPECT_STREQ(box.genre, "80Compilation");
        EXPECT_STREQ(box.year, "1988");
        zxdb_free(box);
        zxdb_t adult = zxdb_search("#102");
        EXPECT_STREQ(adult.model, "AX,ZX-Spectrum 48K");
        zxdb_free(adult);
        for (const char* left_out : {"#103", "#104"}) {
            zxdb_t r = zxdb_search(left_out);
            EXPECT_FALSE(r.id) << left_out << ": duplicates and other machines are left out";
        }
        zxdb_unload();
    }
}

TEST_F(catalogue_builder, unreadable_sources_fail_with_a_status) {
    std::ofstream(path("empty.sql")) << "-- nothing here\n";
    // Status 2 covers a script with no tables, a missing file and a folder without the data files.
    EXPECT_EQ(build_catalogue(path("empty.sql"), path("Orvantic.db")), 2);
    EXPECT_EQ(build_catalogue(path("missing.sql"), path("Orvantic.db")), 2);
    EXPECT_EQ(build_catalogue(dir, path("Orvantic.db")), 2) << "a folder without the data files";
    // A failed build must leave neither a folder nor a file at the output path.
    EXPECT_FALSE(is_folder(path("Orvantic.db").c_str()));
    EXPECT_NE(access(path("Orvantic.db").c_str(), F_OK), 0) << "nothing written";
}

}  // namespace
