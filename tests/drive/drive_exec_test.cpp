// The drive run against the machine's clock: catching up in lockstep and in
// bursts, the SOFT model's execute jobs, and the assists at the ROMs' own
// addresses, on ROMs of NOPs.
#include <gtest/gtest.h>

#include <vector>

#include "core/cpu/cpu6502.h"
#include "core/drive/drive15xx.h"
#include "drive/drive_fixtures.h"
#include "drive/disk_fixtures.h"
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

namespace {

struct WaitLoopCase {
    const char* name;
    std::vector<uint8_t> code;
    uint16_t irq_vector;
};

// VIA 2: motor on, CA2 high so BYTE READY sets V.
#define MOTOR_ON 0xA9, 0x04, 0x8D, 0x00, 0x1C, 0xA9, 0x0F, 0x8D, 0x02, 0x1C, 0xA9, 0x0E, 0x8D, 0x0C, 0x1C

std::vector<uint8_t> at_c0fe(std::vector<uint8_t> code, const std::vector<uint8_t>& tail) {
    code.resize(0xFE, 0xEA);
    code.insert(code.end(), tail.begin(), tail.end());
    return code;
}

}  // namespace

// One pass of a `BVC *` wait is taken without the processor's step where
// nothing else can happen in it; with the shortcut off the drive must run
// the same instructions at the same cycles: bytes read off the disk, an
// interrupt taken in the wait, a loop across a page boundary, a loop in RAM,
// loads (run whole as well) from every part of the map.
TEST(DriveExec, TheWaitLoopShortcutMatchesTheFullStep) {
    const WaitLoopCase cases[] = {
        {"bytes off the disk", {MOTOR_ON, 0xB8, 0x50, 0xFE, 0xAD, 0x01, 0x1C, 0x4C, 0x0F, 0xC0}, 0xC000},
        {"timer interrupts in the wait",
         {0xA9, 0xFF, 0x8D, 0x04, 0x1C, 0xA9, 0x40, 0x8D, 0x0B, 0x1C, 0xA9, 0xC0, 0x8D, 0x0E, 0x1C, 0xA9, 0x01, 0x8D,
          0x05, 0x1C, 0x58, 0xB8, 0x50, 0xFE, 0x4C, 0x15, 0xC0, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xAD, 0x04, 0x1C, 0x40},
         0xC020},
        {"a loop across a page", at_c0fe({MOTOR_ON, 0x4C, 0xFE, 0xC0}, {0x50, 0xFE, 0xB8, 0xAD, 0x01, 0x1C, 0x4C, 0xFE, 0xC0}),
         0xC000},
        {"a loop in RAM",
         {MOTOR_ON, 0xA9, 0x50, 0x8D, 0x00, 0x03, 0xA9, 0xFE, 0x8D, 0x01, 0x03, 0xA9, 0x4C, 0x8D, 0x02, 0x03, 0xA9, 0x28,
          0x8D, 0x03, 0x03, 0xA9, 0xC0, 0x8D, 0x04, 0x03, 0xB8, 0x4C, 0x00, 0x03},
         0xC000},
        {"loads from every part of the map",
         {MOTOR_ON, 0xB8, 0x50, 0xFE, 0xAD, 0x01, 0x00, 0xAD, 0x00, 0x03, 0xAD, 0x00, 0xC0, 0xAD, 0x00, 0x18, 0xAD,
          0x01, 0x1C, 0xAD, 0x00, 0x40, 0x4C, 0x0F, 0xC0},
         0xC000},
    };
    for (const WaitLoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rom = drivetest::rom16k(c.code);
        rom[0x3FFE] = uint8_t(c.irq_vector);
        rom[0x3FFF] = uint8_t(c.irq_vector >> 8);
        TrueDriveRig fast, full;
        std::vector<uint64_t> traces[2];
        int k = 0;
        for (TrueDriveRig* rig : {&fast, &full}) {
            rig->mount(disktest::Format::D64);
            rig->load_rom(rom);
            Cpu& cpu = *rig->drive.cpu;
            std::vector<uint64_t>& trace = traces[k++];
            cpu.instruction_hook = [&cpu, &trace](uint16_t pc) {
                trace.push_back(uint64_t(pc) | uint64_t(cpu.A) << 16 | uint64_t(cpu.flags()) << 24 |
                                uint64_t(cpu.cycle_count) << 32);
            };
        }
        full.drive.wait_loop_shortcut = false;
        for (int i = 0; i < 30000; ++i) {
            fast.cycle();
            full.cycle();
        }
        EXPECT_EQ(traces[0], traces[1]);
        EXPECT_GT(traces[0].size(), 5000u);
        const Cpu& a = *fast.drive.cpu;
        const Cpu& b = *full.drive.cpu;
        EXPECT_EQ(a.PC, b.PC);
        EXPECT_EQ(a.cycle_count, b.cycle_count);
        EXPECT_EQ(a.flags(), b.flags());
        EXPECT_EQ(a.irq_pending, b.irq_pending);
        EXPECT_EQ(a.current_opcode_pc, b.current_opcode_pc);
        EXPECT_EQ(a.operand, b.operand);
        EXPECT_EQ(fast.drive.via2.ifr, full.drive.via2.ifr);
    }
}
