// The 1541's mechanics and its spinning surface: bit cells by speed zone,
// the stepper and its sounds, the motor's run-on, the read electronics
// (SYNC, BYTE READY, the read clock), writing, and the track controller.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/drive/drive_sound.h"
#include "core/cpu/cpu6502.h"
#include "core/drive/gcr_sector_index.h"
#include "true_drive_rig.h"

namespace {

using disktest::Format;
using disktest::sector_bytes;
using drivetest::TrueDriveRig;

// Tests the drive's turning surface and mechanics through VIA 2 writes and direct ticks. These
// cover bit cells timed in fixed point per speed zone, the stepper's positions and the sound
// chosen per step, and the motor's run-on. They also cover the read path that turns cells into
// SYNC, BYTE READY and port A bytes, and writing, with its flush into the image. The soft track
// controller's lazy encoding, weak bytes and sector scan are tested as well. The kVia2 constants
// are VIA 2 register addresses from $1C00. Helpers set port B, replace the track under the head
// and read its bit cursor. trace_cells records what VIA 2 and the CPU's overflow flag show after
// each cell.
constexpr uint16_t kVia2Orb = 0x1C00;
constexpr uint16_t kVia2Ora = 0x1C01;
constexpr uint16_t kVia2Ddrb = 0x1C02;
constexpr uint16_t kVia2Ddra = 0x1C03;
constexpr uint16_t kVia2Pcr = 0x1C0C;

// Port B drives the stepper, motor and LED (not the zone), motor on.
void motor_on(Drive15xx& drive) {
    // Bits 0-1 are the stepper phase and bit 2 the motor. ORB is written before DDRB, so when the
    // pins become outputs they already carry phase 0 and motor on.
    drive.write_byte(kVia2Orb, 0x04);
    drive.write_byte(kVia2Ddrb, 0x0F);
}

// The track under the head replaced by these bytes, the head at its start.
gcr::TrackData& put_track(Drive15xx& drive, const std::vector<uint8_t>& bytes) {
    // Replaces the cached track at the head's half-track and resets every half-track's cursor to
    // bit 0.
    gcr::TrackData& track = drive.track_cache[drive.half_track];
    track = bytes;
    drive.track_bit_positions.assign(drive.track_cache.size(), 0);
    return track;
}

// The head's bit position on its current half-track.
uint64_t cursor(const Drive15xx& drive) { return drive.track_bit_positions[drive.half_track]; }

TEST(DriveSurface, BitCellsInFixedPointByZone) {
    TrueDriveRig rig;
    rig.mount(Format::D64);
    Drive15xx& drive = rig.drive;
    motor_on(drive);
    // Position 4 is track 1, half-track 2, which lies in zone 3.
    drive.stepper_position = 4;
    drive.sync_active_track();
    ASSERT_EQ(drive.half_track, 2);
    ASSERT_EQ(drive.speed_zone, 3);

    // bit_phase counts 65536 per cycle. In zone 3 a cell lasts 3.25 cycles, so 10 cycles finish 3
    // cells (9.75 cycles) and leave 0.25*65536 = 16384. Three more cycles finish the fourth cell
    // exactly at 13.
    drive.advance_rotation(10);
    EXPECT_EQ(cursor(drive), 3u) << "3.25 cycles a cell";
    EXPECT_EQ(drive.bit_phase, 16384u) << "a quarter cycle left";
    drive.advance_rotation(3);
    EXPECT_EQ(cursor(drive), 4u);
    EXPECT_EQ(drive.bit_phase, 0u);
    EXPECT_EQ(drive.rotation_cycles, 13u);
}

TEST(DriveSurface, TheZoneFromTheDosOverridesTheTracksUntilTheNextStep) {
    TrueDriveRig rig;
    rig.mount(Format::D64);
    Drive15xx& drive = rig.drive;
    EXPECT_EQ(drive.speed_zone, 2) << "track 18";
    // $64 puts zone 3 on bits 5-6 with the motor on; DDRB $6F makes the zone lines outputs.
    drive.write_byte(kVia2Orb, 0x64);  // zone 3, motor
    drive.write_byte(kVia2Ddrb, 0x6F);
    EXPECT_EQ(drive.speed_zone, 3);
    EXPECT_TRUE(drive.speed_zone_from_via);
    drive.write_byte(kVia2Ddrb, 0x0F);  // the zone lines let go: the zone stays
    EXPECT_EQ(drive.speed_zone, 3);
    // Phase 0 to 1 moves 72 to 74, half-track 37. Stepping drops the VIA's zone and falls back to
    // the track's zone, 2.
    drive.write_byte(kVia2Orb, 0x65);  // a step inward
    EXPECT_EQ(drive.stepper_position, 74);
    EXPECT_FALSE(drive.speed_zone_from_via);
    EXPECT_EQ(drive.track_speed_zone, 2);
}

TEST(DriveMechanics, TheStepperFollowsThePhases) {
    struct Case {
        std::vector<uint8_t> phases;
        int32_t position;
    };
    // From 72, each move to the next phase shifts two positions, a half-track. Three steps give
    // 78, and 0,1,0 returns to 72. Jumping to the opposite phase leaves the head in place.
    const Case cases[] = {
        {{0, 1, 2, 3}, 78},  // three half-track steps inward
        {{0, 2}, 72},        // the opposite coil cannot move the head
        {{0, 3, 2, 1}, 66},  // outward
        {{0, 1, 0}, 72},
    };
    for (const Case& c : cases) {
        Drive15xx drive;
        drive.write_byte(kVia2Orb, c.phases[0]);
        drive.write_byte(kVia2Ddrb, 0x0F);
        for (size_t i = 1; i < c.phases.size(); ++i) drive.write_byte(kVia2Orb, c.phases[i]);
        EXPECT_EQ(drive.stepper_position, c.position) << c.phases.size();
        EXPECT_EQ(drive.current_track, c.position / 4);
        EXPECT_EQ(drive.half_track, c.position / 2);
    }
}

TEST(DriveMechanics, StepSoundsHeadBangAndSeeks) {
    Drive15xx drive;
    vantrel::DriveSoundCore sound;
    drive.drive_sound = &sound;
    uint64_t now = 5000;
    // The step clock is injected, so each step's time in ms is set by the lambda below.
    drive.step_clock_ms = [&] { return now; };
    drive.write_byte(kVia2Orb, 0x00);
    drive.write_byte(kVia2Ddrb, 0x0F);
    uint8_t phase = 0;
    auto step = [&](int direction, uint64_t at) {
        now = at;
        phase = uint8_t((phase + direction) & 3);
        drive.write_byte(kVia2Orb, phase);
    };

    // Head volume is 100 minus the track. Steps 20 ms apart start a burst, a step 10 ms into it
    // uses the seek sample, and a 70 ms pause resets the count.
    step(+1, 5000);  // to track 18, the first step
    EXPECT_EQ(sound.head_sample, vantrel::wave_stepping.data());
    EXPECT_EQ(sound.head_volume, 100 - 18);
    step(+1, 5020);  // 20 ms: a burst begins
    EXPECT_EQ(sound.head_sample, vantrel::wave_stepping.data());
    EXPECT_EQ(sound.step_burst_count, 1);
    step(+1, 5030);  // 10 ms into a burst: the seek click
    EXPECT_EQ(sound.head_sample, vantrel::wave_stepseek.data());
    EXPECT_EQ(sound.step_burst_count, 2);
    step(+1, 5100);
    EXPECT_EQ(sound.step_burst_count, 0);
    EXPECT_EQ(sound.head_sample, vantrel::wave_stepping.data());

    drive.stepper_position = 70;
    drive.sync_active_track();
    // From 70 a step outward lands on 68, track 17, and uses the second step sample.
    step(-1, 6000);  // to track 17
    EXPECT_EQ(sound.head_sample, vantrel::wave_stepping2.data());
    EXPECT_EQ(sound.head_volume, 100 - 17);

    drive.stepper_position = 4;
    drive.sync_active_track();
    // At 4 the head cannot go further out: the position stays and the head-bang plays at volume
    // 130.
    step(-1, 7000);
    EXPECT_EQ(drive.stepper_position, 4) << "against the stop";
    EXPECT_EQ(sound.head_sample, vantrel::wave_headbang.data());
    EXPECT_EQ(sound.head_volume, 130);
    EXPECT_EQ(sound.last_step_time_ms, 7000u);
}

TEST(DriveMechanics, TheSpindleRunsOnAfterTheMotorStops) {
    TrueDriveRig rig;
    rig.mount(Format::D64);
    Drive15xx& drive = rig.drive;
    vantrel::DriveSoundCore sound;
    drive.drive_sound = &sound;
    motor_on(drive);
    EXPECT_TRUE(drive.disk_spinning);
    EXPECT_TRUE(sound.motor_state);
    EXPECT_EQ(sound.motor_sample, vantrel::wave_spinup.data());

    // Motor off. The spindle keeps turning for 131,071 more cycles and stops on the 131,072nd,
    // when the spin-down sample is chosen.
    drive.write_byte(kVia2Orb, 0x00);
    drive.tick_mechanics(131071);
    EXPECT_TRUE(drive.disk_spinning);
    EXPECT_TRUE(sound.motor_state);
    drive.tick_mechanics(1);
    EXPECT_FALSE(drive.disk_spinning) << "131,072 cycles after the motor stopped";
    EXPECT_FALSE(sound.motor_state);
    EXPECT_EQ(sound.motor_sample, vantrel::wave_spindown.data());

    drive.eject_image();
    motor_on(drive);
    EXPECT_FALSE(drive.disk_spinning) << "nothing turns without a disk";
}

// One entry per cell. byte_ready holds the inverted level, so true means asserted. sync is true
// when port B bit 7 reads low.
struct CellTrace {
    std::vector<uint8_t> port_a;
    std::vector<bool> byte_ready;
    std::vector<bool> sync;
    std::vector<bool> overflow;
};

// One 4-cycle cell per call (zone 0), with what VIA 2 and the processor see after each.
CellTrace trace_cells(Drive15xx& drive, int cells) {
    CellTrace t;
    drive.speed_zone = 0;
    for (int i = 0; i < cells; ++i) {
        drive.cpu->V = false;
        drive.advance_rotation(4);
        t.port_a.push_back(drive.via2.port_a_pins);
        t.byte_ready.push_back(!drive.byte_ready_level);
        t.sync.push_back((drive.via2.port_b_pins & 0x80) == 0);
        t.overflow.push_back(drive.cpu->V);
    }
    return t;
}

// 4 bytes of $55 (cells 0-31), 40 one bits (cells 32-71), the given bytes from cell 72, then 20
// bytes of $55 so the trace never runs off the track.
std::vector<uint8_t> sync_then(std::vector<uint8_t> bytes) {
    std::vector<uint8_t> track(4, 0x55);
    track.insert(track.end(), 5, 0xFF);  // 40 one bits
    track.insert(track.end(), bytes.begin(), bytes.end());
    track.insert(track.end(), 20, 0x55);
    return track;
}

// A cycle that ends no bit cell takes a shortcut; a drive without it must
// agree cycle by cycle on the surface, the read electronics and the pins,
// through every speed zone, a track change, writing and the run-on after
// the motor stops.
TEST(DriveSurface, TheShortcutOfACycleWithoutABitCellMatchesTheFullPath) {
    TrueDriveRig fast_rig, full_rig;
    fast_rig.mount(Format::D64);
    full_rig.mount(Format::D64);
    // The full rig turns the shortcut off. Both get identical events and tick the same 1 or 2
    // cycles, about 180,000 cycles in all.
    full_rig.drive.rotation_shortcut = false;
    for (TrueDriveRig* rig : {&fast_rig, &full_rig}) motor_on(rig->drive);
    Drive15xx& fast = fast_rig.drive;
    Drive15xx& full = full_rig.drive;
    auto both = [&](auto&& change) {
        change(fast);
        change(full);
    };
    for (int cycle = 0; cycle < 120000; ++cycle) {
        // At cycles 5000, 25000 and so on the zone becomes (cycle/20000)&3, giving 0, 1, 2, 3, 0,
        // 1.
        if (cycle % 20000 == 5000) both([&](Drive15xx& d) { d.speed_zone = uint8_t((cycle / 20000) & 3); });
        if (cycle == 30000) both([](Drive15xx& d) {
            // +4 moves one whole track.
            d.stepper_position += 4;
            d.sync_active_track();
        });
        // DDRA $FF turns port A into outputs and starts writing; $00 at 70,000 ends it and
        // flushes.
        if (cycle == 60000) both([](Drive15xx& d) { d.write_byte(kVia2Ddra, 0xFF); });
        if (cycle == 70000) both([](Drive15xx& d) { d.write_byte(kVia2Ddra, 0x00); });
        // Motor off at cycle 100,000. Only about 45,000 cycles remain, fewer than the
        // 131,072-cycle run-on, so the surface keeps turning to the end.
        if (cycle == 100000) both([](Drive15xx& d) { d.write_byte(kVia2Orb, 0x00); });
        fast.tick_mechanics(1 + cycle % 2);
        full.tick_mechanics(1 + cycle % 2);
        ASSERT_EQ(fast.rotation_cycles, full.rotation_cycles) << "cycle " << cycle;
        ASSERT_EQ(fast.bit_phase, full.bit_phase) << "cycle " << cycle;
        ASSERT_EQ(fast.track_bit_positions, full.track_bit_positions) << "cycle " << cycle;
        ASSERT_EQ(fast.read_shift, full.read_shift) << "cycle " << cycle;
        ASSERT_EQ(fast.bit_clock, full.bit_clock) << "cycle " << cycle;
        ASSERT_EQ(fast.bit_counter, full.bit_counter) << "cycle " << cycle;
        ASSERT_EQ(fast.sync_found, full.sync_found) << "cycle " << cycle;
        ASSERT_EQ(fast.byte_ready_level, full.byte_ready_level) << "cycle " << cycle;
        ASSERT_EQ(fast.disk_spinning, full.disk_spinning) << "cycle " << cycle;
        ASSERT_EQ(fast.via2.port_a_pins, full.via2.port_a_pins) << "cycle " << cycle;
        ASSERT_EQ(fast.via2.port_b_pins, full.via2.port_b_pins) << "cycle " << cycle;
        ASSERT_EQ(fast.via2.ifr, full.via2.ifr) << "cycle " << cycle;
    }
    EXPECT_EQ(fast.track_cache, full.track_cache) << "what was written";
    // 180,000 cycles were ticked and the disk never stopped, so the count passes 170,000.
    EXPECT_GT(fast.rotation_cycles, 170000u);
}

TEST(DriveSurface, SyncByteReadyAndThePortAfterAHeaderMark) {
    TrueDriveRig rig;
    rig.mount(Format::D64);
    Drive15xx& drive = rig.drive;
    motor_on(drive);
    put_track(drive, sync_then({0x52, 0x5E}));
    const CellTrace t = trace_cells(drive, 100);

    // Ones in cells 31 (the gap's last bit) to 71: SYNC from the cell after
    // the tenth up to the one after the first 0 (cell 72, bit 0 of $52).
    for (int i = 0; i < 100; ++i) EXPECT_EQ(t.sync[size_t(i)], i >= 41 && i <= 72) << "cell " << i;
    // The search starts at cell 41, where SYNC begins, so a BYTE READY from the gap cannot count.
    int first = -1;
    for (int i = 41; i < 100 && first < 0; ++i) {
        if (t.byte_ready[size_t(i)]) first = i;
    }
    ASSERT_EQ(first, 79) << "the cell of the eighth bit after the SYNC";
    // $52's bits fill cells 72-79, so BYTE READY comes at 79 and the next byte's at 79+8 = 87,
    // each with V set.
    EXPECT_TRUE(t.overflow[79]);
    EXPECT_EQ(t.port_a[79], 0xA9) << "shifted right by one at the end of the BYTE READY cell";
    EXPECT_EQ(t.port_a[80], 0x52);
    EXPECT_FALSE(t.byte_ready[81]);
    EXPECT_TRUE(t.byte_ready[87]);
    EXPECT_TRUE(t.overflow[87]);
    EXPECT_EQ(t.port_a[87], 0x2F);
    EXPECT_EQ(t.port_a[88], 0x5E);
    EXPECT_TRUE(drive.via2.ifr & Via6522::kIrqCa1) << "BYTE READY reaches CA1";
}

TEST(DriveSurface, WithCa2LowNoByteReadyReachesTheProcessor) {
    TrueDriveRig rig;
    rig.mount(Format::D64);
    Drive15xx& drive = rig.drive;
    motor_on(drive);
    // PCR $0C sets CA2 to a held-low output. The IFR is cleared so the CA1 check below sees only
    // this trace.
    drive.write_byte(kVia2Pcr, 0x0C);  // CA2 held low
    drive.via2.ifr = 0;
    put_track(drive, sync_then({0x52, 0x5E}));
    const CellTrace t = trace_cells(drive, 100);
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(t.byte_ready[size_t(i)]) << i;
        EXPECT_FALSE(t.overflow[size_t(i)]) << i;
    }
    EXPECT_FALSE(drive.via2.ifr & Via6522::kIrqCa1);
    EXPECT_EQ(t.port_a[80], 0x52) << "the byte still stands on the port";
}

TEST(DriveSurface, TheFourthZeroInARowReadsAsAOne) {
    TrueDriveRig rig;
    rig.mount(Format::D64);
    Drive15xx& drive = rig.drive;
    motor_on(drive);
    // Cells read 1,0,0,0, then a fourth zero read as 1, then 1, giving 100011 in the low six bits.
    put_track(drive, {0x84, 0x00});  // 1 0 0 0 0 1 0 0, 0 ...
    trace_cells(drive, 6);
    EXPECT_EQ(drive.read_shift & 0x3F, 0b100011);
}

TEST(DriveSurface, WritingStoresBitsAndLeavingStoresTheJobBuffer) {
    TrueDriveRig rig;
    rig.mount(Format::D64);
    Drive15xx& drive = rig.drive;
    motor_on(drive);
    // Job 1 at track 18, sector 3, with its buffer at $0400 filled with i*7, is what the flush
    // stores.
    drive.ram[0x3F] = 1;
    drive.ram[0x80] = 18;
    drive.ram[0x81] = 3;
    for (int i = 0; i < 256; ++i) drive.ram[size_t(0x0400 + i)] = uint8_t(i * 7);
    const std::vector<uint8_t> buffer(drive.ram.begin() + 0x0400, drive.ram.begin() + 0x0500);
    ASSERT_NE(drive.track_controller.prepare_active_track_for_rotation(drive.d64.get()), nullptr);
    gcr::TrackData& track = drive.track_cache[36];
    // Bytes 102-103 of track 18 are zeroed so the written $FF is visible. The head starts at bit
    // 800, so 40 cells write bits 800-839, covering 816-831.
    track[102] = track[103] = 0x00;
    drive.track_bit_positions.assign(drive.track_cache.size(), 0);
    drive.track_bit_positions[36] = 800;

    // ORA is set before DDRA so the first written byte is $FF. Making port A outputs enters write
    // mode and reserves the write buffer.
    drive.write_byte(kVia2Ora, 0xFF);
    drive.write_byte(kVia2Ddra, 0xFF);
    EXPECT_TRUE(drive.write_mode);
    EXPECT_GE(drive.written_bytes.capacity(), 400u);
    trace_cells(drive, 40);
    EXPECT_EQ(track[102], 0xFF) << "bits 816-831 written";
    EXPECT_EQ(track[103], 0xFF);
    ASSERT_FALSE(drive.written_bytes.empty());
    EXPECT_EQ(drive.written_bytes.back(), 0xFF);

    // Leaving write mode stores the job buffer, not the raw written bits, into the image sector,
    // and drops the cached track.
    drive.write_byte(kVia2Ddra, 0x00);
    EXPECT_FALSE(drive.write_mode);
    EXPECT_TRUE(drive.written_bytes.empty());
    EXPECT_EQ(sector_bytes(*drive.d64, 18, 3), buffer);
    EXPECT_TRUE(drive.track_cache[36].empty()) << "encoded again from the image";

    drive.eject_image();
    D64Image after;
    ASSERT_TRUE(after.loadFromFile(rig.image_path, nullptr));
    EXPECT_EQ(sector_bytes(after, 18, 3), buffer) << "the changed image reaches its file";
}

TEST(DriveSurface, AFlushStoresNothingOnAReadOnlyDiskOrForABadJob) {
    // Neither a write-protected image nor a job number past the queue (5) stores anything, yet the
    // pending bytes are cleared in both cases.
    for (const bool protect : {true, false}) {
        TrueDriveRig rig;
        rig.mount(Format::D64, DriveModel::D1541, protect);
        Drive15xx& drive = rig.drive;
        drive.ram[0x3F] = protect ? 0 : 5;  // job 5 does not exist
        drive.ram[0x80] = 18;
        drive.ram[0x81] = 3;
        drive.written_bytes = {1, 2, 3};
        drive.flush_gcr_write_buffer();
        EXPECT_TRUE(drive.written_bytes.empty());
        EXPECT_EQ(drive.d64->data, rig.image.data);
    }
}

TEST(DriveTrackController, TracksAreEncodedLazilyAndOnlyWhereTheyExist) {
    TrueDriveRig rig;
    rig.mount(Format::D64, DriveModel::D1541, false, 0);
    Drive15xx& drive = rig.drive;
    DriveSoftTrackController& c = drive.track_controller;
    bool encoded = false;
    // The first call encodes track 18, 7239 bytes, and reports it; the second finds it cached.
    gcr::TrackData* track = c.prepare_active_track_for_rotation(drive.d64.get(), &encoded);
    ASSERT_NE(track, nullptr);
    EXPECT_TRUE(encoded);
    EXPECT_EQ(track->size(), 7239u) << "track 18";
    c.prepare_active_track_for_rotation(drive.d64.get(), &encoded);
    EXPECT_FALSE(encoded) << "kept in the cache";

    // Odd half-tracks are prepared as empty tracks.
    c.active_half_track = 37;
    track = c.prepare_active_track_for_rotation(drive.d64.get(), &encoded);
    ASSERT_NE(track, nullptr);
    EXPECT_TRUE(track->empty()) << "no odd half-tracks on a sector image";

    // Track 36 is beyond a D64: the head stands over nothing, and the
    // encoder is not asked again every cycle.
    drive.stepper_position = 144;
    drive.sync_active_track();
    ASSERT_EQ(c.active_half_track, 72);
    EXPECT_EQ(c.prepare_active_track_for_rotation(drive.d64.get()), nullptr);
    EXPECT_EQ(c.unencodable_half_track, 72);
    motor_on(drive);
    drive.advance_rotation(1000);
    EXPECT_EQ(drive.rotation_cycles, 0u) << "the surface does not turn there";
}

TEST(DriveTrackController, WeakBytesChangeWithTheRevolution) {
    TrueDriveRig rig;
    rig.mount(Format::D64, DriveModel::D1541, false, 0);
    DriveSoftTrackController& c = rig.drive.track_controller;
    ASSERT_NE(c.prepare_active_track_for_rotation(rig.drive.d64.get()), nullptr);
    const gcr::TrackData& track = rig.drive.track_cache[36];
    // Bytes 100-115 of half-track 36 become weak under the given seed. Bytes 99 and 116 stay as
    // stored, and the second argument is the revolution.
    c.set_runtime_weak_region(36, 100, 16, 0xDEAD0024);

    EXPECT_EQ(c.active_track_byte_with_runtime_weak_regions(99, 0), track[99]);
    EXPECT_EQ(c.active_track_byte_with_runtime_weak_regions(116, 0), track[116]);
    int differ = 0;
    for (uint64_t i = 100; i < 116; ++i) {
        const uint8_t now = c.active_track_byte_with_runtime_weak_regions(i, 4);
        EXPECT_EQ(c.active_track_byte_with_runtime_weak_regions(i, 4), now) << "the same within a revolution";
        if (c.active_track_byte_with_runtime_weak_regions(i, 5) != now) ++differ;
    }
    // More than half of the 16 bytes must change between revolutions 4 and 5.
    EXPECT_GT(differ, 8);
    // h = 4 * $9E3779B9 ^ 100 ^ (36 << 24) ^ $DEAD0024, then the mix.
    uint32_t h = 4u * 0x9E3779B9u ^ 100u ^ (36u << 24) ^ 0xDEAD0024u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    // The weak byte is the low byte of the mixed hash of revolution 4, byte 100, half-track 36 and
    // the seed.
    EXPECT_EQ(c.active_track_byte_with_runtime_weak_regions(100, 4), uint8_t(h));
}

TEST(DriveTrackController, TheNextScannedSectorUnderTheHead) {
    TrueDriveRig rig;
    const D64Image sectors = disktest::formatted(Format::D64, "raw", "xy");
    const std::string path = rig.dir.file("raw.g64");
    vantrel::test::write_file(path, disktest::g64_file(false, 84, disktest::encode_all(sectors)));
    ASSERT_TRUE(rig.drive.mount_image(path, false));
    Drive15xx& drive = rig.drive;
    DriveSoftTrackController& c = drive.track_controller;
    ASSERT_EQ(c.active_half_track, 36);
    ASSERT_NE(c.prepare_active_track_for_rotation(drive.d64.get()), nullptr);
    const GcrSectorIndex::Track& scanned = drive.sector_index->tracks[18];

    GcrSectorIndex::TrackScanEntry entry;
    size_t place = 99;
    uint64_t distance = 0;
    // The head is at bit 0. The first entry is sector 0 at place 0, its distance is its data
    // position, and the advancing call leaves the cursor one bit past that data.
    ASSERT_TRUE(c.read_and_advance_next_active_track_scan_entry(&entry, &place, &distance));
    EXPECT_EQ(entry.sector, 0);
    EXPECT_EQ(place, 0u);
    EXPECT_EQ(distance, scanned.positions[0].data_position);
    EXPECT_EQ(cursor(drive), scanned.positions[0].data_position + 1);
    // The call without advance only peeks: sector 1 follows.
    ASSERT_TRUE(c.read_next_active_track_scan_entry(&entry, &place, &distance));
    EXPECT_EQ(entry.sector, 1) << "the next one passes the head";

    // Past the last data block: the first of the next revolution.
    const uint64_t length = drive.track_cache[36].size() * 8;
    // Past sector 18's data, the last on track 18, the next entry wraps to sector 0. The distance
    // is position 0 plus the track length in bits minus the cursor.
    drive.track_bit_positions[36] = scanned.positions[18].data_position + 1;
    ASSERT_TRUE(c.read_next_active_track_scan_entry(&entry, &place, &distance));
    EXPECT_EQ(entry.sector, 0);
    EXPECT_EQ(distance, scanned.positions[0].data_position + length - (scanned.positions[18].data_position + 1));

    // Half-track 72 is track 36, which the image lacks, so no entry is found.
    c.active_half_track = 2 * 36;
    EXPECT_FALSE(c.read_next_active_track_scan_entry(&entry, &place, &distance)) << "a track the image lacks";
}

}  // namespace
