// USR as a program calls it on the whole machine: the routine gets the
// argument in FAC1 and USR's value is FAC1 as the routine leaves it, in warp
// and paced alike, also when an interrupt waits as the routine is called.
#include <string>

#include "softkernal/basic/basic_machine_fixture.h"

namespace {

using Rows = softtest::Rows;

class UsrOnTheMachine : public softtest::BasicPrograms, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        BasicPrograms::SetUp();
        machine->set_warp_mode(GetParam());
    }
};

// LDA #1 : RTS leaves FAC1 as it was: USR gives its argument, not A.
TEST_P(UsrOnTheMachine, RoutineThatLeavesFacAloneGivesItsArgument) {
    EXPECT_EQ(run({"10 POKE 828,169:POKE 829,1:POKE 830,96:POKE 785,60:POKE 786,3", "20 PRINT USR(5);USR(-2.5)"}),
              (Rows{" 5 -2.5", "", "READY."}));
}

// STA $0400 : RTS, as a type-in program pokes it.
TEST_P(UsrOnTheMachine, RoutineThatStoresToTheScreen) {
    EXPECT_EQ(run({"10 FOR I=0 TO 3:READ B:POKE 828+I,B:NEXT", "20 POKE 785,60:POKE 786,3:PRINT USR(5)",
                   "30 DATA 141,0,4,96"}),
              (Rows{" 5", "", "READY."}));
    EXPECT_EQ(ram()[0x0400], 5);
}

// CIA 1's timer set to run out every 20 cycles keeps an interrupt waiting
// whenever a statement starts. The routine's first instruction lets it in;
// the KERNAL's handler acknowledges it and returns into the routine, which
// goes on to its RTS.
TEST_P(UsrOnTheMachine, InterruptWaitingAtTheCallIsServedOnce) {
    EXPECT_EQ(run({"10 FOR I=0 TO 3:READ B:POKE 828+I,B:NEXT:POKE 785,60:POKE 786,3",
                   "20 POKE 56324,20:POKE 56325,0:POKE 56334,PEEK(56334) OR 16",
                   "30 X=USR(5)", "40 POKE 56324,37:POKE 56325,64:POKE 56334,PEEK(56334) OR 16",
                   "50 PRINT X", "60 DATA 141,0,4,96"}),
              (Rows{" 5", "", "READY."}));
    EXPECT_EQ(machine->cpu->PC, 0xFFF6);
}

INSTANTIATE_TEST_SUITE_P(Paces, UsrOnTheMachine, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Warp" : "Paced"; });

}  // namespace
