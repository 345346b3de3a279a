/*
 * Checks that typing PRINT 2+3 in direct mode shows the line, the result, a blank row and READY.,
 * leaving the cursor four rows down.
 */
#include "basic_statement_fixture.h"

#include <vector>

using vantrel::test::BasicMachine;

using BasicDirect = BasicMachine;

TEST_F(BasicDirect, PrintSumShowsResultAndReady) {
    const int start = input_row();
    EXPECT_TRUE(type("PRINT 2+3\n"));
    EXPECT_EQ(rows_from(start), (std::vector<std::string>{"PRINT 2+3", " 5", "", "READY."}));
    EXPECT_EQ(cursor_row(), start + 4);
}
