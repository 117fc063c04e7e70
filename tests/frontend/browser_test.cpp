// The game browser: the local folder list (scan, keys, type-to-find, status files) and the
// catalogue browser (tabs, pages, lists, bookmarks, the search of both releases).
#include "frontend/browser.h"
#include "frontend/commands.h"
#include "frontend/ui.h"
#include "kits/host/host.h"
#include "library/flags.h"
#include "machine/ports.h"
#include "support/settings.h"
#include "support/startup.h"
#include "support/util.h"
#include "support/version.h"
#include "tests/library/catalogue_fixture.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string make_temp_folder() {
    char name[] = "/tmp/orvantic-browser-XXXXXX";
    return mkdtemp(name);
}

void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One frame with these keys held (and released at the next).
void hold(std::initializer_list<int> keys) {
    for (int key : keys) host_null_key(key, 1);
    host_null.poll();
}

void release_all() {
    host_null.key_clear();
    host_null.poll();
    host_null.poll();
}

// Each test gets its own folder. TearDown resets the browser's shared globals, which would
// otherwise carry into the next test: the games list, the status values, the count and the
// type-to-find buffer. Backspace (8) empties that buffer, as the type-to-find test shows.
struct folder_list : ::testing::Test {
    std::string folder = make_temp_folder();
    void TearDown() override {
        release_all();
        rescan(folder.c_str());
        games.clear();
        dbgames.clear();
        numgames = 0;
        browser_find_char(8, false);
        std::filesystem::remove_all(folder);
    }
    void games_named(int count) {
        // The two-digit numbers keep the names in index order, so game09 comes before game10. A
        // count of 30 gives game00 to game29.
        for (int i = 0; i < count; i++) write(folder + va("/game%02d.tap", i), "x");
        rescan(folder.c_str());
    }
};

TEST_F(folder_list, a_scan_lists_supported_files_with_their_status_and_counts_the_status_files) {
    write(folder + "/Alpha.tap", "x");
    write(folder + "/Alpha.tap.db", "1");
    write(folder + "/deep/Beta.TZX", "x");
    write(folder + "/deep/Beta.TZX.db", "16898");  // fails (2), tag 'B' (66 * 256)
    write(folder + "/notes.txt", "x");
    write(folder + "/Gone.z80.DB", "3");
    write(folder + "/Bad.sna.db", "junk");
    rescan(folder.c_str());
    ASSERT_EQ(numgames, 2);
    EXPECT_EQ(numok, 1);
    EXPECT_EQ(numerr, 1);
    EXPECT_EQ(numwarn, 1);
    for (int i = 0; i < numgames; i++) {
        const std::string name = basename__linux__(games[i].c_str());
        EXPECT_EQ(dbgames[i], name == "Alpha.tap" ? 1 : 16898) << name;
    }
    // A null folder leaves the previous list in place, while a folder that does not exist empties
    // it.
    rescan(nullptr);
    EXPECT_EQ(numgames, 2) << "no folder: the list stays";
    rescan((folder + "/none").c_str());
    EXPECT_EQ(numgames, 0);
}

TEST_F(folder_list, the_scan_command_lists_a_folder_and_opens_the_browser_only_when_it_holds_games) {
    write(folder + "/games/One.tap", "x");
    write(folder + "/games/Two.z80", "x");
    const std::string games_folder = folder + "/games", empty = folder + "/empty";
    std::filesystem::create_directories(empty);
    // cmdkey is a multi-character literal naming the command. command_run returns 1 when the
    // scanned folder holds games and 0 for the empty folder, which still clears the list.
    cmdkey = 'SCAN';
    cmdarg = games_folder.c_str();
    EXPECT_EQ(command_run(0), 1);
    EXPECT_EQ(numgames, 2);
    cmdkey = 'SCAN';
    cmdarg = empty.c_str();
    EXPECT_EQ(command_run(1), 0);
    EXPECT_EQ(numgames, 0);
}

TEST_F(folder_list, type_to_find_selects_the_next_path_holding_the_text) {
    for (const char* name : {"Knight Lore.tap", "Jet Set Willy.tzx", "Lords of Midnight.tap", "Jetpac.tap", "Sabre Wulf.tap"})
        write(folder + "/" + name, "x");
    rescan(folder.c_str());
    auto selected_name = [] { return std::string(basename__linux__(games[selected].c_str())); };
    struct step {
        int character;
        bool control;
        const char* find;      // buffer afterwards
        const char* selected;  // selection afterwards, or null when unchanged
    };
    // The steps are typed in order. find is the buffer after each step, and a null selected means
    // the selection is not checked at that step.
    const step steps[] = {
        {'J', false, "J", nullptr},             // a match is searched from below the top row
        {'e', false, "Je", nullptr},
        {9, false, "Je", nullptr},              // Tab: the next one
        {8, false, "", nullptr},                // Backspace empties the whole buffer
        {'W', false, "W", nullptr},
        {9, false, "W", nullptr},               // one character: Tab does nothing
        {'u', true, "W", nullptr},              // typed with Control: not taken
        {'u', false, "Wu", "Sabre Wulf.tap"},
    };
    std::string before;
    for (const step& s : steps) {
        // The name before each step is kept so a Tab can be checked to have moved the selection.
        before = selected_name();
        browser_find_char(s.character, s.control);
        EXPECT_STREQ(find_text, s.find) << s.character;
        if (s.selected) {
            EXPECT_EQ(selected_name(), s.selected);
        }
        // Tab is only checked with two or more characters, because with one character Tab does
        // nothing.
        if (s.character == 9 && strlen(s.find) >= 2) {
            EXPECT_NE(selected_name(), before) << "Tab moves to the next match";
        }
        // After every step, matched or not, the selected row is also the top row.
        EXPECT_EQ(scroll, selected) << "the match becomes the top row";
    }
    browser_find_char(8, false);
    // "jE" matches both "Jet Set Willy" and "Jetpac" whatever the case. With two matches, a second
    // Tab comes back to the first.
    browser_find_char('j', false);
    browser_find_char('E', false);
    const std::string first = selected_name();
    EXPECT_NE(first.find("Jet"), std::string::npos) << "case is ignored";
    browser_find_char(9, false);
    EXPECT_NE(selected_name(), first);
    browser_find_char(9, false);
    EXPECT_EQ(selected_name(), first) << "the search wraps round";
    // After "jE" and 20 x's, the buffer stops at 16 characters: "jE" plus 14 x. A further 'y'
    // replaces the last character, giving "jE" plus 13 x plus "y".
    for (int i = 0; i < 20; i++) browser_find_char('x', false);
    EXPECT_EQ(strlen(find_text), 16u) << "16 characters at most, the last replaced";
    browser_find_char('y', false);
    EXPECT_EQ(std::string(find_text), "jE" + std::string(13, 'x') + "y");
}

// With 30 games, two Page Downs end on the last game (index 29) with scroll 7, so 23 rows show.
// The first Page Up moves the selection to the top visible row, index 7, without scrolling.
TEST_F(folder_list, page_down_twice_over_30_games_shows_the_last_23) {
    games_named(30);
    release_all();
    game_browser_v1();
    for (int i = 0; i < 2; i++) {
        hold({HK_PAGEDOWN});
        game_browser_v1();
        release_all();
        game_browser_v1();
    }
    EXPECT_EQ(scroll, 7) << "rows 8 to 30";
    EXPECT_EQ(selected, 29);
    hold({HK_PAGEUP});
    game_browser_v1();
    release_all();
    EXPECT_EQ(selected, 7) << "first Page Up: the top visible row";
    EXPECT_EQ(scroll, 7);
}

TEST_F(folder_list, space_and_control_letters_edit_the_status_file_and_enter_picks_the_game) {
    games_named(3);
    release_all();
    hold({HK_DOWN});
    game_browser_v1();
    release_all();
    ASSERT_EQ(selected, 1);
    // Space with a letter sets that letter as the tag in the bits above the low byte. 'D' is 68,
    // so the value is 1 + 68 * 256 = 17409. The value is also written to the game's .db file.
    hold({HK_SPACE, 'D'});
    game_browser_v1();
    release_all();
    EXPECT_EQ(dbgames[1], 1 + 'D' * 256);
    EXPECT_EQ(read(games[1] + ".db"), std::to_string(1 + 'D' * 256));
    // Control is held for one frame before D arrives. Control with the same letter clears the tag
    // and leaves 1.
    hold({HK_LCONTROL});
    hold({HK_LCONTROL, 'D'});
    game_browser_v1();
    release_all();
    EXPECT_EQ(dbgames[1], 1) << "the same tag again clears it";
    // Space alone turns status 1 into 2, which the next check reads back from the file.
    hold({HK_SPACE});
    game_browser_v1();
    release_all();
    EXPECT_EQ(db_get(games[1].c_str()), 2);
    // Left and Right jump to the previous and next failing game. Row 1 fails, so Left finds no
    // failing game above and goes to row 0, and Right comes back to row 1.
    hold({HK_LEFT});
    game_browser_v1();
    release_all();
    EXPECT_EQ(selected, 0) << "no failing game above: the first";
    hold({HK_RIGHT});
    game_browser_v1();
    release_all();
    EXPECT_EQ(selected, 1) << "the failing game below";
    hold({HK_ENTER});
    // Enter returns the path of the selected game.
    const char* picked = game_browser_v1();
    release_all();
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(std::string(picked), games[1]);
}

// Catalogue entries: id|year|title|alias|brand|model|score|genre|tags
std::string entry(int id, const std::string& title, const std::string& alias = "", const char* model = "A-,ZX-Spectrum 48K",
                  const char* genre = "1Arcade") {
    // The year is always 1984, the brand "Brand" and the score 5. The tests vary the model field
    // ("AX" for X-rated, "N-" for never released) and the genre ("80Utility" for a non-game).
    return std::to_string(id) + "|1984|" + title + "|" + alias + "|Brand|" + model + "|5|" + genre + "|\n";
}

struct catalogue_browser : catalogue {
    std::string folder = make_temp_folder();
    // Each test starts with a new interface bitmap as the UI layer, a flags file in its own
    // folder, an empty flags cache, the browser active and the mouse at 300,300.
    void SetUp() override {
        flags_file = folder + "/Orvantic.fav";
        cache_forget();
        ui = bitmap_new(APP_W, APP_H);
        ui_layer = ui;
        tab = prev = nullptr;
        page = thumbnails = 0;
        active = 1;
        mouse_sample = {300, 300, 0, 0, 0, 0, HOST_ARROW};
        ui_frame_begin();
        release_all();
    }
    void TearDown() override {
        catalogue::TearDown();
        release_all();
        bitmap_free(ui);
        ui = nullptr;
        list.clear();
        tab = prev = nullptr;
        active = 0;
        search_tab_stays = 0;
        // ZX_BROWSER goes back to 2, because the no-catalogue test sees the browser switch it to
        // 1.
        ZX_BROWSER = 2;
        cache_forget();
        flags_file.clear();
        std::filesystem::remove_all(folder);
    }
    // One frame with the list of this tab asked for.
    void show(char c) {
        // tab points into the tabs string at c. A character not in tabs gives null.
        tab = strchr(tabs, c);
        game_browser_v2();
    }
    void frame_with(std::initializer_list<int> keys) {
        // One frame with the keys down, then one with them up, so each call is a single press.
        hold(keys);
        game_browser_v2();
        release_all();
        game_browser_v2();
    }
};

TEST_F(catalogue_browser, a_tab_lists_each_game_once_in_name_order_and_pages_by_22) {
    std::string text;
    // The ids rise as the Alpha numbers fall, so id 120 is "Alpha 00" and sorts first among the
    // Alphas. The tab gets 21 Alphas, plus Aardvark once for both its title and alias, plus Zap by
    // its alias. That makes 23 entries; the X-rated, utility and never-released entries are left
    // out.
    for (int i = 0; i < 21; i++) text += entry(100 + i, va("Alpha %02d", 20 - i));
    text += entry(1, "Aardvark", "Anteater");                            // title and alias in one tab
    text += entry(2, "Adult Game", "", "AX,ZX-Spectrum 48K");            // X-rated
    text += entry(3, "Assembler", "", "A-,ZX-Spectrum 48K", "80Utility"); // not a game
    text += entry(4, "Absent", "", "N-,ZX-Spectrum 48K");                // never released
    text += entry(5, "Zap", "Arcade Zap");                               // by its alias
    ASSERT_TRUE(load(text));
    show('A');
    ASSERT_EQ(list.size(), 23u);
    EXPECT_EQ(atoi(list[0]), 1) << "Aardvark first";
    EXPECT_EQ(atoi(list[1]), 120) << "Alpha 00";
    EXPECT_EQ(atoi(list[22]), 5) << "Arcade Zap, by its alias, last";
    EXPECT_EQ(page, 0);
    frame_with({HK_DOWN});
    // 23 entries at 22 a page make two pages. Down on the last page stays there.
    EXPECT_EQ(page, 1) << "23 entries: two pages";
    frame_with({HK_DOWN});
    EXPECT_EQ(page, 1);
    frame_with({HK_UP});
    EXPECT_EQ(page, 0);
    show('Z');
    EXPECT_EQ(list.size(), 1u);
    frame_with({HK_DOWN});
    EXPECT_EQ(page, 0) << "one page";
}

TEST_F(catalogue_browser, left_and_right_cycle_the_letters_and_the_bookmarks) {
    ASSERT_TRUE(load(entry(1, "Alpha")));
    show('#');
    // The tabs wrap round: left of '#' is the bookmarks tab '\x12', and right of it is '#' again,
    // then 'A'.
    frame_with({HK_LEFT});
    EXPECT_EQ(*tab, '\x12') << "left of # is the bookmarks";
    frame_with({HK_RIGHT});
    EXPECT_EQ(*tab, '#') << "right of the bookmarks is #";
    frame_with({HK_RIGHT});
    EXPECT_EQ(*tab, 'A');
    frame_with({HK_LEFT});
    frame_with({HK_LEFT});
    EXPECT_EQ(*tab, '\x12');
}

TEST_F(catalogue_browser, bookmarks_list_known_entries_and_a_click_writes_the_flags_file_once) {
    ASSERT_TRUE(load(entry(3, "Bookmarked") + entry(4, "Other")));
    // Bit 0 marks a bookmark. Id 999 is flagged but missing from the catalogue, so the bookmarks
    // tab lists only id 3.
    cache_set(999, 1);  // an entry the catalogue no longer has
    cache_set(3, 0x2301);
    show('\x12');
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(atoi(list[0]), 3);

    show('O');
    // Drawing a frame with no change must leave the flags file as it was.
    const std::string before = read(flags_file);
    game_browser_v2();
    EXPECT_EQ(read(flags_file), before) << "drawing without a change writes nothing";
    // The row's bookmark button follows the label "    1. ".
    mouse_sample = {51, 27, 1, 0, 0, 1, HOST_ARROW};
    ui_frame_begin();
    game_browser_v2();
    EXPECT_EQ(cache_get(4), 1);
    const std::string after = read(flags_file);
    // The check reads byte 8 of the written file.
    EXPECT_EQ(after[8], 1) << "the file holds the bookmark";
    // A frame with the button up comes between the two clicks, so the press at x 58 starts apart
    // from the first.
    mouse_sample = {51, 27, 0, 0, 0, 0, HOST_ARROW};
    ui_frame_begin();
    game_browser_v2();
    mouse_sample = {58, 27, 1, 0, 0, 1, HOST_ARROW};  // the mark: none, then fail
    ui_frame_begin();
    game_browser_v2();
    // The mark click adds 0x10 to the bookmark bit, giving 0x11, while entry 3's higher bits stay
    // as they were.
    EXPECT_EQ(cache_get(4), 0x11);
    EXPECT_EQ(cache_get(3), 0x2301) << "bits 8-15 are kept";
}

// A stand-in for the question dialog: answers with a fixed text and counts its questions.
struct answering_dialog {
    // A script named zenity is put first on PATH. Each call appends a line to the asked file and
    // prints the answer, so questions() counts the calls. headless is cleared so the dialog is
    // asked, and the destructor restores PATH and headless.
    std::string folder, saved_path;
    int saved_headless = headless;
    answering_dialog(const std::string& where, const std::string& answer) : folder(where) {
        write(folder + "/zenity", "#!/bin/sh\necho asked >> '" + folder + "/asked'\necho '" + answer + "'\n");
        chmod((folder + "/zenity").c_str(), 0755);
        saved_path = getenv("PATH");
        setenv("PATH", (folder + ":" + saved_path).c_str(), 1);
        headless = 0;
    }
    ~answering_dialog() {
        setenv("PATH", saved_path.c_str(), 1);
        headless = saved_headless;
        unlink((folder + "/zenity").c_str());
        unlink((folder + "/asked").c_str());
    }
    int questions() {
        const std::string asked = read(folder + "/asked");
        return int(std::count(asked.begin(), asked.end(), '\n'));
    }
};

TEST_F(catalogue_browser, a_search_that_finds_nothing_closes_the_list_or_in_the_earlier_release_keeps_the_tab) {
    ASSERT_TRUE(load(entry(7, "Seven")));
    {
        answering_dialog dialog(folder, "Nothing Like This");
        show('A');
        // '\x18' is the search tab. With search_tab_stays at 0, a search that finds nothing clears
        // tab and prev but leaves the browser active, so asking for the search again asks at once.
        show('\x18');
        EXPECT_EQ(tab, nullptr);
        EXPECT_EQ(prev, nullptr);
        EXPECT_EQ(active, 1);
        show('\x18');
        EXPECT_EQ(dialog.questions(), 2) << "the search can be started again at once";
    }
    // With search_tab_stays at 1, the search tab stays selected with an empty list. Choosing it
    // again asks nothing until another tab has been chosen.
    search_tab_stays = 1;
    {
        answering_dialog dialog(folder, "Nothing Like This");
        show('A');
        show('\x18');
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(*tab, '\x18') << "the search tab stays selected";
        EXPECT_TRUE(list.empty());
        game_browser_v2();
        show('\x18');
        EXPECT_EQ(dialog.questions(), 1) << "no new search until another tab was chosen";
        show('S');
        show('\x18');
        EXPECT_EQ(dialog.questions(), 2);
    }
}

TEST_F(catalogue_browser, a_search_that_finds_an_entry_starts_it_and_closes_the_browser_in_both_releases) {
    ASSERT_TRUE(load(entry(7, "Seven")));
    for (int release : {0, 1}) {
        search_tab_stays = release;
        active = 1;
        // "#7" finds the entry with id 7. In both releases this sets ZXDB.id, closes the browser
        // and clears both tabs.
        answering_dialog dialog(folder, "#7");
        show('A');
        show('\x18');
        EXPECT_EQ(active, 0) << release;
        EXPECT_EQ(tab, nullptr) << release;
        EXPECT_EQ(prev, nullptr) << release;
        ASSERT_NE(ZXDB.id, nullptr);
        EXPECT_STREQ(ZXDB.id, "7");
    }
}

TEST_F(catalogue_browser, without_a_catalogue_the_local_list_takes_over) {
    // With no catalogue loaded, the browser switches ZX_BROWSER to 1.
    game_browser_v2();
    EXPECT_EQ(ZX_BROWSER, 1);
}

}  // namespace
