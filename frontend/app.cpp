// Program entry and the frame loop: start-up order, one emulated frame per pass, pacing,
// composition of the layers, dropped and command-line files, commands, and the exit.
#include "frontend/app.h"
#include "support/bitmap.h"
#include "frontend/commands.h"
#include "frontend/config.h"
#include "frontend/crt.h"
#include "frontend/debugger.h"
#include "frontend/menu.h"
#include "frontend/screenshot.h"
#include "frontend/ui.h"
#include "frontend/headless.h"
#include "frontend/input.h"
#include "frontend/player.h"
#include "frontend/press.h"
#include "frontend/rf.h"
#include "frontend/titlebar.h"
#include "support/settings.h"
#include "kits/host/audio.h"
#include "kits/host/host.h"
#include "library/catalogue.h"
#include "library/fetch.h"
#include "machine/display.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include "media/media.h"
#include "media/rom_patches.h"
#include "media/state.h"
#include "media/tape_deck.h"
#include "media/tape_fast.h"
#include "support/startup.h"
#include "support/user_paths.h"
#include "support/util.h"
#include "support/version.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <unistd.h>

int __argc;            // program arguments
char** __argv;
int do_overlay;        // overlay picture shown
double timer;          // tape playing time
float dt;              // last pass duration
float fps;             // passes per second
char status[128];      // status line

static uint8_t frame_counter;       // passes, for the 16-frame FLASH period
static float flash_accumulator;     // real time toward the 0.32 s FLASH period
static int fps_passes;              // passes since the last fps update
static double fps_seconds;          // time since the last fps update
static int command_line_pending = 1;  // the command-line files are handled once
static std::string title_path;      // the file the window title names
static double since_shown = 1e9;    // wall seconds since the last picture reached the window
static double present_cost;         // wall seconds the last presentation took
const char* state_in;               // state file to start from instead of the fresh boot, or null
const char* state_out;              // state file to write at the end, or null
int state_in_failed, state_out_failed;
bool (*app_stop_when)();

void init_argcv(int argc, char** argv) {
    __argc = argc;
    __argv = argv;
    command_line_pending = 1;
}

void logo() {
    cputs("\1\xe2\x96\x88\xe2\x96\x80\xe2\x96\x88 \2\xe2\x96\x88\xe2\x96\x80\xe2\x96\x84 \3\xe2\x96\x88 \xe2\x96\x88 \4\xe2\x96\x84\xe2\x96\x80\xe2\x96\x84 \5\xe2\x96\x88\xe2\x96\x84 \xe2\x96\x88 \6\xe2\x96\x80\xe2\x96\x88\xe2\x96\x80 \1\xe2\x96\x88 \2\xe2\x96\x88\xe2\x96\x80\xe2\x96\x80");
    cputs("\1\xe2\x96\x88 \xe2\x96\x88 \2\xe2\x96\x88\xe2\x96\x80\xe2\x96\x84 \3\xe2\x96\x80\xe2\x96\x84\xe2\x96\x80 \4\xe2\x96\x88\xe2\x96\x80\xe2\x96\x88 \5\xe2\x96\x88 \xe2\x96\x80\xe2\x96\x88 \6 \xe2\x96\x88  \1\xe2\x96\x88 \2\xe2\x96\x88  ");
    cputs("\1\xe2\x96\x80\xe2\x96\x80\xe2\x96\x80 \2\xe2\x96\x80 \xe2\x96\x80 \3 \xe2\x96\x80  \4\xe2\x96\x80 \xe2\x96\x80 \5\xe2\x96\x80  \xe2\x96\x80 \6 \xe2\x96\x80  \1\xe2\x96\x80 \2\xe2\x96\x80\xe2\x96\x80\xe2\x96\x80");
    cputs(va("\4ZX Spectrum 16/48/128/+2/+2A/+3/Pentagon emulator\7 v%s", orvantic_version));
    cputs("\7https://github.com/orvantic\x1b[m");
}

// Absolute form of a path that may not exist yet (an output file), without resolving links.
static std::string absolute(const char* path) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved)) return resolved;
    if (path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd))) return path;
    return std::string(cwd) + "/" + path;
}

const uint8_t* embedded(int index, int* out_len) {
    static char* image;
    static int image_len;
    // The running executable itself; argv[0] only where /proc is missing, since it is relative
    // to a working folder that has changed since.
    if (!image && !(image = readfile("/proc/self/exe", &image_len))) image = readfile(__argv[0], &image_len);
    if (!image) die("cannot read argv[0]");
    return (const uint8_t*)payload_find(image, image_len, index, out_len);
}

// Holding CONTROL loads with the turbo loader patch for this file only.
static void turbo_if_wanted() {
    if (ZX_TURBOROM || host->key_held(HK_CONTROL)) rom_patch_turbo();
}

// A file named on the command line or dropped on the window: reboot, then load it; a file that is
// no media may be a shader for the CRT mode. A folder goes to the games folder command; it is not a
// file that loaded, so it counts as not loaded.
static int open_file(const char* path) {
    boot(ZX, 0);
    turbo_if_wanted();
    title_path.clear();
    if (loadfile(path, 1)) {
        title_path = last_load;
        return 1;
    }
    if (load_shader(path)) {
        ui_notify_hold(va("Shader %s loaded#for the next switch to CRT mode", basename__linux__(path)), 3);
        return 1;
    }
    if (is_folder(path)) {
        static std::string folder;   // the command's argument, owned until the command has run
        folder = path;
        cmdkey = 'SCAN';
        cmdarg = folder.c_str();
        return 0;
    }
    alert("Warning", va("cannot open '%s' file\n", path));
    return 0;
}

// The second part of the last loaded file (a name ending in "Side B" after "Side A", longer than 8
// characters, differing by one step in one place) loads into the running machine, as do cheats.
static bool next_part(const std::string& path) {
    if (last_load.empty() || last_load == path) return false;
    const std::string before = basename__linux__(last_load.c_str()), after = basename__linux__(path.c_str());
    if (before.size() != after.size() || after.size() <= 8) return false;
    int sum = 0;
    for (size_t i = 0; i < after.size(); i++) sum += (unsigned char)after[i] - (unsigned char)before[i];
    return sum == 1;
}

// A game chosen in the browser's local list: a disk on the +3, else the 128K (the 48K while
// Shift is held).
static void open_picked(const std::string& path) {
    active = 0;
    const int model = strstri(path.c_str(), ".dsk") ? 300 : host->key_held(HK_SHIFT) ? 48 : 128;
    const bool reboot = path.find(".pok") == std::string::npos && path.find(".POK") == std::string::npos && !next_part(path);
    if (reboot) boot(model, 0);
    turbo_if_wanted();
    if (!loadfile(path.c_str(), reboot)) return;
    title_path = last_load;
    host->key_clear();   // keys held in the browser do not reach the game
}

static void window_colours() {
    if (ZX_CRT) {
        host->shader_parameters((float)(ticks / 3494400.0), 0, 0, 0);
        host->clear_colour(0, 0, 0, 1);
        return;
    }
    uint32_t border = ZXPalette[ZXBorderColor & 7];
    host->shader_parameters(0, 0, 0, 1.0f);
    host->clear_colour(rgba_r(border) / 255.0f, rgba_g(border) / 255.0f, rgba_b(border) / 255.0f, 1.0f);
}

static void status_line(int runahead_used) {
    int t = (int)timer;
    int rom_in_use = ((page128 >> 4) & 1) + ((page2a & 5) == 4 ? 2 : 0);
    uint8_t kind = tape_current_kind();
    snprintf(status, sizeof(status), "%dm%02ds %5.2ffps%s %d mem%s%d%d%d%d %02X%c%02X %04X %c%c %4dHz ", t / 60,
             t % 60, fps, runahead_used ? "!" : "", ZX, rom_patches ? "!" : "", rom_in_use, (page128 & 8) ? 7 : 5, 2,
             page128 & 7, page128, (page128 & 0x20) ? '!' : ' ', page2a, cpu.pc,
             "  +-"[(voc_len ? 2 : 0) + (mic ? 1 : 0)], kind ? toupper(kind) : ' ', tape_hz);
}

// Sleeps most of the remaining period, then yields until it has passed.
static void pace(double period) {
    usleep(ZX_FPSMUL >= 121 ? 1000 : 5000);
    dt = (float)host->elapsed();
    while (dt < period) {
        double left = period - dt;
        if (left > 0.002) usleep((useconds_t)((left - 0.001) * 1e6));
        else usleep(0);
        dt += (float)host->elapsed();
    }
}

static void throttle(bool fast, bool realtime) {
    bool throttled = !fast && ZX_FPSMUL && !ZX_FASTCPU;
    if (throttled) {
        double target = ZX_FPSMUL / 100.0 * (ZX > 127 ? 50.01 : 50.08);
        if (realtime) pace(target > 0 ? 1.0 / target : 1.0);
        else dt = (float)host->elapsed();
    } else {
        dt = (float)host->elapsed();
        if (dt + flash_accumulator >= 0.32f) {
            ZXFlashFlag ^= 1;
            flash_accumulator = 0;
        } else {
            flash_accumulator += dt;
        }
    }
    if (voc_len && mic_on) timer += dt;
    if (ZX_PLAYER) return;
    fps_passes++;
    fps_seconds += dt;
    if (fps_seconds >= 1.0) {
        fps = (float)(fps_passes / fps_seconds);
        fps_passes = 0;
        fps_seconds = 0;
    }
}

// The overlay picture follows the pointer while the left button drags it and springs back after.
static void overlay_drag(int* x, int* y) {
    static int dragging, press_x, press_y, offset_x, offset_y;
    if (mouse_sample.left) {
        if (!dragging) press_x = mouse_sample.x, press_y = mouse_sample.y;
        offset_x = mouse_sample.x - press_x;
        offset_y = mouse_sample.y - press_y;
    } else {
        offset_x = int(offset_x * 0.95);
        offset_y = int(offset_y * 0.95);
    }
    dragging = mouse_sample.left;
    *x = offset_x;
    *y = offset_y;
}

// Player mode shows the picture alone.
static void present_picture() {
    host->present(app->pix);
    since_shown = 0;
}

// The picture with the layers that show something over it, blended by the window kit; the overlay
// picture at its drag offset.
static void compose_and_present(int overlay_x, int overlay_y) {
    host_layer layers[host_max_layers];
    int count = 0;
    auto add = [&](const bitmap_t* b, int x, int y) { layers[count++] = {b->pix, b->generation, x, y}; };
    add(app, 0, 0);
    if (ZX_DEBUG && !bitmap_blank(dbg)) add(dbg, 0, 0);
    if (!bitmap_blank(ui)) add(ui, 0, 0);
    if (do_overlay && !bitmap_blank(overlay)) add(overlay, overlay_x, overlay_y);
    const auto started = std::chrono::steady_clock::now();
    host->present_layers(layers, count);
    present_cost = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    since_shown = 0;
}

// A download the user started blocks the loop: meanwhile the notification bar tells how far it got.
static void download_shown(const char* text) {
    ui_notify(text);
    ui_layer = ui;
    ui_notify_draw();
    compose_and_present(0, 0);
}

// Whether the coming pass's picture will be seen, so that its display lines are worth drawing. Without
// a display only the last pass's is (for a screenshot). A window shows every frame while the machine
// runs at a pace the display keeps up with. Faster, it shows at most one picture per display refresh
// and 25 a second (the machine's time goes to running, and a loading screen needs no more), and where
// presenting is slow (software OpenGL) it spends no more than a tenth of the time on it.
static bool pass_shown(bool fast, bool last_pass) {
    const int hz = host->refresh_rate();
    if (!hz) return last_pass;
    const bool paced = !fast && ZX_FPSMUL && !ZX_FASTCPU;
    if (paced && ZX_FPSMUL / 100.0 * 50.08 <= hz + 1) return true;
    return since_shown + dt >= std::max({1.0 / hz, 1.0 / 25, 10 * present_cost});
}

// Right after the frame, so the picture is the fresh one, without the interface over it.
static void take_screenshot() {
    const char* name = host->title(nullptr);
    if (!name || !*name) name = "Orvantic";
    const int saved = screenshot(name);
    play('cam', 1);
    ui_notify(saved ? "Screenshot saved" : "Screenshot could not be saved");
}

// One pass of the loop: one emulated frame. Returns 0 when every file handled so far loaded.
static int loop_pass(bool realtime, bool last_pass) {
    int failed = 0;
    window_colours();
    input();
    if (do_overlay) keymap_release();
    // Scripted key presses begin once the command-line files have been loaded.
    if (!command_line_pending) press_frame();
    bool fast = (ZX_FASTCPU || tape_wants_fast()) && !active;
    bool shown = cmdkey == 'PIC2' || pass_shown(fast, last_pass);  // a screenshot needs the picture drawn
    int mode = shown ? 1 : 0;
    if (ZX_TURBOROM) rom_patch_turbo();
    rom_patch_klmode();
    frame_counter++;
    if (!fast && frame_counter % 16 == 0) ZXFlashFlag ^= 1;
    do_audio = 1;
    int run = active ? 0 : 1;
    bool runahead = !fast && ZX_RUNAHEAD;
    if (fast) {
        frame(mode, 1);
    } else if (runahead) {
        // Show the frame after the kept one: input reaches the picture a frame sooner.
        frame(-1, run);
        quicksave(10);
        do_audio = 0;
        frame(mode, run);
        quickload(10);
    } else {
        frame(mode, run);
    }
    rf_frame(app);
    if (cmdkey == 'PIC2') take_screenshot();
    if (shown) status_line(runahead);  // the debugger layer shows it
    throttle(fast, realtime);
    since_shown += dt;
    if (ZX_PLAYER) {
        if (shown) present_picture();
        else host->poll();
        return 0;
    }
    if (!headless)
        if (const char* picked = ui_frame()) open_picked(picked);
    if (shown) debugger_frame();
    int overlay_x = 0, overlay_y = 0;
    if (do_overlay) overlay_drag(&overlay_x, &overlay_y);
    if (shown) compose_and_present(overlay_x, overlay_y);
    else host->poll();
    // A right click or Escape puts the picture away.
    if (do_overlay && (mouse_sample.right || host->key_held(HK_ESCAPE))) {
        do_overlay = 0;
        bitmap_clear(overlay, 0);
    }
    for (std::string path = host->drop(); !path.empty(); path = host->drop())
        failed |= !open_file(path.c_str());
    if (command_line_pending) {
        command_line_pending = 0;
        for (int i = 1; i < __argc; i++) {
            if (__argv[i][0] == '-') {
                if (__argv[i][1] == 'v') cmdkey = 'HELP';
                continue;
            }
            failed |= !open_file(__argv[i]);
        }
    }
    active = command_run(active) && !host->closed();
    titlebar(ZXDB.title ? ZXDB.title : title_path.c_str());  // a catalogue entry names the game
    return failed;
}

static void startup(const host_backend* window, int model) {
    logo();
    command_line_pending = 1;
    // File arguments made absolute before the working folder changes; kept for the whole run.
    static std::vector<std::string> absolute_args;
    std::vector<std::string> args(__argv, __argv + __argc);   // may point into the previous run's copies
    for (int i = 1; i < __argc; i++)
        if (args[i][0] != '-') args[i] = absolute(args[i].c_str());
    absolute_args = std::move(args);
    for (int i = 1; i < __argc; i++) __argv[i] = absolute_args[i].data();
    cwdexe();
    zxdb_init("Orvantic.db");
    loadfile_identify = zxdb_identify;
    eject_record = zxdb_forget;
    const uint8_t* payload;
    int length;
    for (int i = 0; (payload = embedded(i, &length)); i++) {
        if (zxdb_is_catalogue(payload, length)) zxdb_initmem(payload, length);
        else ZX_PLAYER |= 1;
    }
    // An installed program ("bin/orvantic") finds the catalogue in its installation's data folder.
    if (!zxdb_loaded() && !user_files_beside_executable()) zxdb_init("../share/orvantic/Orvantic.db");
    // Players show the plain picture; headless pictures (screenshots, scripts) are the plain canvas too.
    if (ZX_PLAYER || headless) ZX_RF = ZX_CRT = 0;
    if (!ZX_PLAYER && !headless) {
        load_config();
        if (!config_writable()) {
            ui_notify_hold("Settings cannot be saved", 5);
            alert_to_stderr("Warning", va("settings cannot be saved in '%s'\n", config_path().c_str()));
        }
    }
    host = window;
    if (!host->open(APP_W, APP_H, 2, "Orvantic")) die(va("cannot open the window: %s", host_error));
    if (!headless) alert_sink = host->message_box;
    titlebar(nullptr);
    ui = bitmap_new(APP_W, APP_H);
    dbg = bitmap_new(APP_W, APP_H);
    overlay = bitmap_new(APP_W, APP_H);
    crt(ZX_CRT);
    if (!headless) show_download_progress(download_shown);
    if (!headless) audio_init();
    boot(model, 0);
    for (int i = 0; (payload = embedded(i, &length)); i++)
        if (!zxdb_is_catalogue(payload, length)) loadbin(payload, length, 1);
    if (!ZX_PLAYER && !headless) state_load(user_path(user_state, "Orvantic.sav").c_str());
    if (state_in && !state_load(state_in)) state_in_failed = 1;
}

static void shutdown() {
    if (state_out) {
        errno = 0;
        if (!state_save(state_out)) state_out_failed = errno ? errno : -1;
    }
    if (!ZX_PLAYER && !headless) {
        if (!save_config()) alert_to_stderr("Warning", va("cannot save the settings in '%s'\n", config_path().c_str()));
        if (medias) media[0].position = voc_len ? (double)voc_pos / voc_len : voc_pos;
        state_save(user_path(user_state, "Orvantic.sav").c_str());
    }
    host->close();
    bitmap_free(ui);
    bitmap_free(dbg);
    bitmap_free(overlay);
    ui = dbg = overlay = nullptr;
}

int app_run(const host_backend* window, int model, int frames, bool realtime) {
    startup(window, model);
    int failed = 0;
    for (int n = 0; frames < 0 ? !host->closed() : n < frames; n++) {
        failed |= loop_pass(realtime, n == frames - 1);
        if (app_stop_when && app_stop_when()) break;
    }
    // Finish the instruction in progress, so a saved state never splits one. Whole frames would
    // never get there when the program's timing repeats exactly from frame to frame (a HALT loop).
    for (int t = 0; t < 64 && !z80_opdone(&cpu); t++) run(1);
    shutdown();
    return failed;
}

int app_main(const host_backend* window) {
    if (player_wanted(__argc, __argv)) return player_main(__argc, __argv);
    if (headless_wanted(__argc, __argv)) return headless_main(__argc, __argv);
    app_run(window, 128, -1, true);
    return 0;
}
