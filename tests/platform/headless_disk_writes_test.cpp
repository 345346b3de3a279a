// What the high-level drive writes, seen from BASIC typed into the headless
// runner with no ROM image anywhere: a disk started as FILE takes SAVE like
// an attached one, a disk whose writes could not be kept refuses them with
// "26", and the drive answers the name a program sent, whatever the screen
// shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "support/archive_writer.h"
#include "support/disk_builder.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::HeadlessRun;
using vantrel::test::run_headless;
using vantrel::test::ScratchDir;

namespace {

namespace fs = std::filesystem;

}  // namespace

// A program reading the directory on channel 0 gets the listing, though the
// screen shows an OPEN of another file on the disk.
TEST(HeadlessDiskWrites, TheDriveAnswersTheNameItWasSent) {
    using namespace vantrel::test;
    ScratchDir dir;
    const std::string d64 = write_disk(dir / "list.d64", "list", {{"X", program_file(0xC000, {1, 2, 3})}});
    const std::string typed =
        "10 OPEN1,8,0,\"$\":GET#1,A$,B$:CLOSE1:PRINTASC(A$+CHR$(0));ASC(B$+CHR$(0))\\n"
        "20 REM OPEN2,8,2,\"X\"\\n"
        "RUN\\n";
    const HeadlessRun r = run_headless({"--warp", "--seconds", "20", "--screen-text", "--attach", d64, "--type", typed}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The listing's load address $0801, not X's $C000.
    EXPECT_NE(r.out.find("RUN\n 1  8\n"), std::string::npos) << r.out;
}
