// TZX tape images (revision 1.20): a walk over the blocks in file order, each rendered into the
// tape deck's pulse list. Blocks that describe the tape rather than sound are passed over.
#include "media/tape_readers.h"
#include "media/tape_deck.h"
#include "media/tape_bytes.h"
#include "machine/machine.h"
#include "support/dialogs.h"
#include "support/startup.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

static const uint8_t* tzx;       // the file being walked
static int64_t tzx_length;       // its size in bytes

// A loop repeated 65535 times around blocks that render nothing could keep the walk busy for
// hours; the walk ends after passing this many bytes of blocks, far more than any real tape.
static constexpr int64_t walk_limit = 1 << 26;

// Size of each known block: `fixed` bytes (ID included) plus a length field at `field` of
// `width` bytes (none when 0) times `unit`.
struct block_shape {
    uint8_t id;
    uint8_t fixed;
    uint8_t field;
    uint8_t width;
    uint8_t unit;
};
static constexpr block_shape block_shapes[] = {
    {0x10, 5, 3, 2, 1},  {0x11, 19, 16, 3, 1}, {0x12, 5, 0, 0, 0},  {0x13, 2, 1, 1, 2},
    {0x14, 11, 8, 3, 1}, {0x15, 9, 6, 3, 1},   {0x16, 5, 1, 4, 1},  {0x17, 5, 1, 4, 1},
    {0x18, 5, 1, 4, 1},  {0x19, 5, 1, 4, 1},   {0x20, 3, 0, 0, 0},  {0x21, 2, 1, 1, 1},
    {0x22, 1, 0, 0, 0},  {0x23, 3, 0, 0, 0},   {0x24, 3, 0, 0, 0},  {0x25, 1, 0, 0, 0},
    {0x26, 3, 1, 2, 2},  {0x27, 1, 0, 0, 0},   {0x28, 3, 1, 2, 1},  {0x2A, 5, 0, 0, 0},
    {0x2B, 6, 0, 0, 0},  {0x30, 2, 1, 1, 1},   {0x31, 3, 2, 1, 1},  {0x32, 3, 1, 2, 1},
    {0x33, 2, 1, 1, 3},  {0x34, 9, 0, 0, 0},   {0x35, 21, 17, 4, 1}, {0x40, 5, 2, 3, 1},
    {0x5A, 10, 0, 0, 0},
};

static const block_shape* tzx_shape(uint8_t id) {
    for (const block_shape& s : block_shapes) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

static uint32_t field(const uint8_t* p, int width) {
    return width == 1 ? p[0] : width == 2 ? le16(p) : width == 3 ? le24(p) : le32(p);
}

// Bytes of the block at pos; a block whose header is cut short reaches the end of the file.
static int64_t tzx_block_size(int64_t pos) {
    const block_shape* s = tzx_shape(tzx[pos]);
    if (!s) return 1;
    int64_t left = tzx_length - pos;
    if (left < s->fixed) return left;
    return s->fixed + (s->width ? (int64_t)field(tzx + pos + s->field, s->width) * s->unit : 0);
}

// Data bytes of a block that are really in the file.
static int present(int64_t start, uint32_t declared) {
    return (int)std::min<int64_t>(declared, std::max<int64_t>(tzx_length - start, 0));
}

// Standard (0x10), turbo (0x11) and pure data (0x14) blocks; a block cut short renders the bytes
// it has, all of their bits.
static void tzx_standard(const uint8_t* b, int64_t pos) {
    int bytes = present(pos + 5, le16(b + 3));
    int pilot = bytes > 0 && b[5] < 0x80 ? 8063 : 3223;
    tape_render_full(b + 5, bytes, 8, 2168, 667, 735, pilot, 855, 1710, le16(b + 1));
}

static void tzx_turbo(const uint8_t* b, int64_t pos) {
    uint32_t declared = le24(b + 16);
    int bytes = present(pos + 19, declared);
    int last_bits = bytes < (int64_t)declared ? 8 : b[13];
    tape_render_full(b + 19, bytes, last_bits, le16(b + 1), le16(b + 3), le16(b + 5), le16(b + 11), le16(b + 7),
                     le16(b + 9), le16(b + 14));
    tape_has_turbo = 1;
}

static void tzx_pure_data(const uint8_t* b, int64_t pos) {
    uint32_t declared = le24(b + 8);
    int bytes = present(pos + 11, declared);
    int last_bits = bytes < (int64_t)declared ? 8 : b[5];
    tape_render_data(b + 11, bytes, last_bits, le16(b + 1), le16(b + 3), 2);
    tape_render_pause(le16(b + 6));
    tape_has_turbo = 1;
}

static void tzx_pulse_sequence(const uint8_t* b, int64_t pos) {
    int pulses = std::min<int64_t>(b[1], (tzx_length - pos - 2) / 2);
    for (int i = 0; i < pulses; i++) tape_render_sync(le16(b + 2 + 2 * i));
    tape_has_turbo = 1;
}

// Direct recording (0x15): one level pulse per sample bit, then always a stop.
static void tzx_direct(const uint8_t* b, int64_t pos) {
    uint32_t declared = le24(b + 6);
    int bytes = present(pos + 9, declared);
    int last_bits = bytes < (int64_t)declared ? 8 : std::clamp<int>(b[5], 0, 8);
    int ticks_per_sample = le16(b + 1);
    for (int i = 0; i < bytes && !tape_full(); i++) {
        uint8_t sample = b[9 + i];
        for (int bit = 0, bits = i == bytes - 1 ? last_bits : 8; bit < bits; bit++) {
            tape_render_bit(sample << bit & 0x80, ticks_per_sample);
        }
    }
    tape_render_stop();
    tape_has_turbo = 1;
}

// Symbol table of a generalized data block, read afresh for each table.
static uint8_t symbol_flags[256];
static uint16_t symbol_pulses[256][256];
static bool symbol_sounds[256];   // the symbol has a pulse of non-zero length

// Reads `count` symbols of `pulses` pulse lengths from p; 0 when the table is cut short.
static int read_symbols(int64_t* p, int count, int pulses) {
    memset(symbol_flags, 0, sizeof(symbol_flags));
    memset(symbol_pulses, 0, sizeof(symbol_pulses));
    memset(symbol_sounds, 0, sizeof(symbol_sounds));
    if (tzx_length - *p < (int64_t)count * (1 + 2 * pulses)) return 0;
    for (int s = 0; s < count; s++) {
        symbol_flags[s] = tzx[(*p)++];
        for (int j = 0; j < pulses; j++, *p += 2) {
            symbol_pulses[s][j] = le16(tzx + *p);
            symbol_sounds[s] |= symbol_pulses[s][j] != 0;
        }
    }
    return 1;
}

// Generalized data (0x19). Pilot and sync symbols become pilot entries, each pulse of a symbol
// repeated as a whole; the data stream is played as plain bits with the first pulse of
// symbols 0 and 1. Returns where the walk continues: right after the data stream.
static int64_t tzx_generalized(const uint8_t* b, int64_t pos) {
    uint32_t pilot_symbols = le32(b + 7), data_symbols = le32(b + 13);
    int pilot_pulses = b[11], pilot_alphabet = b[12] ? b[12] : 256;
    int data_pulses = b[17], data_alphabet = b[18] ? b[18] : 256;
    int64_t p = pos + 19;
    if (pilot_symbols) {
        if (!read_symbols(&p, pilot_alphabet, pilot_pulses)) return tzx_length;
        for (uint32_t e = 0; e < pilot_symbols && tzx_length - p >= 3 && !tape_full(); e++, p += 3) {
            int symbol = tzx[p], repetitions = le16(tzx + p + 1);
            for (int j = 0; j < pilot_pulses && symbol_sounds[symbol]; j++) {
                if (!symbol_pulses[symbol][j]) continue;
                tape_level = symbol_flags[symbol] & 3;
                tape_render_pilot(repetitions, symbol_pulses[symbol][j]);
            }
        }
        if (tape_full()) return tzx_length;
    }
    if (!data_symbols) return p;
    if (!read_symbols(&p, data_alphabet, data_pulses)) return tzx_length;
    int bits_per_symbol = 0;
    while ((1 << bits_per_symbol) < data_alphabet) bits_per_symbol++;
    int64_t bits = (int64_t)bits_per_symbol * data_symbols;
    tape_level = symbol_flags[0] & 3;
    for (; bits > 0 && p < tzx_length && !tape_full(); bits -= 8, p++) {
        tape_render_data(tzx + p, 1, (int)std::min<int64_t>(bits, 8), symbol_pulses[0][0], symbol_pulses[1][0], 2);
    }
    return bits > 0 ? tzx_length : p;
}

// Select block (0x28): the user picks one of the listed blocks, given as offsets from this one.
// Returns where the walk continues. Each select block is asked once per load, even inside a loop.
static std::map<int64_t, int> select_answers;   // block position -> choice

static int64_t tzx_select(const uint8_t* b, int64_t pos, int64_t next) {
    int64_t end = std::min(next, tzx_length);
    int64_t p = pos + 4;
    std::string list;
    uint32_t offsets[256];
    int count = 0;
    int listed = end - pos >= 4 ? b[3] : 0;
    for (int i = 0; i < listed && end - p >= 3; i++) {
        int text = std::min<int64_t>(tzx[p + 2], end - p - 3);
        offsets[count++] = le16(tzx + p);
        list += va("%d) %.*s\n", count, text, (const char*)tzx + p + 3);
        p += 3 + tzx[p + 2];
    }
    auto asked = select_answers.find(pos);
    int choice = asked != select_answers.end() ? asked->second : atoi(prompt("Select block", list.c_str(), "1"));
    select_answers[pos] = choice;
    if (choice < 1 || choice > count) return next;
    uint32_t k = offsets[choice - 1];
    // An offset of 0 would select this block again and ask for ever.
    for (uint32_t passed = 1; passed < k && next < tzx_length; passed++) next += tzx_block_size(next);
    return next;
}

int tzx_load(const uint8_t* data, int length) {
    if (!data || length < 9 || memcmp(data, "ZXTape!\x1A", 8) || data[8] > 1) return 0;
    tzx = data;
    tzx_length = length;
    select_answers.clear();
    tape_reset();
    int64_t loop_count = 0, loop_return = 0;
    bool told_signal_level = false;
    int result = 1;
    for (int64_t pos = 10, walked = 0; pos < length && !tape_full() && walked < walk_limit;) {
        const uint8_t* b = data + pos;
        const block_shape* shape = tzx_shape(b[0]);
        if (!shape) {
            result = 0;
            break;
        }
        if (length - pos < shape->fixed) break;   // header cut short: the tape ends here
        int64_t next = pos + tzx_block_size(pos);
        switch (b[0]) {
        case 0x10: tzx_standard(b, pos); break;
        case 0x11: tzx_turbo(b, pos); break;
        case 0x12:
            tape_render_pilot(le16(b + 3), le16(b + 1));
            tape_has_turbo = 1;
            break;
        case 0x13: tzx_pulse_sequence(b, pos); break;
        case 0x14: tzx_pure_data(b, pos); break;
        case 0x15: tzx_direct(b, pos); break;
        case 0x19:
            if (length - pos < 19) next = length;
            else next = tzx_generalized(b, pos);
            break;
        case 0x20:
            if (le16(b + 1)) tape_render_pause(le16(b + 1));
            else tape_render_stop();
            break;
        case 0x24:
            // Zero repetitions would wrap the counter; the body is then played once.
            loop_count = std::max<int64_t>(le16(b + 1), 1);
            loop_return = next;
            break;
        case 0x25:
            // A loop end without a loop start is ignored rather than repeating the tape.
            if (loop_count > 0 && --loop_count > 0) next = loop_return;
            break;
        case 0x28: next = tzx_select(b, pos, next); break;
        case 0x2A:
            if (ZX < 128) tape_render_stop();
            else tape_render_pause(1000);
            break;
        case 0x2B:
            // One message per tape: a file full of these blocks must not bury the user in boxes.
            if (!told_signal_level) alert("Warning", "signalLevel block tape found! please check (0x2b)");
            told_signal_level = true;
            break;
        case 0x5A:
            tape_render_pause(1000);
            tape_render_stop();
            break;
        default: break;   // descriptions, groups, jumps, calls, C64 and CSW data: passed over
        }
        walked += std::max<int64_t>(next - pos, 1);
        pos = next;
    }
    tape_finish();
    return result;
}
