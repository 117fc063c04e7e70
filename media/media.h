// Media loading: every file that reaches the machine, recognised by its content, handed to the
// reader of its format, and kept in the media list; the loader snapshots that put a machine into
// its tape loader before a tape plays.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// media_list.cpp: the media mounted since the last eject, in mounting order. Each entry owns a
// private copy of the bytes `loadbin` received; the state file stores and restores them.
struct media_entry {
    int32_t length;              // bytes in data
    uint8_t* data;               // private heap copy
    double position;             // tape position 0..1; the main loop stores it in entry 0 at exit
};
constexpr int media_capacity = 16;
extern media_entry media[media_capacity];
extern int medias;                                 // entries in use

int media_mount(const uint8_t* data, int length);  // 1 when copied into the next entry; 0 with a
                                                   // message when the list is full or memory short
void media_reset();                                // frees every copy and empties the list

// detect.cpp
// 1 when the data begins with the text (without its terminator).
int media_signature(const uint8_t* data, int length, const char* text);
// Model for the bytes: 16, 48, 128, 200, 210, 300, the negative for a Pentagon 128, 0 for none.
// Tapes and short files keep the machine as it is (a Pentagon stays a Pentagon).
int guess(const uint8_t* data, int length);
// 1 when the name's ending, from its last '.', is one of the loadable endings; offset 0 takes
// archives too, file_members_offset only what an archive member may be.
int file_is_supported(const char* name, int offset);
constexpr int file_members_offset = 24;

// members.cpp: the glue buffer, archive members joined end to end.
extern std::vector<uint8_t> merge;
void glue_init();
void glue(const uint8_t* data, int length);        // appends, up to archive_max_size in all
int glue_len();
// The loadable members of the RAR or ZIP archive at path joined in the glue buffer: tapes run
// together, ZIP members shorter names first, up to and including the first member of another
// kind. The buffer, or null when path is no such archive or has no loadable member.
const uint8_t* zip_read(const char* path, int* length);
// The first member, in archive order, that may be loaded from the ZIP or RAR archive at path;
// empty for none.
std::string zip_first_member(const char* path);

// loader.cpp
extern std::string last_load;    // the file last given to loadfile, or the archive member chosen in it

// Result codes of loadbin.
enum {
    load_failed = 0,             // not recognised, or the reader refused it
    load_state = 1,              // snapshot, recording, ROM, screen or cheats: the machine state replaced
    load_tape = 2,
    load_disk = 3,               // +3 disk
    load_music = 4,              // AY music file
};

// Loads the file at path (also a ZIP, RAR or gzip file, or "archive.zip/member"): 0 when it does
// not exist or nothing in it loads, else the result of loadbin. boot lets it choose the model
// and put the machine into its tape loader.
int loadfile(const char* path, int boot);
// Recognises the bytes by content, loads them and mounts a copy of tapes, disks and music. 0 for
// null data or 10 bytes or fewer. The bytes must not be a media entry's own when boot is set (a
// reset frees those).
int loadbin(const uint8_t* data, int length, int boot);
int loadbin_(const uint8_t* data, int length, int boot);   // the same without mounting
// Set by the game library: after a file loaded with boot, finds its catalogue entry by the name
// loaded (an archive member's, or the path) and else by the path given.
extern void (*loadfile_identify)(const char* name, const char* path);

// loader_snapshots.cpp: a machine of the current model already told to load, as a Z80 version 3
// snapshot made from the model's own ROM by typing the command on the emulated keyboard, once per
// model and kind in a run. The making runs the machine: the tape deck is put aside meanwhile and
// the ROM copy kept.
enum loader_kind {
    loader_basic,                // LOAD "": the ROM loader waits for the tape
    loader_code,                 // LOAD "" CODE, for tapes whose first header is a code header
    loader_disk,                 // +3: the menu's Loader starting (it tries the disk first)
    loader_trdos,                // Pentagon 128: TR-DOS starting from the menu
};
// The snapshot, or null when the machine did not get there (told once by a message).
const std::vector<uint8_t>* loader_snapshot(int kind);
// Loads the snapshot into the machine: 1, or 0 when there is none.
int loader_load(int kind);
// TR-DOS, just started from a loader snapshot, is given a command at its prompt: `program` is run
// (RUN "program"; empty runs "boot"), or with null the disk's catalogue is listed. 1 when typed.
int loader_trdos_command(const char* program);
// The ROM's tape loader of the machine is waiting for edges (PC in 0x0500-0x05FF of 48 BASIC).
bool loader_polling_tape();
