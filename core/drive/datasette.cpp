/*
 * Emulates the cassette recorder on the cassette port and its state block. A mount sets `position`
 * to the first pulse and `remaining` to that pulse's length. Each `tick_one` counts `remaining`
 * down, and `end_pulse` raises a FLAG edge and moves to the next pulse. The motor's spin-up and
 * spin-down countdowns are started by `on_cpu_port_change` from the processor port's motor line
 * and are run out by `tick_one`. `load_state` reads into a staged copy and assigns the fields only
 * after the whole block parsed.
 */
#include "core/drive/datasette.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>
#include <numeric>
#include <optional>
#include <ostream>

namespace {

constexpr char kMagic[8] = {'D', 'S', 'T', 'T', 'S', 'T', '1', '0'};
// The latch sound's volume when a tape goes in; `mount_blank_tape` and `eject` use
// `kEjectLatchVolume` instead.
constexpr int32_t kMountLatchVolume = 60;
constexpr int32_t kEjectLatchVolume = 75;
// Pulses read per step while the stream's length is unknown, so a forged
// count can make us allocate no more than the data actually there.
constexpr size_t kPulseChunk = 65536;

void put_u8(std::ostream& out, uint8_t v) { out.put(char(v)); }

void put_u32(std::ostream& out, uint32_t v) {
    // Least significant byte first: 0x12345678 is written as 78 56 34 12.
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
}

void put_u64(std::ostream& out, uint64_t v) {
    // The low 32-bit word goes first, so a u64 is the same eight bytes as a little-endian 64-bit
    // value.
    put_u32(out, uint32_t(v));
    put_u32(out, uint32_t(v >> 32));
}

// Little-endian readers that fail at the end of the stream.
bool get_bytes(std::istream& in, uint8_t* out, size_t n) {
    in.read(reinterpret_cast<char*>(out), std::streamsize(n));
    // A read that hits the end returns fewer bytes and sets the stream's fail state, so every
    // later read in the same parse fails as well.
    return size_t(in.gcount()) == n;
}

bool get_flag(std::istream& in, bool& v) {
    uint8_t b = 0;
    if (!get_bytes(in, &b, 1)) return false;
    v = b != 0;
    return true;
}

bool get_u32(std::istream& in, uint32_t& v) {
    uint8_t b[4];
    if (!get_bytes(in, b, 4)) return false;
    // Reassembles what `put_u32` wrote; the bytes are taken unsigned so none sign-extends into the
    // high bits.
    v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool get_u64(std::istream& in, uint64_t& v) {
    uint32_t lo = 0, hi = 0;
    if (!get_u32(in, lo) || !get_u32(in, hi)) return false;
    v = uint64_t(hi) << 32 | lo;
    return true;
}

// Bytes left in a seekable stream; nothing for a stream that cannot tell.
std::optional<uint64_t> bytes_left(std::istream& in) {
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1)) return std::nullopt;
    // Measures by seeking to the end, then returns to `here` so the caller's next read continues
    // where it was.
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    // A stream that cannot seek may set its error flags. They are cleared and the position
    // restored so the parse can go on, just without a size bound.
    if (end == std::istream::pos_type(-1) || !in) {
        in.clear();
        in.seekg(here);
        return std::nullopt;
    }
    return uint64_t(end - here);
}

bool read_pulses(std::istream& in, uint32_t count, std::vector<uint32_t>& out) {
    // `count` is widened before `* 4`: a count of 0xFFFFFFFF needs 17179869180 bytes, which no
    // 32-bit product holds.
    if (const auto left = bytes_left(in); left && uint64_t(count) * 4 > *left) return false;
    out.clear();
    std::vector<uint8_t> raw;
    while (out.size() < count) {
        // A count of 100000 is read as 65536 pulses, then 34464.
        const size_t n = std::min<size_t>(kPulseChunk, count - out.size());
        raw.resize(n * 4);
        // A short read leaves `out` partly filled; `load_state` then discards its staged copy.
        if (!get_bytes(in, raw.data(), raw.size())) return false;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* b = &raw[i * 4];
            out.push_back(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tape in and out

void Datasette::clear_motion_state() {
    // Only the tape's motion and record state is cleared; `transport_on`, `tape_loaded`, the motor
    // and the keys are left to the callers.
    position = 0;
    remaining = 0;
    pulses_played = 0;
    tape_counter = 0;
    spin_up_left = 0;
    spin_down_left = 0;
    since_last_pulse = kIdle;
    writable = false;
    blank = false;
    record_key = false;
    record_counter = 0;
    last_write_level = kWriteLineUndriven;
    // The port lines read as released until the next port change reports them.
    write_level = motor_level = sense_level = 1;
}

void Datasette::mount_tap(const std::vector<uint32_t>& tape) {
    // Guards against copying the list onto itself when the caller passes the held list back.
    if (&tape != &pulses.values()) pulses = tape;
    clear_motion_state();
    // The first pulse starts unplayed. An empty list leaves 0, and `tape_loaded` stays false so
    // nothing plays.
    remaining = pulses.empty() ? 0 : pulses.front();
    transport_on = true;
    tape_loaded = !pulses.empty();
    if (tape_sound) tape_sound->play_latch(kMountLatchVolume);
    // The master clock may have left a datasette at rest out of its loop; this makes it tick
    // again.
    wake();
}

void Datasette::mount_blank_tape() {
    pulses.clear();
    clear_motion_state();
    transport_on = true;
    tape_loaded = true;
    motor_at_speed = false;
    motor_requested = false;
    play_key = false;
    keys_honoured = false;
    // Set after `clear_motion_state`, which clears both flags.
    writable = true;
    blank = true;
    if (tape_sound) {
        tape_sound->play_latch(kEjectLatchVolume);
        tape_sound->update_motor(false);
    }
    wake();
}

void Datasette::eject() {
    // The door's latch sounds only when a tape comes out: the reset and a
    // start that take out no tape are silent.
    const bool had_tape = tape_loaded;
    pulses.clear();
    clear_motion_state();
    transport_on = false;
    tape_loaded = false;
    motor_at_speed = false;
    motor_requested = false;
    play_key = false;
    keys_honoured = false;
    if (tape_sound) {
        if (had_tape) tape_sound->play_latch(kEjectLatchVolume);
        tape_sound->update_motor(false);
    }
}

// ---------------------------------------------------------------------------
// Keys

void Datasette::stop() {
    play_key = false;
    record_key = false;
    transport_on = false;
    motor_at_speed = false;
    motor_requested = false;
    // With no pulse under way, `at_rest` can report the datasette idle again.
    since_last_pulse = kIdle;
    if (tape_sound) {
        tape_sound->trigger_button(true);
        tape_sound->update_motor(false);
    }
}

void Datasette::play() {
    play_key = true;
    if (tape_sound) tape_sound->trigger_button(false);
    wake();
}

// Transport stays as it is: a tape that ran to its end needs a new mount.
void Datasette::rewind() {
    position = 0;
    // Like a mount, the first pulse's length is reloaded so its FLAG comes after a whole pulse.
    remaining = pulses.empty() ? 0 : pulses.front();
    pulses_played = 0;
    tape_counter = 0;
    since_last_pulse = kIdle;
}

void Datasette::fast_forward() {
    remaining = 0;
    transport_on = false;
    position = pulses.size();
    // The counter becomes the sum of every pulse's length: for pulses {100, 200} it is 300, with
    // `position` 2, past the last pulse.
    tape_counter = std::accumulate(pulses.begin(), pulses.end(), uint64_t(0));
}

// ---------------------------------------------------------------------------
// Cassette port

void Datasette::set_flag_edge() { flag.pulse(); }

void Datasette::on_cpu_port_change(uint8_t ddr, uint8_t data) {
    bool request = motor_requested;
    // The motor line is active low. While it is an input, the request stays as it was.
    if (ddr & kMotorLine) request = (data & kMotorLine) == 0;

    if (ddr & kWriteLine) {
        const uint32_t level = (data & kWriteLine) ? 1 : 0;
        // Recording measures the time between rising edges of the write line.
        if (last_write_level == 0 && level == 1 && record_key && motor_at_speed && writable) {
            pulses.push_back(record_counter);
            record_counter = 0;
        }
        last_write_level = level;
    } else {
        last_write_level = kWriteLineUndriven;
    }

    // A line that is not an output reads as 1, pulled up.
    const uint8_t write = (ddr & kWriteLine) ? ((data & kWriteLine) ? 1 : 0) : 1;
    const uint8_t motor = (ddr & kMotorLine) ? ((data & kMotorLine) ? 1 : 0) : 1;
    const uint8_t sense = (ddr & kSenseLine) ? ((data & kSenseLine) ? 1 : 0) : 1;
    // A loopback plug feeds the sense line to the read line.
    if (loopback && sense == 0 && sense_level == 1) set_flag_edge();
    write_level = write;
    motor_level = motor;
    sense_level = sense;

    // Rewriting the same motor level must not restart a spin-up or spin-down that is already
    // counting.
    if (request == motor_requested) return;
    motor_requested = request;
    if (request) {
        // A motor still running down is at speed again at once.
        if (spin_down_left == 0 && !motor_at_speed && spin_up_left == 0) spin_up_left = kSpinCycles;
        spin_down_left = 0;
    } else {
        // A motor that never reached speed stops at once.
        spin_up_left = 0;
        if (motor_at_speed && spin_down_left == 0) spin_down_left = kSpinCycles;
    }
}

// ---------------------------------------------------------------------------
// One cycle

void Datasette::tick_one() {
    bool advances = true;
    // The spin-up counts `kSpinCycles` calls: the first leaves 31999, and only the 32000th sets
    // `motor_at_speed`. Until then the tape does not move.
    if (spin_up_left != 0 && motor_requested && !motor_at_speed) {
        if (--spin_up_left > 0) {
            since_last_pulse = kIdle;
            return;
        }
        motor_at_speed = true;
        if (tape_sound) tape_sound->update_motor(true);
        // The read head meets the edge before the first pulse as the tape
        // starts: one FLAG before the pulse's own length begins.
        if (flag.connected() && transport_running() && position < pulses.size() && remaining == pulse_length(position)) {
            set_flag_edge();
            ++pulses_played;
            since_last_pulse = 0;
        } else if (loopback) {
            set_flag_edge();
        }
        // The cycle in which the motor reaches speed, or stops, moves the tape by nothing.
        advances = false;
    }
    if (spin_down_left != 0 && !motor_requested && motor_at_speed) {
        if (--spin_down_left == 0) {
            motor_at_speed = false;
            if (tape_sound) tape_sound->update_motor(false);
            advances = false;
        }
    }
    if (motor_at_speed && advances) {
        if (record_key && writable) ++record_counter;
        // Without key honouring, a loaded tape counts as if PLAY were held, matching
        // `transport_running`.
        if (keys_honoured ? (play_key || record_key) : tape_loaded) ++tape_counter;
    }
    if (flag.connected() && transport_running() && position < pulses.size()) {
        // Returning here keeps `since_last_pulse`, including the 0 that was just set at spin-up.
        if (!advances) return;
        // A pulse of length 3 ends on its third cycle (3→2, 2→1, end). A zero-length pulse ends on
        // its first.
        if (remaining > 1) {
            --remaining;
        } else {
            end_pulse();
        }
        // `kIdle` is never incremented, so it keeps meaning that no pulse has played.
        if (since_last_pulse != kIdle) ++since_last_pulse;
    } else {
        since_last_pulse = kIdle;
    }
}

void Datasette::end_pulse() {
    set_flag_edge();
    ++pulses_played;
    since_last_pulse = 0;
    ++position;
    // Past the last pulse the transport switches off, and `rewind` does not switch it back on.
    if (position >= pulses.size()) {
        remaining = 0;
        transport_on = false;
    } else {
        remaining = pulse_length(position);
    }
}

// ---------------------------------------------------------------------------
// State block

bool Datasette::save_state(std::ostream& out) const {
    if (!save_state_without_pulses(out)) return false;
    // After the 71-byte header (`kEmptyStateSize`) come 4 bytes per pulse, in the order the
    // header's count gives.
    for (const uint32_t p : pulses) put_u32(out, p);
    return out.good();
}

bool Datasette::save_state_without_pulses(std::ostream& out) const {
    out.write(kMagic, sizeof kMagic);
    put_u8(out, kStateVersion);
    // These seven flags are written in the order `load_state` reads them back.
    for (const bool flag :
         {transport_on, tape_loaded, motor_at_speed, motor_requested, play_key, keys_honoured, loopback}) {
        put_u8(out, flag ? 1 : 0);
    }
    put_u64(out, pulses_played);
    put_u64(out, tape_counter);
    put_u32(out, spin_up_left);
    put_u32(out, spin_down_left);
    put_u32(out, since_last_pulse);
    put_u64(out, position);
    put_u32(out, remaining);
    // These are the version-4 record fields; older blocks lack them.
    put_u8(out, writable ? 1 : 0);
    put_u8(out, blank ? 1 : 0);
    put_u8(out, record_key ? 1 : 0);
    put_u32(out, record_counter);
    put_u32(out, last_write_level);
    put_u32(out, uint32_t(pulses.size()));
    return out.good();
}

// A null list makes the block's own pulse lengths be read from the stream.
bool Datasette::load_state(std::istream& in) { return load_state(in, nullptr); }

bool Datasette::load_state(std::istream& in, const std::shared_ptr<const TapePulses::List>& held_pulses) {
    std::array<char, sizeof kMagic> magic{};
    in.read(magic.data(), magic.size());
    if (size_t(in.gcount()) != magic.size() || std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0) return false;
    uint8_t version = 0;
    // Versions 1 to `kStateVersion` are accepted; 0 and later versions are refused.
    if (!get_bytes(in, &version, 1) || version == 0 || version > kStateVersion) return false;

    // Everything goes into a copy first: a refused block changes nothing.
    struct Staged {
        // These defaults stand for fields an older version lacks. For example, a version 1 to 3
        // block loads as not writable and with the write line undriven.
        bool transport_on = false, tape_loaded = false, motor_at_speed = false, motor_requested = false;
        bool play_key = false, keys_honoured = false, loopback = false;
        uint64_t pulses_played = 0, tape_counter = 0;
        uint32_t spin_up_left = 0, spin_down_left = 0, since_last_pulse = kIdle;
        uint64_t position = 0;
        uint32_t remaining = 0;
        bool writable = false, blank = false, record_key = false;
        uint32_t record_counter = 0, last_write_level = kWriteLineUndriven;
        std::vector<uint32_t> pulses;
    } s;

    bool ok = get_flag(in, s.transport_on) && get_flag(in, s.tape_loaded) && get_flag(in, s.motor_at_speed);
    // Version 1 has no motor-request byte: the request follows the motor.
    if (ok && version >= 2) ok = get_flag(in, s.motor_requested);
    else s.motor_requested = s.motor_at_speed;
    ok = ok && get_flag(in, s.play_key) && get_flag(in, s.keys_honoured) && get_flag(in, s.loopback) &&
         get_u64(in, s.pulses_played) && get_u64(in, s.tape_counter);
    if (ok && version >= 3) ok = get_u32(in, s.spin_up_left);
    if (ok && version >= 2) ok = get_u32(in, s.spin_down_left);
    ok = ok && get_u32(in, s.since_last_pulse) && get_u64(in, s.position) && get_u32(in, s.remaining);
    if (ok && version >= 4) {
        ok = get_flag(in, s.writable) && get_flag(in, s.blank) && get_flag(in, s.record_key) &&
             get_u32(in, s.record_counter) && get_u32(in, s.last_write_level);
    }
    uint32_t count = 0;
    ok = ok && get_u32(in, count);
    if (held_pulses) {
        // A block written without pulses carries only their count, and the held list must have
        // exactly that length.
        ok = ok && held_pulses->size() == count;
    } else {
        ok = ok && read_pulses(in, count, s.pulses);
    }
    // A position equal to the count is a tape at its end and is accepted; anything further is
    // refused.
    if (!ok || s.position > count) return false;

    transport_on = s.transport_on;
    tape_loaded = s.tape_loaded;
    motor_at_speed = s.motor_at_speed;
    motor_requested = s.motor_requested;
    play_key = s.play_key;
    keys_honoured = s.keys_honoured;
    loopback = s.loopback;
    pulses_played = s.pulses_played;
    tape_counter = s.tape_counter;
    spin_up_left = s.spin_up_left;
    spin_down_left = s.spin_down_left;
    since_last_pulse = s.since_last_pulse;
    position = s.position;
    remaining = s.remaining;
    writable = s.writable;
    blank = s.blank;
    record_key = s.record_key;
    record_counter = s.record_counter;
    last_write_level = s.last_write_level;
    // The held list is shared, not copied; otherwise the staged list is moved in.
    if (held_pulses) pulses.adopt(held_pulses);
    else pulses = std::move(s.pulses);
    return in.good();
}
