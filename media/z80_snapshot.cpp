// Z80 snapshots, versions 1 to 3: a 30-byte register header, then either 48K of RAM (version 1)
// or an additional header and a list of 16 KiB memory pages, each optionally run-length coded.
#include "media/snapshots.h"
#include "machine/display.h"
#include "machine/ports.h"
#include "machine/sound.h"
#include "support/startup.h"
#include <cstring>

constexpr int z80_v1_header = 30;
constexpr int z80_max_pages = 16;

// Header fields read past the end of a short file read as 0.
struct z80_file {
    const uint8_t* data;
    int length;
    uint8_t at(int i) const { return i < length ? data[i] : 0; }
    uint16_t le16(int i) const { return at(i) | at(i + 1) << 8; }
    // Bit 0 R bit 7, bits 1-3 border, bit 5 version 1 RAM compressed; 255 means 1.
    uint8_t flags() const { return at(12) == 255 ? 1 : at(12); }
};

// Emits `count` copies of `value`, as far as the destination holds them.
static int unrle_fill(uint8_t* destination, int produced, int capacity, int count, uint8_t value) {
    const int n = count < capacity - produced ? count : capacity - produced;
    memset(destination + produced, value, n);
    return produced + n;
}

// ED ED n v stands for n copies of v; everything else, a lone ED included, for itself.
static int unrle_decode(uint8_t* destination, int capacity, const uint8_t* source, int length) {
    memset(destination, 0, capacity);
    int produced = 0;
    for (int i = 0; i < length && produced < capacity;) {
        if (source[i] == 0xED && i + 1 < length && source[i + 1] == 0xED) {
            if (i + 3 >= length) break;  // a run cut off by the end of the data
            produced = unrle_fill(destination, produced, capacity, source[i + 2], source[i + 3]);
            i += 4;
        } else {
            destination[produced++] = source[i++];
        }
    }
    return produced;
}

static int unrle_copy(uint8_t* destination, int capacity, const uint8_t* source, int length) {
    const int n = length < capacity ? length : capacity;
    memcpy(destination, source, n);
    return n;
}

int z80_unrle(int type, uint8_t* destination, const uint8_t* source, int length) {
    if (!destination || !source || length < 0) return 0;
    switch (type) {
    case 0: return unrle_copy(destination, 0xC000, source, length);
    case 1: return unrle_decode(destination, 0xC000, source, length);
    case 3: return unrle_copy(destination, 0x4000, source, length);
    case 4: return unrle_decode(destination, 0x4000, source, length);
    }
    return 0;
}

static void z80_registers(const z80_file& f) {
    const uint8_t flags = f.flags();
    cpu.af = f.at(0) << 8 | f.at(1);
    cpu.bc = f.le16(2);
    cpu.hl = f.le16(4);
    cpu.sp = f.le16(8);
    cpu.i = f.at(10);
    cpu.r = (f.at(11) & 0x7F) | (flags & 1) << 7;
    cpu.de = f.le16(13);
    cpu.bc2 = f.le16(15);
    cpu.de2 = f.le16(17);
    cpu.hl2 = f.le16(19);
    cpu.af2 = f.at(21) << 8 | f.at(22);
    cpu.iy = f.le16(23);
    cpu.ix = f.le16(25);
    cpu.iff1 = f.at(27) != 0;
    cpu.iff2 = f.at(28) != 0;
    const uint8_t im = f.at(29);
    cpu.im = im == 255 ? 1 : (im & 3) == 3 ? 2 : im & 3;
    const uint8_t border = (flags >> 1) & 7;
    ZXBorderColor = border;
    outport(0xFE, border);
}

// Banks 5, 2 and 0 in a row; a short plain file fills only what it holds.
static void z80_version1_memory(const z80_file& f) {
    static uint8_t ram[0xC000];
    const int available = f.length > z80_v1_header ? f.length - z80_v1_header : 0;
    const int compressed = f.flags() & 0x20;
    const uint8_t* source = available ? f.data + z80_v1_header : f.data;
    const int produced = z80_unrle(compressed ? 1 : 0, ram, source, available);
    const int count = compressed ? 0xC000 : produced;
    static constexpr int banks[3] = {5, 2, 0};
    for (int i = 0; i < 3 && i * 0x4000 < count; i++) {
        const int n = count - i * 0x4000 < 0x4000 ? count - i * 0x4000 : 0x4000;
        memcpy(mem + banks[i] * 0x4000, ram + i * 0x4000, n);
    }
}

// RAM bank of a page number, or -1 for a page this model does not have.
static int z80_page_bank(int page) {
    if (ZX >= 128) return page >= 3 && page <= 10 ? page - 3 : -1;
    switch (page) {
    case 8: return 5;
    case 4: return 2;
    case 5: return 0;
    }
    return -1;
}

static void z80_pages(const z80_file& f, int offset) {
    for (int n = 0; n < z80_max_pages && offset < f.length; n++) {
        const uint16_t stored = f.le16(offset);
        const int bank = z80_page_bank(f.at(offset + 2));
        const int start = offset + 3;
        const int size = stored == 0xFFFF ? 0x4000 : stored;
        offset = start + size;
        if (bank < 0 || start >= f.length) continue;
        const int available = size < f.length - start ? size : f.length - start;
        z80_unrle(stored == 0xFFFF ? 3 : 4, mem + bank * 0x4000, f.data + start, available);
    }
}

static void z80_hardware(const z80_file& f, int extra) {
    if (ZX < 128) return;
    for (int r = 0; r < 16; r++) {
        ay_select(r);
        ay_write(f.at(39 + r));
    }
    ay_select(f.at(38) & 15);
    if (extra == 55) port_0x1ffd(f.at(86));
    port_0x7ffd(f.at(35));
    snapshot_paging_settle();
}

int z80_load(const uint8_t* data, int length) {
    if (!data || length <= 0) return 0;
    const z80_file f{data, length};
    const uint16_t pc = f.le16(6);
    if (pc) {
        cpu.pc = pc;
        z80_version1_memory(f);
    } else {
        const int extra = f.le16(30);
        cpu.pc = f.le16(32);
        z80_hardware(f, extra);
        z80_pages(f, z80_v1_header + 2 + extra);
    }
    z80_registers(f);
    snapshot_restart_cpu();
    return 1;
}

// Data that no other reader took is read as a Z80 snapshot only when its header could be one:
// both interrupt flip-flops 0 or 1, the flags byte within its defined bits (or the 255 that old
// writers left), and for versions 2 and 3 an additional header of a known length. Text and
// other files fail at least one of these.
int z80_plausible(const uint8_t* data, int length) {
    if (!data || length < z80_v1_header) return 0;
    const z80_file f{data, length};
    if (f.at(27) > 1 || f.at(28) > 1) return 0;
    if (f.at(12) != 255 && f.at(12) & 0xC0) return 0;
    if (f.le16(6)) return 1;
    const int extra = f.le16(30);
    return extra == 23 || extra == 54 || extra == 55;
}

// Model by hardware mode: as saved, and with the modified-hardware flag (bit 7 of byte 37).
struct z80_mode_models {
    int plain, modified;
};
static constexpr z80_mode_models z80_modes[17] = {
    {48, 16}, {48, 16}, {48, 16},  // 0-2: 48K, with Interface 1, SamRam
    {128, 200}, {128, 200},        // 3-4: 128K
    {128, 200}, {128, 200},        // 5-6: 128K with interfaces; 48K under a version 2 header
    {300, 210}, {300, 210},        // 7-8: +3
    {-128, -128},                  // 9: Pentagon 128
    {0, 0}, {0, 0},                // 10-11: Scorpion, Didaktik
    {200, 200}, {210, 210},        // 12: +2, 13: +2A
    {0, 0}, {0, 0}, {0, 0},        // 14-16: Timex machines
};

int z80_guess(const uint8_t* data, int length) {
    if (!data || length <= 0) return 0;
    const z80_file f{data, length};
    if (f.le16(6)) return 48;
    const int extra = f.le16(30);
    if (extra != 23 && extra != 54 && extra != 55) alert("Warning", va(".z80 unknown version: %d\n", extra));
    const int mode = f.at(34);
    if (mode >= 17) return 48;
    if ((mode == 5 || mode == 6) && extra == 23) return 48;
    const int model = f.at(37) & 0x80 ? z80_modes[mode].modified : z80_modes[mode].plain;
    if (!model) alert("Warning", va(".z80 submodel not supported: %d", mode));
    return model;
}
