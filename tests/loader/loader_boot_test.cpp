// The start-up load: it waits for a stable READY prompt (and, under the soft
// KERNAL, the start-up cycle limit) and then opens its file once.
#include <gtest/gtest.h>

#include <string>

#include "core/cpu/cpu.h"
#include "core/state/time_travel.h"
#include "loader/loader_machine_rig.h"

namespace {

// Stands in for the SuperCPU's 65816 in what the start-up load asks.
class SuperCpuStandIn : public Cpu6510 {
public:
    bool is_65816_backend() const override { return true; }
    uint32_t supercpu_cycles_per_tick() const override { return 20; }
};

class BootUp : public loadertest::LoaderMachine {
protected:
    void SetUp() override {
        LoaderMachine::SetUp();
        ASSERT_TRUE(loader().ensure_machine_parts());
        path = write("game.prg", prg(0x1000, "\x2A"));
        // The soft KERNAL's prompt stands on row 5 with the cursor below it.
        ASSERT_EQ(ram()[0xD6], 6);
        ASSERT_EQ(memory().screen_text_ascii().substr(5 * 41, 6), "READY.");
    }
    // Frames of the boot step; its result on the last one.
    int frames(int count) {
        int result = 0;
        for (int i = 0; i < count; ++i) result = loader().boot_up(path.c_str());
        return result;
    }
    void pass_cycle_limit(uint32_t factor = 1) { loader().cpu->cycle_count = 3'000'000 * factor + 1; }
    bool loaded() { return ram()[0x1000] == 0x2A; }

    std::string path;
};

}  // namespace

TEST_F(BootUp, TheSoftKernalWaitsForItsPromptAndTheCycleLimit) {
    loader().cpu->cycle_count = 1000;
    EXPECT_EQ(frames(40), 1) << "READY alone is not enough under the soft KERNAL";
    EXPECT_FALSE(loaded());
    pass_cycle_limit();
    EXPECT_EQ(frames(1), 0);
    EXPECT_TRUE(loaded());
    EXPECT_TRUE(loader().boot_ready);
    EXPECT_TRUE(loader().boot_loaded);
    EXPECT_EQ(machine->media_file_name, "game.prg");
}

TEST_F(BootUp, OtherKernalsLoadOnTheThirtiethReadyFrame) {
    memory().rom_profile = rom_profiles::StockKernal;
    loader().cpu->cycle_count = 1000;
    EXPECT_EQ(frames(29), 1);
    EXPECT_FALSE(loaded());
    EXPECT_EQ(frames(1), 0);
    EXPECT_TRUE(loaded());
}

TEST_F(BootUp, AKeyInTheBufferOrACursorOffTheLineStartCountsAgain) {
    memory().rom_profile = rom_profiles::StockKernal;
    loader().cpu->cycle_count = 1000;
    EXPECT_EQ(frames(20), 1);
    ram()[0xC6] = 1;
    EXPECT_EQ(frames(1), 1);
    EXPECT_EQ(loader().ready_frames, 0u);
    ram()[0xC6] = 0;
    EXPECT_EQ(frames(20), 1);
    ram()[0xD3] = 5;
    EXPECT_EQ(frames(1), 1);
    EXPECT_EQ(loader().ready_frames, 0u);
    ram()[0xD3] = 40;  // the second half of a logical line starts a screen line too
    EXPECT_EQ(frames(29), 1);
    EXPECT_EQ(frames(1), 0);
    EXPECT_TRUE(loaded());
}

TEST_F(BootUp, TheCycleLimitAloneServesAMachineThatNeverShowsReady) {
    memory().rom_profile = rom_profiles::StockKernal;
    ram()[0xC6] = 3;
    loader().cpu->cycle_count = 1000;
    EXPECT_EQ(frames(5), 1);
    pass_cycle_limit();
    EXPECT_EQ(frames(1), 0);
    EXPECT_TRUE(loaded());
}

TEST_F(BootUp, TheSuperCpuNeedsItsPrompt) {
    SuperCpuStandIn super_cpu;
    loader().cpu = &super_cpu;
    ram()[0xC6] = 3;  // no prompt
    pass_cycle_limit(20);
    EXPECT_EQ(frames(40), 1);
    ram()[0xC6] = 0;
    super_cpu.cycle_count = 3'000'001;  // past the plain limit, not twenty times it
    EXPECT_EQ(frames(40), 1);
    pass_cycle_limit(20);
    EXPECT_EQ(frames(1), 0);
    EXPECT_TRUE(loaded());
    loader().cpu = machine->cpu.get();
}

TEST_F(BootUp, AnEarlierLoadMeansNothingIsLoaded) {
    loader().boot_loaded = true;
    pass_cycle_limit();
    EXPECT_EQ(frames(30), 0);
    EXPECT_FALSE(loaded());
}

TEST_F(BootUp, AfterALoadTheRewindHistoryStartsAfresh) {
    machine->time_travel->history.resize(3);
    machine->time_travel->speed = 4.0f;
    pass_cycle_limit();
    EXPECT_EQ(frames(30), 0);
    EXPECT_TRUE(machine->time_travel->history.empty());
    EXPECT_EQ(machine->time_travel->speed, 1.0f);
}

TEST_F(BootUp, AFailedLoadEndsTheStepToo) {
    path = dir.file("missing.prg");
    pass_cycle_limit();
    EXPECT_EQ(frames(30), 0);
    EXPECT_TRUE(loader().boot_loaded);
    EXPECT_FALSE(loader().last_error.empty());
    EXPECT_EQ(loader().boot_up(nullptr), 0);
}
