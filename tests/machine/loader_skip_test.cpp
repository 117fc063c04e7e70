// Loader acceleration: loaders of our own, with edge loops unlike the ROM's, load a turbo-speed tape
// to exactly the same memory, registers, R and T-state count with the skip on as with it off; loops
// that write anything are never skipped; the deck's questions about future reads change nothing.
#include "machine/loader_skip.h"
#include "machine/machine.h"
#include "media/tape_deck.h"
#include "support/settings.h"
#include "tests/kits/z80_same_state.h"
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint16_t loader_at = 0x6000;
constexpr uint16_t data_at = 0x8000;

// A turbo loader of our own: waits for a sync edge, then reads bits as two edges each, timed by the
// passes of its edge loop (bit 1: long), eight to a byte, stored from IX. It halts at `done`, or at
// `error` on a time-out (interrupts are off: it stays halted, PC past the HALT). `edge` is the edge loop, in one of three styles.
enum edge_style {
    dec_counter,    // DEC B; RET Z; XOR A; IN A,(0xFE); AND 0x40; CP C; JR Z: counts down, own port row
    djnz_counter,   // IN A,(0xFE); AND 0x40; CP C; RET NZ; DJNZ: leaves on the edge, DJNZ counts
    border_stripes, // as dec_counter with OUT (0xFE),A in the loop: must never be skipped
    delay_first,    // LD A,8; DEC A; JR NZ (a delay, entered with flags of other code), then as dec_counter
};

struct loader_program {
    std::vector<uint8_t> code;
    uint16_t done, error;                           // PC once halted there
};

loader_program loader(edge_style style, uint16_t length) {
    std::vector<uint8_t> c = {
        0xF3,                                       // 6000 DI
        0xDD, 0x21, data_at & 0xFF, data_at >> 8,   // 6001 LD IX,data
        0x11, uint8_t(length), uint8_t(length >> 8),  // 6005 LD DE,length
        0xAF, 0xDB, 0xFE, 0xE6, 0x40, 0x4F,         // 6008 XOR A; IN A,(0xFE); AND 0x40; LD C,A
        0x06, 0x00,                                 // 600E LD B,0
        0xCD, 0x38, 0x60,                           // 6010 CALL edge
        0x28, 0x21,                                 // 6013 JR Z,error
        0x2E, 0x01,                                 // 6015 next_byte: LD L,1
        0x06, 0xFF,                                 // 6017 next_bit: LD B,0xFF
        0xCD, 0x38, 0x60, 0x28, 0x18,               // 6019 CALL edge; JR Z,error
        0xCD, 0x38, 0x60, 0x28, 0x13,               // 601E CALL edge; JR Z,error
        0x78, 0xFE, 0xE1,                           // 6023 LD A,B; CP 0xE1 (fewer left: a long bit)
        0xCB, 0x15, 0x30, 0xED,                     // 6026 RL L; JR NC,next_bit
        0xDD, 0x75, 0x00, 0xDD, 0x23,               // 602A LD (IX+0),L; INC IX
        0x1B, 0x7A, 0xB3, 0x20, 0xE1,               // 602F DEC DE; LD A,D; OR E; JR NZ,next_byte
        0x76, 0x00,                                 // 6034 done: HALT
        0x76, 0x00,                                 // 6036 error: HALT
    };
    switch (style) {
    case dec_counter:
        c.insert(c.end(), {0x05, 0xC8, 0xAF, 0xDB, 0xFE, 0xE6, 0x40, 0xB9, 0x28, 0xF6, 0x4F, 0xC9});
        break;
    case djnz_counter:
        // edge: IN A,(0xFE) with A = 0x7F; AND 0x40; CP C; JR NZ,found; DJNZ edge; (B = 0: Z set) RET
        // found: LD C,A; OR 1 (Z clear); RET
        c.insert(c.end(), {0x3E, 0x7F, 0xDB, 0xFE, 0xE6, 0x40, 0xB9, 0x20, 0x03, 0x10, 0xF5, 0xC9, 0x4F, 0xF6, 0x01, 0xC9});
        break;
    case delay_first:
        c.insert(c.end(), {0x3E, 0x08, 0x3D, 0x20, 0xFD, 0x05, 0xC8, 0xAF, 0xDB, 0xFE, 0xE6, 0x40, 0xB9, 0x28, 0xF6, 0x4F, 0xC9});
        break;
    case border_stripes:
        c.insert(c.end(), {0x05, 0xC8, 0xAF, 0xDB, 0xFE, 0xE6, 0x40, 0xD3, 0xFE, 0xB9, 0x28, 0xF4, 0x4F, 0xC9});
        break;
    }
    return {c, 0x6035, 0x6037};
}

std::vector<uint8_t> payload() {
    std::vector<uint8_t> bytes(600);
    std::mt19937 random(7);
    for (uint8_t& b : bytes) b = (uint8_t)random();
    bytes[0] = 0x00, bytes[1] = 0xFF, bytes[2] = 0x55;
    return bytes;
}

// A sync pulse, then each bit as two pulses of 600 (0) or 1200 (1) T-states.
void insert_turbo_tape(const std::vector<uint8_t>& bytes) {
    tape_reset();
    tape_render_sync(2000);
    tape_render_data(bytes.data(), (int)bytes.size(), 8, 600, 1200, 2);
    tape_render_pause(20);
    tape_finish();
    tape_rewind();
}

struct outcome {
    std::vector<uint8_t> ram;
    z80_t cpu;
    uint64_t ticks;
    int frames;
    uint64_t skipped;
};

outcome load(edge_style style, bool fast_tape) {
    const std::vector<uint8_t> bytes = payload();
    const loader_program program = loader(style, (uint16_t)bytes.size());
    const int fast_tape_before = ZX_FASTTAPE;
    // tests after this one find RAM as it was (there is none before the first boot)
    const std::vector<uint8_t> ram_before = mem ? std::vector<uint8_t>(mem, mem + 0x40000) : std::vector<uint8_t>();
    ZX_FASTTAPE = fast_tape;
    boot(48, 0);
    loader_skip_forget();
    memcpy(mem + 5 * 0x4000 + (loader_at - 0x4000), program.code.data(), program.code.size());
    cpu.sp = 0x7F00;
    pins = z80_prefetch(&cpu, loader_at);
    insert_turbo_tape(bytes);
    const uint64_t skipped_before = loader_skip_skipped;
    outcome o{};
    for (o.frames = 0; o.frames < 2000 && !cpu.halted; o.frames++) frame(0, 1);
    o.ram.assign(mem, mem + 0x40000);
    o.cpu = cpu;
    o.ticks = ticks;
    o.skipped = loader_skip_skipped - skipped_before;
    EXPECT_EQ(cpu.pc, program.done) << "the loader timed out";
    EXPECT_EQ(memcmp(mem + 2 * 0x4000, bytes.data(), bytes.size()), 0) << "the loader read what the tape holds";
    ZX_FASTTAPE = fast_tape_before;
    tape_reset();
    if (!ram_before.empty()) memcpy(mem, ram_before.data(), ram_before.size());
    return o;
}

void expect_same(const outcome& slow, const outcome& fast) {
    EXPECT_EQ(slow.frames, fast.frames);
    EXPECT_EQ(slow.ticks, fast.ticks);
    EXPECT_TRUE(slow.ram == fast.ram) << "RAM differs";
    const z80_t& a = slow.cpu;
    const z80_t& b = fast.cpu;
    expect_same_registers(a, b);
    EXPECT_EQ(a.q_prev, b.q_prev);
    EXPECT_EQ(a.opcount - slow.cpu.opcount, b.opcount - fast.cpu.opcount);
}

}  // namespace

TEST(loader_skip, own_counting_down_loader_loads_the_same_and_is_skipped) {
    const outcome slow = load(dec_counter, false);
    const outcome fast = load(dec_counter, true);
    expect_same(slow, fast);
    EXPECT_EQ(slow.skipped, 0u) << "off without fast tape";
    EXPECT_GT(fast.skipped, slow.ticks / 3) << "most of the waiting was skipped";
}

TEST(loader_skip, loader_leaving_on_the_edge_with_djnz_loads_the_same_and_is_skipped) {
    const outcome slow = load(djnz_counter, false);
    const outcome fast = load(djnz_counter, true);
    expect_same(slow, fast);
    EXPECT_GT(fast.skipped, slow.ticks / 3);
}

// The delay is skipped from its first pass on, though the flags it meets there come from other code.
TEST(loader_skip, loader_with_a_delay_before_each_edge_loads_the_same_and_is_skipped) {
    const outcome slow = load(delay_first, false);
    const outcome fast = load(delay_first, true);
    expect_same(slow, fast);
    EXPECT_GT(fast.skipped, slow.ticks / 3);
}

TEST(loader_skip, a_loop_that_writes_the_border_is_never_skipped) {
    const outcome slow = load(border_stripes, false);
    const outcome fast = load(border_stripes, true);
    expect_same(slow, fast);
    EXPECT_EQ(fast.skipped, 0u);
}

// A recording's runs of equal samples, as CSW files hold them: a few to some hundreds of samples of
// `sample_ticks` T-states each, at alternating levels.
void insert_recording(int sample_ticks) {
    tape_reset();
    std::mt19937 random(5);
    for (int run = 0; run < 3000; run++) tape_render_samples(1 + random() % (run % 50 ? 30 : 300), sample_ticks, run & 1);
    tape_finish();
    tape_rewind();
}

// The deck's questions about the reads a loop will make: asked and answered without consuming
// anything, and the reads made at once end the deck exactly where reads one by one would. On data
// pulses, and on recordings sampled coarser and finer than a loop's pass.
TEST(loader_skip, deck_reads_made_at_once_equal_reads_one_by_one) {
    struct tape_out {
        ~tape_out() { tape_reset(); }
    } leave_no_tape;
    boot(48, 0);   // the deck looks at the code around PC through the page tables
    std::mt19937 random(11);
    for (int trial = 0; trial < 900; trial++) {
        const std::vector<uint8_t> bytes = payload();
        auto setup = [&] {
            if (trial % 3 == 0) insert_turbo_tape(bytes);
            else insert_recording(trial % 3 == 1 ? 79 : 22);
            ticks = 1000000;
            tape_tstate = (int64_t)ticks;
            autoplay_last = (int64_t)ticks - 1000;
            autoplay_freq = autoplay_numreads = 0;
        };
        setup();
        // Somewhere into the tape, at an arbitrary point of a pulse.
        const int warmup = (int)(random() % 30000);
        for (int t = 0; t < warmup; t += 47) {
            ticks += 47;
            tape_ula_read();
        }
        const int first = 1 + (int)(random() % 200), period = 20 + (int)(random() % 100), count = (int)(random() % 200);
        struct deck {
            int pos, count, units, level, on, freq, numreads, hz;
            int64_t tstate, last;
            bool operator==(const deck&) const = default;
        };
        auto now = [] { return deck{voc_pos, voc_count, voc_units, mic, mic_on, autoplay_freq, autoplay_numreads, tape_hz, tape_tstate, autoplay_last}; };
        const deck before = now();
        const uint64_t ticks_before = ticks;
        const int quiet = tape_quiet_reads(first, period, count);
        ASSERT_TRUE(now() == before) << "asking changed the deck";
        // One by one, as the CPU would: the level stays for exactly `quiet` reads.
        int seen_quiet = 0;
        for (int i = 0; i < count; i++) {
            ticks = ticks_before + first + (uint64_t)i * period;
            const int level_before = mic, on_before = mic_on;
            tape_ula_read();
            if (mic != level_before || mic_on != on_before) break;
            seen_quiet++;
        }
        EXPECT_EQ(quiet, seen_quiet) << "trial " << trial;
        const deck one_by_one = [&] {
            setup();
            for (int t = 0; t < warmup; t += 47) {
                ticks += 47;
                tape_ula_read();
            }
            for (int i = 0; i < quiet; i++) {
                ticks = ticks_before + first + (uint64_t)i * period;
                tape_ula_read();
            }
            return now();
        }();
        setup();
        for (int t = 0; t < warmup; t += 47) {
            ticks += 47;
            tape_ula_read();
        }
        tape_ula_reads(first, period, quiet);
        EXPECT_TRUE(now() == one_by_one) << "trial " << trial;
    }
}
