// Paging, boot and reset of every model.
#include "machine/machine.h"
#include "support/settings.h"
#include <gtest/gtest.h>
#include <vector>

// The top two address bits pick the quarter's page pointer and the low 14 bits the offset, so
// 0x8000 is quarter 2, offset 0. bank(n) is RAM bank n, at n × 0x4000.
static uint8_t peek(uint16_t addr) { return MEMr[addr >> 14][addr & 0x3FFF]; }
static void poke(uint16_t addr, uint8_t v) { MEMw[addr >> 14][addr & 0x3FFF] = v; }
static uint8_t* bank(int n) { return mem + n * 0x4000; }

// The low three bits of 0x7FFD pick the bank in quarter 3, so 0x24 maps bank 4 and sets the lock
// bit 0x20.
TEST(paging, lock_bit_freezes_0x7ffd_until_reset) {
    boot(128, 0);
    port_0x7ffd(3);
    EXPECT_EQ(MEMr[3], bank(3));
    port_0x7ffd(0x20 | 4);
    EXPECT_EQ(MEMr[3], bank(4));
    port_0x7ffd(1);
    EXPECT_EQ(MEMr[3], bank(4)) << "a locked 0x7FFD ignores writes";
    reset(0);
    port_0x7ffd(1);
    EXPECT_EQ(MEMr[3], bank(1)) << "reset unlocks paging";
}

// Bit 4 of 0x7FFD selects the second 16K ROM. On the 48 a write changes no quarter, and page128
// reads 0x20, the bit that locks paging on the 128.
TEST(paging, rom_select_bit_and_48k_ignores_0x7ffd) {
    boot(128, 0);
    port_0x7ffd(0x10);
    EXPECT_EQ(MEMr[0], rom + 0x4000);
    boot(48, 0);
    uint8_t* before[4] = {MEMr[0], MEMr[1], MEMr[2], MEMr[3]};
    port_0x7ffd(0x07);
    for (int q = 0; q < 4; q++) EXPECT_EQ(MEMr[q], before[q]);
    EXPECT_EQ(page128, 0x20);
}

// With bit 0 of 0x1FFD set, bits 1 and 2 pick one of four all-RAM layouts, and reads and writes of
// every quarter go to the same bank.
TEST(paging, plus2a_special_configurations_and_back) {
    boot(210, 0);
    struct { uint8_t value; int banks[4]; } cases[] = {
        {0x01, {0, 1, 2, 3}}, {0x03, {4, 5, 6, 7}}, {0x05, {4, 5, 6, 3}}, {0x07, {4, 7, 6, 3}},
    };
    for (auto& c : cases) {
        port_0x1ffd(c.value);
        for (int q = 0; q < 4; q++) {
            EXPECT_EQ(MEMr[q], bank(c.banks[q])) << "value " << int(c.value) << " quarter " << q;
            EXPECT_EQ(MEMw[q], bank(c.banks[q])) << "value " << int(c.value) << " quarter " << q;
        }
    }
    port_0x7ffd_unguarded(0x03);
    // Clearing 0x1FFD returns to normal paging: the ROM is read-only, its writes go to dum, and
    // quarters 1 to 3 show banks 5, 2 and the 0x7FFD bank.
    port_0x1ffd(0x00);
    EXPECT_EQ(MEMr[0], rom);
    EXPECT_EQ(MEMw[0], dum);
    EXPECT_EQ(MEMr[1], bank(5));
    EXPECT_EQ(MEMr[2], bank(2));
    EXPECT_EQ(MEMr[3], bank(3));
    // The ROM index is bit 2 of 0x1FFD times 2 plus bit 4 of 0x7FFD: 0x04 gives ROM 2, and adding
    // 0x13 gives 2 + 1 = 3.
    port_0x1ffd(0x04);
    EXPECT_EQ(MEMr[0], rom + 2 * 0x4000) << "bit 2 selects the high ROM pair";
    port_0x7ffd(0x13);
    EXPECT_EQ(MEMr[0], rom + 3 * 0x4000);
}

TEST(paging, 0x1ffd_ignored_below_plus2a) {
    boot(128, 0);
    port_0x1ffd(0x07);
    EXPECT_EQ(MEMr[1], bank(5));
    EXPECT_EQ(page2a, 0x80);
}

// On the 16K, writes to 0x8000 land in bank 2 while reads of that quarter come from dum. ROM
// writes are dropped, and issue2 is 1 here but 0 on the 48.
TEST(memory, sixteen_k_has_no_upper_ram_and_rom_is_read_only) {
    boot(16, 0);
    poke(0x8000, 0x5A);
    EXPECT_EQ(bank(2)[0], 0x5A) << "the write lands in bank 2";
    EXPECT_EQ(MEMr[2], dum) << "but reads come from the dummy page";
    uint8_t rom_byte = peek(0x0000);
    poke(0x0000, ~rom_byte);
    EXPECT_EQ(peek(0x0000), rom_byte);
    EXPECT_EQ(issue2, 1);
    boot(48, 0);
    poke(0x8000, 0xA5);
    EXPECT_EQ(peek(0x8000), 0xA5);
    EXPECT_EQ(issue2, 0);
}

// 69888 is 312 × 224, 70908 is 311 × 228 and 71680 is 320 × 224.
TEST(models, timing_constants_per_model) {
    struct { int model, pentagon, ts, freq; } cases[] = {
        {16, 0, 69888, 3500000}, {48, 0, 69888, 3500000}, {128, 0, 70908, 3546894},
        {200, 0, 70908, 3546894}, {210, 0, 70908, 3546894}, {300, 0, 70908, 3546894},
        {128, 1, 71680, 3500000},
    };
    for (auto& c : cases) {
        ZX_PENTAGON = c.pentagon;
        boot(c.model, 0);
        EXPECT_EQ(ZX_TS, c.ts) << c.model;
        EXPECT_EQ(ZX_FREQ, c.freq) << c.model;
    }
    ZX_PENTAGON = 0;
}

// The table maps a T-state to the screen address on the bus: pixel then attribute, 0 where nothing
// is fetched. One line later (+224) and two cells on, the entry is 0x4101. The 210 and the
// Pentagon have no table.
TEST(models, floating_bus_table_per_model) {
    ZX_PENTAGON = 0;
    boot(48, 0);
    EXPECT_EQ(floating_bus, floating48);
    EXPECT_EQ(floating48[14340], 0x4000);
    EXPECT_EQ(floating48[14341], 0x5800);
    EXPECT_EQ(floating48[14342], 0x4001);
    EXPECT_EQ(floating48[14344], 0);
    EXPECT_EQ(floating48[14340 + 224 + 2], 0x4101);
    boot(200, 0);
    EXPECT_EQ(floating_bus, floating128);
    EXPECT_EQ(floating128[14366], 0x4000);
    boot(210, 0);
    EXPECT_EQ(floating_bus, nullptr);
    ZX_PENTAGON = 1;
    boot(128, 0);
    EXPECT_EQ(floating_bus, nullptr);
    ZX_PENTAGON = 0;
}

// The flag survives a reset or boot(0) while the model stays 128, and any boot or reset as the 48
// clears it.
TEST(models, pentagon_flag_survives_only_a_128_reset) {
    ZX_PENTAGON = 1;
    boot(128, 0);
    reset(0);
    EXPECT_EQ(ZX_PENTAGON, 1);
    boot(48, 0);
    EXPECT_EQ(ZX_PENTAGON, 0);
    ZX = 128;
    ZX_PENTAGON = 1;
    boot(0, 0);
    EXPECT_EQ(ZX_PENTAGON, 1) << "boot(0) keeps the model";
    ZX = 48;
    reset(0);
    EXPECT_EQ(ZX_PENTAGON, 0);
    ZX_PENTAGON = 0;
}

// A null image or an odd size is refused without changing the model. 0x10000 bytes select the 210
// and 0x4000 the 48, which starts at PC 0.
TEST(models, rom_load_accepts_only_rom_sizes) {
    boot(128, 0);
    std::vector<uint8_t> image(0x10000, 0xC9);
    EXPECT_EQ(rom_load(nullptr, 0x4000), 0);
    EXPECT_EQ(rom_load(image.data(), 0x4001), 0);
    EXPECT_EQ(ZX, 128) << "a rejected ROM leaves the machine alone";
    EXPECT_EQ(rom_load(image.data(), 0x10000), 1);
    EXPECT_EQ(ZX, 210);
    EXPECT_EQ(rom[0xFFFF], 0xC9);
    EXPECT_EQ(rom_load(image.data(), 0x4000), 1);
    EXPECT_EQ(ZX, 48);
    EXPECT_EQ(cpu.pc, 0);
}

TEST(models, quickreset_sets_registers_unless_kept) {
    boot(48, 0);
    cpu.bc = 0x1234;
    cpu.i = 0x3F;
    cpu.iff1 = 1;
    z80_quickreset(1);
    EXPECT_EQ(cpu.bc, 0x1234);
    EXPECT_EQ(cpu.i, 0);
    EXPECT_EQ(cpu.pc, 0);
    z80_quickreset(0);
    EXPECT_EQ(cpu.bc, 0xFFFF);
    EXPECT_EQ(cpu.sp, 0xFFFF);
    EXPECT_EQ(cpu.iff1, 1) << "the interrupt flip-flops are untouched";
}

// Bank 6 holds its byte through a reset and through booting another model.
TEST(models, ram_survives_boot_and_reset) {
    boot(128, 0);
    bank(6)[123] = 0x77;
    reset(0);
    boot(48, 0);
    EXPECT_EQ(bank(6)[123], 0x77);
}
