// Disks whose writes could not be kept: raw GCR images and files the user may
// not write mount write-protected, every write answers "26, WRITE PROTECT
// ON", and the file stays byte for byte as it was.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/drive_soft_backend.h"
#include "core/common/image_file_io.h"
#include "core/common/private_folder.h"
#include "disk_fixtures.h"
#include "drive/drive_fixtures.h"
#include "support/disk_builder.h"
#include "support/temp_dir.h"

namespace {

using disktest::Format;
using vantrel::test::read_file;
using vantrel::test::TempDir;
using vantrel::test::write_file;

namespace fs = std::filesystem;

const std::vector<uint8_t> kProgram = vantrel::test::program_file(0x0801, {1, 2, 3});

std::string write_d64(const std::string& path) {
    return vantrel::test::write_disk(path, "guarded", {{"GAME", kProgram}});
}

std::string write_g64(const std::string& path) {
    D64Image image = disktest::formatted(Format::D64, "raw", "xy");
    std::string error;
    EXPECT_TRUE(image.save_prg_file("GAME", kProgram, &error)) << error;
    write_file(path, disktest::g64_file(false, 84, disktest::encode_all(image)));
    return path;
}

// The DOS status after each write the drive offers, one per line.
std::vector<std::string> statuses_of_every_write(Drive15xx& drive) {
    std::vector<std::string> seen;
    std::string error;
    drive.save_host_file_direct("NEW", kProgram, &error);
    seen.push_back(drive.soft_backend.status);
    drive.open_host_channel_direct(2, "DATA,S,W");
    seen.push_back(drive.soft_backend.status);
    for (const char* command : {"S:GAME", "R:OTHER=GAME", "N:WIPED,01", "V", "C:COPY=GAME"}) {
        drive.execute_host_dos_command_direct(command);
        seen.push_back(drive.soft_backend.status);
    }
    // A block written from a buffer channel.
    drive.open_host_channel_direct(3, "#");
    drive.execute_host_dos_command_direct("U2:3 0 1 0");
    seen.push_back(drive.soft_backend.status);
    return seen;
}

struct Rig {
    TempDir dir;
    TempDir roms;
    drivetest::RomBaseGuard base{roms.path()};
};

TEST(DriveWriteProtect, DisksThatCannotKeepWritesRefuseEveryOne) {
    struct Case {
        const char* what;
        std::function<std::string(const TempDir&)> make;
        bool asked = false;
    };
    const Case cases[] = {
        {"a G64, never written back", [](const TempDir& d) { return write_g64(d.file("raw.g64")); }},
        {"a D64 of mode 444",
         [](const TempDir& d) {
             const std::string path = write_d64(d.file("locked.d64"));
             fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             return path;
         }},
        {"a D64 in a read-only folder",
         [](const TempDir& d) {
             fs::create_directories(d.file("shelf"));
             const std::string path = write_d64(d.file("shelf/game.d64"));
             fs::permissions(d.file("shelf"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                  fs::perms::group_exec | fs::perms::others_read |
                                                  fs::perms::others_exec);
             return path;
         }},
        {"a D64 put in protected", [](const TempDir& d) { return write_d64(d.file("asked.d64")); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        const std::string path = c.make(rig.dir);
        const std::vector<uint8_t> before = read_file(path);
        {
            Drive15xx drive;
            ASSERT_TRUE(drive.mount_image(path, c.asked));
            EXPECT_TRUE(drive.write_protect);
            ASSERT_TRUE(drive.d64);
            EXPECT_TRUE(drive.d64->write_protected);
            for (const std::string& status : statuses_of_every_write(drive)) {
                EXPECT_EQ(status, dos_status::kWriteProtectOn);
            }
            EXPECT_TRUE(drive.d64->has_file_named("GAME"));
            EXPECT_FALSE(drive.d64->has_file_named("NEW"));
            EXPECT_FALSE(drive.soft_backend.channels[2].open) << "no write channel behind the refusal";
        }
        EXPECT_EQ(read_file(path), before) << "the file is as it was";
        // The atomic write-back itself never replaces such a file.
        if (!path.ends_with(".g64") && !path.ends_with("asked.d64")) {
            EXPECT_FALSE(image_file_io::user_may_write(path));
            EXPECT_EQ(image_file_io::write_atomically(path, std::span<const uint8_t>(kProgram)),
                      image_file_io::WriteResult::OpenFailed);
            EXPECT_EQ(read_file(path), before);
        }
        fs::permissions(rig.dir.path(), fs::perms::owner_all);
        if (fs::exists(rig.dir.file("shelf"))) fs::permissions(rig.dir.file("shelf"), fs::perms::owner_all);
    }

    // A writable D64 takes the same writes.
    Rig rig;
    const std::string path = write_d64(rig.dir.file("open.d64"));
    Drive15xx drive;
    ASSERT_TRUE(drive.mount_image(path, false));
    EXPECT_FALSE(drive.write_protect);
    std::string error;
    EXPECT_TRUE(drive.save_host_file_direct("NEW", kProgram, &error)) << error;
    D64Image stored;
    ASSERT_TRUE(stored.loadFromFile(path, nullptr));
    EXPECT_TRUE(stored.has_file_named("NEW"));
}

// Protection follows what made the file, not the folder it lies in: in the
// run's private folder, the copy of an archive's member goes in protected,
// while a disk the run saved there for the user (a download) takes writes.
TEST(DriveWriteProtect, ACopyOfAMemberIsProtectedAndADownloadBesideItIsNot) {
    Rig rig;
    private_folder::set_data_folder(rig.dir.path());
    const std::string run = private_folder::run_folder();
    ASSERT_EQ(run.rfind(rig.dir.file(".private/run-"), 0), 0u) << run;
    const std::string copy = run + "/tmp_loader_game.d64";
    private_folder::note_copy(copy);
    write_d64(copy);
    const std::string download = write_d64(run + "/game.d64");
    for (const auto& [path, protect] : {std::pair{copy, true}, std::pair{download, false}}) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> before = read_file(path);
        Drive15xx drive;
        ASSERT_TRUE(drive.mount_image(path, false));
        EXPECT_EQ(drive.write_protect, protect);
        std::string error;
        EXPECT_EQ(drive.save_host_file_direct("NEW", kProgram, &error), !protect) << error;
        D64Image stored;
        ASSERT_TRUE(stored.loadFromFile(path, nullptr));
        EXPECT_EQ(stored.has_file_named("NEW"), !protect);
        if (protect) {
            EXPECT_EQ(read_file(path), before);
        }
    }
    private_folder::set_data_folder("");
}

// A disk the true drive changed goes back to its file under its own
// protection when a protected disk takes its place.
TEST(DriveWriteProtect, ADiskGoingOutIsWrittenBackUnderItsOwnProtection) {
    Rig rig;
    const std::string path = write_d64(rig.dir.file("changed.d64"));
    Drive15xx drive;
    ASSERT_TRUE(drive.mount_image(path, false));
    const std::vector<uint8_t> sector(256, 0x5A);
    ASSERT_TRUE(drive.d64->write_sector(1, 0, sector.data(), nullptr));
    ASSERT_TRUE(drive.mount_image(write_g64(rig.dir.file("next.g64")), false));
    D64Image stored;
    ASSERT_TRUE(stored.loadFromFile(path, nullptr));
    EXPECT_EQ(disktest::sector_bytes(stored, 1, 0), sector);
}

// A user who is not root: the kernel's own check decides for a file whose
// mode bits would let its owner write. Run as "nobody" in a child process.
TEST(DriveWriteProtect, AFileOfAnotherUserIsNeverReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Rig rig;
    // A folder anyone may write, with root's file of mode 644 in it: the
    // folder alone would let the rename replace it.
    fs::permissions(rig.dir.path(), fs::perms::all);
    const std::string path = write_d64(rig.dir.file("theirs.d64"));
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    const std::vector<uint8_t> before = read_file(path);

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
        if (image_file_io::user_may_write(path)) ::_exit(11);
        if (image_file_io::write_atomically(path, std::span<const uint8_t>(kProgram)) !=
            image_file_io::WriteResult::OpenFailed) {
            ::_exit(12);
        }
        Drive15xx drive;
        if (!drive.mount_image(path, false)) ::_exit(13);
        if (!drive.write_protect) ::_exit(14);
        std::string error;
        if (drive.save_host_file_direct("NEW", kProgram, &error)) ::_exit(15);
        if (drive.soft_backend.status != dos_status::kWriteProtectOn) ::_exit(16);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed as nobody (10: could not become nobody)";
    EXPECT_EQ(read_file(path), before);
    fs::permissions(rig.dir.path(), fs::perms::owner_all);
}

}  // namespace
