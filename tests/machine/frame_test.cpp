// Frame driver: T-states per frame, the interrupt's width and position, paused frames.
#include "machine/machine.h"
#include "machine/display.h"
#include "machine/ports.h"
#include "machine/sound.h"
#include "support/bitmap.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

struct model_case {
    int model, pentagon;
};

static void boot_model(const model_case& c) {
    ZX_PENTAGON = c.pentagon;
    boot(c.model, 0);
}

TEST(frame, lasts_exactly_one_frame_of_t_states_in_both_modes) {
    for (model_case c : {model_case{16, 0}, {48, 0}, {128, 0}, {200, 0}, {210, 0}, {300, 0}, {128, 1}}) {
        boot_model(c);
        for (int mode : {1, 0, -1}) {
            uint64_t before = ticks;
            frame(mode, 1);
            EXPECT_EQ(ticks - before, (uint64_t)ZX_TS) << "model " << c.model << " mode " << mode;
        }
    }
    ZX_PENTAGON = 0;
}

TEST(frame, int_stays_high_for_31_t_states_and_carries_into_the_next_run) {
    boot(48, 0);
    zx_int = 1;
    int high = 0;
    for (int t = 0; t < 40; t++) {
        run(1);
        high += (pins & Z80_INT) != 0;
        if (t == 9) {
            EXPECT_NE(pins & Z80_INT, 0u) << "INT still high across separate runs";
        }
    }
    EXPECT_EQ(high, 31);
}

// The CPU runs NOPs from 0x6000 with interrupts enabled in IM 1; the address pushed when the
// interrupt is accepted tells in which 4-T-state NOP INT rose (sampled at an instruction's last T-state).
static uint16_t return_address_of_first_interrupt(const model_case& c, int mode) {
    boot_model(c);
    // NOPs up to the top of memory: a frame runs past 0x8000, whatever an earlier test left there.
    for (int a = 0x6000; a < 0x10000; a++) MEMw[a >> 14][a & 0x3FFF] = 0x00;
    MEMw[1][0x2000] = 0xFB;  // EI at 0x6000
    cpu.sp = 0x6000;
    cpu.im = 1;
    cpu.iff1 = cpu.iff2 = 0;
    zx_int = 0;
    int_counter = 0;
    pins = z80_prefetch(&cpu, 0x6000);
    frame(mode, 1);
    return MEMr[1][0x1FFE] | MEMr[1][0x1FFF] << 8;
}

TEST(frame, interrupt_rises_at_the_model_position) {
    // INT rises after 23 T-states on the 48K, 25 on the 128K/+2A/+3, 26 on the +2, 0 on the Pentagon,
    // in a frame drawn or not.
    for (int mode : {1, 0}) {
        EXPECT_EQ(return_address_of_first_interrupt({48, 0}, mode), 0x6006);
        EXPECT_EQ(return_address_of_first_interrupt({128, 0}, mode), 0x6007);
        EXPECT_EQ(return_address_of_first_interrupt({300, 0}, mode), 0x6007);
        EXPECT_EQ(return_address_of_first_interrupt({200, 0}, mode), 0x6007);
        EXPECT_EQ(return_address_of_first_interrupt({128, 1}, mode), 0x6002);
    }
    ZX_PENTAGON = 0;
}

TEST(frame, im2_reads_vector_0xff_from_the_bus) {
    boot(48, 0);
    // NOPs up to the top of memory: a frame runs past 0x8000, whatever an earlier test left there.
    for (int a = 0x6000; a < 0x10000; a++) MEMw[a >> 14][a & 0x3FFF] = 0x00;
    MEMw[1][0x2000] = 0xFB;          // EI
    mem[5 * 0x4000 + 0x3FFF] = 0x34; // vector at 0x7FFF (I = 0x7F, bus 0xFF) ...
    mem[2 * 0x4000] = 0x12;          // ... continues at 0x8000
    cpu.i = 0x7F;
    cpu.im = 2;
    cpu.sp = 0x6000;
    pins = z80_prefetch(&cpu, 0x6000);
    // INT from the first T-state: EI, one NOP, then the 19 T-states of the IM 2 acknowledge.
    frame_new();
    run(4 + 4 + 19);
    EXPECT_TRUE(cpu.pc == 0x1234 || cpu.pc == 0x1235) << std::hex << cpu.pc;
}

TEST(frame, paused_frames_redraw_without_running) {
    boot(48, 0);
    frame(1, 1);
    uint64_t t = ticks;
    mem[5 * 0x4000] = 0xFF;      // top-left pixel byte
    mem[5 * 0x4000 + 0x1800] = 0x07;  // white ink on black paper
    frame(1, 0);
    EXPECT_EQ(ticks, t);
    EXPECT_EQ(app->pix[56 * APP_W + 64], ZXPalette[7]) << "the paused frame shows the new screen byte";
}

TEST(frame, pentagon_pages_trdos_by_program_counter_only) {
    ZX_PENTAGON = 1;
    boot(128, 0);
    port_0x7ffd_unguarded(0x10);  // 48 BASIC ROM
    rom[0x8000 + 0x3D00] = 0xC3;   // TR-DOS: JP 0x6000
    rom[0x8000 + 0x3D01] = 0x00;
    rom[0x8000 + 0x3D02] = 0x60;
    mem[5 * 0x4000 + 0x2000] = 0x18;  // JR $ at 0x6000
    mem[5 * 0x4000 + 0x2001] = 0xFE;
    pins = z80_prefetch(&cpu, 0x3D00);
    cpu.iff1 = 0;
    run(12);
    EXPECT_EQ(cpu.pc >= 0x6000, true);
    run(30);
    EXPECT_EQ(MEMr[0], rom + 0x4000) << "running from RAM pages TR-DOS out again";
    ZX_PENTAGON = 0;
    boot(128, 0);
    port_0x7ffd_unguarded(0x10);
    pins = z80_prefetch(&cpu, 0x3D00);
    cpu.iff1 = 0;
    run(4);
    EXPECT_EQ(MEMr[0], rom + 0x4000) << "the 128 has no Beta 128 interface";
}

// The frame driver runs the CPU in spans and lets the sound follow at span ends and before the
// accesses that change it. That must sound and compute exactly like stepping every T-state through
// the bus and the sound: a 128K program with an IM 2 interrupt rewrites the AY tone at changing
// times, both AY cores on, toggles the speaker and reads a tape level that keeps changing.
namespace {

std::vector<float> span_samples;
void capture_samples(const float* samples, int count) { span_samples.insert(span_samples.end(), samples, samples + count); }

void boot_ay_program(int model) {
    boot(model, 0);
    static const uint8_t program[] = {
        0xED, 0x5E, 0x3E, 0x8F, 0xED, 0x47, 0xFB,  // IM 2; LD A,0x8F; LD I,A; EI
        0x01, 0xFD, 0xFF, 0x3E, 0x07, 0xED, 0x79,  // LD BC,0xFFFD; LD A,7; OUT (C),A   mixer
        0x06, 0xBF, 0x3E, 0x36, 0xED, 0x79,        // LD B,0xBF; LD A,0x36; OUT (C),A   tone A, noise A
        0x06, 0xFF, 0x3E, 0x08, 0xED, 0x79,        // LD B,0xFF; LD A,8; OUT (C),A      volume A
        0x06, 0xBF, 0x3E, 0x0F, 0xED, 0x79,        // LD B,0xBF; LD A,15; OUT (C),A
        0x06, 0xFF, 0xAF, 0xED, 0x79,              // loop: LD B,0xFF; XOR A; OUT (C),A  tone fine
        0x06, 0xBF, 0x7C, 0xED, 0x79, 0x24,        // LD B,0xBF; LD A,H; OUT (C),A; INC H
        0x2D, 0x7D, 0xD3, 0xFE, 0xDB, 0xFE,        // wait: DEC L; LD A,L; OUT (0xFE),A; IN A,(0xFE)
        0x20, 0xF8, 0x18, 0xEB,                    // JR NZ,wait; JR loop                speaker, tape level
    };
    for (size_t i = 0; i < sizeof program; i++) MEMw[2][i] = program[i];
    for (int a = 0x8F00; a <= 0x9000; a++) MEMw[a >> 14][a & 0x3FFF] = 0x90;   // IM 2 table: 0x9090
    MEMw[2][0x1090] = 0xFB;                                                   // 0x9090: EI; RETI
    MEMw[2][0x1091] = 0xED;
    MEMw[2][0x1092] = 0x4D;
    cpu.sp = 0xA000;
    cpu.hl = 0x1234;
    pins = z80_prefetch(&cpu, 0x8000);
    cpu.opcount = 0;
    zx_int = 0;
    int_counter = 0;
    ZX_AY = 3;
    audio_write = 0;
    span_samples.clear();
    audio_tap = capture_samples;
    ula_tape_level = [] { return uint8_t((ticks / 1111) & 1 ? 0x40 : 0); };
}

}  // namespace

TEST(frame, runs_in_spans_exactly_like_stepping_every_t_state) {
    constexpr int frames = 6;
    uint8_t (*tape)() = ula_tape_level;
    for (int model : {128, 48}) {   // the 48K's speaker alone holds its level for long stretches
        boot_ay_program(model);
        for (int f = 0; f < frames; f++) {
            zx_int = 1;
            for (int part : {7, 1000, 30000, ZX_TS - 31007}) run(part);   // INT spans several runs
        }
        const std::vector<float> spans = span_samples;
        const z80_t cpu_spans = cpu;
        const uint64_t ticks_spans = ticks;

        boot_ay_program(model);
        for (int f = 0; f < frames; f++) {
            for (int t = 0; t < ZX_TS; t++) {
                pins = t < 31 ? pins | Z80_INT : pins & ~Z80_INT;
                pins = z80_tick(&cpu, pins);
                ticks++;
                pins = tick1(pins);
                sys_audio();
            }
        }
        EXPECT_EQ(ticks, ticks_spans);
        const auto registers = [](const z80_t& c) {
            return std::vector<uint64_t>{c.af, c.bc, c.de, c.hl, c.ix, c.iy, c.sp, c.pc, c.wz, c.r, c.iff1, c.step, c.opcount};
        };
        EXPECT_EQ(registers(cpu), registers(cpu_spans)) << "model " << model;
        EXPECT_GT(cpu.opcount, 20000u);
        ASSERT_EQ(span_samples.size(), spans.size());
        ASSERT_GT(spans.size(), 4000u);
        float largest = 0;
        for (size_t i = 0; i < spans.size(); i++) largest = std::max(largest, std::fabs(spans[i] - span_samples[i]));
        EXPECT_LT(largest, 1e-4f) << "model " << model;
    }
    audio_tap = nullptr;
    ula_tape_level = tape;
    ZX_AY = 2;
}
