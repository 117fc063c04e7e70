// SNA, Z80 and SZX readers: registers, paging, border and memory from fixtures built here, the
// bounds of every block, and the sample snapshots of the shared media folder.
#include "media/snapshots.h"
#include "media/media.h"
#include "machine/display.h"
#include "machine/ports.h"
#include "machine/sound.h"
#include "support/startup.h"
#include "tests/media/shared_media.h"
#include "tests/support/captured_alerts.h"
#include <gtest/gtest.h>
#include <zlib.h>
#include <cstring>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

// Returns a pointer to 16 KiB RAM bank n inside the flat `mem` array, so bank 5 starts at mem +
// 0x14000. It ignores paging; compare `peek`.
static uint8_t* bank(int n) { return mem + n * 0x4000; }
// Reads through the current read map, so it sees whatever is paged in. The top two address bits
// pick the quarter and the low 14 bits the offset: 0xC001 reads MEMr[3][1].
static uint8_t peek(uint16_t addr) { return MEMr[addr >> 14][addr & 0x3FFF]; }

// Stores a word low byte first, as SNA, Z80 and SZX headers do, so 0xA5C3 becomes C3 A5.
static void put16(bytes& b, size_t at, uint16_t value) {
    b[at] = value & 0xFF;
    b[at + 1] = value >> 8;
}
static void append(bytes& b, const bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Distinct content per bank, with runs and ED bytes for the run-length coder.
static bytes bank_pattern(int n) {
    // The formula wraps modulo 256 and includes n, so two banks differ almost everywhere. A bank
    // loaded into the wrong slot fails `expect_bank`.
    bytes b(0x4000);
    for (int i = 0; i < 0x4000; i++) b[i] = uint8_t(n * 37 + i * 7 + (i >> 8));
    // 300 zeros exceed the 255 that one run count can hold, so the encoder must emit a run of 255
    // and then one of 45.
    memset(b.data() + 0x100, 0, 300);                    // a long run
    // The encoder emits ED ED 03 ED for the three EDs and 00 as a literal. ED 12 becomes a lone ED
    // with its follower copied as it is. The last ED is copied with whatever pattern byte follows
    // it.
    const uint8_t eds[] = {0xED, 0xED, 0xED, 0x00, 0xED, 0x12, 0xED};
    memcpy(b.data() + 0x800, eds, sizeof(eds));          // ED runs, lone EDs
    // A lone ED at the bank's very end. In a per-page stream nothing follows it. In the three-bank
    // version 1 stream, the next bank's first byte follows it and is copied literally.
    b[0x3FFF] = 0xED;
    return b;
}

// The published encoder: runs of 5 or more (2 or more for ED) become ED ED n v; the byte after a
// lone ED is never the start of a run.
static bytes rle_encode(const bytes& src) {
    bytes out;
    for (size_t i = 0; i < src.size();) {
        const uint8_t v = src[i];
        // The run is capped at 255 because the count is one byte.
        size_t run = 1;
        while (i + run < src.size() && src[i + run] == v && run < 255) run++;
        // A run costs 4 bytes, so shorter runs of ordinary bytes stay literal. Two EDs in a row
        // must always be coded, because a literal ED ED would be read back as a run marker.
        if (run >= 5 || (v == 0xED && run >= 2)) {
            append(out, {0xED, 0xED, uint8_t(run), v});
            i += run;
        } else if (v == 0xED) {
            out.push_back(0xED);
            // The bounds check lets an ED at the very end of the source go out alone.
            if (++i < src.size()) out.push_back(src[i++]);
        } else {
            out.push_back(v);
            i++;
        }
    }
    return out;
}

// Fills all 256 KiB with 0xEE, so bytes a reader never wrote stay recognisable. Several tests
// check for 0xEE to prove a bank or tail was left untouched.
static void scramble_ram() { memset(mem, 0xEE, 0x40000); }

// Compares the whole 16 KiB of bank n. `what` only labels the failure.
static void expect_bank(int n, const bytes& expected, const char* what) {
    EXPECT_EQ(memcmp(bank(n), expected.data(), 0x4000), 0) << what << ": bank " << n;
}

// ---------------------------------------------------------------------------------------------
// SNA

static bytes sna_header(uint16_t sp, uint8_t border) {
    // Builds a 27-byte SNA header with every register distinct, so a field read from the wrong
    // offset shows. `expect_sna_registers` checks exactly these values; SP and border come from
    // the caller.
    bytes h(27);
    h[0] = 0x3F;                      // I
    put16(h, 1, 0x1122);              // HL'
    put16(h, 3, 0x3344);              // DE'
    put16(h, 5, 0x5566);              // BC'
    put16(h, 7, 0x7788);              // AF'
    put16(h, 9, 0x99AA);              // HL
    put16(h, 11, 0xBBCC);             // DE
    put16(h, 13, 0xDDEE);             // BC
    put16(h, 15, 0x1357);             // IY
    put16(h, 17, 0x2468);             // IX
    // Byte 19 carries the interrupt state. The expected result has both IFF1 and IFF2 set.
    h[19] = 0x04;                     // interrupts enabled
    h[20] = 0x9A;                     // R
    // Little-endian, so F is at byte 21 and A at byte 22.
    put16(h, 21, 0xA5C3);             // AF: F 0xC3, A 0xA5
    put16(h, 23, sp);
    h[25] = 3;                        // IM 3 is read as IM 2
    h[26] = border;
    return h;
}

// Checks every register `sna_header` wrote except SP and PC. Those depend on where the stack was,
// so each test checks them itself.
static void expect_sna_registers() {
    EXPECT_EQ(cpu.i, 0x3F);
    EXPECT_EQ(cpu.hl2, 0x1122);
    EXPECT_EQ(cpu.de2, 0x3344);
    EXPECT_EQ(cpu.bc2, 0x5566);
    EXPECT_EQ(cpu.af2, 0x7788);
    EXPECT_EQ(cpu.hl, 0x99AA);
    EXPECT_EQ(cpu.de, 0xBBCC);
    EXPECT_EQ(cpu.bc, 0xDDEE);
    EXPECT_EQ(cpu.iy, 0x1357);
    EXPECT_EQ(cpu.ix, 0x2468);
    EXPECT_EQ(cpu.iff1, 1);
    EXPECT_EQ(cpu.iff2, 1);
    EXPECT_EQ(cpu.r, 0x9A);
    EXPECT_EQ(cpu.a, 0xA5);
    EXPECT_EQ(cpu.f, 0xC3);
    EXPECT_EQ(cpu.im, 2);
}

// In a 48K SNA, PC sits on the stack at SP. The cases cover the middle of RAM, the top two bytes,
// the screen area, and a stack in ROM.
TEST(sna, 48k_pops_pc_from_the_stack) {
    struct {
        uint16_t sp;
        uint16_t pc;            // expected
        uint16_t sp_after;
        bool stack_cleared;     // the two stack bytes read 0 afterwards
    } cases[] = {
        {0x8000, 0x1234, 0x8002, true},
        {0xFFFE, 0x1234, 0xFFFE, true},   // the last two bytes: SP stays
        {0x5B00, 0x1234, 0x5B02, true},
        {0x2000, 0, 0x2002, false},       // stack in ROM: PC comes from the ROM, SP moves on
    };
    for (auto& c : cases) {
        boot(48, 0);
        scramble_ram();
        bytes file = sna_header(c.sp, 0x0D);  // border bits beyond 0-7 are not a colour
        bytes ram[3] = {bank_pattern(5), bank_pattern(2), bank_pattern(0)};
        // PC is planted in the image only when SP is in RAM. The offset from 0x4000 picks the
        // block (0 = bank 5, 1 = bank 2, 2 = bank 0) and the place inside it. SP 0xFFFE gives
        // offset 0xBFFE, so ram[2][0x3FFE] and ram[2][0x3FFF].
        if (c.sp >= 0x4000) {
            const int offset = c.sp - 0x4000;
            ram[offset / 0x4000][offset % 0x4000] = c.pc & 0xFF;
            ram[(offset + 1) / 0x4000][(offset + 1) % 0x4000] = c.pc >> 8;
        }
        for (auto& r : ram) append(file, r);
        // The file is 27 header bytes plus three 16384-byte blocks: 49179.
        ASSERT_EQ(file.size(), 49179u);
        // Read from the booted machine before loading. With SP in ROM the loader pops from ROM,
        // which loading leaves as it is.
        const uint16_t rom_pc = peek(c.sp) | peek(c.sp + 1) << 8;
        ASSERT_EQ(sna_load(file.data(), (int)file.size()), 1);
        expect_sna_registers();
        // With the stack in ROM, the expected PC is the ROM word read before the load.
        EXPECT_EQ(cpu.pc, c.sp >= 0x4000 ? c.pc : rom_pc) << "sp " << c.sp;
        EXPECT_EQ(cpu.sp, c.sp_after) << "sp " << c.sp;
        if (c.stack_cleared) {
            // The two bytes PC was popped from must read 0 afterwards.
            EXPECT_EQ(peek(c.sp) | peek(c.sp + 1) << 8, 0) << "sp " << c.sp;
        }
        // 0x0D & 7 = 5, the border the header asked for.
        EXPECT_EQ(ZXBorderColor, 5);
        EXPECT_EQ(pins, 0u);
        EXPECT_EQ(page128, 0);
        // The first stored block lands at 0x4000, which is bank 5 on a 48K.
        EXPECT_EQ(peek(0x4000), ram[0][0]);
        // Skips the first 256 bytes of bank 2. With SP 0x8000 the stack bytes there were changed
        // to PC and then cleared.
        EXPECT_EQ(memcmp(bank(2) + 0x100, ram[1].data() + 0x100, 0x3F00), 0);
    }
}

// A 128K SNA stores banks 5, 2 and the paged bank, then PC, the 0x7FFD value and a TR-DOS flag.
// After that come the other banks in ascending order, skipping 5, 2 and the paged one.
TEST(sna, 128k_puts_the_third_block_into_the_paged_bank) {
    struct {
        uint8_t port;
        int stored_banks;       // banks after the header: 5 or 6
        std::vector<int> order; // banks in file order after the first three blocks
    } cases[] = {
        {0x13, 5, {0, 1, 4, 6, 7}},     // bank 3 paged: its data came third
        {0x10, 5, {1, 3, 4, 6, 7}},
        {0x02, 6, {0, 1, 3, 4, 6, 7}},  // bank 2 paged: stored twice, 147487 bytes
    };
    for (auto& c : cases) {
        boot(128, 0);
        scramble_ram();
        // The low three bits of 0x7FFD select the bank at 0xC000. The third block belongs there.
        const int paged = c.port & 7;
        bytes file = sna_header(0x8000, 2);
        append(file, bank_pattern(5));
        append(file, bank_pattern(2));
        append(file, bank_pattern(paged));
        // PC 0x1234 little-endian, the 0x7FFD value, and TR-DOS flag 0.
        append(file, {0x34, 0x12, c.port, 0});
        for (int n : c.order) append(file, bank_pattern(n));
        // 27 + 3×16384 + 4 + 5×16384 = 131103. When the paged bank is 2 or 5 it is stored twice,
        // six banks follow, and the size is 147487.
        ASSERT_EQ(file.size(), c.stored_banks == 5 ? 131103u : 147487u);
        ASSERT_EQ(sna_load(file.data(), (int)file.size()), 1);
        expect_sna_registers();
        EXPECT_EQ(cpu.pc, 0x1234);
        EXPECT_EQ(cpu.sp, 0x8000) << "a 128K snapshot stores PC apart from the stack";
        EXPECT_EQ(page128, c.port);
        EXPECT_EQ(MEMr[3], bank(paged));
        // Bit 4 of 0x7FFD selects the ROM: 0x13 maps rom + 0x4000 and 0x10 the same, while 0x02
        // maps ROM 0.
        EXPECT_EQ(MEMr[0], rom + ((c.port >> 4) & 1) * 0x4000);
        // Each of the eight banks must hold its own pattern, whichever order the file used.
        for (int n = 0; n < 8; n++) expect_bank(n, bank_pattern(n), "128K SNA");
    }
}

// Bank 2 is paged and stored twice, so a full file would hold six more banks. This one stops after
// five at 131103 bytes, and the loader must not read past it.
TEST(sna, 128k_trdos_flag_pages_the_trdos_rom_and_short_file_stays_in_bounds) {
    boot(128, 0);
    bytes file = sna_header(0x8000, 0);
    for (int n : {5, 2, 2}) append(file, bank_pattern(n));
    // PC 0x8000, 0x7FFD = 0x02 and TR-DOS flag 1.
    append(file, {0, 0x80, 0x02, 1});
    for (int n : {0, 1, 3, 4, 6}) append(file, bank_pattern(n));  // 131103 bytes: bank 7 has no room
    ASSERT_EQ(file.size(), 131103u);
    // Marks bank 7 before loading, so any write to it shows.
    memset(bank(7), 0x77, 0x4000);
    ASSERT_EQ(sna_load(file.data(), (int)file.size()), 1);
    // The TR-DOS flag maps the third 16 KiB of the ROM image at 0x0000.
    EXPECT_EQ(MEMr[0], rom + 0x8000);
    EXPECT_EQ(cpu.pc, 0x8000);
    expect_bank(6, bank_pattern(6), "last stored bank");
    EXPECT_EQ(bank(7)[0], 0x77) << "the missing bank is left alone";
}

TEST(sna, other_lengths_are_refused) {
    boot(48, 0);
    bytes file(49179);
    // Each length is one byte off an accepted size (49179, 131103, 147487) or far too short. The
    // buffer holds 49179 bytes, so the longer lengths only test the size check.
    for (int length : {0, 27, 49178, 49180, 131102, 147488}) EXPECT_EQ(sna_load(file.data(), length), 0) << length;
    // A null buffer with a valid length is refused.
    EXPECT_EQ(sna_load(nullptr, 49179), 0);
}

// ---------------------------------------------------------------------------------------------
// Z80

TEST(z80_unrle, decodes_runs_and_stays_in_its_buffers) {
    // type selects the decoder mode, produced is the expected return value, and expected_start is
    // the prefix of the output to check.
    struct {
        int type;
        bytes source;
        bytes expected_start;
        int produced;
    } cases[] = {
        {4, {0xED, 0xED, 5, 0xAA, 0x01}, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x01, 0x00}, 6},
        {4, {0xED, 0x00, 0x12}, {0xED, 0x00, 0x12, 0x00}, 3},      // ED then another byte: both as they are
        {4, {0x12, 0xED}, {0x12, 0xED, 0x00}, 2},                  // a lone ED at the end
        {4, {0x12, 0xED, 0xED, 3}, {0x12, 0x00}, 1},               // a run cut off by the end
        {4, {0xED, 0xED, 0, 0x55, 0x66}, {0x66, 0x00}, 1},         // a run of 0
        {3, {1, 2, 3}, {1, 2, 3}, 3},
        {0, {1, 2, 3}, {1, 2, 3}, 3},
        {2, {1, 2, 3}, {0xCC}, 0},                                 // no such type
    };
    for (auto& c : cases) {
        // The 48 KiB buffer is prefilled with 0xCC, so untouched bytes show.
        bytes out(0xC000, 0xCC);
        EXPECT_EQ(z80_unrle(c.type, out.data(), c.source.data(), (int)c.source.size()), c.produced) << c.type;
        // For type 4 the byte after the output also reads 0 in the expectations, while types 0 and
        // 3 are only checked on the bytes copied. Type 2 returns 0 and leaves the buffer as it
        // was.
        for (size_t i = 0; i < c.expected_start.size(); i++) EXPECT_EQ(out[i], c.expected_start[i]) << c.type << " " << i;
    }
    // Runs that overflow the destination stop at its end.
    bytes runs;
    // 300 runs of 255 decode to 76500 bytes, more than either limit.
    for (int i = 0; i < 300; i++) append(runs, {0xED, 0xED, 255, 0x11});
    // The buffer extends 16 guard bytes past 48 KiB, so an overrun would change one of them.
    bytes out(0xC000 + 16, 0xCC);
    // Type 4 stops at a 16 KiB page.
    EXPECT_EQ(z80_unrle(4, out.data(), runs.data(), (int)runs.size()), 0x4000);
    EXPECT_EQ(out[0x4000], 0xCC);
    // Type 1 stops at the full 48 KiB.
    EXPECT_EQ(z80_unrle(1, out.data(), runs.data(), (int)runs.size()), 0xC000);
    EXPECT_EQ(out[0xC000], 0xCC);
}

// Builds a 30-byte version 1 header with distinct registers. `z80_v2` passes PC 0 and puts the
// real PC in the additional header.
static bytes z80_header(uint16_t pc, uint8_t flags) {
    bytes h(30);
    h[0] = 0xA5;             // A
    h[1] = 0xC3;             // F
    put16(h, 2, 0xDDEE);     // BC
    put16(h, 4, 0x99AA);     // HL
    put16(h, 6, pc);
    put16(h, 8, 0x7FF0);     // SP
    h[10] = 0x3F;            // I
    // Bit 7 of R comes from bit 0 of the flags byte instead.
    h[11] = 0x9A;            // R bits 0-6 (bit 7 ignored)
    // The first case reads the flags byte as follows. 0x20 | 0x0C | 1 gives compressed data,
    // border (0x0C >> 1) & 7 = 6, and R bit 7 set. 0x0A gives plain data, border 5 and R bit 7
    // clear, so R = 0x1A.
    h[12] = flags;
    put16(h, 13, 0xBBCC);    // DE
    put16(h, 15, 0x5566);    // BC'
    put16(h, 17, 0x3344);    // DE'
    put16(h, 19, 0x1122);    // HL'
    // A' and F' are separate bytes here, so af2 reads 0x7788.
    h[21] = 0x77;            // A'
    h[22] = 0x88;            // F'
    put16(h, 23, 0x1357);    // IY
    put16(h, 25, 0x2468);    // IX
    h[27] = 5;               // IFF1: any non-zero
    h[28] = 1;
    h[29] = 255;             // IM: 255 is read as 1
    return h;
}

// R and the border vary with the flags byte. Everything else matches `z80_header`.
static void expect_z80_registers(uint16_t pc, uint8_t r, uint8_t border) {
    EXPECT_EQ(cpu.af, 0xA5C3);
    EXPECT_EQ(cpu.bc, 0xDDEE);
    EXPECT_EQ(cpu.hl, 0x99AA);
    EXPECT_EQ(cpu.pc, pc);
    EXPECT_EQ(cpu.sp, 0x7FF0);
    EXPECT_EQ(cpu.i, 0x3F);
    EXPECT_EQ(cpu.r, r);
    EXPECT_EQ(cpu.de, 0xBBCC);
    EXPECT_EQ(cpu.bc2, 0x5566);
    EXPECT_EQ(cpu.de2, 0x3344);
    EXPECT_EQ(cpu.hl2, 0x1122);
    EXPECT_EQ(cpu.af2, 0x7788);
    EXPECT_EQ(cpu.iy, 0x1357);
    EXPECT_EQ(cpu.ix, 0x2468);
    EXPECT_EQ(cpu.iff1, 1);
    EXPECT_EQ(cpu.iff2, 1);
    EXPECT_EQ(cpu.im, 1);
    EXPECT_EQ(ZXBorderColor, border);
    // The loader sends the border to port 0xFE too, so the low bits of `spk` match it.
    EXPECT_EQ(spk & 7, border) << "port 0xFE got the border";
    EXPECT_EQ(pins, 0u);
}

TEST(z80, version1_compressed_uncompressed_and_flags_255) {
    bytes ram;
    // The three 48K banks in address order, 0x4000 to 0xFFFF, as a version 1 body holds them.
    for (int n : {5, 2, 0}) append(ram, bank_pattern(n));
    struct {
        uint8_t flags;
        bool compressed;
        uint8_t r, border;
    } cases[] = {
        {0x20 | 0x0C | 1, true, 0x9A, 6},   // compressed, border 6, R bit 7 set
        {0x0A, false, 0x1A, 5},
        {0xFF, false, 0x9A, 0},             // 255 reads as 1: plain, border 0, R bit 7
    };
    for (auto& c : cases) {
        boot(48, 0);
        scramble_ram();
        bytes file = z80_header(0x6000, c.flags);
        append(file, c.compressed ? rle_encode(ram) : ram);
        // The end marker of a compressed version 1 body.
        if (c.compressed) append(file, {0x00, 0xED, 0xED, 0x00});
        EXPECT_EQ(z80_guess(file.data(), (int)file.size()), 48);
        ASSERT_EQ(z80_load(file.data(), (int)file.size()), 1);
        expect_z80_registers(0x6000, c.r, c.border);
        for (int n : {5, 2, 0}) expect_bank(n, bank_pattern(n), c.compressed ? "v1 compressed" : "v1 plain");
    }
}

// A version 2/3 file: additional header of `extra` bytes, then the pages.
static bytes z80_v2(int extra, uint8_t mode, uint8_t port_7ffd, uint8_t port_1ffd) {
    // PC 0 in the main header and flags 0x0C (border 6, R bit 7 clear). The more block starts with
    // the additional header's length word, so its size is 2 + extra.
    bytes file = z80_header(0, 0x0C);
    bytes more(2 + extra);
    put16(more, 0, extra);
    put16(more, 2, 0x8123);          // PC
    more[4] = mode;
    // The 0x7FFD value, at offset 35 of the file.
    more[5] = port_7ffd;
    more[8] = 0x0E;                  // last register selected at 0xFFFD
    // AY register r gets r × 17 (0x00, 0x11, … 0xFF), so each register's value is distinct.
    for (int r = 0; r < 16; r++) more[9 + r] = uint8_t(r * 16 + r);
    // Only a 55-byte additional header has room for 0x1FFD, at its last byte.
    if (extra == 55) more[56] = port_1ffd;
    append(file, more);
    return file;
}

// A page header is a length word (0xFFFF marks 16384 raw bytes) followed by the page number. The
// tests map 48K pages 4, 5 and 8 to banks 2, 0 and 5, and 128K page n + 3 to bank n.
static void z80_page(bytes& file, int page, const bytes& content, bool raw) {
    const bytes data = raw ? content : rle_encode(content);
    bytes head(3);
    put16(head, 0, raw ? 0xFFFF : (uint16_t)data.size());
    head[2] = page;
    append(file, head);
    append(file, data);
}

TEST(z80, version2_48k_pages) {
    // 23 extra bytes marks version 2; 54 and 55 mark version 3.
    for (int extra : {23, 54, 55}) {
        boot(48, 0);
        scramble_ram();
        bytes file = z80_v2(extra, 0, 0, 0);
        z80_page(file, 4, bank_pattern(2), false);
        z80_page(file, 8, bank_pattern(5), true);
        z80_page(file, 6, bank_pattern(6), false);   // not a 48K page: skipped
        z80_page(file, 5, bank_pattern(0), false);
        EXPECT_EQ(z80_guess(file.data(), (int)file.size()), 48);
        ASSERT_EQ(z80_load(file.data(), (int)file.size()), 1);
        // PC comes from the additional header. R is 0x1A because flags 0x0C leave R bit 7 clear.
        expect_z80_registers(0x8123, 0x1A, 6);
        for (int n : {5, 2, 0}) expect_bank(n, bank_pattern(n), "v2 48K");
        // Page 6 is not a 48K page, so bank 6 keeps the 0xEE fill.
        EXPECT_EQ(bank(6)[0], 0xEE);
        // Register 1 would read 0x11 had the AY values been loaded.
        EXPECT_EQ(ay_registers[1], 0) << "no AY on a 48K";
    }
}

TEST(z80, version3_128k_with_ay_registers_and_paging) {
    boot(128, 0);
    scramble_ram();
    bytes file = z80_v2(54, 4, 0x1E, 0);
    // Pages go from bank 7 down to 0, so the loader must place them by number, not by order. Bank
    // 3 is stored raw, the rest compressed.
    for (int n = 7; n >= 0; n--) z80_page(file, n + 3, bank_pattern(n), n == 3);
    EXPECT_EQ(z80_guess(file.data(), (int)file.size()), 128);
    ASSERT_EQ(z80_load(file.data(), (int)file.size()), 1);
    expect_z80_registers(0x8123, 0x1A, 6);
    for (int n = 0; n < 8; n++) expect_bank(n, bank_pattern(n), "v3 128K");
    for (int r = 0; r < 16; r++) EXPECT_EQ(ay_registers[r], r * 16 + r) << "AY register " << r;
    EXPECT_EQ(ay_current_reg, 0x0E);
    // 0x1E & 7 = 6 puts bank 6 at 0xC000, and bit 4 maps ROM 1.
    EXPECT_EQ(page128, 0x1E);
    EXPECT_EQ(MEMr[3], bank(6));
    EXPECT_EQ(MEMr[0], rom + 0x4000);
}

// Mode 13 with 55 extra bytes is guessed as model 210. Each case sets 0x7FFD and 0x1FFD and checks
// the memory map afterwards.
TEST(z80, plus2a_paging_from_0x1ffd) {
    struct {
        uint8_t port_7ffd, port_1ffd;
        uint8_t* read0;         // expected reads at 0x0000 and 0xC000
        int bank3;
    } cases[] = {
        {0x30, 0x04, nullptr, 0},   // 48 BASIC locked: ROM 3
        {0x03, 0x07, nullptr, 3},   // all-RAM 4, 7, 6, 3 survives the 0x7FFD write after it
        {0x05, 0x00, nullptr, 5},
    };
    for (auto& c : cases) {
        boot(210, 0);
        bytes file = z80_v2(55, 13, c.port_7ffd, c.port_1ffd);
        z80_page(file, 8, bank_pattern(5), false);
        EXPECT_EQ(z80_guess(file.data(), (int)file.size()), 210);
        ASSERT_EQ(z80_load(file.data(), (int)file.size()), 1);
        EXPECT_EQ(page128, c.port_7ffd);
        EXPECT_EQ(page2a, c.port_1ffd);
        // Bit 0 of 0x1FFD selects all-RAM mode. Value 0x07 gives banks 4, 7, 6, 3 from 0x0000 up.
        if (c.port_1ffd & 1) {
            EXPECT_EQ(MEMr[0], bank(4));
            EXPECT_EQ(MEMr[1], bank(7));
            EXPECT_EQ(MEMw[3], bank(3));
        } else {
            // The ROM number takes its high bit from 0x1FFD bit 2 and its low bit from 0x7FFD bit
            // 4. So 0x30 with 0x04 gives 2 + 1 = 3, and 0x05 with 0x00 gives ROM 0.
            const int rom_number = (c.port_1ffd & 4 ? 2 : 0) + ((c.port_7ffd >> 4) & 1);
            EXPECT_EQ(MEMr[0], rom + rom_number * 0x4000);
            EXPECT_EQ(MEMr[3], bank(c.bank3));
        }
    }
}

TEST(z80, truncated_and_oversized_blocks_stay_in_bounds) {
    boot(48, 0);
    scramble_ram();
    bytes file = z80_v2(23, 0, 0, 0);
    z80_page(file, 8, bank_pattern(5), true);
    // The raw page claims 16384 bytes, but only 0x1000 remain.
    file.resize(file.size() - 0x3000);                   // raw page cut short
    std::vector<uint8_t> exact(file);                    // an exactly sized heap copy for ASan
    ASSERT_EQ(z80_load(exact.data(), (int)exact.size()), 1);
    // The first 0x1000 bytes of bank 5 come from the file. The rest must keep the 0xEE fill.
    EXPECT_EQ(memcmp(bank(5), bank_pattern(5).data(), 0x1000), 0);
    EXPECT_EQ(bank(5)[0x1000], 0xEE) << "bytes the file does not hold are not invented";

    bytes big = z80_v2(23, 0, 0, 0);
    bytes runs;
    // 100 runs of 255 decode to 25500 bytes, under a page header that claims fewer stored bytes
    // than a page needs.
    for (int i = 0; i < 100; i++) append(runs, {0xED, 0xED, 255, 0x42});
    bytes head(3);
    put16(head, 0, (uint16_t)runs.size());
    // Page 4 is bank 2. Bank 3 follows it directly in `mem`, so spilling past the page would reach
    // bank 3.
    head[2] = 4;
    append(big, head);
    append(big, runs);                                    // decodes to more than 16 KiB
    memset(bank(3), 0x33, 0x4000);
    ASSERT_EQ(z80_load(big.data(), (int)big.size()), 1);
    EXPECT_EQ(bank(2)[0x3FFF], 0x42);
    EXPECT_EQ(bank(3)[0], 0x33) << "the next bank is untouched";

    // Lengths inside the 30-byte main header, and just past it where the additional header's
    // length word is cut.
    for (int length : {1, 7, 29, 31, 33}) {              // short headers read as zeros
        bytes tiny(length, 0x01);
        EXPECT_EQ(z80_load(tiny.data(), length), 1);
    }
    EXPECT_EQ(z80_load(nullptr, 100), 0);
}

// All lines the alert capture recorded, shared with the fixture below.
static std::vector<std::string>& captured = captured_alerts::lines;

// Holds a captured_alerts for the test's lifetime and clears `headless` in SetUp. The warning
// checks below rely on both.
struct alerts : ::testing::Test {
    captured_alerts capture;
    void SetUp() override { headless = 0; }
};

TEST_F(alerts, z80_guess_by_hardware_mode) {
    struct {
        int extra, mode;
        bool modified;
        int model;
        const char* warning;
    } cases[] = {
        {23, 0, false, 48, nullptr},   {54, 1, true, 16, nullptr},    {55, 2, false, 48, nullptr},
        {23, 3, false, 128, nullptr},  {54, 3, false, 128, nullptr},  {55, 4, true, 200, nullptr},
        {23, 5, false, 48, nullptr},   {54, 6, false, 128, nullptr},  {55, 5, true, 200, nullptr},
        {55, 7, false, 300, nullptr},  {55, 8, true, 210, nullptr},   {54, 9, false, -128, nullptr},
        {55, 12, false, 200, nullptr}, {55, 13, true, 210, nullptr},  {55, 17, false, 48, nullptr},
        {55, 255, false, 48, nullptr},
        {55, 10, false, 0, "Warning: .z80 submodel not supported: 10"},
        {23, 16, false, 0, "Warning: .z80 submodel not supported: 16"},
        {40, 4, false, 128, "Warning: .z80 unknown version: 40\n"},
    };
    for (auto& c : cases) {
        captured.clear();
        // The body is at most 55 bytes. The length word at file offset 30 is then overwritten with
        // the case's value, so header 40 claims an unknown version while the body stays as it was
        // built.
        bytes file = z80_v2(c.extra < 55 ? c.extra : 55, c.mode, 0, 0);
        put16(file, 30, c.extra);
        // Sets bit 7 of header byte 37. The table pairs this with a different model for some
        // modes, e.g. mode 1 with header 54 gives 16.
        if (c.modified) file[37] = 0x80;
        EXPECT_EQ(z80_guess(file.data(), (int)file.size()), c.model) << "mode " << c.mode << " header " << c.extra;
        if (c.warning) {
            ASSERT_EQ(captured.size(), 1u) << "mode " << c.mode;
            EXPECT_EQ(captured[0], c.warning);
        } else {
            EXPECT_TRUE(captured.empty()) << "mode " << c.mode;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// SZX

static bytes szx_block(const char* id, const bytes& data) {
    // An SZX block is a 4-character id, then a 32-bit little-endian data size, then the data.
    bytes b(8);
    memcpy(b.data(), id, 4);
    const uint32_t size = (uint32_t)data.size();
    for (int i = 0; i < 4; i++) b[4 + i] = size >> (8 * i);
    append(b, data);
    return b;
}

static bytes szx_file(uint8_t machine) {
    // The signature, version bytes 1 and 4, the machine byte, then a flags byte.
    bytes f = {'Z', 'X', 'S', 'T', 1, 4, machine, 0};
    return f;
}

static bytes szx_creator(const char* name) {
    // The name is zero-padded to 36 bytes. It must be shorter than 36 to leave room.
    bytes c(36, 0);
    memcpy(c.data(), name, strlen(name));
    return c;
}

static bytes szx_registers() {
    // 37 bytes: twelve words from AF to PC, then I, R, IFF1, IFF2 and IM. Each word is stored low
    // byte first, so AF 0xC3A5 must come back unchanged.
    bytes r(37, 0);
    const uint16_t words[] = {0xC3A5, 0xDDEE, 0xBBCC, 0x99AA, 0x8877, 0x5566, 0x3344, 0x1122,
                              0x2468, 0x1357, 0x7FF0, 0x8123};  // AF BC DE HL AF' BC' DE' HL' IX IY SP PC
    for (int i = 0; i < 12; i++) put16(r, 2 * i, words[i]);
    r[24] = 0x3F;
    r[25] = 0x9A;
    r[26] = 3;
    r[27] = 1;
    r[28] = 2;
    return r;
}

static bytes szx_ramp(int page, const bytes& content, bool compressed) {
    // The first byte is the compressed flag, the second is 0, and the third is the bank number.
    bytes b = {uint8_t(compressed), 0, uint8_t(page)};
    if (!compressed) {
        append(b, content);
        return b;
    }
    // compressBound sizes a buffer large enough for the worst case. The result is then trimmed to
    // the length zlib wrote.
    uLongf size = compressBound(content.size());
    bytes z(size);
    EXPECT_EQ(compress2(z.data(), &size, content.data(), content.size(), 9), Z_OK);
    z.resize(size);
    append(b, z);
    return b;
}

TEST(szx, registers_paging_border_and_pages) {
    boot(128, 0);
    scramble_ram();
    bytes file = szx_file(2);
    append(file, szx_block("CRTR", szx_creator("Orvantic test")));
    append(file, szx_block("Z80R", szx_registers()));
    // The border is 3, the 0x7FFD value 0x13, the 0x1FFD value 0, and the port 0xFE value 0x02.
    append(file, szx_block("SPCR", {3, 0x13, 0, 0x02}));
    append(file, szx_block("XXXX", bytes(40, 0xFF)));   // unknown blocks are skipped by size
    // Odd banks are compressed and even banks plain, so both paths load.
    for (int n = 0; n < 8; n++) append(file, szx_block("RAMP", szx_ramp(n, bank_pattern(n), n % 2)));
    ASSERT_EQ(szx_load(file.data(), (int)file.size()), 1);
    EXPECT_EQ(cpu.af, 0xC3A5);
    EXPECT_EQ(cpu.bc, 0xDDEE);
    EXPECT_EQ(cpu.de, 0xBBCC);
    EXPECT_EQ(cpu.hl, 0x99AA);
    EXPECT_EQ(cpu.af2, 0x8877);
    EXPECT_EQ(cpu.bc2, 0x5566);
    EXPECT_EQ(cpu.de2, 0x3344);
    EXPECT_EQ(cpu.hl2, 0x1122);
    EXPECT_EQ(cpu.ix, 0x2468);
    EXPECT_EQ(cpu.iy, 0x1357);
    EXPECT_EQ(cpu.sp, 0x7FF0);
    EXPECT_EQ(cpu.pc, 0x8123);
    EXPECT_EQ(cpu.i, 0x3F);
    EXPECT_EQ(cpu.r, 0x9A);
    EXPECT_EQ(cpu.iff1, 1);
    EXPECT_EQ(cpu.iff2, 1);
    EXPECT_EQ(cpu.im, 2);
    EXPECT_EQ(page128, 0x13);
    // 0x13 & 7 = 3 puts bank 3 at 0xC000, and bit 4 maps ROM 1.
    EXPECT_EQ(MEMr[3], bank(3));
    EXPECT_EQ(MEMr[0], rom + 0x4000);
    EXPECT_EQ(ZXBorderColor, 3) << "the border byte wins over port 0xFE";
    EXPECT_EQ(spk, 0x02);
    for (int n = 0; n < 8; n++) expect_bank(n, bank_pattern(n), n % 2 ? "compressed RAMP" : "plain RAMP");
}

// Only a creator of exactly the first form has A and F swapped in both AF and AF'. A creator block
// that follows it, or none at all, gives the plain reading.
TEST(szx, libspectrum_0_creator_swaps_af) {
    struct {
        std::vector<const char*> creators;  // CRTR blocks before the registers
        uint16_t af, af2;
    } cases[] = {
        {{"libspectrum: 0."}, 0xA5C3, 0x7788},
        {{"libspectrum: 0.5"}, 0xC3A5, 0x8877},
        {{"libspectrum: 0.", "Fuse"}, 0xC3A5, 0x8877},   // a later creator clears the quirk
        {{}, 0xC3A5, 0x8877},
    };
    for (auto& c : cases) {
        boot(48, 0);
        bytes file = szx_file(1);
        for (const char* name : c.creators) append(file, szx_block("CRTR", szx_creator(name)));
        append(file, szx_block("Z80R", szx_registers()));
        ASSERT_EQ(szx_load(file.data(), (int)file.size()), 1);
        EXPECT_EQ(cpu.af, c.af) << c.creators.size();
        EXPECT_EQ(cpu.af2, c.af2) << c.creators.size();
    }
}

TEST(szx, plus2a_locked_48k_paging_selects_rom_3) {
    boot(210, 0);
    bytes file = szx_file(4);
    // Border 1 and 0x7FFD = 0x30 (paging locked, bit 4 set), with 0x1FFD = 0x04 (bit 2 set).
    // Together they select ROM 3 and bank 0.
    append(file, szx_block("SPCR", {1, 0x30, 0x04, 0}));
    ASSERT_EQ(szx_load(file.data(), (int)file.size()), 1);
    EXPECT_EQ(page128, 0x30);
    EXPECT_EQ(page2a, 0x04);
    EXPECT_EQ(MEMr[0], rom + 3 * 0x4000);
    EXPECT_EQ(MEMr[3], bank(0));
}

TEST(szx, damaged_blocks_are_ignored) {
    boot(128, 0);
    scramble_ram();
    const uint16_t pc_before = cpu.pc;
    bytes file = szx_file(2);
    // 20 bytes cannot hold the 37-byte register block, so PC must keep its value from boot.
    append(file, szx_block("Z80R", bytes(20, 0x11)));                // too short to hold the registers
    append(file, szx_block("RAMP", szx_ramp(16, bank_pattern(1), false)));  // no such bank
    // A plain page for bank 4 holding 3 bytes. Only those 3 reach the bank; byte 3 keeps the fill.
    append(file, szx_block("RAMP", {0, 0, 4, 1, 2, 3}));             // short plain page
    bytes bad = szx_ramp(6, bank_pattern(6), true);
    // Flips a byte inside the zlib stream and drops its end. The test only requires that loading
    // goes on.
    bad[40] ^= 0xFF;
    bad.resize(bad.size() - 5);
    append(file, szx_block("RAMP", bad));                           // damaged stream
    append(file, szx_block("RAMP", szx_ramp(7, bank_pattern(7), false)));
    // Removes the last 100 bytes, so the bank 7 block claims more data than the file holds.
    file.resize(file.size() - 100);                                 // last block cut off
    bytes exact(file);
    ASSERT_EQ(szx_load(exact.data(), (int)exact.size()), 1);
    EXPECT_EQ(cpu.pc, pc_before);
    EXPECT_EQ(bank(4)[0], 1);
    EXPECT_EQ(bank(4)[3], 0xEE);
    EXPECT_EQ(bank(7)[0], 0xEE) << "a block cut off by the end of the file is not read";

    bytes header = szx_file(2);
    // The 8 header bytes alone are refused, while one byte more is accepted. A lower-case
    // signature is refused.
    EXPECT_EQ(szx_load(header.data(), 8), 0) << "the signature alone is not enough";
    header.push_back(0);
    EXPECT_EQ(szx_load(header.data(), 9), 1);
    header[0] = 'z';
    EXPECT_EQ(szx_load(header.data(), 9), 0);
}

// The machine byte follows the version bytes; the flags byte after it says nothing of the model.
// Taken from the wrong byte, a 48K snapshot ran on a 16K machine: its program and stack in the
// upper 32K read as nothing and the ROM soon started afresh.
TEST(szx, header_machine_byte_chooses_the_model_the_program_runs_on) {
    struct {
        uint8_t machine;
        int model;
    } models[] = {{0, 16}, {1, 48}, {2, 128}, {3, 200}, {4, 210}, {5, 300}, {7, -128}, {9, 0}};
    // Each machine byte must map to the same model whether the flags byte after it is 0 or 1. The
    // 40-byte header is zero past the first 8 bytes.
    for (auto& m : models) {
        for (uint8_t flags : {0, 1}) {
            bytes header = szx_file(m.machine);
            header[7] = flags;
            header.resize(40);
            EXPECT_EQ(guess(header.data(), (int)header.size()), m.model) << "machine " << int(m.machine) << " flags " << int(flags);
        }
    }

    // LD HL,0xC000 / loop: INC (HL) / JR loop, at 0x8000: code and data only a 48K machine has.
    bytes code_bank(0x4000, 0);
    // The program sits at the start of bank 2, which is 0x8000 on a 48K.
    const bytes code = {0x21, 0x00, 0xC0, 0x34, 0x18, 0xFD};
    memcpy(code_bank.data(), code.data(), code.size());
    bytes registers(37, 0);
    put16(registers, 20, 0xFF00);  // SP
    put16(registers, 22, 0x8000);  // PC
    // Both IFF bytes stay 0, so no interrupt breaks into the loop.
    registers[28] = 1;             // IM 1, interrupts off
    bytes file = szx_file(1);
    append(file, szx_block("Z80R", registers));
    // Border 7, 0x7FFD 0, 0x1FFD 0, port 0xFE 7.
    append(file, szx_block("SPCR", {7, 0, 0, 7}));
    append(file, szx_block("RAMP", szx_ramp(5, bytes(0x4000, 0), true)));
    append(file, szx_block("RAMP", szx_ramp(2, code_bank, true)));
    append(file, szx_block("RAMP", szx_ramp(0, bytes(0x4000, 0), true)));
    // The machine boots as a 128K, so the loader must switch it to a 48K from the header.
    boot(128, 0);
    ASSERT_EQ(loadbin_(file.data(), (int)file.size(), 1), load_state);
    EXPECT_EQ(ZX, 48);
    uint8_t counted = 0;
    for (int n = 0; n < 50; n++) {
        frame(1, 1);
        // Instructions start at 0x8003 and 0x8004, and 0x8006 is allowed too. A PC outside
        // 0x8003–0x8006 means the program was lost.
        ASSERT_GE(cpu.pc, 0x8003) << "frame " << n << ": the program left its loop";
        ASSERT_LE(cpu.pc, 0x8006) << "frame " << n << ": the program left its loop";
        // One read can catch the counter as it wraps to 0, so the samples are ORed over 50 frames.
        counted |= peek(0xC000);
    }
    EXPECT_NE(counted, 0) << "the loop counts in the upper 16K";
}

// ---------------------------------------------------------------------------------------------
// Sample snapshots


static bool screen_has_content() {
    // The screen lives in bank 7 when bit 3 of 0x7FFD is set, and in bank 5 otherwise. Its 6912
    // bytes are 6144 of pixels and 768 of attributes. The screen counts as drawn if any byte
    // differs from the first.
    const uint8_t* screen = bank(page128 & 8 ? 7 : 5);
    for (int i = 0; i < 6912; i++)
        if (screen[i] != screen[0]) return true;
    return false;
}

TEST(samples, load_with_a_plausible_screen) {
    struct {
        const char* name;
        int model;
        int (*reader)(const uint8_t*, int);
    } cases[] = {
        {"snapshots/sna/p48k.sna", 48, sna_load},
        {"snapshots/sna/p128.sna", 128, sna_load},
        {"snapshots/z80/p16k.z80", 16, z80_load},
        {"snapshots/z80/p128.z80", 128, z80_load},
        {"snapshots/z80/pplus2a40.z80", 210, z80_load},
        {"snapshots/z80/hires128.z80", 128, z80_load},
        {"synthetic/snapshots/p48k_v1_compressed.z80", 48, z80_load},
        {"synthetic/snapshots/p48k_v3_rawpages.z80", 48, z80_load},
        {"libspectrum-tests/random.szx", 48, szx_load},
        {"synthetic/snapshots/p128.szx", 128, szx_load},
    };
    for (auto& c : cases) {
        const bytes file = shared_media_file(c.name);
        ASSERT_FALSE(file.empty()) << c.name;
        // Only the Z80 files are checked against `z80_guess`; the others are loaded on the listed
        // model directly.
        if (c.reader == z80_load) {
            EXPECT_EQ(z80_guess(file.data(), (int)file.size()), c.model) << c.name;
        }
        boot(c.model, 0);
        // RAM is zeroed, so a reader that wrote nothing leaves a uniform screen and fails.
        memset(mem, 0, 0x40000);
        ASSERT_EQ(c.reader(file.data(), (int)file.size()), 1) << c.name;
        EXPECT_TRUE(screen_has_content()) << c.name;
    }
}

// The synthetic files hold one machine state in every format.
TEST(samples, one_state_in_every_format) {
    struct capture {
        bytes ram;
        uint16_t pc, sp, af, hl2, iy;
        uint8_t r, im;
    };
    // Each file is loaded on a fresh 48K with zeroed RAM. The lambda records a few registers and
    // the 48 KiB of RAM in address order.
    auto load = [](const char* name, int (*reader)(const uint8_t*, int)) {
        const bytes file = shared_media_file(name);
        boot(48, 0);
        memset(mem, 0, 0x40000);
        EXPECT_EQ(reader(file.data(), (int)file.size()), 1) << name;
        capture c{{}, cpu.pc, cpu.sp, cpu.af, cpu.hl2, cpu.iy, cpu.r, cpu.im};
        for (int n : {5, 2, 0}) c.ram.insert(c.ram.end(), bank(n), bank(n) + 0x4000);
        return c;
    };
    const capture sna = load("snapshots/sna/p48k.sna", sna_load);
    struct {
        const char* name;
        int (*reader)(const uint8_t*, int);
    } others[] = {
        {"synthetic/snapshots/p48k_v1_compressed.z80", z80_load},
        {"synthetic/snapshots/p48k_v1_uncompressed.z80", z80_load},
        {"synthetic/snapshots/p48k_v2.z80", z80_load},
        {"synthetic/snapshots/p48k_v3.z80", z80_load},
        {"synthetic/snapshots/p48k.szx", szx_load},
        {"synthetic/snapshots/p48k_uncompressed.szx", szx_load},
    };
    for (auto& o : others) {
        const capture c = load(o.name, o.reader);
        EXPECT_EQ(c.pc, sna.pc) << o.name;
        EXPECT_EQ(c.sp, sna.sp) << o.name;
        EXPECT_EQ(c.af, sna.af) << o.name;
        EXPECT_EQ(c.hl2, sna.hl2) << o.name;
        EXPECT_EQ(c.iy, sna.iy) << o.name;
        EXPECT_EQ(c.r, sna.r) << o.name;
        EXPECT_EQ(c.im, sna.im) << o.name;
        // The SNA reader wipes the two stack bytes PC was popped from; the others keep them.
        const size_t popped = (uint16_t)(sna.sp - 2) - 0x4000;
        int differing = 0;
        // Each comparison adds 1 when a byte differs outside the two popped bytes.
        for (size_t i = 0; i < c.ram.size(); i++) differing += c.ram[i] != sna.ram[i] && i != popped && i != popped + 1;
        EXPECT_EQ(differing, 0) << o.name;
    }
}
