// Port map: IN and OUT instructions run on the real core against every model's decoder.
#include "cpu_io.h"
#include "machine/display.h"
#include "machine/sound.h"
#include "kits/host/host.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace cpu_io;

namespace {

// Model number and Pentagon flag as boot_model takes them, with a name for failure messages.
struct model_case {
    int model, pentagon;
    const char* name;
};

// Screen bytes that never read 0xFF, different at neighbouring addresses.
uint8_t screen_pattern(int address) { return (address * 7 + (address >> 8)) & 0x7F; }

}  // namespace

TEST(ports_floating_bus, paper_fetches_on_48k_and_128k_and_0xff_elsewhere) {
    settings_guard guard;
    // Per model: whether port 0xFF returns the byte the ULA is fetching, and the timings that
    // place that fetch. The frame length is later taken 7 times, to land several frames into the
    // run.
    struct floating_case {
        model_case model;
        int frame, base, line_length;  // T-states per frame, first paper fetch, T-states per line
        bool floating;
    } const cases[] = {
        {{16, 0, "16K"}, 69888, 14340, 224, true},    {{48, 0, "48K"}, 69888, 14340, 224, true},
        {{128, 0, "128K"}, 70908, 14366, 228, true},  {{200, 0, "+2"}, 70908, 14366, 228, true},
        {{210, 0, "+2A"}, 70908, 14366, 228, false},  {{300, 0, "+3"}, 70908, 14366, 228, false},
        {{128, 1, "Pentagon"}, 71680, 14366, 228, false},
    };
    const int line = 100, group = 3;
    const int pixel = 0x4000 + ((line & 0xC0) << 5) + ((line & 7) << 8) + ((line & 0x38) << 2) + 2 * group;
    const int attribute = 0x5800 + (line >> 3) * 32 + 2 * group;
    for (const floating_case& c : cases) {
        boot_model(c.model.model, c.model.pentagon);
        // Every screen byte gets a value other than 0xFF that differs from its neighbours, so a
        // floating read is told apart from an idle bus and from a wrong address.
        for (int a = 0x4000; a < 0x5B00; a++) poke(a, screen_pattern(a));
        const uint64_t delay = in_read_delay();
        // Some frames into the run, so the fetch table must be indexed within the frame.
        const uint64_t paper = 7 * uint64_t(c.frame) + c.base + c.line_length * line + 8 * group;
        // The ULA's fetch on each T-state of the group: pixel, attribute, next pixel, next
        // attribute, then four idle T-states marked 0.
        const int fetched[8] = {pixel, attribute, pixel + 1, attribute + 1, 0, 0, 0, 0};
        for (int k = 0; k < 8; k++) {
            // ticks is set delay T-states early so that the IN samples the bus at T-state k of the
            // group. On the 48K that is 7 * 69888 + 14340 + 224 * 100 + 24 = 525980, plus k.
            ticks = paper + k - delay;
            const int expected = c.floating && fetched[k] ? screen_pattern(fetched[k]) : 0xFF;
            EXPECT_EQ(in(0x40FF), expected) << c.model.name << " T-state " << k << " of the fetch group";
            ticks = paper + k - delay;
            EXPECT_EQ(in(0x40FB), 0xFF) << c.model.name << ": only port 0xFF (low byte) floats";
        }
        const uint64_t frame_start = 7 * uint64_t(c.frame);
        // Border points: 100 T-states into the frame, before any paper; 130 T-states after this
        // line's first fetch, past its 16 groups of 8; and the first line after the 192 paper
        // lines.
        for (uint64_t border : {frame_start + 100, paper - 8 * group + 130, frame_start + c.base + c.line_length * 192}) {
            ticks = border - delay;
            EXPECT_EQ(in(0xFFFF), 0xFF) << c.model.name << " border T-state " << border - frame_start;
        }
    }
}

TEST(ports_ula, bit_6_follows_ear_and_mic_per_issue_and_tape_input_flips_it) {
    settings_guard guard;
    // With no tape signal, bit 6 follows bit 4 of the OUT alone on issue 3, and bit 3 or bit 4 on
    // issue 2.
    struct { int issue2; uint8_t written; uint8_t bit6; } const cases[] = {
        {0, 0x00, 0x00}, {0, 0x08, 0x00}, {0, 0x10, 0x40}, {0, 0x18, 0x40},
        {1, 0x00, 0x00}, {1, 0x08, 0x40}, {1, 0x10, 0x40}, {1, 0x18, 0x40},
    };
    boot_model(48);
    for (const auto& c : cases) {
        issue2 = c.issue2;
        out(0x00FE, c.written);
        EXPECT_EQ(spk, c.written);
        EXPECT_EQ(in(0xFFFE) & 0x40, c.bit6) << "issue " << (c.issue2 ? 2 : 3) << " after OUT " << int(c.written);
        EXPECT_EQ(ear, 0);
        // The tape hook is swapped for one that reports a high level, and it is put back before
        // the next case. A captureless lambda converts to the plain function pointer the hook
        // holds.
        uint8_t (*tape)() = ula_tape_level;
        ula_tape_level = [] { return uint8_t(0x40); };
        EXPECT_EQ(in(0xFFFE) & 0x40, c.bit6 ^ 0x40) << "a high tape level inverts bit 6";
        EXPECT_EQ(ear, 0x40);
        ula_tape_level = tape;
    }
    out(0x00FE, 0x05);
    EXPECT_EQ(ZXBorderColor, 5);
    out(0x00FF, 0x02);
    EXPECT_EQ(ZXBorderColor, 5) << "odd ports leave the ULA alone";
}

TEST(ports_ay, 128k_ports_on_the_128k_family_and_the_fuller_box_on_every_model) {
    settings_guard guard;
    // The 128K ports are also tried on a 48K, where they must not reach the AY; the Fuller pair
    // 0x3F/0x5F works on all four models.
    for (model_case m : {model_case{48, 0, "48K"}, {128, 0, "128K"}, {300, 0, "+3"}, {128, 1, "Pentagon"}}) {
        boot_model(m.model, m.pentagon);
        out(0xFFFD, 8);
        out(0xBFFD, 0x0A);
        EXPECT_EQ(ay_registers[8], m.model > 127 ? 0x0A : 0) << m.name;
        out(0x003F, 9);
        EXPECT_EQ(ay_current_reg, 9) << m.name;
        out(0x005F, 0x0B);
        EXPECT_EQ(ay_registers[9], 0x0B) << m.name;
        if (m.model < 128) continue;
        out(0xFFFD, 1);
        out(0xBFFD, 0xFF);
        // Register 1 keeps 4 bits, so the 0xFF written reads back as 0x0F.
        EXPECT_EQ(in(0xFFFD), 0x0F) << m.name << ": unused register bits read 0";
    }
}

TEST(ports_paging, partial_decoding_of_0x7ffd_0x1ffd_and_the_floppy_port) {
    settings_guard guard;
    // page128 and page2a after the OUT. Where a model does not take the port they keep their boot
    // values: 0x00/0x80 on the 128K, 0x20/0x80 on the 48K and 0x00/0x00 on the +3.
    struct { int model; uint16_t port; uint8_t value; uint8_t page128, page2a; } const cases[] = {
        {128, 0x7FFD, 0x03, 0x03, 0x80},
        {128, 0x3FFD, 0x03, 0x03, 0x80},  // A15 = A1 = 0 is all the 128K decodes
        {128, 0x1FFD, 0x03, 0x03, 0x80},
        {128, 0xBFFD, 0x03, 0x00, 0x80},
        {48, 0x7FFD, 0x03, 0x20, 0x80},
        {300, 0x7FFD, 0x03, 0x03, 0x00},
        {300, 0x1FFD, 0x04, 0x00, 0x04},
        {300, 0x3FFD, 0x03, 0x00, 0x00},  // floppy controller data
        {300, 0xFFFD, 0x03, 0x00, 0x00},  // AY register select
        {210, 0x1FFD, 0x04, 0x00, 0x04},
    };
    for (const auto& c : cases) {
        boot_model(c.model);
        out(c.port, c.value);
        EXPECT_EQ(page128, c.page128) << "model " << c.model << " port " << std::hex << c.port;
        EXPECT_EQ(page2a, c.page2a) << "model " << c.model << " port " << std::hex << c.port;
    }
}

TEST(ports_ulaplus, register_and_data_ports_also_select_an_ay_register) {
    settings_guard guard;
    ZX_ULAPLUS = 1;
    for (int model : {48, 128}) {
        boot_model(model);
        uint32_t before[64];
        memcpy(before, ZXPalette, sizeof before);
        // 0xBF3B takes the register number and 0xFF3B the data; each also passes its byte to the
        // AY select.
        out(0xBF3B, 0x05);
        EXPECT_EQ(memcmp(before, ZXPalette, sizeof before), 0) << "selecting a register changes no colour";
        EXPECT_EQ(ay_current_reg, 5) << "the Fuller Box sees the write too";
        out(0xFF3B, 0xE0);
        EXPECT_NE(ZXPalette[5], before[5]);
        EXPECT_EQ(ay_current_reg, 0);
        EXPECT_EQ(in(0xFF3B), 0xE0);
        EXPECT_EQ(ulaplus_enabled, 0);
        // Register 0x40 is the mode group: writing 1 there turns ULAplus on, which the palette
        // write did not do.
        out(0xBF3B, 0x40);
        out(0xFF3B, 0x01);
        EXPECT_EQ(ulaplus_enabled, 1) << "model " << model;
        EXPECT_EQ(in(0xFF3B), 0x01) << "the mode group reads back";
    }
    ZX_ULAPLUS = 0;
    boot_model(48);
    uint32_t before = ZXPalette[6];
    out(0xBF3B, 0x06);
    out(0xFF3B, 0x1C);
    EXPECT_EQ(ZXPalette[6], before) << "ULAplus switched off";
}

TEST(ports_joystick, kempston_and_fuller_ports_and_the_beta_128_shadow) {
    settings_guard guard;
    ZX_JOYSTICK = 1;
    ZX_MOUSE = 0;
    boot_model(48);
    ZXJoysticks(0, 0, 1, 0, 1);
    EXPECT_EQ(in(0x001F), 0x12);
    EXPECT_EQ(in(0x007F), 0x7B);

    // While the TR-DOS ROM is paged in (code running at 0x3Dxx) the Beta 128 interface owns port 0x1F.
    boot_model(128, 1);
    ZXJoysticks(0, 0, 0, 0, 1);
    EXPECT_EQ(in(0x001F), 0x10) << "TR-DOS not paged: Kempston";
    port_0x7ffd(0x10);  // 48 BASIC ROM, whose 0x3Dxx entry points page TR-DOS in
    uint8_t* trdos = rom + 0x8000;
    // Running code at 0x3D00 of the 48 BASIC ROM pages TR-DOS in, so the port 0x1F read made there
    // goes to the Beta 128 interface. The test then checks the byte left at result_address.
    execute_at(trdos + 0x3D00, 0x3D00, {0x01, 0x1F, 0x00, 0xED, 0x78, 0x32, 0x00, 0x70});
    EXPECT_EQ(MEMr[0], trdos);
    EXPECT_EQ(peek(result_address), 0x80) << "Beta 128 status (no disk: not ready), not the joystick";
}

TEST(ports_mouse, answers_only_after_all_three_ports_were_read_until_reset) {
    settings_guard guard;
    ZX_MOUSE = 1;
    ZX_JOYSTICK = 1;
    boot_model(128);
    ZXJoysticks(0, 0, 0, 0, 1);
    mouse_sample = {.x = 0x123, .y = 5, .left = 1, .middle = 0, .right = 0, .buttons = HOST_LEFT, .shape = HOST_ARROW};
    // Until all three mouse ports have been read, 0xFADF and 0xFBDF answer like the Kempston
    // joystick.
    EXPECT_EQ(in(0xFADF), 0x10);
    EXPECT_EQ(in(0xFBDF), 0x10);
    EXPECT_EQ(in(0x001F), 0x10) << "two of three ports read: still the joystick";
    EXPECT_EQ(host->pointer_shape(-1), HOST_ARROW);
    // This read completes the probe and already returns the mouse: y = 5 reads as -5, which is
    // 0xFB.
    EXPECT_EQ(in(0xFFDF), 0xFB) << "the third read is the mouse's already: -y";
    EXPECT_EQ(kempston_mouse, 7);
    EXPECT_EQ(in(0xFADF), 0xFD) << "buttons, active low: left";
    EXPECT_EQ(in(0x001F), 0xFD) << "port 0x1F now reads the buttons";
    EXPECT_EQ(in(0xFBDF), 0x23) << "x, low byte";
    EXPECT_EQ(in(0xFEDF), 0xFB) << "A10 high: -y, whatever A8";
    EXPECT_EQ(host->pointer_shape(-1), HOST_HIDDEN);
    ZX_MOUSE = 0;
    EXPECT_EQ(in(0x001F), 0x7F) << "switched off after the probe: port 0x1F falls through to the Fuller port";
    ZX_MOUSE = 1;
    reset(0);
    EXPECT_EQ(kempston_mouse, 0);
    EXPECT_EQ(host->pointer_shape(-1), HOST_ARROW);
    ZXJoysticks(0, 0, 0, 0, 1);
    EXPECT_EQ(in(0x001F), 0x10);

    ZX_MOUSE = 0;
    for (uint16_t port : {0xFADF, 0xFBDF, 0xFFDF}) in(port);
    EXPECT_EQ(kempston_mouse, 0) << "a switched-off mouse is never probed";
    EXPECT_EQ(in(0x001F), 0x10);
}

TEST(ports_light_gun, trigger_and_beam_on_the_joystick_ports_and_ay_port_a) {
    settings_guard guard;
    ZX_GUNSTICK = 1;
    ZX_MOUSE = 0;
    boot_model(128);
    // Attribute cell under a pointer at 100,100: row (100 - 56) >> 3 = 5 and column (100 - 64) >>
    // 3 = 4, so 0x5800 + 5 * 32 + 4 = 0x58A4.
    const int cell = 0x5800 + ((100 - 56) >> 3) * 32 + ((100 - 64) >> 3);
    // 0xFA and 0xFE differ only in bit 2, which is low when the pointer sees light. Ink 7 or paper
    // 7 lights it; a dark cell or the border does not.
    struct { int x, y; uint8_t attribute; uint8_t kempston_port, sinclair_port; } const triggered[] = {
        {100, 100, 0x07, 0xFA, 0xFA},  // white ink: light
        {100, 100, 0x38, 0xFA, 0xFA},  // white paper: light
        {100, 100, 0x11, 0xFE, 0xFE},  // dark cell: trigger only
        {20, 100, 0x07, 0xFE, 0xFE},   // pointer in the border
    };
    for (const auto& c : triggered) {
        mouse_sample = {.x = c.x, .y = c.y, .left = 1, .buttons = HOST_LEFT, .shape = HOST_ARROW};
        poke(cell, c.attribute);
        EXPECT_EQ(in(0x001F), c.kempston_port) << "pointer " << c.x << "," << c.y << " attribute " << int(c.attribute);
        EXPECT_EQ(in(0xEFFE), c.sinclair_port);
    }
    out(0xFFFD, 14);
    EXPECT_EQ(in(0xFFFD), 0xDF) << "trigger pulled: bit 5 clear";
    // The byte read through port A is kept in the shadow register too.
    EXPECT_EQ(ay_registers[14], 0xDF);

    // No trigger: light while the beam passes the pointer. At T-state 31105 of a frame the beam
    // is at line 100, position 97.
    const uint64_t delay = in_read_delay();
    mouse_sample = {.x = 97, .y = 100, .shape = HOST_ARROW};
    ticks = 31105 - delay;
    EXPECT_EQ(in(0x001F), 0xFB);
    ticks = 31105 - delay;
    EXPECT_EQ(in(0xFFFD), 0xFF) << "port A: no trigger, light";
    for (mouse_t away : {mouse_t{.x = 200, .y = 100}, mouse_t{.x = 97, .y = 120}}) {
        mouse_sample = away;
        ticks = 31105 - delay;
        EXPECT_EQ(in(0x001F), 0xFF) << "pointer " << away.x << "," << away.y << " away from the beam";
    }
    ticks = 31105 - delay;
    // Port A shows light the other way from the joystick ports: without light, its bit 4 goes low.
    EXPECT_EQ(in(0xFFFD), 0xEF) << "port A: no trigger, no light";

    ZX_GUNSTICK = 0;
    EXPECT_EQ(in(0xFFFD), 0xBF) << "without the gun port A is an input reading 0xBF";
}
