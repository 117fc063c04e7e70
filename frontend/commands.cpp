// The command vocabulary: one handler per code, run between frames.
#include "frontend/commands.h"
#include "frontend/browser.h"
#include "support/settings.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include "library/loading.h"
#include "media/media.h"
#include "media/menu_translation.h"
#include "media/rzx_player.h"
#include "media/state.h"
#include "media/tape_deck.h"
#include "frontend/config.h"
#include "frontend/crt.h"
#include "frontend/menu.h"
#include "frontend/ui.h"
#include "machine/ports.h"
#include "support/dialogs.h"
#include "support/util.h"
#include "data/roms.h"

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
    ui_notify(issue2 ? "Keyboard issue 2" : "Keyboard issue 3");
    return active;
}

static int command_runahead(int active, const char*) {
    ZX_RUNAHEAD = !ZX_RUNAHEAD;
    ui_notify(ZX_RUNAHEAD ? "Run-A-Head on" : "Run-A-Head off");
    return active;
}

static int command_fast_tape(int active, const char*) {
    ZX_FASTTAPE = !ZX_FASTTAPE;
    ui_notify(ZX_FASTTAPE ? "FastTape on" : "FastTape off");
    return active;
}

// off, fast, accurate, off ...
static int command_ay_core(int active, const char*) {
    ZX_AY = ZX_AY == 0 ? 1 : ZX_AY == 1 ? 2 : 0;
    static constexpr const char* names[3] = {"AY core off", "AY core fast", "AY core accurate"};
    ui_notify(names[ZX_AY]);
    return active;
}

static int command_exact_timing(int active, const char*) {
    ZX_EXACT = !ZX_EXACT;
    ui_notify(ZX_EXACT ? "Exact timing on" : "Exact timing off");
    return active;
}

static int command_ulaplus(int active, const char*) {
    ZX_ULAPLUS = !ZX_ULAPLUS;
    ui_notify(ZX_ULAPLUS ? "ULAplus on" : "ULAplus off");
    return active;
}

// The light gun shares the joystick port with the joysticks and the mouse: one excludes the others.
static int command_joystick(int active, const char*) {
    ZX_JOYSTICK = (ZX_JOYSTICK + 1) % 4;
    if (ZX_JOYSTICK) ZX_GUNSTICK = 0;
    static constexpr const char* names[4] = {"Joysticks off", "Joystick Sinclair 1", "Joystick Sinclair 2 / Interface II",
                                             "Joysticks Kempston, cursor, Fuller, AGF, Protek"};
    ui_notify(names[ZX_JOYSTICK]);
    return active;
}

static int command_mouse(int active, const char*) {
    ZX_MOUSE = !ZX_MOUSE;
    if (ZX_MOUSE) ZX_GUNSTICK = 0;
    ui_notify(ZX_MOUSE ? "Kempston mouse on" : "Kempston mouse off");
    return active;
}

static int command_light_gun(int active, const char*) {
    ZX_GUNSTICK = !ZX_GUNSTICK;
    if (ZX_GUNSTICK) ZX_MOUSE = ZX_JOYSTICK = 0;
    ui_notify(ZX_GUNSTICK ? "Lightgun on" : "Lightgun off");
    return active;
}

static int command_kl_mode(int active, const char*) {
    ZX_KLMODE = !ZX_KLMODE;
    ZX_KLMODE_PATCH_NEEDED = 1;
    if (ZX_KLMODE && !romlg18v07()) ui_notify("48 BASIC: L mode needs lg18v07.rom, not found");
    else ui_notify(ZX_KLMODE ? "48 BASIC: L mode, letter based" : "48 BASIC: K mode, token based");
    return active;
}

// ZX_FPSMUL is twice the target rate: 25, 30, 50 and 60 Hz in turn; anything else stops pacing.
static int command_frame_rate(int active, const char*) {
    const int hz = ZX_FPSMUL / 2;
    ZX_FPSMUL = 2 * (hz == 25 ? 30 : hz == 30 ? 50 : hz == 50 ? 60 : hz == 60 ? 25 : 0);
    ui_notify(ZX_FPSMUL ? va("%dHz", ZX_FPSMUL / 2) : "No frame pacing");
    return active;
}

static int command_debugger(int active, const char*) {
    ZX_DEBUG = !ZX_DEBUG;
    ui_notify(ZX_DEBUG ? "Debugger on" : "Debugger off");
    return active;
}

static int command_developer_mode(int active, const char*) {
    ZX_DEVTOOLS = !ZX_DEVTOOLS;
    ui_notify(ZX_DEVTOOLS ? "Developer mode on" : "Developer mode off");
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
    if (!loadfile(last_load.c_str(), 1)) zxdb_reload(ZX);
    return active;
}

// Reset keeping the disks, then start the last file again, or else the catalogue entry.
static int command_reload(int active, const char*) {
    reset(1);
    if (!loadfile(last_load.c_str(), 1)) zxdb_reload(0);
    return active;
}

static int command_reset_media(int active, const char*) {
    reset(0);
    return active;
}

// The first browser style has nothing to show before a games folder was scanned.
static int command_browser(int active, const char*) {
    if (ZX_BROWSER == 1 && !numgames) return active;
    return !active;
}

// A games folder for the browser's local list, asked for when none is given; the browser opens
// when it holds games and closes when it holds none.
static int command_scan(int active, const char* folder) {
    if (!folder) folder = app_selectfolder("Select games folder");
    if (!folder) return active;
    if (ZX_PLAYER) return active;
    rescan(folder);
    return numgames > 0;
}

// Start or stop the tape; with none inserted the key opens the browser instead.
static int command_tape_play(int active, const char*) {
    if (voc_len <= 0) return !active;
    tape_play(!mic_on);
    ui_notify(mic_on ? "Tape playing" : "Tape stopped");
    return active;
}

static int command_tape_previous(int active, const char*) {
    tape_prev();
    ui_notify(va("Tape block at %d%%", voc_len ? int(100.0 * voc_pos / voc_len) : 0));
    return active;
}

static int command_tape_next(int active, const char*) {
    tape_next();
    ui_notify(va("Tape block at %d%%", voc_len ? int(100.0 * voc_pos / voc_len) : 0));
    return active;
}

static int command_tape_stop(int active, const char*) {
    if (voc_len > 0) mic_on = 0;
    return active;
}

// Off, RF, CRT, RF and CRT in turn, from the mode the settings describe now: the menu rows
// change them too.
static int command_tv_mode(int active, const char*) {
    const int mode = (2 * ZX_CRT + ZX_RF + 1) % 4;
    ZX_CRT = mode >> 1 & 1;
    ZX_RF = mode & 1;
    static constexpr const char* names[4] = {"TV mode off", "TV mode RF", "TV mode CRT", "TV mode RF and CRT"};
    ui_notify(names[mode]);
    crt(ZX_CRT);  // after the mode's name, so a shader that fails to build is what the bar says
    return active;
}

static int command_quick_save(int active, const char*) {
    quicksave(0);
    ui_notify("Quick save");
    return active;
}

static int command_quick_load(int active, const char*) {
    quickload(0);
    ui_notify("Quick load");
    return active;
}

// The picture is taken after the next frame, so it shows a fresh one.
static int command_screenshot(int active, const char*) {
    cmdkey = 'PIC2';
    return active;
}

// The turbo loader lives in the ROM, so the machine restarts with the file it was running.
static int command_turbo_rom(int active, const char*) {
    ZX_TURBOROM = !ZX_TURBOROM;
    boot(ZX, 1);
    if (!loadfile(last_load.c_str(), 1)) zxdb_reload(0);
    ui_notify(ZX_TURBOROM ? "TurboROM on" : "TurboROM off");
    return active;
}

// While on, every loaded file is translated; switching it on translates what is in memory now.
static int command_translate(int active, const char*) {
    ZX_AUTOLOCALE = !ZX_AUTOLOCALE;
    if (ZX_AUTOLOCALE && mem) translate(mem, 0x40000);
    ui_notify(ZX_AUTOLOCALE ? "Translate game menus on" : "Translate game menus off");
    return active;
}

static int command_help(int active, const char*) {
    help();
    return active;
}

static constexpr command commands[] = {
    {'ESC', command_browser},
    {'F2', command_tape_play},
    {'prev', command_tape_previous},
    {'next', command_tape_next},
    {'stop', command_tape_stop},
    {'F9', command_tv_mode},
    {'F11', command_quick_save},
    {'F12', command_quick_load},
    {'PIC1', command_screenshot},
    {'HELP', command_help},
    {'ALOC', command_translate},
    {'TROM', command_turbo_rom},
    {'F1', command_full_throttle},
    {'RUN', command_runahead},
    {'ISSU', command_keyboard_issue},
    {'ffwd', command_fast_tape},
    {'AY', command_ay_core},
    {'SWAP', command_cycle_model},
    {'BOMB', command_reset_media},
    {'F5', command_reload},
    {'PLUS', command_ulaplus},
    {'EXCT', command_exact_timing},
    {'JOY', command_joystick},
    {'MICE', command_mouse},
    {'GUNS', command_light_gun},
    {'KL', command_kl_mode},
    {'FPS', command_frame_rate},
    {'DEV', command_debugger},
    {'DEVT', command_developer_mode},
    {'NMI', command_nmi},
    {'SCAN', command_scan},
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
