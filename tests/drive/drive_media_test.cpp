#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/g64_image.h"
#include "core/drive/gcr_sector_index.h"
#include "core/drive/iec_bus.h"
#include "core/loader/loader.h"
#include "disk_fixtures.h"
#include "drive/drive_fixtures.h"
#include "support/data_folder_scope.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

using disktest::Format;
using drivetest::rom16k;
using drivetest::write_rom;
using vantrel::test::read_file;
using vantrel::test::TempDir;
using vantrel::test::write_file;

std::string write_image(const std::string& path, Format format, const std::string& name = "test disk") {
    D64Image image = disktest::formatted(format, name, "ab");
    std::string error;
    EXPECT_TRUE(image.save_to_file(path, &error)) << error;
    return path;
}

std::vector<uint8_t> g64_bytes(const std::string& name = "raw disk") {
    const D64Image image = disktest::formatted(Format::D64, name, "xy");
    return disktest::g64_file(false, 84, disktest::encode_all(image));
}

// A drive with no ROM lookup: the stock folder is an empty one.
struct MediaRig {
    TempDir dir;
    TempDir roms;
    drivetest::RomBaseGuard base{roms.path()};
    Drive15xx drive;
};

TEST(DriveMedia, GcrSignatureDecidesRawWhateverTheExtension) {
    MediaRig rig;
    write_file(rig.dir.file("raw.d64"), g64_bytes());
    ASSERT_TRUE(rig.drive.mount_image(rig.dir.file("raw.d64"), false));
    EXPECT_TRUE(rig.drive.g64);
    EXPECT_TRUE(rig.drive.sector_index);
    ASSERT_TRUE(rig.drive.d64);
    EXPECT_TRUE(rig.drive.disk_mounted);
    EXPECT_EQ(rig.drive.track_controller.g64, rig.drive.g64.get());
    EXPECT_EQ(rig.drive.track_cache.size(), 170u);
    EXPECT_EQ(rig.drive.track_cache[36], rig.drive.g64->tracks[34]) << "track 18 preloaded";
    EXPECT_FALSE(rig.drive.g64->bam_name.empty());
    EXPECT_EQ(rig.drive.disk_label(), rig.drive.g64->bam_name);

    write_image(rig.dir.file("sector.G64"), Format::D64);
    EXPECT_FALSE(rig.drive.mount_image(rig.dir.file("sector.G64"), false));
    EXPECT_FALSE(rig.drive.disk_mounted);
    EXPECT_FALSE(rig.drive.g64);
}

TEST(DriveMedia, SamePathAfterTheDriveRanIsNotReloaded) {
    MediaRig rig;
    const std::string path = write_image(rig.dir.file("a.d64"), Format::D64);
    ASSERT_TRUE(rig.drive.mount_image(path, false));
    const D64Image* view = rig.drive.d64.get();
    std::filesystem::remove(path);
    // Not yet run: the file is read again, and now it is gone.
    rig.drive.cpu->cycle_count = 100;
    EXPECT_FALSE(rig.drive.mount_image(path, false));

    write_image(path, Format::D64);
    ASSERT_TRUE(rig.drive.mount_image(path, false));
    view = rig.drive.d64.get();
    std::filesystem::remove(path);
    rig.drive.cpu->cycle_count = 101;
    EXPECT_TRUE(rig.drive.mount_image(path, true));
    EXPECT_EQ(rig.drive.d64.get(), view);
    EXPECT_TRUE(rig.drive.d64->write_protected) << "the write-protect argument still applies";
}

TEST(DriveMedia, FailedMountLeavesNoDiskAndTheDriveAsItWas) {
    MediaRig rig;
    ASSERT_TRUE(rig.drive.load_rom_file(write_rom(rig.dir.file("1541.bin"), rom16k(drivetest::kCountingLoop))));
    rig.drive.reset();
    ASSERT_TRUE(rig.drive.mount_image(write_image(rig.dir.file("a.d64"), Format::D64), false));
    for (int i = 0; i < 7; ++i) rig.drive.iec_step_cpu();
    const auto ram = rig.drive.ram;
    const uint16_t pc = rig.drive.cpu->PC;
    const uint32_t cycles = rig.drive.cpu->cycle_count;
    write_file(rig.dir.file("junk.d64"), std::vector<uint8_t>(1000, 1));
    EXPECT_FALSE(rig.drive.mount_image(rig.dir.file("junk.d64"), false));
    EXPECT_FALSE(rig.drive.disk_mounted);
    EXPECT_EQ(rig.drive.image_path, "");
    EXPECT_FALSE(rig.drive.d64);
    EXPECT_TRUE(rig.drive.track_cache.empty());
    EXPECT_EQ(rig.drive.model, DriveModel::D1541);
    EXPECT_EQ(rig.drive.rom_size, 16384u);
    EXPECT_EQ(rig.drive.ram, ram);
    EXPECT_EQ(rig.drive.cpu->PC, pc);
    EXPECT_EQ(rig.drive.cpu->cycle_count, cycles);
    EXPECT_EQ(rig.drive.disk_label(), "");
}

TEST(DriveMedia, AutomaticRomSelectionFollowsTheFormat) {
    MediaRig rig;
    rig.drive.auto_rom_select = true;
    const std::string d64 = write_image(rig.dir.file("a.d64"), Format::D64);
    const std::string d71 = write_image(rig.dir.file("b.d71"), Format::D71);
    const std::string d81 = write_image(rig.dir.file("c.d81"), Format::D81);

    ASSERT_TRUE(rig.drive.mount_image(d64, false));
    EXPECT_EQ(rig.drive.model, DriveModel::Soft) << "no ROM anywhere";

    write_rom(rig.roms.file("1581.bin"), drivetest::rom32k(rom16k({})));
    rom_profiles::clear_rom_discovery_cache();
    ASSERT_TRUE(rig.drive.mount_image(d81, false));
    EXPECT_EQ(rig.drive.model, DriveModel::D1581);
    EXPECT_EQ(rig.drive.rom_token, "1581");
    EXPECT_EQ(rig.drive.cpu->ram_mask, 0x1FFF);
    EXPECT_TRUE(rig.drive.disk_changed);
    EXPECT_TRUE(rig.drive.track_cache.empty()) << "a D81 has no GCR surface";

    ASSERT_TRUE(rig.drive.mount_image(d71, false));
    EXPECT_EQ(rig.drive.model, DriveModel::D1571) << "no 1571 ROM, but the 1581's 32 KB serve";
    ASSERT_TRUE(rig.drive.load_rom_file(write_rom(rig.dir.file("small.bin"), rom16k({}))));
    rig.drive.eject_image();
    ASSERT_TRUE(rig.drive.mount_image(d71, false));
    EXPECT_EQ(rig.drive.model, DriveModel::Soft) << "no 1571 ROM, and a 16 KB one loaded";

    Drive15xx big;
    big.auto_rom_select = true;
    ASSERT_TRUE(big.load_rom_file(write_rom(rig.dir.file("big.bin"), std::vector<uint8_t>(32768, 0xEA))));
    big.side_select = true;
    ASSERT_TRUE(big.mount_image(d71, false));
    EXPECT_EQ(big.model, DriveModel::D1571) << "a 32 KB ROM serves the 1571";
    EXPECT_FALSE(big.side_select);
}

TEST(DriveMedia, DiskIdGoesIntoRamAndARunningDosKeepsItsRam) {
    MediaRig rig;
    const std::string path = write_image(rig.dir.file("a.d64"), Format::D64);
    for (bool running : {false, true}) {
        Drive15xx& drive = rig.drive;
        drive.model = DriveModel::D1541;
        drive.via1.write(Via6522::kIer, 0x80 | Via6522::kIrqCa1);
        drive.atn_seen = running;
        drive.ram[0x300] = 0x77;
        drive.ram[0x101] = 0x55;
        drive.eject_image();
        ASSERT_TRUE(drive.mount_image(path, false));
        EXPECT_EQ(drive.ram[0x300], running ? 0x77 : 0x00) << running;
        const auto id = drive.d64->id_bytes;
        EXPECT_EQ(drive.ram[0x12], id[0]);
        EXPECT_EQ(drive.ram[0x16], id[0]);
        EXPECT_EQ(drive.ram[0x13], id[1]);
        EXPECT_EQ(drive.ram[0x17], id[1]);
        EXPECT_EQ(drive.ram[0x18], 18);
        EXPECT_EQ(drive.ram[0x19], 0);
        EXPECT_EQ(drive.ram[0x22], 18);
        EXPECT_EQ(drive.ram[0x101], 0);
        EXPECT_EQ(drive.ram[0x102], 0);
        EXPECT_GE(drive.atn_activity_cycles, 150000);
    }
    EXPECT_EQ(rig.drive.ram[0x12], 'A');
}

TEST(DriveMedia, EjectAndLabels) {
    MediaRig rig;
    ASSERT_TRUE(rig.drive.mount_image(write_image(rig.dir.file("named.d64"), Format::D64, "games"), false));
    EXPECT_EQ(rig.drive.disk_label(), "GAMES");
    ASSERT_TRUE(rig.drive.mount_image(write_image(rig.dir.file("blank.d64"), Format::D64, ""), false));
    EXPECT_EQ(rig.drive.disk_label(), "DISK");

    rig.drive.atn_activity_cycles = 0;
    rig.drive.eject_image();
    EXPECT_EQ(rig.drive.disk_label(), "");
    EXPECT_FALSE(rig.drive.disk_mounted);
    EXPECT_TRUE(rig.drive.track_cache_stale);
    EXPECT_TRUE(rig.drive.track_cache.empty());
    EXPECT_GE(rig.drive.atn_activity_cycles, 80000);
    EXPECT_TRUE(rig.drive.iec_drive_active());
    EXPECT_FALSE(rig.drive.rebuild_track_cache());
}

TEST(DriveMedia, ZeroRunsOfARawTrackBecomeWeakRegions) {
    MediaRig rig;
    D64Image image = disktest::formatted(Format::D64, "weak", "wk");
    auto tracks = disktest::encode_all(image);
    std::fill_n(tracks[2].begin() + 100, 12, 0);  // track 2 is half-track 4
    write_file(rig.dir.file("weak.g64"), disktest::g64_file(false, 84, tracks));
    ASSERT_TRUE(rig.drive.mount_image(rig.dir.file("weak.g64"), false));
    const auto& regions = rig.drive.track_controller.weak_regions;
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].half_track, 4);
    EXPECT_EQ(regions[0].start, 100u);
    EXPECT_EQ(regions[0].length, 12u);
    EXPECT_EQ(regions[0].seed, 0xDEAD0004u);
}

// Writes made through the drive reach the file before the image goes; a raw
// GCR image is never written.
TEST(DriveMedia, ChangedSectorImageIsWrittenBackWhenDropped) {
    MediaRig rig;
    const std::string path = write_image(rig.dir.file("w.d64"), Format::D64);
    const std::vector<uint8_t> sector(256, 0x5A);
    {
        Drive15xx drive;
        ASSERT_TRUE(drive.mount_image(path, false));
        ASSERT_TRUE(drive.d64->write_sector(1, 0, sector.data(), nullptr));
        drive.eject_image();
    }
    D64Image back;
    ASSERT_TRUE(back.loadFromFile(path, nullptr));
    EXPECT_EQ(disktest::sector_bytes(back, 1, 0), sector);

    const std::vector<uint8_t> other(256, 0xA5);
    {
        Drive15xx drive;
        ASSERT_TRUE(drive.mount_image(path, false));
        ASSERT_TRUE(drive.d64->write_sector(1, 1, other.data(), nullptr));
    }  // destroyed with the disk in
    ASSERT_TRUE(back.loadFromFile(path, nullptr));
    EXPECT_EQ(disktest::sector_bytes(back, 1, 1), other);

    write_file(rig.dir.file("r.g64"), g64_bytes());
    const auto raw = read_file(rig.dir.file("r.g64"));
    {
        Drive15xx drive;
        ASSERT_TRUE(drive.mount_image(rig.dir.file("r.g64"), false));
        drive.d64->write_sector(1, 0, sector.data(), nullptr);
        drive.d64->modified = true;
    }
    EXPECT_EQ(read_file(rig.dir.file("r.g64")), raw);
}

TEST(DriveMedia, FailedWriteBackIsLogged) {
    MediaRig rig;
    std::filesystem::create_directories(rig.dir.file("gone"));
    const std::string path = write_image(rig.dir.file("gone/w.d64"), Format::D64);
    Drive15xx drive;
    ASSERT_TRUE(drive.mount_image(path, false));
    const std::vector<uint8_t> sector(256, 1);
    ASSERT_TRUE(drive.d64->write_sector(1, 0, sector.data(), nullptr));
    std::filesystem::remove_all(rig.dir.file("gone"));
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    g_c64_log_file = log;
    drive.eject_image();
    g_c64_log_file = nullptr;
    std::rewind(log);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    std::fclose(log);
    EXPECT_NE(std::string(line).find("[DRIVE] could not write the changed disk back to " + path), std::string::npos)
        << line;
    EXPECT_FALSE(drive.disk_mounted);
}

TEST(DriveMedia, MountPublishesTheDriveLines) {
    MediaRig rig;
    IecBus bus;
    bus.attach_device(&rig.drive);
    bus.device_outputs[0] = IecLines{1, 0, 0};
    ASSERT_TRUE(rig.drive.mount_image(write_image(rig.dir.file("a.d64"), Format::D64), false));
    // A 1541 whose DOS has not set ATNA yet holds DATA through the ATN gate.
    EXPECT_EQ(bus.device_outputs[0], (IecLines{1, 1, 0}));
    EXPECT_EQ(bus.device_outputs[0], rig.drive.iec_get_output());
}

}  // namespace

// A write-back killed mid-way leaves "NAME.tmp-PID-N" beside the image; the
// next mount removes those of processes that no longer run, and nothing else.
TEST(DriveMedia, StaleWriteBackTemporariesGoAtTheNextMount) {
    TempDir dir;
    const std::string image = dir.file("game.d64");
    write_file(image, disktest::formatted(Format::D64).data);
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string of_dead = image + ".tmp-" + std::to_string(dead);
    const std::vector<std::string> stale = {of_dead + "-0", of_dead + "-17"};
    const std::vector<std::string> kept = {
        image + ".tmp-1-0",                                       // a process that runs
        image + ".tmp-" + std::to_string(::getpid()) + "-3",      // this one's own
        dir.file("other.d64.tmp-" + std::to_string(dead) + "-0"),  // another image's
        image + ".tmp-x-1",
        of_dead,
    };
    for (const std::string& path : stale) write_file(path, {1});
    for (const std::string& path : kept) write_file(path, {1});
    // A link is never followed or removed, whatever its name.
    std::filesystem::create_symlink(image, of_dead + "-5");

    Drive15xx drive;
    ASSERT_TRUE(drive.mount_image(image, false));
    for (const std::string& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const std::string& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::is_symlink(of_dead + "-5"));
    EXPECT_EQ(read_file(image), disktest::formatted(Format::D64).data);
}

// A write-back the file does not take (here a full disk) is kept to be
// said, with the system's cause, and the changes stay: the disk taken out
// comes back with them, and they reach the file at the next write-back
// once there is room, also when the drive goes with the disk out.
TEST(DriveMedia, ChangesAFailedWriteBackDidNotStoreReachTheFileLater) {
    MediaRig rig;
    const std::string path = write_image(rig.dir.file("w.d64"), Format::D64);
    const std::string other = write_image(rig.dir.file("other.d64"), Format::D64, "other");
    const std::vector<uint8_t> before = read_file(path);
    const std::vector<uint8_t> first(256, 0x5A);
    const std::vector<uint8_t> second(256, 0xA5);
    const WriteBackFailure full{"disk", path, std::strerror(EFBIG)};
    {
        Drive15xx drive;
        ASSERT_TRUE(drive.mount_image(path, false));
        ASSERT_TRUE(drive.d64->write_sector(1, 0, first.data(), nullptr));
        {
            vantrel::test::FileSizeLimit limit(4096);
            ASSERT_TRUE(drive.mount_image(other, false));
        }
        EXPECT_EQ(drive.take_write_back_failures(), std::vector<WriteBackFailure>{full});
        EXPECT_EQ(read_file(path), before) << "the file stays whole";

        ASSERT_TRUE(drive.mount_image(path, false));
        EXPECT_EQ(disktest::sector_bytes(*drive.d64, 1, 0), first) << "back with its changes";
        ASSERT_TRUE(drive.d64->write_sector(1, 1, second.data(), nullptr));
        {
            vantrel::test::FileSizeLimit limit(4096);
            drive.eject_image();
        }
        EXPECT_EQ(drive.take_write_back_failures(), std::vector<WriteBackFailure>{full});
    }  // at quit there is room
    D64Image back;
    ASSERT_TRUE(back.loadFromFile(path, nullptr));
    EXPECT_EQ(disktest::sector_bytes(back, 1, 0), first);
    EXPECT_EQ(disktest::sector_bytes(back, 1, 1), second);
}

// What is said of failed write-backs is what stands when they are taken:
// once a later write-back got the changes in, of the disk in the drive or
// of one taken out, their failure is not said.
TEST(DriveMedia, AFailureALaterWriteBackMadeGoodIsNotSaid) {
    for (const bool taken_out : {false, true}) {
        SCOPED_TRACE(taken_out ? "taken out" : "in the drive");
        MediaRig rig;
        const std::string path = write_image(rig.dir.file("w.d64"), Format::D64);
        const std::string other = write_image(rig.dir.file("other.d64"), Format::D64, "other");
        const std::vector<uint8_t> changed(256, 0x5A);
        ASSERT_TRUE(rig.drive.mount_image(path, false));
        ASSERT_TRUE(rig.drive.d64->write_sector(1, 0, changed.data(), nullptr));
        {
            vantrel::test::FileSizeLimit full(4096);
            if (taken_out) {
                ASSERT_TRUE(rig.drive.mount_image(other, false));
            } else {
                rig.drive.write_back_changes();
            }
        }
        rig.drive.write_back_changes();  // room again
        EXPECT_TRUE(rig.drive.take_write_back_failures().empty());
        D64Image back;
        ASSERT_TRUE(back.loadFromFile(path, nullptr));
        EXPECT_EQ(disktest::sector_bytes(back, 1, 0), changed);
    }
}

// A hard-linked disk is written in place; a run killed while it copied the
// whole new image in left it as "NAME.new-PID-N". The next mount puts it
// in before the disk is read, so the next write-back keeps that run's file.
TEST(DriveMedia, AnInPlaceWriteBackCutShortIsFinishedBeforeTheDiskIsRead) {
    MediaRig rig;
    const std::string path = write_image(rig.dir.file("game.d64"), Format::D64);
    ASSERT_EQ(::link(path.c_str(), rig.dir.file("link.d64").c_str()), 0);
    D64Image killed = disktest::formatted(Format::D64, "test disk", "ab");
    std::string error;
    ASSERT_TRUE(killed.save_prg_file("KILLED", {1, 8, 42}, &error)) << error;
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string whole = path + ".new-" + std::to_string(dead) + "-1";
    write_file(whole, killed.data);

    {
        Drive15xx drive;
        ASSERT_TRUE(drive.mount_image(path, false));
        EXPECT_TRUE(drive.d64->has_file_named("KILLED"));
        ASSERT_TRUE(drive.save_host_file_direct("MINE", {1, 8, 7}, &error)) << error;
    }
    for (const std::string& name : {path, rig.dir.file("link.d64")}) {
        D64Image back;
        ASSERT_TRUE(back.loadFromFile(name, nullptr));
        EXPECT_TRUE(back.has_file_named("KILLED")) << name;
        EXPECT_TRUE(back.has_file_named("MINE")) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(whole));
}

namespace {

// Another program puts `bytes` at `path`: written into the file itself (a
// copy over it) or as a new file renamed over the name (a build script, an
// editor). The clock is moved on, as it is between a user's steps.
void replace_file(const std::string& path, const std::vector<uint8_t>& bytes, bool in_place) {
    if (in_place) {
        std::FILE* out = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        std::fclose(out);
    } else {
        write_file(path + ".other", bytes);
        std::filesystem::rename(path + ".other", path);
    }
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
}

std::string kept_beside(const std::string& path) {
    const std::filesystem::path p(path);
    return (p.parent_path() / (p.stem().string() + " (kept changes)" + p.extension().string())).string();
}

bool disk_file_holds(const std::string& path, const std::string& name) {
    D64Image image;
    return image.loadFromFile(path, nullptr) && image.has_file_named(name);
}

}  // namespace

// A disk kept in memory after its write-back failed never goes over its
// file once that file has changed (or another file took its name): its
// changes become a file of their own beside it, said with where, whether
// the file goes in again (with room, or still full and then at quit) or
// never does.
TEST(DriveMedia, AHeldDiskNeverGoesOverAFileThatChangedSince) {
    enum class Then { AttachedWithRoom, AttachedWhileFull, NeverAttached };
    for (const bool in_place : {true, false}) {
        for (const Then then : {Then::AttachedWithRoom, Then::AttachedWhileFull, Then::NeverAttached}) {
            SCOPED_TRACE(std::string(in_place ? "copied over" : "renamed over") + ", case " +
                         std::to_string(int(then)));
            MediaRig rig;
            const std::string path = write_image(rig.dir.file("game.d64"), Format::D64, "game");
            const std::string other = write_image(rig.dir.file("other.d64"), Format::D64, "other");
            D64Image newer = disktest::formatted(Format::D64, "newdisk", "nd");
            std::string error;
            ASSERT_TRUE(newer.save_prg_file("NEWFILE", {1, 8, 1}, &error)) << error;
            const std::string kept = kept_beside(path);
            {
                Drive15xx drive;
                ASSERT_TRUE(drive.mount_image(path, false));
                ASSERT_TRUE(drive.d64->save_prg_file("A", {1, 8, 2}, &error)) << error;
                drive.d64->modified = true;
                {
                    vantrel::test::FileSizeLimit full(4096);
                    ASSERT_TRUE(drive.mount_image(other, false));
                }
                ASSERT_EQ(drive.take_write_back_failures().size(), 1u);
                replace_file(path, newer.data, in_place);

                if (then != Then::NeverAttached) {
                    if (then == Then::AttachedWhileFull) {
                        vantrel::test::FileSizeLimit full(4096);
                        ASSERT_TRUE(drive.mount_image(path, false));
                        const auto failures = drive.take_write_back_failures();
                        ASSERT_EQ(failures.size(), 1u);
                        EXPECT_TRUE(failures[0].kept_as.empty());
                        EXPECT_NE(failures[0].cause.find("no copy of the changes kept: File too large"),
                                  std::string::npos)
                            << failures[0].cause;
                    } else {
                        ASSERT_TRUE(drive.mount_image(path, false));
                    }
                    EXPECT_TRUE(drive.d64->has_file_named("NEWFILE")) << "the drive shows the file as it is";
                    EXPECT_FALSE(drive.d64->has_file_named("A"));
                }
            }  // the quit
            EXPECT_EQ(read_file(path), newer.data) << "the newer file stays as it is";
            EXPECT_TRUE(disk_file_holds(kept, "A")) << "the changes are kept beside it";
        }
    }
}

// A SAVE to a disk whose file another program replaced while it was in the
// drive goes to a file of its own, said with where; the drive goes on with
// that file, so a later SAVE adds to it and makes no further copy.
TEST(DriveMedia, ASaveToADiskWhoseFileWasReplacedIsKeptBesideIt) {
    MediaRig rig;
    const std::string path = write_image(rig.dir.file("game.d64"), Format::D64, "game");
    D64Image newer = disktest::formatted(Format::D64, "newdisk", "nd");
    std::string error;
    ASSERT_TRUE(newer.save_prg_file("NEWFILE", {1, 8, 1}, &error)) << error;
    ASSERT_TRUE(rig.drive.mount_image(path, false));
    replace_file(path, newer.data, true);

    ASSERT_TRUE(rig.drive.save_host_file_direct("A", {1, 8, 2}, &error)) << error;
    const std::string kept = kept_beside(path);
    const std::vector<WriteBackFailure> said = {
        {"disk", path, "the file changed since it was read", kept}};
    EXPECT_EQ(rig.drive.take_write_back_failures(), said);
    EXPECT_EQ(read_file(path), newer.data);
    EXPECT_TRUE(disk_file_holds(kept, "A"));

    ASSERT_TRUE(rig.drive.save_host_file_direct("B", {1, 8, 3}, &error)) << error;
    EXPECT_TRUE(rig.drive.take_write_back_failures().empty());
    EXPECT_TRUE(disk_file_holds(kept, "A"));
    EXPECT_TRUE(disk_file_holds(kept, "B"));
    EXPECT_FALSE(std::filesystem::exists(kept_beside(kept)));
    EXPECT_FALSE(std::filesystem::exists(rig.dir.file("game (kept changes 2).d64")));
    EXPECT_EQ(read_file(path), newer.data);
}

// The same file reached by another path (a link to its folder, a hard link)
// is the same disk: a disk held after a failed write-back comes back with
// its changes by either, and the file ends up with both SAVEs.
TEST(DriveMedia, TheSameFileByAnotherPathIsTheSameDisk) {
    for (const bool folder_link : {true, false}) {
        SCOPED_TRACE(folder_link ? "a link to its folder" : "a hard link");
        MediaRig rig;
        std::filesystem::create_directories(rig.dir.file("Disks"));
        const std::string path = write_image(rig.dir.file("Disks/game.d64"), Format::D64, "game");
        const std::string other = write_image(rig.dir.file("other.d64"), Format::D64, "other");
        std::string alias;
        if (folder_link) {
            std::filesystem::create_directory_symlink(rig.dir.file("Disks"), rig.dir.file("alias"));
            alias = rig.dir.file("alias/game.d64");
        } else {
            alias = rig.dir.file("game-link.d64");
            ASSERT_EQ(::link(path.c_str(), alias.c_str()), 0);
        }
        std::string error;
        {
            Drive15xx drive;
            ASSERT_TRUE(drive.mount_image(path, false));
            {
                vantrel::test::FileSizeLimit full(4096);
                EXPECT_FALSE(drive.save_host_file_direct("A", {1, 8, 2}, &error));
                ASSERT_TRUE(drive.mount_image(other, false));
                ASSERT_TRUE(drive.mount_image(alias, false));
            }
            EXPECT_TRUE(drive.d64->has_file_named("A")) << "back with its changes";
            ASSERT_TRUE(drive.save_host_file_direct("B", {1, 8, 3}, &error)) << error;
        }  // the quit
        for (const std::string& name : {path, alias}) {
            EXPECT_TRUE(disk_file_holds(name, "A")) << name;
            EXPECT_TRUE(disk_file_holds(name, "B")) << name;
        }
        EXPECT_FALSE(std::filesystem::exists(kept_beside(path)));
    }
}

// A disk held after its write-back failed, whose folder is renamed while it
// is out. A write-back that then finds its file gone keeps the changes in
// the data folder's Disks/, said with where. Put in again from its new
// folder first, the disk comes back with them, nothing says they were not
// kept, and the next SAVE takes both to the file.
TEST(DriveMedia, AHeldDiskWhoseFolderIsGoneKeepsItsChangesInDisks) {
    for (const bool back_first : {false, true}) {
        SCOPED_TRACE(back_first ? "put in again from its new folder" : "another disk goes in");
        MediaRig rig;
        vantrel::test::DataFolderScope scope(rig.dir.path());
        std::filesystem::create_directories(rig.dir.file("Disks/sub"));
        const std::string path = write_image(rig.dir.file("Disks/sub/game.d64"), Format::D64, "game");
        const std::string other = write_image(rig.dir.file("other.d64"), Format::D64, "other");
        std::string error;
        ASSERT_TRUE(rig.drive.mount_image(path, false));
        {
            vantrel::test::FileSizeLimit full(4096);
            EXPECT_FALSE(rig.drive.save_host_file_direct("A", {1, 8, 2}, &error));
            ASSERT_TRUE(rig.drive.mount_image(other, false));
        }
        rig.drive.take_write_back_failures();
        std::filesystem::rename(rig.dir.file("Disks/sub"), rig.dir.file("Disks/moved"));
        const std::string moved = rig.dir.file("Disks/moved/game.d64");
        const std::string kept = rig.dir.file("Disks/game (kept changes).d64");

        if (!back_first) {
            rig.drive.eject_image();
            EXPECT_EQ(rig.drive.take_write_back_failures(),
                      std::vector<WriteBackFailure>({{"disk", path, "the file is gone", kept}}));
            EXPECT_TRUE(disk_file_holds(kept, "A"));
            EXPECT_FALSE(disk_file_holds(moved, "A"));
            continue;
        }
        ASSERT_TRUE(rig.drive.mount_image(moved, false));
        EXPECT_TRUE(rig.drive.d64->has_file_named("A")) << "back with its changes";
        EXPECT_TRUE(rig.drive.take_write_back_failures().empty());
        ASSERT_TRUE(rig.drive.save_host_file_direct("B", {1, 8, 3}, &error)) << error;
        EXPECT_TRUE(rig.drive.take_write_back_failures().empty());
        EXPECT_TRUE(disk_file_holds(moved, "A"));
        EXPECT_TRUE(disk_file_holds(moved, "B"));
        EXPECT_FALSE(std::filesystem::exists(kept));
    }
}
