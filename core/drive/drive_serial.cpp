// The drive's side of the serial lines at line level: taking inputs, the ATN
// acknowledge, command bytes under ATN and their decoding, the listener's
// handshake and receivers, the talker's turnaround and watchdog, the SOFT
// model's cycle-stepped listener and talker, and the soft output rule.
#include <algorithm>

#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "core/drive/iec_commands.h"

using namespace iec_command;

namespace {

// Timing in machine cycles.
constexpr int32_t kAtnActivityCycles = 200000;
// Floor for the activity counter when CLK or DATA moves while ATN is released or while the drive
// is talking or listening; raise_to never lowers a larger count already set.
constexpr int32_t kLineActivityCycles = 60000;
// Loaded into spin_timer_long when ATN is released with a disk mounted, and zeroed again when ATN
// is next asserted.
constexpr int32_t kMotorCoastCycles = 131072;
// The ATN acknowledge hold ends this many cycles after ATN was asserted if the machine has not
// raised CLK by then; for example, asserted at 1000, the hold ends at 101000.
constexpr uint64_t kAtnAckTimeout = 100000;
// Stored as the listener's deadline when start_listen_handshake arms the handshake.
constexpr uint64_t kListenStartDelay = 100;
// A talker that stays ready this long without clocking signals EOI.
constexpr uint64_t kReadyToEoi = 200;
// After a talker waits out kReadyToEoi, the listener holds the EOI acknowledge for this long; for
// example, noticed at 700, it is dropped at 760 or later.
constexpr uint64_t kEoiAckCycles = 60;
// The listener's byte acknowledge lasts until CLK falls or this many cycles pass, whichever comes
// first.
constexpr uint64_t kByteAckCycles = 120;
// The assisting receiver takes EOI once CLK has been high for more than this many cycles with no
// bit started, so 200 cycles is the first count that qualifies.
constexpr uint64_t kAssistEoiQuiet = 199;
// Length of the EOI acknowledge pulled by the assisting receiver; only models other than SOFT take
// it.
constexpr uint64_t kAssistEoiAckCycles = 200;
// A listen acknowledge hold lapses once more than this many bus cycles pass, except when
// soft_on_lines() holds.
constexpr uint64_t kListenAckLimit = 1499;
// Deadline stored after the fast receiver takes a byte, counted from that byte's last CLK rise.
constexpr uint64_t kFastRxAckCycles = 120;
// Bus cycles a ready listener may sit before the drive lets go of the CLK it took at turnaround.
constexpr uint64_t kTalkWatchdogCycles = 3000000;
// Busy countdown the 1581 loads for each command byte it decodes while ATN is asserted.
constexpr int32_t k1581CommandBusyCycles = 140;
// Busy countdown loaded when ATN is asserted on a 1581 that has a CPU.
constexpr int32_t k1581AtnBusyCycles = 2200;
// The FLAG bit of the 1581 CIA's interrupt control register, set on every ATN assertion.
constexpr uint8_t kCiaIcrFlag = 0x10;

// Bits are taken for at most this many command bytes per ATN period; the rest are ignored until
// ATN is asserted again.
constexpr uint32_t kCommandBytesPerAtn = 8;
// The assisting receiver fills the first 32 bytes of the command buffer.
constexpr uint32_t kAssistBufferBytes = 32;
// Upper limit checked before a byte is stored; the assisting receiver stops at 32 first, so it
// never reaches this limit.
constexpr uint32_t kCommandBufferSize = 256;
// A channel name longer than this is cut when copied, so the terminator lands at most 31 bytes
// past the start of the command buffer.
constexpr uint32_t kNameBytesToRam = 31;

// The SOFT model's machine: waits after a byte, before and between its bits.
constexpr uint32_t kTickByteWait = 20;
// Each wait counts down one per soft_serial_tick call; during a wait only the outputs are
// republished, and CLK edges in that time are tracked but not acted on.
constexpr uint32_t kTickFirstBitWait = 40;
constexpr uint32_t kTickBitWait = 20;
constexpr uint32_t kTickEndWait = 200;

// Drive RAM the DOS ROMs read: the command buffer, its length in three
// places and the "command waiting" flag.
constexpr uint16_t kCommandBuffer = 0x0200;
// Last byte of the command buffer; store_in_command_buffer writes nothing beyond it but still
// counts the byte.
constexpr uint16_t kCommandBufferLast = 0x02FF;
// Each of these three receives the same length byte, the low 8 bits of the fill count.
constexpr uint16_t kCommandLengths[] = {0x0255, 0x027A, 0x0029};
// Set to 1 whenever a byte or a name is placed in the command buffer.
constexpr uint16_t kCommandWaiting = 0x002F;
// The DOS's per-channel and current-channel variables.
constexpr uint16_t kChannelBuffers = 0x022B;
// Two per-channel flag tables that close_pending_write_channel clears only for channels 0 to 4.
constexpr uint16_t kChannelFlagsA = 0x00A7;
constexpr uint16_t kChannelFlagsB = 0x00AE;
// Zeroed together with the next variable when a deferred write channel is closed.
constexpr uint16_t kListenFlag = 0x0079;
constexpr uint16_t kTalkFlag = 0x007A;
// Both are set to the closed channel's number.
constexpr uint16_t kCurrentChannel1 = 0x0082;
constexpr uint16_t kCurrentChannel2 = 0x0083;
// Cleared to 0 when a deferred write channel is closed.
constexpr uint16_t kCurrentSecondary = 0x0084;
// Dolphin directory preparation stores '$' here and zeroes the two bytes of the pointer below.
constexpr uint16_t kDirectoryName = 0x0085;
constexpr uint16_t kDirectoryPointer = 0x026C;
// The 1581 DOS's bus mode ($76: bit 6 listening, bit 7 talking) and its
// secondary address and channel.
constexpr uint16_t kRam1581BusMode = 0x0076;
// Holds the last byte whose bits 5 and 6 are both set; the next address holds that byte's low
// nibble.
constexpr uint16_t kRam1581Secondary = 0x0053;
// Channel number, that is, the secondary byte masked to 0-15.
constexpr uint16_t kRam1581Channel = 0x0052;

// VIA 1 port B inputs: DATA in bit 0, CLK in bit 2, ATN in bit 7, all
// inverted; bits 5-6 the device-number jumpers; 1, 3 and 4 read high.
constexpr uint8_t kPbDataIn = 0x01;
// A line pulled low reads as a set bit; for example, with CLK low and the others released, the
// image is 0x1A | 0x04 = 0x1E.
constexpr uint8_t kPbClkIn = 0x04;
constexpr uint8_t kPbAtnIn = 0x80;
// Bits 1, 3 and 4, which form the starting value of every port B image.
constexpr uint8_t kPbAlwaysHigh = 0x1A;

// The LISTEN byte for device 8; the Dolphin checks look for it as the first logged command byte.
constexpr uint8_t kDolphinListen8 = 0x28;
// The TALK byte for device 8, expected fourth in the Dolphin directory sequence.
constexpr uint8_t kDolphinTalk8 = 0x48;

// Only ever raises the count; a count already above the floor is kept.
void raise_to(int32_t& count, int32_t floor) { count = std::max(count, floor); }

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

bool Drive15xx::addresses_drive(uint8_t byte) const { return (byte & 0x0F) == (unit_number & 0x1F); }

// Bus time comes first; with no bus, the SOFT path and a drive without a CPU both get 0, so
// deadlines count from 0.
uint64_t Drive15xx::serial_now(bool soft) const {
    if (bus) return bus->now();
    if (soft || !cpu) return 0;
    // The drive's own time on the machine's scale, so one time base serves
    // the receivers and the talker whichever of them sets a deadline.
    return drive_time();
}

void Drive15xx::log_command_byte(uint8_t byte) {
    // Logs only the first kCommandLogSize bytes; the count stops at that size, and
    // command_log_starts_with relies on this.
    if (atn_command_count < kCommandLogSize) atn_command_log[size_t(atn_command_count++)] = byte;
}

// With no bus, the machine's DATA reads as released.
bool Drive15xx::machine_data() const { return !bus || (bus->c64_output.data & 1) != 0; }

void Drive15xx::publish_lines(uint64_t cycle) {
    // ATN is always published as 1 (released) because the drive never drives it; nothing is
    // published until the drive has a bus slot.
    if (bus && bus_slot >= 0) bus->set_drive_output(bus_slot, IecLines{1, uint8_t(clk_out), uint8_t(data_out)}, cycle);
}

void Drive15xx::soft_output_levels(bool& clk, bool& data) const {
    // A transfer is under way when the talker or fast receiver has a nonzero state, or when any
    // turnaround, talk or listen hold is set; outside a transfer both lines read released.
    const bool transfer = soft_dos_talk_active() || talk_state != 0 || fast_rx_state != 0 || turnaround_assist ||
                          clk_hold_assist || hold_not_ready || hold_eoi_ack || hold_byte_ack || soft_talk_override;
    if (transfer) {
        // While the drive holds CLK after a turnaround, CLK reads low whatever clk_out says.
        clk = clk_hold_assist ? false : clk_out;
        data = data_out;
    } else {
        clk = data = true;
    }
    // The acknowledge holds pull DATA unless a byte is on the lines.
    const bool hold = atn_ack_hold || listen_ack_hold || eoi_ack_hold || hold_not_ready || hold_eoi_ack || hold_byte_ack;
    // A hold pulls DATA low only when neither the talker nor the fast receiver is mid-byte; those
    // states own DATA while a byte moves.
    if (talk_state == 0 && fast_rx_state == 0 && hold) data = false;
}

bool Drive15xx::current_channel_receiving() {
    // A channel that does not exist counts as not receiving.
    const DriveSoftBackend::ChannelState* ch = soft_backend.channel(soft_backend.current_channel);
    return ch && ch->receiving;
}

bool Drive15xx::channel_has_bytes(uint8_t channel) {
    const DriveSoftBackend::ChannelState* ch = soft_backend.channel(channel);
    // A channel that does not exist counts as having no bytes.
    return ch && ch->has_unread();
}

bool Drive15xx::forwarded() const {
    // The soft serial path is always forwarded; otherwise only models other than SOFT, at a device
    // number other than 8 or with the Dolphin ROM; a 1541-class drive at device 8 without it is
    // not forwarded.
    if (soft_serial()) return true;
    return model != DriveModel::Soft && (device_number() != 8 || dolphin_rom);
}

bool Drive15xx::command_log_starts_with(std::initializer_list<uint8_t> bytes) const {
    // Fails when fewer bytes were logged than asked for; otherwise compares the log from its first
    // byte.
    if (atn_command_count < bytes.size()) return false;
    return std::equal(bytes.begin(), bytes.end(), atn_command_log.begin());
}

void Drive15xx::store_in_command_buffer(uint8_t byte) {
    // Bytes past 0x02FF are dropped but still counted; for example, at a fill of 256 the stored
    // lengths wrap to 0.
    if (kCommandBuffer + command_buffer_fill <= kCommandBufferLast) ram[kCommandBuffer + command_buffer_fill] = byte;
    ++command_buffer_fill;
    for (uint16_t at : kCommandLengths) ram[at] = uint8_t(command_buffer_fill);
    ram[kCommandWaiting] = 1;
}

// ---------------------------------------------------------------------------
// Outputs and inputs

IecLines Drive15xx::iec_get_output() const {
    // A drive served through the KERNAL traps keeps off the lines; the drive
    // never drives ATN.
    if (needs_serial_traps()) return IecLines{};
    // 1 means released: ATN always, and CLK and DATA whenever their output flags are true.
    return IecLines{1, uint8_t(clk_out ? 1 : 0), uint8_t(data_out ? 1 : 0)};
}

void Drive15xx::iec_set_input(const IecLines& lines) {
    // Under the serial traps all three inputs read released, so no edge is ever seen.
    wake_bus();
    // The SOFT model takes the machine's lines in its own cycle step, unless
    // it serves them as a listener and talker of its own.
    if (model == DriveModel::Soft && !serve_lines) return;
    const bool traps = needs_serial_traps();
    const bool atn = traps || (lines.atn & 1) != 0;
    const bool clk = traps || (lines.clk & 1) != 0;
    const bool data = traps || (lines.data & 1) != 0;
    const bool was_atn = atn_in;
    const bool was_data = data_in;
    // Only CLK or DATA movement counts as line activity; ATN edges are handled separately below.
    const bool moved = clk != clk_in || data != data_in;

    // ATN released: the activity counter rises to at least 200000 and the motor coast timer starts
    // if a disk is in.
    if (!atn && was_atn) {
        raise_to(atn_activity_cycles, kAtnActivityCycles);
        if (disk_mounted) spin_timer_long = kMotorCoastCycles;
    } else if (atn && !was_atn) {
        spin_timer_long = 0;
    } else if (!atn || talking || listening) {
        if (moved) raise_to(atn_activity_cycles, kLineActivityCycles);
    }
    atn_in = atn;
    clk_in = clk;
    data_in = data;

    // The soft talker learns of the acknowledge and the release.
    if ((model == DriveModel::D1571 || soft_on_lines()) && soft_serial() && atn &&
        (talk_state == 7 || talk_state == 10 || talk_state == 11)) {
        if (!data && was_data) talk_ack_latch = true;
        else if (data && !was_data && talk_ack_latch) talk_release_latch = true;
    }

    apply_iec_inputs();

    // The machine's own DATA output is tracked here, apart from the combined line, because the
    // CLK-holding turnaround must republish when only that output changes.
    const bool own_data = machine_data();
    const bool own_data_moved = own_data != c64_data_seen;
    c64_data_seen = own_data;
    if ((clk_hold_assist && own_data_moved) || atn != was_atn) update_bus_lines(0);
}

// ATN edges are taken against atn_prev, which updates at once, while CLK edges use clk_prev, which
// updates only at the end, so every stage in between sees the same CLK rise or fall.
void Drive15xx::apply_iec_inputs() {
    // The stages run in order: the acknowledge, then the receive-side reset on release (which must
    // come before the assist restarts the handshake), the talker, command-mode setup (which clears
    // the talker's holds on assertion), then the receivers.
    const bool soft = soft_serial();
    const uint64_t now = serial_now(soft);
    const bool atn_asserted = !atn_in && atn_prev;
    const bool atn_released = atn_in && !atn_prev;
    atn_prev = atn_in;
    const bool clk_rise = clk_in && !clk_prev;
    const bool clk_fall = !clk_in && clk_prev;
    // Snapshot so the lines are republished once, at the end, if any hold changed.
    const bool ack_holds_before[] = {atn_ack_hold, listen_ack_hold, eoi_ack_hold};

    atn_acknowledge(now, atn_asserted);
    if (atn_released) receive_side_on_atn_release(now, soft);
    assist_on_atn(now, soft, atn_asserted, atn_released);
    run_fast_receiver(now, soft);

    // VIA 1's port B sample of DATA at each CLK rise while the assisting
    // receiver runs.
    const bool sample_rise = clk_in && !assist_clk_high;
    assist_clk_high = clk_in;
    if (listen_assist && atn_in) {
        if (sample_rise) {
            assist_sample_valid = true;
            assist_sample_data = data_in;
        }
    } else {
        assist_sample_valid = false;
    }

    talker_on_atn(now, soft, atn_asserted, atn_released);
    talker_turnaround(now, soft);
    // The watchdog runs only after the listener was seen ready; 3000000 bus cycles later the drive
    // lets go of CLK.
    if (bus && clk_hold_release && talk_watchdog_start != 0 && bus->now() >= talk_watchdog_start + kTalkWatchdogCycles) {
        clk_hold_assist = clk_hold_release = false;
        talk_watchdog_start = 0;
        update_bus_lines(0);
    }
    command_mode_on_atn(atn_asserted, atn_released);
    update_via1_port_b();
    count_turnaround_bytes();
    receive_command_bits();
    if (listen_assist) run_assisting_receiver(now, soft);

    // The ATN acknowledge ends once the machine raises CLK under ATN.
    if (atn_ack_hold && !atn_in && clk_in && !atn_ack_clk_prev) {
        end_atn_ack_hold();
        atn_ack_timer = 0;
    }
    atn_ack_clk_prev = clk_in;
    run_listen_acknowledge(atn_released);

    // The listener's state and holds before stepping, compared afterwards to decide whether to
    // republish.
    const uint32_t state_before = listen_state;
    const bool fsm_before[] = {hold_not_ready, hold_eoi_ack, hold_byte_ack, listen_fsm_on};
    advance_listen_fsm(now, clk_rise, clk_fall);
    const bool fsm_changed = listen_state != state_before || fsm_before[0] != hold_not_ready ||
                             fsm_before[1] != hold_eoi_ack || fsm_before[2] != hold_byte_ack ||
                             fsm_before[3] != listen_fsm_on;
    const bool holds_changed = ack_holds_before[0] != atn_ack_hold || ack_holds_before[1] != listen_ack_hold ||
                               ack_holds_before[2] != eoi_ack_hold;
    if (fsm_changed || holds_changed) update_bus_lines(0);
    clk_prev = clk_in;
}

void Drive15xx::atn_acknowledge(uint64_t now, bool atn_asserted) {
    // An existing hold ends on timeout, which also disarms it, or on a CLK rise while ATN is still
    // asserted, which leaves it armed.
    if (atn_ack_hold) {
        if (now >= atn_ack_timer) {
            end_atn_ack_hold();
            atn_ack_armed = false;
        } else if (!atn_in && !atn_ack_release_clk && clk_in) {
            end_atn_ack_hold();
        }
    }
    atn_ack_release_clk = clk_in;
    // Armed stays set until ATN is released or the hold times out, so repeated assertion edges in
    // one period do not restart the hold.
    if (!atn_asserted || atn_ack_armed) return;
    // Only the SOFT and 1581 models set the hold here; other models always have it cleared.
    if (model == DriveModel::Soft || model == DriveModel::D1581) {
        atn_ack_hold = atn_ack_armed = true;
        atn_ack_release_clk = clk_in;
        atn_ack_timer = now + kAtnAckTimeout;
    } else {
        atn_ack_hold = false;
    }
}

// DATA goes with the hold: while an assist serves the lines its latch would
// otherwise keep the pull (as the drive's own port read ends it too).
void Drive15xx::end_atn_ack_hold() {
    atn_ack_hold = false;
    // Releasing DATA together with the flag matters while an assist serves the lines, as its
    // latched pull would otherwise keep DATA low.
    data_out = true;
}

void Drive15xx::reset_listen_handshake() {
    listen_state = 0;
    listen_fsm_on = false;
    listen_deadline = eoi_deadline = 0;
    listen_timer_armed = false;
    listen_byte = 0;
    listen_bits = 0;
}

// Enters state 1, which on the next step decides between waiting for CLK to fall (state 2) and
// waiting for it to rise (state 3).
void Drive15xx::start_listen_handshake(uint64_t now) {
    listen_fsm_on = true;
    listen_state = 1;
    listen_deadline = now + kListenStartDelay;
}

void Drive15xx::receive_side_on_atn_release(uint64_t now, bool soft) {
    // On ATN release every receive-side hold and receiver restarts from idle, so nothing from the
    // command period leaks into the data phase.
    atn_ack_hold = atn_ack_armed = false;
    atn_ack_timer = 0;
    atn_ack_release_clk = true;
    clear_1581_fast_serial();
    eoi_ack_hold = false;
    eoi_ack_deadline = 0;
    assist_sample_valid = false;
    reset_fast_receiver();
    listen_ack_request = listen_ack_hold = listen_ack_clk_low = false;
    listen_ack_since = 0;
    reset_listen_handshake();
    hold_eoi_ack = false;
    // The handshake restarts at once only on the soft path, for a listening drive whose current
    // channel is receiving.
    if (listening && soft && current_channel_receiving()) start_listen_handshake(now);
    update_bus_lines(0);
}

void Drive15xx::assist_on_atn(uint64_t now, bool soft, bool atn_asserted, bool atn_released) {
    // ATN asserted: the assisting receiver stops, and its EOI tracking starts over.
    if (atn_asserted) {
        listen_assist = false;
        assist_ready_since = 0;
        assist_eoi_seen = false;
    }
    if (!atn_released || !listening) return;
    // The first CLK rise after release is the talker's ready signal, not a bit, so it is skipped.
    assist_skip = true;
    assist_byte = 0;
    assist_bits = 0;
    if (soft) {
        const uint8_t last = soft_backend.last_secondary;
        // On the soft path the handshake starts only if the last secondary is an OPEN or a
        // secondary, a listen secondary was seen, or the channel is receiving; otherwise the drive
        // stays passive.
        if (!is_open(last) && !is_secondary(last) && !listen_secondary_seen && !current_channel_receiving()) return;
    } else {
        // Models off the soft path always take data bytes with the assisting receiver.
        listen_assist = true;
    }
    start_listen_handshake(now);
}

void Drive15xx::run_fast_receiver(uint64_t now, bool soft) {
    // Runs only on the soft path, with ATN released and a receiving channel; leaving those
    // conditions drops any byte in progress and releases DATA.
    if (!soft || !atn_in || !current_channel_receiving()) {
        if (fast_rx_state != 0) {
            fast_rx_state = 0;
            data_out = true;
        }
        return;
    }
    const bool rise = clk_in && !clk_prev;
    const bool fall = !clk_in && clk_prev;
    switch (fast_rx_state) {
    // State 1 keeps DATA released and arms on a rise; the following fall starts a byte, so a fall
    // alone does not.
    case 1:
        data_out = true;
        if (rise) {
            fast_rx_edge = true;
        } else if (fall && fast_rx_edge) {
            fast_rx_state = 3;
            fast_rx_byte = 0;
            fast_rx_bits = 0;
        }
        break;
    // State 2 waits for CLK to fall between bits.
    case 2:
        if (fall) fast_rx_state = 3;
        break;
    case 3:
        if (!rise) break;
        // Bits arrive least significant first from the machine's own DATA output, so the drive's
        // own pulls cannot corrupt them; for example, DATA high on the first and third rises only
        // gives 0x05.
        fast_rx_byte = uint8_t(fast_rx_byte | (machine_data() ? 1u << fast_rx_bits : 0u));
        ++listen_bit_count;
        ++listen_clock_count;
        if (++fast_rx_bits < 8) {
            fast_rx_state = 2;
            break;
        }
        soft_backend.handle_data_byte(fast_rx_byte);
        // State 4 pulls DATA low as the byte acknowledge; this function has no step for it, so it
        // lasts until another path changes the state or the conditions above reset it.
        fast_rx_state = 4;
        fast_rx_deadline = now + kFastRxAckCycles;
        fast_rx_byte = 0;
        fast_rx_bits = 0;
        fast_rx_edge = false;
        data_out = false;
        update_bus_lines(0);
        break;
    default: break;
    }
}

void Drive15xx::talker_on_atn(uint64_t now, bool soft, bool atn_asserted, bool atn_released) {
    // An ATN assertion cancels a running turnaround and the listing.
    if (atn_asserted && talk_turnaround) {
        talk_turnaround = false;
        listing_active = false;
    }
    if (!atn_released) return;
    // Besides a drive addressed by TALK, a model other than SOFT at a device number other than 8
    // with bytes waiting on its channel also turns around.
    const bool other_device_talk = model != DriveModel::Soft && device_number() != 8 &&
                                   channel_has_bytes(soft_backend.current_channel);
    if (!talking && !other_device_talk) return;
    talk_turnaround = true;
    // As with command bytes, the first CLK rise of the turnaround is skipped before bits are
    // counted.
    turnaround_skip = true;
    turnaround_bits = 0;
    turnaround_bytes = 0;
    if (model == DriveModel::D1571 && !soft) {
        // The 1571's own talker takes CLK as soon as ATN goes.
        clk_hold_assist = talk_release_seen = true;
        turnaround_assist = clk_assert_seen = false;
        clk_hold_release = false;
        talk_watchdog_start = 0;
        clk_out = false;
        data_out = true;
        publish_lines(0);
    } else if ((soft || soft_talk_override) && soft_backend.talk_active && !talk_started) {
        soft_start_talk_transfer(now);
    }
    // Talking is cleared once the turnaround or transfer has been set up.
    talking = false;
}

void Drive15xx::talker_turnaround(uint64_t now, bool soft) {
    if (!bus) return;
    const IecLines& own = bus->c64_output;
    // The machine must first pull CLK low and then release it; only on that release does the drive
    // pull CLK low and release DATA.
    if (turnaround_assist) {
        // The machine lets go of CLK (pulled, then released): the drive takes it.
        if (!(own.clk & 1)) {
            talk_release_seen = true;
        } else if (talk_release_seen) {
            clk_hold_assist = true;
            turnaround_assist = false;
            clk_out = false;
            data_out = true;
            publish_lines(0);
            update_bus_lines(0);
        }
    }
    // The watchdog starts only while the drive holds CLK, ATN is released and the machine releases
    // DATA; it starts once per hold.
    if (!clk_hold_assist || !atn_in || !(own.data & 1)) return;
    // The listener is ready: the watchdog starts.
    if (!clk_hold_release) {
        clk_hold_release = true;
        talk_watchdog_start = bus->now();
    }
    // Forwarded talkers at a device number other than 8 start sending here once the listener is
    // ready, unless a burst command is open or the talk already started.
    if (model != DriveModel::Soft && !soft && device_number() != 8 &&
        channel_has_bytes(soft_backend.current_channel) && !burst_command_open && !talk_started) {
        soft_start_talk_transfer(now);
    }
}

void Drive15xx::command_mode_on_atn(bool atn_asserted, bool atn_released) {
    // Command mode lasts exactly while ATN is asserted.
    if (atn_released) atn_command_mode = false;
    if (!atn_asserted) return;
    atn_command_mode = true;
    atn_command_clk = clk_in;
    // Each command byte starts with a skipped ready rise; the byte counter allows eight bytes for
    // this ATN period.
    atn_command_skip = true;
    // Asserting ATN ends any talk: the CLK hold, watchdog, soft talker state and latches are all
    // dropped.
    clk_hold_assist = turnaround_assist = false;
    clk_hold_release = false;
    talk_watchdog_start = 0;
    atn_command_byte = 0;
    atn_command_bits = 0;
    atn_period_bytes = 0;
    talk_state = 0;
    talk_byte = 0;
    talk_bit = 0;
    soft_talk_override = directory_assist = false;
    talk_line_ready = talk_data_low_seen = talk_ack_latch = talk_release_latch = false;
    talk_started = false;
    soft_backend.talk_active = false;
}

void Drive15xx::update_via1_port_b() {
    uint8_t image = kPbAlwaysHigh;
    if (!data_in) image |= kPbDataIn;
    if (!clk_in) image |= kPbClkIn;
    if (!atn_in) image |= kPbAtnIn;
    // Devices 9 and up set the jumper bits from the low two bits of the number: device 9 gives
    // 0x20, 10 gives 0x40 and 11 gives 0x60, while 8 and 12 add none.
    if (device_number() >= 9) image = uint8_t(image | ((device_number() & 3) << 5));
    via1_pb_image = image;
    via1.port_b_pins = image;
}

// After the skipped ready rise, every 8 CLK rises count as a byte; after 64 bytes (513 rises in
// all) the turnaround flag clears.
void Drive15xx::count_turnaround_bytes() {
    const bool rise = clk_in && !turnaround_clk_prev;
    turnaround_clk_prev = clk_in;
    if (!talk_turnaround || !rise) return;
    if (turnaround_skip) {
        turnaround_skip = false;
        return;
    }
    if (++turnaround_bits < 8) return;
    turnaround_bits = 0;
    if (++turnaround_bytes >= 64) talk_turnaround = false;
}

void Drive15xx::receive_command_bits() {
    const bool rise = clk_in && !atn_command_clk;
    atn_command_clk = clk_in;
    // Collects bits only in command mode, up to eight bytes, on CLK rises.
    if (!atn_command_mode || atn_period_bytes >= kCommandBytesPerAtn || !rise) return;
    // The first rise of each byte is the talker's "ready to send".
    if (atn_command_skip) {
        atn_command_skip = false;
        // The ready rise also ends a pending ATN acknowledge.
        if (atn_ack_hold) end_atn_ack_hold();
        return;
    }
    // Least significant bit first; after the eighth bit the byte is decoded and the skip is
    // re-armed for the next byte's ready rise.
    if (machine_data()) atn_command_byte = uint8_t(atn_command_byte | (1u << atn_command_bits));
    if (++atn_command_bits < 8) return;
    const uint8_t byte = atn_command_byte;
    atn_command_byte = 0;
    atn_command_bits = 0;
    ++atn_period_bytes;
    atn_command_skip = true;
    decode_serial_command(byte);
}

void Drive15xx::end_eoi_ack_at_deadline(uint64_t now) {
    if (eoi_ack_hold && now >= eoi_ack_deadline) {
        eoi_ack_hold = false;
        eoi_ack_deadline = 0;
        update_bus_lines(0);
    }
}

// Finds EOI from a long ready period, then collects bytes into the command buffer until 32 have
// been stored.
void Drive15xx::run_assisting_receiver(uint64_t now, bool soft) {
    end_eoi_ack_at_deadline(now);
    const bool rise = clk_in && !assist_clk_prev;
    assist_clk_prev = clk_in;

    // EOI: the talker ready (CLK released) for 200 cycles without a bit.
    if (rise && assist_bits == 0) assist_ready_since = now;
    if (assist_bits != 0 || !clk_in) {
        assist_ready_since = 0;
        assist_eoi_seen = false;
    }
    // EOI is taken once per ready period, only while the combined DATA is released; only models
    // other than SOFT pull its acknowledge.
    if (data_in && assist_ready_since != 0 && now - assist_ready_since > kAssistEoiQuiet && !assist_eoi_seen) {
        assist_eoi_seen = true;
        if (!soft) {
            eoi_ack_hold = true;
            eoi_ack_deadline = now + kAssistEoiAckCycles;
            update_bus_lines(0);
        }
    }

    // listen_clock_count counts every rise, including the skipped ready rise, while
    // listen_bit_count counts only data bits.
    if (!rise || command_buffer_fill >= kAssistBufferBytes) return;
    ++listen_clock_count;
    // The first rise of each byte is the talker's "ready to send", as for
    // command bytes; taking it as a bit would shift every later byte.
    if (assist_skip) {
        assist_skip = false;
        return;
    }
    if (machine_data()) assist_byte = uint8_t(assist_byte | (1u << assist_bits));
    ++listen_bit_count;
    if (++assist_bits < 8) return;
    const uint8_t byte = assist_byte;
    assist_byte = 0;
    assist_bits = 0;
    assist_skip = true;
    if (command_buffer_fill < kCommandBufferSize) store_in_command_buffer(byte);
    // When the current channel is receiving, the byte goes only to the command buffer here.
    if (soft && !current_channel_receiving()) soft_backend.handle_data_byte(byte);
    // The acknowledge hold begins once CLK is high; run_listen_acknowledge starts it.
    listen_ack_request = true;
    update_bus_lines(0);
    // At 32 bytes the assist stops, and later bytes are not taken by it.
    if (command_buffer_fill >= kAssistBufferBytes) listen_assist = false;
}

void Drive15xx::start_listen_ack_hold() {
    listen_ack_request = false;
    listen_ack_hold = true;
    listen_ack_clk_low = false;
    // Without a bus the start time is 0, so the cycle limit is measured from 0.
    listen_ack_since = bus ? bus->now() : 0;
}

void Drive15xx::run_listen_acknowledge(bool atn_released) {
    const bool rise = clk_in && !listen_ack_clk_prev;
    const bool fall = !clk_in && listen_ack_clk_prev;
    listen_ack_clk_prev = clk_in;
    if (atn_released) listen_ack_rearm = false;
    // Outside command mode and with no assist, the acknowledge is fully cleared every call.
    if (!atn_command_mode && !listen_assist) {
        listen_ack_request = listen_ack_hold = listen_ack_clk_low = false;
        listen_ack_since = 0;
        return;
    }
    if (listen_ack_hold) {
        // A hold ends at a CLK rise that follows a fall, or by timeout; the rise alone does not
        // end it.
        if (fall) listen_ack_clk_low = true;
        const uint64_t now = bus ? bus->now() : 0;
        // Serving a KERNAL's own code the hold lasts, as a drive's does, until
        // the talker is ready again: a KERNAL may wait a good while before
        // it looks for the listener under ATN.
        const bool expired =
            !soft_on_lines() && now >= listen_ack_since && now - listen_ack_since > kListenAckLimit;
        if (expired || (rise && listen_ack_clk_low)) {
            listen_ack_hold = listen_ack_clk_low = false;
            // On the soft 1571 with ATN asserted, the end of the hold arms a rearm phase, which
            // lasts until CLK next rises or ATN is released and then republishes the lines.
            if (!atn_in && model == DriveModel::D1571 && soft_serial()) {
                listen_ack_rearm = true;
                listen_ack_rearm_clk = clk_in;
            }
        }
        return;
    }
    if (listen_ack_rearm) {
        if ((clk_in && !listen_ack_rearm_clk) || atn_in) {
            listen_ack_rearm = false;
            update_bus_lines(0);
        } else {
            listen_ack_rearm_clk = clk_in;
        }
        return;
    }
    // A request made while CLK is low waits here until CLK is high.
    if (listen_ack_request && clk_in) start_listen_ack_hold();
}

// ---------------------------------------------------------------------------
// The listener's byte handshake

void Drive15xx::advance_listen_fsm(uint64_t now, bool clk_rise, bool clk_fall) {
    // With ATN asserted the listener handshake and all its holds are reset every call.
    if (!atn_in) {
        reset_listen_handshake();
        hold_not_ready = hold_byte_ack = hold_eoi_ack = false;
        return;
    }
    if (!listen_fsm_on) return;
    // Enters bit collection with the holds dropped and the EOI deadline cleared, so the next byte
    // can see its own EOI.
    auto to_byte = [this] {
        listen_state = 5;
        hold_not_ready = hold_byte_ack = hold_eoi_ack = false;
        listen_deadline = eoi_deadline = 0;
        listen_byte = 0;
        listen_bits = 0;
    };
    // After a byte, DATA is pulled again as "not ready" and the state moves to wait for CLK.
    auto leave_ack = [this](uint32_t next) {
        hold_byte_ack = false;
        hold_not_ready = true;
        listen_state = next;
        listen_timer_armed = false;
        listen_deadline = 0;
        listen_byte = 0;
        listen_bits = 0;
    };
    switch (listen_state) {
    case 1:
        hold_not_ready = true;
        listen_timer_armed = false;
        // State 1 pulls DATA and goes to 2 if CLK is high (wait for it to fall) or 3 if it is
        // already low.
        listen_state = clk_in ? 2 : 3;
        break;
    case 2:
        if (!clk_in) {
            hold_not_ready = true;
            listen_state = 3;
        }
        break;
    case 3:
        // For example, a rise at 500 sets the EOI deadline to 700; a CLK fall before then starts
        // the byte.
        if (clk_rise) {
            // The talker is ready; so is the listener.
            hold_not_ready = false;
            listen_timer_armed = true;
            listen_deadline = now + kReadyToEoi;
            listen_state = 4;
        }
        break;
    case 4:
        if (clk_rise) {
            listen_timer_armed = true;
            listen_deadline = now + kReadyToEoi;
        }
        // During the EOI acknowledge a CLK fall still starts the byte, and the hold drops at its
        // deadline.
        if (hold_eoi_ack) {
            if (now >= eoi_deadline) hold_eoi_ack = false;
            if (clk_fall) {
                listen_timer_armed = true;
                to_byte();
            }
        } else if (clk_fall && listen_timer_armed) {
            to_byte();
        } else if (listen_timer_armed && eoi_deadline == 0 && now >= listen_deadline) {
            // The talker waited: end of data, acknowledged once per byte.
            hold_eoi_ack = true;
            eoi_deadline = now + kEoiAckCycles;
        }
        break;
    case 5:
        if (!clk_rise) break;
        // State 5 samples the combined DATA line least significant bit first; state 6 waits for
        // the fall before the next bit.
        if (data_in) listen_byte = uint8_t(listen_byte | (1u << listen_bits));
        ++listen_bit_count;
        ++listen_clock_count;
        if (++listen_bits < 8) {
            listen_state = 6;
            break;
        }
        // Only the soft serial path stores received bytes and hands them to the backend here.
        if (soft_serial()) {
            store_in_command_buffer(listen_byte);
            soft_backend.handle_data_byte(listen_byte);
        }
        listen_state = 7;
        hold_byte_ack = true;
        listen_deadline = now + kByteAckCycles;
        listen_byte = 0;
        listen_bits = 0;
        break;
    case 6:
        if (clk_fall) listen_state = 5;
        break;
    case 7:
        // A CLK fall during the acknowledge goes straight to waiting for a rise; a timeout picks
        // the wait by the current CLK level.
        if (clk_fall) leave_ack(3);
        else if (now >= listen_deadline) leave_ack(clk_in ? 2 : 3);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// ATN, CLK release and timers

void Drive15xx::iec_signal_atn_change(bool atn_level) {
    wake_bus();
    // A false level means ATN is asserted; listening and talking are cleared and must be set again
    // by the command bytes that follow.
    if (!atn_level) listening = talking = false;
    if (needs_serial_traps()) return;
    if (model == DriveModel::D1581) {
        if (!atn_level) note_1581_atn_asserted();
    } else {
        // Non-1581 models see ATN on VIA 1 CA1 at the inverted level.
        via1.set_ca1(!atn_level);
    }
    if (!atn_level) atn_seen = true;
    // On release a talking drive of a model other than SOFT prepares to take CLK when the machine
    // lets it go.
    if (atn_level && model != DriveModel::Soft && talking) {
        clk_hold_assist = talk_release_seen = false;
        clk_hold_release = false;
        talk_watchdog_start = 0;
        turnaround_assist = true;
    }
}

// Returns true only when a pending turnaround took CLK, at the given cycle; the SOFT model always
// returns false.
bool Drive15xx::iec_notify_c64_clk_release(uint64_t cycle) {
    wake_bus();
    if (model == DriveModel::Soft || !turnaround_assist) return false;
    clk_hold_assist = true;
    turnaround_assist = false;
    clk_out = false;
    data_out = true;
    publish_lines(cycle);
    return true;
}

void Drive15xx::update_iec_timers(uint64_t now) {
    // Only paths off the soft serial path use these timers; a zero time means take the bus time.
    if (soft_serial()) return;
    if (now == 0) now = bus ? bus->now() : 0;
    if (atn_ack_hold &&
        (now >= atn_ack_timer || (!atn_in && clk_in && !atn_ack_release_clk))) {
        end_atn_ack_hold();
        update_bus_lines(0);
    }
    atn_ack_release_clk = clk_in;
    clk_prev = clk_in;
    end_eoi_ack_at_deadline(now);
}

// ---------------------------------------------------------------------------
// Command decoding

void Drive15xx::decode_serial_command(uint8_t byte) {
    // Every decoded byte is logged and reported to the bus before it is acted on.
    const bool soft = soft_serial();
    log_command_byte(byte);
    if (bus) bus->notify_command_byte(byte);
    if (model == DriveModel::D1581) {
        // A 1581 goes busy for each command byte while ATN is asserted and tracks its DOS bus
        // variables.
        if (!atn_in) {
            set_1581_fast_serial_busy(k1581CommandBusyCycles);
            update_bus_lines(bus ? bus->now() : 0);
        }
        track_1581_dos_variables(byte);
    }

    const bool mine = addresses_drive(byte);
    if (is_listen(byte)) {
        // A LISTEN or TALK for another device clears this drive's listening or talking flag.
        listening = mine;
        if (mine) {
            listen_secondary_seen = false;
            command_activity = kCommandActivityCycles;
            if (forwarded()) soft_backend.last_secondary = byte;
        }
    } else if (is_talk(byte)) {
        talking = mine;
        if (mine) {
            command_activity = kCommandActivityCycles;
            listening = listen_secondary_seen = false;
        }
    } else if (is_secondary(byte)) {
        // Secondaries reach the backend only on the soft or forwarded paths; the Dolphin check
        // below runs for every secondary.
        if (soft || forwarded()) {
            if (listening) {
                soft_backend.handle_listen_secondary(byte);
                listen_secondary_seen = true;
            } else if (talking) {
                // A secondary after a TALK to another device is not ours.
                soft_handle_talk_secondary(byte);
                burst_command_open = true;
            }
        }
        dolphin_load_directory_if_asked(byte);
    } else if (is_close(byte)) {
        decode_close(byte, soft);
    } else if (is_open(byte)) {
        if (listening && forwarded()) {
            soft_backend.handle_open_secondary(byte);
            listen_secondary_seen = true;
        }
        // With Dolphin, when the log starts with LISTEN 8 and has two or more bytes and the buffer
        // is empty, an OPEN puts '$' in the buffer with length 1.
        if (dolphin_rom && command_buffer_fill == 0 && command_log_starts_with({kDolphinListen8}) &&
            atn_command_count >= 2) {
            ram[kCommandBuffer] = '$';
            ram[kCommandBuffer + 1] = ram[kCommandBuffer + 2] = 0xFF;
            for (uint16_t at : kCommandLengths) ram[at] = 1;
        }
    } else if (byte == kUntalk) {
        talking = talk_turnaround = listen_secondary_seen = false;
        soft_talk_override = directory_assist = burst_command_open = false;
        soft_backend.talk_active = false;
    } else if (byte == kUnlisten) {
        decode_unlisten(soft);
    }

    // Any byte that leaves the drive listening or talking, and every UNLISTEN or UNTALK, requests
    // the acknowledge; with CLK already high it starts now.
    if (listening || talking || byte == kUnlisten || byte == kUntalk) {
        listen_ack_request = true;
        if (clk_in) start_listen_ack_hold();
    }
}

void Drive15xx::decode_close(uint8_t byte, bool soft) {
    // Off the soft path a close goes straight to the backend, and only when forwarded.
    if (!soft) {
        if (forwarded()) soft_backend.handle_close_secondary(byte, d64.get());
        return;
    }
    DriveSoftBackend::ChannelState* ch = soft_backend.channel(byte & 15);
    // On the soft path, only a write channel's close is deferred to UNLISTEN; other channels close
    // now.
    if (!ch || !ch->is_write) {
        soft_backend.handle_close_secondary(byte, d64.get());
        return;
    }
    // A SAVE sends its bytes with the KERNAL's own routine; an empty write
    // channel takes them from the machine.
    if (ch->write_data.empty()) ch->write_data = capture_soft_save_data();
    pending_close = byte;
}

void Drive15xx::close_pending_write_channel() {
    // The deferred close runs first, then the DOS channel variables are reset to match: the
    // channel buffer becomes 0xFF and the listen and talk flags are cleared.
    soft_backend.handle_close_secondary(uint8_t(pending_close), d64.get());
    const uint8_t c = uint8_t(pending_close & 15);
    ram[kChannelBuffers + c] = 0xFF;
    if (c <= 4) {
        ram[kChannelFlagsA + c] = 0;
        ram[kChannelFlagsB + c] = 0;
    }
    ram[kListenFlag] = ram[kTalkFlag] = 0;
    ram[kCurrentChannel1] = ram[kCurrentChannel2] = c;
    ram[kCurrentSecondary] = 0;
    // The machine's lines are released only when the backend status begins with "00".
    if (soft_backend.status.starts_with("00")) release_machine_lines();
    pending_close = -1;
    soft_listener_to_idle();
}

void Drive15xx::decode_unlisten(bool soft) {
    burst_command_open = false;
    if (soft) {
        // On the soft path a deferred write close happens before the UNLISTEN is handled.
        if (pending_close >= 0) close_pending_write_channel();
        soft_handle_unlisten();
        copy_channel_name_to_ram();
    } else if (forwarded()) {
        soft_handle_unlisten();
        // During a Dolphin directory load the name is not copied, so the '$' already placed is
        // kept.
        if (!dolphin_directory_load_under_way()) copy_channel_name_to_ram();
    }
    listen_secondary_seen = false;
    dolphin_prepare_directory();
    listening = false;
    // Every UNLISTEN stops the assist and the listener handshake.
    listen_assist = false;
    listen_fsm_on = false;
}

void Drive15xx::copy_channel_name_to_ram() {
    const DriveSoftBackend::ChannelState* ch = soft_backend.channel(soft_backend.current_channel);
    if (!ch) return;
    std::string name = ch->name;
    // For example, the name "$" gives length 1, '$' at 0x0200, a 0 at 0x0201 that is then
    // overwritten with 0xFF, and 0xFF at 0x0202.
    if (soft_backend.current_channel == 0 && ch->is_directory && name.empty()) name = "$";
    const size_t length = std::min<size_t>(name.size(), kNameBytesToRam);
    std::copy_n(name.begin(), length, ram.begin() + kCommandBuffer);
    ram[kCommandBuffer + length] = 0;
    for (uint16_t at : kCommandLengths) ram[at] = uint8_t(length);
    ram[kCommandWaiting] = 1;
    if (name == "$") {
        ram[kCommandBuffer + 1] = ram[kCommandBuffer + 2] = 0xFF;
    }
}

void Drive15xx::soft_listener_to_idle() {
    atn_ack_hold = false;
    receivers_to_idle();
    update_bus_lines(0);
}

// Empties the command buffer count and resets both receivers and all listen holds;
// soft_listener_to_idle also drops the ATN hold and republishes.
void Drive15xx::receivers_to_idle() {
    listen_ack_request = listen_ack_hold = listen_ack_clk_low = listen_ack_rearm = false;
    listen_ack_since = 0;
    listen_assist = false;
    assist_skip = false;
    assist_byte = 0;
    assist_bits = 0;
    assist_ready_since = 0;
    assist_eoi_seen = false;
    command_buffer_fill = 0;
    reset_listen_handshake();
    hold_not_ready = hold_byte_ack = hold_eoi_ack = false;
    reset_fast_receiver();
}

void Drive15xx::reset_fast_receiver() {
    fast_rx_state = 0;
    fast_rx_byte = 0;
    fast_rx_bits = 0;
    fast_rx_deadline = 0;
    fast_rx_edge = false;
}

// ---------------------------------------------------------------------------
// DolphinDOS: the drive ROM loads the directory with LISTEN 8, OPEN 0, "$",
// UNLISTEN, TALK 8, $60 and reads it through the parallel cable or the bus.

bool Drive15xx::dolphin_directory_load_under_way() {
    // True only with the Dolphin ROM on channel 0, after a log that begins LISTEN 8 and OPEN, and
    // when channel 0's name is empty or "$" or the channel is a directory.
    if (!dolphin_rom || soft_backend.current_channel != 0 || !command_log_starts_with({kDolphinListen8, kOpen})) {
        return false;
    }
    const DriveSoftBackend::ChannelState* ch = soft_backend.channel(0);
    return ch && (ch->name.empty() || ch->name == "$" || ch->is_directory);
}

void Drive15xx::dolphin_prepare_directory() {
    if (!dolphin_rom || !command_log_starts_with({kDolphinListen8, kOpen})) return;
    const uint8_t first = ram[kCommandBuffer];
    // An explicit name that does not start with 0, '$' or '*' is left alone.
    if (command_buffer_fill != 0 && first != 0 && first != '$' && first != '*') return;
    ram[kCommandBuffer] = '$';
    ram[kCommandBuffer + 1] = ram[kCommandBuffer + 2] = 0xFF;
    for (uint16_t at : kCommandLengths) ram[at] = 1;
    ram[kCommandWaiting] = 1;
    ram[kDirectoryName] = '$';
    ram[kDirectoryPointer] = ram[kDirectoryPointer + 1] = 0;
    const bool bits_in_progress = assist_bits != 0;
    assist_byte = 0;
    assist_bits = 0;
    // The buffer counts as holding the single '$', and any pending acknowledge request is dropped.
    command_buffer_fill = 1;
    listen_ack_request = false;
    // With too few bits (under 4) or clocks (under 8) seen, or a byte in progress, the directory
    // is served by assist and the bit count is raised to 8.
    if (listen_bit_count < 4 || listen_clock_count < 8 || bits_in_progress) {
        directory_assist = true;
        talk_started = false;
        listen_bit_count = std::max<uint32_t>(listen_bit_count, 8);
    }
}

void Drive15xx::dolphin_load_directory_if_asked(uint8_t byte) {
    // Runs for the kSecondary byte only, once at least five bytes are logged and the log begins
    // LISTEN 8, OPEN, UNLISTEN, TALK 8.
    if (byte != kSecondary || !dolphin_rom ||
        !command_log_starts_with({kDolphinListen8, kOpen, kUnlisten, kDolphinTalk8}) || atn_command_count < 5) {
        return;
    }
    directory_assist = directory_assist || listen_bit_count < 4 || listen_clock_count < 8;
    load_dolphin_directory(false);
}

void Drive15xx::load_dolphin_directory(bool talk_secondary) {
    // Channel 0 is reopened as "$" and emptied before the directory is generated into it.
    soft_backend.current_channel = 0;
    if (DriveSoftBackend::ChannelState* ch = soft_backend.channel(0)) {
        ch->open = true;
        ch->name = "$";
        ch->data.clear();
        ch->position = 0;
        ch->is_directory = true;
    }
    soft_generate_directory();
    if (talk_secondary) soft_handle_talk_secondary(kSecondary);
    soft_backend.talk_active = true;
    soft_talk_override = true;
    // The ROM-built listing then replaces channel 0's data, rebased, and is served from its start.
    rom_generate_directory();
    rebase_directory_program(listing_buffer, 0x0401);
    if (DriveSoftBackend::ChannelState* ch = soft_backend.channel(0)) {
        ch->data = listing_buffer;
        ch->position = 0;
    }
    listing_position = 0;
    listing_active = true;
}

// ---------------------------------------------------------------------------
// The 1581's serial side: its DOS's bus variables, and the fast-serial busy
// flag of its CIA, which the CIA's own countdowns end.

void Drive15xx::track_1581_dos_variables(uint8_t byte) {
    uint8_t& mode = ram[kRam1581BusMode];
    if (byte == kUnlisten) {
        // UNLISTEN clears bits 5 and 6 and UNTALK clears bits 5 and 7; for example, 0x40 becomes
        // 0x00 after UNLISTEN.
        mode &= 0x9F;
    } else if (byte == kUntalk) {
        mode &= 0x5F;
    } else if (is_listen(byte) && addresses_drive(byte)) {
        // Keeps bits 0-5 and sets one of bits 6 and 7; for example, 0x80 (talking) becomes 0x40
        // after a LISTEN to this drive.
        mode = uint8_t((mode & 0x3F) | 0x40);
    } else if (is_talk(byte) && addresses_drive(byte)) {
        mode = uint8_t((mode & 0x3F) | 0x80);
    } else if ((byte & 0x60) == 0x60) {
        ram[kRam1581Secondary] = byte;
        ram[kRam1581Channel] = byte & 0x0F;
    }
}

// ATN on the 1581 is the CIA's FLAG input.
void Drive15xx::note_1581_atn_asserted() {
    cia1581_icr_flags = uint8_t(cia1581_icr_flags | kCiaIcrFlag);
    // The interrupt is raised only when the FLAG bit is enabled in the mask.
    if (cia1581_icr_mask & kCiaIcrFlag) cia1581_irq = true;
    update_irq_line();
    if (cpu) set_1581_fast_serial_busy(k1581AtnBusyCycles);
}

// The CIA's countdowns end the busy state and release DATA.
void Drive15xx::set_1581_fast_serial_busy(int32_t countdown) {
    // Timer A counts the busy time; timer B is cleared only by clear_1581_fast_serial.
    fast_serial_busy = true;
    fast_serial_timer_a = countdown;
}

void Drive15xx::clear_1581_fast_serial() {
    fast_serial_busy = false;
    fast_serial_timer_a = fast_serial_timer_b = 0;
}

// ---------------------------------------------------------------------------
// The SOFT model's cycle-stepped listener and talker, fed from the machine's
// own output lines.

void Drive15xx::soft_serial_tick() {
    // Reads the machine's own outputs rather than a combined line, stores them as the drive's
    // inputs and steps the SOFT model's listener or talker once.
    if (!bus) return;
    const IecLines& own = bus->c64_output;
    const bool atn = (own.atn & 1) != 0;
    const bool clk = (own.clk & 1) != 0;
    const bool data = (own.data & 1) != 0;
    const bool atn_asserted = !atn && atn_in;
    atn_in = atn;
    clk_in = clk;
    data_in = data;
    // CLK edges are tracked before the wait check, so a rise during a wait is not seen afterwards.
    const bool rise = clk && !tick_clk_prev;
    const bool fall = !clk && tick_clk_prev;
    tick_clk_prev = clk;
    if (tick_wait > 0) {
        --tick_wait;
        update_bus_lines(0);
        return;
    }

    // On ATN assertion the drive pulls DATA to acknowledge, and any talk is reset.
    if (atn_asserted) {
        tick_state = 1;
        talk_started = false;
        tick_bits = 0;
        tick_byte = 0;
        clk_out = true;
        data_out = false;
        tick_under_atn = true;
    }
    if (!atn) {
        // Under ATN, state 3 releases the byte acknowledge after its wait; state 1 releases DATA
        // at the ready rise; every other state collects command bits on rises, least significant
        // first.
        if (tick_state == 3) {
            data_out = true;
            tick_state = 2;
        } else if (tick_state == 1) {
            if (rise) {
                data_out = true;
                tick_state = 2;
            }
        } else {
            data_out = true;
            if (rise) {
                if (data) tick_byte = uint8_t(tick_byte | (1u << tick_bits));
                if (++tick_bits == 8) {
                    const uint8_t byte = tick_byte;
                    bus->notify_command_byte(byte);
                    soft_tick_command(byte);
                    tick_byte = 0;
                    // After each command byte DATA is pulled and held for the byte wait.
                    data_out = false;
                    tick_bits = 0;
                    tick_wait = kTickByteWait;
                    tick_state = 3;
                }
            }
        }
        update_bus_lines(0);
        return;
    }

    // The first call after ATN release picks the role: a listener with a secondary pulls DATA, a
    // talker pulls CLK, anything else releases both lines and idles.
    if (tick_under_atn) {
        tick_under_atn = false;
        tick_bits = 0;
        tick_byte = 0;
        if (listening && listen_secondary_seen) {
            clk_out = true;
            data_out = false;
            tick_state = 2;
        } else if (talking) {
            clk_out = false;
            data_out = true;
            tick_state = 5;
        } else {
            clk_out = data_out = true;
            tick_state = 0;
        }
    }
    switch (tick_state) {
    case 2:
        // As a listener, 8 rises make a byte, which is acknowledged by pulling DATA for the byte
        // wait; state 3 keeps DATA low until CLK falls.
        if (listening && rise) {
            if (data) tick_byte = uint8_t(tick_byte | (1u << tick_bits));
            if (++tick_bits == 8) {
                soft_backend.handle_data_byte(tick_byte);
                tick_byte = 0;
                data_out = false;
                tick_state = 3;
                tick_bits = 0;
                tick_wait = kTickByteWait;
            }
        }
        break;
    case 3:
        if (listening) {
            data_out = false;
            if (fall) tick_state = 2;
        }
        break;
    case 4:
        // State 4 releases both lines and waits for the machine to pull DATA low; it then sends
        // the next byte or idles when the channel is empty.
        clk_out = data_out = true;
        if (!data) {
            if (channel_has_bytes(soft_backend.current_channel)) {
                tick_state = 5;
                clk_out = false;
            } else {
                tick_state = 0;
            }
        }
        break;
    case 5:
        // The talker moves on only while it is talking and the machine holds DATA low; an empty
        // channel ends through state 7 after the end wait.
        if (!talking || data) break;
        if (channel_has_bytes(soft_backend.current_channel)) {
            tick_byte = soft_get_next_byte();
            tick_bits = 0;
            tick_state = 6;
            clk_out = true;
            tick_wait = kTickFirstBitWait;
        } else {
            tick_state = 7;
            tick_wait = kTickEndWait;
        }
        break;
    case 6:
        // One bit per step, least significant first, with CLK pulled and a bit wait each time;
        // after the eighth bit the state goes to 4.
        if (tick_bits <= 7) {
            data_out = ((tick_byte >> tick_bits) & 1) != 0;
            clk_out = false;
            ++tick_bits;
            tick_wait = kTickBitWait;
        }
        if (tick_bits > 7) tick_state = 4;
        break;
    case 7:
        clk_out = data_out = true;
        tick_state = 0;
        talking = false;
        break;
    default: break;
    }
    update_bus_lines(0);
}

void Drive15xx::soft_tick_command(uint8_t byte) {
    // A LISTEN or TALK for another device returns at once and leaves listening and talking as they
    // were.
    const bool mine = addresses_drive(byte);
    if (is_listen(byte)) {
        if (!mine) return;
        soft_backend.last_secondary = byte;
        listening = true;
        listen_secondary_seen = false;
    } else if (byte == kUnlisten) {
        if (listening) {
            // UNLISTEN while listening hands the disk image to the backend and then writes back.
            soft_backend.handle_unlisten(DriveSoftMediaView{d64.get(), nullptr, nullptr});
            write_back_after_dos(nullptr);
        }
        listening = listen_secondary_seen = false;
    } else if (is_talk(byte)) {
        if (!mine) return;
        talking = true;
    } else if (byte == kUntalk) {
        talking = false;
    } else if (is_secondary(byte)) {
        if (listening) {
            soft_backend.handle_listen_secondary(byte);
            listen_secondary_seen = true;
        } else if (talking) {
            soft_handle_talk_secondary(byte);
        }
    } else if (is_close(byte)) {
        soft_backend.handle_close_secondary(byte, d64.get());
        write_back_after_dos(nullptr);
    } else if (is_open(byte)) {
        if (listening) {
            soft_backend.handle_listen_secondary(byte);
            listen_secondary_seen = true;
        }
        // OPEN and unknown bytes return without refreshing command activity.
        return;
    } else {
        return;
    }
    command_activity = kCommandActivityCycles;
}

// ---------------------------------------------------------------------------
// Reset

void Drive15xx::reset_soft_protocol() {
    // Edge trackers start at released, so a line first found low reads as a fall, never as a rise.
    atn_prev = clk_prev = c64_data_seen = true;
    talk_turnaround = false;
    turnaround_clk_prev = true;
    turnaround_skip = false;
    turnaround_bits = turnaround_bytes = 0;
    atn_command_mode = false;
    atn_command_clk = true;
    atn_command_skip = false;
    atn_command_byte = 0;
    atn_command_bits = atn_period_bytes = 0;
    atn_ack_hold = atn_ack_armed = false;
    atn_ack_release_clk = atn_ack_clk_prev = true;
    atn_ack_timer = 0;
    receivers_to_idle();
    listen_ack_rearm_clk = listen_ack_clk_prev = true;
    listen_bit_count = listen_clock_count = 0;
    assist_clk_prev = assist_clk_high = true;
    eoi_ack_hold = false;
    eoi_ack_deadline = 0;
    assist_sample_valid = false;
    assist_sample_data = true;
    clk_hold_assist = turnaround_assist = talk_release_seen = clk_hold_release = clk_assert_seen = false;
    talk_watchdog_start = 0;
    // -1 means no write channel is waiting to be closed at UNLISTEN.
    pending_close = -1;
    tick_state = 0;
    tick_byte = 0;
    tick_bits = tick_wait = 0;
    tick_under_atn = false;
    tick_clk_prev = true;
    soft_talk_override = directory_assist = false;
    burst_command_open = false;

    reset_soft_talker();
    talk_complete = false;
    talk_bytes_sent = talk_timeouts = 0;
    talk_bytes_total = 0;
}
