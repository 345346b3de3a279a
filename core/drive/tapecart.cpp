// The tapecart's cassette-port protocol: the loader tape, the signals that
// switch modes, the fast-load sender, the slow reply channel and the FLAG
// pulse trains of command mode.
#include "core/drive/tapecart.h"

#include <algorithm>

namespace {

// Port signals, in each of the three forms a loader may send them: as is,
// byte-swapped and bit-reversed.
constexpr uint16_t kCommandSignals[] = {0xFCE2, 0xE2FC, 0x473F};
constexpr uint16_t kFastLoadSignals[] = {0xCA65, 0x65CA, 0xA653};

// A motor start in mode 1 lets the current pulse end this soon.
constexpr uint32_t kMotorStartPulse = 10;
// After the write line's high-low handshake a motor start within this many
// processor cycles does not leave command mode.
constexpr uint32_t kExitGraceCycles = 500000;
// The sense line stays low this long after a byte is acknowledged.
constexpr uint32_t kAckHold = 5;

// Command mode's FLAG trains: an idle pulse every 4,096 cycles, after 750,000
// cycles a burst of 8 pulses 1,024 cycles apart, and 384-cycle fine pulses.
constexpr uint32_t kIdlePulsePeriod = 4096;
constexpr uint32_t kIdlePhaseCycles = 750000;
constexpr uint32_t kBurstPeriod = 1024;
constexpr uint32_t kBurstPulses = 8;
constexpr uint32_t kFinePulsePeriod = 384;
// Each idle or burst pulse keeps the sense line low for at least this many cycles.
constexpr uint32_t kIdleHold = 2048;
// While write_high_pulses is set, each fine pulse holds sense low this long. Since 1,024 exceeds
// the 384-cycle period, the hold is renewed before it runs out and sense stays low throughout.
constexpr uint32_t kWriteHighHold = 1024;

// The tape header: a non-relocatable program from $0302 to $0304.
constexpr uint8_t kHeaderType = 0x03;
// Two bytes, filling the header's range $0302 up to the end address $0304.
constexpr uint8_t kDataPayload[] = {0x51, 0x03};
constexpr size_t kPilotPulses = 1500;
constexpr size_t kBlockTrailerPulses = 60;
constexpr size_t kClosingPulses = 100;
// The type, the four address bytes, the 16-byte name and the 171-byte loader: 1 + 4 + 16 + 171 =
// 192.
constexpr size_t kHeaderPayloadSize = 192;

// Sender steps: the cycles each pair stays on the lines.
constexpr uint32_t kPairCycles = 9;
// Used for the fourth pair, where state 5 moves the lines to 1/1.
constexpr uint32_t kLastPairCycles = 10;

// Each byte takes 20 pulses: a long-medium marker, eight data bits least significant first, and a
// check bit, each bit as two pulses.
void add_byte(std::vector<uint32_t>& out, uint8_t value) {
    out.push_back(Tapecart::kLongPulse);
    out.push_back(Tapecart::kMediumPulse);
    int ones = 0;
    // A 1 is medium then short, a 0 short then medium; the check bit makes
    // the count of ones odd.
    auto add_bit = [&out](bool one) {
        out.push_back(one ? Tapecart::kMediumPulse : Tapecart::kShortPulse);
        out.push_back(one ? Tapecart::kShortPulse : Tapecart::kMediumPulse);
    };
    for (int bit = 0; bit < 8; ++bit) {
        const bool one = (value >> bit) & 1;
        ones += one;
        add_bit(one);
    }
    // For example, $03 has two ones, so the check bit is 1 and the count becomes three.
    add_bit(ones % 2 == 0);
}

// Nine countdown bytes come first (e.g. $89 down to $81, or $09 down to $01), then the payload and
// its XOR checksum. A long-short end marker and 60 shorts follow: the 62 pulses counted in
// kStreamPulses.
void add_block(std::vector<uint32_t>& out, uint8_t first_countdown, const uint8_t* payload, size_t size) {
    for (uint8_t c = 0; c < 9; ++c) add_byte(out, uint8_t(first_countdown - c));
    uint8_t checksum = 0;
    for (size_t i = 0; i < size; ++i) {
        add_byte(out, payload[i]);
        checksum ^= payload[i];
    }
    add_byte(out, checksum);
    out.push_back(Tapecart::kLongPulse);
    out.push_back(Tapecart::kShortPulse);
    out.insert(out.end(), kBlockTrailerPulses, Tapecart::kShortPulse);
}

// The shift register must equal one of the three forms exactly.
template <size_t N>
bool matches(uint16_t value, const uint16_t (&forms)[N]) {
    return std::find(std::begin(forms), std::end(forms), value) != std::end(forms);
}

}  // namespace

// The built-in loader is set first. present is still false here, so reset leaves the mode idle and
// builds no stream.
Tapecart::Tapecart() : loader(kDefaultLoader.begin(), kDefaultLoader.end()) { reset(); }

// ---------------------------------------------------------------------------
// Modes

void Tapecart::reset() {
    receiving = false;
    shift_register = 0;
    pending_switch = 0;
    clear_exchange();
    write_offset = write_count = 0;
    last_bit = false;
    sense_output = 0;
    fine_pulses = false;
    sender_queue.clear();
    sender_index = 0;
    sending = false;
    pair_timing = false;
    sender_state = 0;
    sender_byte = 0;
    sender_cycles = 0;
    line4_bit = line3_bit = 1;
    // A fast load can only start later when there is flash from a file or an SD file.
    fast_load_pending = from_file || sd_file_in_use;
    exit_deadline = 0;
    exit_deadline_armed = false;
    stream_finished = false;
    idle_pulses = write_high_phase = write_high_pulses = false;
    write_level = raw_write_bit = 0;
    motor_on = false;
    led = false;
    // With an image in, a reset plays the loader tape again from its start.
    if (present) enter_streaming_mode();
    else mode = kModeIdle;
}

void Tapecart::enter_streaming_mode() {
    mode = kModeStreaming;
    receiving = false;
    clear_exchange();
    sense_output = 0;
    bit_accumulator = 0;
    bit_count = 0;
    sending = false;
    fine_pulses = false;
    stream_finished = false;
    sender_queue.clear();
    pending_switch = 0;
    exit_deadline = 0;
    exit_deadline_armed = false;
    idle_pulses = write_high_phase = write_high_pulses = false;
    // The stream is rebuilt from the current name and loader, so changes to either show on the
    // next playing.
    restart_stream();
}

void Tapecart::restart_stream() {
    construct_pulse_stream();
    pulse_index = 0;
    // Zero when the stream is empty; tick_one then pauses.
    remaining = pulses.empty() ? 0 : pulses.front();
}

void Tapecart::enter_command_mode() {
    mode = kModeCommand;
    receiving = true;
    bit_accumulator = 0;
    bit_count = 0;
    shift_register = 0;
    clear_exchange();
    last_bit = false;
    sense_output = 1;
    fine_pulses = true;
    fine_pulse_cycles = 0;
    idle_pulses = true;
    write_high_phase = write_high_pulses = false;
    idle_pulse_cycles = idle_phase_cycles = 0;
    burst = false;
    burst_cycles = 0;
    burst_pulses_left = 0;
    sense_low_hold = 0;
    ack_armed = ack_seen = false;
    byte_received = false;
}

void Tapecart::clear_exchange() {
    command_code = 0;
    params_expected = data_expected = 0;
    param_buffer.clear();
    data_buffer.clear();
    reply_queue.clear();
    reply_byte = 0;
    bits_left = 0;
}

void Tapecart::enter_pause() {
    mode = kModePause;
    pause_counter = 0;
    // Marks that the stream has played out, so tick_one does not pause again before the next
    // restart.
    stream_finished = true;
    sense_output = 1;
}

// ---------------------------------------------------------------------------
// Loader stream and fast load

void Tapecart::construct_pulse_stream() {
    pulses.clear();
    // Reserving the known total keeps the inserts from reallocating.
    pulses.reserve(kStreamPulses);

    // The zero-filled rest of the array pads a loader shorter than 171 bytes. The name is padded
    // with $20.
    uint8_t header[kHeaderPayloadSize] = {kHeaderType, 0x02, 0x03, 0x04, 0x03};
    for (size_t i = 0; i < kNameSize; ++i) header[5 + i] = i < name.size() ? uint8_t(name[i]) : 0x20;
    std::copy_n(loader.begin(), std::min(loader.size(), kLoaderSize), header + 5 + kNameSize);

    pulses.insert(pulses.end(), kPilotPulses, kShortPulse);
    // Each block goes out twice: first with countdown $89, then as the repeat with $09.
    add_block(pulses, 0x89, header, sizeof header);
    add_block(pulses, 0x09, header, sizeof header);
    pulses.insert(pulses.end(), kPilotPulses, kShortPulse);
    add_block(pulses, 0x89, kDataPayload, sizeof kDataPayload);
    add_block(pulses, 0x09, kDataPayload, sizeof kDataPayload);
    pulses.insert(pulses.end(), kClosingPulses, kShortPulse);
}

void Tapecart::start_fast_load_stream() {
    const std::vector<uint8_t>& source = sd_file_in_use ? sd_file_data : flash;
    const size_t offset = load_offset;
    // Without the two address bytes nothing is sent, and fast_load_pending stays set.
    if (source.empty() || source.size() < offset + 2) return;
    const uint16_t load_address = uint16_t(source[offset] | source[offset + 1] << 8);
    const size_t available = source.size() - offset - 2;
    // load_length counts the address bytes: 1 sends nothing, 0 sends all that is available, and
    // $0802 sends $0800 bytes.
    size_t length = load_length == 1 ? 0 : load_length != 0 ? size_t(load_length - 2) : available;
    // The end address has 16 bits: more than $FFFF bytes cannot be described.
    length = std::min({length, available, size_t(0xFFFF)});
    if (length == 0) return;

    const uint16_t call = call_address != 0 ? call_address : load_address;
    // Wraps at 16 bits. A load at $0801 of $0400 bytes gives an end of $0C01.
    const uint16_t end = uint16_t(load_address + length);
    // Call, end and load addresses each go low byte first, followed by the program bytes.
    sender_queue = {uint8_t(call), uint8_t(call >> 8), uint8_t(end), uint8_t(end >> 8), uint8_t(load_address),
                    uint8_t(load_address >> 8)};
    const auto data = source.begin() + std::ptrdiff_t(offset + 2);
    sender_queue.insert(sender_queue.end(), data, data + std::ptrdiff_t(length));
    start_sender();
    fast_load_pending = false;
}

void Tapecart::start_sender() {
    sender_index = 0;
    pair_timing = false;
    sender_cycles = 0;
    sender_byte = 0;
    line4_bit = receiving ? 1 : 0;
    line3_bit = 1;
    sending = !sender_queue.empty();
    // State 1 waits for a write-line rise before the first byte.
    sender_state = sending ? 1 : 0;
    if (sending) sense_output = receiving ? 1 : 0;
}

void Tapecart::queue_bytes(const uint8_t* bytes, size_t count) {
    const bool was_idle = reply_queue.empty() && bits_left == 0;
    reply_queue.insert(reply_queue.end(), bytes, bytes + count);
    // Sense goes high only when a reply starts on an idle channel in command mode.
    if (was_idle && !reply_queue.empty() && receiving) sense_output = 1;
}

// ---------------------------------------------------------------------------
// Port

uint32_t Tapecart::cpu_cycles() const { return cpu_cycle_count ? *cpu_cycle_count : 0; }

// The signed difference keeps the comparison right across wrap: a deadline of 100 at cycle
// $FFFFFF00 is 356 cycles away.
bool Tapecart::deadline_pending() {
    if (!exit_deadline_armed) return false;
    if (int32_t(exit_deadline - cpu_cycles()) > 0) return true;
    // Disarms once the deadline has passed.
    exit_deadline_armed = false;
    return false;
}

bool Tapecart::transfer_in_progress() {
    return bit_count != 0 || bits_left != 0 || pair_timing || params_expected != 0 || data_expected != 0 ||
           !reply_queue.empty() || idle_pulses || write_high_phase || write_high_pulses || deadline_pending();
}

void Tapecart::store_port(uint8_t raw, uint8_t write, bool motor) {
    raw_write_bit = raw;
    write_level = write;
    motor_on = motor;
}

// Bits go out most significant first. A new byte sets bits_left to 7 and sends bit 7, so reaching
// 0 means the eighth bit is out.
void Tapecart::send_reply_bit() {
    sense_output = (reply_byte >> 7) & 1;
    reply_byte = uint8_t(reply_byte << 1);
    if (bits_left == 0) last_bit = true;
}

void Tapecart::on_cpu_port_change(uint8_t ddr, uint8_t data) {
    if (!present) return;
    // raw follows the data bit whatever its direction. The write level follows it only while bit 3
    // is an output. The motor is on when bit 5 is a low output, and otherwise keeps its state.
    const uint8_t raw = (data & kWriteLine) ? 1 : 0;
    const uint8_t write = (ddr & kWriteLine) ? raw : write_level;
    const bool motor = (ddr & kMotorLine) ? (data & kMotorLine) == 0 : motor_on;
    const bool motor_start = motor && !motor_on;
    const bool motor_edge = motor != motor_on;
    const bool raw_rise = raw && !raw_write_bit;
    const bool raw_fall = !raw && raw_write_bit;

    // Shortens the pulse under way to 10 cycles, so the next FLAG pulse comes soon after the motor
    // starts.
    if (mode == kModeStreaming && motor_start && remaining > kMotorStartPulse) remaining = kMotorStartPulse;

    // With nothing under way, a motor start goes back to the loader tape. motor_on is set first
    // because tick_one plays the stream only while it is on.
    if ((mode == kModeFastLoad || mode == kModeCommand) && motor_start && !transfer_in_progress()) {
        motor_on = motor;
        enter_streaming_mode();
        return;
    }

    if (mode == kModeStreaming || mode == kModePause) {
        if (motor_start || (mode == kModePause && !motor_edge && (raw_rise || raw_fall))) {
            // One bit per motor start, or in the pause per write-line edge without a motor change.
            // The bit is 1 when the write or sense data bit is set.
            shift_register = uint16_t(shift_register << 1 | ((data & (kWriteLine | kSenseLine)) ? 1 : 0));
            if (matches(shift_register, kCommandSignals)) {
                pending_switch = kSwitchCommand;
                shift_register = 0;
            } else if (matches(shift_register, kFastLoadSignals)) {
                pending_switch = kSwitchFastLoad;
                shift_register = 0;
            }
        }
        // The switch happens at once, and the port state is stored before returning.
        if (pending_switch != 0) {
            if (pending_switch == kSwitchFastLoad) {
                mode = kModeFastLoad;
                start_fast_load_stream();
            } else {
                enter_command_mode();
            }
            pending_switch = 0;
            store_port(raw, write, motor);
            return;
        }
    }

    if (mode == kModeCommand) {
        // The machine answers the idle pulses by raising the write line and
        // is ready for commands once it lowers it again.
        if (idle_pulses && write_level == 0 && write == 1) {
            idle_pulses = false;
            write_high_phase = write_high_pulses = true;
            burst = false;
            burst_cycles = 0;
            burst_pulses_left = 0;
            idle_pulse_cycles = idle_phase_cycles = 0;
        } else if (write_high_phase && write_level == 1 && write == 0) {
            write_high_phase = write_high_pulses = false;
            fine_pulses = false;
            // A motor start within the next 500,000 cycles then counts as a transfer and does not
            // leave command mode.
            exit_deadline = cpu_cycles() + kExitGraceCycles;
            exit_deadline_armed = true;
        }
    }

    if (sending && !pair_timing) {
        if (sender_state == 1 && raw_rise && sender_index < sender_queue.size()) {
            sender_byte = sender_queue[sender_index];
            sender_state = 2;
            sender_cycles = 0;
            pair_timing = true;
            line4_bit = (sender_byte >> 5) & 1;
            line3_bit = (sender_byte >> 4) & 1;
        } else if (sender_state == 7 && raw_fall) {
            sender_state = 8;
            sender_cycles = 0;
            pair_timing = true;
            line4_bit = sense_output = mode == kModeFastLoad ? 1 : 0;
        }
    }

    if (mode == kModeCommand && !idle_pulses && !write_high_phase) {
        // The machine drives the sense line and clocks each bit in with the
        // write line's rise, or with a motor change.
        const bool motor_clock = !raw_rise && !raw_fall && motor_edge;
        // A bit is taken only while the sense line is an output, and not while a received byte or
        // a reply awaits its acknowledgement.
        if ((ddr & kSenseLine) && (raw_rise || motor_clock)) {
            const bool reply_pending = bits_left != 0 || !reply_queue.empty() || last_bit;
            if (!byte_received && !reply_pending) {
                handle_received_bit((data & kSenseLine) ? 1 : 0);
                if (motor_clock) {
                    sense_output = 0;
                    // A motor-clocked bit drops sense and arms the two-read acknowledgement in
                    // read_cpu_port.
                    ack_armed = true;
                    ack_seen = false;
                }
                if (bit_count == 0) byte_received = true;
                store_port(raw, write, motor);
                return;
            }
        }
        // A fall or motor edge first acknowledges a received byte or the last reply bit by holding
        // sense low for 5 cycles. Otherwise, with sense an input, it shifts out the next reply
        // bit, loading a new byte from the queue when needed.
        if (raw_fall || motor_edge) {
            if (byte_received) {
                byte_received = false;
                sense_output = 0;
                sense_low_hold = kAckHold;
            } else if (last_bit) {
                last_bit = false;
                sense_output = 0;
                sense_low_hold = kAckHold;
            } else if (!(ddr & kSenseLine)) {
                if (bits_left != 0) {
                    sense_low_hold = 0;
                    --bits_left;
                    send_reply_bit();
                } else if (!reply_queue.empty()) {
                    sense_low_hold = 0;
                    reply_byte = reply_queue.front();
                    reply_queue.pop_front();
                    bits_left = 7;
                    send_reply_bit();
                }
            }
        }
    }
    store_port(raw, write, motor);
}

uint8_t Tapecart::read_cpu_port(uint8_t ddr, uint8_t, uint8_t value) {
    // Without an image the port value passes through unchanged.
    if (!present) return value;
    auto with_sense = [&value](bool high) {
        return uint8_t(high ? (value | kSenseLine) : (value & ~kSenseLine));
    };
    const bool sense_is_input = !(ddr & kSenseLine);
    // Streaming shows a key held down, the pause none.
    if (mode == kModePause) return sense_is_input ? with_sense(true) : value;
    if (mode == kModeStreaming) return sense_is_input ? with_sense(false) : value;

    // The first such read in fast-load mode starts a transfer that was deferred.
    if (sense_is_input && mode == kModeFastLoad && fast_load_pending && !sending) start_fast_load_stream();
    if (sending && pair_timing && sender_state >= 2 && sender_state <= 6) {
        value = with_sense(line4_bit != 0);
        return uint8_t(line3_bit ? (value | kWriteLine) : (value & ~kWriteLine));
    }
    if (sense_is_input) {
        const uint8_t candidate = sending && sender_index < sender_queue.size() ? line4_bit : sense_output;
        if (mode != kModeCommand) return with_sense(candidate != 0);
        // Every read counts: the first after arming shows sense low, the second shows it high and
        // ends the acknowledgement.
        if (ack_armed) {
            if (!ack_seen) {
                ack_seen = true;
                return with_sense(false);
            }
            ack_armed = false;
            sense_output = 0;
            return with_sense(true);
        }
        if (sense_low_hold > 0) return with_sense(false);
        return with_sense(candidate != 0);
    }
    if (mode != kModeCommand) return value;
    if (ack_armed) {
        if (!ack_seen) {
            ack_seen = true;
            return with_sense(false);
        }
        ack_armed = false;
        // With sense an output, the acknowledgement's end leaves sense_output high rather than
        // low.
        sense_output = 1;
        return value;
    }
    if (sense_low_hold > 0) return with_sense(false);
    const bool reply_pending = bits_left != 0 || !reply_queue.empty() || last_bit;
    // A reply waiting with sense low shows that low level.
    if (reply_pending && sense_output == 0) return with_sense(false);
    return value;
}

// ---------------------------------------------------------------------------
// Cycles

void Tapecart::flag_pulse() {
    // No pulse is given until the cycle count is linked.
    if (cpu_cycle_count) flag.pulse();
}

void Tapecart::tick_one() {
    // When the hold ends in command mode, sense goes back high.
    if (sense_low_hold > 0 && --sense_low_hold == 0 && mode == kModeCommand) sense_output = 1;

    if (sending && pair_timing) {
        ++sender_cycles;
        // The period is subtracted rather than the count being cleared, so any extra cycles carry
        // over.
        auto step = [this](uint32_t cycles, uint8_t next, uint8_t line4, uint8_t line3) {
            if (sender_cycles < cycles) return;
            sender_cycles -= cycles;
            sender_state = next;
            line4_bit = line4;
            line3_bit = line3;
        };
        switch (sender_state) {
            case 2: step(kPairCycles, 3, sender_byte >> 7 & 1, sender_byte >> 6 & 1); break;
            case 3: step(kPairCycles, 4, sender_byte >> 1 & 1, sender_byte & 1); break;
            case 4: step(kPairCycles, 5, sender_byte >> 3 & 1, sender_byte >> 2 & 1); break;
            case 5: step(kLastPairCycles, 6, 1, 1); break;
            // After step moves to 6, the counter reaches 1 on the next tick, so state 6 lasts one
            // cycle. It then waits in state 7 for the fall.
            case 6:
                sender_cycles -= 1;
                sender_state = 7;
                pair_timing = false;
                break;
            // One cycle after the fall, the next byte waits for a rise, or the sender stops after
            // the last byte.
            case 8: {
                sender_cycles -= 1;
                ++sender_index;
                const uint8_t idle_line = mode != kModeFastLoad ? 1 : 0;
                if (sender_index < sender_queue.size()) {
                    sender_state = 1;
                    line4_bit = idle_line;
                } else {
                    sending = false;
                    sender_state = 0;
                }
                sense_output = idle_line;
                pair_timing = false;
                break;
            }
            default: break;
        }
    }

    if (mode == kModeStreaming) {
        if (!motor_on) return;
        if (pulses.empty() && !stream_finished) {
            enter_pause();
        } else if (remaining > 1) {
            --remaining;
        } else {
            // A pulse of length L fires on its L-th tick: for 384, there are 383 decrements before
            // the firing tick.
            flag_pulse();
            if (++pulse_index >= pulses.size()) {
                remaining = 0;
                // The end of the stream starts the pause.
                enter_pause();
            } else {
                remaining = pulses[pulse_index];
            }
        }
        return;
    }

    if (mode == kModePause) {
        // After 210,000 cycles a signal seen meanwhile takes effect; otherwise the tape plays
        // again from the start.
        if (++pause_counter >= kPauseCycles) {
            if (pending_switch == kSwitchFastLoad) {
                mode = kModeFastLoad;
                start_fast_load_stream();
            } else if (pending_switch == kSwitchCommand) {
                enter_command_mode();
            } else {
                mode = kModeStreaming;
                sense_output = 0;
                restart_stream();
            }
            pending_switch = 0;
            stream_finished = false;
        }
        return;
    }

    // The command-mode pulse trains run only while the FLAG pin is connected.
    if (mode != kModeCommand || !flag.connected()) return;
    // Called for its side effect: it disarms a deadline that has passed.
    if (exit_deadline_armed) deadline_pending();
    if (idle_pulses) {
        ++idle_phase_cycles;
        if (!burst) {
            // About 183 idle pulses come in the 750,000 cycles, then a burst of 8 pulses.
            // Afterwards the idle count starts again.
            if (++idle_pulse_cycles >= kIdlePulsePeriod) {
                idle_pulse_cycles -= kIdlePulsePeriod;
                flag_pulse();
                // max keeps a longer hold that is already running.
                sense_low_hold = std::max(sense_low_hold, kIdleHold);
            }
            if (idle_phase_cycles >= kIdlePhaseCycles) {
                burst = true;
                burst_pulses_left = kBurstPulses;
                burst_cycles = 0;
            }
        } else if (++burst_cycles >= kBurstPeriod) {
            burst_cycles -= kBurstPeriod;
            flag_pulse();
            sense_low_hold = std::max(sense_low_hold, kIdleHold);
            if (--burst_pulses_left == 0) {
                burst = false;
                idle_pulse_cycles = idle_phase_cycles = 0;
            }
        }
    }
    // Fine pulses run from the entry into command mode until the write line's high-low handshake
    // ends.
    if (write_high_pulses || fine_pulses) {
        if (++fine_pulse_cycles >= kFinePulsePeriod) {
            fine_pulse_cycles -= kFinePulsePeriod;
            flag_pulse();
            if (write_high_pulses) sense_low_hold = std::max(sense_low_hold, kWriteHighHold);
        }
    }
}
