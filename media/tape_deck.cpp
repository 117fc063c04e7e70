// Tape deck: the pulse list, the rendering operations the tape readers use, and playing.
//
// Playing is lazy. Nothing happens per T-state: every read of the ULA port asks mic_read
// for the EAR level, and mic_read consumes the T-states elapsed since the previous read
// from q, a copy of the current entry, fetching the next entry only when one is used up.
// The level changes when a pulse ends, by the entry's level action, so an entry's action
// decides the level during the pulse after it.
#include "media/tape_deck.h"
#include "machine/machine.h"
#include "media/rom_patches.h"
#include "machine/ports.h"
#include "support/settings.h"
#include <algorithm>
#include <cstring>
#include <vector>

tape_pulse* voc;                 // the pulse list (storage: pulses)
int voc_len;                     // entries in use
int voc_pos;                     // current entry
tape_pulse q;                    // current-entry register
int voc_count;                   // pulses of q completed
int voc_units;                   // T-states towards the end of the current pulse
int mic;                         // EAR level
int mic_on;                      // deck running
int64_t tape_tstate;             // ticks at the previous EAR read
int tape_level;                  // level action for pilot, sync and data entries
int64_t tape_ticks;              // T-states the deck ran
int tape_hz;                     // EAR reads in the last detection window
int tape_num_stops;              // stop entries rendered
uint8_t tape_type = 0xFF;        // header type of the first data part
int tape_has_turbo;              // TZX non-standard timing seen
int tape_has_recording;          // level pulses rendered
int tape_issue2;                 // odd pilot count at non-ROM length seen
uint8_t tape_preview[385];       // tape strip overview
int autoplay;                    // start votes since the last frame start
int autostop;                    // stop votes since the last frame start
int autoplay_freq;               // EAR reads in the current window
int64_t autoplay_last;           // ticks when the current window opened
int autoplay_numreads;           // loader reads in the current window
unsigned tape_frames;            // frame starts counted, for the stop check every 50th

static std::vector<tape_pulse> pulses;          // grows by doubling, up to tape_capacity
static constexpr size_t initial_room = 4096;
static constexpr int window_ticks = 69888;      // detection window and "long silence": one 48K frame

// ---------------------------------------------------------------------------------------
// Rendering

void tape_reset() {
    memset(tape_preview, 0, sizeof(tape_preview));
    std::vector<tape_pulse>().swap(pulses);   // gives back what a long tape took
    pulses.reserve(initial_room);
    voc = pulses.data();
    voc_len = voc_pos = voc_count = voc_units = 0;
    tape_has_turbo = tape_has_recording = tape_num_stops = tape_issue2 = 0;
    mic = mic_on = tape_level = 0;
    tape_tstate = 0;
    tape_type = 0xFF;
    q = {0, 0};
}

int tape_full() {
    return voc_len >= tape_capacity - 1;
}

// The last slot of the list is kept for the stop that tape_finish appends.
static bool tape_append(tape_pulse e, int limit = tape_capacity - 1) {
    if (voc_len >= limit) return false;
    if (pulses.size() == pulses.capacity()) {
        pulses.reserve(std::min(std::max(pulses.capacity() * 2, initial_room), (size_t)tape_capacity));
    }
    pulses.push_back(e);
    voc = pulses.data();
    voc_len = (int)pulses.size();
    return true;
}

// Entries really in the list: voc_len may have been restored from a saved state.
static int rendered() {
    return std::min(voc_len, (int)pulses.size());
}

void tape_render_polarity(int level) {
    tape_level = level;
}

void tape_render_pilot(float count, float length) {
    int64_t whole = (int64_t)count;
    if (length != 2168.0f) tape_issue2 |= whole & 1;
    // Pilot pulses are stored 5 % longer than given: 2168 T-states become 2276.
    int64_t stretched = (int64_t)(float)((double)length * 1.05);
    tape_append(tape_pack(whole, stretched, tape_level, pulse_pilot));
}

void tape_render_sync(int length) {
    tape_append(tape_pack(1, length, tape_level, pulse_sync));
}

void tape_render_bit(int high, int length) {
    tape_has_recording = 1;
    tape_append(tape_pack(1, length, high ? level_high : level_low, pulse_level));
}

void tape_render_samples(int64_t count, int length, int high) {
    tape_has_recording = 1;
    tape_append(tape_pack(count, length, high ? level_high : level_low, pulse_level));
}

void tape_render_data(const uint8_t* data, int bytes, int last_bits, int zero, int one, int pulses_per_bit) {
    if (bytes <= 0) return;
    if (tape_type == 0xFF && bytes > 1) tape_type = data[1];
    last_bits = std::clamp(last_bits, 0, 8);   // a corrupt count never reaches past the byte
    for (int i = 0; i < bytes && !tape_full(); i++) {
        int bits = i == bytes - 1 ? last_bits : 8;
        for (int b = 0; b < bits; b++) {
            int length = (data[i] << b) & 0x80 ? one : zero;
            tape_append(tape_pack(pulses_per_bit, length, tape_level, pulse_data));
        }
    }
}

void tape_render_full(const uint8_t* data, int bytes, int last_bits, int pilot_length, int sync1, int sync2,
                      int pilot_count, int zero, int one, int pause_ms) {
    tape_render_pilot(pilot_count, pilot_length);
    tape_render_sync(sync1);
    tape_render_sync(sync2);
    tape_render_data(data, bytes, last_bits, zero, one, 2);
    tape_render_pause(pause_ms);
}

void tape_render_standard(const uint8_t* data, int bytes, int pilot_count) {
    tape_render_full(data, bytes, 8, 2168, 667, 735, pilot_count, 855, 1710, 1000);
}

void tape_render_pause2(int ms, int action) {
    for (int i = 0; i < ms && !tape_full(); i++) tape_append(tape_pack(tape_pause_pulses, 1, action, pulse_pause));
}

void tape_render_pause(int ms) {
    tape_render_pause2(ms, level_low);
}

void tape_render_stop() {
    if (tape_append(tape_pack(tape_pause_pulses, 1, level_low, pulse_stop))) tape_num_stops++;
}

static bool is_silence(uint8_t kind) {
    return kind == pulse_pause || kind == pulse_stop;
}

// Closes a rendered tape: the trailing silence becomes stops, a final stop is appended, and
// the overview shows the blocks as dashes with the gaps between them dark.
void tape_finish() {
    int n = voc_len;
    for (int i = n - 1; i >= 0 && is_silence(voc[i].kind); i--) {
        voc[i] = tape_pack(tape_count(voc[i]), 1, tape_action(voc[i]), pulse_stop);
    }
    if (tape_append(tape_pack(tape_pause_pulses, 1, level_low, pulse_stop), tape_capacity)) tape_num_stops++;
    for (int i = 0; i < 385; i++) tape_preview[i] = i & 1;
    if (n == 0) {
        tape_preview[0] = 0;
        return;
    }
    for (int i = 0; i < voc_len; i++) {
        if (!is_silence(voc[i].kind)) continue;
        int cell = (int)((float)i * 384.0f / (float)n);
        tape_preview[std::min(cell, 384)] = 0;
    }
}

// ---------------------------------------------------------------------------------------
// Playing

// The turbo ROM loader (patched timing loop) expects shorter pulses; the copy is shortened,
// never the list, and only while the ROM runs.
tape_pulse mic_read_tapeblock(int index) {
    if (index < 0 || index >= rendered()) return {0, 0};
    tape_pulse e = voc[index];
    if (cpu.pc > 0x3FFF || !(rom_patches & 1)) return e;
    int count = tape_count(e), length = tape_length(e), action = tape_action(e);
    switch (e.kind) {
    case pulse_pilot: return tape_pack(count / 6, length - 358, action, e.kind);
    case pulse_sync: return tape_pack(count, length - 358, action, e.kind);
    case pulse_data: return tape_pack(count, (int)(((length - 358) & 0x1FFFF) / 2.6), action, e.kind);
    case pulse_pause: return tape_pack(count, length / 6, action, e.kind);
    default: return e;
    }
}

uint8_t tape_current_kind() {
    return voc_pos >= 0 && voc_pos < rendered() ? voc[voc_pos].kind : 0;
}

// Applies a level action as many times as `times` pulses end.
static void apply_level(int action, int times) {
    if (action == level_toggle) mic ^= (times & 1) * 0x40;
    else if (action == level_low) mic = 0;
    else if (action == level_high) mic = 0x40;
}

// The EAR level at T-state `now`, consuming the pulses since the previous read.
static int mic_read_at(uint64_t now) {
    int delta = (int32_t)(now - (uint64_t)tape_tstate);
    tape_tstate = (int64_t)now;
    if (voc_pos >= voc_len) mic_on = 0;
    if (!mic_on) return mic;
    // A program that stops reading during silence must not find the tape skipped ahead.
    if (delta > window_ticks && (is_silence(q.kind) || q.kind == 0)) delta = 4;
    if (delta < 0) {
        delta = 0;
        if (tape_length(q)) return mic;
    }
    int length = tape_length(q);
    if (!length) {
        mic = 0;
        q = mic_read_tapeblock(voc_pos);
        length = tape_length(q);
    }
    // Whole pulses are consumed in one step; a zero-length entry passes without using time.
    while (delta > 0) {
        int count = tape_count(q);
        int left = std::max(count - voc_count, 1);
        int ends = length == 0 ? left : std::min(delta / length, left);
        if (ends) {
            delta -= ends * length;
            voc_count += ends;
            apply_level(tape_action(q), ends);
        } else if (voc_units + delta < length) {
            voc_units += delta;
            return mic;
        } else {
            voc_units += delta - length;
            delta = 0;
            voc_count++;
            apply_level(tape_action(q), 1);
        }
        if (voc_count < count) continue;
        voc_count = 0;
        bool last = voc_pos + 1 >= voc_len;
        if (!last) voc_pos++;
        q = mic_read_tapeblock(voc_pos);
        if (q.kind == pulse_stop || last) {
            mic_on = 0;
            return mic;
        }
        length = tape_length(q);
    }
    return mic;
}

int mic_read() {
    return mic_read_at(ticks);
}

// Instruction sequences of known tape loaders around a read of port 0xFE; `at` is where the
// sequence starts relative to PC after the read.
struct loader_signature {
    int at;
    int size;
    uint8_t code[6];
};
static constexpr loader_signature loader_signatures[] = {
    {-2, 3, {0xDB, 0xFE, 0x1F}},
    {-2, 4, {0xDB, 0xFE, 0xE6, 0x40}},
    {-2, 5, {0xDB, 0xFE, 0xA9, 0xE6, 0x40}},
    {-2, 6, {0xDB, 0xFE, 0xA0, 0xC2, 0x88, 0xFD}},
    {-2, 6, {0xDB, 0xFE, 0xA0, 0xCA, 0x48, 0xFD}},
    {-2, 6, {0xED, 0x78, 0xA8, 0xE6, 0x40}},
    {-3, 5, {0x2C, 0xDB, 0xFE, 0xA4, 0xC2}},
    {-3, 5, {0x2C, 0xDB, 0xFE, 0xA4, 0xCA}},
};

constexpr bool reads_two_before_pc() {
    for (const loader_signature& s : loader_signatures)
        if (s.code[-2 - s.at] != 0xDB && s.code[-2 - s.at] != 0xED) return false;
    return true;
}
static_assert(reads_two_before_pc());

static bool loader_at_pc() {
    // Every sequence has its port read two bytes before PC: most reads are told apart by that byte.
    const uint16_t read_at = (uint16_t)(cpu.pc - 2);
    const uint8_t first = MEMr[read_at >> 14][read_at & 0x3FFF];
    if (first != 0xDB && first != 0xED) return false;
    uint8_t copy[7];   // PC - 3 .. PC + 3, each byte through its own page where they cross pages
    const uint16_t from = (uint16_t)(cpu.pc - 3);
    const uint8_t* code = &MEMr[from >> 14][from & 0x3FFF];
    if ((from & 0x3FFF) > 0x4000 - 7) {
        for (int i = 0; i < 7; i++) {
            const uint16_t addr = (uint16_t)(from + i);
            copy[i] = MEMr[addr >> 14][addr & 0x3FFF];
        }
        code = copy;
    }
    for (const loader_signature& s : loader_signatures) {
        int same = 0;   // compared in line: a library call costs more than these few bytes
        while (same < s.size && s.code[same] == code[3 + s.at + same]) same++;
        if (same == s.size) return true;
    }
    return false;
}

static void loader_detect_at(bool at_loader, uint64_t now) {
    if (at_loader) autoplay_numreads++;
    autoplay_freq++;
    int64_t elapsed = (int64_t)now - autoplay_last;
    if (elapsed >= 0 && (float)elapsed <= (float)window_ticks) return;
    autoplay_last = (int64_t)now;
    tape_hz = autoplay_freq;
    autoplay_freq = 0;
    if (autoplay_numreads <= 9) autostop++;
    else if (autoplay_numreads > 200) autoplay++;
    autoplay_numreads = 0;
}

void tape_loader_detect() {
    loader_detect_at(loader_at_pc(), ticks);
}

uint8_t tape_ula_read() {
    uint8_t level = mic_read();
    if (voc_len) tape_loader_detect();
    return level;
}

// Loader acceleration's questions. The deck is lazy and what a read consumes depends on when it comes,
// so they are asked for the reads themselves: at `first` T-states after the previous read, then one
// every `period`.

// T-states from the last read to where the EAR level may change next: the end of the pulse under
// way, or, in a recording's run of samples at the level the deck already has, the end of the run.
static int64_t quiet_ticks() {
    const int length = tape_length(q), action = tape_action(q);
    const int64_t to_pulse_end = length - voc_units;
    const bool level_kept = (action == level_high && mic) || (action == level_low && !mic);
    if (!level_kept) return to_pulse_end;
    return to_pulse_end + (int64_t)std::max(tape_count(q) - voc_count - 1, 0) * length;
}

// Reads, of at most `limit`, that fall before the level may change, within one detection window:
// each of them only moves the deck on by its T-states, so they can be made at once.
static int reads_inside_pulse(int first, int period, int limit) {
    if (!mic_on || voc_pos >= voc_len || !tape_length(q) || first < 0 || first > window_ticks || period <= 0) return 0;
    const int64_t quiet = std::min<int64_t>(quiet_ticks(), window_ticks);
    if (first >= quiet) return 0;
    return (int)std::min<int64_t>(limit, (quiet - 1 - first) / period + 1);
}

// Inside one pulse only voc_units moves; across the pulses of a run the deck consumes them, each
// leaving the level as it was.
static void read_inside_pulse(int first, int period, int reads) {
    const int elapsed = first + (reads - 1) * period;
    if (voc_units + elapsed < tape_length(q)) {
        voc_units += elapsed;
        tape_tstate += elapsed;
    } else {
        mic_read_at((uint64_t)(tape_tstate + elapsed));
    }
}

int tape_quiet_reads(int first, int period, int limit) {
    const tape_pulse q0 = q;
    const int pos0 = voc_pos, count0 = voc_count, units0 = voc_units, mic0 = mic, on0 = mic_on;
    const int64_t tstate0 = tape_tstate;
    int quiet = reads_inside_pulse(first, period, limit);
    if (quiet) {
        read_inside_pulse(first, period, quiet);
        first = period;
    }
    for (uint64_t at = (uint64_t)tape_tstate + first; quiet < limit; quiet++, at += period)
        if (mic_read_at(at) != mic0 || mic_on != on0) break;
    q = q0;
    voc_pos = pos0, voc_count = count0, voc_units = units0, mic = mic0, mic_on = on0;
    tape_tstate = tstate0;
    return quiet;
}

void tape_ula_reads(int first, int period, int count) {
    const bool at_loader = voc_len && loader_at_pc();
    uint64_t at = (uint64_t)tape_tstate + first;
    // Reads in one pulse and one detection window: counted at once.
    const int inside = reads_inside_pulse(first, period, count);
    const uint64_t last = at + (uint64_t)(inside - 1) * period;
    if (inside && (int64_t)at >= autoplay_last && (float)((int64_t)last - autoplay_last) <= (float)window_ticks) {
        read_inside_pulse(first, period, inside);
        if (voc_len) {
            autoplay_freq += inside;
            if (at_loader) autoplay_numreads += inside;
        }
        count -= inside;
        at = last + period;
    }
    for (; count > 0; count--, at += period) {
        mic_read_at(at);
        if (voc_len) loader_detect_at(at_loader, at);
    }
}

// The deck is the ULA's EAR input from start-up on.
[[maybe_unused]] static const bool ula_attached = (ula_tape_level = tape_ula_read, true);

// ---------------------------------------------------------------------------------------
// Transport

void tape_play(int on) {
    if (!voc_len) return;
    if (!on) {
        mic_on = 0;
        return;
    }
    if (voc_pos == 0) {
        mic_on = 1;
        return;
    }
    if (voc_pos >= voc_len - 1) return;
    if (!is_silence(q.kind) && q.kind != 0) return;   // stopped inside a block: stays stopped
    mic_on = 1;
    mic_read();
    voc_pos++;
    q = mic_read_tapeblock(voc_pos);
    voc_units = voc_count = 0;
}

static bool is_pilot(int index) {
    return index >= 0 && index < rendered() && voc[index].kind == pulse_pilot;
}

void tape_seek(int position) {
    voc_pos = position;
    voc_units = voc_count = 0;
    tape_tstate = 0;
}

void tape_next() {
    if (!voc_len) return;
    mic_on = 0;
    if (voc_pos < 0 || voc_pos >= voc_len) return;
    int p = voc_pos;
    while (is_pilot(p)) p++;
    p++;
    while (p < voc_len && !is_pilot(p)) p++;
    tape_seek(p < voc_len ? p : voc_len - 1);
}

// Lands on the entry before a block's pilot: play resumes with the entry after the one the
// deck stands on.
void tape_prev() {
    if (!voc_len) return;
    mic_on = 0;
    int p = std::clamp(voc_pos, 0, voc_len - 1);
    while (is_pilot(p)) p--;
    p--;
    while (p >= 0 && !is_pilot(p)) p--;
    while (is_pilot(p)) p--;
    tape_seek(std::max(p, 0));
}

void tape_rewind() {
    mic = 0;
    voc_units = voc_count = voc_pos = 0;
    tape_level = 0;
    tape_tstate = 0;
    mic_on = voc_len ? 1 : 0;
}

void tape_reset_state() {
    tape_rewind();
    tape_hz = 0;
    tape_ticks = 0;
    autoplay = autostop = 0;
}

// The loader detection votes over windows of about a frame. The votes are those of the
// frame just ended: autoplay starts a stopped deck; at every 50th frame, stop votes from the
// last frame stop a running deck, so the loader must have stopped polling for about a frame
// at that moment. Both are cleared at every frame start.
void tape_frame_check() {
    bool check_point = ++tape_frames % 50 == 0;
    if (voc_len) {
        if (autoplay && !mic_on && (ZX_AUTOPLAY || (cpu.pc <= 0x3FFF && voc_pos == 0))) tape_play(1);
        if (check_point && autostop && mic_on && ZX_AUTOSTOP) mic_on = 0;
    }
    autoplay = 0;
    autostop = 0;
}
