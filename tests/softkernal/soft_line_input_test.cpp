// CHRIN from the keyboard: a machine-code loop of JSR $FFCF waits at the
// editor's key wait with the cursor blinking until RETURN, then gets the
// typed line back from the screen a character a call, ending with RETURN.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/softkernal/soft_channel_io.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_line_input.h"
#include "softkernal/soft_trap_rig.h"

using softtest::SoftRig;

namespace {

constexpr uint32_t kJiffy = 0x4025 + 1;
constexpr uint16_t kBuffer = 0xC200;

struct LineInput : ::testing::Test {
    SoftRig rig;
    Cpu6510& cpu = rig.cpu;

    void SetUp() override {
        rig.power_on();
        // LDX #0; read: JSR CHRIN; STA $C200,X; INX; CMP #RETURN; BNE read;
        // done: JSR CHRIN (the next line); spin.
        rig.poke(0xC000, {0xA2, 0x00, 0x20, 0xCF, 0xFF, 0x9D, 0x00, 0xC2, 0xE8, 0xC9, 0x0D, 0xD0, 0xF5, 0x20,
                          0xCF, 0xFF, 0x4C, 0x10, 0xC0});
    }

    // The keys as the interrupt's scan leaves them in the buffer.
    void type(const std::string& keys) {
        for (size_t i = 0; i < keys.size(); ++i) rig.ram()[0x0277 + i] = uint8_t(keys[i]);
        rig.ram()[0xC6] = uint8_t(keys.size());
    }

    std::string read_back() {
        std::string bytes;
        for (uint16_t a = kBuffer; rig.ram()[a] != 0 && bytes.size() < 90; ++a) bytes += char(rig.ram()[a]);
        return bytes;
    }

    // Whether the loop stands at the key wait, allowing an interrupt that
    // came meanwhile to finish (the KERNAL's takes a few hundred cycles).
    bool at_key_wait() {
        for (int i = 0; i < 600 && cpu.PC != kLineInputWait; ++i) rig.run_cycles(1);
        return cpu.PC == kLineInputWait;
    }

    void start_program() {
        for (uint16_t i = 0; i < 0x100; ++i) rig.ram()[kBuffer + i] = 0;
        cpu.SP = 0xF0;
        cpu.PC = 0xC000;
        rig.run_cycles(200);
    }
};

}  // namespace

TEST_F(LineInput, TheFirstCallWaitsWithTheCursorBlinkingUntilReturn) {
    start_program();
    EXPECT_TRUE(at_key_wait());
    EXPECT_EQ(cpu.x(), 0);  // nothing came back yet

    int blinks = 0;
    uint8_t last = rig.ram()[0xCF];
    for (int i = 0; i < 60; ++i) {
        rig.run_cycles(kJiffy);
        if (rig.ram()[0xCF] != last) ++blinks;
        last = rig.ram()[0xCF];
    }
    EXPECT_GE(blinks, 2);
    EXPECT_EQ(read_back(), "");

    // Typed in two bursts: the first stays on the screen, waiting.
    type("HEL");
    rig.run_cycles(kJiffy);
    EXPECT_TRUE(at_key_wait());
    EXPECT_EQ(read_back(), "");
    type("LO\r");
    rig.run_cycles(2000);
    EXPECT_EQ(read_back(), "HELLO\r");
    // The call after the line waits again.
    EXPECT_TRUE(at_key_wait());
    EXPECT_EQ(cpu.SP, 0xEE);  // the second JSR's return waits on the stack
    EXPECT_EQ(rig.ram()[0xD0], 0);
}

// What the line reads back: from where the input began when that was on the
// line (a prompt stays out), the screen's text as edited, shifted letters in
// their shifted codes, an empty line at the first column as one space.
TEST_F(LineInput, TheLineComesBackFromTheScreen) {
    struct Case {
        std::string prompt;
        std::string keys;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "HELLO 64\r", "HELLO 64\r"},
        {"NAME? ", "BOB\r", "BOB\r"},
        {"NAME? ", "\r", "\r"},
        {"", "AB\x14" "C\r", "AC\r"},         // DEL
        {"", "A\x1D" "B\r", "A B\r"},           // cursor right
        {"", "\xC1" "B\r", "\xC1" "B\r"},      // a shifted letter
        {"", "\r", " \r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        SoftKernalRuntime::cold_start(rig.memory, false, true);
        for (char ch : c.prompt) SoftScreenEditor::output_character(rig.memory, uint8_t(ch));
        start_program();
        type(c.keys);
        rig.run_cycles(3000);
        EXPECT_EQ(read_back(), c.expected);
        // The line stays on the screen, the cursor on its row.
        std::string shown = c.prompt + c.expected.substr(0, c.expected.size() - 1);
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        EXPECT_EQ(rig.row(rig.ram()[0xD6]), shown);
    }
}

// A line typed on the bottom row scrolls the screen as it grows into a
// second row, full or not: where the input began moves up with it, so the
// whole line comes back.
TEST_F(LineInput, ALineGrowingOffTheBottomComesBackWhole) {
    for (const size_t length : {size_t(38), size_t(45)}) {
        SCOPED_TRACE(length);
        SoftKernalRuntime::cold_start(rig.memory, false, true);
        SoftScreenEditor::set_input_cursor(rig.memory, 24, 0);
        for (char ch : std::string("? ")) SoftScreenEditor::output_character(rig.memory, uint8_t(ch));
        start_program();
        std::string text;
        for (size_t i = 0; i < length; ++i) text += char('A' + i % 26);
        for (size_t i = 0; i < text.size(); i += 9) {
            type(text.substr(i, 9));
            rig.run_cycles(kJiffy);
        }
        type("\r");
        rig.run_cycles(20000);
        EXPECT_EQ(read_back(), text + "\r");
        EXPECT_EQ(rig.row(23), "? " + text.substr(0, 38));
        EXPECT_EQ(rig.row(24), text.substr(38));
        EXPECT_EQ(rig.ram()[0xD9 + 24], 0);
    }
}

// SHIFT with RUN/STOP at the key wait puts LOAD and RUN in its place: the
// line read back is LOAD, and the next call gets RUN.
TEST_F(LineInput, ShiftRunStopTypesLoadAndRun) {
    start_program();
    type("\x83");
    rig.run_cycles(3000);
    EXPECT_EQ(read_back(), "LOAD\r");
    const std::string screen = rig.screen();
    const size_t load = screen.find("\nLOAD");
    ASSERT_NE(load, std::string::npos) << screen;
    EXPECT_NE(screen.find("RUN", load), std::string::npos) << screen;
}

// A file opened on the keyboard (device 0) and selected with CHKIN reads the
// same way: CHRIN waits for the typed line and gives it back from the
// screen, and no RETURN follows it there.
TEST_F(LineInput, AFileOnTheKeyboardReadsTypedLines) {
    ASSERT_TRUE(soft_open_file(rig.memory, nullptr, 1, 0, 0, ""));
    ASSERT_TRUE(soft_chkin_file(rig.memory, nullptr, 1));
    start_program();
    EXPECT_TRUE(at_key_wait());
    EXPECT_EQ(read_back(), "");
    type("HI\r");
    rig.run_cycles(3000);
    EXPECT_EQ(read_back(), "HI\r");
    EXPECT_EQ(rig.row(rig.ram()[0xD6]), "HI");
    EXPECT_EQ(rig.ram()[0xD3], 3) << "one cell past the line, where the reading stopped";
    EXPECT_TRUE(at_key_wait());
}
