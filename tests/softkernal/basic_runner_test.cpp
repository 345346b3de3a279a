/*
 * Checks that a two-line PRINT/GOTO loop is still running after three run(100) calls and has
 * filled rows 0 to 23 with HI.
 */
#include "basic_statement_fixture.h"

#include <vector>

using vantrel::test::BasicMachine;

using BasicRunner = BasicMachine;

TEST_F(BasicRunner, EndlessPrintLoopFillsTheScreen) {
    type("10 PRINT \"HI\"\n20 GOTO 10\nRUN\n");
    EXPECT_TRUE(state().program_running);
    for (int frame = 0; frame < 3; ++frame) run(100);
    EXPECT_TRUE(state().program_running);
    for (int r = 0; r < 24; ++r) EXPECT_EQ(row(r), "HI") << r;
}
