#include <gtest/gtest.h>

#include "support/paths.h"

// The build assembles tests/asm programs; this checks the tool chain end to end.
TEST(Skeleton, AssembledProgramIsAvailable) {
    auto prog = vantrel::test::asm_program("smoke");
    ASSERT_GE(prog.size(), 2u);
    EXPECT_EQ(prog[0], 0xA2);  // LDX #imm
}
