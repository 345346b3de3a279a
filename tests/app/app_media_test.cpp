// The screen's media over the real machine: a disk opened from the app
// starts its first program, and the mounted-disk run of Fresh Start and Run
// power-cycles the machine and starts that program again.
#include <gtest/gtest.h>

#include "tests/app/machine_screen.h"
#include "tests/support/disk_builder.h"

using vantrel::test::MachineScreen;

TEST(AppMedia, ADiskStartsItsFirstProgramAndTheMountedDiskRunStartsItAgain) {
    MachineScreen m;
    // Warp runs frames until the host clock moves, and the test's clock moves only per tick.
    m.port->setAutoWarpEnabled(false);
    ASSERT_TRUE(m.tick_until("READY.", 300));
    const std::string disk = vantrel::test::write_disk(
        m.data / "games.d64", "GAMES",
        {{"NOTES", {'H', 'I'}, D64Image::kFileTypeSeq},
         {"HELLO", vantrel::test::basic_program_file("PRINT \"FROM DISK\";6*7")},
         {"OTHER", vantrel::test::basic_program_file("PRINT \"WRONG\"")}});

    m.screen->loadFile(disk, false);
    EXPECT_EQ(m.screen->mountedDiskName, "games");
    ASSERT_TRUE(m.tick_until("FROM DISK 42", 500)) << m.bridge->getScreenText();

    m.screen->showLoadAndRunSourcePicker();
    ASSERT_TRUE(m.screen->pressAlertAction("Mounted Disk (games)"));
    ASSERT_TRUE(m.screen->pressAlertAction("Reboot"));
    // The power cycle clears the screen; the program then runs once more.
    ASSERT_TRUE(m.tick_until("READY.", 500));
    EXPECT_EQ(m.bridge->getScreenText().find("FROM DISK 42"), std::string::npos);
    ASSERT_TRUE(m.tick_until("FROM DISK 42", 1000)) << m.bridge->getScreenText();
    EXPECT_EQ(m.bridge->getScreenText().find("WRONG"), std::string::npos);
    EXPECT_TRUE(m.bridge->hasDiskMounted());
}
