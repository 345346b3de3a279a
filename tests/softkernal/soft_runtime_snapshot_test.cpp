#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

// A state keeps where the program's lines lie, which tells two lines of one
// number apart; a state saved before it kept them loads with them unknown,
// its lines found by their numbers.
TEST_F(RuntimePayload, LineAddressesTravelAndOlderPayloadsLoadWithout) {
    SoftRuntimeState& saved = runtime_state(first);
    saved.current_line = 10;
    saved.current_address = 0x0807;
    saved.jump_line = 20;
    saved.jump_address = 0x080D;
    saved.cont_line = 10;
    saved.cont_address = 0x0807;
    saved.gosub_stack.push_back(SoftGosubFrame{10, 1, 0, 0x0807});
    saved.for_stack.push_back(SoftForLoop{"I", 2, 1, 10, 1, 0, 0x0807});
    saved.proc_stack.push_back(SoftProcFrame{"P", 10, 1, 0, 0x0807});
    std::vector<uint8_t> payload;
    ASSERT_TRUE(save_soft_runtime_snapshot(first, payload));
    ASSERT_TRUE(load_soft_runtime_snapshot(second, payload));
    const SoftRuntimeState& loaded = runtime_state(second);
    EXPECT_EQ(loaded.current_address, 0x0807);
    EXPECT_EQ(loaded.jump_address, 0x080D);
    EXPECT_EQ(loaded.cont_address, 0x0807);
    ASSERT_EQ(loaded.gosub_stack.size(), 1u);
    EXPECT_EQ(loaded.gosub_stack[0].address, 0x0807);
    ASSERT_EQ(loaded.for_stack.size(), 1u);
    EXPECT_EQ(loaded.for_stack[0].address, 0x0807);
    ASSERT_EQ(loaded.proc_stack.size(), 1u);
    EXPECT_EQ(loaded.proc_stack[0].address, 0x0807);

    // The older layout: version 1, no frames' addresses, none of the three
    // words at the end.
    saved.gosub_stack.clear();
    saved.for_stack.clear();
    saved.proc_stack.clear();
    ASSERT_TRUE(save_soft_runtime_snapshot(first, payload));
    std::vector<uint8_t> older(payload.begin(), payload.end() - 6);
    older[0] = 1;
    older[1] = 0;
    ASSERT_TRUE(load_soft_runtime_snapshot(second, older));
    EXPECT_EQ(runtime_state(second).current_line, std::optional<uint16_t>(10));
    EXPECT_EQ(runtime_state(second).current_address, 0);
    EXPECT_EQ(runtime_state(second).cont_address, 0);
}
