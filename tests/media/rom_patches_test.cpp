/*
 * Checks how boot, rom_patch_turbo and rom_patch_klmode rewrite the 64 KiB ROM image in rom for
 * each model. It also checks the rom_patches bit set: these tests expect 1 after the turbo patch,
 * 2 after the letter-mode swap, 3 with both, and 0 again after a boot, which reloads the stock
 * images. The base fixture clears the four settings and boots a 128K after each test. klmode_swap
 * writes a marked copy of the 48K ROM into a temporary folder named by ORVANTIC_ROMS. Its frame
 * helper repeats the main loop's patch calls once per frame until the swap shows.
 */
#include "media/rom_patches.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "data/roms.h"
#include "support/settings.h"
#include "tests/support/captured_alerts.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The settings these tests change come back to their defaults.
class rom_patches_test : public testing::Test {
  protected:
    // The settings are cleared before the boot because boot reads them, as ZX_ALTROMS shows in the
    // first test, so the next test starts from a stock 128K.
    void TearDown() override {
        ZX_ALTROMS = ZX_TURBOROM = ZX_KLMODE = ZX_KLMODE_PATCH_NEEDED = 0;
        boot(128, 0);
    }
};

static bool slot_is(int slot, const uint8_t* image) { return !memcmp(rom + slot * 0x4000, image, 0x4000); }

TEST_F(rom_patches_test, the_alternative_set_replaces_the_basic_of_the_48k_but_leaves_the_plus3_alone) {
    ZX_ALTROMS = 1;
    boot(300, 0);
    EXPECT_EQ(memcmp(rom, romplus3, 0x10000), 0);

    boot(16, 0);
    EXPECT_TRUE(slot_is(0, rom48));

    // Only the 48K takes the alternative image, in three spans that add up to 0x4000: 0x3D00 bytes
    // of it, 760 stock bytes up to 0x3FF8, then its last 8 bytes.
    boot(48, 0);
    EXPECT_EQ(memcmp(rom, romsebasic, 0x3D00), 0);
    EXPECT_EQ(memcmp(rom + 0x3D00, rom48 + 0x3D00, 760), 0);   // the 48K character set
    EXPECT_EQ(memcmp(rom + 0x3FF8, romsebasic + 0x3FF8, 8), 0);

    ZX_ALTROMS = 0;
    boot(48, 0);
    EXPECT_TRUE(slot_is(0, rom48));
}

TEST_F(rom_patches_test, the_turbo_patch_goes_into_the_48_basic_once_and_a_boot_removes_it) {
    // Each case names the slot that holds the 48 BASIC in that model's image and the stock bytes
    // of that slot; for example, slot 3 of the +3 starts at romplus3 + 0xC000.
    struct { int model, slot; const uint8_t* stock; } cases[] = {
        {48, 0, rom48}, {128, 1, rom128 + 0x4000}, {200, 1, romplus2 + 0x4000}, {300, 3, romplus3 + 0xC000},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.model);
        boot(c.model, 0);
        std::vector<uint8_t> before(rom, rom + 0x10000);
        rom_patch_turbo();
        // Bit 1 of rom_patches marks the patch as done; patching again would divide the two scaled
        // bytes a second time and fail the checks below.
        rom_patch_turbo();   // a second call changes nothing
        EXPECT_EQ(rom_patches, 1);
        const uint8_t* basic = rom + c.slot * 0x4000;
        EXPECT_EQ(basic[0x0572], 0x01);
        EXPECT_EQ(basic[0x0581], 0x4E);
        EXPECT_EQ(basic[0x0588], 0x63);
        EXPECT_EQ(basic[0x05E8], 0x01);
        // The constant is divided by 2.6 and truncated: a stock 0x80 (128) would become 49.
        EXPECT_EQ(basic[0x05A6], (uint8_t)(c.stock[0x05A6] / 2.6));
        EXPECT_EQ(basic[0x05D4], (uint8_t)(c.stock[0x05D4] / 2.6));
        int changed = 0;
        for (int i = 0; i < 0x10000; i++) changed += rom[i] != before[i];
        EXPECT_LE(changed, 13);   // only the loader's constants, only in that slot
        // A boot reloads the stock ROM and clears rom_patches, so the patch has to be applied
        // again after every boot.
        boot(c.model, 0);
        EXPECT_EQ(rom_patches, 0);
        EXPECT_TRUE(slot_is(c.slot, c.stock));
    }
}

// A stand-in letter-mode ROM: the 48K ROM with a mark, in a folder of its own.
class klmode_swap : public rom_patches_test {
  protected:
    std::string folder;
    std::vector<uint8_t> image{rom48, rom48 + 0x4000};
    // Read when the fixture is built, before SetUp points the variable at the temporary folder;
    // the text is copied because a later setenv may reuse the storage getenv returned.
    const char* saved = getenv("ORVANTIC_ROMS");
    std::string saved_roms = saved ? saved : "";

    void SetUp() override {
        char name[] = "/tmp/orvantic-lg-XXXXXX";
        folder = mkdtemp(name);
        memcpy(image.data() + 0x1539, "LETTERS", 7);   // in the copyright message
        FILE* f = fopen((folder + "/lg18v07.rom").c_str(), "wb");
        fwrite(image.data(), 1, image.size(), f);
        fclose(f);
        setenv("ORVANTIC_ROMS", folder.c_str(), 1);
    }
    void TearDown() override {
        remove((folder + "/lg18v07.rom").c_str());
        rmdir(folder.c_str());
        if (saved) setenv("ORVANTIC_ROMS", saved_roms.c_str(), 1);
        else unsetenv("ORVANTIC_ROMS");
        rom_patches_test::TearDown();
    }

    // Frames with the main loop's patch calls, until the swap was done; the frames it took or -1.
    static int frames_until_swapped(int limit) {
        for (int n = 0; n < limit; n++) {
            keymap_release();
            if (ZX_TURBOROM) rom_patch_turbo();
            rom_patch_klmode();
            if (rom_patches & 2) return n;
            frame(0, 1);
        }
        return -1;
    }
};

TEST_F(klmode_swap, a_reset_in_letter_mode_swaps_the_basic_once_keeping_the_turbo_patch) {
    ZX_KLMODE = 1;
    ZX_TURBOROM = 1;
    boot(48, 0);
    ASSERT_EQ(ZX_KLMODE_PATCH_NEEDED, 1);
    ASSERT_GE(frames_until_swapped(1000), 0) << "the ROM never waited for a key at 0x15E1";
    EXPECT_EQ(rom_patches, 3);
    EXPECT_EQ(ZX_KLMODE_PATCH_NEEDED, 0);
    EXPECT_EQ(memcmp(rom + 0x1539, "LETTERS", 7), 0);
    EXPECT_EQ(rom[0x0581], 0x4E);                  // the turbo loader is patched into the new ROM
    // Bank 5 is mapped at 0x4000, so offset 0x1C6A is address 0x5C6A; in letter mode bit 5 of
    // FLAGS2 is clear and FLAGS keeps nothing but bits 2 and 3.
    EXPECT_EQ(mem[5 * 0x4000 + 0x1C6A] & 0x20, 0); // FLAGS2
    EXPECT_EQ(mem[5 * 0x4000 + 0x1C3B] & ~0x0C, 0);// FLAGS
    EXPECT_EQ(keymap[3][2] & 1, 0);                // ENTER
    rom_patches &= ~2;
    EXPECT_EQ(frames_until_swapped(100), -1);      // done until the next reset or "KL"
}

TEST_F(klmode_swap, back_to_keyword_mode_sets_the_stock_mode_bits) {
    boot(48, 0);
    ZX_KLMODE_PATCH_NEEDED = 1;   // as the "KL" command leaves it when switching back
    ASSERT_GE(frames_until_swapped(1000), 0);
    EXPECT_EQ(rom_patches, 2);
    EXPECT_NE(mem[5 * 0x4000 + 0x1C6A] & 0x20, 0);
    EXPECT_EQ(mem[5 * 0x4000 + 0x1C3B] & 0x0C, 0);
}

TEST_F(klmode_swap, the_128k_swaps_only_while_its_48_basic_is_paged_in) {
    ZX_KLMODE = 1;
    boot(128, 0);
    EXPECT_EQ(frames_until_swapped(300), -1);   // the editor ROM runs its menu
    // 0x10 sets bit 4 of port 0x7FFD, which pages the 48 BASIC into slot 1; PC is then put at the
    // key wait directly rather than reached by running frames.
    port_0x7ffd(0x10);
    cpu.pc = 0x15E1;
    rom_patch_klmode();
    EXPECT_EQ(rom_patches, 2);
    EXPECT_EQ(memcmp(rom + 0x4000 + 0x1539, "LETTERS", 7), 0);
}

TEST_F(rom_patches_test, a_missing_letter_mode_rom_is_reported_and_nothing_changes) {
    if (romlg18v07()) GTEST_SKIP() << "lg18v07.rom is present";
    captured_alerts alerts;
    headless = 0;
    ZX_KLMODE = 1;
    boot(48, 0);
    cpu.pc = 0x15E1;
    rom_patch_klmode();
    EXPECT_EQ(ZX_KLMODE_PATCH_NEEDED, 0);
    EXPECT_EQ(rom_patches, 0);
    EXPECT_TRUE(slot_is(0, rom48));
    // An earlier test in the same run may already have given the one alert, so zero lines also
    // pass.
    ASSERT_LE(alerts.lines.size(), 1u);   // said once per run
    for (const std::string& line : alerts.lines) EXPECT_NE(line.find("lg18v07.rom"), std::string::npos) << line;
}
