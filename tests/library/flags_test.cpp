// The flags file: words by identifier, read back after a restart, replaced whole through a
// temporary file, and left alone when nothing changed.
#include "library/flags.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Each test gets its own scratch folder and points the global flags_file at it; cache_forget on
// both sides drops the in-memory table so the next read must go back to the file, and clearing
// flags_file keeps later tests off the removed folder.
struct flags : ::testing::Test {
    std::string folder;
    void SetUp() override {
        char name[] = "/tmp/orvantic-flags-XXXXXX";
        folder = mkdtemp(name);
        flags_file = folder + "/Orvantic.fav";
        cache_forget();
    }
    void TearDown() override {
        cache_forget();
        flags_file.clear();
        std::filesystem::remove_all(folder);
    }
    // Reads the flags file raw; a missing file gives an empty vector instead of a failure.
    std::vector<uint8_t> file() const {
        std::vector<uint8_t> bytes;
        if (FILE* f = fopen(flags_file.c_str(), "rb")) {
            for (int c; (c = fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
            fclose(f);
        }
        return bytes;
    }
    // A failed stat leaves st zeroed, so a missing file reports inode 0; comparing inodes tells a
    // new file renamed over the old one from a write in place.
    ino_t inode() const {
        struct stat st = {};
        stat(flags_file.c_str(), &st);
        return st.st_ino;
    }
};

TEST_F(flags, words_reach_the_file_little_endian_and_are_read_after_a_restart) {
    EXPECT_EQ(cache_get(1234), 0) << "no file: every word is 0";
    cache_set(1234, 0xAB31);
    cache_set(65535, 0x0001);
    std::vector<uint8_t> bytes = file();
    // 65536 identifiers of two bytes each, so the file is always written at full size: 2 * 65536 =
    // 131072.
    ASSERT_EQ(bytes.size(), 131072u);
    // Word 1234 starts at byte 2468, and 0xAB31 is stored low byte first: 0x31, then 0xAB.
    EXPECT_EQ(bytes[2 * 1234], 0x31);
    EXPECT_EQ(bytes[2 * 1234 + 1], 0xAB);
    // Identifier 65535, the last one in the table, starts at byte 2 * 65535 = 131070.
    EXPECT_EQ(bytes[131070], 0x01);
    cache_forget();
    EXPECT_EQ(cache_get(1234), 0xAB31);
    EXPECT_EQ(cache_get(65535), 1);
    EXPECT_EQ(cache_get(1235), 0);
}

TEST_F(flags, the_file_is_replaced_whole_and_only_when_a_word_changes) {
    cache_set(7, 0x11);
    const ino_t first = inode();
    cache_set(7, 0x11);
    EXPECT_EQ(inode(), first) << "an unchanged word does not rewrite the file";
    cache_set(7, 0x01);
    EXPECT_NE(inode(), first) << "a change goes through a new file renamed over the old one";
    EXPECT_EQ(file().size(), 131072u);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename(), "Orvantic.fav") << "no temporary file is left behind";
}

TEST_F(flags, short_files_unknown_identifiers_and_an_unwritable_place) {
    FILE* f = fopen(flags_file.c_str(), "wb");
    fwrite("\x05\x00\x07", 1, 3, f);  // one word and half of the next
    fclose(f);
    // Bytes 05 00 make word 0 read as 5, little-endian.
    EXPECT_EQ(cache_get(0), 5);
    EXPECT_EQ(cache_get(1), 0) << "half a word reads as 0";
    EXPECT_EQ(cache_get(65536), 0);
    EXPECT_EQ(cache_set(70000, 3), 0) << "identifiers past the table have no flags";
    EXPECT_EQ(cache_get(70000), 0);

    cache_forget();
    // This folder does not exist, so writing the file fails while the table in memory still takes
    // the change.
    flags_file = folder + "/missing/Orvantic.fav";
    cache_set(9, 0x21);
    EXPECT_EQ(cache_get(9), 0x21) << "the change stays in memory";
    EXPECT_FALSE(std::filesystem::exists(flags_file));
}

}  // namespace
