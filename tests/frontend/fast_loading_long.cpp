// Fast loading changes nothing: every shared 48K tape, loaded through the real main loop with fast
// tape on (the loader acceleration skipping its waits), reaches its program with RAM, registers, R
// and the T-state count byte for byte as a load at normal speed with the acceleration off.
#include "bench/tape_programs.h"
#include "tests/kits/z80_same_state.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>

class fast_loading : public testing::TestWithParam<shared_tape> {};

TEST_P(fast_loading, reaches_the_program_in_the_same_state_as_a_load_at_normal_speed) {
    const std::string tape = std::string(ORVANTIC_SHARED) + "/media/" + GetParam().path;
    const tape_start slow = load_to_program(tape, false);
    EXPECT_EQ(slow.skipped, 0u) << "fast tape off: nothing skipped";
    const tape_start fast = load_to_program(tape, true);
    const uint64_t skipped = fast.skipped;
    printf("[ fast loading ] %s (%s): %d passes; normal speed %.2f s CPU, fast %.2f s CPU, %.0f%% of the T-states skipped\n",
           GetParam().path, GetParam().what, fast.passes, slow.cpu_s, fast.cpu_s,
           100.0 * (double)skipped / ((double)fast.passes * 69888));
    ASSERT_TRUE(slow.reached) << "the program never started at normal speed";
    ASSERT_TRUE(fast.reached) << "the program never started with fast tape";
    EXPECT_EQ(fast.passes, slow.passes);
    EXPECT_EQ(fast.ticks, slow.ticks);
    EXPECT_TRUE(fast.ram == slow.ram) << "RAM differs";
    const z80_t& a = slow.cpu;
    const z80_t& b = fast.cpu;
    expect_same_registers(a, b);
    EXPECT_EQ(a.af2, b.af2);
    EXPECT_EQ(a.bc2, b.bc2);
    EXPECT_EQ(a.de2, b.de2);
    EXPECT_EQ(a.hl2, b.hl2);
    EXPECT_EQ(a.i, b.i);
    EXPECT_EQ(a.im, b.im);
    EXPECT_EQ(a.iff1, b.iff1);
    EXPECT_EQ(a.iff2, b.iff2);
    EXPECT_GT(skipped, 0u) << "fast tape skipped nothing";
}

INSTANTIATE_TEST_SUITE_P(shared_tapes, fast_loading, testing::ValuesIn(shared_48k_tapes),
                         [](const testing::TestParamInfo<shared_tape>& info) {
                             std::string name = info.param.path;
                             name = name.substr(name.rfind('/') + 1);
                             for (char& c : name)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return name;
                         });
