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

// CIA 1's timer slowed to 40 or 30 interrupts a second scans in some frames
// and not in others: a key held three frames is typed once whichever frame
// it goes down in, by the scan or by the poll, never by both.
TEST_F(Poll, KeyIsTypedOnceWhenTheInterruptScansSlowerThanTheFrames) {
    for (const double frames_per_scan : {50.0 / 40.0, 50.0 / 30.0}) {
        double next_scan = 0.0;
        int frame = 0;
        const auto run_frame = [&] {
            for (; next_scan < frame + 1; next_scan += frames_per_scan) scan_keyboard_matrix_and_populate_buffer(rig.memory);
            rig.poll();
            ++frame;
        };
        for (int press = 0; press < 8; ++press) {
            SCOPED_TRACE(testing::Message() << frames_per_scan << " frames a scan, press " << press);
            const int before = typed();
            rig.input.hold(kByteQ, kBitQ);
            for (int i = 0; i < 3; ++i) run_frame();
            rig.input.release_all();
            for (int i = 0; i < 3 + press % 2; ++i) run_frame();
            ASSERT_EQ(typed(), before + 1);
        }
    }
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

namespace {

// Frames as the machine runs them at READY: the interrupt's scan, then the poll.
struct PollKeys : Poll {
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            scan_keyboard_matrix_and_populate_buffer(rig.memory);
            rig.poll();
        }
    }
    // The keys held together for a few frames, then let go.
    void chord(std::initializer_list<std::pair<int, int>> keys) {
        for (const auto& [byte, bit] : keys) rig.input.hold(byte, bit);
        frames(3);
        rig.input.release_all();
        frames(2);
    }
    uint8_t cell(int column) { return rig.ram()[0x0400 + rig.ram()[0xD6] * 40 + column]; }
    uint8_t colour(int column) { return rig.memory.color_ram()[rig.ram()[0xD6] * 40 + column] & 0x0F; }
};

constexpr std::pair<int, int> kPollCtrl{7, 2}, kPollCommodore{7, 5}, kPollShift{1, 7};

}  // namespace

// CTRL and C= keys reach the editor as colours, RVS and graphics; SHIFT gives
// the graphics of the signs and the shifted space.
TEST_F(PollKeys, ControlAndCommodoreKeysActInTheEditor) {
    chord({kPollCtrl, {1, 0}});        // CTRL 3: red
    chord({{1, 2}});                   // A
    chord({kPollCtrl, {4, 0}});        // CTRL 9: RVS ON
    chord({{1, 2}});
    chord({kPollCtrl, {4, 3}});        // CTRL 0: RVS OFF
    chord({kPollCommodore, {1, 2}});   // C= A
    chord({kPollCommodore, {7, 0}});   // C= 1: orange
    chord({{1, 5}});                   // S
    chord({kPollShift, {7, 4}});       // shifted space
    chord({kPollShift, {6, 0}});       // SHIFT pound
    chord({kPollShift, {5, 6}});       // SHIFT @
    ASSERT_EQ(typed(), 7);
    const struct {
        uint8_t screen;
        uint8_t colour;
    } expected[] = {{0x01, 2}, {0x81, 2}, {0x70, 2}, {0x13, 8}, {0x60, 8}, {0x69, 8}, {0x7A, 8}};
    for (int column = 0; column < 7; ++column) {
        EXPECT_EQ(cell(column), expected[column].screen) << column;
        EXPECT_EQ(colour(column), expected[column].colour) << column;
    }
    chord({kPollCtrl, {4, 7}});  // CTRL N: lower case
    EXPECT_EQ(rig.memory.read_byte(0xD018) & 0x02, 0x02);
    EXPECT_EQ(typed(), 7);
}

// SHIFT let go before the key types the shifted character alone.
TEST_F(PollKeys, ShiftLetGoBeforeTheKeyTypesOneCharacter) {
    for (const std::pair<int, int>& key : {std::pair{3, 3}, std::pair{7, 3}}) {  // 8, 2
        rig.input.hold(kPollShift.first, kPollShift.second);
        rig.input.hold(key.first, key.second);
        frames(3);
        rig.input.release(kPollShift.first, kPollShift.second);
        frames(10);
        rig.input.release_all();
        frames(2);
    }
    EXPECT_EQ(typed(), 2);
    EXPECT_EQ(cell(0), 0x28);  // (
    EXPECT_EQ(cell(1), 0x22);  // "
}

// SHIFT with RUN/STOP fills the keyboard buffer with LOAD and RUN, which the
// editor then types and runs.
TEST_F(PollKeys, ShiftRunStopTypesLoadAndRun) {
    rig.input.hold(kPollShift.first, kPollShift.second);
    rig.input.hold(7, 7);
    frames(1);
    rig.input.release_all();
    ASSERT_EQ(rig.ram()[0xC6], 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.ram() + 0x0277), 9), "LOAD\rRUN\r");
    EXPECT_EQ(typed(), 0);
    frames(50);
    const std::string screen = rig.screen();
    const size_t load = screen.find("\nLOAD ");
    ASSERT_NE(load, std::string::npos) << screen;
    EXPECT_NE(screen.find("\nRUN ", load), std::string::npos) << screen;
}
