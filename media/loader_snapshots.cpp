// Loader snapshots: a machine of the current model that has already been told to load, made from
// the model's own ROM the first time it is needed and kept for the run.
//
// Making one: the model boots with the tape deck and any recording being played put aside (the
// deck neither starts nor moves, no recorded input reaches this machine) and runs until its ROM
// has settled in its key loop (the frame counter FRAMES ticks steadily). Then the load command is
// typed on the emulated keyboard, each key group held for 4 frames and released for 4, and the
// machine runs on, T-state by T-state, until it stands at an instruction boundary at the point
// wanted: for a tape, the ROM loader of 48 BASIC waiting for edges. That machine is written as a
// Z80 version 3 snapshot, the format every other snapshot arrives in.
#include "media/media.h"
#include "media/snapshots.h"
#include "media/rom_patches.h"
#include "media/rzx_player.h"
#include "media/tape_deck.h"
#include "machine/display.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/sound.h"
#include "support/settings.h"
#include "support/startup.h"
#include <cstring>

// ---------------------------------------------------------------------------------------
// Writing the running machine as a Z80 version 3 snapshot

// Hardware mode byte of each model; the 16K is a 48K with the "modified hardware" bit.
static int z80_hardware_mode() {
    switch (ZX) {
    case 300: return 7;
    case 210: return 13;
    case 200: return 12;
    case 128: return ZX_PENTAGON ? 9 : 4;
    }
    return 0;
}

// ED ED n v stands for n copies of v. A lone ED takes the byte after it literally, so that no
// run can start inside it.
static void z80_rle(std::vector<uint8_t>& out, const uint8_t* data, int length) {
    for (int i = 0; i < length;) {
        int run = 1;
        while (i + run < length && run < 255 && data[i + run] == data[i]) run++;
        if (run >= 5 || (data[i] == 0xED && run >= 2)) {
            out.insert(out.end(), {0xED, 0xED, (uint8_t)run, data[i]});
            i += run;
        } else if (data[i] == 0xED) {
            out.push_back(data[i++]);
            if (i < length) out.push_back(data[i++]);
        } else {
            out.push_back(data[i++]);
        }
    }
}

static void z80_page(std::vector<uint8_t>& out, int page, const uint8_t* bank) {
    std::vector<uint8_t> packed;
    z80_rle(packed, bank, 0x4000);
    const bool raw = packed.size() >= 0x4000;
    const int size = raw ? 0xFFFF : (int)packed.size();
    out.insert(out.end(), {(uint8_t)size, (uint8_t)(size >> 8), (uint8_t)page});
    if (raw) out.insert(out.end(), bank, bank + 0x4000);
    else out.insert(out.end(), packed.begin(), packed.end());
}

static void put16(uint8_t* at, uint16_t value) {
    at[0] = (uint8_t)value;
    at[1] = (uint8_t)(value >> 8);
}

// The machine between two instructions: registers, paging, AY and the RAM banks it has.
static std::vector<uint8_t> z80_snapshot_of_machine() {
    std::vector<uint8_t> out(32 + 55, 0);
    uint8_t* h = out.data();
    h[0] = cpu.a, h[1] = cpu.f;
    put16(h + 2, cpu.bc);
    put16(h + 4, cpu.hl);
    put16(h + 8, cpu.sp);
    h[10] = cpu.i;
    h[11] = cpu.r & 0x7F;
    h[12] = (cpu.r >> 7) | (ZXBorderColor & 7) << 1;
    put16(h + 13, cpu.de);
    put16(h + 15, cpu.bc2);
    put16(h + 17, cpu.de2);
    put16(h + 19, cpu.hl2);
    h[21] = (uint8_t)(cpu.af2 >> 8), h[22] = (uint8_t)cpu.af2;
    put16(h + 23, cpu.iy);
    put16(h + 25, cpu.ix);
    h[27] = cpu.iff1 != 0;
    h[28] = cpu.iff2 != 0;
    h[29] = cpu.im & 3;
    put16(h + 30, 55);
    put16(h + 32, cpu.pc);
    h[34] = (uint8_t)z80_hardware_mode();
    h[35] = ZX >= 128 ? page128 : 0;
    h[37] = (ZX == 16 ? 0x80 : 0) | (ZX >= 128 ? 0x04 : 0);
    h[38] = ay_current_reg;
    for (int r = 0; r < 16; r++) h[39 + r] = (uint8_t)ay_registers[r];
    h[86] = ZX >= 210 ? page2a : 0;
    if (ZX >= 128) {
        for (int b = 0; b < 8; b++) z80_page(out, b + 3, mem + b * 0x4000);
    } else {
        z80_page(out, 8, mem + 5 * 0x4000);
        if (ZX > 16) {
            z80_page(out, 4, mem + 2 * 0x4000);
            z80_page(out, 5, mem + 0 * 0x4000);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// The tape deck put aside while a snapshot is made

#define DECK(name) decltype(::name) name
struct deck_state {
    DECK(voc_len); DECK(voc_pos); DECK(q); DECK(voc_count); DECK(voc_units); DECK(mic); DECK(mic_on);
    DECK(tape_tstate); DECK(tape_level); DECK(tape_ticks); DECK(tape_hz);
    DECK(autoplay); DECK(autostop); DECK(autoplay_freq); DECK(autoplay_last); DECK(autoplay_numreads);
};
#undef DECK

static deck_state deck_aside() {
    deck_state d{voc_len, voc_pos, q, voc_count, voc_units, mic, mic_on, tape_tstate, tape_level,
                 tape_ticks, tape_hz, autoplay, autostop, autoplay_freq, autoplay_last, autoplay_numreads};
    voc_len = 0;   // no tape: reads of the EAR bit neither move nor start the deck
    return d;
}

static void deck_back(const deck_state& d) {
    voc_len = d.voc_len, voc_pos = d.voc_pos, q = d.q, voc_count = d.voc_count, voc_units = d.voc_units;
    mic = d.mic, mic_on = d.mic_on, tape_tstate = d.tape_tstate, tape_level = d.tape_level;
    tape_ticks = d.tape_ticks, tape_hz = d.tape_hz, autoplay = d.autoplay, autostop = d.autostop;
    autoplay_freq = d.autoplay_freq, autoplay_last = d.autoplay_last, autoplay_numreads = d.autoplay_numreads;
}

// ---------------------------------------------------------------------------------------
// Typing the command

constexpr int frames_held = 4, frames_released = 4;
constexpr int ready_frames = 50;      // FRAMES must tick this many frames in a row
constexpr int ready_limit = 600;      // frames a ROM may take to start up
constexpr int settle_limit = 300;     // frames the command may take to reach its goal
constexpr int editor_wait_frames = 50;

struct key_group {
    int8_t key, with;                 // with: a second key held together, -1 for none
};
constexpr int8_t no_key = -1, editor_wait = -2;   // editor_wait: give the ROM time to draw what a key opened

static constexpr int8_t letter(char c) { return (int8_t)(ZXKEY_A + c - 'A'); }
static constexpr key_group key(int8_t k) { return {k, no_key}; }
static constexpr key_group keys(int8_t k, int8_t with) { return {k, with}; }

constexpr int8_t SS = ZXKEY_SYMBOL, CS = ZXKEY_CAPS, ENTER = ZXKEY_ENTER, SPACE = ZXKEY_SPACE;
constexpr key_group quote = keys(SS, letter('P')), cursor_down = keys(CS, 6);

// 48 BASIC takes keywords by their keys: J is LOAD, extended mode then I is CODE.
static constexpr key_group basic48_load[] = {key(letter('J')), quote, quote, key(ENTER)};
static constexpr key_group basic48_load_code[] = {key(letter('J')), quote, quote, keys(CS, SS), key(letter('I')), key(ENTER)};
// The 128K menus: the first entry is the tape loader ("Loader" on the +2A/+3, which tries the disk
// first); the second is the BASIC editor, which takes keywords letter by letter.
static constexpr key_group menu_tape_loader[] = {key(ENTER)};
static constexpr key_group menu_basic_load_code[] = {
    cursor_down, key(ENTER), key(editor_wait),
    key(letter('L')), key(letter('O')), key(letter('A')), key(letter('D')), key(SPACE), quote, quote,
    key(SPACE), key(letter('C')), key(letter('O')), key(letter('D')), key(letter('E')), key(ENTER)};
// +3 BASIC loads from drive A: when the +3 has its drive: LOAD "t:" makes the tape the default
// first. The editor takes a while to clear the "0 OK" it answers with, hence the wait after "L".
static constexpr key_group plus3_basic_load_code[] = {
    cursor_down, key(ENTER), key(editor_wait),
    key(letter('L')), key(letter('O')), key(letter('A')), key(letter('D')), key(SPACE), quote, key(letter('T')),
    keys(SS, letter('Z')), quote, key(ENTER), key(editor_wait), key(letter('L')), key(editor_wait),
    key(letter('O')), key(letter('A')), key(letter('D')), key(SPACE), quote, quote,
    key(SPACE), key(letter('C')), key(letter('O')), key(letter('D')), key(letter('E')), key(ENTER)};
// The Pentagon's menu lists TR-DOS fifth.
static constexpr key_group menu_trdos[] = {cursor_down, cursor_down, cursor_down, cursor_down, key(ENTER)};

struct loader_script {
    const key_group* groups;
    int count;
    bool (*goal)();                   // where the snapshot is taken
    bool goal_with_last_key;          // the goal may come while the last group is still held
};

static int basic_rom_slot() {
    return ZX <= 48 ? 0 : ZX >= 210 ? 3 : 1;
}

bool loader_polling_tape() {
    return cpu.pc >= 0x0500 && cpu.pc < 0x0600 && MEMr[0] == rom + basic_rom_slot() * 0x4000;
}

static uint8_t system_variable(int address) {
    return mem[5 * 0x4000 + (address & 0x3FFF)];
}

// The +3 menu has taken ENTER on "Loader": the keyboard interrupt has stored it as a new key
// (LAST_K 13, FLAGS bit 5) and returned. Resumed, the menu starts the loader, which looks at the
// disk before the tape.
static bool menu_took_enter() {
    return system_variable(0x5C08) == 13 && (system_variable(0x5C3B) & 0x20) && cpu.iff1;
}

// Code about to run at 0x3Dxx with 48 BASIC paged in: the Beta 128 interface pages TR-DOS in there.
static bool trdos_entry() {
    return (cpu.pc >> 8) == 0x3D && MEMr[0] == rom + 0x4000;
}

template <size_t n>
static constexpr loader_script script(const key_group (&groups)[n], bool (*goal)(), bool with_last_key) {
    return {groups, (int)n, goal, with_last_key};
}

static const loader_script* loader_script_for(int kind) {
    static constexpr loader_script load48 = script(basic48_load, loader_polling_tape, false);
    static constexpr loader_script load48_code = script(basic48_load_code, loader_polling_tape, false);
    static constexpr loader_script load128 = script(menu_tape_loader, loader_polling_tape, false);
    static constexpr loader_script load128_code = script(menu_basic_load_code, loader_polling_tape, false);
    static constexpr loader_script plus3_code = script(plus3_basic_load_code, loader_polling_tape, false);
    static constexpr loader_script disk = script(menu_tape_loader, menu_took_enter, true);
    static constexpr loader_script trdos = script(menu_trdos, trdos_entry, true);
    switch (kind) {
    case loader_basic: return ZX <= 48 ? &load48 : &load128;
    case loader_code: return ZX <= 48 ? &load48_code : ZX == 300 ? &plus3_code : &load128_code;
    case loader_disk: return ZX == 300 ? &disk : nullptr;
    case loader_trdos: return ZX == 128 && ZX_PENTAGON ? &trdos : nullptr;
    }
    return nullptr;
}

// One frame; with a goal, T-state by T-state, stopping at the first instruction boundary where
// the goal holds. True when it stopped there.
static bool loader_frame(bool (*goal)()) {
    if (!goal) {
        frame(-1, 1);
        return false;
    }
    frame_new();
    for (int t = 0; t < ZX_TS; t++) {
        run(1);
        if (z80_opdone(&cpu) && !cpu.halted && goal()) return true;
    }
    return false;
}

static bool loader_frames(int count, bool (*goal)()) {
    for (int f = 0; f < count; f++)
        if (loader_frame(goal)) return true;
    return false;
}

// The ROM has finished starting when its interrupt routine counts FRAMES up every frame.
static bool loader_wait_ready() {
    auto frames = [] { return (uint16_t)(system_variable(0x5C78) | system_variable(0x5C79) << 8); };
    uint16_t last = frames();
    for (int f = 0, steady = 0; f < ready_limit; f++) {
        frame(-1, 1);
        const uint16_t now = frames();
        steady = now == (uint16_t)(last + 1) ? steady + 1 : 0;
        last = now;
        if (steady >= ready_frames) return true;
    }
    return false;
}

static bool loader_type(const loader_script& s) {
    for (int i = 0; i < s.count; i++) {
        const key_group g = s.groups[i];
        if (g.key == editor_wait) {
            loader_frames(editor_wait_frames, nullptr);
            continue;
        }
        bool (*goal)() = i == s.count - 1 && s.goal_with_last_key ? s.goal : nullptr;
        keymap_press(g.key);
        if (g.with != no_key) keymap_press(g.with);
        const bool reached = loader_frames(frames_held, goal);
        keymap_release();
        if (reached || loader_frames(frames_released, goal)) return true;
    }
    return loader_frames(settle_limit, s.goal);
}

// Boots the model afresh and types the command: the snapshot, or empty when the goal was missed
// (the machine is then booted again), and the last ULA port write. The tape, the media and the
// ROM copy are as they were.
static std::vector<uint8_t> loader_make(const loader_script& s, uint8_t* ula_out) {
    const deck_state deck = deck_aside();
    std::vector<uint8_t> rom_copy(rom, rom + 0x10000);
    const int patches = rom_patches, audio = do_audio, recording = rzx.mode;
    do_audio = 0;
    rzx.mode = RZX_IDLE;   // a recording being played feeds the user's machine, not this one
    boot(ZX, 1);
    keymap_release();
    std::vector<uint8_t> snapshot;
    if (loader_wait_ready() && loader_type(s)) snapshot = z80_snapshot_of_machine();
    else boot(ZX, 1);
    *ula_out = spk;
    keymap_release();
    memcpy(rom, rom_copy.data(), rom_copy.size());
    rom_patches = patches;
    do_audio = audio;
    rzx.mode = recording;
    deck_back(deck);
    return snapshot;
}

// ---------------------------------------------------------------------------------------
// The snapshots of this run

struct loader_cached {
    int model, pentagon, altroms, kind;
    std::vector<uint8_t> snapshot;    // empty when it could not be made
    uint8_t ula_out;                  // last write to the ULA port: a Z80 file keeps the border
                                      // but not the MIC bit, which an issue 2 keyboard reads back
};
static std::vector<loader_cached> loader_cache;

static const char* loader_name(int kind) {
    switch (kind) {
    case loader_code: return "tape loader for code";
    case loader_disk: return "disk loader";
    case loader_trdos: return "TR-DOS";
    }
    return "tape loader";
}

static const loader_cached* loader_find(int kind) {
    const loader_script* s = loader_script_for(kind);
    if (!s) return nullptr;
    for (const loader_cached& c : loader_cache)
        if (c.model == ZX && c.pentagon == ZX_PENTAGON && c.altroms == ZX_ALTROMS && c.kind == kind)
            return c.snapshot.empty() ? nullptr : &c;
    loader_cached made{ZX, ZX_PENTAGON, ZX_ALTROMS, kind, {}, 0};
    made.snapshot = loader_make(*s, &made.ula_out);
    loader_cache.push_back(made);
    if (!made.snapshot.empty()) return &loader_cache.back();
    alert("Warning", va("the machine did not reach its %s: give the load command by hand\n", loader_name(kind)));
    return nullptr;
}

const std::vector<uint8_t>* loader_snapshot(int kind) {
    const loader_cached* c = loader_find(kind);
    return c ? &c->snapshot : nullptr;
}

int loader_load(int kind) {
    const loader_cached* c = loader_find(kind);
    if (!c || !z80_load(c->snapshot.data(), (int)c->snapshot.size())) return 0;
    port_0x00fe(c->ula_out);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Commands typed to TR-DOS in the running machine

// The key groups that type a character in the TR-DOS editor's L mode; false for one it cannot.
static bool trdos_key_for(char c, key_group* g) {
    if (c >= 'a' && c <= 'z') *g = key(letter((char)(c - 'a' + 'A')));
    else if (c >= 'A' && c <= 'Z') *g = keys(CS, letter(c));
    else if (c >= '0' && c <= '9') *g = key((int8_t)(c - '0'));
    else if (c == ' ') *g = key(SPACE);
    else return false;
    return true;
}

static void loader_type_group(key_group g) {
    keymap_press(g.key);
    if (g.with != no_key) keymap_press(g.with);
    loader_frames(frames_held, nullptr);
    keymap_release();
    loader_frames(frames_released, nullptr);
}

int loader_trdos_command(const char* program) {
    std::vector<key_group> typed;
    if (!program) {
        typed = {key(letter('K'))};   // LIST: the catalogue
    } else {
        typed = {key(letter('R'))};   // RUN
        if (*program) typed.push_back(quote);
        for (const char* c = program; *c; c++) {
            key_group g;
            if (!trdos_key_for(*c, &g)) return 0;
            typed.push_back(g);
        }
        if (*program) typed.push_back(quote);
    }
    typed.push_back(key(ENTER));
    const int audio = do_audio;
    do_audio = 0;
    keymap_release();
    const bool ready = loader_wait_ready();
    if (ready)
        for (key_group g : typed) loader_type_group(g);
    keymap_release();
    do_audio = audio;
    return ready;
}
