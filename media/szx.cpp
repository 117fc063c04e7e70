// SZX (ZX-State) snapshots: an 8-byte header, then blocks of a 4-character ID, a 32-bit size
// and the data. Only the creator, the registers, the paging ports and the RAM pages are taken.
#include "media/snapshots.h"
#include "machine/display.h"
#include "machine/ports.h"
#include <zlib.h>
#include <cstring>

constexpr int szx_header = 8;
constexpr int szx_block_header = 8;
constexpr int szx_z80r_used = 29;   // register block bytes read
constexpr int szx_spcr_used = 4;
constexpr int szx_ramp_header = 3;  // flags word, page number
constexpr int szx_banks = 0x40000 / 0x4000;

static uint16_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Early libspectrum versions stored AF and AF' with A first.
static int szx_af_swapped;

static void szx_creator(const uint8_t* block, uint32_t size) {
    static const char quirky[16] = "libspectrum: 0.";
    szx_af_swapped = size >= 16 && !memcmp(block, quirky, 16);
}

static uint16_t szx_af(const uint8_t* p) { return szx_af_swapped ? p[0] << 8 | p[1] : le16(p); }

static int szx_registers(const uint8_t* block, uint32_t size) {
    if (size < szx_z80r_used) return 0;
    cpu.af = szx_af(block);
    cpu.bc = le16(block + 2);
    cpu.de = le16(block + 4);
    cpu.hl = le16(block + 6);
    cpu.af2 = szx_af(block + 8);
    cpu.bc2 = le16(block + 10);
    cpu.de2 = le16(block + 12);
    cpu.hl2 = le16(block + 14);
    cpu.ix = le16(block + 16);
    cpu.iy = le16(block + 18);
    cpu.sp = le16(block + 20);
    cpu.pc = le16(block + 22);
    cpu.i = block[24];
    cpu.r = block[25];
    cpu.iff1 = block[26] != 0;
    cpu.iff2 = block[27] != 0;
    cpu.im = block[28];
    return 1;
}

static void szx_paging(const uint8_t* block, uint32_t size) {
    if (size < szx_spcr_used) return;
    if (ZX >= 128) port_0x7ffd_unguarded(block[1]);
    port_0x1ffd(block[2]);
    snapshot_paging_settle();
    outport(0xFE, block[3]);
    ZXBorderColor = block[0] & 7;
}

// Inflates a page into its bank; a damaged stream leaves what it produced.
static void szx_inflate(uint8_t* bank, const uint8_t* source, uint32_t size) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return;
    z.next_in = const_cast<uint8_t*>(source);
    z.avail_in = size;
    z.next_out = bank;
    z.avail_out = 0x4000;
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
}

static void szx_ram_page(const uint8_t* block, uint32_t size) {
    if (size < szx_ramp_header) return;
    const int compressed = le16(block) & 1;
    const int page = block[2];
    if (page >= szx_banks) return;
    uint8_t* bank = mem + page * 0x4000;
    const uint8_t* source = block + szx_ramp_header;
    const uint32_t stored = size - szx_ramp_header;
    if (compressed) szx_inflate(bank, source, stored);
    else memcpy(bank, source, stored < 0x4000 ? stored : 0x4000);
}

int szx_load(const uint8_t* data, int length) {
    if (!data || length <= szx_header || memcmp(data, "ZXST", 4)) return 0;
    szx_af_swapped = 0;
    int registers = 0;
    for (int64_t offset = szx_header; offset + szx_block_header <= length;) {
        const uint8_t* id = data + offset;
        const uint32_t size = le32(id + 4);
        const uint8_t* block = id + szx_block_header;
        if (size > length - offset - szx_block_header) break;  // a block cut off by the end of the file
        offset += szx_block_header + (int64_t)size;
        if (!memcmp(id, "CRTR", 4)) szx_creator(block, size);
        else if (!memcmp(id, "Z80R", 4)) registers |= szx_registers(block, size);
        else if (!memcmp(id, "SPCR", 4)) szx_paging(block, size);
        else if (!memcmp(id, "RAMP", 4)) szx_ram_page(block, size);
    }
    if (registers) snapshot_restart_cpu();
    return 1;
}
