// Commands run between frames: setting switches, the peripheral exclusions, the frame-rate and
// AY-core steps, the model cycle, the NMI line, the tape keys, the TV modes and screenshots.
#include "frontend/commands.h"
#include "support/settings.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include "media/media.h"
#include "media/rzx_player.h"
#include "media/tape_deck.h"
#include "frontend/ui.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

// Stores the code in the shared cmdkey slot and runs one command pass. active goes to command_run
// as the browser flag, and its result comes back unchanged, so a test can check both the globals
// and whether the browser stays open.
int post(uint32_t code, int active = 0) {
    cmdkey = code;
    return command_run(active);
}

}  // namespace

TEST(commands, switches_flip_and_flip_back) {
    // Each pair is a command code and the setting it flips. The loop posts every code twice, so
    // each setting ends where it started and later tests see the values they had.
    struct { uint32_t code; int* setting; } const cases[] = {
        {'RUN', &ZX_RUNAHEAD}, {'ISSU', &issue2}, {'ffwd', &ZX_FASTTAPE}, {'PLUS', &ZX_ULAPLUS},
        {'KL', &ZX_KLMODE},    {'DEV', &ZX_DEBUG}, {'DEVT', &ZX_DEVTOOLS},
    };
    for (const auto& c : cases) {
        const int before = *c.setting;
        // With active set to 1, a plain switch must hand back the flag it was given.
        EXPECT_EQ(post(c.code, 1), 1) << "the browser flag passes through";
        EXPECT_EQ(*c.setting, !before) << std::hex << c.code;
        post(c.code);
        EXPECT_EQ(*c.setting, before) << std::hex << c.code;
    }
    // Clears the patch flag first, so the check proves that switching KL mode on sets it. The
    // second post only puts ZX_KLMODE back.
    ZX_KLMODE_PATCH_NEEDED = 0;
    post('KL');
    EXPECT_EQ(ZX_KLMODE_PATCH_NEEDED, 1);
    post('KL');
}

TEST(commands, light_gun_excludes_mouse_and_joystick) {
    const int joystick = ZX_JOYSTICK, mouse = ZX_MOUSE, gun = ZX_GUNSTICK;
    ZX_JOYSTICK = 2, ZX_MOUSE = 1, ZX_GUNSTICK = 0;
    // Turning the light gun on while a joystick and the mouse are active must clear both.
    post('GUNS');
    EXPECT_EQ(ZX_GUNSTICK, 1);
    EXPECT_EQ(ZX_MOUSE, 0);
    EXPECT_EQ(ZX_JOYSTICK, 0);
    post('MICE');
    EXPECT_EQ(ZX_MOUSE, 1);
    EXPECT_EQ(ZX_GUNSTICK, 0);
    // Turns the gun back on so the following JOY press has a gun to displace.
    post('GUNS');
    post('JOY');
    EXPECT_EQ(ZX_JOYSTICK, 1);
    EXPECT_EQ(ZX_GUNSTICK, 0);
    // JOY steps the joystick 1, 2, 3 and back to 0. The gun is forced on before each press to see
    // which steps clear it.
    for (int expected : {2, 3, 0}) {
        ZX_GUNSTICK = 1;
        post('JOY');
        EXPECT_EQ(ZX_JOYSTICK, expected);
        EXPECT_EQ(ZX_GUNSTICK, expected ? 0 : 1) << "joystick off leaves the gun alone";
    }
    ZX_JOYSTICK = joystick, ZX_MOUSE = mouse, ZX_GUNSTICK = gun;
}

TEST(commands, frame_rate_and_ay_core_steps) {
    const int fpsmul = ZX_FPSMUL, ay_core = ZX_AY;
    ZX_FPSMUL = 100;
    // Starting from 100, the step runs 120, 50, 60 and back to 100, a cycle of four.
    for (int expected : {120, 50, 60, 100}) {
        post('FPS');
        EXPECT_EQ(ZX_FPSMUL, expected);
    }
    ZX_FPSMUL = 101;
    post('FPS');
    EXPECT_EQ(ZX_FPSMUL, 120) << "an odd value steps like the even one below";
    // A value far outside the cycle, here 7, lands on 0.
    ZX_FPSMUL = 7;
    post('FPS');
    EXPECT_EQ(ZX_FPSMUL, 0);
    ZX_AY = 0;
    // The AY core cycles through three values: 0, 1, 2, then 0 again.
    for (int expected : {1, 2, 0}) {
        post('AY');
        EXPECT_EQ(ZX_AY, expected);
    }
    ZX_FPSMUL = fpsmul, ZX_AY = ay_core;
}

TEST(commands, full_throttle_lasts_one_pass_and_nmi_toggles_the_line_and_ends_playback) {
    // F1 sets full throttle. The empty post(0) pass after it clears ZX_FASTCPU and leaves cmdkey
    // at 0, so fast CPU lasts one command pass.
    post('F1');
    EXPECT_EQ(ZX_FASTCPU, 1);
    post(0);
    EXPECT_EQ(ZX_FASTCPU, 0);
    EXPECT_EQ(cmdkey, 0u);
    // Keeps only the NMI bit of the pin mask, so the checks compare that line alone.
    const uint64_t before = pins & Z80_NMI;
    // A non-zero playback frame lets the test see that an NMI press clears the replay counters.
    rzx_frame = 5;
    post('NMI');
    EXPECT_NE(pins & Z80_NMI, before);
    EXPECT_EQ(rzx_frame, 0) << "playback counters cleared";
    post('NMI');
    EXPECT_EQ(pins & Z80_NMI, before);
}

TEST(commands, model_cycle_and_reset) {
    last_load.clear();  // nothing to reload after each model change
    // Pentagon mode is set before the cycle to show that every SWAP clears it.
    ZX_PENTAGON = 1;
    boot(128, 0);
    // From a booted 128, seven SWAP presses run 48, 200, 210, 300, 16, 128 and back to 48.
    for (int expected : {48, 200, 210, 300, 16, 128, 48}) {
        post('SWAP');
        EXPECT_EQ(ZX, expected);
        EXPECT_EQ(ZX_PENTAGON, 0);
    }
    boot(128, 0);
    // Leaves the paging port in a non-default state for BOMB's reset to undo.
    port_0x7ffd(0x23);
    post('BOMB');
    EXPECT_EQ(page128, 0) << "reset unlocks and restores paging";
}

TEST(commands, tape_keys_and_the_browser) {
    EXPECT_EQ(post('ESC', 0), 1) << "Escape opens the browser";
    EXPECT_EQ(post('ESC', 1), 0) << "and closes it";
    // The next F2 check needs no tape loaded, so the test stops here otherwise.
    ASSERT_EQ(voc_len, 0);
    EXPECT_EQ(post('F2', 0), 1) << "with no tape F2 opens the browser";
    std::vector<tape_pulse> pulses(10, tape_pack(1, 2168, 0, 'p'));
    voc = pulses.data();
    voc_len = 10;
    mic_on = 0;
    // F2 returns 0, keeping the browser closed, when it has a tape to start.
    EXPECT_EQ(post('F2', 0), 0);
    EXPECT_EQ(mic_on, 1) << "F2 starts the tape";
    post('F2');
    EXPECT_EQ(mic_on, 0) << "and stops it";
    post('F2');
    post('stop');
    EXPECT_EQ(mic_on, 0);
    // Detaches the tape before the vector that owns the pulses is destroyed, so voc never points
    // at freed memory.
    voc = nullptr;
    voc_len = 0;
}

TEST(commands, tv_mode_cycles_through_four_and_screenshot_waits_a_frame) {
    const int rf = ZX_RF, crt = ZX_CRT;
    ZX_RF = 1, ZX_CRT = 0;
    // From RF on and CRT off, the F9 cycle is CRT only, both on, both off, then RF only again.
    const int modes[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};  // (RF, CRT) after each press
    for (const auto& m : modes) {
        post('F9');
        EXPECT_EQ(ZX_RF, m[0]);
        EXPECT_EQ(ZX_CRT, m[1]);
        EXPECT_STREQ(ui_notify_text, ZX_CRT ? (ZX_RF ? "TV mode RF and CRT" : "TV mode CRT") : (ZX_RF ? "TV mode RF" : "TV mode off"));
    }
    EXPECT_EQ(ZX_RF, 1);
    EXPECT_EQ(ZX_CRT, 0) << "four presses return to the start";
    ZX_RF = 0, ZX_CRT = 1;  // as the settings panel's rows leave them
    // From RF off and CRT on, the next mode is both on, the same step as in the cycle above, so
    // the step is taken from the current flags.
    post('F9');
    EXPECT_EQ(ZX_RF, 1) << "the next mode follows the one the rows set";
    EXPECT_EQ(ZX_CRT, 1);
    ZX_RF = rf, ZX_CRT = crt;
    // PIC1 does not take the picture at once. It leaves PIC2 in cmdkey for the pass after the next
    // frame.
    post('PIC1');
    EXPECT_EQ(cmdkey, uint32_t('PIC2')) << "the screenshot is taken after the next frame";
    EXPECT_EQ(post('PIC2', 1), 1) << "PIC2 itself is no command";
    // TROM and ALOC are plain switches, each posted twice so the settings end as they began.
    const int turbo = ZX_TURBOROM, locale = ZX_AUTOLOCALE;
    post('TROM');
    EXPECT_EQ(ZX_TURBOROM, !turbo);
    post('TROM');
    post('ALOC');
    EXPECT_EQ(ZX_AUTOLOCALE, !locale);
    post('ALOC');
}

TEST(commands, quick_save_and_load_keys) {
    boot(48, 0);
    // Marks one byte in RAM bank 5 before saving and clears it after, so only loading the saved
    // state can bring 0x5A back.
    mem[5 * 0x4000 + 100] = 0x5A;
    post('F11');
    mem[5 * 0x4000 + 100] = 0;
    post('F12');
    EXPECT_EQ(mem[5 * 0x4000 + 100], 0x5A) << "F12 brings back what F11 kept";
    EXPECT_STREQ(ui_notify_text, "Quick load");
}
