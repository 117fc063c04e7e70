// Input recording playback over the RZX reader. The reader walks the file and calls back with the
// snapshots it finds; the frame driver calls RZX_tick at each interrupt, which moves the reader to
// the next recorded frame. Emulated frames keep their own length: the recorded instruction counts
// do not move the interrupt, so playback follows the recording frame by frame, not instruction
// by instruction.
#include "media/rzx_player.h"
#include <cstdlib>
#include <cstring>
#include "machine/machine.h"
#include "media/media.h"
#include "media/snapshots.h"
#include "support/startup.h"
#include "support/version.h"

rzx_emulator_info rzx_info;      // this emulator, for the reader
int rzx_frame;                   // frames played
uint64_t rzx_counter;            // instruction count at the last interrupt
uint16_t rzx_icount;             // instruction count handed to the reader
int rzx_tstates = 555;           // T-state position of the current input block
int rzx_last_port;               // last byte replayed to a port read

void rzx_info_fill(const char* version_text) {
    rzx_info = {};
    memcpy(rzx_info.name, "Orvantic", 8);
    char* minor = nullptr;
    rzx_info.ver_major = (uint16_t)strtol(version_text, &minor, 10);
    rzx_info.ver_minor = *minor == '.' ? (uint16_t)strtol(minor + 1, nullptr, 10) : 0;
}

// The snapshot readers fill the machine that is running, so the machine the recording was made on
// is booted first; otherwise a 48K recording would land in the banks of a 128K.
static void rzx_load_snapshot(const rzx_snapshot* s) {
    if (const int model = guess(s->data, s->length)) {
        ZX_PENTAGON = model < 0;
        boot(model < 0 ? -model : model, 1);
    }
    if (s->length > 4 && !memcmp(s->data, "ZXST", 4)) szx_load(s->data, s->length);
    else if (!sna_load(s->data, s->length) && s->length >= 88) z80_load(s->data, s->length);
}

int RZX_callback(int message, void* data) {
    switch (message) {
    case RZXMSG_CREATOR:
        return 0;
    case RZXMSG_LOADSNAP:
        rzx_load_snapshot((const rzx_snapshot*)data);
        return 0;
    case RZXMSG_IRBNOTIFY:
        rzx_counter = cpu.opcount;
        if (rzx.mode == RZX_PLAYBACK) rzx_tstates = (int)((const rzx_input_block*)data)->tstates;
        return 0;
    default:
        return RZX_INVALID;
    }
}

static int rzx_start(const uint8_t* data, int length) {
    rzx_info_fill(orvantic_version);
    if (rzx_init(&rzx_info, RZX_callback) != RZX_OK) return 0;
    if (rzx.mode != RZX_IDLE) rzx_close();
    rzx_frame = 0;
    rzx_counter = 0;
    rzx_last_port = 0;
    if (rzx_playback(data, length) == RZX_OK) return 1;
    alert("Warning", "Unable to start playback");
    return 0;
}

int RZX_load(const uint8_t* data, int length) {
    if (!data || length < 4 || memcmp(data, "RZX!", 4)) return 0;
    return rzx_start(data, length);
}

int RZX_play(const char* path, int mode) {
    if (mode != 0) return 0;
    int length = 0;
    char* data = path ? readfile(path, &length) : nullptr;
    const int started = rzx_start((const uint8_t*)data, data ? length : 0);
    free(data);
    return started;
}

void RZX_tick() {
    if (rzx.mode != RZX_PLAYBACK) return;
    rzx_icount = (uint16_t)(rzx_counter - cpu.opcount);
    rzx_counter = cpu.opcount;
    const int status = rzx_update(&rzx_icount);
    if (status == RZX_OK) rzx_frame++;
    else alert("Warning", va("rzx playback err: %d", status));
}

void RZX_stop() {
    if (rzx.mode != RZX_IDLE) rzx_close();
    rzx_frame = 0;
    rzx_counter = 0;
    rzx_last_port = 0;
}
