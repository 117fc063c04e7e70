// RZX input recordings (format versions 0.12 and 0.13), playback only: reads a recording held in
// memory, hands its snapshots to the emulator and gives out, one frame at a time, the bytes the
// recorded program read from its input ports.
//
// A recording is a "RZX!" header and a chain of blocks: creator (0x10), security information and
// signature (0x20, 0x21), snapshots (0x30) and input recording blocks (0x80); any other block is
// skipped. Snapshots and input blocks may be zlib-compressed. An input block holds frames, each a
// 16-bit instruction fetch count, a 16-bit count of port reads and the bytes read; a count of 0 or
// 0xFFFF repeats the previous frame's bytes. Every read is bounded by the block it belongs to.
#pragma once
#include <cstdint>

// Results of the operations.
enum {
    RZX_OK = 0,
    RZX_NOTFOUND = -1,     // no input recording in the file
    RZX_INVALID = -2,      // malformed data, or playback not running
    RZX_FINISHED = -3,     // the last frame has been played; playback has ended
    RZX_UNSUPPORTED = -4,  // encrypted input, or a snapshot kept outside the file
    RZX_NOMEMORY = -5,     // a block inflates beyond the reader's limits
    RZX_SYNCLOST = -6,
};

// Modes.
enum { RZX_IDLE = 0, RZX_PLAYBACK = 1, RZX_RECORD = 2 };

// Callback messages, made while the reader walks the file; the data pointer's type is given.
enum {
    RZXMSG_CREATOR = 1,    // rzx_creator
    RZXMSG_LOADSNAP = 2,   // rzx_snapshot: load it into the machine
    RZXMSG_IRBNOTIFY = 3,  // rzx_input_block: an input recording block begins
};

struct rzx_emulator_info {  // the emulator playing the recording
    char name[20];
    uint16_t ver_major, ver_minor;
    const uint8_t* data;    // custom data, may be null
    uint32_t length;
};

struct rzx_creator {
    char name[21];          // as stored, always terminated
    uint16_t ver_major, ver_minor;
};

struct rzx_snapshot {
    char extension[5];      // file type as stored ("Z80", "SNA", "SZX" ...), always terminated
    const uint8_t* data;    // valid during the callback only
    int length;
};

struct rzx_input_block {
    uint32_t tstates;       // T-state counter at the start of the block
    uint32_t frames;
};

// A negative result of the callback stops the walk with that status.
using rzx_callback_t = int (*)(int message, void* data);

struct rzx_t {
    int mode;               // RZX_IDLE, RZX_PLAYBACK
    uint8_t values[65535];  // port bytes of the current frame, in the order they were read
    int count;              // bytes in values
    int index;              // next byte to give out
};
extern rzx_t rzx;

int rzx_init(const rzx_emulator_info* info, rzx_callback_t callback);
// Starts playing a recording (copied; the caller keeps its buffer): walks the blocks up to the
// first input block, making the callbacks for them. RZX_OK, or a negative status with nothing playing.
int rzx_playback(const uint8_t* data, int length);
// Loads the next frame's port bytes into rzx.values (index back to 0) and its fetch count into
// *icount. At the end of the recording, or on an error, playback ends and the status is returned.
int rzx_update(uint16_t* icount);
void rzx_close();
