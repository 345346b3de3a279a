#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_statement_memory.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_snapshot.h"
#include "core/softkernal/soft_runtime_state.h"

namespace {

struct RuntimePayload : ::testing::Test {
    Memory first{false, false, false, false, rom_profiles::SoftKernal};
    Memory second{false, false, false, false, rom_profiles::SoftKernal};

    void TearDown() override {
        SoftKernalRuntime::cleanup_memory_state(first);
        SoftKernalRuntime::cleanup_memory_state(second);
    }
};

}  // namespace

// Quote mode lives in $D4, which the state's RAM carries; the runtime's
// payload keeps its old layout, the byte where quote mode stood written as
// 0, so states saved before load and save again to the same bytes.
TEST_F(RuntimePayload, QuoteModeTravelsInRamAndOlderPayloadsLoad) {
    runtime_state(first).input_prompt = "MARK? ";
    first.ram()[0xD4] = 1;
    std::vector<uint8_t> saved;
    ASSERT_TRUE(save_soft_runtime_snapshot(first, saved));
    first.ram()[0xD4] = 0;
    std::vector<uint8_t> without_quote;
    ASSERT_TRUE(save_soft_runtime_snapshot(first, without_quote));
    EXPECT_EQ(saved, without_quote);

    // The byte after the prompt is where an older build kept quote mode.
    const std::string mark = "MARK? ";
    const auto at = std::search(saved.begin(), saved.end(), mark.begin(), mark.end());
    ASSERT_NE(at, saved.end());
    const size_t former_quote = size_t(at - saved.begin()) + mark.size();
    EXPECT_EQ(saved[former_quote], 0);
    std::vector<uint8_t> older = saved;
    older[former_quote] = 1;
    ASSERT_TRUE(load_soft_runtime_snapshot(second, older));
    EXPECT_EQ(runtime_state(second).input_prompt, mark);

    std::vector<uint8_t> again;
    ASSERT_TRUE(save_soft_runtime_snapshot(second, again));
    EXPECT_EQ(again, saved);
    ASSERT_TRUE(load_soft_runtime_snapshot(second, again));
    std::vector<uint8_t> third;
    ASSERT_TRUE(save_soft_runtime_snapshot(second, third));
    EXPECT_EQ(third, again);
}

// A state saved while $D3 and $CA counted within the screen row loads with
// them counted within the logical line; a state saved since loads unchanged.
TEST_F(RuntimePayload, OlderStatesLoadWithTheColumnCountedInTheLine) {
    uint8_t* ram = first.ram();
    std::fill(ram + 0x0002, ram + 0x0400, 0);
    ram[0x0288] = 4;
    SoftScreenEditor::clear_screen(first);
    SoftScreenEditor::basic_print_text(first, std::string(45, 'A'));
    std::vector<uint8_t> payload;
    ASSERT_TRUE(save_soft_runtime_snapshot(first, payload));
    ASSERT_TRUE(load_soft_runtime_snapshot(first, payload));
    EXPECT_EQ(ram[0xD3], 45);

    ram[0xD3] = 5;  // as an older build left them on the line's second row
    ram[0xC9] = 1;
    ram[0xCA] = 2;
    ASSERT_TRUE(load_soft_runtime_snapshot(first, payload));
    EXPECT_EQ(ram[0xD3], 45);
    EXPECT_EQ(ram[0xCA], 42);
    SoftScreenEditor::basic_print_text(first, "B");
    EXPECT_EQ(ram[0x0400 + 45], 0x02);
}

// A state saved while a SYS routine runs keeps what is due at its return:
// the registers, and READY after a SYS typed at the prompt.
TEST_F(RuntimePayload, PendingSysReturnsTravel) {
    using namespace vantrel::softkernal;
    for (const bool typed : {false, true}) {
        forget_direct_sys(first);
        expect_sys_registers(first);
        if (typed) expect_direct_sys_return(first);
        std::vector<uint8_t> payload;
        ASSERT_TRUE(save_soft_runtime_snapshot(first, payload));
        ASSERT_TRUE(load_soft_runtime_snapshot(second, payload));
        EXPECT_TRUE(sys_registers_outstanding(second));
        EXPECT_EQ(direct_sys_outstanding(second), typed);
    }
    forget_direct_sys(first);
    std::vector<uint8_t> payload;
    ASSERT_TRUE(save_soft_runtime_snapshot(first, payload));
    ASSERT_TRUE(load_soft_runtime_snapshot(second, payload));
    EXPECT_FALSE(sys_registers_outstanding(second));
    EXPECT_FALSE(direct_sys_outstanding(second));
}
