// Media changes a write-back does not get into their files, over the real
// machine: a SAVE to a disk that is full, and the tapecart's flash taken out
// by a fresh start, are said in the strip and the log with the system's
// cause; the changes stay in memory and reach the file once there is room.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "core/drive/tapecart.h"
#include "core/machine/c64.h"
#include "tests/app/machine_screen.h"
#include "tests/support/disk_builder.h"
#include "tests/support/file_readers.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/media_images.h"

using vantrel::test::MachineScreen;

namespace {

bool disk_holds(const std::string& path, const std::string& name) {
    D64Image image;
    return image.loadFromFile(path, nullptr) && image.has_file_named(name);
}

bool log_has(const vantrel::test::UiLogCapture& log, const std::string& text) {
    return std::find(log.lines.begin(), log.lines.end(), "[Emulator] " + text) != log.lines.end();
}

void at_ready(MachineScreen& m) {
    m.port->setAutoWarpEnabled(false);
    ASSERT_TRUE(m.tick_until("READY.", 300)) << m.bridge->getScreenText();
}

}  // namespace

TEST(AppWriteBack, ASaveTheDiskFileCannotTakeIsSaidAndReachesItOnceThereIsRoom) {
    MachineScreen m;
    at_ready(m);
    const std::string disk = vantrel::test::write_disk(
        m.data / "games.d64", "GAMES", {{"HELLO", vantrel::test::basic_program_file("PRINT 1")}});
    const std::vector<uint8_t> before = vantrel::test::read_file(disk);
    BridgeError error;
    ASSERT_TRUE(m.port->loadDisk(disk, 8, &error)) << error.message;
    vantrel::test::UiLogCapture log;
    const std::string said = "Changes to the disk not written to games.d64: File too large";
    {
        vantrel::test::FileSizeLimit full(64 * 1024);
        m.port->typeString("SAVE\"A\",8\n");
        for (int i = 0; i < 500 && m.screen->transientStatusCenterMessage != said; ++i) m.tick();
    }
    EXPECT_EQ(m.screen->transientStatusCenterMessage, said);
    EXPECT_TRUE(log_has(log, said));
    EXPECT_EQ(vantrel::test::read_file(disk), before) << "the file stays whole";

    // Room again: the next SAVE's write-back carries the first one too.
    m.port->typeString("SAVE\"B\",8\n");
    for (int i = 0; i < 500 && !disk_holds(disk, "B"); ++i) m.tick();
    EXPECT_TRUE(disk_holds(disk, "B"));
    EXPECT_TRUE(disk_holds(disk, "A"));
}

TEST(AppWriteBack, AFlashTheTapecartFileCannotTakeIsSaidAndReachesItAtQuit) {
    MachineScreen m;
    at_ready(m);
    const std::string path = m.data / "flash.tcrt";
    vantrel::test::write_file(path, vantrel::test::tcrt_image({}, std::vector<uint8_t>(8192, 0x11)));
    BridgeError error;
    ASSERT_TRUE(m.port->loadTapecart(path, &error)) << error.message;
    Tapecart& tapecart = *m.core->machine()->tapecart;
    ASSERT_EQ(tapecart.image_path, path);
    // What a program's write command leaves.
    tapecart.flash[1] = 0x22;
    tapecart.image_changed();
    vantrel::test::UiLogCapture log;
    {
        vantrel::test::FileSizeLimit full(4096);
        m.port->prepareMagicLoadAndRun();  // a fresh start takes the image out
    }
    const std::string said = "Changes to the tapecart not written to flash.tcrt: File too large";
    for (int i = 0; i < 50 && m.screen->transientStatusCenterMessage != said; ++i) m.tick();
    EXPECT_EQ(m.screen->transientStatusCenterMessage, said);
    EXPECT_TRUE(log_has(log, said));

    m.bridge->shutdown();  // at quit there is room
    Tapecart again;
    ASSERT_TRUE(again.load_tcrt(path, nullptr));
    EXPECT_EQ(again.flash[1], 0x22);
}

// A program that only reads the disk and holds a read lock on it (another
// user's, or the user's own reader) holds up neither the open nor a SAVE,
// attached or opened: the SAVE goes into the disk itself, and nothing says
// the disk may be half-written.
TEST(AppWriteBack, AReaderOfTheDiskHoldsUpNoOpenOrSave) {
    using vantrel::test::ReadLock;
    for (const bool opened : {false, true}) {
        for (const ReadLock::Kind kind : {ReadLock::Kind::OpenFileDescription, ReadLock::Kind::Process}) {
            SCOPED_TRACE(std::string(opened ? "opened, " : "attached, ") + ReadLock::name(kind));
            MachineScreen m;
            at_ready(m);
            const std::string disk = vantrel::test::write_disk(
                m.data / "games.d64", "GAMES", {{"HELLO", vantrel::test::basic_program_file("PRINT \"DONE\"")}});
            ReadLock reader(disk, kind);
            ASSERT_TRUE(reader.held());
            vantrel::test::UiLogCapture log;
            if (opened) {
                m.screen->loadFile(disk, false);
                ASSERT_TRUE(m.tick_until("DONE", 500)) << m.bridge->getScreenText();
            } else {
                BridgeError error;
                ASSERT_TRUE(m.port->loadDisk(disk, 8, &error)) << error.message;
            }
            m.port->typeString("SAVE\"A\",8\n");
            for (int i = 0; i < 500 && !disk_holds(disk, "A"); ++i) m.tick();
            EXPECT_TRUE(disk_holds(disk, "A"));
            for (const std::string& line : log.lines) {
                EXPECT_EQ(line.find("half-written"), std::string::npos) << line;
                EXPECT_EQ(line.find("kept"), std::string::npos) << line;
            }
        }
    }
}
