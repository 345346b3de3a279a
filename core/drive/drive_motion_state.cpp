// The drive's motion block: what the "DRV15XX1" block leaves out but a drive
// running in step with the machine carries from one cycle to the next (the
// disk under the head, the read electronics, the spindle's run-on, the
// 1571/1581 chips and the line-level serial protocol). A state that holds it
// resumes the drive exactly, in this machine or another. Its deadlines are
// machine cycles, kept relative to the machine's cycle at saving, since
// another machine counts from elsewhere.
#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <type_traits>

#include "core/cpu/cpu6502.h"
#include "core/drive/drive15xx.h"
#include "core/drive/drive_track_controller.h"
#include "core/drive/iec_bus.h"
#include "core/common/state_stream.h"

namespace {

constexpr char kMotionMagic[8] = {'D', 'R', 'V', 'M', 'O', 'T', 'N', '1'};
constexpr uint16_t kMotionVersion = 1;
// The write buffer keeps one revolution of the longest raw track.
constexpr size_t kMaxWrittenBytes = 8192;

template <class T>
void put(std::vector<uint8_t>& out, T value) {
    using U = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>>;
    const U bits = U(value);
    for (size_t i = 0; i < sizeof(U); ++i) out.push_back(uint8_t(uint64_t(bits) >> (8 * i)));
}

template <class T>
T take(const uint8_t*& at) {
    using U = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>>;
    uint64_t bits = 0;
    for (size_t i = 0; i < sizeof(U); ++i) bits |= uint64_t(*at++) << (8 * i);
    if constexpr (std::is_same_v<T, bool>) return bits != 0;
    return T(U(bits));
}

// Writes every field; a deadline as its distance from `now`, 0 staying 0
// (no deadline).
struct Writer {
    uint64_t now;
    std::vector<uint8_t> bytes;
    template <class T>
    void field(const T& value) {
        put(bytes, value);
    }
    template <class T, size_t N>
    void field(const std::array<T, N>& values) {
        for (const T& v : values) put(bytes, v);
    }
    void stamp(const uint64_t& cycle) {
        put(bytes, cycle != 0);
        put(bytes, int64_t(cycle - now));
    }
};

// Counts the bytes of the fixed fields.
struct Sizer {
    size_t size = 0;
    template <class T>
    void field(const T&) {
        size += std::is_same_v<T, bool> ? 1 : sizeof(T);
    }
    template <class T, size_t N>
    void field(const std::array<T, N>&) {
        size += N * sizeof(T);
    }
    void stamp(const uint64_t&) { size += 9; }
};

// Takes the fields back from bytes already read whole. A deadline further
// back than the machine has counted stays in the past.
struct Reader {
    uint64_t now;
    const uint8_t* at;
    template <class T>
    void field(T& value) {
        value = take<T>(at);
    }
    template <class T, size_t N>
    void field(std::array<T, N>& values) {
        for (T& v : values) v = take<T>(at);
    }
    void stamp(uint64_t& cycle) {
        const bool set = take<bool>(at);
        const int64_t distance = take<int64_t>(at);
        if (!set) {
            cycle = 0;
        } else if (distance < 0 && uint64_t(0) - uint64_t(distance) >= now) {
            cycle = 1;
        } else {
            cycle = now + uint64_t(distance);
        }
    }
};

}  // namespace

template <class Self, class Io>
void Drive15xx::motion_fields(Self& d, Io& io) {
    // The spindle and the surface.
    io.field(d.spin_timer_short);
    io.field(d.spin_timer_long);
    io.field(d.half_track);
    io.field(d.track_speed_zone);
    io.field(d.speed_zone);
    io.field(d.speed_zone_from_via);
    io.field(d.rotation_cycles);
    io.field(d.bit_phase);
    io.field(d.bit_clock);
    io.field(d.bit_counter);
    io.field(d.read_shift);
    io.field(d.write_shift);
    io.field(d.byte_ready_level);
    io.field(d.sync_found);
    io.field(d.write_mode);
    io.stamp(d.last_sync_cycle);

    // The 1571's CIA.
    io.field(d.cia1571_regs);
    io.field(d.cia1571_sdr);
    io.field(d.cia1571_icr_flags);
    io.field(d.cia1571_icr_mask);
    io.field(d.cia1571_shift);
    io.field(d.cia1571_bit_count);
    io.field(d.cia1571_clk_seen);
    io.field(d.cia1571_sp_delay);
    io.field(d.cia1571_irq_delay);
    // The 1581's CIA and WD1770.
    io.field(d.disk_changed);
    io.field(d.cia1581_pra);
    io.field(d.cia1581_prb);
    io.field(d.cia1581_ddra);
    io.field(d.cia1581_ddrb);
    io.field(d.cia1581_ta);
    io.field(d.cia1581_tb);
    io.field(d.cia1581_ta_latch);
    io.field(d.cia1581_tb_latch);
    io.field(d.cia1581_sdr);
    io.field(d.cia1581_shift);
    io.field(d.cia1581_bit_count);
    io.field(d.cia1581_cnt);
    io.field(d.cia1581_icr_flags);
    io.field(d.cia1581_icr_mask);
    io.field(d.cia1581_cra);
    io.field(d.cia1581_crb);
    io.field(d.cia1581_irq);
    io.field(d.fast_serial_busy);
    io.field(d.fast_serial_timer_a);
    io.field(d.fast_serial_timer_b);
    io.field(d.fdc_status);
    io.field(d.fdc_track);
    io.field(d.fdc_sector);
    io.field(d.fdc_data);
    io.field(d.fdc_command);
    io.field(d.fdc_state);
    io.field(d.fdc_step_in);
    io.field(d.fdc_cylinder);
    io.field(d.fdc_buffer);
    io.field(d.fdc_transfer_pos);
    io.field(d.fdc_transfer_length);
    io.field(d.fdc_side);
    io.field(d.fdc_motor);
    io.field(d.fdc_intrq);
    io.field(d.read_addr_sector);

    // The line-level serial protocol and its assists.
    io.field(d.listening);
    io.field(d.listen_secondary_seen);
    io.field(d.talking);
    io.field(d.atn_command_log);
    io.field(d.atn_command_count);
    io.field(d.atn_activity_cycles);
    io.field(d.command_activity);
    io.field(d.atn_prev);
    io.field(d.clk_prev);
    io.field(d.c64_data_seen);
    io.field(d.talk_turnaround);
    io.field(d.turnaround_clk_prev);
    io.field(d.turnaround_skip);
    io.field(d.turnaround_bits);
    io.field(d.turnaround_bytes);
    io.field(d.atn_command_mode);
    io.field(d.atn_command_clk);
    io.field(d.atn_command_skip);
    io.field(d.atn_command_byte);
    io.field(d.atn_command_bits);
    io.field(d.atn_period_bytes);
    io.field(d.atn_ack_hold);
    io.field(d.atn_ack_armed);
    io.field(d.atn_ack_release_clk);
    io.stamp(d.atn_ack_timer);
    io.field(d.atn_ack_clk_prev);
    io.field(d.listen_ack_request);
    io.field(d.listen_ack_hold);
    io.field(d.listen_ack_clk_low);
    io.stamp(d.listen_ack_since);
    io.field(d.listen_ack_rearm);
    io.field(d.listen_ack_rearm_clk);
    io.field(d.listen_ack_clk_prev);
    io.field(d.listen_state);
    io.field(d.listen_fsm_on);
    io.field(d.listen_byte);
    io.field(d.listen_bits);
    io.stamp(d.listen_deadline);
    io.stamp(d.eoi_deadline);
    io.field(d.listen_timer_armed);
    io.field(d.hold_not_ready);
    io.field(d.hold_byte_ack);
    io.field(d.hold_eoi_ack);
    io.field(d.command_buffer_fill);
    io.field(d.listen_bit_count);
    io.field(d.listen_clock_count);
    io.field(d.listen_assist);
    io.field(d.assist_clk_prev);
    io.field(d.assist_skip);
    io.field(d.assist_byte);
    io.field(d.assist_bits);
    io.field(d.assist_clk_high);
    io.stamp(d.assist_ready_since);
    io.field(d.assist_eoi_seen);
    io.field(d.eoi_ack_hold);
    io.stamp(d.eoi_ack_deadline);
    io.field(d.assist_sample_valid);
    io.field(d.assist_sample_data);
    io.field(d.fast_rx_state);
    io.field(d.fast_rx_byte);
    io.field(d.fast_rx_bits);
    io.stamp(d.fast_rx_deadline);
    io.field(d.fast_rx_edge);
    io.field(d.clk_hold_assist);
    io.field(d.turnaround_assist);
    io.field(d.talk_release_seen);
    io.field(d.clk_hold_release);
    io.stamp(d.talk_watchdog_start);
    io.field(d.clk_assert_seen);
    io.field(d.pending_close);
    io.field(d.directory_assist);
}

bool Drive15xx::save_motion_state(std::ostream& out, uint64_t now) const {
    if (!cpu) return false;
    Writer writer{now, {}};
    motion_fields(*this, writer);
    // The processor's time against the machine's: it runs whole
    // instructions, so it may stand a few cycles ahead.
    put(writer.bytes, int64_t(drive_time() - now));
    put(writer.bytes, write_protect);
    put(writer.bytes, uint32_t(track_bit_positions.size()));
    for (uint64_t cursor : track_bit_positions) put(writer.bytes, cursor);
    put(writer.bytes, uint32_t(written_bytes.size()));
    writer.bytes.insert(writer.bytes.end(), written_bytes.begin(), written_bytes.end());

    out.write(kMotionMagic, sizeof kMotionMagic);
    write_u16(out, kMotionVersion);
    out.write(reinterpret_cast<const char*>(writer.bytes.data()), std::streamsize(writer.bytes.size()));
    return out.good();
}

bool Drive15xx::load_motion_state(std::istream& in, uint64_t now) {
    if (!cpu) return false;
    char magic[sizeof kMotionMagic] = {};
    uint16_t version = 0;
    if (!in.read(magic, sizeof magic) || std::memcmp(magic, kMotionMagic, sizeof magic) != 0 ||
        !read_u16(in, version) || version != kMotionVersion)
        return false;
    Sizer sizer;
    motion_fields(*this, sizer);
    std::vector<uint8_t> fixed(sizer.size + sizeof(int64_t) + 1 + sizeof(uint32_t));
    if (!read_bytes(in, fixed.data(), fixed.size())) return false;
    const uint8_t* tail = fixed.data() + sizer.size;
    const int64_t lead = take<int64_t>(tail);
    const bool protect = take<bool>(tail);
    const uint32_t cursors = take<uint32_t>(tail);
    if (cursors > DriveSoftTrackController::kHalfTracks) return false;
    std::vector<uint8_t> cursor_bytes(size_t(cursors) * sizeof(uint64_t));
    uint32_t written = 0;
    if (!read_bytes(in, cursor_bytes.data(), cursor_bytes.size()) || !load_u32(in, written) ||
        written > kMaxWrittenBytes)
        return false;
    std::vector<uint8_t> written_in(written);
    if (!read_bytes(in, written_in.data(), written_in.size())) return false;

    // Whole and fitting: only now does the drive change.
    wake_bus();
    Reader reader{now, fixed.data()};
    motion_fields(*this, reader);
    // A state may come from anywhere: what indexes a table or a buffer is
    // held inside it.
    half_track = std::min<uint16_t>(half_track, DriveSoftTrackController::kHalfTracks - 1);
    speed_zone &= 3;
    track_speed_zone &= 3;
    bit_counter &= 7;
    fdc_transfer_length = std::min<uint32_t>(fdc_transfer_length, uint32_t(fdc_buffer.size()));
    fdc_transfer_pos = std::min(fdc_transfer_pos, fdc_transfer_length);
    cycle_offset = int64_t(now) + lead - int64_t(cpu->cycle_count);
    // A disk mounted writable again keeps the tab it had; one that cannot
    // be written now stays protected.
    write_protect = write_protect || protect;
    const uint8_t* at = cursor_bytes.data();
    track_bit_positions.resize(cursors);
    for (uint64_t& cursor : track_bit_positions) cursor = take<uint64_t>(at);
    track_controller.bit_cursors = &track_bit_positions;
    written_bytes.clear();
    if (write_mode) written_bytes.reserve(kMaxWrittenBytes);
    written_bytes.insert(written_bytes.end(), written_in.begin(), written_in.end());
    quiet_generation = 0;
    return true;
}
