// The state file: the machine in a flat sequence of big-endian 16-bit words.
//
//   "Xp" 0x31 0x1A, model, flags (bit 15 turbo loader patch in the ROM, bit 1 Pentagon, bit 0 issue 2)
//   AF AF' BC BC' DE DE' HL HL', IFF1 IFF2 IM, I:R, IX IY PC SP WZ, decoder step, pins (8 bytes)
//   ports: (port, value) pairs that rebuild the devices when written back, ended by port 0
//   ROM: 4 blocks and RAM: 16 blocks, each a length word (at most 16384) and its bytes
//   media: a count (at most 16), a header per medium (length high, length low, tape position
//   x 65535), then their bytes as they were mounted
//   then sections, each a 4-character tag, a 32-bit length and its bytes; a reader skips tags it
//   does not know, and a file that ends before them (an older one) simply has none:
//   "DISK" both disk controllers and the disks in their drives, as programs left them (written
//   only while a disk is in a drive)
#include "media/state.h"
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "machine/display.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/sound.h"
#include "media/media.h"
#include "media/disk_state.h"
#include "media/rom_patches.h"
#include "media/snapshots.h"
#include "media/tape_deck.h"
#include "support/settings.h"
#include "support/archive.h"
#include "support/startup.h"

constexpr uint8_t state_magic[4] = {0x58, 0x70, 0x31, 0x1A};
constexpr int state_block = 0x4000;     // ROM and RAM travel in blocks of 16 KiB

// Register pairs in file order.
static std::array<uint16_t*, 8> state_pairs() {
    return {&cpu.af, &cpu.af2, &cpu.bc, &cpu.bc2, &cpu.de, &cpu.de2, &cpu.hl, &cpu.hl2};
}
static std::array<uint16_t*, 5> state_registers() {
    return {&cpu.ix, &cpu.iy, &cpu.pc, &cpu.sp, &cpu.wz};
}

uint16_t state_tape_word(double position) {
    if (!(position > 0.0)) return 0;   // NaN too
    return position < 1.0 ? (uint16_t)(65535.0 * position) : 65535;
}

int state_tape_entry(uint16_t word, int entries) {
    return entries > 1 ? (int)(word / 65535.0 * (entries - 1)) : 0;
}

// ---------------------------------------------------------------------------------------
// Writing

struct state_writer {
    FILE* file;
    int bytes;       // written so far
    bool failed;     // a write fell short
};

static void put_bytes(state_writer& w, const void* data, size_t size) {
    const size_t written = fwrite(data, 1, size, w.file);
    w.bytes += (int)written;
    w.failed |= written != size;
}

static void put16(state_writer& w, unsigned value) {
    const uint8_t word[2] = {(uint8_t)(value >> 8), (uint8_t)value};
    put_bytes(w, word, 2);
}

static void put_port(state_writer& w, uint16_t port, unsigned value) {
    put16(w, port);
    put16(w, value);
}

// The writes that bring the devices back. The AY registers start after the selected one, so the
// selected register is selected again when the list is written back.
static void export_ports(state_writer& w) {
    put_port(w, 0x00FE, ZXBorderColor);
    if (ZX >= 210) put_port(w, 0x1FFD, page2a);
    if (ZX >= 128) {
        put_port(w, 0x7FFD, page128);
        for (int i = 1; i <= 16; i++) {
            const int reg = (ay_current_reg + i) & 15;
            put_port(w, 0xFFFD, reg);
            put_port(w, 0xBFFD, ay_registers[reg] & 0xFF);
        }
    }
    if (ZX_ULAPLUS && ulaplus_enabled) {
        put_port(w, 0xBF3B, 0x40);
        put_port(w, 0xFF3B, 1);
        for (int i = 0; i < 64; i++) {
            put_port(w, 0xBF3B, i);
            put_port(w, 0xFF3B, ulaplus_registers[i]);
        }
    }
    put16(w, 0);
}

static void export_blocks(state_writer& w, const uint8_t* memory, int blocks) {
    for (int i = 0; i < blocks; i++) {
        put16(w, state_block);
        put_bytes(w, memory + i * state_block, state_block);
    }
}

static void export_media(state_writer& w) {
    put16(w, medias);
    for (int i = 0; i < medias; i++) {
        put16(w, (uint32_t)media[i].length >> 16);
        put16(w, media[i].length & 0xFFFF);
        put16(w, state_tape_word(media[i].position));
    }
    for (int i = 0; i < medias; i++) put_bytes(w, media[i].data, media[i].length);
}

static void export_section(state_writer& w, const char* tag, const std::vector<uint8_t>& bytes) {
    put_bytes(w, tag, 4);
    put16(w, (uint32_t)bytes.size() >> 16);
    put16(w, bytes.size() & 0xFFFF);
    put_bytes(w, bytes.data(), bytes.size());
}

// The disks are kept with what programs wrote to them: the media list holds only the files as
// they were loaded. A machine without disks writes no section.
static void export_sections(state_writer& w) {
    if (!disks_inserted()) return;
    std::vector<uint8_t> disks;
    disks_export(disks);
    export_section(w, "DISK", disks);
}

int export_state(FILE* file) {
    if (!file) return 0;
    state_writer w{file, 0, false};
    put_bytes(w, state_magic, sizeof state_magic);
    put16(w, ZX);
    put16(w, (rom_patches & 1) << 15 | (ZX_PENTAGON ? 2 : 0) | (issue2 & 1));
    for (uint16_t* pair : state_pairs()) put16(w, *pair);
    put16(w, cpu.iff1 != 0);
    put16(w, cpu.iff2 != 0);
    put16(w, cpu.im);
    put16(w, cpu.i << 8 | cpu.r);
    for (uint16_t* reg : state_registers()) put16(w, *reg);
    put16(w, cpu.step);
    uint8_t pin_bytes[8];
    for (int i = 0; i < 8; i++) pin_bytes[i] = (uint8_t)(pins >> (56 - 8 * i));
    put_bytes(w, pin_bytes, sizeof pin_bytes);
    export_ports(w);
    export_blocks(w, rom, 4);
    export_blocks(w, mem, 16);
    export_media(w);
    export_sections(w);
    w.failed |= fflush(file) != 0;
    if (!w.failed) return w.bytes;
    alert("Warning", "export errors");
    return 0;
}

// ---------------------------------------------------------------------------------------
// Reading

struct state_reader {
    FILE* file;
    bool failed;     // a read fell short or met a value out of bounds; everything after is skipped
};

static bool get_bytes(state_reader& r, void* data, size_t size) {
    if (!r.failed && fread(data, 1, size, r.file) != size) r.failed = true;
    return !r.failed;
}

static uint16_t get16(state_reader& r) {
    uint8_t word[2];
    return get_bytes(r, word, 2) ? word[0] << 8 | word[1] : 0;
}

static bool state_model_known(int model) {
    for (int known : {16, 48, 128, 200, 210, 300})
        if (model == known) return true;
    return false;
}

// The file keeps the CPU between two instructions: the opcode fetch has begun (T1 done) and the
// decoder step says so. The fetch goes on from there. Any other step, written in the middle of an
// instruction or damaged, restarts the instruction at PC rather than handing the decoder a step
// it might not have. INT is left low: its timing lives in the frame driver, not in the file.
static void import_cpu_resume(uint16_t step, uint64_t file_pins) {
    z80_prefetch(&cpu, cpu.pc);
    const uint16_t restart = cpu.step;
    cpu.step = step;
    if (!z80_opdone(&cpu)) cpu.step = restart;
    cpu.halted = (file_pins & Z80_HALT) != 0;
    cpu.nmi_line = (file_pins & Z80_NMI) != 0;   // the NMI level is no new edge
    pins = file_pins & ~Z80_INT;
}

static void import_registers(state_reader& r) {
    for (uint16_t* pair : state_pairs()) *pair = get16(r);
    cpu.iff1 = get16(r) != 0;
    cpu.iff2 = get16(r) != 0;
    cpu.im = (uint8_t)get16(r);
    const uint16_t ir = get16(r);
    cpu.i = ir >> 8;
    cpu.r = ir & 0xFF;
    for (uint16_t* reg : state_registers()) *reg = get16(r);
    const uint16_t step = get16(r);
    uint8_t pin_bytes[8] = {};
    get_bytes(r, pin_bytes, sizeof pin_bytes);
    uint64_t file_pins = 0;
    for (uint8_t b : pin_bytes) file_pins = file_pins << 8 | b;
    import_cpu_resume(step, file_pins);
}

// Each pair is written back to its port, except 0x7FFD: its paging is applied even when the
// value locks it, so a locked machine comes back with its banks and ROM. The AY register selected
// last is selected again at the end, as ULAplus writes select AY registers too (Fuller Box decoding).
static void import_ports(state_reader& r) {
    int ay_selected = -1;
    for (uint16_t port = get16(r); port && !r.failed; port = get16(r)) {
        const uint8_t value = (uint8_t)get16(r);
        if (r.failed) return;
        if (port == 0x7FFD) {
            if (ZX < 128) continue;
            port_0x7ffd_unguarded(value);
            snapshot_paging_settle();
            continue;
        }
        if (port == 0x00FE) ZXBorderColor = value & 7;
        if (port == 0x1FFD) page2a = value;
        outport(port, value);
        if (port == 0xFFFD) ay_selected = value;
    }
    if (ay_selected >= 0) port_0xfffd(ay_selected);
}

static void import_blocks(state_reader& r, uint8_t* memory, int blocks) {
    for (int i = 0; i < blocks && !r.failed; i++) {
        const uint16_t length = get16(r);
        if (length > state_block) r.failed = true;
        else get_bytes(r, memory + i * state_block, length);
    }
}

// A medium is loaded again as it was first loaded, but into the machine as it stands: no model
// chosen, no loader snapshot. It loads from the private copy read here, since loading AY music
// resets the machine, which empties the media list. A tape goes back to its place.
static void import_medium(const std::vector<uint8_t>& bytes, uint16_t position) {
    const int length = (int)bytes.size();
    const int loaded = length > 10 && loadbin_(bytes.data(), length, 0);
    if (!media_mount(bytes.data(), length)) return;
    media[medias - 1].position = position / 65535.0;
    if (loaded && voc_len) voc_pos = state_tape_entry(position, voc_len);
}

static void import_media(state_reader& r) {
    const int count = get16(r);
    if (count > media_capacity) r.failed = true;
    uint32_t lengths[media_capacity] = {};
    uint16_t positions[media_capacity] = {};
    for (int i = 0; i < count && !r.failed; i++) {
        const uint32_t high = get16(r), low = get16(r);
        lengths[i] = high << 16 | low;
        positions[i] = get16(r);
        if (lengths[i] > archive_max_size) r.failed = true;   // more than any loadable file
    }
    for (int i = 0; i < count && !r.failed; i++) {
        std::vector<uint8_t> bytes(lengths[i]);
        if (get_bytes(r, bytes.data(), bytes.size())) import_medium(bytes, positions[i]);
    }
}

constexpr uint32_t state_section_max = 64u << 20;

static void import_sections(state_reader& r) {
    uint8_t tag[4];
    while (!r.failed && fread(tag, 1, 4, r.file) == 4) {
        const uint32_t high = get16(r), low = get16(r);
        const uint32_t length = high << 16 | low;
        if (r.failed || length > state_section_max) {
            r.failed = true;
            return;
        }
        std::vector<uint8_t> bytes(length);
        if (!get_bytes(r, bytes.data(), length)) return;
        if (!memcmp(tag, "DISK", 4) && !disks_import(bytes.data(), length)) r.failed = true;
    }
}

static int import_failed() {
    alert("Warning", ".sav import errors");
    return 0;
}

int import_state(FILE* file) {
    if (!file) return 0;
    state_reader r{file, false};
    uint8_t magic[4];
    if (!get_bytes(r, magic, sizeof magic) || memcmp(magic, state_magic, sizeof magic)) return 0;
    const uint16_t model = get16(r);
    const uint16_t flags = get16(r);
    if (r.failed || !state_model_known(model)) return import_failed();
    // The Pentagon flag decides the frame length, so it is in place before the machine boots.
    ZX_PENTAGON = model == 128 && (flags & 2);
    boot(model, 0);
    if (flags & 0x8000) rom_patches |= 1;
    issue2 = flags & 1;
    import_registers(r);
    import_ports(r);
    import_blocks(r, rom, 4);
    import_blocks(r, mem, 16);
    import_media(r);
    import_sections(r);
    return r.failed ? import_failed() : 1;
}

// ---------------------------------------------------------------------------------------
// Files

// The tape's place goes with the first medium, as at the end of a run.
int state_save(const char* path) {
    if (medias) media[0].position = voc_len ? (double)voc_pos / voc_len : voc_pos;
    char* buffer = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&buffer, &size);
    if (!memory) return 0;
    const int written = export_state(memory);
    fclose(memory);
    const int saved = written && writefile(path, buffer, (int)size);
    free(buffer);
    if (!written) alert("Warning", "Error exporting state");
    return saved;
}

int state_load(const char* path) {
    FILE* file = path ? fopen(path, "rb") : nullptr;
    if (!file) return 0;
    const int imported = import_state(file);
    fclose(file);
    return imported;
}
