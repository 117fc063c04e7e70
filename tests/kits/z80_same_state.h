// One check that two CPUs stopped in the same state: the main registers, WZ, R and the T-state
// within the instruction. Tests add the fields their case can change besides.
#pragma once
#include "kits/z80/z80.h"
#include <gtest/gtest.h>

inline void expect_same_registers(const z80_t& a, const z80_t& b) {
    EXPECT_EQ(a.af, b.af);
    EXPECT_EQ(a.bc, b.bc);
    EXPECT_EQ(a.de, b.de);
    EXPECT_EQ(a.hl, b.hl);
    EXPECT_EQ(a.ix, b.ix);
    EXPECT_EQ(a.iy, b.iy);
    EXPECT_EQ(a.sp, b.sp);
    EXPECT_EQ(a.pc, b.pc);
    EXPECT_EQ(a.wz, b.wz);
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.step, b.step);
}
