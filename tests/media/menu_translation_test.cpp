/*
 * Checks the word replacement for game menus: translate rewrites each Spanish word of its table in
 * place, pads the English word with spaces to keep the byte length, and returns how many words it
 * replaced. patch replaces one word across a byte range. The later tests run translate over a
 * booted 128K's whole memory and through loadfile with ZX_AUTOLOCALE on.
 */
#include "media/menu_translation.h"
#include "machine/machine.h"
#include "media/media.h"
#include "support/settings.h"
#include "support/startup.h"
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

static std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct translation_case {
    const char* name;
    std::string before, after;
    int replacements;
};

TEST(menu_translation, replaces_the_words_of_the_table_and_nothing_else) {
    // Matching is case-sensitive, so lowercase "fuego" stays. An end-marked word has bit 7 on its
    // last letter, and its replacement's final space carries that bit, giving 0x20 | 0x80 = 0xA0.
    // REDEFINIR is matched before DEFINIR.
    const translation_case cases[] = {
        {"padded_to_the_spanish_length", "1 PULSA UNA TECLA 2", "1 PRESS ANY KEY   2", 1},
        {"end_marked_form", "PULSA UNA TECL\xC1!", "PRESS ANY KEY \xA0!", 1},
        {"longer_word_first", "REDEFINIR DEFINIR ABORTAR ABORTA", "DEFINE    DEFINE  ABORT   ABORT ", 4},
        {"word_at_the_very_end", "\x01\x02VIDAS", "\x01\x02LIFES", 1},
        {"every_occurrence", "JUEGOJUEGO fuego FUEGO", "GAME GAME  fuego FIRE ", 3},
        {"no_spanish_word", "PRESS ANY KEY: ABAJ0 VIDA", "PRESS ANY KEY: ABAJ0 VIDA", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = bytes(c.before);
        EXPECT_EQ(translate(data.data(), (int)data.size()), c.replacements);
        EXPECT_EQ(std::string(data.begin(), data.end()), c.after);
    }
    // Null data and zero length both give 0.
    EXPECT_EQ(translate(nullptr, 10), 0);
    uint8_t one = 'A';
    EXPECT_EQ(translate(&one, 0), 0);
}

TEST(menu_translation, patch_stops_where_the_text_no_longer_fits) {
    std::vector<uint8_t> data = bytes("ABCABCAB");
    // Three matches are replaced, including the one that ends exactly at the range's end.
    EXPECT_EQ(patch(data.data(), data.data() + data.size(), "AB", "xy", 2), 3);
    EXPECT_EQ(std::string(data.begin(), data.end()), "xyCxyCxy");
    data = bytes("AAAA");
    // The range ends before byte 3, so a second match at byte 2 would need a byte outside the
    // range.
    EXPECT_EQ(patch(data.data(), data.data() + 3, "AA", "bb", 2), 1);   // scans on after a match
    EXPECT_EQ(std::string(data.begin(), data.end()), "bbAA");
}

// Machine memory as the "ALOC" command translates it: words in every bank, banks' edges included.
TEST(menu_translation, translates_the_whole_memory_of_the_machine) {
    boot(128, 0);
    std::vector<uint8_t> before(mem, mem + 0x40000);
    // 0x1C000 is 7 × 0x4000, so "VID" lies in bank 6 and "AS" in bank 7.
    memcpy(mem + 0x1C000 - 3, "VIDAS", 5);            // across the edge of banks 6 and 7
    memcpy(mem + 0x40000 - 6, "SALTO\x80", 6);
    // Bank 5 offset 0x1800 is the screen's attribute area; 0xD3 is 'S' with bit 7 set.
    memcpy(mem + 5 * 0x4000 + 0x1800, "TECLA\xD3", 6); // "TECLAS" end-marked, in the attributes
    std::vector<uint8_t> expected(mem, mem + 0x40000);
    memcpy(expected.data() + 0x1C000 - 3, "LIFES", 5);
    memcpy(expected.data() + 0x40000 - 6, "JUMP \x80", 6);
    memcpy(expected.data() + 5 * 0x4000 + 0x1800, "KEYS \xA0", 6);
    EXPECT_EQ(translate(mem, 0x40000), 3);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), mem));
}

// With the setting on, a loaded file reaches the machine translated; the file itself is untouched.
TEST(menu_translation, loaded_files_are_translated_in_memory_only) {
    std::vector<uint8_t> screen(6912, 0);
    memcpy(screen.data() + 6912 - 5, "VIDAS", 5);
    char path[] = "/tmp/orvantic-translate-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    fwrite(screen.data(), 1, screen.size(), f);
    fclose(f);
    boot(48, 0);
    ZX_AUTOLOCALE = 1;
    const int loaded = loadfile(path, 0);
    ZX_AUTOLOCALE = 0;
    int length = 0;
    char* on_disk = readfile(path, &length);
    // The file is removed before the assertions, so an early return leaves nothing behind.
    remove(path);
    ASSERT_EQ(loaded, load_state);
    // The screen loads at the start of bank 5, so the word sits at offset 6912 - 5 there.
    EXPECT_EQ(memcmp(mem + 5 * 0x4000 + 6912 - 5, "LIFES", 5), 0);
    ASSERT_EQ(length, 6912);
    EXPECT_EQ(memcmp(on_disk, screen.data(), 6912), 0);
    free(on_disk);
}
