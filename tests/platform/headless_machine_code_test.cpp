// Machine-language programs on the built-in KERNAL through the headless
// runner, each started as FILE: interrupt routines chained to the KERNAL's
// exits, a line read through CHRIN, BRK through its vector and text printed
// with BASIC's string routine.
#include <gtest/gtest.h>

#include <iomanip>
#include <string>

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
