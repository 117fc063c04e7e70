// SNA snapshots: a 27-byte register header and the RAM, 48K or 128K.
#include "media/snapshots.h"
#include "machine/display.h"
#include "machine/ports.h"
#include <cstring>

constexpr int sna_header = 27;
constexpr int sna_48k_length = sna_header + 3 * 0x4000;       // 49179
constexpr int sna_128k_length = sna_48k_length + 4 + 5 * 0x4000;  // 131103
constexpr int sna_128k_long_length = sna_128k_length + 0x4000;    // 147487: the paged bank stored twice

static uint16_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
static uint8_t* bank(int n) { return mem + n * 0x4000; }
static uint8_t peek(uint16_t addr) { return MEMr[addr >> 14][addr & 0x3FFF]; }
static void poke(uint16_t addr, uint8_t value) { MEMw[addr >> 14][addr & 0x3FFF] = value; }

static void sna_registers(const uint8_t* h) {
    cpu.i = h[0];
    cpu.hl2 = le16(h + 1);
    cpu.de2 = le16(h + 3);
    cpu.bc2 = le16(h + 5);
    cpu.af2 = le16(h + 7);
    cpu.hl = le16(h + 9);
    cpu.de = le16(h + 11);
    cpu.bc = le16(h + 13);
    cpu.iy = le16(h + 15);
    cpu.ix = le16(h + 17);
    cpu.iff1 = cpu.iff2 = (h[19] >> 2) & 1;
    cpu.r = h[20];
    cpu.af = le16(h + 21);
    cpu.sp = le16(h + 23);
    cpu.im = (h[25] & 3) == 3 ? 2 : h[25] & 3;
}

// A 48K snapshot was taken inside an interrupt: PC sits on the stack, where the saving program
// left it, and is popped (the stack bytes are wiped when they are in RAM).
static void sna_pop_pc() {
    const uint16_t sp = cpu.sp;
    cpu.pc = peek(sp) | peek(sp + 1) << 8;
    if (sp < 0x4000) {
        cpu.sp = sp + 2;
        return;
    }
    poke(sp, 0);
    poke(sp + 1, 0);
    if (sp <= 0xFFFD) cpu.sp = sp + 2;
}

// The bank paged at 0xC000 came as the third block; the others follow in ascending order.
static void sna_128k_banks(const uint8_t* data, int length) {
    const uint8_t paged = data[sna_48k_length + 2] & 7;
    if (paged) memcpy(bank(paged), bank(0), 0x4000);
    int offset = sna_48k_length + 4;
    static constexpr int rest[6] = {0, 1, 3, 4, 6, 7};
    for (int n : rest) {
        if (n == paged) continue;
        if (offset + 0x4000 > length) break;
        memcpy(bank(n), data + offset, 0x4000);
        offset += 0x4000;
    }
}

int sna_load(const uint8_t* data, int length) {
    if (!data) return 0;
    if (length != sna_48k_length && length != sna_128k_length && length != sna_128k_long_length) return 0;
    page128 = 0;
    if (ZX >= 128) port_0x7ffd_unguarded(0x30);
    sna_registers(data);
    const uint8_t border = data[26] & 7;
    ZXBorderColor = border;
    memcpy(bank(5), data + sna_header, 0x4000);
    memcpy(bank(2), data + sna_header + 0x4000, 0x4000);
    memcpy(bank(0), data + sna_header + 0x8000, 0x4000);
    if (length == sna_48k_length) {
        sna_pop_pc();
    } else {
        const uint8_t* tail = data + sna_48k_length;
        cpu.pc = le16(tail);
        page128 = 0;
        if (ZX >= 128) port_0x7ffd_unguarded(tail[2]);
        sna_128k_banks(data, length);
        if (tail[3]) MEMr[0] = rom + 0x8000;  // the TR-DOS ROM was paged in
    }
    outport(0xFE, border);
    snapshot_restart_cpu();
    return 1;
}
