// A machine-language program calling the ROM's inner routines through the
// headless runner on the built-in KERNAL: the routines do what they do on a
// C64, and a call where no routine starts ends at READY with an error that
// names the address.
#include <gtest/gtest.h>

#include <string>

#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::ScratchDir;

TEST(HeadlessRomRoutines, AProgramCallsTheInnerRoutinesAndAnUnservedOneNamesItsAddress) {
    ScratchDir dir;
    ScratchDir data;
    const std::string program = dir / "routines.prg";
    vantrel::test::write_file(program, vantrel::test::asm_program("soft_rom_routines"));
    const vantrel::test::HeadlessRun r =
        vantrel::test::run_headless({"--warp", "--frames", "200", "--screen-text", program}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ROUTINES OK\n?SOFTKERNAL NOT IMPLEMENTED $AD48 ERROR\nREADY."), std::string::npos)
        << r.out;
}
