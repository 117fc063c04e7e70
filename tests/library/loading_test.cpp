// Starting catalogue entries: the model their machine text asks for, their file from the
// download cache, the message when it is not there, and the restart after a model change.
#include "library/loading.h"
#include "library/downloads.h"
#include "frontend/commands.h"
#include "machine/machine.h"
#include "media/media.h"
#include "support/settings.h"
#include "support/archive.h"
#include "support/user_paths.h"
#include "tests/library/catalogue_fixture.h"
#include "tests/media/tape_fixtures.h"
#include "tests/support/captured_alerts.h"
#include <filesystem>
#include <unistd.h>

namespace {

// Each row pins down one choice of zxdb_model: the same 48K text gives 48 for 1985 but 128 for
// 1987, an empty year keeps 48, the Pentagon text gives -128, text without the leading "A-," still
// gives 48, and null arguments fall back to 16.
TEST(catalogue_model, machine_text_and_year_choose_the_model) {
    struct {
        const char* machine;
        const char* year;
        int model;
    } cases[] = {
        {"A-,ZX-Spectrum 48K", "1985", 48},
        {"A-,ZX-Spectrum 48K", "1987", 128},
        {"A-,ZX-Spectrum 48K", "", 48},
        {"A-,ZX-Spectrum 128 +2A/+3", "1988", 300},
        {"A-,ZX-Spectrum 128 +2B", "1988", 210},
        {"A-,ZX-Spectrum 128 +2", "1988", 200},
        {"A-,ZX-Spectrum 128K (load in USR0 mode)", "1986", 128},
        {"A-,ZX-Spectrum 48K/128K", "1985", 128},
        {"A-,ZX-Spectrum 16K", "1982", 16},
        {"A-,Pentagon 128", "1995", -128},
        {"ZX-Spectrum 48K", "1984", 48},
        {nullptr, nullptr, 16},
    };
    for (const auto& c : cases) EXPECT_EQ(zxdb_model(c.machine, c.year), c.model) << (c.machine ? c.machine : "null");
}

// A catalogue of three entries in a scratch working folder, the first one's tape in the cache,
// the mirrors at a port where nothing answers.
struct catalogue_loading : catalogue {
    // mirror keeps the ZX_MIRROR_PUB value found at construction so TearDown can put it back.
    std::string dir, previous, mirror = ZX_MIRROR_PUB;
    void SetUp() override {
        // Nothing listens on port 1 of the loopback, so any download fails at once instead of
        // reaching the network.
        ZX_MIRROR_PUB = "http://127.0.0.1:1/";
        char name[] = "/tmp/orvantic-catalogue-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        previous = std::filesystem::current_path();
        // The cache folder is relative, so moving into the scratch folder makes ".Orvantic/" land
        // inside it.
        std::filesystem::current_path(dir);
        download_cache_folder = ".Orvantic/";
        // Each entry is one field line followed by its media lines; 77 lists a screen and a tape,
        // 78's zip is never cached, and 79 has no media at all.
        ASSERT_EQ(load("77|1985|Test Tape||P|A-,ZX-Spectrum 48K|5|1Arcade|\n"
                       "/pub/sinclair/screens/t/TestTape.scr|6912|1|Loading screen\n"
                       "/zxdb/sinclair/entries/0000077/TestTape.tap|40|8|Tape image\n"
                       "78|1986|Not Fetched||P|A-,ZX-Spectrum 48K|5|1Arcade|\n"
                       "/pub/sinclair/games/n/NotFetched.tzx.zip|100|8|Tape image\n"
                       "79|1995|Demo Only||P|A-,Pentagon 128|5|72Demoscene|\n"),
                  1);
        using namespace tape_fixtures;
        bytes tap = tap_header(0, "loader", 5, 10, 5);
        put(tap, tap_block(0xFF, {0, 10, 1, 0, 0xF9}));
        zxdb_t entry = zxdb_search("#77");
        std::filesystem::create_directories(".Orvantic/T");
        // The tape is zipped to the path zxdb_cache_path gives for entry 77's "play" file, the
        // same place zxdb_load looks; the T folder must exist first because archives are filed
        // under the title's first letter.
        ASSERT_EQ(zipme(zxdb_cache_path(zxdb_url("play", entry), entry).c_str(), tap.data(), int(tap.size())), 1);
        zxdb_free(entry);
        last_load.clear();
    }
    void TearDown() override {
        ZX_MIRROR_PUB = mirror;
        // Media is ejected and the working folder restored before the scratch folder is removed,
        // since it stays the current directory until then.
        eject();
        last_load.clear();
        catalogue::TearDown();
        download_cache_folder.clear();
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
};

TEST_F(catalogue_loading, an_entry_starts_on_its_model_with_its_tape_and_again_after_a_model_change) {
    // The file goes to the loader through the temporary folder, not the working folder (the
    // program's own, which an installed program cannot write).
    const std::string temporary = dir + "/tmp";
    std::filesystem::create_directories(temporary);
    const char* previous_tmp = getenv("TMPDIR");
    const std::string saved_tmp = previous_tmp ? previous_tmp : "";
    // TMPDIR is changed only around the load and put back or removed right after, so the rest of
    // the process keeps the environment it started with.
    setenv("TMPDIR", temporary.c_str(), 1);
    boot(128, 0);
    const int loaded = zxdb_load("#77", 0);
    if (previous_tmp) setenv("TMPDIR", saved_tmp.c_str(), 1);
    else unsetenv("TMPDIR");
    ASSERT_EQ(loaded, 1);
    // rfind from position 0 matches only at the start, so this checks last_load names an
    // orvantic.* file in the temporary folder.
    EXPECT_EQ(last_load.rfind(temporary + "/orvantic.", 0), 0u) << last_load;
    // Booted as 128, but the entry's machine text and year choose 48.
    EXPECT_EQ(ZX, 48);
    EXPECT_EQ(medias, 1) << "the tape is mounted";
    EXPECT_STREQ(ZXDB.title, "Test Tape");
    EXPECT_EQ(ZXDB.text, ZXDB2.text) << "the current record is the one looked up";
    EXPECT_FALSE(std::filesystem::exists(last_load)) << "the temporary file is gone";
    // A multi-character constant naming the command that steps to the next model; command_run
    // carries it out and restarts the current entry.
    cmdkey = 'SWAP';
    command_run(0);
    EXPECT_EQ(ZX, 200) << "the model after 48 in the cycle";
    EXPECT_EQ(medias, 1) << "the entry was started again on the new model";
    EXPECT_STREQ(ZXDB.id, "77");
    // Restarts the current entry on a given model, 16 here, which also leaves Pentagon mode off.
    ASSERT_EQ(zxdb_reload(16), 1);
    EXPECT_EQ(ZX, 16);
    EXPECT_EQ(ZX_PENTAGON, 0);
}

TEST_F(catalogue_loading, a_file_not_in_the_cache_is_told_and_nothing_is_booted) {
    captured_alerts alerts;
    boot(300, 0);
    EXPECT_EQ(zxdb_load("Not Fetched", 0), 1) << "the entry was found";
    EXPECT_EQ(ZX, 300);
    EXPECT_EQ(medias, 0);
    EXPECT_STREQ(ZXDB.id, "78");
    ASSERT_EQ(alerts.lines.size(), 1u);
    EXPECT_NE(alerts.lines[0].find("cannot download 'Not Fetched': no network connection"), std::string::npos)
        << alerts.lines[0];
    EXPECT_EQ(zxdb_load("#79", 0), 1);
    EXPECT_NE(alerts.lines.back().find("has no tape, disk or snapshot"), std::string::npos);
    // Empty text, a bare number, a bare or unknown "#" identifier and an unknown title all return
    // 0.
    for (const char* name : {"", "0", "#", "#1", "No Such Game"}) EXPECT_EQ(zxdb_load(name, 0), 0) << name;
    EXPECT_STREQ(ZXDB.id, "79") << "a failed lookup changes nothing";
    // With the current entry dropped, a reload has nothing to restart.
    zxdb_forget();
    EXPECT_EQ(zxdb_reload(0), 0) << "no current entry";
}

TEST(catalogue_media, files_of_a_kind_and_cache_names) {
    zxdb_t r = zxdb_new("5|1987|Head Over Heels: Special Edition||P|A-,x|1|1G|\n"
                        "/pub/a/HOH.slt|1|8|Tape image\n/pub/a/HOH.tzx.zip|1|8|Tape image\n"
                        "/pub/a/HOH-fix.tap.zip|1|22|BUGFIX tape image\n/pub/a/HOH.scr|6912|1|Loading screen\n"
                        "/pub/a/HOH.dsk|1|11|Disk image\n");
    // Among the tape files the "play" choice takes the bugfix tape over the plain tzx and the SLT.
    EXPECT_STREQ(zxdb_url("play", r), "/pub/a/HOH-fix.tap.zip") << "a bugfix release comes first";
    EXPECT_STREQ(zxdb_url("tape", r), "/pub/a/HOH.tzx.zip") << "SLT files are never chosen";
    EXPECT_STREQ(zxdb_url("screen", r), "/pub/a/HOH.scr");
    EXPECT_EQ(zxdb_url("running", r), nullptr);
    // The program's choice of folder: the user's cache folder, here the test program's own, since
    // it runs from a folder it can write (an installed program's is tested end to end).
    const std::string archive = user_path(user_cache, "H/HeadOverHeels-SpecialEdition[5].zip");
    ASSERT_EQ(archive.front(), '/');
    // The archive path is the title's first letter, the cache name with the id in brackets as a
    // zip, then the member's own file name.
    EXPECT_EQ(zxdb_cache_path("/pub/a/HOH.tzx.zip", r), archive + "/HOH.tzx.zip") << "not the working folder";
    download_cache_folder = ".Orvantic/";
    EXPECT_EQ(zxdb_cache_path("/pub/a/HOH.tzx.zip", r), ".Orvantic/H/HeadOverHeels-SpecialEdition[5].zip/HOH.tzx.zip");
    zxdb_free(r);
    EXPECT_EQ(zxdb_cache_name("3D Tanx"), "3DTanx");
    zxdb_t digit = zxdb_new("6|1982|3D Tanx||P|A-,x|1|1G|\n");
    // A title starting with a digit is filed under "#" instead of a letter.
    EXPECT_EQ(zxdb_cache_path("/pub/3DTanx.z80", digit), ".Orvantic/#/3DTanx[6].zip/3DTanx.z80");
    zxdb_free(digit);
    // Long names are cut where they always were: 127 characters with ".Orvantic/".
    zxdb_t longer = zxdb_new(("7|1982|" + std::string(200, 'L') + "||P|A-,x|1|1G|\n").c_str());
    // ".Orvantic/L/" is 12 characters, so 115 L's bring the path to 127, and the bracketed id and
    // member name are cut away entirely.
    EXPECT_EQ(zxdb_cache_path("/pub/L.z80", longer), ".Orvantic/L/" + std::string(115, 'L'));
    download_cache_folder.clear();
    // The same 115-character cut applies under the user cache folder.
    EXPECT_EQ(zxdb_cache_path("/pub/L.z80", longer), user_path(user_cache, "L/") + std::string(115, 'L'));
    zxdb_free(longer);
}

}  // namespace
