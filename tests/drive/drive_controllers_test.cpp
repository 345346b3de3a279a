// The 1571's and the 1581's CIA and the 1581's WD1770, through the drive's
// memory map as the drive ROMs reach them.
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu/cpu6502.h"
#include "core/drive/iec_bus.h"
#include "true_drive_rig.h"

namespace {

using disktest::Format;
using disktest::sector_bytes;
using drivetest::TrueDriveRig;

// Base addresses in the drive map; the tests reach each chip's registers by offset from these.
constexpr uint16_t kCia = 0x4000;
constexpr uint16_t kFdc = 0x6000;

// Side 0 (PA0 high) and the motor on (PA2 low) through the 1581's CIA.
void select_side0_motor_on(Drive15xx& drive) {
    // Writing the direction register first makes PA0 and PA2 outputs, so the port A value that
    // follows drives those pins.
    drive.write_byte(kCia + 2, 0x05);
    drive.write_byte(kCia + 0, 0x01);
}

TEST(Wd1770, ReadSectorDeliversALogicalSectorByteByByte) {
    TrueDriveRig rig;
    rig.mount(Format::D81, DriveModel::D1581);
    Drive15xx& drive = rig.drive;
    select_side0_motor_on(drive);
    EXPECT_TRUE(drive.disk_spinning);
    // WD1770 registers by offset: 0 command/status, 1 track, 2 sector, 3 data; command 0x80 reads
    // one sector.
    drive.write_byte(kFdc + 1, 39);
    drive.write_byte(kFdc + 2, 1);
    drive.write_byte(kFdc + 0, 0x80);
    EXPECT_EQ(drive.fdc_status & 0x03, 0x03) << "busy, data request";

    std::vector<uint8_t> bytes;
    for (int i = 0; i < 256; ++i) {
        EXPECT_FALSE(drive.fdc_intrq) << i;
        bytes.push_back(drive.read_byte(kFdc + 3));
    }
    // Each 256-byte logical sector is delivered through the data register, one byte per read.
    EXPECT_EQ(bytes, sector_bytes(rig.image, 40, 0)) << "track 39 sector 1 side 0 is the image's 40/0";
    EXPECT_TRUE(drive.fdc_intrq) << "raised by the 256th byte";
    EXPECT_EQ(drive.fdc_status & 0x03, 0x00);
    // The controller's request reaches the processor's IRQ line only when the CIA next ticks.
    drive.tick_1581_cia(1);
    EXPECT_TRUE(drive.cpu->irq_line) << "at the CIA's next tick";
    EXPECT_EQ(drive.read_byte(kFdc + 0), 0x80) << "motor on, done";
    EXPECT_FALSE(drive.fdc_intrq) << "the status read takes the request";

    // Port A at 0 puts PA0 low for side 1 and keeps PA2 low so the motor stays on.
    drive.write_byte(kCia + 0, 0x00);  // side 1: sectors 10-19 of the image
    drive.write_byte(kFdc + 2, 10);
    drive.write_byte(kFdc + 0, 0x80);
    // On side 1, sector 10 maps to image sector 10 - 1 + 10 = 19, the first byte checked.
    EXPECT_EQ(drive.read_byte(kFdc + 3), sector_bytes(rig.image, 40, 19)[0]);
}

TEST(Wd1770, SectorsOutsideTheDiskAreNotFound) {
    // Track 80 and sectors 0 and 41 all lie outside the disk.
    const std::pair<uint8_t, uint8_t> cases[] = {{80, 1}, {0, 0}, {0, 41}};
    for (const auto& [track, sector] : cases) {
        TrueDriveRig rig;
        rig.mount(Format::D81, DriveModel::D1581);
        select_side0_motor_on(rig.drive);
        rig.drive.write_byte(kFdc + 1, track);
        rig.drive.write_byte(kFdc + 2, sector);
        rig.drive.write_byte(kFdc + 0, 0x88);
        // Record-not-found (0x10) is set while busy and data request stay clear, and the interrupt
        // is raised at once.
        EXPECT_EQ(rig.drive.fdc_status & 0x13, 0x10) << int(track) << "/" << int(sector);
        EXPECT_TRUE(rig.drive.fdc_intrq);
    }
}

TEST(Wd1770, WriteSectorStoresTheTwoHundredFiftySixthByte) {
    TrueDriveRig rig;
    rig.mount(Format::D81, DriveModel::D1581);
    Drive15xx& drive = rig.drive;
    select_side0_motor_on(drive);
    drive.write_byte(kFdc + 1, 2);
    drive.write_byte(kFdc + 2, 5);
    // Command 0xA0 writes a sector; data request stays up before each of the 256 bytes.
    drive.write_byte(kFdc + 0, 0xA0);
    std::vector<uint8_t> data(256);
    for (int i = 0; i < 256; ++i) {
        data[size_t(i)] = uint8_t(255 - i);
        EXPECT_TRUE(drive.fdc_status & 0x02) << i;
        drive.write_byte(kFdc + 3, data[size_t(i)]);
    }
    // Track 2 sector 5 on side 0 lands in image sector 3/4, the same mapping as for reads.
    EXPECT_EQ(sector_bytes(*drive.d64, 3, 4), data);
    EXPECT_TRUE(drive.fdc_intrq);
    EXPECT_EQ(drive.fdc_status & 0x03, 0x00);
    EXPECT_TRUE(drive.d64->modified) << "written back at eject";
}

TEST(Wd1770, AWriteProtectedDiskRefusesWritesAndShowsItInTheStatus) {
    TrueDriveRig rig;
    rig.mount(Format::D81, DriveModel::D1581, true);
    Drive15xx& drive = rig.drive;
    drive.write_byte(kFdc + 0, 0x00);  // RESTORE
    EXPECT_EQ(drive.read_byte(kFdc + 0), 0xC5) << "motor, track 0, busy and write protect";
    EXPECT_TRUE(drive.fdc_intrq) << "the type I command completes at its first status read";
    EXPECT_EQ(drive.read_byte(kFdc + 0), 0xC4);

    // On the protected disk the write sector command ends at once: only motor and write-protect
    // (0xC0) remain, with no busy.
    drive.write_byte(kFdc + 0, 0xA0);
    EXPECT_EQ(drive.fdc_status, 0xC0);
    EXPECT_TRUE(drive.fdc_intrq);
    EXPECT_TRUE(drive.cpu->irq_line);
    // Command 0xF0 is refused in the same way, with write protect in the status.
    drive.write_byte(kFdc + 0, 0xF0);
    EXPECT_EQ(drive.fdc_status & 0x40, 0x40);
}

TEST(Wd1770, TypeOneCommandsMoveTheHead) {
    Drive15xx drive;
    drive.model = DriveModel::D1581;
    // SEEK takes its target from the data register, so 10 goes there before the command.
    drive.write_byte(kFdc + 3, 10);
    drive.write_byte(kFdc + 0, 0x10);  // SEEK 10
    EXPECT_EQ(drive.fdc_cylinder, 10);
    EXPECT_EQ(drive.fdc_track, 10);
    // fdc_cylinder is where the head is, and fdc_track the track register; bit 0x10 of a STEP
    // makes the register follow.
    drive.write_byte(kFdc + 0, 0x50);  // STEP IN, track follows
    EXPECT_EQ(drive.fdc_cylinder, 11);
    EXPECT_EQ(drive.fdc_track, 11);
    drive.write_byte(kFdc + 0, 0x20);  // STEP, the same way, track stays
    EXPECT_EQ(drive.fdc_cylinder, 12);
    EXPECT_EQ(drive.fdc_track, 11);
    // With verify, the head moves to 13 while the register stays 11, so seek error 0x10 is set.
    drive.write_byte(kFdc + 0, 0x24);  // with verify: the track register disagrees
    EXPECT_TRUE(drive.fdc_status & 0x10);
    drive.fdc_cylinder = 1;
    // Stepping out from cylinder 1 reaches 0, and the status shows track 0 (0x04).
    drive.write_byte(kFdc + 0, 0x60);  // STEP OUT to cylinder 0
    EXPECT_EQ(drive.fdc_cylinder, 0);
    EXPECT_TRUE(drive.fdc_status & 0x04);
    drive.disk_changed = true;
    // RESTORE also clears the disk-changed flag.
    drive.write_byte(kFdc + 0, 0x00);
    EXPECT_FALSE(drive.disk_changed);
}

TEST(Wd1770, ReadAddressCountsThroughTheSectorsOfEachDrive) {
    Drive15xx drive;
    drive.model = DriveModel::D1581;
    std::vector<uint8_t> sectors;
    for (int i = 0; i < 11; ++i) {
        drive.write_byte(kFdc + 0, 0xC0);
        std::vector<uint8_t> id;
        for (int b = 0; b < 6; ++b) id.push_back(drive.read_byte(kFdc + 3));
        // Of the six ID bytes, index 2 is the sector and index 3 the size code, where 1 means 256
        // bytes.
        EXPECT_EQ(id[3], 1) << "256-byte sectors";
        sectors.push_back(id[2]);
    }
    // Sectors run 1 to 10, then wrap back to 1.
    EXPECT_EQ(sectors, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1}));
    Drive15xx other;
    other.model = DriveModel::D1581;
    other.write_byte(kFdc + 0, 0xC0);
    EXPECT_EQ(other.fdc_sector, 1) << "each drive counts for itself";
    drive.reset();
    drive.write_byte(kFdc + 0, 0xC0);
    EXPECT_EQ(drive.fdc_sector, 1) << "and starts again at its reset";
}

TEST(Cia1581, TimerAReloadsFromItsLatch) {
    Drive15xx drive;
    drive.model = DriveModel::D1581;
    // ICR 0x81 enables the timer A interrupt; latch 3 then underflows every fourth tick, at cycles
    // 4, 8 and 12.
    drive.write_byte(kCia + 0x0D, 0x81);
    drive.write_byte(kCia + 4, 3);
    drive.write_byte(kCia + 5, 0);
    // Control 0x11 starts the timer and loads the latch into the counter.
    drive.write_byte(kCia + 0x0E, 0x11);  // start, load
    std::vector<int> flagged;
    for (int cycle = 1; cycle <= 12; ++cycle) {
        drive.tick_1581_cia(1);
        if (drive.cpu->irq_line) {
            flagged.push_back(cycle);
            // Each read of the ICR returns the timer flag with the IRQ bit (0x81) and clears the
            // line before the next underflow.
            EXPECT_EQ(drive.read_byte(kCia + 0x0D), 0x81);
        }
    }
    EXPECT_EQ(flagged, (std::vector<int>{4, 8, 12}));

    drive.write_byte(kCia + 0x0E, 0x00);
    drive.write_byte(kCia + 4, 0);
    drive.write_byte(kCia + 5, 0);
    drive.write_byte(kCia + 0x0E, 0x01);
    drive.tick_1581_cia(1);
    EXPECT_EQ(drive.cia1581_ta, 0xFFFF) << "latch 0 reloads $FFFF";

    // Control 0x19 adds one-shot mode; 70000 ticks pass the 65536-tick count from $FFFF, so one
    // underflow clears the start bit.
    drive.write_byte(kCia + 0x0E, 0x19);  // one-shot
    drive.tick_1581_cia(70000);
    EXPECT_EQ(drive.read_byte(kCia + 0x0E) & 0x01, 0) << "stopped after its underflow";
}

TEST(Cia1581, PortsShowTheJumpersTheDiskAndTheLines) {
    TrueDriveRig rig;
    rig.mount(Format::D81, DriveModel::D1581, true);
    Drive15xx& drive = rig.drive;
    EXPECT_EQ(drive.read_byte(kCia + 0) & 0xD8, 0x80) << "device 8, protected, disk changed";
    drive.disk_changed = false;
    drive.write_protect = false;
    drive.unit_number = 9;
    EXPECT_EQ(drive.read_byte(kCia + 0) & 0xD8, 0x48);

    IecBus bus;
    bus.attach_device(&drive);
    // Port B bits 0x85 reflect the bus lines, here with ATN and DATA low and CLK high (0x05).
    bus.set_c64_output(IecLines{0, 1, 0}, 0);
    EXPECT_EQ(drive.read_byte(kCia + 1) & 0x85, 0x05) << "ATN low, CLK high, DATA low";

    drive.fast_serial_queue.push_back(0x48);
    // With a byte queued and PC at $AE62, port B reads 0x84, whatever the lines show.
    drive.cpu->PC = 0xAE62;
    EXPECT_EQ(drive.read_byte(kCia + 1) & 0x85, 0x84) << "the queue stands in for the lines";
    // At $AE90 the ICR shows the serial flag, and reading the SDR hands out the queued byte and
    // empties the queue.
    drive.cpu->PC = 0xAE90;
    EXPECT_EQ(drive.read_byte(kCia + 0x0D) & 0x08, 0x08);
    EXPECT_EQ(drive.read_byte(kCia + 0x0C), 0x48);
    EXPECT_TRUE(drive.fast_serial_queue.empty());
}

TEST(Cia1571, AnInterruptEnabledOnAStandingFlagComesOneTickLate) {
    Drive15xx drive;
    drive.model = DriveModel::D1571;
    drive.cia1571_icr_flags = 0x08;
    // A flag that is already set and then enabled raises the IRQ only after one more mechanics
    // tick.
    drive.write_byte(kCia + 0x0D, 0x88);
    EXPECT_FALSE(drive.cpu->irq_line);
    drive.tick_mechanics(1);
    EXPECT_TRUE(drive.cpu->irq_line);
    // Reading the ICR returns the flag with the IRQ bit, drops the line and clears the flags, so a
    // second read gives 0.
    EXPECT_EQ(drive.read_byte(kCia + 0x0D), 0x88);
    EXPECT_FALSE(drive.cpu->irq_line);
    EXPECT_EQ(drive.read_byte(kCia + 0x0D), 0x00);
}

TEST(FastSerial, ABytesArrivalNeedsATNReleasedAndAFastDrive) {
    for (const DriveModel model : {DriveModel::D1581, DriveModel::D1571, DriveModel::D1541}) {
        Drive15xx drive;
        drive.model = model;
        drive.fast_serial = true;
        drive.atn_in = false;
        drive.inject_fast_serial_byte(0x21);
        // Both SDRs are ORed so that one check covers the model under test.
        EXPECT_EQ(drive.cia1581_sdr | drive.cia1571_sdr, 0) << "dropped under ATN";
        drive.atn_in = true;
        drive.inject_fast_serial_byte(0x21);
        const uint8_t taken = model == DriveModel::D1581 ? drive.cia1581_sdr : drive.cia1571_sdr;
        // A released ATN puts the byte in the 1571's or 1581's SDR; the 1541 drops it.
        EXPECT_EQ(taken, model == DriveModel::D1541 ? 0 : 0x21) << drive_startup::drive_model_name(model);
    }
    Drive15xx drive;
    drive.model = DriveModel::D1571;
    drive.inject_fast_serial_byte(0x21);
    EXPECT_EQ(drive.cia1571_sdr, 0) << "fast serial off";
    drive.fast_serial = true;
    drive.inject_fast_serial_byte(0x42);
    // The byte is latched at once, but the 1571's ICR serial flag (0x08) appears only after one
    // mechanics tick.
    EXPECT_EQ(drive.cia1571_icr_flags, 0) << "the serial flag follows a cycle later";
    drive.tick_mechanics(1);
    EXPECT_EQ(drive.cia1571_icr_flags, 0x08);
}

}  // namespace
