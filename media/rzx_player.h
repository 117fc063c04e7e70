// Input recording playback: an RZX file's snapshot becomes the machine state, and at every frame
// interrupt the next recorded frame's port bytes take the place of live keyboard, joystick and tape
// input. Recording is not offered.
#pragma once
#include <cstdint>
#include "kits/rzx/rzx.h"

extern rzx_emulator_info rzx_info;  // this emulator as recordings name it: "Orvantic", version from the version text
extern int rzx_frame;               // frames played since the playback started
extern uint64_t rzx_counter;        // the CPU's instruction count at the last interrupt or input block start
extern uint16_t rzx_icount;         // instruction count handed to the reader each frame (replaced by the recorded one)
extern int rzx_tstates;             // T-state position the current input block starts at (kept, not used for timing)
extern int rzx_last_port;           // the last byte a port read returned during playback

// Fills rzx_info: "Orvantic", with the major and minor numbers read from a version text
// ("1.03 wip" is 1.3, "1.02" is 1.2).
void rzx_info_fill(const char* version_text);
// Loads a recording from memory: 0 unless it starts with "RZX!", else the result of starting it.
int RZX_load(const uint8_t* data, int length);
// Plays the recording in the file at path (mode 0; nothing else is offered): 1 when playback started,
// else 0 with "Unable to start playback" shown.
int RZX_play(const char* path, int mode);
// The frame interrupt has just been raised: the next frame's recorded port bytes come into force.
void RZX_tick();
// The reader's handler: creator record, snapshot to load, start of an input block.
int RZX_callback(int message, void* data);
// Ends any playback (the NMI command does this) and clears the counters.
void RZX_stop();

// The port layer's substitution: while a recording plays, every IN returns rzx_port_read()
// instead of the live port value.
inline bool rzx_replaying() { return rzx.mode == RZX_PLAYBACK; }
// The current frame's next recorded byte, or 0xFA once they are used up; kept in rzx_last_port.
inline uint8_t rzx_port_read() {
    const uint8_t value = rzx.index < rzx.count ? rzx.values[rzx.index++] : 0xFA;
    rzx_last_port = value;
    return value;
}
