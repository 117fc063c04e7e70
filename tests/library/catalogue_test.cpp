// The catalogue: loading and refusing files, parsing entries, and the loose lookup of names.
#include "tests/library/catalogue_fixture.h"
#include "tests/support/captured_alerts.h"
#include <string>

namespace {

// Fields are split at '|' in this order: id, year, title, alias, brand, model, score, genre, tags.
// A line after an entry that starts with '@' holds credits, and one that starts with '/' is a
// media line. Entry 50's title has a two-byte é, three entries share the title "Game" with scores
// 2, 6 and none, and the last line has no line feed, so the final entry is read up to the end of
// the buffer.
const std::string sample =
    "1234|1983|Manic Miner||Bug-Byte|A-,ZX-Spectrum 48K|8.1|1Arcade Game: Platform|\n"
    "@CMatthew Smith@MMatthew Smith\n"
    "/pub/sinclair/games/m/ManicMiner.tzx.zip|7000|8|Tape image\n"
    "/pub/sinclair/games-info/m/ManicMiner.pdf|100|28|Instructions\n"
    "/pub/sinclair/games/m/ManicMiner.slt|100|9|SLT\n"
    "123|1984|Jet Set Willy||Software Projects|A-,ZX-Spectrum 48K|7.5|1Arcade Game: Platform|\n"
    "/pub/sinclair/games/j/JetSetWilly.tap.zip|7000|8|Tape image\n"
    "20|1982|The Hobbit|Hobbit, The|Melbourne House|A-,ZX-Spectrum 48K||3Adventure Game: Text|\n"
    "30|1988|Rambo III||Ocean|A-,ZX-Spectrum 48K/128K|6.0|1Arcade Game: Action|\n"
    "31|1985|Rambo||Ocean|A-,ZX-Spectrum 48K|5.0|1Arcade Game: Action|\n"
    "40|1984|Game||X|A-,ZX-Spectrum 48K|2|1Arcade|\n"
    "41|1986|Game||Y|A-,ZX-Spectrum 48K|6|1Arcade|\n"
    "42|1987|Game||Z|A-,ZX-Spectrum 48K||1Arcade|\n"
    "50|1990|Caf\xc3\xa9 Racer||W|A-,ZX-Spectrum 128K|4|1Race|\n"
    "60|1989|Last Entry||V|A-,ZX-Spectrum 48K|1|1Arcade|tag\n"
    "/zxdb/sinclair/entries/0000060/LastEntry.tzx|1|8|Tape image";  // no final line feed

// A load answers 1 on success, and only one catalogue may be loaded at a time.
TEST_F(catalogue, loads_once_and_indexes_ids_titles_aliases_and_folded_titles) {
    ASSERT_EQ(load(sample), 1);
    EXPECT_TRUE(zxdb_loaded());
    // 10 entries: an id and a title each, one alias, one folded title.
    EXPECT_EQ(zxdb_count(), 10 * 2 + 1 + 1);
    EXPECT_EQ(load(sample), 0) << "a second catalogue is refused";
    // A leading '#' looks up by id. Entry 60 is last and has no closing line feed, yet it keeps
    // its tags and its media line.
    zxdb_t last = zxdb_search("#60");
    ASSERT_TRUE(last.id);
    EXPECT_STREQ(last.tags, "tag");
    EXPECT_STREQ(last.media_lines[0], "/zxdb/sinclair/entries/0000060/LastEntry.tzx|1|8|Tape image");
    zxdb_free(last);
    // The extension is dropped and the plain "e" matches the folded form of "Café", so the title
    // indexed without its accent is found.
    zxdb_t folded = zxdb_search("Cafe Racer.tap");
    EXPECT_STREQ(folded.id, "50");
    zxdb_free(folded);
}

// Only the first three inputs are silent: a good file is recognised, a file stored under another
// name is refused, and so is a null buffer. Each of the last three then gives one warning.
TEST_F(catalogue, damaged_or_foreign_files_are_refused_with_a_message) {
    captured_alerts alerts;
    std::string good = catalogue_gzip(sample);
    EXPECT_EQ(zxdb_is_catalogue(good.data(), int(good.size())), 1);
    std::string foreign = catalogue_gzip(sample, "Other.db");
    EXPECT_EQ(zxdb_initmem(foreign.data(), int(foreign.size())), 0) << "another stored name";
    EXPECT_EQ(zxdb_initmem(nullptr, 10), 0);
    EXPECT_TRUE(alerts.lines.empty()) << "not a catalogue: silently refused";
    std::string truncated = good.substr(0, good.size() / 2);
    EXPECT_EQ(zxdb_initmem(truncated.data(), int(truncated.size())), 0);
    std::string garbled = good;
    // Flipping every seventh byte from offset 30 onward leaves the gzip header intact and damages
    // only the deflate data.
    for (size_t i = 30; i < garbled.size(); i += 7) garbled[i] ^= 0x55;
    EXPECT_EQ(zxdb_initmem(garbled.data(), int(garbled.size())), 0);
    // Twenty-two bytes is the 10-byte fixed gzip header plus "Orvantic.db" and its terminating
    // zero (11 + 1). The file still passes as a catalogue by name and then fails to uncompress.
    std::string impostor = good.substr(0, 22) + std::string(200, '\x7f');  // the header, then no deflate data
    EXPECT_EQ(zxdb_initmem(impostor.data(), int(impostor.size())), 0);
    ASSERT_EQ(alerts.lines.size(), 3u);
    for (const std::string& line : alerts.lines) EXPECT_EQ(line, "Warning: cannot uncompress .db file");
    EXPECT_FALSE(zxdb_loaded());
}

// Three entries are damaged: one has too few fields, one has a non-numeric id, and one has a
// 5000-character title. The blank line is not counted as damaged, and nothing after the zero byte
// is read at all.
TEST_F(catalogue, entries_with_missing_or_overlong_fields_are_skipped_and_told) {
    captured_alerts alerts;
    std::string text = "1|1984|Short|fields\n"                                              // 3 separators
                       "x2|1984|Bad Id||P|A-,ZX-Spectrum 48K|1|1Arcade|\n"                   // id not a number
                       "3|1984|" + std::string(5000, 'L') + "||P|A-,ZX-Spectrum 48K|1|1Arcade|\n"
                       "\n"
                       "4|1984|Good||P|A-,ZX-Spectrum 48K|1|1Arcade|\n"
                       "5|1984|Early End||P|A-,ZX-Spectrum 48K|1|1Arcade|\n" + std::string(1, '\0') +
                       "6|1984|After Zero||P|A-,ZX-Spectrum 48K|1|1Arcade|\n";
    ASSERT_EQ(load(text), 1);
    // Entries 4 and 5 each add an id and a title, giving 2 × 2 = 4.
    EXPECT_EQ(zxdb_count(), 4) << "entries 4 and 5 only";
    ASSERT_EQ(alerts.lines.size(), 1u);
    EXPECT_EQ(alerts.lines[0], "Warning: Orvantic.db: 3 damaged or incomplete entries skipped");
    zxdb_t after_zero = zxdb_search("#6");
    EXPECT_FALSE(after_zero.id) << "a zero byte ends the text";
}

// No catalogue is loaded here. zxdb_new parses one record straight from text, with CRLF line ends
// and 70 tape lines, of which index 63 must still be kept.
TEST(catalogue_record, parses_header_credits_and_the_media_lines_it_keeps) {
    std::string text = "7|1985|Title|Alias||A-,ZX-Spectrum 48K|7.25|12Arcade: Maze\r\n@CCoder@@MMusician\r\n";
    for (int i = 0; i < 70; i++) text += "/pub/f" + std::to_string(i) + ".tap|1|8|Tape image\n";
    text += "/pub/x.pdf|1|28|Instructions\n/pub/y.txt|1|9|Unknown\n";
    zxdb_t r = zxdb_new(text.c_str());
    EXPECT_STREQ(r.text, text.c_str());
    EXPECT_STREQ(r.id, "7");
    EXPECT_STREQ(r.year, "1985");
    EXPECT_STREQ(r.alias, "Alias");
    EXPECT_STREQ(r.brand, "") << "an empty field is an empty string";
    EXPECT_STREQ(r.model, "A-,ZX-Spectrum 48K");
    EXPECT_STREQ(r.score, "7.25");
    EXPECT_STREQ(r.genre, "12Arcade: Maze");
    EXPECT_EQ(r.tags, nullptr) << "a field the line lacks stays null";
    // "@CCoder@@MMusician" splits into two credits, the empty piece between the two '@' is
    // skipped, and the list ends with a null.
    EXPECT_STREQ(r.authors[0], "CCoder");
    EXPECT_STREQ(r.authors[1], "MMusician");
    EXPECT_EQ(r.authors[2], nullptr);
    EXPECT_STREQ(r.media_lines[0], "/pub/f0.tap|1|8|Tape image");
    EXPECT_STREQ(r.media_lines[63], "/pub/f63.tap|1|8|Tape image");
    // zxdb_dup makes a copy that owns its own strings, so each of the two records must be freed on
    // its own.
    zxdb_t copy = zxdb_dup(r);
    EXPECT_STREQ(copy.title, r.title);
    EXPECT_NE(copy.title, r.title) << "independent storage";
    // zxdb_free returns a zeroed record, and freeing that zeroed record again does nothing.
    r = zxdb_free(r);
    EXPECT_EQ(r.text, nullptr);
    zxdb_free(r);  // a zero record is harmless
    zxdb_free(copy);

    // Only the third media line is kept. A .pdf file is dropped even with code 28, a code-9 line
    // is dropped, and a code-28 line that is not a PDF stays.
    zxdb_t filtered = zxdb_new("8|1985|T||P|A-,x|1|1G|\n/pub/a.pdf|1|28|Instructions\n/pub/b.txt|1|9|Unknown\n"
                               "/pub/c.txt|1|28|Instructions\n");
    EXPECT_STREQ(filtered.media_lines[0], "/pub/c.txt|1|28|Instructions") << "PDFs and unknown codes left out";
    EXPECT_EQ(filtered.media_lines[1], nullptr);
    zxdb_free(filtered);
}

// Each name is a file name as a user might load it. The lookup must see past case, missing spaces,
// folders, "(year)(publisher)" tags, side and model suffixes, an alias and a '*' wildcard. An id
// after '#' must match exactly, so "#12" finds nothing.
TEST_F(catalogue, loose_lookup_finds_titles_from_file_names) {
    ASSERT_EQ(load(sample), 1);
    struct {
        const char* name;
        const char* id;   // null: nothing found
    } cases[] = {
        {"#1234", "1234"},
        {"#123", "123"},
        {"#12", nullptr},
        {"manic miner", "1234"},
        {"ManicMiner.tzx", "1234"},
        {"/games/m/ManicMiner(1983)(Bug-Byte).tzx.zip", "1234"},
        {"C:\\games\\MANIC MINER - SIDE A.tap", "1234"},
        {"Manic Miner 48K.z80", "1234"},
        {"Hobbit, The (1982).tap", "20"},
        {"Rambo3.z80", "30"},
        {"Rambo III.tap", "30"},
        {"Game (1984)(Publisher)[a].tzx", "41"},   // the highest score of the three entries titled "Game"
        {"jet*willy", "123"},
        {"Nothing Like It.tap", nullptr},
        {"(1984).tap", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        zxdb_t r = zxdb_search(c.name);
        if (c.id) EXPECT_STREQ(r.id, c.id) << c.name;
        else EXPECT_EQ(r.id, nullptr) << c.name;
        zxdb_free(r);
    }
}

// Three entries share a title and have scores empty, 3 and 9.5. The highest score, 9.5, wins, and
// the entry with no score comes after both.
TEST_F(catalogue, entries_without_a_score_sort_last) {
    ASSERT_EQ(load("1|1984|Same||P|A-,x|||\n2|1984|Same||P|A-,x|3|1G|\n3|1984|Same||P|A-,x|9.5|1G|\n"), 1);
    zxdb_t best = zxdb_search_by_name("same");
    EXPECT_STREQ(best.id, "3");
    zxdb_free(best);
}

// zxdb_identify sets the global ZXDB record. When the loaded file's name finds nothing, it tries
// the containing path, "Jet Set Willy.zip". zxdb_forget clears the record again.
TEST_F(catalogue, a_loaded_file_becomes_the_current_entry_until_it_is_forgotten) {
    ASSERT_EQ(load(sample), 1);
    zxdb_identify("ManicMiner.tzx", "/somewhere/archive.zip");
    EXPECT_STREQ(ZXDB.title, "Manic Miner");
    zxdb_identify("unknown.tap", "/games/Jet Set Willy.zip");
    EXPECT_STREQ(ZXDB.title, "Jet Set Willy") << "the path given, when the name finds nothing";
    zxdb_forget();
    EXPECT_EQ(ZXDB.id, nullptr);
}

}  // namespace
