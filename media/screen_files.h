// Files that are not machine snapshots: 6912-byte screen dumps, POK cheat files and AY music
// files of the "ZXAYEMUL" format. Each reader takes a buffer holding the whole file and returns
// 1 when it took the data, 0 when not.
#pragma once
#include <cstdint>
#include <vector>

// scr.cpp: shows the screen in the displayed screen bank and halts the machine.
int scr_load(const uint8_t* data, int length);

// pok.cpp: applies every cheat of a POK file ("N" name, "M"/"Z" bank address value previous,
// "Y" end) to the running machine; a value of 256 is asked for. 1 when the "Y" line is reached;
// 0 for a text not starting with 'N' or a malformed line (pokes made before it stay made).
int pok_load(const char* text, int length);

// ay_music.cpp
struct ay_song_t {               // offsets into the file; lengths in 1/50 s
    int name;                    // zero-terminated song name
    int data;                    // song data: channel map, lengths, register value, pointers
    int points;                  // stack, INIT and INTERRUPT addresses
    int addresses;               // memory blocks: start, length, data pointer; ends at start 0
    int length;
    int fade;
};

struct ay_music_t {
    std::vector<uint8_t> file;   // private copy of the file: play_track may come much later
    int file_version;
    int player_version;
    int author;                  // offset of the zero-terminated author, misc texts
    int misc;
    int songs;                   // 1 to 256
    int first_song;
    std::vector<ay_song_t> song;
};

extern ay_music_t aydata;        // the loaded AY file; no songs when none is loaded

// 0 unless the data starts with "ZXAYEMUL" and every pointer lies inside the file; otherwise
// the file becomes `aydata` and its first song starts: 1.
int load_ay(const uint8_t* data, int length);
// Resets the machine into a player for song (taken modulo the number of songs) of `aydata`:
// 0 when no file is loaded.
int play_track(int song);
