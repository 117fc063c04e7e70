// AY music files ("ZXAYEMUL"): Z80 player code and data blocks for each song, played by a small
// program built at address 0 that calls the song's INIT once and its INTERRUPT every frame.
// Every pointer in the file is a 16-bit big-endian offset from the pointer's own position.
#include "media/screen_files.h"
#include "machine/machine.h"
#include "machine/display.h"
#include "machine/ports.h"
#include <cstring>

ay_music_t aydata;  // the file being played

constexpr int ay_song_data_size = 14;  // channel map, song and fade length, registers, two pointers

// Big-endian word at `at`; bytes past the end read as 0, which also ends the block table.
static int ay_word(const uint8_t* data, int length, int at) {
    if (at < 0 || at + 2 > length) return 0;
    return data[at] << 8 | data[at + 1];
}

// Target of the pointer stored at `at`, or -1 when the pointer or its target is outside the file.
static int ay_pointer(const uint8_t* data, int length, int at) {
    if (at < 0 || at + 2 > length) return -1;
    const int target = at + ay_word(data, length, at);
    return target < length ? target : -1;
}

static int ay_read_song(const uint8_t* data, int length, int entry, ay_song_t* song) {
    song->name = ay_pointer(data, length, entry);
    song->data = ay_pointer(data, length, entry + 2);
    if (song->name < 0 || song->data < 0 || song->data + ay_song_data_size > length) return 0;
    song->length = ay_word(data, length, song->data + 4);
    song->fade = ay_word(data, length, song->data + 6);
    song->points = ay_pointer(data, length, song->data + 10);
    song->addresses = ay_pointer(data, length, song->data + 12);
    return song->points >= 0 && song->addresses >= 0;
}

int load_ay(const uint8_t* data, int length) {
    if (!data || length < 8 || memcmp(data, "ZXAYEMUL", 8)) return 0;
    ay_music_t file;
    file.author = ay_pointer(data, length, 12);
    file.misc = ay_pointer(data, length, 14);
    const int table = ay_pointer(data, length, 18);
    if (file.author < 0 || file.misc < 0 || table < 0) return 0;
    file.file_version = data[8];
    file.player_version = data[9];
    file.songs = data[16] + 1;
    file.first_song = data[17];
    file.song.resize(file.songs);
    for (int s = 0; s < file.songs; s++)
        if (!ay_read_song(data, length, table + 4 * s, &file.song[s])) return 0;
    file.file.assign(data, data + length);
    aydata = std::move(file);
    play_track(aydata.first_song);
    return 1;
}

// Copies bytes to Z80 addresses through the read map, page by page (ROM included).
static void ay_store(int address, const uint8_t* bytes, int count) {
    while (count > 0) {
        const int offset = address & 0x3FFF;
        const int n = count < 0x4000 - offset ? count : 0x4000 - offset;
        memcpy(MEMr[address >> 14] + offset, bytes, n);
        address += n, bytes += n, count -= n;
    }
}

static void ay_blocks(const ay_song_t& song) {
    const uint8_t* data = aydata.file.data();
    const int length = (int)aydata.file.size();
    for (int entry = song.addresses;; entry += 6) {
        const int start = ay_word(data, length, entry);
        if (!start) break;
        const int source = ay_pointer(data, length, entry + 4);
        if (source < 0) continue;
        int count = ay_word(data, length, entry + 2);
        if (count > length - source) count = length - source;
        if (count > 0x10000 - start) count = 0x10000 - start;
        ay_store(start, data + source, count);
    }
}

// DI; CALL INIT; then IM 1, EI, HALT, CALL INTERRUPT in a loop, or IM 2, EI, HALT when the song
// has no interrupt routine and plays from its own interrupt vector.
static void ay_player(int init, int interrupt) {
    uint8_t code[13] = {0xF3, 0xCD, uint8_t(init), uint8_t(init >> 8), 0xED};
    static constexpr uint8_t im1_loop[8] = {0x56, 0xFB, 0x76, 0xCD, 0, 0, 0x18, 0xF7};
    static constexpr uint8_t im2_loop[5] = {0x5E, 0xFB, 0x76, 0x18, 0xFA};
    if (interrupt) {
        memcpy(code + 5, im1_loop, sizeof(im1_loop));
        code[9] = uint8_t(interrupt);
        code[10] = uint8_t(interrupt >> 8);
        ay_store(0, code, 13);
    } else {
        memcpy(code + 5, im2_loop, sizeof(im2_loop));
        ay_store(0, code, 10);
    }
}

int play_track(int song) {
    if (aydata.song.empty()) return 0;
    const ay_song_t& s = aydata.song[((song % aydata.songs) + aydata.songs) % aydata.songs];
    const uint8_t* data = aydata.file.data();
    const int length = (int)aydata.file.size();
    const int stack = ay_word(data, length, s.points);
    int init = ay_word(data, length, s.points + 2);
    const int interrupt = ay_word(data, length, s.points + 4);
    if (!init) init = ay_word(data, length, s.addresses);
    reset(128);
    ZXBorderColor = 0;
    spk = 0;
    memset(MEMr[0], 0xFF, 0x4000);
    memset(MEMr[0], 0xC9, 0x100);
    for (int q = 1; q < 4; q++) memset(MEMr[q], 0, 0x4000);
    MEMr[0][0x38] = 0xFB;
    ay_player(init, interrupt);
    ay_blocks(s);
    const uint16_t value = ay_word(data, length, s.data + 8);
    cpu.af = cpu.bc = cpu.de = cpu.hl = value;
    cpu.af2 = cpu.bc2 = cpu.de2 = cpu.hl2 = value;
    cpu.ix = cpu.iy = value;
    cpu.i = 0;
    cpu.wz = 0;
    cpu.sp = stack;
    return 1;
}
