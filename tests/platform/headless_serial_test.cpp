// A disk program that reads files through the KERNAL's serial routines on
// the high-level drive, run by the headless runner: the routines are served
// through the traps.
#include <gtest/gtest.h>

#include <string>

#include "support/disk_builder.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::ScratchDir;

TEST(HeadlessSerial, ADiskProgramReadsFilesThroughTheKernalSerialCalls) {
    ScratchDir dir;
    ScratchDir data;
    const std::string disk = vantrel::test::write_disk(
        dir / "reader.d64", "serial",
        {{"READER", vantrel::test::asm_program("serial_reader")},
         {"DATA", {'H', 'E', 'L', 'L', 'O'}, D64Image::kFileTypeSeq}});
    const vantrel::test::HeadlessRun r =
        vantrel::test::run_headless({"--warp", "--seconds", "6", "--screen-text", disk}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 25u) << r.out;
    // CIA 2's serial outputs: let go after the OPEN that succeeded, as they
    // were after the one that failed.
    EXPECT_EQ(r.lines[0].substr(0, 5), "07 3F") << r.out;
    EXPECT_EQ(r.lines[1].substr(0, 5), "HELLO") << r.out;
    EXPECT_EQ(r.lines[2].substr(0, 24), "62, FILE NOT FOUND,00,00") << r.out;
}
