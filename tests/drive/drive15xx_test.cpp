/*
 * Exercises a Drive15xx from outside: each test builds a fresh drive, sets public fields directly
 * to choose a model, disk format, unit or processor state, then calls one method and checks fields
 * or return values. give_view supplies a mounted image of a chosen format, which the lockstep and
 * serial-trap decisions read. Tests that need real code load a ROM written to a temporary
 * directory by the drivetest helpers and call reset() afterwards, which points PC at the ROM and
 * sets its memory windows.
 */
#include "core/drive/drive15xx.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/drive/iec_bus.h"
#include "drive/drive_fixtures.h"
#include "support/temp_dir.h"

namespace {

using Format = D64Image::DiskFormat;

// Replaces any earlier image with a default D64Image whose only setting is its format, enough for
// decisions that look at format and mount state rather than sector data.
void give_view(Drive15xx& drive, Format format, bool mounted = true) {
    drive.d64 = std::make_unique<D64Image>();
    drive.d64->format = format;
    drive.disk_mounted = mounted;
}

TEST(Drive15xx, FreshDriveIsAnUnresetWithoutRom1541) {
    Drive15xx drive;
    EXPECT_EQ(drive.model, DriveModel::D1541);
    EXPECT_EQ(drive.device_number(), 8);
    EXPECT_TRUE(drive.iec_uses_lockstep());
    EXPECT_EQ(drive.rom_size, 0u);
    // With no ROM loaded, rom_size is zero and every ROM byte reads as 0xFF.
    for (uint8_t b : drive.rom) ASSERT_EQ(b, 0xFF);
    // No windows: the drive never reset its processor.
    EXPECT_EQ(drive.cpu->ram, nullptr);
    EXPECT_EQ(drive.cpu->SP, 0xFD);
    // These values are present from construction, before any reset has run.
    EXPECT_EQ(drive.cpu->cycle_count, 6u);
    EXPECT_FALSE(drive.auto_rom_select);
    EXPECT_EQ(drive.bus, nullptr);
    // A slot of -1 marks a drive on no bus; attach_device gives it slot 0 in the reset test.
    EXPECT_EQ(drive.bus_slot, -1);
    EXPECT_FALSE(drive.filename_request || drive.save_payload || drive.release_iec_lines || drive.deliver_program);
}

TEST(Drive15xx, ModelNames) {
    // Values outside the known models (7, 255) fall back to the SOFT name, as does 0.
    const std::pair<uint32_t, const char*> cases[] = {{0, "SOFT"},   {1, "1541"},    {2, "1571"},    {3, "1581"},
                                                      {4, "SD2IEC"}, {5, "FD-2000"}, {6, "FD-4000"}, {7, "SOFT"},
                                                      {255, "SOFT"}};
    for (const auto& [value, name] : cases) {
        EXPECT_STREQ(drive_startup::drive_model_name(DriveModel(value)), name) << value;
    }
}

TEST(Drive15xx, ResetState) {
    Drive15xx drive;
    drive.ram[0x123] = 7;
    drive.stepper_position = 100;
    drive.atn_seen = true;
    drive.atn_command_count = 3;
    drive.fast_serial_queue.push_back(0x28);
    // Reset clears RAM and the ATN bookkeeping but leaves the fast serial queue untouched.
    drive.reset();
    EXPECT_EQ(drive.ram[0x123], 0);
    EXPECT_TRUE(drive.via1.ifr & Via6522::kIrqCa1) << "released ATN makes CA1 fall";
    EXPECT_EQ(drive.via2.port_b_pins, 0xEF);
    // All three positions agree on track 18, at ratios of 1, 2 and 4: 18, 36 and 72.
    EXPECT_EQ(drive.stepper_position, 72);
    EXPECT_EQ(drive.stepper_phase, -1);
    EXPECT_EQ(drive.current_track, 18);
    EXPECT_EQ(drive.speed_zone, 2);
    EXPECT_EQ(drive.track_controller.active_half_track, 36);
    EXPECT_FALSE(drive.atn_seen);
    EXPECT_EQ(drive.atn_command_count, 0u);
    EXPECT_EQ(drive.fast_serial_queue.size(), 1u) << "the 1581 queue survives a reset";
}

TEST(Drive15xx, ResetWithRomMapsWindowsAndTakesTheBusClock) {
    vantrel::test::TempDir dir;
    Drive15xx drive;
    ASSERT_TRUE(drive.load_rom_file(drivetest::write_rom(dir.file("1541.bin"), drivetest::rom16k({}))));
    IecBus bus;
    uint64_t clock = 1000;
    bus.clock = &clock;
    bus.attach_device(&drive);
    EXPECT_EQ(drive.bus, &bus);
    EXPECT_EQ(drive.bus_slot, 0);
    drive.reset();
    EXPECT_EQ(drive.cpu->PC, 0xC000);
    EXPECT_EQ(drive.cpu->rom_base, 0xC000);
    EXPECT_EQ(drive.cpu->ram_mask, 0x07FF);
    // The offset is the bus clock minus the drive's own cycle count: 1000 - 6 = 994.
    EXPECT_EQ(drive.cycle_offset, 1000 - 6);
    EXPECT_EQ(drive.last_sync_cycle, 1000u);
    // With the bus clock at 2, the subtraction would give 2 - 6 = -4, so the offset is held at 0.
    clock = 2;
    drive.reset();
    EXPECT_EQ(drive.cycle_offset, 0) << "never negative";
}

// For SOFT, lockstep lasts only while PC is below the end of drive RAM, which depends on the
// format: $0800 for D64 and $2000 for D81.
TEST(Drive15xx, SoftLockstepOnlyWhileRunningDriveRam) {
    Drive15xx drive;
    drive.model = DriveModel::Soft;
    give_view(drive, Format::D64);
    drive.cpu->PC = 0x07FF;
    EXPECT_TRUE(drive.iec_uses_lockstep());
    drive.cpu->PC = 0x0800;
    EXPECT_FALSE(drive.iec_uses_lockstep());
    give_view(drive, Format::D81);
    drive.cpu->PC = 0x1FFF;
    EXPECT_TRUE(drive.iec_uses_lockstep());
    drive.cpu->PC = 0x2000;
    EXPECT_FALSE(drive.iec_uses_lockstep());
    // A real 1581 runs in lockstep wherever PC is, and at twice the IEC clock rate.
    drive.model = DriveModel::D1581;
    EXPECT_TRUE(drive.iec_uses_lockstep());
    EXPECT_EQ(drive.iec_clock_multiplier(), 2);
}

TEST(Drive15xx, NeedsSerialTraps) {
    struct Case {
        DriveModel model;
        int format;  // -1: no disk
        uint16_t unit;
        bool traps;
    };
    // Traps depend on model, format and unit together: a 1571 flips with its format, a 1541 with
    // its unit number, while SOFT and a disk-less 1581 trap and SD2IEC never does.
    const Case cases[] = {
        {DriveModel::Soft, -1, 8, true},  {DriveModel::D1581, -1, 8, true},
        {DriveModel::D1571, 0, 8, false}, {DriveModel::D1571, 1, 8, true},
        {DriveModel::D1571, -1, 8, false}, {DriveModel::D1541, 1, 8, false},
        {DriveModel::D1541, 0, 9, true},  {DriveModel::Sd2iec, -1, 8, false},
    };
    for (const Case& c : cases) {
        Drive15xx drive;
        drive.model = c.model;
        drive.unit_number = c.unit;
        if (c.format >= 0) give_view(drive, Format(c.format));
        EXPECT_EQ(drive.needs_serial_traps(), c.traps) << int(c.model) << " format " << c.format << " unit " << c.unit;
        // A drive on traps keeps off the lines.
        if (c.traps) {
            EXPECT_EQ(drive.iec_get_output(), IecLines{});
        }
    }
}

TEST(Drive15xx, DriveActive) {
    Drive15xx drive;
    drive.model = DriveModel::Soft;
    drive.disk_spinning = true;
    // For SOFT, only the ATN activity counter counts, not a spinning disk.
    EXPECT_FALSE(drive.iec_drive_active()) << "SOFT has no spinning disk to count";
    drive.atn_activity_cycles = 2;
    EXPECT_TRUE(drive.iec_drive_active());
    // Each iec_tick uses up one activity cycle, so two ticks bring the count from 2 to 0.
    drive.iec_tick();
    drive.iec_tick();
    EXPECT_FALSE(drive.iec_drive_active());
    drive.model = DriveModel::D1541;
    // The counter is now 0, so this activity comes from the spinning disk alone.
    EXPECT_TRUE(drive.iec_drive_active());
    drive.disk_spinning = false;
    drive.led_on = true;
    // The LED alone does not count; the motor bit does.
    EXPECT_FALSE(drive.iec_drive_active());
    drive.motor_bit = true;
    EXPECT_TRUE(drive.iec_drive_active());
}

TEST(Drive15xx, SubroutineRunner) {
    Drive15xx drive;
    drive.model = DriveModel::Soft;
    // LDA #$42; STA $0400; RTS at $0300.
    const uint8_t routine[] = {0xA9, 0x42, 0x8D, 0x00, 0x04, 0x60};
    std::copy(std::begin(routine), std::end(routine), drive.ram.begin() + 0x300);
    const uint16_t pc = drive.cpu->PC;
    ASSERT_TRUE(drive.run_subroutine(0x0300));
    EXPECT_EQ(drive.ram[0x400], 0x42);
    EXPECT_EQ(drive.cpu->PC, pc);
    EXPECT_EQ(drive.cpu->SP, 0xFD);
    // After the call, $6F/$70 hold $0300 low byte first, the address that was run.
    EXPECT_EQ(drive.ram[0x6F], 0x00);
    EXPECT_EQ(drive.ram[0x70], 0x03);

    // JMP $0310 for ever: given up after 1,024 steps, PC and S back.
    drive.ram[0x310] = 0x4C;
    drive.ram[0x311] = 0x10;
    drive.ram[0x312] = 0x03;
    // The endless jump returns false, yet PC and the stack pointer are restored as after a normal
    // return.
    EXPECT_FALSE(drive.run_subroutine(0x0310));
    EXPECT_EQ(drive.cpu->PC, pc);
    EXPECT_EQ(drive.cpu->SP, 0xFD);

    // A stack pointer of 1 also makes the runner return false, with PC still unchanged.
    drive.cpu->SP = 1;
    EXPECT_FALSE(drive.run_subroutine(0x0300));
    EXPECT_EQ(drive.cpu->PC, pc);
}

TEST(Drive15xx, LockstepStepsRunTheRom) {
    vantrel::test::TempDir dir;
    Drive15xx drive;
    ASSERT_TRUE(drive.load_rom_file(drivetest::write_rom(dir.file("1541.bin"), drivetest::rom16k(drivetest::kCountingLoop))));
    drive.reset();
    int cycles = 0;
    for (int i = 0; i < 10; ++i) cycles += drive.iec_step_cpu();
    EXPECT_EQ(drive.ram[0x10], 5);
    // The test expects ten steps to make five loop passes, each adding one 5-cycle and one 3-cycle
    // instruction: 5 × 8 = 40 cycles, the last step costing 3.
    EXPECT_EQ(cycles, 5 * (5 + 3));
    EXPECT_EQ(drive.last_step_cycles, 3u);

    // SOFT runs nothing outside drive RAM.
    drive.model = DriveModel::Soft;
    EXPECT_EQ(drive.iec_step_cpu(), 0);
}

TEST(Drive15xx, MemoryMapWithoutRomAndWithRom) {
    Drive15xx drive;
    drive.write_byte(0x0123, 0x5A);
    EXPECT_EQ(drive.read_byte(0x0123), 0x5A);
    // Before any reset the processor has no RAM pointer, so the address is not folded into RAM.
    EXPECT_EQ(drive.read_byte(0x0923), 0xFF) << "no mirror without the processor's direct paths";
    EXPECT_EQ(drive.read_byte(0xC000), 0xFF);

    vantrel::test::TempDir dir;
    std::vector<uint8_t> image(32768, 0x11);
    image[0] = 0x80;
    ASSERT_TRUE(drive.load_rom_file(drivetest::write_rom(dir.file("big.bin"), image)));
    EXPECT_EQ(drive.read_byte(0x8000), 0x80);
    // Loading the ROM maps RAM as well, and with the 0x07FF mask $0923 folds onto $0123 and reads
    // the 0x5A written earlier.
    EXPECT_EQ(drive.read_byte(0x0923), 0x5A);
    EXPECT_EQ(drive.cpu->load_byte(0x8000), 0x80) << "the new image is mapped at once";

    // A 16K image replaces the 32K one: $8000 goes back to 0xFF and the image starts at $C000.
    ASSERT_TRUE(drive.load_rom_file(drivetest::write_rom(dir.file("small.bin"), drivetest::rom16k({0x42}))));
    EXPECT_EQ(drive.read_byte(0x8000), 0xFF);
    EXPECT_EQ(drive.read_byte(0xC000), 0x42);
    EXPECT_EQ(drive.cpu->load_byte(0x8000), 0xFF);
}

TEST(Drive15xx, CaptureSaveData) {
    Drive15xx drive;
    // With no save_payload callback the capture is empty; once one is set, its bytes come back
    // unchanged.
    EXPECT_TRUE(drive.capture_soft_save_data().empty());
    drive.save_payload = [] { return std::vector<uint8_t>{0x01, 0x08, 0x60}; };
    EXPECT_EQ(drive.capture_soft_save_data(), (std::vector<uint8_t>{0x01, 0x08, 0x60}));
}

}  // namespace
