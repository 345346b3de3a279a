// The tapecart's flash goes back to its file while the app runs, soon after
// a program's writes settle, not only at the quit: a session's flash is not
// lost to one failed write at the end, and a failure is said while the user
// is there to make room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/drive/tapecart.h"
#include "core/machine/c64.h"
#include "tests/app/machine_screen.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/media_images.h"

using vantrel::test::MachineScreen;

TEST(AppFlashWriteBack, TheFlashReachesItsFileWhileTheAppRunsAndAFailureIsSaidThen) {
    MachineScreen m;
    m.port->setAutoWarpEnabled(false);
    ASSERT_TRUE(m.tick_until("READY.", 300)) << m.bridge->getScreenText();
    const std::string path = m.data / "flash.tcrt";
    vantrel::test::write_file(path, vantrel::test::tcrt_image({}, std::vector<uint8_t>(8192, 0x11)));
    BridgeError error;
    ASSERT_TRUE(m.port->loadTapecart(path, &error)) << error.message;
    Tapecart& tapecart = *m.core->machine()->tapecart;
    const auto stored = [&](size_t at) {
        Tapecart again;
        return again.load_tcrt(path, nullptr) ? again.flash[at] : 0;
    };

    // What a program's write command leaves; the program then runs on.
    tapecart.flash[1] = 0x22;
    tapecart.image_changed();
    for (int i = 0; i < 150 && stored(1) != 0x22; ++i) m.tick();
    EXPECT_EQ(stored(1), 0x22);
    EXPECT_FALSE(tapecart.flash_changed);

    const std::string said = "Changes to the tapecart not written to flash.tcrt: File too large";
    tapecart.flash[2] = 0x33;
    tapecart.image_changed();
    {
        vantrel::test::FileSizeLimit full(4096);
        for (int i = 0; i < 150 && m.screen->transientStatusCenterMessage != said; ++i) m.tick();
    }
    EXPECT_EQ(m.screen->transientStatusCenterMessage, said);
    EXPECT_EQ(stored(2), 0x11) << "the file stays whole";
    EXPECT_TRUE(tapecart.flash_changed) << "the changes are kept";

    // Room again: the next change carries the earlier one.
    tapecart.flash[3] = 0x44;
    tapecart.image_changed();
    for (int i = 0; i < 150 && stored(3) != 0x44; ++i) m.tick();
    EXPECT_EQ(stored(2), 0x33);
    EXPECT_EQ(stored(3), 0x44);
}
