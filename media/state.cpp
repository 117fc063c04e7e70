// The state file: the machine in a flat sequence of big-endian 16-bit words.
//
//   "Xp" 0x31 0x1A, model, flags (bit 15 turbo loader patch in the ROM, bit 1 Pentagon, bit 0 issue 2)
//   AF AF' BC BC' DE DE' HL HL', IFF1 IFF2 IM, I:R, IX IY PC SP WZ, decoder step, pins (8 bytes)
//   ports: (port, value) pairs that rebuild the devices when written back, ended by port 0
//   ROM: 4 blocks and RAM: 16 blocks, each a length word (at most 16384) and its bytes
//   media: a count (at most 16), a header per medium (length high, length low, tape position
//   x 65535), then their bytes as they were mounted
//   sections to the end of the file, each a 4-character tag, a 32-bit length and its bytes:
//     "TAPE" the deck inside its pulse (the position word above only finds the entry again)
//     "TIME" the clock, the interrupt in progress, the ULA latches, the CPU's flags between
//            instructions
//     "DISK" both disk controllers and the disks in their drives, as programs left them (written
//            only while a disk is in a drive)
//   A file without sections (an older one) still loads; unknown sections are skipped, and a
//   section may grow at its end, its reader taking what is there.
#include "media/state.h"
#include <algorithm>
#include <array>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "machine/display.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/sound.h"
#include "media/disk_state.h"
#include "media/media.h"
#include "media/rom_patches.h"
#include "media/snapshots.h"
#include "media/tape_deck.h"
#include "support/settings.h"
#include "support/archive.h"
#include "support/startup.h"

constexpr uint8_t state_magic[4] = {0x58, 0x70, 0x31, 0x1A};
constexpr int state_block = 0x4000;     // ROM and RAM travel in blocks of 16 KiB
constexpr char state_tag_tape[4] = {'T', 'A', 'P', 'E'};
constexpr char state_tag_timing[4] = {'T', 'I', 'M', 'E'};
constexpr char state_tag_disks[4] = {'D', 'I', 'S', 'K'};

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

// A section's numbers, big-endian like the rest of the file.
static void put_number(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) out.push_back((uint8_t)(value >> (8 * i)));
}

static void put_section(state_writer& w, const char (&tag)[4], const std::vector<uint8_t>& body) {
    put_bytes(w, tag, 4);
    uint8_t length[4];
    for (int i = 0; i < 4; i++) length[i] = (uint8_t)(body.size() >> (24 - 8 * i));
    put_bytes(w, length, 4);
    put_bytes(w, body.data(), body.size());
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

static void export_tape(state_writer& w) {
    if (!voc_len) return;
    std::vector<uint8_t> b;
    put_number(b, voc_pos, 4);
    put_number(b, q.word, 4);
    put_number(b, q.kind, 1);
    put_number(b, voc_count, 4);
    put_number(b, voc_units, 4);
    put_number(b, mic, 1);
    put_number(b, mic_on, 1);
    put_number(b, tape_level, 1);
    put_number(b, tape_tstate, 8);
    put_number(b, tape_ticks, 8);
    put_number(b, tape_hz, 4);
    put_number(b, tape_has_turbo, 1);
    put_number(b, tape_issue2, 1);
    put_number(b, autoplay, 4);
    put_number(b, autostop, 4);
    put_number(b, autoplay_freq, 4);
    put_number(b, autoplay_last, 8);
    put_number(b, autoplay_numreads, 4);
    put_number(b, tape_frames, 4);
    put_section(w, state_tag_tape, b);
}

static void export_timing(state_writer& w) {
    std::vector<uint8_t> b;
    put_number(b, ticks, 8);
    put_number(b, int_counter, 4);
    put_number(b, zx_int, 1);
    put_number(b, spk, 1);
    put_number(b, ear, 1);
    put_number(b, cpu.ei_pending, 1);
    put_number(b, cpu.ld_a_ir, 1);
    put_number(b, cpu.q, 1);
    put_number(b, cpu.q_prev, 1);
    put_section(w, state_tag_timing, b);
}

// The disks are kept with what programs wrote to them: the media list holds only the files as
// they were loaded. A machine without disks writes no section.
static void export_disks(state_writer& w) {
    if (!disks_inserted()) return;
    std::vector<uint8_t> disks;
    disks_export(disks);
    put_section(w, state_tag_disks, disks);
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
    export_tape(w);
    export_timing(w);
    export_disks(w);
    w.failed |= fflush(file) != 0;
    if (!w.failed) return w.bytes;
    alert("Warning", "export errors");
    return 0;
}

// ---------------------------------------------------------------------------------------
// Reading: the whole file is read and checked first, then applied, so a file that is refused
// leaves the machine exactly as it was.

struct state_reader {
    const uint8_t* data;
    size_t size;
    size_t at;
    bool failed;     // a read fell short or met a value out of bounds; everything after is skipped
};

static const uint8_t* get_bytes(state_reader& r, size_t size) {
    if (r.failed || size > r.size - r.at) {
        r.failed = true;
        return nullptr;
    }
    const uint8_t* bytes = r.data + r.at;
    r.at += size;
    return bytes;
}

static uint64_t get_number(state_reader& r, int bytes) {
    const uint8_t* b = get_bytes(r, bytes);
    uint64_t value = 0;
    for (int i = 0; b && i < bytes; i++) value = value << 8 | b[i];
    return value;
}

static uint16_t get16(state_reader& r) {
    return (uint16_t)get_number(r, 2);
}

static bool state_model_known(int model) {
    for (int known : {16, 48, 128, 200, 210, 300})
        if (model == known) return true;
    return false;
}

// Everything the file holds, checked, with the bulk left in the file's bytes.
struct state_image {
    uint16_t model, flags;
    uint16_t pairs[8], iff1, iff2, im, ir, registers[5], step;
    uint64_t pins;
    std::vector<std::pair<uint16_t, uint8_t>> ports;
    std::array<const uint8_t*, 4> rom;
    std::array<uint16_t, 4> rom_lengths;
    std::array<const uint8_t*, 16> ram;
    std::array<uint16_t, 16> ram_lengths;
    int medias;
    uint32_t media_lengths[media_capacity];
    uint16_t media_positions[media_capacity];
    const uint8_t* media_data[media_capacity];
    state_reader tape{}, timing{}, disks{};   // their sections, when the file has them
};

static void read_blocks(state_reader& r, const uint8_t** blocks, uint16_t* lengths, int count) {
    for (int i = 0; i < count; i++) {
        lengths[i] = get16(r);
        if (lengths[i] > state_block) r.failed = true;
        blocks[i] = get_bytes(r, lengths[i]);
    }
}

static void read_media(state_reader& r, state_image& s) {
    s.medias = get16(r);
    if (s.medias > media_capacity) r.failed = true;
    for (int i = 0; i < s.medias && !r.failed; i++) {
        const uint32_t high = get16(r), low = get16(r);
        s.media_lengths[i] = high << 16 | low;
        s.media_positions[i] = get16(r);
        if (s.media_lengths[i] > archive_max_size) r.failed = true;   // more than any loadable file
    }
    for (int i = 0; i < s.medias && !r.failed; i++) s.media_data[i] = get_bytes(r, s.media_lengths[i]);
}

// Tagged sections: a tag, a 32-bit length and that many bytes. Unknown tags are skipped, so older
// programs read newer files and newer sections may grow at their end.
static void read_sections(state_reader& r, state_image& s) {
    while (!r.failed && r.at < r.size) {
        const uint8_t* tag = get_bytes(r, 4);
        const uint32_t length = (uint32_t)get_number(r, 4);
        const uint8_t* body = get_bytes(r, length);
        if (r.failed) return;
        const state_reader section{body, length, 0, false};
        if (!memcmp(tag, state_tag_tape, 4)) s.tape = section;
        if (!memcmp(tag, state_tag_timing, 4)) s.timing = section;
        if (!memcmp(tag, state_tag_disks, 4)) s.disks = section;
    }
}

static bool read_image(state_reader& r, state_image& s) {
    s.model = get16(r);
    s.flags = get16(r);
    if (r.failed || !state_model_known(s.model)) return false;
    for (uint16_t& pair : s.pairs) pair = get16(r);
    s.iff1 = get16(r);
    s.iff2 = get16(r);
    s.im = get16(r);
    s.ir = get16(r);
    for (uint16_t& reg : s.registers) reg = get16(r);
    s.step = get16(r);
    s.pins = get_number(r, 8);
    for (uint16_t port = get16(r); port && !r.failed; port = get16(r)) s.ports.push_back({port, (uint8_t)get16(r)});
    read_blocks(r, s.rom.data(), s.rom_lengths.data(), 4);
    read_blocks(r, s.ram.data(), s.ram_lengths.data(), 16);
    read_media(r, s);
    read_sections(r, s);
    return !r.failed;
}

// The file keeps the CPU between two instructions: the opcode fetch has begun (T1 done) and the
// decoder step says so. The fetch goes on from there. Any other step, written in the middle of an
// instruction or damaged, restarts the instruction at PC rather than handing the decoder a step
// it might not have. INT is left low unless the timing section says it is still raised.
static void import_cpu_resume(uint16_t step, uint64_t file_pins) {
    z80_prefetch(&cpu, cpu.pc);
    const uint16_t restart = cpu.step;
    cpu.step = step;
    if (!z80_opdone(&cpu)) cpu.step = restart;
    cpu.halted = (file_pins & Z80_HALT) != 0;
    cpu.nmi_line = (file_pins & Z80_NMI) != 0;   // the NMI level is no new edge
    pins = file_pins & ~Z80_INT;
}

static void import_registers(const state_image& s) {
    const std::array<uint16_t*, 8> pairs = state_pairs();
    for (int i = 0; i < 8; i++) *pairs[i] = s.pairs[i];
    cpu.iff1 = s.iff1 != 0;
    cpu.iff2 = s.iff2 != 0;
    cpu.im = (uint8_t)s.im;
    cpu.i = s.ir >> 8;
    cpu.r = s.ir & 0xFF;
    const std::array<uint16_t*, 5> registers = state_registers();
    for (int i = 0; i < 5; i++) *registers[i] = s.registers[i];
    import_cpu_resume(s.step, s.pins);
}

// Each pair is written back to its port, except 0x7FFD: its paging is applied even when the
// value locks it, so a locked machine comes back with its banks and ROM. The AY register selected
// last is selected again at the end, as ULAplus writes select AY registers too (Fuller Box decoding).
static void import_ports(const state_image& s) {
    int ay_selected = -1;
    for (const auto& [port, value] : s.ports) {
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

static void import_blocks(uint8_t* memory, const uint8_t* const* blocks, const uint16_t* lengths, int count) {
    for (int i = 0; i < count; i++) memcpy(memory + i * state_block, blocks[i], lengths[i]);
}

// A medium is loaded again as it was first loaded, but into the machine as it stands: no model
// chosen, no loader snapshot. It loads from the file's bytes, which outlive the import, since
// loading AY music resets the machine, which empties the media list. A tape goes back to its place.
static void import_medium(const uint8_t* bytes, int length, uint16_t position) {
    const int loaded = length > 10 && loadbin_(bytes, length, 0);
    if (!media_mount(bytes, length)) return;
    media[medias - 1].position = position / 65535.0;
    if (loaded && voc_len) voc_pos = state_tape_entry(position, voc_len);
}

// The deck exactly where it was, inside its pulse; without the section only the entry comes back.
static void import_tape(state_reader r) {
    if (!r.size || !voc_len) return;
    const int entry = (int)get_number(r, 4);
    const tape_pulse current = {(uint32_t)get_number(r, 4), (uint8_t)get_number(r, 1)};
    const int count = (int)get_number(r, 4), units = (int)get_number(r, 4);
    const int level = (int)get_number(r, 1), running = (int)get_number(r, 1), action = (int)get_number(r, 1);
    const int64_t last_read = (int64_t)get_number(r, 8), ran = (int64_t)get_number(r, 8);
    const int hz = (int)get_number(r, 4);
    const int has_turbo = (int)get_number(r, 1), issue2_seen = (int)get_number(r, 1);
    const int play_votes = (int)get_number(r, 4), stop_votes = (int)get_number(r, 4);
    const int freq = (int)get_number(r, 4);
    const int64_t window = (int64_t)get_number(r, 8);
    const int numreads = (int)get_number(r, 4);
    const unsigned frames = (unsigned)get_number(r, 4);
    if (r.failed) return;
    voc_pos = std::clamp(entry, 0, voc_len);
    q = current;
    voc_count = count;
    voc_units = units;
    mic = level & 0x40;
    mic_on = running != 0;
    tape_level = action & 3;
    tape_tstate = last_read;
    tape_ticks = ran;
    tape_hz = hz;
    tape_has_turbo = has_turbo;
    tape_issue2 = issue2_seen;
    autoplay = play_votes;
    autostop = stop_votes;
    autoplay_freq = freq;
    autoplay_last = window;
    autoplay_numreads = numreads;
    tape_frames = frames;
}

// The clock and what the port list cannot say: where the frame's interrupt stands, the ULA's
// output and input latches, and the CPU's flags between two instructions.
static void import_timing(state_reader r, uint64_t file_pins) {
    if (!r.size) return;
    const uint64_t clock = get_number(r, 8);
    const int int_left = (int)get_number(r, 4);
    const uint8_t int_next = (uint8_t)get_number(r, 1);
    const uint8_t ula_out = (uint8_t)get_number(r, 1), ula_in = (uint8_t)get_number(r, 1);
    const uint8_t ei = (uint8_t)get_number(r, 1), ir_read = (uint8_t)get_number(r, 1);
    const uint8_t q_now = (uint8_t)get_number(r, 1), q_before = (uint8_t)get_number(r, 1);
    if (r.failed) return;
    ticks = clock;
    int_counter = std::clamp(int_left, 0, 32);
    zx_int = int_next != 0;
    if (int_counter > 0) pins |= file_pins & Z80_INT;
    spk = ula_out;
    ear = ula_in & 0x40;
    cpu.ei_pending = ei != 0;
    cpu.ld_a_ir = ir_read != 0;
    cpu.q = q_now;
    cpu.q_prev = q_before;
}

// 0 when the disk section is damaged: it is checked only as it is applied, so this one failure
// comes after the rest of the machine was replaced (the drives are then left empty).
static int apply_image(const state_image& s) {
    // The Pentagon flag decides the frame length, so it is in place before the machine boots.
    ZX_PENTAGON = s.model == 128 && (s.flags & 2);
    boot(s.model, 0);
    if (s.flags & 0x8000) rom_patches |= 1;
    issue2 = s.flags & 1;
    import_registers(s);
    import_ports(s);
    import_blocks(rom, s.rom.data(), s.rom_lengths.data(), 4);
    import_blocks(mem, s.ram.data(), s.ram_lengths.data(), 16);
    for (int i = 0; i < s.medias; i++) import_medium(s.media_data[i], (int)s.media_lengths[i], s.media_positions[i]);
    import_tape(s.tape);
    import_timing(s.timing, s.pins);
    return !s.disks.size || disks_import(s.disks.data, s.disks.size);   // the controllers' clocks follow `ticks`
}

static int import_failed() {
    alert("Warning", ".sav import errors");
    return 0;
}

// The rest of the file, up to what a state can hold: every medium at its largest and the machine.
static bool read_rest(FILE* file, std::vector<uint8_t>& bytes) {
    constexpr size_t most = (size_t)media_capacity * archive_max_size + (4 << 20);
    uint8_t chunk[1 << 16];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;) {
        if (bytes.size() + got > most) return false;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return !ferror(file);
}

int import_state(FILE* file) {
    if (!file) return 0;
    std::vector<uint8_t> bytes(sizeof state_magic);
    if (fread(bytes.data(), 1, bytes.size(), file) != bytes.size() || memcmp(bytes.data(), state_magic, sizeof state_magic))
        return 0;
    if (!read_rest(file, bytes)) return import_failed();
    state_reader r{bytes.data(), bytes.size(), sizeof state_magic, false};
    auto image = std::make_unique<state_image>();
    if (!read_image(r, *image)) return import_failed();
    return apply_image(*image) ? 1 : import_failed();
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
