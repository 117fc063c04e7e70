// Settings panel, information panel, browser button and tape strip, drawn with the overlay
// toolkit. Panels slide in while the pointer is near a screen edge and hide otherwise.
#include "frontend/menu.h"
#include "frontend/app.h"
#include "frontend/browser.h"
#include "frontend/commands.h"
#include "frontend/input.h"
#include "frontend/titlebar.h"
#include "frontend/ui.h"
#include "kits/host/host.h"
#include "library/catalogue.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/sound.h"
#include "media/rom_patches.h"
#include "media/tape_deck.h"
#include "support/settings.h"
#include "support/util.h"
#include <algorithm>
#include <cstring>

// Shared by both side panels so they slide together; ui_frame reads it to tell a settled panel
// (exactly 0 or 1) from one still moving.
static float side_level = -1;    // both side panels: 0 hidden .. 1 shown; -1 before the first frame
static float strip_level = -1;   // tape strip
// The signature the layer was last drawn for; ui_frame redraws only when interface_signature
// differs from it or something is still animating.
static uint64_t drawn_signature; // what the interface layer shows, see ui_frame

// level = 0.75 previous + 0.25 target, starting at the target; settles on it exactly.
static float smooth(float level, int target) {
    // A negative level is the first-frame marker: jump straight to the target so nothing slides in
    // at start-up.
    if (level < 0) return float(target);
    level = 0.75f * level + 0.25f * target;
    // Snapping matters because ui_frame counts only levels strictly between 0 and 1 as animating;
    // e.g. 0.75 * 0.999 + 0.25 = 0.99925 is within 0.002 of 1, so it becomes exactly 1 and redraws
    // stop.
    return std::abs(level - target) < 0.002f ? float(target) : level;
}

static void pointer(int* x, int* y) {
    *x = mouse_sample.x;
    *y = mouse_sample.y;
    // (192, 152) lies outside both side zones (x < 58, x > 326) and the strip zone (y from 282).
    if (mouse_sample.shape == HOST_HIDDEN) *x = 192, *y = 152;  // a hidden pointer opens nothing
}

// One settings row: a click posts the command.
static void row(const char* tooltip, const char* label, uint32_t code) {
    // Each posted row overwrites cmdkey, so only the last one clicked in a frame counts.
    if (ui_button(tooltip, label) && ui_click) cmdkey = code;
}

static void settings_panel(float s) {
    // Both columns derive from s: at s = 1, e = 340 and d = 27; at s = 0, e = 395 (past the
    // 384-pixel edge) and d = -44, so the rows slide in from the top right.
    const int e = int(395 - 55 * s), d = int((6.5f * s - 4) * 11);
    const int c = e - 8, top = d - 11;
    // The panel's left edge is 384 - 58 s, 326 when fully shown, the same x that opens it in
    // draw_ui.
    ui_fill(ui, int(384 - 58 * s), -1, 192, 306, rgba(0, 0, 0, uint8_t(192 * s)));
    ui_vline(ui, int(384 - 58 * s + 1), -1, 306, rgba(255, 255, 255, uint8_t(240 * s)));
    ui_at(ui, c, top);
    row("- Screenshot -", va("%c", 0x16), 'PIC1');
    // After the lone screenshot button at column c, the rest stack down column e from the top row.
    ui_x = ui_cr = e;
    ui_y = top;
    // Full throttle uses ui_press, so F1 is posted on every frame the button is held; ui_frame
    // keeps redrawing while ui_lmb is down for this.
    if (ui_button("- Full Throttle -\n(hold)", va("%c\b\b\b%c\b\b\b%c%d\n\n", 0x14, 0x14, 0x14, int(fps))) && ui_press)
        cmdkey = 'F1';
    row("- Cycle Model -\n16, 48, 128/Pentagon, +2, +2A, +3\n", va("\xef\x81\x93\x0c%s%s", model_name(), ZX_ALTROMS ? "!" : ""),
        'SWAP');
    row("- Reset Medias -", "\xef\x80\xa7\n", 'BOMB');
    row("- Toggle TV mode -\n0:off, 1:rf, 2:crt, 3:rf+crt", va("\xe2\x96\x92\x0c%d\n", ZX_CRT * 2 + ZX_RF), 'F9');
    row("- Toggle AY core -\n0:off, 1:fast, 2:accurate", va("\xe2\x99\xac\x0c%d\n", ZX_AY), 'AY');
    row("- Toggle ULAplus -\n0:off, 1:on", va("%c\x0c%d\n", ZX_ULAPLUS ? 'U' : 'u', ZX_ULAPLUS), 'PLUS');
    row("- Toggle Joysticks -\n0:off, 1:sinclair1, 2:sinclair2/interfaceII\n3: kempston+cursor+fuller+agf+protek",
        va("%c\x0c%d\n", 0x13, ZX_JOYSTICK), 'JOY');
    row("- Toggle Mouse -\n0:off, 1:kempston", va("\t\x0c%d\n", ZX_MOUSE), 'MICE');
    row("- Toggle Lightgun -\n0:off, 1:lightgun+gunstick", va("\x0b\x0c%d\n", ZX_GUNSTICK), 'GUNS');
    row("- Toggle Keyboard Issue 2/3 -\n2:older, 3:newer keyboard", va("i\x0c%d\n", issue2 ? 2 : 3), 'ISSU');
    row("- Toggle Run-A-Head -\n0:off, 1:improve input latency",
        ZX_RUNAHEAD ? "\xf0\x9f\xaf\x87\x0c" "1\n" : "\xf0\x9f\xaf\x86\x0c" "0\n", 'RUN');
    row("- Toggle TurboROM -\n0:off, 1:turbo .tap loader rom", ZX_TURBOROM ? "\xef\x80\x8d\x0c" "1\n" : "\xef\x80\x8c\x0c" "0\n",
        'TROM');
    row("- Toggle FastTape -\n0:off, 1:boost CPU while tape loading", va("\b\b%c\b\b\b%c\b%d\n", 0x14, 0x14, ZX_FASTTAPE), 'ffwd');
    row("- Toggle Exact timing -\n0:off, 1:contention, picture drawn to the beam", va("%c\x0c%d\n", ZX_EXACT ? 'X' : 'x', ZX_EXACT), 'EXCT');
    row("- Translate game menus -\n0:off, 1:patch game menus into English", va("T\x0c%d\n", ZX_AUTOLOCALE), 'ALOC');
    row("- Toggle 48-BASIC input mode -\nK:token based, L:letter based", va("~%c~\x0c%d\n", ZX_KLMODE ? 'L' : 'K', ZX_KLMODE),
        'KL');
    row("- Toggle 25/30/50/60Hz -", va("\xef\x80\x9e\x0c%d\n", ZX_FPSMUL / 2), 'FPS');
    // Offered only on the 128 model, and acted on here rather than through cmdkey: the flag flips,
    // then rom_restore runs.
    if (ZX == 128 && ui_button("- Toggle Pentagon -", va("%c\x0c%d\n", ZX_PENTAGON ? 'P' : 'p', ZX_PENTAGON)) && ui_click) {
        ZX_PENTAGON = !ZX_PENTAGON;
        rom_restore();
    }
    // Help and debug sit at fixed offsets from d and e, so they move with the panel.
    ui_at(ui, c, d + 261);
    row(nullptr, "\xef\x81\x93", 'HELP');
    ui_at(ui, e + 28, d + 260);
    row("-Debug-", "\xef\x80\xbd", 'DEV');
}

static void browser_button() {
    if (ZX_BROWSER == 2) ui_at(ui, 9, 2);
    else ui_at(ui, 11, 11);
    // With no games counted the button offers a scan; the browser toggle appears once numgames is
    // non-zero.
    if (!numgames) {
        row("-Scan games folder-", va("%c\n", 0x17), 'SCAN');
        return;
    }
    if (ui_button(nullptr, va("%c", active ? 0x15 : 0x14)) && ui_click) active = !active;
}

static bool in_strip_zone(int x, int y) {
    // Taller under columns 65..319 (from y 282) than at the sides (from 293); e.g. (100, 285) is
    // inside, (10, 285) is not.
    return y >= (x >= 65 && x < 320 ? 282 : 293) && y <= 314;
}

static void tape_strip(int x, int y) {
    // max(voc_len, 1) keeps the comparison valid on an empty tape: with the microphone on and
    // voc_pos at most 1 it still counts as playing.
    const bool playing = mic_on && voc_pos <= std::max(voc_len, 1);
    const int target = active || do_overlay ? 0 : playing || in_strip_zone(x, y);
    strip_level = smooth(strip_level, target);
    const float t = strip_level;
    if (t <= 0.01f) return;
    // At t = 1 the strip's top row is 297, at t = 0 it is 311; CRT mode lifts it two more rows.
    const int y0 = int(311 - 14 * t) - (ZX_CRT ? 2 : 0);
    // Tape position as a column 0..384; e.g. voc_pos 500 of voc_len 1000 gives 192.
    const int P = int(double(voc_pos) / std::max(voc_len, 1) * 384);
    constexpr uint32_t white = rgba(255, 255, 255);
    // Rows off the layer are skipped and columns clipped to 0..APP_W - 1, so a marker near either
    // end is drawn partially.
    auto span = [&](int offset, int from, int to) {  // columns from .. to inclusive of one row
        const int row_y = y0 + offset;
        if (row_y > APP_H - 1 || row_y < 0) return;
        for (int column = std::max(from, 0); column <= std::min(to, APP_W - 1); column++) ui->pix[row_y * APP_W + column] = white;
    };
    // Rows 0-2 form a downward marker at P, 5, 3 and 1 pixels wide; row 3 stays empty.
    span(0, P - 2, P + 2);
    span(1, P - 1, P + 1);
    span(2, P, P);
    span(4, 0, APP_W - 1);
    // Row 5 shows the tape preview across its width, then is filled solid up to P as the played
    // part.
    if (y0 + 5 <= APP_H - 1 && y0 + 5 >= 0)
        for (int column = 0; column < APP_W; column++)
            if (tape_preview[column]) ui->pix[(y0 + 5) * APP_W + column] = white;
    span(5, 0, std::min(P, APP_W - 1));
    span(6, 0, APP_W - 1);
    bitmap_changed(ui);
    if (!in_strip_zone(x, y)) return;
    mouse_cursor(HOST_HAND);
    // Seeking repeats while a button is held; x is clamped to 0..384 and scaled to 0..voc_len - 1,
    // e.g. x 192 with voc_len 1001 seeks to 500.
    if (mouse_sample.buttons && voc && voc_len > 0) {
        const int clamped = std::clamp(x, 0, 384);
        tape_seek(int(clamped / 384.0 * (voc_len - 1)));
    }
}

void draw_ui() {
    int x, y;
    pointer(&x, &y);
    // Restores the arrow each frame, so a hand set by tape_strip only stays while the pointer is
    // in its zone, since tape_strip runs afterwards.
    if (mouse_sample.shape != HOST_HIDDEN && !active && mouse_sample.shape != HOST_ARROW) mouse_cursor(HOST_ARROW);
    const int target = !active && !do_overlay && (x < 58 || x > 326);
    side_level = smooth(side_level, target);
    const float s = side_level;
    // The left panel needs s above 0.1, the settings panel only above 0.01.
    if (s > 0.1f) {
        ui_fill(ui, -1, -1, int(58 * s), 306, rgba(0, 0, 0, uint8_t(192 * s)));
        ui_vline(ui, int(58 * s - 2), -1, 306, rgba(255, 255, 255, uint8_t(240 * s)));
        // At s = 1 the column starts at (5, 27); smaller s moves it up and left, off the layer.
        info_column(int((6.5f * s - 6) * 11), int((5.5f * s - 3) * 11));
    }
    if (s > 0.01f) settings_panel(s);
    browser_button();
    tape_strip(x, y);
}

// Everything the interface layer's pixels depend on. While it stays the same the layer is left
// alone, so an idle machine with the panels hidden neither redraws nor re-uploads it.
static uint64_t interface_signature() {
    int x, y;
    pointer(&x, &y);
    // These flags let fps and the tape values enter the signature only while their parts can show,
    // so a changing frame rate or tape position with everything hidden forces no redraw.
    const bool panel = side_level > 0 || x < 58 || x > 326;
    const bool strip = strip_level > 0 || in_strip_zone(x, y) || mic_on;
    const int state[] = {
        x, y, mouse_sample.buttons, mouse_sample.shape, active, do_overlay, numgames, ZX_BROWSER, panel, strip,
        panel ? int(fps) : 0, ZX, ZX_ALTROMS, ZX_CRT, ZX_RF, ZX_AY, ZX_ULAPLUS, ZX_JOYSTICK, ZX_MOUSE, ZX_GUNSTICK,
        issue2, ZX_RUNAHEAD, ZX_TURBOROM, ZX_FASTTAPE, ZX_AUTOLOCALE, ZX_KLMODE, ZX_FPSMUL, ZX_PENTAGON, ZX_EXACT,
        strip ? voc_len : 0, strip ? int(double(voc_pos) / std::max(voc_len, 1) * 384) : 0,
        strip ? int(fnv1a(tape_preview, sizeof(tape_preview))) : 0, ZXDB.id ? int(fnv1a(ZXDB.id, strlen(ZXDB.id))) : 0,
        int(fnv1a(ui_notify_text, strlen(ui_notify_text))),
    };
    return fnv1a(state, sizeof(state));
}

const char* ui_frame() {
    ui_frame_begin();
    const uint64_t signature = interface_signature();
    const bool animating = (side_level > 0 && side_level < 1) || (strip_level > 0 && strip_level < 1) || ui_notify_level() > 0.001f;
    // Held buttons act every frame (full throttle, seeking); the browser draws every frame, and
    // while closed it draws nothing.
    if (signature == drawn_signature && !animating && !ui_lmb && !active) return game_browser(ZX_BROWSER);
    drawn_signature = signature;
    // The picture is dimmed with half-transparent black while the browser or overlay is open,
    // otherwise cleared to fully transparent.
    bitmap_clear(ui, (active || do_overlay) ? rgba(0, 0, 0, 128) : 0);
    ui_layer = ui;
    const char* picked = game_browser(ZX_BROWSER);
    draw_ui();
    ui_notify_draw();
    return picked;
}
