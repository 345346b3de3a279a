// Attaching disks to the loader and the drive, the swapper kept in step,
// swapping, labels and detaching.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/loader/loader_temp_files.h"
#include "loader/loader_disk_rig.h"
#include "support/archive_writer.h"
#include "support/paths.h"

using loadertest::LoaderDiskMachine;
using loadertest::LoaderMachine;
using vantrel::test::basic_program_file;

namespace {

// Adds to the disk rig a folder holding a disk set, plus short accessors for how many swapper
// slots are filled and which one is current.
class DiskAttach : public LoaderDiskMachine {
protected:
    // A folder holding the disks of one set and another disk.
    std::string game_set() {
        // Two disks whose names differ only in their number form the set, and "Other.d64" sits
        // beside them; the tests below expect detection to put only the first two into slots.
        const std::string folder = dir.file("set");
        disk("set/Game Disk 1.d64", {{"ONE", basic_program_file("PRINT 1")}}, "disk one");
        disk("set/Game Disk 2.d64", {{"TWO", basic_program_file("PRINT 2")}}, "disk two");
        disk("set/Other.d64", {{"OTHER", basic_program_file("PRINT 3")}}, "other");
        // The trailing slash lets callers append a disk's file name directly.
        return folder + "/";
    }
    size_t slots() { return loader().swapper.populated_count(); }
    size_t current() { return loader().swapper.current_slot; }
};

using NoDriveAttach = LoaderMachine;

}  // namespace

// The second argument of attach_d64 asks for write protection, and the test expects it in both the
// loader's image and the drive; the label is the disk name in capitals, so "game disk" becomes
// "GAME DISK".
TEST_F(DiskAttach, MountsTheDiskInTheLoaderAndTheDrive) {
    const std::string path = disk("game.d64", {{"GAME", basic_program_file("PRINT 1")}}, "game disk");
    ASSERT_TRUE(loader().attach_d64(path.c_str(), true));
    EXPECT_TRUE(loader().disk_attached);
    EXPECT_EQ(loader().attached_image_path, path);
    ASSERT_EQ(loader().attached_image.entries.size(), 1u);
    EXPECT_EQ(loader().attached_image.entries[0].name, "GAME");
    EXPECT_TRUE(loader().attached_image.write_protected);
    EXPECT_TRUE(drive.disk_mounted);
    EXPECT_EQ(drive.image_path, path);
    EXPECT_TRUE(drive.write_protect);
    EXPECT_EQ(loader().disk_label(), "GAME DISK");
}

TEST_F(DiskAttach, AFailedAttachKeepsTheDiskThatWasAttached) {
    const std::string path = disk("game.d64", {{"GAME", basic_program_file("PRINT 1")}});
    ASSERT_TRUE(attach(path));
    // Three ways an attach can be refused: a missing file, junk bytes under a .d64 name, and a
    // .g64 file that holds no real GCR data; after each one the earlier disk must stay in both the
    // loader and the drive.
    for (const std::string& bad : {dir.file("missing.d64"), write("junk.d64", "not a disk"), write("fake.g64", "GCR")}) {
        EXPECT_FALSE(attach(bad)) << bad;
        EXPECT_TRUE(loader().disk_attached);
        EXPECT_EQ(loader().attached_image_path, path);
        EXPECT_EQ(loader().attached_image.entries.size(), 1u);
        EXPECT_EQ(drive.image_path, path);
    }
    EXPECT_FALSE(loader().attach_disk_image(nullptr, false));
}

// This plain loader machine has no drive on the serial bus, so both a bare attach and an
// attach-and-autorun fail, and no disk or path is recorded.
TEST_F(NoDriveAttach, EveryAttachFailsWithoutADrive) {
    const std::string path = vantrel::test::write_disk(dir.file("game.d64"), "game", {});
    EXPECT_FALSE(loader().attach_disk_image(path.c_str(), false));
    EXPECT_FALSE(loader().disk_attached);
    EXPECT_TRUE(loader().attached_image_path.empty());
    EXPECT_FALSE(loader().load_disk_image_and_autorun(path.c_str()));
}

TEST_F(DiskAttach, TheLabelIsTheDiskNameElseTheFileName) {
    const struct {
        const char* file;
        D64Image::DiskFormat format;
        const char* disk_name;
        const char* label;
    } cases[] = {
        {"GAME.D64", D64Image::DiskFormat::D64, "", "GAME"},
        {"game.d64", D64Image::DiskFormat::D64, "", "game"},
        {"GAME.d71", D64Image::DiskFormat::D71, "", "GAME.d71"},
        {".d64", D64Image::DiskFormat::D64, "", ".d64"},
        {"named.d64", D64Image::DiskFormat::D64, "header", "HEADER"},
    };
    // With nothing attached, the label is empty.
    EXPECT_EQ(loader().disk_label(), "");
    // A blank disk name falls back to the file name: ".d64" is cut in either case, ".d71" is kept,
    // and a file named only ".d64" is kept whole rather than becoming an empty label.
    for (const auto& c : cases) {
        const std::string path = vantrel::test::write_disk(dir.file(c.file), c.disk_name, {}, c.format);
        ASSERT_TRUE(attach(path)) << c.file;
        EXPECT_EQ(loader().disk_label(), c.label) << c.file;
    }
}

TEST_F(DiskAttach, AFolderSetFollowsTheAttachedDisk) {
    const std::string set = game_set();
    ASSERT_TRUE(attach(set + "Game Disk 1.d64"));
    // Two slots, because "Other.d64" is not part of the set; slot 0 is "Game Disk 1".
    ASSERT_EQ(slots(), 2u);
    EXPECT_EQ(current(), 0u);
    EXPECT_EQ(loader().swapper.get_slot(0).label, "Game Disk 1.d64");
    EXPECT_EQ(loader().swapper.get_slot(1).path, set + "Game Disk 2.d64");

    // A disk a slot holds becomes current; the slots stay.
    ASSERT_TRUE(attach(set + "Game Disk 2.d64"));
    EXPECT_EQ(slots(), 2u);
    EXPECT_EQ(current(), 1u);

    // Next from the last slot, 1, wraps to 0, and the swap re-mounts the file in the drive as well
    // as in the loader.
    ASSERT_TRUE(loader().swap_to_next_disk());  // wraps to the first
    EXPECT_EQ(current(), 0u);
    EXPECT_EQ(loader().attached_image_path, set + "Game Disk 1.d64");
    EXPECT_EQ(drive.image_path, set + "Game Disk 1.d64");
    ASSERT_TRUE(loader().swap_to_prev_disk());  // and back round to the last
    EXPECT_EQ(current(), 1u);
    EXPECT_EQ(loader().disk_label(), "DISK TWO");

    // With only slots 0 and 1 filled, these indices are refused and leave the current disk and
    // path unchanged.
    for (size_t refused : {15u, 5u, 100u}) {
        EXPECT_FALSE(loader().swap_to_disk_slot(refused)) << refused;
        EXPECT_EQ(current(), 1u);
        EXPECT_EQ(loader().attached_image_path, set + "Game Disk 2.d64");
    }

    // Detection off: attaching leaves the slots and the current one alone.
    loader().swapper.set_auto_detection_enabled(false);
    ASSERT_TRUE(attach(set + "Other.d64"));
    EXPECT_EQ(slots(), 2u);
    EXPECT_EQ(current(), 1u);
    // On again, it runs for the disk it remembers: the set is found again.
    loader().swapper.set_auto_detection_enabled(true);
    EXPECT_EQ(slots(), 2u);
    EXPECT_EQ(current(), 0u);
    // A disk of no set empties the slots.
    ASSERT_TRUE(attach(set + "Other.d64"));
    // Attaching a disk that belongs to no set, with detection on, clears every slot, so neither
    // swap direction has anywhere to go.
    EXPECT_EQ(slots(), 0u);
    EXPECT_FALSE(loader().swap_to_next_disk());
    EXPECT_FALSE(loader().swap_to_prev_disk());
}

TEST_F(DiskAttach, ArchiveSlotsAreSwappedInThroughTemporaryFiles) {
    const std::string one = disk("one.d64", {{"ONE", basic_program_file("PRINT 1")}}, "disk one");
    const std::string two = disk("two.d64", {{"TWO", basic_program_file("PRINT 2")}}, "disk two");
    // Reads a disk image as a byte string to use as an archive member.
    const auto bytes = [](const std::string& path) {
        const std::vector<uint8_t> b = vantrel::test::read_file(path);
        return std::string(b.begin(), b.end());
    };
    const std::string zip = dir.file("game.zip");
    // Disk 2 is stored first in the archive, yet the test expects it in slot 1, so slot order
    // follows the disk numbers rather than the order of members in the archive.
    vantrel::test::write_archive(zip, vantrel::test::ArchiveKind::Zip,
                                 {{"Game (Disk 2).d64", bytes(two)}, {"Game (Disk 1).d64", bytes(one)}});
    // The archive the disk came from, as the archive dispatch keeps it.
    loader().media_archive_path = zip;
    loader().media_archive_member = "Game (Disk 1).d64";
    const std::string extracted = dir.file("tmp_loader_Game (Disk 1).d64");
    // Copies the disk as an archive load would have extracted it, under a "tmp_loader_" name, so
    // the swapper can match it to its member.
    std::filesystem::copy_file(one, extracted);
    ASSERT_TRUE(attach(extracted));
    ASSERT_EQ(slots(), 2u);
    EXPECT_EQ(current(), 0u);
    // An archive slot keeps the archive's path and names its member separately.
    EXPECT_EQ(loader().swapper.get_slot(1).path, zip);
    EXPECT_EQ(loader().swapper.get_slot(1).archive_entry, "Game (Disk 2).d64");

    ASSERT_TRUE(loader().swap_to_disk_slot(1));
    EXPECT_EQ(current(), 1u);
    // Swapping to an archive slot extracts the member into the loader's private folder under a
    // "tmp_loader_swap_" name and mounts that file.
    EXPECT_EQ(loader().attached_image_path, loader_private_folder() + "/tmp_loader_swap_Game (Disk 2).d64");
    EXPECT_EQ(loader().disk_label(), "DISK TWO");
    // The extracted file finds its slot by the member's name.
    ASSERT_TRUE(loader().swap_to_prev_disk());
    EXPECT_EQ(current(), 0u);
    EXPECT_EQ(loader().disk_label(), "DISK ONE");
    EXPECT_EQ(slots(), 2u);
}

TEST_F(DiskAttach, DetachEjectsForgetsAndEmptiesTheSwapper) {
    const std::string set = game_set();
    ASSERT_TRUE(attach(set + "Game Disk 2.d64"));
    ASSERT_EQ(slots(), 2u);
    // A program name queued for the disk must not outlive the disk.
    loader().pending_program_name = "TWO";
    loader().detach_disk();
    EXPECT_FALSE(drive.disk_mounted);
    EXPECT_FALSE(loader().disk_attached);
    EXPECT_TRUE(loader().attached_image_path.empty());
    EXPECT_TRUE(loader().attached_image.entries.empty());
    EXPECT_TRUE(loader().attached_image.data.empty());
    EXPECT_TRUE(loader().pending_program_name.empty());
    EXPECT_EQ(loader().disk_label(), "");
    EXPECT_EQ(slots(), 0u);
    EXPECT_EQ(current(), 0u);
    // The switch and the remembered disk stay.
    EXPECT_TRUE(loader().swapper.auto_detection);
    EXPECT_EQ(loader().swapper.remembered_path(), set + "Game Disk 2.d64");

    // With no disk attached the slots are still emptied.
    loader().swapper.set_auto_detection_enabled(true);
    ASSERT_EQ(slots(), 2u);
    loader().detach_disk();
    EXPECT_EQ(slots(), 0u);
}

// Loading a plain program file takes the disk out of both the loader and the drive.
TEST_F(DiskAttach, OpeningAProgramTakesTheDiskOut) {
    ASSERT_TRUE(attach(disk("game.d64", {{"GAME", basic_program_file("PRINT 1")}})));
    ASSERT_TRUE(load(write("code.prg", prg(0xC000, "\x60"))));
    EXPECT_FALSE(loader().disk_attached);
    EXPECT_FALSE(drive.disk_mounted);
}
