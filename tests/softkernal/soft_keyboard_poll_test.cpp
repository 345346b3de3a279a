#include <gtest/gtest.h>

#include "core/softkernal/soft_keyboard.h"
#include "softkernal/soft_trap_rig.h"

using softtest::SoftRig;

namespace {

// Matrix positions as (byte, bit).
constexpr int kByteQ = 7, kBitQ = 6;
constexpr int kByteA = 1, kBitA = 2;
constexpr int kByteSlash = 6, kBitSlash = 7;
constexpr int kByteLeftShift = 1, kBitLeftShift = 7;
constexpr int kByteRunStop = 7, kBitRunStop = 7;

struct Poll : ::testing::Test {
    SoftRig rig;

    void SetUp() override {
        rig.power_on();
        ASSERT_EQ(rig.cpu.PC, 0xFFF6);
    }
    // Characters the line editor has taken: the cursor column on the input row.
    int typed() { return rig.ram()[0xD3]; }
    uint8_t screen_code(int column) { return rig.ram()[0x0400 + rig.ram()[0xD6] * 40 + column] & 0x7F; }
};

}  // namespace

TEST_F(Poll, KeysReachTheLineEditorThroughTheMaps) {
    struct Case {
        int byte, bit;
        bool shift;
        uint8_t screen;
    };
    const Case cases[] = {
        {kByteQ, kBitQ, false, 0x11},          // Q
        {kByteSlash, kBitSlash, false, 0x2F},  // /
        {kByteSlash, kBitSlash, true, 0x3F},   // ?
        {1, 0, true, 0x23},                    // SHIFT 3 is #
    };
    int column = 0;
    for (const auto& k : cases) {
        rig.input.release_all();
        rig.poll();  // the release is seen
        if (k.shift) rig.input.hold(kByteLeftShift, kBitLeftShift);
        rig.input.hold(k.byte, k.bit);
        rig.poll();
        ASSERT_EQ(typed(), column + 1);
        EXPECT_EQ(screen_code(column), k.screen) << column;
        ++column;
    }
}

TEST_F(Poll, HeldKeyRepeatsOnThe25thPollAfterThePressThenEveryFourth) {
    rig.input.hold(kByteA, kBitA);
    rig.poll();
    EXPECT_EQ(typed(), 1);
    for (int i = 0; i < 24; ++i) rig.poll();
    EXPECT_EQ(typed(), 1);
    rig.poll();
    EXPECT_EQ(typed(), 2);
    for (int i = 0; i < 3; ++i) rig.poll();
    EXPECT_EQ(typed(), 2);
    rig.poll();
    EXPECT_EQ(typed(), 3);
    rig.input.release_all();
    rig.poll();
    EXPECT_EQ(rig.state().key_repeat_count, 0u);
}

TEST_F(Poll, KeyHeldWhileTheInterruptScansIsTypedOnce) {
    // Each frame one interrupt scan, then the poll, as on the running machine.
    rig.input.hold(kByteQ, kBitQ);
    for (int frame = 0; frame < 10; ++frame) {
        scan_keyboard_matrix_and_populate_buffer(rig.memory);
        rig.poll();
    }
    EXPECT_EQ(typed(), 1);
    EXPECT_EQ(screen_code(0), 0x11);
}

TEST_F(Poll, KeyboardBufferGoesToTheEditorAndAnOverfullCountIsDiscarded) {
    rig.poke(0x0277, {'H', 'I'});
    rig.ram()[0xC6] = 2;
    rig.poll();
    EXPECT_EQ(rig.ram()[0xC6], 0);
    EXPECT_EQ(typed(), 2);
    EXPECT_EQ(screen_code(0), 0x08);
    EXPECT_EQ(screen_code(1), 0x09);

    rig.poke(0x0277, {'X', 'Y', 'Z'});
    rig.ram()[0xC6] = 12;
    rig.poll();
    EXPECT_EQ(rig.ram()[0xC6], 0);
    EXPECT_EQ(typed(), 2);
}

TEST_F(Poll, PendingDirectCommandIsTypedAtTheNextIdlePoll) {
    SoftKernalRuntime::queue_basic_run_after_kernal_load(rig.memory);
    rig.ram()[0xC6] = 1;  // the editor still holds a key: the command waits
    rig.ram()[0x0277] = ' ';
    rig.cpu.PC = 0xC000;  // not idle: nothing happens at all
    rig.poll();
    EXPECT_EQ(rig.ram()[0xC6], 1);
    rig.cpu.PC = 0xFFF6;
    rig.poll();  // takes the space
    EXPECT_EQ(rig.state().pending_direct_command, "RUN\n");
    rig.poll();  // types RUN and RETURN and hands them over
    EXPECT_TRUE(rig.state().pending_direct_command.empty());
    EXPECT_EQ(rig.ram()[0xC6], 0);
    EXPECT_NE(rig.screen().find(" RUN"), std::string::npos);
}

TEST_F(Poll, RunStopBreaksARunningProgram) {
    rig.state().program_running = true;
    rig.state().current_line = 20;
    rig.input.hold(kByteRunStop, kBitRunStop);
    rig.poll();
    EXPECT_FALSE(rig.state().program_running);
    EXPECT_EQ(rig.state().cont_line, std::optional<uint16_t>(20));  // CONT takes it up again
    EXPECT_NE(rig.screen().find("BREAK IN 20"), std::string::npos);
    EXPECT_EQ(rig.screen().find("?BREAK"), std::string::npos);
}

// RUN/STOP in direct mode, from the matrix or from the buffer the interrupt
// scan filled, reaches the editor and types nothing.
TEST_F(Poll, RunStopInDirectModeTypesNothing) {
    rig.input.hold(kByteRunStop, kBitRunStop);
    rig.poll();
    rig.input.release_all();
    rig.poll();
    rig.poke(0x0277, {0x03, 'A'});
    rig.ram()[0xC6] = 2;
    rig.poll();
    EXPECT_EQ(typed(), 1);
    EXPECT_EQ(screen_code(0), 0x01);
}

TEST_F(Poll, TypedTextQueueFeedsTheEditorAsTheBufferEmpties) {
    ASSERT_TRUE(rig.loader.queue_basic_command("ABCDEFGHIJKLMN"));
    EXPECT_EQ(rig.ram()[0xC6], 10);
    rig.poll();  // takes ten, then the loader refills with the rest
    EXPECT_EQ(typed(), 10);
    EXPECT_EQ(rig.ram()[0xC6], 4);
    rig.poll();
    EXPECT_EQ(typed(), 14);
    EXPECT_EQ(rig.loader.pending_typed_text(), 0u);
}
