// The command vocabulary: one handler per code, run between frames.
#include "frontend/commands.h"
#include "support/settings.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include "media/rzx_player.h"

uint32_t cmdkey;        // pending command
const char* cmdarg;     // pending command's argument

struct command {
    uint32_t code;
    int (*run)(int active, const char* arg);
};

static int command_full_throttle(int active, const char*) {
    ZX_FASTCPU = 1;
    return active;
}

static int command_keyboard_issue(int active, const char*) {
    issue2 = !issue2;
    return active;
}

static int command_runahead(int active, const char*) {
    ZX_RUNAHEAD = !ZX_RUNAHEAD;
    return active;
}

static int command_fast_tape(int active, const char*) {
    ZX_FASTTAPE = !ZX_FASTTAPE;
    return active;
}

// off, fast, accurate, off ...
static int command_ay_core(int active, const char*) {
    ZX_AY = ZX_AY == 0 ? 1 : ZX_AY == 1 ? 2 : 0;
    return active;
}

static int command_ulaplus(int active, const char*) {
    ZX_ULAPLUS = !ZX_ULAPLUS;
    return active;
}

// The light gun shares the joystick port with the joysticks and the mouse: one excludes the others.
static int command_joystick(int active, const char*) {
    ZX_JOYSTICK = (ZX_JOYSTICK + 1) % 4;
    if (ZX_JOYSTICK) ZX_GUNSTICK = 0;
    return active;
}

static int command_mouse(int active, const char*) {
    ZX_MOUSE = !ZX_MOUSE;
    if (ZX_MOUSE) ZX_GUNSTICK = 0;
    return active;
}

static int command_light_gun(int active, const char*) {
    ZX_GUNSTICK = !ZX_GUNSTICK;
    if (ZX_GUNSTICK) ZX_MOUSE = ZX_JOYSTICK = 0;
    return active;
}

static int command_kl_mode(int active, const char*) {
    ZX_KLMODE = !ZX_KLMODE;
    ZX_KLMODE_PATCH_NEEDED = 1;
    return active;
}

// ZX_FPSMUL is twice the target rate: 25, 30, 50 and 60 Hz in turn; anything else stops pacing.
static int command_frame_rate(int active, const char*) {
    const int hz = ZX_FPSMUL / 2;
    ZX_FPSMUL = 2 * (hz == 25 ? 30 : hz == 30 ? 50 : hz == 50 ? 60 : hz == 60 ? 25 : 0);
    return active;
}

static int command_debugger(int active, const char*) {
    ZX_DEBUG = !ZX_DEBUG;
    return active;
}

static int command_developer_mode(int active, const char*) {
    ZX_DEVTOOLS = !ZX_DEVTOOLS;
    return active;
}

// The CPU takes the NMI on the line's rising edge, so every other use triggers one. A recording
// cannot follow a machine the user has interrupted, so its playback ends.
static int command_nmi(int active, const char*) {
    pins ^= Z80_NMI;
    RZX_stop();
    return active;
}

// The next model in the cycle after the current one (searched from the last position used).
static int command_cycle_model(int active, const char*) {
    static constexpr int modes[6] = {128, 48, 200, 210, 300, 16};
    static int position;
    int found = position;
    for (int i = 0; i < 6; i++) {
        if (modes[(position + i) % 6] != ZX) continue;
        found = (position + i) % 6;
        break;
    }
    position = (found + 1) % 6;
    boot(modes[position], 1);
    return active;
}

static int command_reset_media(int active, const char*) {
    reset(0);
    return active;
}

static constexpr command commands[] = {
    {'F1', command_full_throttle},
    {'RUN', command_runahead},
    {'ISSU', command_keyboard_issue},
    {'ffwd', command_fast_tape},
    {'AY', command_ay_core},
    {'SWAP', command_cycle_model},
    {'BOMB', command_reset_media},
    {'PLUS', command_ulaplus},
    {'JOY', command_joystick},
    {'MICE', command_mouse},
    {'GUNS', command_light_gun},
    {'KL', command_kl_mode},
    {'FPS', command_frame_rate},
    {'DEV', command_debugger},
    {'DEVT', command_developer_mode},
    {'NMI', command_nmi},
};

int command_run(int active) {
    uint32_t code = cmdkey;
    const char* arg = cmdarg;
    cmdkey = 0;
    cmdarg = nullptr;
    ZX_FASTCPU = 0;
    for (const command& c : commands)
        if (c.code == code) return c.run(active, arg);
    return active;
}
