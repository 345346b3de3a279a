// Where a CIA timer interrupt lands around a branch, as a program on the
// machine measures it (machine_irq_landing.s): the timer latch is swept one
// cycle at a time and the address the entry pushed counted per latch.
#include <map>

#include "tests/machine/machine_fixture.h"

using machine_test::MachineTest;

namespace {

class MachineIrqLanding : public MachineTest {
protected:
    // Sweeps the latch over one block (0 same-page taken, 1 page-crossing
    // taken, 2 not taken): how many latches landed at each pushed address.
    // `target` gets the block's branch target.
    std::map<uint16_t, int> sweep(int block, uint16_t& target) {
        std::map<uint16_t, int> landed;
        uint8_t* ram = m->memory->ram();
        auto word = [ram](uint16_t at) { return uint16_t(ram[at] | ram[at + 1] << 8); };
        target = word(uint16_t(0x0809 + 2 * block));
        const uint16_t entry = word(uint16_t(0x0803 + 2 * block));
        for (uint8_t latch = 1; latch <= 30; ++latch) {
            EXPECT_TRUE(m->master_clock->run_to_instruction_boundary(20));
            load_program(*m, "machine_irq_landing");
            ram[0xC000] = latch;
            ram[0xC002] = uint8_t(entry);
            ram[0xC003] = uint8_t(entry >> 8);
            ram[0xC006] = 0;
            for (int i = 0; i < 1000 && ram[0xC006] == 0; ++i) m->master_clock->step();
            EXPECT_EQ(ram[0xC006], 1) << "latch " << int(latch);
            ++landed[word(0xC004)];
        }
        return landed;
    }

    void SetUp() override {
        MachineTest::SetUp();
        m = make();
        load_program(*m, "machine_irq_landing");
        m->vic->write_register(0x11, 0x0B, true);  // display off: nothing stolen
    }

    std::unique_ptr<C64> m;
};

// Each instruction takes the interrupts of as many latches as it has
// cycles, except that a taken branch within its page passes the one of its
// last cycle on to the instruction after it.
TEST_F(MachineIrqLanding, ATakenBranchWithinItsPageDoesNotPollInItsLastCycle) {
    uint16_t target = 0;
    std::map<uint16_t, int> landed = sweep(0, target);
    EXPECT_EQ(landed[target], 2) << "after the 3-cycle branch";
    EXPECT_EQ(landed[uint16_t(target + 1)], 3) << "after the first INX";
    EXPECT_EQ(landed[uint16_t(target + 2)], 2);

    landed = sweep(1, target);
    EXPECT_EQ(landed[target], 4) << "after the page-crossing branch";
    EXPECT_EQ(landed[uint16_t(target + 1)], 2);

    landed = sweep(2, target);
    EXPECT_EQ(landed[target], 2) << "after the branch not taken";
    EXPECT_EQ(landed[uint16_t(target + 1)], 2);
}

}  // namespace
