// Machine-language programs on the built-in KERNAL, started as FILE through
// the headless runner (or on the platform core, frame by frame): a program
// file returning to READY, interrupt routines chained to the KERNAL's exits,
// a raster bar held still through its entry, a line read through CHRIN, BRK
// through its vector, text printed with BASIC's string routine and a timer
// NMI beside the jiffy clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <set>
#include <string>
#include <vector>

#include "core/machine/c64.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_runtime_state.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::ScratchDir;

TEST(HeadlessMachineCode, AnInterruptRoutineChainedToTheKernalExitsCountsFive) {
    ScratchDir dir;
    ScratchDir data;
    for (const uint16_t exit : {0xEA31, 0xEA81, 0xEA7E}) {
        const std::string program = dir / "irq.prg";
        vantrel::test::write_file(program, vantrel::test::irq_chain_program(exit));
        const auto r = vantrel::test::run_headless({"--warp", "--frames", "200", "--screen-text", program}, data);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("IRQS 5\n"), std::string::npos) << std::hex << exit << "\n" << r.out;
    }
}

// A machine-code program file is started as SYS starts a routine: its RTS
// comes back to READY below the banner instead of running into the stack.
TEST(HeadlessMachineCode, AProgramFileAboveBasicRunsAndReturnsToReady) {
    ScratchDir dir;
    ScratchDir data;
    const std::string program = dir / "white.prg";
    const std::string png = dir / "white.png";
    vantrel::test::write_file(program, vantrel::test::white_border_program());
    const auto r =
        vantrel::test::run_headless({"--warp", "--frames", "250", "--screen-text", "--png", png, program}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vantrel::test::border_pixel(png), vantrel::test::kWhitePixel);
    EXPECT_NE(r.out.find("COMMODORE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nREADY.\n"), std::string::npos) << r.out;
}

TEST(HeadlessMachineCode, BasicsStringRoutinePrintsShiftedLettersAsCapitals) {
    ScratchDir dir;
    ScratchDir data;
    const std::string program = dir / "strout.prg";
    vantrel::test::write_file(program, vantrel::test::asm_program("strout_case"));
    const auto r = vantrel::test::run_headless({"--warp", "--frames", "200", "--screen-text", program}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nHello World\n"), std::string::npos) << r.out;
}

TEST(HeadlessMachineCode, BrkReachesTheProgramsHandlerWithTheKernalsStack) {
    ScratchDir dir;
    ScratchDir data;
    const std::string program = dir / "brk.prg";
    vantrel::test::write_file(program, vantrel::test::asm_program("brk_vector"));
    const auto r = vantrel::test::run_headless({"--warp", "--frames", "200", "--screen-text", program}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nBRK OK AND BACK\n"), std::string::npos) << r.out;
}

// A raster bar held still by the double-interrupt technique through the
// KERNAL's entry (stable_raster.s): the handlers rely on X holding the stack
// pointer as the entry's TSX leaves it, and on the entry's 29 cycles. The
// bar starts at the same pixel in every frame, though the program's main
// loop lets the first interrupt come at a different cycle each time.
TEST(HeadlessMachineCode, ADoubleInterruptRasterBarStandsStill) {
    vantrel::test::PlatformCoreRig rig;
    C64& machine = rig.machine();
    for (int i = 0; i < 10; ++i) machine.run_frame();
    ASSERT_TRUE(rig.core->loadPRG(vantrel::test::asm_program("stable_raster"), true));
    for (int i = 0; i < 10; ++i) machine.run_frame();
    // The first and the last white pixel, row-major; -1 when there is none.
    const int width = machine.get_frame_buffer_width();
    auto bar = [&] {
        const uint32_t* pixels = machine.get_frame_buffer();
        const int count = width * machine.get_frame_buffer_height();
        std::pair<int, int> ends{-1, -1};
        for (int i = 0; i < count; ++i) {
            if (pixels[i] != vantrel::test::kWhitePixel) continue;
            if (ends.first < 0) ends.first = i;
            ends.second = i;
        }
        return ends;
    };
    std::set<std::pair<int, int>> bars;
    for (int frame = 0; frame < 30; ++frame) {
        machine.run_frame();
        bars.insert(bar());
    }
    ASSERT_EQ(bars.size(), 1u) << "the bar moves from frame to frame";
    const auto [first, last] = *bars.begin();
    ASSERT_GT(first, 0) << "no bar, or a white screen";
    // Switched on at one cycle and off at the same cycle eight lines on.
    EXPECT_EQ(last / width - first / width, 8);
    EXPECT_NE(first % width, 0) << "the bar starts inside its line";
}

// The program clears the screen, asks with its own prompt and reads the
// answer through CHRIN: the runner types once the program waits for it,
// also into a state saved while it waited.
TEST(HeadlessMachineCode, ALineReadThroughChrinGetsTheTypedText) {
    ScratchDir dir;
    ScratchDir data;
    const std::string program = dir / "echo.prg";
    vantrel::test::write_file(program, vantrel::test::asm_program("line_echo"));
    const auto r = vantrel::test::run_headless(
        {"--warp", "--frames", "250", "--screen-text", "--type", "WORLD\\n", program}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 30), "NAME? WORLD\nHELLO WORLD\n\n\n\n\n\n\n") << r.out;

    const std::string state = dir / "waiting.csf";
    const auto saved = vantrel::test::run_headless({"--warp", "--frames", "200", "--save-state", state, program}, data);
    ASSERT_EQ(saved.status, 0) << saved.err;
    const auto resumed = vantrel::test::run_headless(
        {"--warp", "--frames", "50", "--screen-text", "--type", "AGAIN\\n", "--load-state", state}, data);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.out.find("NAME? AGAIN\nHELLO AGAIN\n"), std::string::npos) << resumed.out;
}

// A CIA 2 timer NMI at 50 a second while a BASIC loop prints TI: the NMIs
// take nothing from the jiffy clock, whether the handler leaves through
// the KERNAL's exit at $FEBC or through its own copy of it.
TEST(HeadlessMachineCode, TiKeepsTimeWhileTimerNmisComeIn) {
    for (const bool kernal_exit : {true, false}) {
        vantrel::test::PlatformCoreRig rig;
        C64& machine = rig.machine();
        for (int i = 0; i < 150; ++i) machine.run_frame();
        std::vector<uint8_t> program = vantrel::test::asm_program("nmi_timer");
        if (!kernal_exit) {
            const uint8_t jump[] = {0x4C, 0xBC, 0xFE};
            const auto at = std::search(program.begin(), program.end(), std::begin(jump), std::end(jump));
            ASSERT_NE(at, program.end());
            const uint16_t own = uint16_t(0xC000 + (at - program.begin()) - 2 + 3);
            at[1] = uint8_t(own);
            at[2] = uint8_t(own >> 8);
        }
        ASSERT_TRUE(rig.core->loadPRG(program, true));
        machine.loader->queue_basic_command("10 PRINT TI\n20 GOTO 10\nRUN\n");
        for (int i = 0; i < 100; ++i) machine.run_frame();
        ASSERT_TRUE(runtime_state(*machine.memory).program_running)
            << rig.core->getScreenText();
        const uint8_t* ram = machine.memory->ram();
        const auto jiffies = [&] { return uint32_t(ram[0xA0] << 16 | ram[0xA1] << 8 | ram[0xA2]); };
        const auto nmis = [&] { return unsigned(ram[0xC080] | ram[0xC081] << 8); };
        const uint32_t time = jiffies();
        const unsigned count = nmis();
        for (int i = 0; i < 500; ++i) machine.run_frame();
        EXPECT_NEAR(double(nmis() - count), 500.0, 1.0) << "kernal exit " << kernal_exit;
        // 500 PAL frames are 600 jiffies of 1/60 s.
        EXPECT_NEAR(double(jiffies() - time), 600.0, 3.0) << "kernal exit " << kernal_exit;
    }
}
