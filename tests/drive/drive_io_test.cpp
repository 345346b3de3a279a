// The true drive's memory map: the DOS job queue served against the image,
// the models' maps and ROM windows, VIA 1's view of the serial bus, and the
// RAM adjustments of the serial assists.
#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu/cpu6502.h"
#include "core/drive/gcr.h"
#include "core/drive/gcr_sector_index.h"
#include "core/drive/iec_bus.h"
#include "support/paths.h"
#include "true_drive_rig.h"

namespace {

using disktest::Format;
using disktest::sector_bytes;
using drivetest::TrueDriveRig;

// Tests the drive's DOS job queue, answered from the mounted image when the CPU reads a job code.
// It also covers the address decoding and ROM windows of each model, VIA 1 port B's view of the
// serial bus and its ATNA gate, the RAM writes the serial assists alter, and VIA 2's timer
// interrupt. Each test builds a fresh rig or drive. ram_bytes copies a RAM slice for comparison.
// queue_job stores track and sector before the code, so the job is complete when its code byte is
// polled. Jobs are answered only after the rig enables them.
std::vector<uint8_t> ram_bytes(const Drive15xx& drive, size_t from, size_t count = 256) {
    return std::vector<uint8_t>(drive.ram.begin() + long(from), drive.ram.begin() + long(from + count));
}

// Job n's code sits at $00+n, its track at $06+2n and its sector at $07+2n; job 2 uses $02, $0A
// and $0B.
void queue_job(Drive15xx& drive, int job, uint8_t code, uint8_t track, uint8_t sector) {
    drive.ram[size_t(0x06 + 2 * job)] = track;
    drive.ram[size_t(0x07 + 2 * job)] = sector;
    drive.ram[size_t(job)] = code;
}

// The job code is served by reading it back. Job n's buffer is at $0300+$100*n, so job 2 fills
// $0500. The answer 1 replaces the code, and $3F, $80 and $81 record the job number, track and
// sector.
TEST(DriveJobs, ReadFillsTheBufferAndTheDosVariablesAtTheFirstPoll) {
    TrueDriveRig rig;
    rig.mount(Format::D64);
    Drive15xx& drive = rig.drive;
    queue_job(drive, 2, 0x80, 18, 1);
    EXPECT_EQ(drive.read_byte(2), 0x80) << "no service before the DOS enables its ATN interrupt";

    rig.enable_jobs();
    EXPECT_EQ(drive.read_byte(2), 1);
    EXPECT_EQ(ram_bytes(drive, 0x0500), sector_bytes(rig.image, 18, 1));
    EXPECT_EQ(drive.ram[0x02], 1);
    EXPECT_EQ(drive.ram[0x3F], 2);
    EXPECT_EQ(drive.ram[0x80], 18);
    EXPECT_EQ(drive.ram[0x81], 1);
}

// Codes the service leaves alone read back as stored; served ones answer.
TEST(DriveJobs, CodesAndTracksThatAreNotServedAndTheMechanicalJobs) {
    // answer is the byte read back at the code's address. stepper_after is the stepper position,
    // four per track, so track 18 is 72, a BUMP ends at 4 (track 1) and a seek to 35 at 140.
    struct Case {
        uint8_t code, track, sector;
        uint8_t answer;
        int32_t stepper_after;
    };
    const Case cases[] = {
        {0xF0, 18, 0, 0xF0, 72},  // not a job code
        {0xE0, 18, 0, 0xE0, 72},  // execute: the drive's own loop runs the buffer
        {0x80, 0, 0, 0x80, 72},   // track 0: left to the DOS
        {0x80, 36, 0, 0x80, 72},  // beyond the D64's 35 tracks
        {0x80, 18, 19, 5, 72},    // no sector 19 on track 18
        {0x90, 18, 19, 1, 72},    // a write to no sector does nothing
        {0xC0, 18, 0, 1, 4},      // BUMP: against the stop
        {0xB0, 35, 0, 1, 140},    // SEEK
    };
    // Each case gets a fresh rig so the head starts at 72 and the image is untouched by the case
    // before.
    for (const Case& c : cases) {
        TrueDriveRig rig;
        rig.mount(Format::D64);
        rig.enable_jobs();
        queue_job(rig.drive, 0, c.code, c.track, c.sector);
        EXPECT_EQ(rig.drive.read_byte(0), c.answer) << std::hex << int(c.code);
        EXPECT_EQ(rig.drive.ram[0], c.answer);
        EXPECT_EQ(rig.drive.stepper_position, c.stepper_after) << std::hex << int(c.code);
        // No case changes the image, not even the write aimed at sector 19.
        EXPECT_EQ(rig.drive.d64->data, rig.image.data);
        EXPECT_FALSE(rig.drive.d64->modified);
    }
}

// On a raw image's scanned track a sector the scan did not find is answered
// by the one passing the head, and $81 says which it was.
TEST(DriveJobs, AReadOnARawTrackTakesTheSectorUnderTheHead) {
    TrueDriveRig rig;
    D64Image sectors = disktest::formatted(Format::D64, "raw", "xy");
    disktest::fill_sectors(sectors, 3);
    std::map<int, gcr::TrackData> tracks = disktest::encode_all(sectors);
    const size_t sector_bytes_on_track_18 = 364 + 17;
    tracks[34][5 * sector_bytes_on_track_18 + 10] = 0x00;  // sector 5's header mark
    const std::string path = rig.dir.file("raw.g64");
    vantrel::test::write_file(path, disktest::g64_file(false, 84, tracks));
    ASSERT_TRUE(rig.drive.mount_image(path, false));
    ASSERT_FALSE(rig.drive.sector_index->tracks[18].present[5]);
    rig.enable_jobs();

    // Sector 5 is missing, so the read takes whatever sector passes the head next into job 0's
    // buffer at $0300.
    queue_job(rig.drive, 0, 0x80, 18, 5);
    EXPECT_EQ(rig.drive.read_byte(0), 1);
    EXPECT_EQ(rig.drive.ram[0x81], 0) << "the first sector after the head's start";
    EXPECT_EQ(ram_bytes(rig.drive, 0x0300), sector_bytes(sectors, 18, 0));
    // The same missing sector asked again yields sector 1, because serving the first read moved
    // the head past sector 0's data.
    queue_job(rig.drive, 0, 0x80, 18, 5);
    EXPECT_EQ(rig.drive.read_byte(0), 1);
    EXPECT_EQ(rig.drive.ram[0x81], 1) << "the head has moved on";
    queue_job(rig.drive, 0, 0x80, 18, 7);
    EXPECT_EQ(rig.drive.read_byte(0), 1);
    EXPECT_EQ(rig.drive.ram[0x81], 7) << "a sector the scan found is read as asked";
}

// Code $A0 compares job 0's buffer at $0300 with the sector. It answers 1 on a match and 7 once
// byte $10 of the buffer is flipped.
TEST(DriveJobs, VerifyComparesTheBufferWithTheSectorAndNeverWrites) {
    TrueDriveRig rig;
    rig.mount(Format::D64);
    rig.enable_jobs();
    const std::vector<uint8_t> sector = sector_bytes(rig.image, 5, 3);
    std::copy(sector.begin(), sector.end(), rig.drive.ram.begin() + 0x0300);
    queue_job(rig.drive, 0, 0xA0, 5, 3);
    EXPECT_EQ(rig.drive.read_byte(0), 1);
    rig.drive.ram[0x0310] ^= 0xFF;
    queue_job(rig.drive, 0, 0xA0, 5, 3);
    EXPECT_EQ(rig.drive.read_byte(0), 7) << "verify error";
    EXPECT_EQ(rig.drive.d64->data, rig.image.data);
}

TEST(DriveJobs, WriteToAReadOnlyImageAnswersWriteProtect) {
    TrueDriveRig rig;
    // The third argument mounts the image read-only. A write job answers 8, and neither the image
    // in memory nor its file changes after eject.
    rig.mount(Format::D64, DriveModel::D1541, true);
    rig.enable_jobs();
    std::fill_n(rig.drive.ram.begin() + 0x0300, 256, uint8_t(0x42));
    queue_job(rig.drive, 0, 0x90, 1, 0);
    EXPECT_EQ(rig.drive.read_byte(0), 8);
    EXPECT_EQ(rig.drive.d64->data, rig.image.data);
    rig.drive.eject_image();
    D64Image after;
    ASSERT_TRUE(after.loadFromFile(rig.image_path, nullptr));
    EXPECT_EQ(after.data, rig.image.data);
}

// A directory sector written by a job: files left open get their closed
// bit, the surface is encoded again, and the image reaches its file.
TEST(DriveJobs, WriteOnTheDirectoryTrackClosesEntriesAndReachesTheFile) {
    TrueDriveRig rig;
    rig.mount(Format::D64, DriveModel::D1541, false, 0);
    rig.enable_jobs();
    Drive15xx& drive = rig.drive;
    ASSERT_NE(drive.track_controller.prepare_active_track_for_rotation(drive.d64.get()), nullptr);
    ASSERT_FALSE(drive.track_cache[36].empty());

    uint8_t* dir = drive.ram.data() + 0x0300;
    std::memset(dir, 0, 256);
    // Builds 32-byte directory entries at 32*i: type at +2, first track at +3, and a name at +5
    // padded with $A0 to 16 bytes.
    auto entry = [&](int i, uint8_t type, uint8_t track, const char* name) {
        uint8_t* e = dir + 32 * i;
        e[2] = type;
        e[3] = track;
        std::memset(e + 5, 0xA0, 16);
        std::memcpy(e + 5, name, std::strlen(name));
    };
    entry(0, 0x01, 17, "OPEN SEQ");    // closed by the write
    entry(1, 0x82, 17, "CLOSED");      // already closed
    entry(2, 0x00, 17, "SCRATCHED");   // no type
    entry(3, 0x02, 0, "NO BLOCKS");    // no first track
    entry(4, 0x02, 17, "");            // no name
    queue_job(drive, 0, 0x90, 18, 3);
    EXPECT_EQ(drive.read_byte(0), 1);

    const std::vector<uint8_t> stored = sector_bytes(*drive.d64, 18, 3);
    // Only the typed, named entry with a first track and bit 7 clear gains bit 7 ($01 becomes
    // $81); the others keep their type byte.
    EXPECT_EQ(stored[2], 0x81);
    EXPECT_EQ(stored[32 + 2], 0x82);
    EXPECT_EQ(stored[64 + 2], 0x00);
    EXPECT_EQ(stored[96 + 2], 0x02);
    EXPECT_EQ(stored[128 + 2], 0x02);
    EXPECT_TRUE(drive.track_cache[36].empty()) << "track 18 is encoded again from the image";

    drive.eject_image();
    D64Image after;
    ASSERT_TRUE(after.loadFromFile(rig.image_path, nullptr));
    EXPECT_EQ(sector_bytes(after, 18, 3), stored);
}

TEST(DriveJobs, TheSecondSideOfA1571) {
    TrueDriveRig rig;
    rig.mount(Format::D71, DriveModel::D1571);
    rig.enable_jobs();
    Drive15xx& drive = rig.drive;
    // $1803 is VIA 1's DDRA: bit 2 is made an output and then set through port A, selecting the
    // second side.
    drive.write_byte(0x1803, 0x04);  // VIA 1 PA2 drives the head select
    drive.write_byte(0x1801, 0x04);
    ASSERT_TRUE(drive.side_select);

    queue_job(drive, 0, 0xB0, 35, 0);
    EXPECT_EQ(drive.read_byte(0), 1);
    // On side 2 the DOS sees track 35 as 35+35 = 70 in $80, while the head stands at 140, the same
    // place as track 35 of side 1.
    EXPECT_EQ(drive.ram[0x80], 70);
    EXPECT_EQ(drive.stepper_position, 140);
    EXPECT_EQ(drive.current_track, 35);
    EXPECT_EQ(drive.half_track, 140);

    // Track 1 on the second side reads image track 36 into job 1's buffer at $0400.
    queue_job(drive, 1, 0x80, 1, 4);
    EXPECT_EQ(drive.read_byte(1), 1);
    EXPECT_EQ(ram_bytes(drive, 0x0400), sector_bytes(rig.image, 36, 4));
    // A track of the second side by its own number is taken as it is.
    queue_job(drive, 1, 0x80, 40, 2);
    EXPECT_EQ(drive.read_byte(1), 1);
    EXPECT_EQ(ram_bytes(drive, 0x0400), sector_bytes(rig.image, 40, 2));
}

// A 16 KB ROM answers only from $C000 and $8000 reads $FF. A 32 KB ROM covers $8000 up, so offset
// 0 appears at $8000 and offset $4000 at $C000. Writes into ROM change nothing.
TEST(DriveMemoryMap, RomWindowsBySize) {
    TrueDriveRig rig;
    std::vector<uint8_t> rom16 = drivetest::rom16k({0x11, 0x22});
    rig.load_rom(rom16);
    EXPECT_EQ(rig.drive.read_byte(0x8000), 0xFF);
    EXPECT_EQ(rig.drive.read_byte(0xC000), 0x11);
    rig.drive.write_byte(0xC000, 0x99);
    EXPECT_EQ(rig.drive.read_byte(0xC000), 0x11);

    std::vector<uint8_t> rom32(32768, 0xEA);
    rom32[0] = 0x33;
    rom32[0x4000] = 0x44;
    rig.load_rom(rom32);
    EXPECT_EQ(rig.drive.read_byte(0x8000), 0x33);
    EXPECT_EQ(rig.drive.read_byte(0xC000), 0x44);
}

TEST(DriveMemoryMap, ChipsByModel) {
    // A default drive is a 1541; switching model in place changes only how addresses decode.
    Drive15xx drive;
    drive.fdc_track = 17;
    drive.fdc_status = 0x81;
    EXPECT_EQ(drive.read_byte(0x2001), 0xFF) << "nothing at $2000 on a 1541";
    EXPECT_EQ(drive.read_byte(0x1C03), 0x00) << "VIA 2's DDRA";

    drive.model = DriveModel::D1571;
    // Reading the track register twice gives the same value, so a read has no side effect on it.
    EXPECT_EQ(drive.read_byte(0x2001), 17);
    EXPECT_EQ(drive.read_byte(0x2001), 17);
    drive.write_byte(0x2000, 0x80);
    EXPECT_EQ(drive.fdc_command, 0x80);
    EXPECT_EQ(drive.fdc_status, 0x80) << "stored: bit 0 cleared, no command runs";
    EXPECT_EQ(drive.fdc_state, 0);
    // On the 1571, $0800 up reaches the same RAM as $0000 up: $0805 is byte $0005.
    drive.write_byte(0x0805, 0x5A);
    EXPECT_EQ(drive.ram[0x0005], 0x5A) << "the 1571's RAM mirror";
    EXPECT_EQ(drive.read_byte(0x0805), 0x5A);
    drive.write_byte(0x400C, 0x77);
    EXPECT_EQ(drive.read_byte(0x700C), 0x77) << "the 1571's CIA repeats through $7FFF";

    drive.model = DriveModel::D1581;
    drive.write_byte(0x1800, 0x12);
    EXPECT_EQ(drive.ram[0x1800], 0x12) << "8 KB of RAM, no VIA";
    EXPECT_EQ(drive.read_byte(0x6001), 17) << "the WD1770";
    EXPECT_EQ(drive.read_byte(0x2000), 0xFF);
}

// IecLines fields are ATN, CLK and DATA with 0 meaning pulled. Port B shows them inverted: bit 0
// is DATA in, bit 2 CLK in, bit 7 ATN in. Bits 5-6 hold the unit number minus 8, so 9 gives $20
// and 11 gives $60.
TEST(DriveSerialLines, Via1PortBShowsAtnAndTheDeviceJumpers) {
    Drive15xx drive;
    IecBus bus;
    bus.attach_device(&drive);
    bus.set_c64_output(IecLines{0, 1, 0}, 0);
    EXPECT_EQ(drive.read_byte(0x1800) & 0x85, 0x81) << "ATN and DATA in while the machine holds them";
    bus.set_c64_output(IecLines{1, 0, 1}, 0);
    EXPECT_EQ(drive.read_byte(0x1800) & 0x84, 0x04) << "CLK in";
    EXPECT_EQ(drive.read_byte(0x1800) & 0x60, 0x00) << "device 8";
    drive.unit_number = 9;
    EXPECT_EQ(drive.read_byte(0x1800) & 0x60, 0x20);
    drive.unit_number = 11;
    EXPECT_EQ(drive.read_byte(0x1800) & 0x60, 0x60);
}

// DDRB $1A makes bits 1 (DATA out), 3 (CLK out) and 4 (ATNA) outputs. DATA is pulled whenever
// asserted ATN and a set ATNA disagree, and released when they agree.
TEST(DriveSerialLines, AtnPullsDataThroughTheAtnaGate) {
    Drive15xx drive;
    IecBus bus;
    bus.attach_device(&drive);
    drive.write_byte(0x1802, 0x1A);  // DATA out, CLK out and ATNA driven
    drive.write_byte(0x1800, 0x00);  // ATNA low
    EXPECT_EQ(bus.bus_lines.data, 1);

    bus.set_c64_output(IecLines{0, 1, 1}, 0);
    // iec_tick lets the drive see the new ATN level before the gate is checked.
    drive.iec_tick();
    EXPECT_EQ(bus.bus_lines.data, 0) << "ATN asserted with ATNA 0";
    drive.write_byte(0x1800, 0x10);
    EXPECT_EQ(bus.bus_lines.data, 1) << "ATNA set: acknowledged";
    drive.write_byte(0x1800, 0x18);
    EXPECT_EQ(bus.bus_lines.clk, 0) << "CLK out";
    bus.set_c64_output(IecLines{1, 1, 1}, 0);
    drive.iec_tick();
    EXPECT_EQ(bus.bus_lines.data, 0) << "released ATN with ATNA 1";
}

// The soft protocol's ATN acknowledge, on a drive whose outputs it assists.
TEST(DriveSerialLines, TheAtnAcknowledgeEndsWhenTheMachineRaisesClk) {
    Drive15xx drive;
    IecBus bus;
    bus.attach_device(&drive);
    // The machine pulls ATN and CLK.
    bus.set_c64_output(IecLines{0, 0, 1}, 0);
    // Set under ATN: an ATN assertion ends every assisted transfer.
    drive.soft_talk_override = true;
    drive.read_byte(0x1800);
    drive.atn_ack_hold = true;
    // A large timer keeps the hold from expiring on its own, so only the machine's release of CLK
    // can end it.
    drive.atn_ack_timer = 100000;
    drive.update_bus_lines(0);
    EXPECT_EQ(bus.bus_lines.data, 0);
    // CLK released by the machine; the next port B read notices it, drops the hold and DATA, and
    // marks CLK for release.
    bus.set_c64_output(IecLines{0, 1, 1}, 0);
    drive.read_byte(0x1800);
    EXPECT_FALSE(drive.atn_ack_hold);
    EXPECT_EQ(bus.bus_lines.data, 1);
    EXPECT_TRUE(drive.atn_ack_release_clk);
}

// Each step sets one assist flag or program counter, writes through write_byte, and clears the
// flag again so the next step sees only its own adjustment.
TEST(DriveRam, AdjustmentsOfTheAssistsAndTheDosStart) {
    Drive15xx drive;
    drive.directory_assist = true;
    // With the directory assist on, $0200 reads '$' and $0085 reads 18, and a write of $05 to
    // $0084 is stored as $E0.
    EXPECT_EQ(drive.read_byte(0x0200), '$');
    EXPECT_EQ(drive.read_byte(0x0085), 18);
    drive.write_byte(0x0084, 0x05);
    EXPECT_EQ(drive.ram[0x0084], 0xE0);
    drive.directory_assist = false;

    drive.listing_active = true;
    drive.ram[0x022B] = 3;
    drive.write_byte(0x022B, 0xFF);
    EXPECT_EQ(drive.ram[0x022B], 3) << "the listing keeps its channel";
    // During a listing a write to $00F3 keeps bit 7 set: $01 becomes $81.
    drive.write_byte(0x00F3, 0x01);
    EXPECT_EQ(drive.ram[0x00F3], 0x81);
    drive.listing_active = false;

    // With PC at $D06F a write to $0101 stores 0.
    drive.cpu->PC = 0xD06F;
    drive.write_byte(0x0101, 0x44);
    EXPECT_EQ(drive.ram[0x0101], 0);

    drive.ram[0x0101] = 0x11;
    drive.ram[0x0102] = 0x22;
    drive.cpu->PC = 0xC000;
    // Only a change of job code at $0000 clears $0101-$0102; writing $A0 after $90 leaves $0101
    // alone.
    drive.write_byte(0x0000, 0x90);
    EXPECT_EQ(drive.ram[0x0101], 0) << "a new job code: the stack bottom is cleared once";
    EXPECT_EQ(drive.ram[0x0102], 0);
    drive.ram[0x0101] = 0x11;
    drive.write_byte(0x0000, 0xA0);
    EXPECT_EQ(drive.ram[0x0101], 0x11);

    // With PC at $EB20 the first write to $0003 clears $0000-$0004. The second write of $80 stays,
    // because this clears once per reset.
    drive.cpu->PC = 0xEB20;
    drive.ram[1] = drive.ram[2] = 0x80;
    drive.write_byte(0x0003, 0x80);
    EXPECT_EQ(ram_bytes(drive, 0, 5), std::vector<uint8_t>(5, 0)) << "the DOS starts with an empty queue";
    drive.write_byte(0x0003, 0x80);
    EXPECT_EQ(drive.ram[3], 0x80) << "once per reset";
}

TEST(DriveInterrupts, TheVias) {
    Drive15xx drive;
    // IER $C0 sets bit 7 and enables T1's bit 6. Loading T1 with 1 (low then high) makes it
    // underflow within 2 ticks, raising IRQ. Reading T1 low at $1C04 clears the flag and drops the
    // line.
    drive.write_byte(0x1C0E, 0xC0);  // VIA 2: T1 interrupt enabled
    drive.write_byte(0x1C04, 0x01);
    drive.write_byte(0x1C05, 0x00);
    EXPECT_FALSE(drive.cpu->irq_line);
    drive.tick_mechanics(2);
    EXPECT_TRUE(drive.cpu->irq_line);
    drive.read_byte(0x1C04);
    EXPECT_FALSE(drive.cpu->irq_line);
}

}  // namespace
