#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "disk_fixtures.h"
#include "drive/drive_fixtures.h"
#include "support/temp_dir.h"

namespace drivetest {

// A true drive with a disk of its own, stepped the way the master clock
// steps a drive in lockstep: per machine cycle the drive's ticks, then its
// processor once the last instruction's cycles are paid.
struct TrueDriveRig {
    vantrel::test::TempDir dir;
    vantrel::test::TempDir roms;
    RomBaseGuard base{roms.path()};
    Drive15xx drive;
    D64Image image;  // the disk as written to its file
    std::string image_path;
    uint32_t wait = 0;

    // A formatted disk whose every byte is a pattern of the seed (0 keeps
    // the formatted contents), mounted on a drive of the given model.
    void mount(disktest::Format format, DriveModel drive_model = DriveModel::D1541, bool protect = false,
               uint32_t seed = 7) {
        image = disktest::formatted(format);
        if (seed != 0) disktest::fill_sectors(image, seed);
        image_path = dir.file("disk.img");
        std::string error;
        ASSERT_TRUE(image.save_to_file(image_path, &error)) << error;
        drive.model = drive_model;
        ASSERT_TRUE(drive.mount_image(image_path, protect));
    }

    void load_rom(const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(drive.load_rom_file(write_rom(roms.file("rom.bin"), bytes)));
    }

    // The DOS is up: its ATN interrupt is enabled, so the job queue is served.
    void enable_jobs() { drive.write_byte(0x180E, 0x82); }

    void cycle() {
        const int m = drive.iec_clock_multiplier();
        for (int i = 0; i < m; ++i) drive.iec_tick();
        for (int i = 0; i < m; ++i) {
            if (wait > 0) {
                --wait;
            } else {
                const int r = drive.iec_step_cpu();
                wait = r > 0 ? uint32_t(r - 1) : 0;
            }
        }
    }

    // Machine cycles until the condition holds; false when the limit passes first.
    bool run_until(const std::function<bool()>& done, uint64_t limit) {
        for (uint64_t i = 0; i < limit; ++i) {
            if (done()) return true;
            cycle();
        }
        return done();
    }
};

}  // namespace drivetest
