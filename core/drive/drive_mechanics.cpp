// The 1541/1571 mechanics: the spindle motor with its run-on, the stepper and
// its sounds, the speed zones, and the read/write electronics that turn the
// GCR bits under the head into SYNC, BYTE READY and the byte on VIA 2's port
// A, and record what the processor writes.
#include <algorithm>
#include <chrono>

#include "core/drive/drive_sound.h"
#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/g64_image.h"
#include "core/drive/iec_bus.h"

namespace {

// VIA 2 port B outputs.
constexpr uint8_t kPbStepper = 0x03;
constexpr uint8_t kPbMotor = 0x04;
constexpr uint8_t kPbLed = 0x08;
constexpr uint8_t kPbZone = 0x60;
constexpr int kPbZoneShift = 5;
// VIA 2 port B input pins as the read circuit leaves them: SYNC on bit 7
// (low while seen), write protect on bit 4 (low while writable).
constexpr uint8_t kPinsSync = 0x6F;
constexpr uint8_t kPinsNoSync = 0xEF;
constexpr uint8_t kPinsSyncMask = 0x7F;
constexpr uint8_t kPinsWritable = 0xEF;
// DDRA all outputs switches the head to writing.
constexpr uint8_t kWriteModeDdra = 0xFF;

// The spindle runs on after the motor line drops: the short countdown is
// kept for the record, the long one keeps the disk turning.
constexpr int32_t kSpinShortCycles = 32768;
constexpr int32_t kSpinLongCycles = 131072;

constexpr int32_t kFirstStepperPosition = 4;  // track 1 against the stop
constexpr int32_t kLastStepperPosition = 284;
constexpr int32_t kHalfStep = 2;
constexpr unsigned kLastHalfTrack = 169;
constexpr unsigned kSecondSideHalfTracks = 70;
constexpr unsigned kSecondSideFirstHalfTrack = 72;
constexpr unsigned kTracksPerSide = 35;

constexpr uint64_t kFixedOne = 0x10000;
// A weak run reads alike within one revolution (about 200,000 cycles).
constexpr uint64_t kWeakEpochCycles = 200000;
constexpr uint16_t kSyncBits = 0x03FF;
// The bytes written since write mode began are kept for one revolution of
// the longest track a raw image holds; reserved on entering write mode, so
// the bit loop never allocates (a longer write keeps its first revolution).
constexpr size_t kWriteBufferReserve = 8192;

// Step sounds: the volume falls towards the inner tracks; steps closer
// than 18 ms make a seek, whose later steps are the short seek click.
constexpr int32_t kHeadBangVolume = 130;
constexpr int32_t kFarStepVolume = 25;
constexpr uint8_t kFarTrack = 76;
constexpr int32_t kStepVolumeBase = 100;
constexpr uint64_t kNoStepMs = 1000;
constexpr uint64_t kBurstEndMs = 24;
constexpr uint64_t kBurstStepMs = 18;
constexpr uint8_t kOuterZoneLastTrack = 17;

// DOS variables of the job that the write belongs to.
constexpr uint16_t kDosJobNumber = 0x003F;
constexpr uint16_t kDosTrack = 0x0080;
constexpr uint16_t kDosSector = 0x0081;
constexpr uint16_t kJobBuffers = 0x0300;
constexpr uint8_t kLastJob = 4;

uint8_t zone_of_track(unsigned track) {
    if (track > 30) return 0;
    if (track >= 25) return 1;
    if (track >= 18) return 2;
    return 3;
}

}  // namespace

uint64_t Drive15xx::monotonic_ms() const {
    if (step_clock_ms) return step_clock_ms();
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void Drive15xx::handle_drive_tick(uint32_t cycles) {
    last_step_cycles = cycles;
    // True drives run their mechanics with the machine's cycles; the soft
    // paths (and a 1571 with a double-sided disk) with the processor's.
    if (!soft_serial()) return;
    tick_mechanics(cycles);
    update_iec_timers(bus ? bus->now() : cpu->cycle_count);
    update_bus_lines(0);
}

void Drive15xx::tick_mechanics(uint32_t cycles) {
    const bool d81 = uses_1581_map();
    if (d81) {
        tick_1581_cia(cycles);
    } else {
        if (uses_1571_map()) tick_1571_cia(cycles);
        via1.tick(cycles);
        via2.tick(cycles);
        motor_bit = ((via2.orb & via2.ddrb) & kPbMotor) != 0;
    }
    const bool short_running = int64_t(spin_timer_short) > int64_t(cycles);
    const bool long_running = int64_t(spin_timer_long) > int64_t(cycles);
    if (spin_timer_short > 0) spin_timer_short = short_running ? int32_t(spin_timer_short - int64_t(cycles)) : 0;
    if (spin_timer_long > 0) spin_timer_long = long_running ? int32_t(spin_timer_long - int64_t(cycles)) : 0;
    if (!d81) {
        const bool was_spinning = disk_spinning;
        disk_spinning = disk_mounted && (motor_bit || short_running || long_running);
        // The run-on ending here is where the spindle stops: the spin-down
        // plays now, or the motor's hum would never end.
        if (disk_spinning != was_spinning) follow_spin_sound();
    }
    advance_rotation(cycles);
}

// tick_mechanics(1) of a drive with the 1541's chips alone (not the 1571's
// or the 1581's), in locals: the per-cycle path of a spinning 1541.
// The chips, the motor and the run-on of tick_mechanics(1) on a 1541; true
// when the surface moves in this cycle (advance_rotation's test).
[[gnu::always_inline]] inline bool Drive15xx::spin_motor_one_cycle() {
    via1.tick(1);
    via2.tick(1);
    const bool motor = ((via2.orb & via2.ddrb) & kPbMotor) != 0;
    motor_bit = motor;
    const int32_t short_left = spin_timer_short;
    const int32_t long_left = spin_timer_long;
    if (short_left > 0) spin_timer_short = short_left - 1;
    if (long_left > 0) spin_timer_long = long_left - 1;
    const bool mounted = disk_mounted;
    const bool spinning = mounted && (motor || short_left > 1 || long_left > 1);
    if (spinning != disk_spinning) {
        disk_spinning = spinning;
        follow_spin_sound();
    }
    return mounted && (spinning || long_left > 1);
}

// One read cell ending in this cycle on a track without weak runs, as
// advance_rotation_cells does it.
inline void Drive15xx::read_one_cell(const uint8_t* track, uint64_t& cursor, uint64_t bits, uint64_t time,
                                     uint64_t cell) {
    rotation_cycles += 1;
    const bool sync_before = sync_found;
    const bool sync_cell = read_cell_bit(track[size_t(cursor >> 3)], cursor, bits);
    if (sync_found != sync_before) via2.port_b_pins = sync_found ? kPinsSync : kPinsNoSync;
    clock_cell(sync_cell, false);
    bit_phase = uint32_t(time - cell);
    via2.port_b_pins = uint8_t((write_protect ? 0xFF : kPinsWritable) & (sync_found ? kPinsSyncMask : 0xFF));
}

// The surface's cycle while the track found at the quiet mark stands (see
// mark_spin_track): no tests of the track. False, with nothing touched, when
// advance_rotation must run.
[[gnu::always_inline]] inline bool Drive15xx::spin_marked_track() {
    const uint64_t time = bit_phase + kFixedOne;
    const uint64_t cell = kCyclesPerBitFP16[speed_zone & 3];
    if (time < cell) {
        const uint8_t pins = uint8_t((write_protect ? 0xFF : kPinsWritable) & (sync_found ? kPinsSyncMask : 0xFF));
        rotation_cycles += 1;
        bit_phase = uint32_t(time);
        via2.port_b_pins = pins;
        return true;
    }
    if (time >= 2 * cell) return false;
    read_one_cell(marked_track, *marked_cursor, marked_bits, time, cell);
    return true;
}

// The track under the head, for spin_marked_track while nothing reaches the
// drive: in place as advance_rotation's quick case finds it, read, without
// weak runs; null when not.
void Drive15xx::mark_spin_track() {
    marked_track = nullptr;
    marked_still = false;
    if (!rotation_shortcut || !disk_mounted || has_d81_view() || via2.ddra == kWriteModeDdra ||
        !track_controller.weak_regions.empty()) {
        return;
    }
    const uint16_t at = track_controller.active_half_track;
    const size_t tracks = track_cache.size();
    if (at >= tracks || track_bit_positions.size() != tracks || track_controller.track_cache != &track_cache) return;
    const uint64_t bits = uint64_t(track_cache[at].size()) * 8;
    if (bits == 0 || track_bit_positions[at] >= bits) return;
    marked_track = track_cache[at].data();
    marked_cursor = &track_bit_positions[at];
    marked_bits = bits;
    // The motor on without its run-on, the VIAs' timers stopped and nothing
    // counted down: spin_motor_one_cycle and the countdowns change nothing
    // until an access to the chips or a call into the drive.
    const bool motor = ((via2.orb & via2.ddrb) & kPbMotor) != 0;
    marked_still = motor && motor_bit && disk_spinning && spin_timer_short <= 0 && spin_timer_long <= 0 &&
                   !via1.t1_running && !via1.t2_running && !via2.t1_running && !via2.t2_running &&
                   atn_activity_cycles <= 0 && command_activity <= 0;
}

// advance_rotation(1)'s cases of a cycle without a cell, or ending a single
// read cell, are taken here with the track in place (mark_spin_track).
void Drive15xx::spin_one_cycle() {
    if (spin_motor_one_cycle()) {
        mark_spin_track();
        if (marked_track != nullptr && spin_marked_track()) return;
    }
    advance_rotation(1);
}

// A quiet 1541's cycle while its mark stands: the countdowns and the spinning
// surface, on the track found at the mark, in the motor's still state when
// it was found so.
void Drive15xx::quiet_marked_cycle() {
    if (marked_still && spin_marked_track()) return;
    if (atn_activity_cycles > 0) --atn_activity_cycles;
    if (command_activity > 0) --command_activity;
    if (marked_track != nullptr) {
        spin_one_marked_cycle();
    } else {
        spin_one_cycle();
    }
}

// spin_one_cycle with the track found at the quiet mark.
void Drive15xx::spin_one_marked_cycle() {
    if (spin_motor_one_cycle() && spin_marked_track()) return;
    advance_rotation(1);
    // The full path may have prepared a track: found again at the next mark.
    quiet_generation = 0;
}

void Drive15xx::follow_spin_sound() {
    if (drive_sound && drive_sound->motor_state != disk_spinning) drive_sound->set_motor_state(disk_spinning);
}

void Drive15xx::update_motor_from_via() {
    const uint8_t pb = via2.orb & via2.ddrb;
    const bool on = (pb & kPbMotor) != 0;
    const bool was_on = motor_bit;
    const bool was_spinning = disk_spinning;
    motor_bit = on;
    if (on && disk_mounted) {
        spin_timer_short = kSpinShortCycles;
        spin_timer_long = kSpinLongCycles;
        disk_spinning = true;
    } else if (!on && was_on && disk_mounted) {
        spin_timer_short = kSpinShortCycles;
        spin_timer_long = kSpinLongCycles;
    } else {
        disk_spinning = disk_mounted && (spin_timer_short > 0 || spin_timer_long > 0);
    }
    led_on = (pb & kPbLed) != 0;
    if (disk_spinning != was_spinning) follow_spin_sound();
}

void Drive15xx::update_stepper_from_via() {
    // Coils that port B does not drive hold no phase (so none after reset):
    // the first phase driven only records where the head stands.
    if ((via2.ddrb & kPbStepper) == 0) return;
    const int32_t phase = (via2.orb & via2.ddrb) & kPbStepper;
    if (stepper_phase != -1) {
        // The four coils in turn: the next one pulls the head inward, the
        // previous one outward; the opposite one cannot move it.
        const int32_t delta = (phase - stepper_phase) & 3;
        if (delta == 1 || delta == 3) {
            const int32_t from = stepper_position;
            const bool outward = delta == 3;
            stepper_position = std::clamp(from + (outward ? -kHalfStep : kHalfStep), kFirstStepperPosition,
                                          kLastStepperPosition);
            current_track = uint8_t(stepper_position / 4);
            sync_active_track();
            if (drive_sound) play_step_sound(from, outward);
        }
    }
    stepper_phase = phase;
}

void Drive15xx::play_step_sound(int32_t from, bool outward) {
    vantrel::DriveSoundCore& sound = *drive_sound;
    const int32_t volume = current_track < kFarTrack ? kStepVolumeBase - current_track : kFarStepVolume;
    const uint64_t now = monotonic_ms();
    const uint64_t since = sound.last_step_time_ms == 0 ? kNoStepMs : now - sound.last_step_time_ms;
    sound.last_step_time_ms = now;
    if (outward && from == kFirstStepperPosition) {
        sound.start_head_sample(vantrel::wave_headbang.data(), vantrel::wave_headbang.size(), kHeadBangVolume);
        sound.step_burst_count = 0;
        return;
    }
    if (since > kBurstEndMs) {
        sound.step_burst_count = 0;
    } else if (since >= kBurstStepMs) {
        ++sound.step_burst_count;
    } else if (sound.step_burst_count > 0) {
        sound.start_head_sample(vantrel::wave_stepseek.data(), vantrel::wave_stepseek.size(), volume);
        ++sound.step_burst_count;
        return;
    } else {
        sound.step_burst_count = 1;
    }
    if (current_track <= kOuterZoneLastTrack) {
        sound.start_head_sample(vantrel::wave_stepping2.data(), vantrel::wave_stepping2.size(), volume);
    } else {
        sound.start_head_sample(vantrel::wave_stepping.data(), vantrel::wave_stepping.size(), volume);
    }
}

void Drive15xx::sync_active_track() {
    stepper_position = std::clamp(stepper_position, kFirstStepperPosition, kLastStepperPosition);
    current_track = uint8_t(stepper_position / 4);
    const bool second_side = side_select && uses_1571_map();
    const unsigned h = unsigned(stepper_position / 2) + (second_side ? kSecondSideHalfTracks : 0);
    const bool raw = g64 && g64->loaded;
    auto zone_at = [&](unsigned half) -> uint8_t {
        if (raw) {
            if (half < 2) return 0;
            if (half - 2 < g64->half_track_count && half - 2 < G64Image::kMaxHalfTracks) {
                return uint8_t(g64->speed_zones[half - 2] & 3);
            }
            if (half > 61) return 0;
            if (half > 49) return 1;
            return half <= 35 ? 3 : 2;
        }
        unsigned track = half / 2;
        if (half >= kSecondSideFirstHalfTrack) track -= kTracksPerSide;
        return zone_of_track(track);
    };
    unsigned l = std::min(h, kLastHalfTrack);
    uint8_t zone = zone_at(l);
    if (!track_cache.empty()) {
        l = std::min<unsigned>(l, unsigned(track_cache.size() - 1));
        zone = zone_at(l);
    }
    half_track = uint16_t(l);
    track_controller.active_half_track = uint16_t(l);
    track_speed_zone = speed_zone = zone;
    speed_zone_from_via = false;
}

void Drive15xx::handle_via2_write(uint8_t reg) {
    if (reg == Via6522::kOrb || reg == Via6522::kDdrb) {
        update_motor_from_via();
        update_stepper_from_via();
        // The DOS sets the bit rate for the zone itself once PB5-PB6 drive it.
        if ((via2.ddrb & kPbZone) == kPbZone) {
            speed_zone = uint8_t((via2.orb & kPbZone) >> kPbZoneShift);
            speed_zone_from_via = true;
        }
    } else if (reg == Via6522::kDdra) {
        if (via2.ddra == kWriteModeDdra) {
            if (!write_mode && written_bytes.empty() && written_bytes.capacity() < kWriteBufferReserve) {
                written_bytes.reserve(kWriteBufferReserve);
            }
            write_mode = true;
        } else {
            if (write_mode && !written_bytes.empty()) flush_gcr_write_buffer();
            write_mode = false;
        }
    }
}

// The bits written are not decoded: the DOS writes the sector its job names,
// from that job's buffer, so the buffer goes into the image instead.
void Drive15xx::flush_gcr_write_buffer() {
    const uint8_t job = ram[kDosJobNumber];
    uint8_t track = ram[kDosTrack];
    const uint8_t sector = ram[kDosSector];
    if (uses_1571_map() && side_select && track >= 1 && track <= kTracksPerSide) track = uint8_t(track + kTracksPerSide);
    const bool store = disk_mounted && d64 && track != 0 && track <= d64->total_tracks() && job <= kLastJob &&
                       !write_protect && !d64->write_protected;
    if (store) {
        const uint8_t* data = ram.data() + kJobBuffers + 256 * job;
        if (d64->write_sector(track, sector, data, nullptr)) sector_written(track, sector, data);
    }
    written_bytes.clear();
}

// BYTE READY is active while the eighth bit of a byte stands and CA2 lets it
// through; it reaches VIA 2's CA1 and, going active, the processor's SO pin.
inline void Drive15xx::update_byte_ready() {
    const bool level = !(via2.ca2_output && bit_counter == 7);
    if (level == byte_ready_level) return;
    byte_ready_level = level;
    via2.set_ca1(level);
    if (!level) cpu->V = true;
}

// The bit of a read cell from its byte on the track; true when the cell
// ends a SYNC (the ten bits before it were ones).
inline bool Drive15xx::read_cell_bit(uint8_t value, uint64_t& cursor, uint64_t bits) {
    const bool flux = ((value >> (7 - (cursor & 7))) & 1) != 0;
    if (++cursor == bits) cursor = 0;
    // A flux transition resynchronises the read clock.
    if (flux) bit_clock = 0;
    if ((read_shift & kSyncBits) == kSyncBits) {
        sync_found = true;
        bit_counter = 0;
        return true;
    }
    sync_found = false;
    return false;
}

// Four clock counts a cell, always k = 1, 2, 3, 0: the clock is only reset
// at a cell's start. A bit is shifted in at the second count and reads 1 when
// the clock's bits 2-3 are 0, so a fourth zero in a row reads as 1, as the
// 1541's clock recovery does. BYTE READY can change at the first count (with
// the previous cell's bit count) and the last.
inline void Drive15xx::clock_cell(bool sync_cell, bool writing) {
    ++bit_clock;
    update_byte_ready();
    ++bit_clock;
    if (!byte_ready_level) {
        byte_ready_level = true;
        via2.set_ca1(true);
    }
    bit_counter = sync_cell ? 0 : uint8_t((bit_counter + 1) & 7);
    read_shift = uint16_t((read_shift << 1) | ((bit_clock & 0x0C) == 0 ? 1 : 0));
    ++bit_clock;
    if (bit_counter == 7) {
        write_shift = via2.ora;
        if (writing && written_bytes.size() < written_bytes.capacity()) written_bytes.push_back(write_shift);
    }
    ++bit_clock;
    update_byte_ready();
    via2.port_a_pins = uint8_t(read_shift >> 1);
}

void Drive15xx::advance_rotation(uint32_t cycles) {
    if (has_d81_view()) {
        sync_found = false;
        return;
    }
    if (!disk_mounted || !(disk_spinning || spin_timer_long > 0)) {
        via2.port_b_pins = sync_found ? kPinsSync : kPinsNoSync;
        return;
    }
    const uint64_t cell = kCyclesPerBitFP16[speed_zone & 3];
    uint64_t time = bit_phase + uint64_t(cycles) * kFixedOne;
    if (time < cell && rotation_shortcut) {
        // Most cycles end no bit cell. With the track in place (what the
        // full path below would find without touching anything), only the
        // rotation count, the time left over and the pins move.
        const uint16_t at = track_controller.active_half_track;
        if (track_bit_positions.size() == track_cache.size() && track_controller.track_cache == &track_cache &&
            at < track_cache.size() && !track_cache[at].empty() &&
            track_bit_positions[at] < uint64_t(track_cache[at].size()) * 8) {
            rotation_cycles += cycles;
            bit_phase = uint32_t(time);
            via2.port_b_pins = uint8_t((write_protect ? 0xFF : kPinsWritable) & (sync_found ? kPinsSyncMask : 0xFF));
            return;
        }
    }
    advance_rotation_cells(cycles, cell, time);
}

void Drive15xx::advance_rotation_cells(uint32_t cycles, uint64_t cell, uint64_t time) {
    if (track_bit_positions.size() != track_cache.size()) track_bit_positions.assign(track_cache.size(), 0);
    // A track already in the cache is the common case of every cycle.
    const uint16_t active = track_controller.active_half_track;
    gcr::TrackData* track = track_controller.track_cache == &track_cache && active < track_cache.size() &&
                                    !track_cache[active].empty()
                                ? &track_cache[active]
                                : track_controller.prepare_active_track_for_rotation(d64.get());
    if (track == nullptr || track->empty()) return;

    rotation_cycles += cycles;
    const bool writing = via2.ddra == kWriteModeDdra;
    const uint64_t bits = uint64_t(track->size()) * 8;
    uint64_t& cursor = track_bit_positions[active];
    if (cursor >= bits) cursor %= bits;
    const bool weak = !track_controller.weak_regions.empty();

    while (time >= cell) {
        const bool sync_before = sync_found;
        bool sync_cell = false;
        if (writing) {
            uint8_t& byte = (*track)[size_t(cursor >> 3)];
            const uint8_t mask = uint8_t(0x80 >> (cursor & 7));
            byte = (write_shift & 0x80) ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
            if (++cursor == bits) cursor = 0;
            write_shift = uint8_t(write_shift << 1);
            sync_found = false;
        } else {
            const uint8_t value =
                weak ? track_controller.active_track_byte_with_runtime_weak_regions(cursor >> 3,
                                                                                    rotation_cycles / kWeakEpochCycles)
                     : (*track)[size_t(cursor >> 3)];
            sync_cell = read_cell_bit(value, cursor, bits);
        }
        if (sync_found != sync_before) via2.port_b_pins = sync_found ? kPinsSync : kPinsNoSync;
        time -= cell;
        clock_cell(sync_cell, writing);
    }
    bit_phase = uint32_t(time);
    via2.port_b_pins = uint8_t((write_protect ? 0xFF : kPinsWritable) & (sync_found ? kPinsSyncMask : 0xFF));
}
