// Configuration file: round trip, tolerant reading, values out of range, and writes that fail.
#include "frontend/config.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include "support/settings.h"
#include "support/util.h"
#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The exact text config_text must give for the defaults: one KEY=value line per setting, in table
// order. SetUp parses it, and the tests compare against it.
constexpr const char* defaults_text =
    "ZX=128\nZX_RF=1\nZX_CRT=1\nZX_AY=2\nZX_TURBOROM=0\nZX_JOYSTICK=3\nZX_RUNAHEAD=0\nZX_MOUSE=1\nZX_ULAPLUS=1\n"
    "ZX_GUNSTICK=0\nZX_FPSMUL=100\nZX_AUTOLOCALE=0\nZX_FASTTAPE=1\nZX_ALTROMS=0\nZX_EXACT=0\n";

// Each test starts from the defaults in a folder of its own, and puts everything back.
class config : public ::testing::Test {
protected:
    // folder is the fresh temporary directory. saved_text and saved_file hold the settings and the
    // path in use before the test, so TearDown can put them back.
    std::string folder, saved_text;
    const char* saved_file;
    // config_file points into this string through c_str, so it must live until TearDown restores
    // the old pointer.
    std::string file;
    void SetUp() override {
        saved_text = config_text();
        saved_file = config_file;
        // mkdtemp replaces the six X's with a unique name and creates the folder, returning null
        // if it fails.
        char name[] = "/tmp/orvantic_config_XXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        folder = name;
        // The file sits in a subfolder that does not exist yet, so a successful save has to create
        // it.
        file = folder + "/.Orvantic/Orvantic.ini";
        config_file = file.c_str();
        config_parse(defaults_text);
    }
    void TearDown() override {
        // Restores the settings and the path, then removes the whole temporary folder through the
        // shell.
        config_parse(saved_text.c_str());
        config_file = saved_file;
        system(("rm -rf '" + folder + "'").c_str());
    }
};

TEST_F(config, every_key_round_trips_in_table_order) {
    // Shows that config_text writes the keys in exactly the defaults_text order.
    EXPECT_EQ(config_text(), defaults_text);
    const char* changed =
        "ZX=48\nZX_RF=0\nZX_CRT=0\nZX_AY=1\nZX_TURBOROM=1\nZX_JOYSTICK=2\nZX_RUNAHEAD=1\nZX_MOUSE=0\nZX_ULAPLUS=0\n"
        "ZX_GUNSTICK=1\nZX_FPSMUL=60\nZX_AUTOLOCALE=1\nZX_FASTTAPE=0\nZX_ALTROMS=1\nZX_EXACT=1\n";
    config_parse(changed);
    EXPECT_EQ(config_text(), changed);
    // save_config returns 1 on success. The defaults are parsed back in afterwards, so only
    // load_config can bring the changed values back.
    ASSERT_EQ(save_config(), 1);
    config_parse(defaults_text);
    load_config();
    EXPECT_EQ(config_text(), changed);
    // readfile returns an allocated copy, freed below. The bytes on disk must equal the changed
    // text exactly.
    char* written = readfile(file.c_str(), nullptr);
    ASSERT_TRUE(written);
    EXPECT_STREQ(written, changed);
    free(written);
}

// The mirrors are written only when changed, so a later release's defaults reach every user who kept them.
TEST_F(config, mirrors_are_kept_only_when_changed) {
    const std::string server = "http://127.0.0.1:8000/pub/";
    // The trailing space and carriage return are stripped, so the stored address equals server.
    config_parse(("ZX_MIRROR_PUB=" + server + " \r\n").c_str());
    EXPECT_EQ(ZX_MIRROR_PUB, server);
    // A mirror set away from its default gets its own line after the table's keys.
    EXPECT_EQ(config_text(), std::string(defaults_text) + "ZX_MIRROR_PUB=" + server + "\n");
    ASSERT_EQ(save_config(), 1);
    // Resetting to the default first shows that the file, not a leftover value, brings the address
    // back.
    ZX_MIRROR_PUB = ZX_MIRROR_PUB_DEFAULT;
    load_config();
    EXPECT_EQ(ZX_MIRROR_PUB, server);
    // A 2000-character address and an empty one are both refused and fall to their defaults, so
    // neither line appears in the text.
    config_parse(("ZX_MIRROR_PUB=" + std::string(2000, 'h') + "\nZX_MIRROR_ZXDB=\n").c_str());
    EXPECT_EQ(ZX_MIRROR_PUB, ZX_MIRROR_PUB_DEFAULT) << "an overlong address is not taken";
    EXPECT_EQ(ZX_MIRROR_ZXDB, ZX_MIRROR_ZXDB_DEFAULT) << "nor an empty one";
    EXPECT_EQ(config_text(), defaults_text);
}

TEST_F(config, reads_any_order_case_and_spacing) {
    // One parse mixes case, trailing blanks, CRLF, a blank line, a key with spaces around it, an
    // unknown key and a repeated key.
    config_parse("zx_alTroms=1  \r\nzx_crt=0\n\n  ZX_AY =1\nZX_AY=0\t\nUNKNOWN_KEY=5\nZX=300\n");
    EXPECT_EQ(ZX_ALTROMS, 1);
    EXPECT_EQ(ZX_CRT, 0) << "keys compare without case";
    EXPECT_EQ(ZX_AY, 0) << "a key with a space before '=' is not ZX_AY; the later line is";
    EXPECT_EQ(ZX, 300);
}

TEST_F(config, truncated_or_garbled_files_keep_what_they_can) {
    const std::string long_line(5000, 'A');
    // Each case is a damaged text with the AY, CRT and joystick values expected after it. The
    // defaults are 2, 1 and 3.
    const struct {
        const char* text;
        int ay, crt, joystick;
    } cases[] = {
        {"ZX_AY=1\nZX_CRT=0\nZX_JOYS", 1, 0, 3},                    // cut in a key
        {"ZX_AY=1\nZX_CRT=", 1, 1, 3},                               // cut before a value
        {"\xff\xfe garbage\n=5\nZX_JOYSTICK=1\nZX_AY=x\n", 2, 1, 1}, // garbage lines are skipped, not the rest
        {"ZX_AY=1garbage\nZX_CRT=0", 2, 0, 3},
        {"ZX_AY=99999999999999999999\nZX_JOYSTICK=0", 2, 1, 0},
        {long_line.c_str(), 2, 1, 3},
    };
    // Reloads the defaults before each case so one case's values never carry into the next.
    for (const auto& c : cases) {
        config_parse(defaults_text);
        config_parse(c.text);
        EXPECT_EQ(ZX_AY, c.ay) << c.text;
        EXPECT_EQ(ZX_CRT, c.crt) << c.text;
        EXPECT_EQ(ZX_JOYSTICK, c.joystick) << c.text;
    }
}

TEST_F(config, values_outside_a_settings_steps_take_its_default) {
    // ZX=47, AY 7, joystick -1, frame rate -5 and RF 2 are outside their steps and each takes its
    // default. ZX_MOUSE=0 is in range and applies.
    config_parse("ZX=47\nZX_AY=7\nZX_JOYSTICK=-1\nZX_FPSMUL=-5\nZX_RF=2\nZX_MOUSE=0\n");
    EXPECT_EQ(ZX, 128);
    EXPECT_EQ(ZX_AY, 2);
    EXPECT_EQ(ZX_JOYSTICK, 3);
    EXPECT_EQ(ZX_FPSMUL, 100);
    EXPECT_EQ(ZX_RF, 1);
    EXPECT_EQ(ZX_MOUSE, 0) << "in-range values still apply";
    // 0 for the frame rate and 3 for the AY core are both accepted steps.
    config_parse("ZX_FPSMUL=0\nZX_AY=3");
    EXPECT_EQ(ZX_FPSMUL, 0) << "no frame pacing is a setting";
    EXPECT_EQ(ZX_AY, 3);
}

TEST_F(config, a_folder_that_cannot_be_written_is_reported_and_nothing_breaks) {
    // A file where the settings folder should be: even the superuser cannot create the file.
    ASSERT_TRUE(writefile((folder + "/.Orvantic").c_str(), "x", 1));
    EXPECT_EQ(config_writable(), 0);
    EXPECT_EQ(save_config(), 0);
    load_config();  // no file: the defaults stay
    EXPECT_EQ(config_text(), defaults_text);
}

TEST_F(config, a_crash_while_writing_leaves_the_old_file_whole) {
    // A first successful save whose bytes serve as the reference.
    config_parse("ZX_AY=1\n");
    ASSERT_EQ(save_config(), 1);
    char* before = readfile(file.c_str(), nullptr);
    ASSERT_TRUE(before);
    // The child dies in the middle of writing: files may grow to 16 bytes only, and going past
    // that kills it (SIGXFSZ), as a crash or a full disk would stop it.
    pid_t child = fork();
    // fork returns -1 on failure, 0 in the child and the child's pid in the parent.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Soft and hard limits of 16 bytes. Writing past them raises SIGXFSZ, whose default action
        // ends the process.
        rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        config_parse("ZX_AY=0\nZX_CRT=0\nZX_RF=0\n");
        save_config();
        // _exit skips exit handlers and gtest's teardown in the child, so only the parent reports
        // and removes the folder.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the child was stopped while writing";
    char* after = readfile(file.c_str(), nullptr);
    ASSERT_TRUE(after);
    // The file still holds the first save's bytes, so the interrupted write never replaced it.
    EXPECT_STREQ(after, before);
    free(before);
    free(after);
    // Reloading over the defaults shows the surviving file still gives AY 1.
    config_parse(defaults_text);
    load_config();
    EXPECT_EQ(ZX_AY, 1);
}

TEST(help, lists_the_counts_and_every_shortcut) {
    // With zero counts every count line reads 0. rfind at position 0 serves as a starts-with
    // check.
    const std::string text = help_text(0, 0, 0, 0, 0);
    EXPECT_EQ(text.rfind("Orvantic v1.03 wip, a ZX Spectrum emulator.\n\n", 0), 0u) << "the tests link the current release";
    EXPECT_NE(text.find("ZXDB Version 1.0.207: 0 entries\nLocal Library: 0 games found (100%)\n"), std::string::npos);
    EXPECT_NE(text.find("- F9+SHIFT: Toggle AY core (2 modes)\n- F11/F12: Quick save/load\n"), std::string::npos);
    // Non-zero arguments show up in the count lines, the percentage included.
    EXPECT_NE(help_text(29485, 10, 1, 8, 1).find("29485 entries\nLocal Library: 10 games found (90%)"), std::string::npos);
}

}  // namespace
