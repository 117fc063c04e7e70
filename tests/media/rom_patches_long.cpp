// The patched and swapped ROMs running whole programs: the turbo loader on a real tape, and the
// alternative and letter-mode ROMs booting.
#include "media/rom_patches.h"
#include "media/media.h"
#include "media/state.h"
#include "media/tape_deck.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "data/roms.h"
#include "support/settings.h"
#include "support/startup.h"
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

// One frame with the main loop's ROM patches before it.
static void patched_frame() {
    keymap_release();
    if (ZX_TURBOROM) rom_patch_turbo();
    rom_patch_klmode();
    frame(0, 1);
}

// The frame in which the PC first leaves the ROM is run again T-state by T-state (a 48K frame:
// INT after its first 23 T-states), so it stops right where the program starts.
static bool run_to_program_start(int frame_limit) {
    for (int n = 0; n < frame_limit; n++) {
        quicksave(9);
        patched_frame();
        if (cpu.pc < 0x4000) continue;
        quickload(9);
        if (ZX_TURBOROM) rom_patch_turbo();
        frame_new();
        zx_int = 0;
        run(23);
        zx_int = 1;
        for (int t = 23; t < ZX_TS && cpu.pc < 0x4000; t++) run(1);
        return cpu.pc >= 0x4000;
    }
    return false;
}

struct tape_run {
    std::vector<uint8_t> ram;   // 0x4000-0xFFFF at program start
    uint64_t ticks;             // from the load command to program start
    uint16_t pc, sp;
    uint16_t load_sp;           // the stack while BASIC loaded itself (a CLEAR moves it)
};

static tape_run load_to_program_start(const std::string& path, int turbo) {
    ZX_TURBOROM = turbo;
    headless = 1;
    boot(48, 0);
    if (turbo) rom_patch_turbo();   // as a file given with TurboROM on
    EXPECT_EQ(loadfile(path.c_str(), 1), load_tape) << path;
    const uint64_t start = ticks;
    const uint16_t load_sp = cpu.sp;
    EXPECT_TRUE(run_to_program_start(20000)) << path << (turbo ? " with" : " without") << " the turbo ROM";
    tape_run r{{}, ticks - start, cpu.pc, cpu.sp, load_sp};
    for (int quarter = 1; quarter < 4; quarter++) r.ram.insert(r.ram.end(), MEMr[quarter], MEMr[quarter] + 0x4000);
    ZX_TURBOROM = 0;
    return r;
}

// A standard-speed tape (BASIC loader, two CODE blocks, RANDOMIZE USR) loads through the turbo
// loader into the same memory as through the stock ROM, in under a third of the time: the
// patched loader reads data pulses of 191 and 520 T-states for the ROM's 855 and 1710, a sixth
// of each pilot, and no pauses.
TEST(rom_patches_long, the_turbo_loader_loads_a_standard_tape_into_identical_memory_faster) {
    const std::string path = std::string(ORVANTIC_SHARED) + "/media/tape/tap/nirvana.tap";
    const tape_run normal = load_to_program_start(path, 0);
    const tape_run turbo = load_to_program_start(path, 1);
    EXPECT_EQ(normal.pc, 0x8000);
    EXPECT_EQ(turbo.pc, normal.pc);
    EXPECT_EQ(turbo.sp, normal.sp);
    EXPECT_EQ(turbo.load_sp, normal.load_sp);
    ASSERT_EQ(turbo.ram.size(), normal.ram.size());
    // Only the clock (FRAMES) and the words interrupts left below the stacks may differ.
    std::string differences;
    for (size_t i = 0; i < normal.ram.size(); i++) {
        const int address = 0x4000 + (int)i;
        const bool clock = address >= 0x5C78 && address <= 0x5C7A;
        const bool below_stack = (address < normal.sp && address >= normal.sp - 64) ||
                                 (address < normal.load_sp && address >= normal.load_sp - 64);
        if (normal.ram[i] != turbo.ram[i] && !clock && !below_stack) differences += va(" %04X", address);
    }
    EXPECT_EQ(differences, "") << "bytes differing from a normal load";
    const double ratio = (double)turbo.ticks / (double)normal.ticks;
    printf("nirvana.tap to program start: %llu T-states normally, %llu with the turbo ROM (%.3f)\n",
           (unsigned long long)normal.ticks, (unsigned long long)turbo.ticks, ratio);
    EXPECT_LT(ratio, 0.33);
}

// Recorded pulses are never shortened: with TurboROM on, a tape of them is read by the stock
// loader (the patch stays out while it is inserted), so it loads as without the setting.
TEST(rom_patches_long, tapes_of_recorded_pulses_load_with_turbo_rom_on) {
    struct { const char* file; const char* printed; } cases[] = {
        {"tzxtest_v2_zrle.csw", "CSW V2 OK"},
        {"tzxtest.pzx", "PZX OK"},
    };
    for (auto c : cases) {
        ZX_TURBOROM = 1;
        headless = 1;
        boot(48, 0);
        rom_patch_turbo();
        const std::string path = std::string(ORVANTIC_SHARED) + "/media/synthetic/tape/" + c.file;
        ASSERT_EQ(loadfile(path.c_str(), 1), load_tape) << path;
        std::string text;
        for (int n = 0; n < 3000 && text.find(c.printed) == std::string::npos; n++) {
            patched_frame();
            if (n % 50 == 0) text = screen_text_joined(std::vector<uint8_t>(MEMr[1], MEMr[1] + 6912));
        }
        EXPECT_EQ(rom_patches & 1, 0) << c.file;
        EXPECT_NE(text.find(c.printed), std::string::npos) << c.file << ", screen:\n" << text;
    }
    ZX_TURBOROM = 0;
}

static std::string boot_screen(int model, int frames) {
    headless = 1;
    boot(model, 0);
    for (int n = 0; n < frames; n++) patched_frame();
    return screen_text_joined(std::vector<uint8_t>(MEMr[1], MEMr[1] + 6912));
}

// The alternative set boots to its own start screens: SE BASIC on the 48K, the +2c menu on the 128K.
TEST(rom_patches_long, the_alternative_rom_set_boots) {
    if (!romplus2c()) GTEST_SKIP() << "plus2c-0.rom not found in $ORVANTIC_ROMS: the 128K half of the test needs it";
    ZX_ALTROMS = 1;
    const std::string basic48 = boot_screen(48, 200), menu128 = boot_screen(128, 200);
    ZX_ALTROMS = 0;
    const std::string stock48 = boot_screen(48, 200), stock128 = boot_screen(128, 200);
    EXPECT_NE(basic48, stock48);
    EXPECT_NE(menu128, stock128);
    EXPECT_NE(basic48.find("Nine Tiles"), std::string::npos) << basic48;
    EXPECT_NE(menu128.find("TR-DOS"), std::string::npos) << menu128;
}

// The real letter-mode ROM, where the user has it: swapped in after boot, and BASIC still answers.
TEST(rom_patches_long, the_letter_mode_rom_boots_when_present) {
    if (!romlg18v07()) GTEST_SKIP() << "lg18v07.rom (the letter-mode 48 BASIC ROM) not found in $ORVANTIC_ROMS: Debian does not ship it";
    ZX_KLMODE = 1;
    const std::string screen = boot_screen(48, 400);
    ZX_KLMODE = 0;
    EXPECT_EQ(rom_patches & 2, 2) << "not swapped in";
    EXPECT_EQ(memcmp(rom, romlg18v07(), 0x4000), 0);
    EXPECT_NE(screen.find_first_not_of(" ?\n"), std::string::npos) << "nothing on the screen";
}
