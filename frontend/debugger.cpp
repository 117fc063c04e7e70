// Debugger overlay: registers, paging, RAM bank checksums and a disassembly drawn into the dbg
// layer every pass while the debugger is on. Reading memory for it never changes the machine.
#include "frontend/debugger.h"
#include "frontend/app.h"
#include "frontend/ui.h"
#include "kits/z80/z80dasm.h"
#include "machine/display.h"
#include "machine/fdc.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include "media/rom_patches.h"
#include "support/bitmap.h"
#include "support/settings.h"
#include "support/util.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

uint16_t dasm_pc;                       // next byte the disassembler reads
char dasm_str[129];                     // mnemonic text, zero-terminated
static int dasm_len;                    // characters in dasm_str
static char regs_text[2000];            // last register dump
static char dis_text[2000];             // last listing

static uint8_t peek(uint16_t address) { return MEMr[address >> 14][address & 0x3FFF]; }

uint8_t z80dasm_read(void*) { return peek(dasm_pc++); }

void z80dasm_write(char c, void*) {
    if (dasm_len >= 128) return;
    dasm_str[dasm_len++] = c;
    dasm_str[dasm_len] = 0;
}

// ROM selected, screen bank shown, the bank at 0x8000 (always 2) and the bank at 0xC000.
static const char* memory_digits() {
    return va("%d%d%d%d", (page128 >> 4) & 1, (page128 & 8) ? 7 : 5, 2, page128 & 7);
}

const char* z80dasm(uint16_t address) {
    dasm_pc = address;
    dasm_len = 0;
    dasm_str[0] = 0;
    const int length = (uint16_t)(z80dasm_op(address, z80dasm_read, z80dasm_write, nullptr) - address);
    char bytes[3 * 8] = "";
    for (int i = 0, at = 0; i < length && i < 7; i++)
        at += snprintf(bytes + at, sizeof(bytes) - at, "%s%02X", i ? " " : "", peek((uint16_t)(address + i)));
    return va("%d%s %04X: %-13s  %s", length, memory_digits(), address, dasm_str, bytes);
}

// Appends to a fixed buffer, dropping what does not fit.
static void append(char* buffer, size_t size, const char* format, ...) {
    const size_t used = strlen(buffer);
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
}

const char* dis(uint16_t address, int count) {
    dis_text[0] = 0;
    for (int i = 0; i < count; i++) {
        const char* line = z80dasm(address);
        append(dis_text, sizeof(dis_text), "%s\n", line + 1);
        address = (uint16_t)(address + (line[0] - '0'));
    }
    return dis_text;
}

static uint64_t fnv1a(const uint8_t* bytes, int length) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (int i = 0; i < length; i++) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

// A bank's checksum byte: 00 while the bank is all zero.
static uint8_t bank_checksum(int bank) {
    static const uint64_t zero_bank = 0x9c1bda7f8c872325ull;  // FNV-1a of 16384 zero bytes
    return (uint8_t)((fnv1a(mem + bank * 0x4000, 0x4000) ^ zero_bank) >> 56);
}

const char* regs(const char* heading) {
    const z80_t& r = cpu;
    regs_text[0] = 0;
    const size_t size = sizeof(regs_text);
    if (heading) append(regs_text, size, "\n--- %s ---\n", heading);
    append(regs_text, size, "af:%04x,af'%04x,bc:%04x,bc':%04x,pc:%04x,SZYHXPNC\n", r.af, r.af2, r.bc, r.bc2, r.pc);
    append(regs_text, size, "de:%04x,de'%04x,hl:%04x,hl':%04x,sp:%04x,", r.de, r.de2, r.hl, r.hl2, r.sp);
    for (int bit = 7; bit >= 0; bit--) append(regs_text, size, "%d", (r.f >> bit) & 1);
    append(regs_text, size, "\n");
    append(regs_text, size, "iff%04x,im:%04x,ir:%02x%02x,ix :%04x,iy:%04x\n", r.iff1 * 256 + r.iff2, r.im, r.i, r.r,
           r.ix, r.iy);
    append(regs_text, size, "ay reg%X ", ay_current_reg & 15);
    for (int i = 0; i < 16; i++) append(regs_text, size, "%02x", ay_registers[i] & 0xFF);
    append(regs_text, size, "\nmem%s%s", memory_digits(), (page128 & 0x20) ? "!" : " ");
    for (int bank = 0; bank < 16; bank++) append(regs_text, size, "%02x", bank_checksum(bank));
    append(regs_text, size, "\nFE:%02x 2A:%02x 128:%02x LED:%d MOD:%02x\n", ZXBorderColor, page2a, page128,
           fdc.motor ? 1 : 0, rom_patches & 0xFF);
    return regs_text;
}

void debugger_frame() {
    if (!dbg) return;
    if (!ZX_DEBUG) {
        bitmap_clear(dbg, 0);
        return;
    }
    bitmap_clear(dbg, rgba(0, 0, 0, 128));
    ui_colors[1] = ui_ff;  // a coloured notice may have left its ink
    ui_print(dbg, 5, 22, ui_colors, status);
    ui_print(dbg, 5, 38, ui_colors, regs(nullptr));
    ui_print(dbg, 5, 93, ui_colors, dis(cpu.pc, 22));
}
