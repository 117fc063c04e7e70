// Tape deck: the inserted tape as a list of pulse entries, played against the CPU clock.
#pragma once
#include <cstdint>

// One pulse entry, 5 bytes packed back to back in the pulse list. The 32-bit word holds
// the pulse count (bits 0-12), the length of every pulse in T-states (bits 13-29) and the
// level action applied to `mic` when each pulse ends (bits 30-31); then the kind.
struct __attribute__((packed)) tape_pulse {
    uint32_t word;
    uint8_t kind;
};
static_assert(sizeof(tape_pulse) == 5);

// Level actions.
constexpr int level_toggle = 0;
constexpr int level_keep = 1;
constexpr int level_low = 2;
constexpr int level_high = 3;

// Entry kinds.
constexpr uint8_t pulse_pilot = 'l';   // pilot tones, pure tones, PZX pulses
constexpr uint8_t pulse_sync = 'n';    // sync pulses, pulse sequences
constexpr uint8_t pulse_data = 't';    // one data bit
constexpr uint8_t pulse_level = 'L';   // a pulse ending at a given level (CSW, direct recording)
constexpr uint8_t pulse_pause = 'u';   // one millisecond of silence
constexpr uint8_t pulse_stop = 'o';    // stop the tape here

constexpr int tape_capacity = 25165824;  // entries the pulse list may grow to
constexpr int tape_pause_pulses = 3547;  // one millisecond in pulses of one T-state

inline int tape_count(tape_pulse e) { return e.word & 0x1FFF; }
inline int tape_length(tape_pulse e) { return (e.word >> 13) & 0x1FFFF; }
inline int tape_action(tape_pulse e) { return e.word >> 30; }
// Count and length are kept modulo their field widths (8192 and 131072).
inline tape_pulse tape_pack(int64_t count, int64_t length, int action, uint8_t kind) {
    return {(uint32_t)(count & 0x1FFF) | (uint32_t)(length & 0x1FFFF) << 13 | (uint32_t)(action & 3) << 30, kind};
}

extern tape_pulse* voc;          // the pulse list
extern int voc_len;              // entries in use
extern int voc_pos;              // index of the current entry
extern tape_pulse q;             // copy of the current entry being played; length 0 = not fetched
extern int voc_count;            // pulses of the current entry completed
extern int voc_units;            // T-states accumulated towards the end of the current pulse
extern int mic;                  // EAR level: 0 or 0x40
extern int mic_on;               // the deck runs
extern int64_t tape_tstate;      // `ticks` at the previous EAR read
extern int tape_level;           // level action of pilot, sync and data entries rendered from now on
extern int64_t tape_ticks;       // T-states during which the deck ran
extern int tape_hz;              // EAR reads in the last detection window
extern int tape_num_stops;       // stop entries rendered, the final one included
extern uint8_t tape_type;        // second byte of the first data part longer than one byte, else 0xFF
extern int tape_has_turbo;       // a TZX block at non-standard timing was rendered
extern int tape_has_recording;   // level pulses were rendered (CSW, PZX, direct recording): the turbo
                                 // ROM loader cannot read them, its pulses are never shortened
extern int tape_issue2;          // a pilot of non-ROM length had an odd pulse count
extern uint8_t tape_preview[385];// overview for the tape strip: 1 lit, 0 dark
extern int autoplay;             // loader-detection votes to start, since the last frame start
extern int autostop;             // loader-detection votes to stop, since the last frame start
extern int autoplay_freq;        // EAR reads in the current detection window
extern int64_t autoplay_last;    // `ticks` when the current detection window opened
extern int autoplay_numreads;    // reads in the current window made by a known loader routine
extern unsigned tape_frames;     // frame starts counted by tape_frame_check (stop check every 50th)

// Rendering: each appends at voc_len. The list grows on demand up to tape_capacity entries,
// one of which is kept for the final stop; past that, entries are dropped.
void tape_reset();
int tape_full();                 // 1 when the list has no room left for rendering
void tape_render_polarity(int level);
void tape_render_pilot(float count, float length);
void tape_render_sync(int length);
void tape_render_bit(int high, int length);
void tape_render_samples(int64_t count, int length, int high);   // one level-pulse entry of count pulses
void tape_render_data(const uint8_t* data, int bytes, int last_bits, int zero, int one, int pulses);
void tape_render_full(const uint8_t* data, int bytes, int last_bits, int pilot_length, int sync1, int sync2,
                      int pilot_count, int zero, int one, int pause_ms);
void tape_render_standard(const uint8_t* data, int bytes, int pilot_count);
void tape_render_pause(int ms);
void tape_render_pause2(int ms, int action);
void tape_render_stop();
void tape_finish();

// Playing.
int mic_read();                  // EAR level after advancing by the T-states since the last read
tape_pulse mic_read_tapeblock(int index);  // entry at index, shortened for the turbo ROM loader
uint8_t tape_current_kind();     // kind of the entry at voc_pos, 0 past the end (status line, fast tape)
void tape_loader_detect();       // after every ULA read with a tape loaded
uint8_t tape_ula_read();         // mic_read, then loader detection when a tape is loaded
// Loader acceleration asks about the reads a loop will make: the first `first` T-states after the
// previous read, then one every `period`, each with cpu.pc as it will be at the read.
// How many of the next `limit` such reads see the current level with the deck running as now
// (a "T-states to the next level change" in the loop's own steps); changes nothing.
int tape_quiet_reads(int first, int period, int limit);
// Makes `count` such reads at once: the deck and the loader detection end exactly as after them.
void tape_ula_reads(int first, int period, int count);

// Transport.
void tape_play(int on);
void tape_next();
void tape_prev();
void tape_seek(int position);     // play continues from the start of entry `position`
void tape_rewind();
void tape_reset_state();         // the tape part of a machine reset
void tape_frame_check();         // start of every frame: automatic start and stop
