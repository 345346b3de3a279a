// The drive run against the machine's clock: catching up in lockstep and in
// bursts, the SOFT model's execute jobs, and the assists at the ROMs' own
// addresses, on ROMs of NOPs.
#include <gtest/gtest.h>

#include <vector>

#include "core/cpu/cpu6502.h"
#include "core/drive/drive15xx.h"
#include "drive/drive_fixtures.h"
#include "drive/true_drive_rig.h"

using drivetest::TrueDriveRig;

namespace {

constexpr uint8_t kNop = 0xEA;

// A 32 KB ROM from $8000 (the 1581's size): NOPs, reset at $8000.
std::vector<uint8_t> rom32k() {
    std::vector<uint8_t> image(32768, kNop);
    image[0x7FFC] = 0x00;
    image[0x7FFD] = 0x80;
    return image;
}

}  // namespace

TEST(DriveExec, LockstepCatchUpRunsAtMost2000Instructions) {
    TrueDriveRig rig;
    rig.load_rom(drivetest::rom16k({}));
    Drive15xx& d = rig.drive;
    ASSERT_TRUE(d.iec_uses_lockstep());
    const uint64_t start = d.cycle_offset + d.cpu->cycle_count;
    d.iec_execute_until(start + 5000);
    EXPECT_EQ(d.cpu->cycle_count + d.cycle_offset, start + 2000 * 2) << "2,000 NOPs of 2 cycles";

    // An instruction for each cycle behind: the drive may end past the target.
    const uint64_t now = d.cycle_offset + d.cpu->cycle_count;
    d.iec_execute_until(now + 3);
    EXPECT_EQ(d.cycle_offset + d.cpu->cycle_count, now + 6);
    d.iec_execute_until(now + 4);
    EXPECT_EQ(d.cycle_offset + d.cpu->cycle_count, now + 6) << "already past";
}

TEST(DriveExec, BurstsEndOnTheTarget) {
    TrueDriveRig rig;
    rig.load_rom(drivetest::rom16k({}));
    Drive15xx& d = rig.drive;
    const uint64_t start = d.cycle_offset + d.cpu->cycle_count;
    d.catch_up_in_bursts(start + 5);
    EXPECT_EQ(d.cpu->PC, 0xC003) << "three NOPs, the last one past the target";
    EXPECT_EQ(d.cycle_offset + int64_t(d.cpu->cycle_count), int64_t(start + 5)) << "pulled back";
    EXPECT_EQ(d.last_sync_cycle, start + 5);
    d.catch_up_in_bursts(start + 5);
    EXPECT_EQ(d.cpu->PC, 0xC003);
}

TEST(DriveExec, SoftModelStartsAnExecuteJob) {
    Drive15xx d;
    d.model = DriveModel::Soft;
    d.cpu->PC = 0xC000;
    EXPECT_EQ(d.iec_step_cpu(), 0) << "no job: nothing runs";
    EXPECT_EQ(d.cpu->PC, 0xC000);

    d.ram[0x0002] = 0xE0;
    d.ram[0x0500] = kNop;
    EXPECT_EQ(d.iec_step_cpu(), 2);
    EXPECT_EQ(d.ram[0x0002], 1);
    EXPECT_EQ(d.ram[0x006F], 0x00);
    EXPECT_EQ(d.ram[0x0070], 5);
    EXPECT_EQ(d.cpu->PC, 0x0501);
    EXPECT_TRUE(d.iec_uses_lockstep());
}

TEST(DriveExec, DolphinDosDirectoryWaitsAreStepped) {
    TrueDriveRig rig;
    rig.load_rom(drivetest::rom16k({}));
    Drive15xx& d = rig.drive;
    d.dolphin_rom = true;
    d.directory_assist = true;
    d.soft_talk_override = true;  // the listing is prepared already
    const uint32_t cycles = d.cpu->cycle_count;
    d.cpu->PC = 0xC176;
    EXPECT_EQ(d.iec_step_cpu(), 1);
    EXPECT_EQ(d.cpu->PC, 0xC17A);
    EXPECT_EQ(d.cpu->cycle_count, cycles) << "no instruction ran";

    // The cable waits only while the directory load is under way.
    d.cpu->PC = 0xCFF5;
    d.iec_step_cpu();
    EXPECT_EQ(d.cpu->PC, 0xCFF6);
    for (const uint8_t b : {0x28, 0xF0, 0x3F, 0x48, 0x60}) d.atn_command_log[d.atn_command_count++] = b;
    d.cpu->PC = 0xCFF5;
    EXPECT_EQ(d.iec_step_cpu(), 1);
    EXPECT_EQ(d.cpu->PC, 0xCFFD);
    d.cpu->PC = 0xC1C8;
    EXPECT_EQ(d.iec_step_cpu(), 1);
    EXPECT_EQ(d.cpu->PC, 0xC199);
}

TEST(DriveExec, The1581TakesItsQueueWhereItsDosWaits) {
    TrueDriveRig rig;
    rig.mount(disktest::Format::D81, DriveModel::D1581);
    rig.load_rom(rom32k());
    Drive15xx& d = rig.drive;
    ASSERT_EQ(d.model, DriveModel::D1581);

    // A TALK waits at $AC01: delivered in place of the instruction.
    d.fast_serial_queue = {0x48, 0x5F};
    const uint32_t cycles = d.cpu->cycle_count;
    d.cpu->PC = 0xAC01;
    d.iec_step_cpu();
    EXPECT_EQ(d.cpu->PC, 0xAC04);
    EXPECT_EQ(d.cpu->A, 0x48);
    EXPECT_EQ(d.ram[0x0054], 0x48);
    EXPECT_EQ(d.last_burst_byte, 0x48);
    EXPECT_TRUE(d.burst_byte_pending);
    EXPECT_EQ(d.cpu->cycle_count, cycles);

    // An UNTALK at $AE42 in talk mode is dropped and the DOS goes on at $AEB5.
    d.ram[0x0053] = 0x62;
    d.cpu->A = 0x77;
    d.cpu->PC = 0xAE42;
    d.iec_step_cpu();
    EXPECT_TRUE(d.fast_serial_queue.empty());
    EXPECT_EQ(d.cpu->PC, 0xAEB6) << "the instruction at $AEB5 ran";
    EXPECT_EQ(d.cpu->A, 0);
    EXPECT_EQ(d.ram[0x0053], 0x60);
    EXPECT_EQ(d.ram[0x0051], 0x80);
    EXPECT_FALSE(d.burst_byte_pending);

    // The saved secondary comes back at $B0F7, every time one was saved.
    for (int i = 0; i < 6; ++i) {
        d.queue_saved_secondary = uint8_t(0x61 + i);
        d.ram[0x007B] = 1;
        d.ram[0x0053] = 0x60;
        d.cpu->PC = 0xB0F7;
        d.iec_step_cpu();
        EXPECT_EQ(d.ram[0x0053], 0x61 + i);
        EXPECT_EQ(d.queue_saved_secondary, 0);
    }
}

// The soft DOS holds the directory on channel 0 when the KERNAL asks a
// stock 1541 for a file: the file the KERNAL named is talked instead.
TEST(DriveExec, AStock1541TalksTheFileTheKernalOpened) {
    TrueDriveRig rig;
    rig.mount(disktest::Format::D64, DriveModel::D1541, false, 0);
    std::string error;
    ASSERT_TRUE(rig.image.save_prg_file("PROG", {0x01, 0x08, 0x60}, &error)) << error;
    ASSERT_TRUE(rig.image.save_to_file(rig.image_path, &error)) << error;
    ASSERT_TRUE(rig.drive.mount_image(rig.image_path, false));
    rig.load_rom(drivetest::rom16k({}));
    Drive15xx& d = rig.drive;
    ASSERT_TRUE(d.open_host_channel_direct(0, "$"));
    ASSERT_TRUE(d.soft_backend.channel(0)->is_directory);
    d.filename_request = [] { return std::string("PROG"); };
    for (const uint8_t b : {0x28, 0xF0, 0x3F, 0x48, 0x60}) d.atn_command_log[d.atn_command_count++] = b;
    d.iec_step_cpu();
    const DriveSoftBackend::ChannelState* load = d.soft_backend.channel(0);
    ASSERT_TRUE(load->open);
    EXPECT_FALSE(load->is_directory);
    EXPECT_EQ(load->data, (std::vector<uint8_t>{0x01, 0x08, 0x60}));
    EXPECT_TRUE(d.soft_backend.talk_active);
    EXPECT_TRUE(d.talking);
    EXPECT_TRUE(d.talk_started) << "the soft talker takes the bus";
}
