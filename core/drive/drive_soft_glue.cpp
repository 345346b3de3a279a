// The drive around its high-level DOS: the DOS steps of UNLISTEN, TALK and
// UNTALK, the soft talker that sends a channel over the serial lines, and the
// directory-listing buffer.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/drive_directory.h"
#include "core/drive/g64_image.h"
#include "core/drive/gcr_sector_index.h"
#include "core/drive/iec_bus.h"
#include "core/drive/iec_commands.h"

namespace {

bool contains(const std::string& text, char c) { return text.find(c) != std::string::npos; }

// The bus may deliver a name cut short or empty (a fast loader's OPEN, a
// wedge command); the name the machine's KERNAL set up then stands in for it.
bool take_host_name(uint8_t channel, const std::string& received, bool is_directory, const std::string& host) {
    if (host.empty()) return false;
    if (received.empty()) return true;
    if (channel == DriveSoftBackend::kCommandChannel) {
        if (contains(host, ':') &&
            (!contains(received, ':') || (!contains(received, ',') && contains(host, ',')))) {
            return true;
        }
        // A format command whose ID was lost.
        const bool format = received.starts_with("N:") || received.starts_with("NEW:");
        return format && !contains(received, ',') && contains(host, ',');
    }
    if (channel == 0 && host != "$") {
        if (received == "$" || is_directory) return true;
        return received != host && host.starts_with(received);
    }
    return false;
}

}  // namespace

DriveSoftMediaView Drive15xx::soft_media_view() {
    return DriveSoftMediaView{d64.get(), sector_index.get(), &track_controller};
}

void Drive15xx::soft_handle_talk_secondary(uint8_t byte) {
    soft_backend.handle_talk_secondary(byte);
    if (soft_backend.talk_active) clk_out = data_out = true;
}

void Drive15xx::soft_handle_unlisten() {
    DriveSoftBackend& dos = soft_backend;
    if (dos.last_secondary >= 0xF0 && filename_request) {
        const uint8_t index = dos.last_secondary & 15;
        if (DriveSoftBackend::ChannelState* ch = dos.channel(index)) {
            const std::string host = filename_request();
            if (take_host_name(index, ch->name, ch->is_directory, host)) {
                ch->name = host;
                if (index == DriveSoftBackend::kCommandChannel) ch->command_bytes.assign(host.begin(), host.end());
            }
        }
    }
    soft_unlisten_with_name_as_given();
}

void Drive15xx::soft_unlisten_with_name_as_given() {
    DriveSoftBackend& dos = soft_backend;
    dos.handle_unlisten(soft_media_view());
    if (dos.status.starts_with("00")) release_machine_lines();
    listening = false;
    if (dos.talk_active) {
        clk_out = data_out = true;
        update_bus_lines(machine_now());
    }
}

void Drive15xx::close_status_channel_when_untouched() {
    if (soft_backend.current_channel == DriveSoftBackend::kCommandChannel) close_untouched_status_channel();
}

void Drive15xx::close_untouched_status_channel() {
    DriveSoftBackend::ChannelState* ch = soft_backend.channel(DriveSoftBackend::kCommandChannel);
    if (!ch || (ch->position != 0 && ch->position < ch->data.size())) return;
    // Nothing read, or everything: the next TALK reports a fresh status. A
    // status read half way stays for the next TALK.
    ch->open = false;
    ch->data.clear();
    ch->position = 0;
}

void Drive15xx::reset_soft_talker() {
    talk_state = 0;
    talk_byte = 0;
    talk_bit = 0;
    talk_mark = 0;
    talk_last_byte = false;
    talk_line_ready = talk_data_low_seen = talk_ack_latch = talk_release_latch = false;
    talk_started = false;
}

void Drive15xx::soft_handle_untalk() {
    const bool notify = talk_complete || talk_started;
    soft_backend.talk_active = false;
    close_status_channel_when_untouched();
    reset_soft_talker();
    clk_out = data_out = true;
    update_bus_lines(machine_now());
    if (notify) release_machine_lines();
    talk_complete = false;
}

// ---------------------------------------------------------------------------
// The soft talker: the serial bus's byte handshake with EOI and time-outs,
// one state step per machine cycle.

namespace {

// Cycles the talker waits, machine cycles.
constexpr uint64_t kTurnaroundCycles = 500;
constexpr uint64_t kReadyCycles = 70;
constexpr uint64_t kEoiMinimumCycles = 250;
constexpr uint64_t kEoiEndCycles = 120;
constexpr uint64_t kBitCycles = 120;
constexpr uint64_t kBitSetupCycles = kBitCycles / 2;
// A listener that does not answer; a true drive's assisted transfer gives
// up sooner, as its own DOS takes over.
constexpr uint64_t kGiveUpCycles = 500000;
constexpr uint64_t kGiveUpCyclesOverride = 4000;
constexpr uint64_t kEoiLongestWait = 1250;
constexpr uint64_t kEoiLongestWaitOverride = 4250;
// A transfer this long without a time-out counts as complete.
constexpr uint32_t kCompleteTransferBytes = 32;

// Talker states.
constexpr uint32_t kTalkIdle = 0;
constexpr uint32_t kTalkTurnaround = 1;
constexpr uint32_t kTalkReady = 2;
constexpr uint32_t kTalkEoi = 3;
constexpr uint32_t kTalkEoiEnd = 4;
constexpr uint32_t kTalkBitOut = 5;
constexpr uint32_t kTalkBitValid = 6;
constexpr uint32_t kTalkBitEnd = 7;
constexpr uint32_t kTalkAcknowledge = 10;
constexpr uint32_t kTalkNextByte = 11;
constexpr uint32_t kTalkNextReady = 12;

// Drive RAM as the DolphinDOS ROM's own end of a load leaves it.
constexpr uint16_t kDolphinTalkFlag = 0x7A;
constexpr uint16_t kDolphinChannelVars = 0x82;
constexpr uint8_t kDolphinChannelValues[] = {0x00, 0x00, 0xE0, 0x12};
constexpr uint16_t kDolphinBusFlags = 0xF2;
constexpr uint8_t kDolphinBusValues[] = {0x00, 0x88};
constexpr uint16_t kDolphinBuffers = 0x022B;

}  // namespace

bool Drive15xx::talker_byte_remains() {
    const DriveSoftBackend::ChannelState* ch = soft_backend.channel(soft_backend.current_channel);
    return ch && ch->has_unread();
}

uint8_t Drive15xx::soft_get_next_byte() {
    uint8_t byte = 0;
    soft_backend.take_channel_byte(soft_backend.current_channel, &byte, nullptr);
    return byte;
}

bool Drive15xx::soft_start_talk_transfer(uint64_t now) {
    if (!soft_backend.talk_active) return false;
    reset_soft_talker();
    talk_complete = false;
    talk_bytes_sent = talk_timeouts = 0;
    talk_state = kTalkTurnaround;
    talk_started = true;
    talk_mark = now;
    clk_hold_assist = turnaround_assist = clk_hold_release = false;
    talk_watchdog_start = 0;
    // The drive holds CLK as the new talker.
    clk_out = false;
    data_out = true;
    update_bus_lines(now);
    return true;
}

void Drive15xx::soft_iec_execute_until(uint64_t now) {
    if (!disk_mounted) return;
    if (fast_rx_state == 4 && now >= fast_rx_deadline) {
        fast_rx_state = 1;
        fast_rx_deadline = 0;
        fast_rx_edge = clk_in;
        data_out = true;
        update_bus_lines(now);
    }
    if (listen_fsm_on) {
        const uint32_t state = listen_state;
        const bool holds[] = {hold_not_ready, hold_eoi_ack, hold_byte_ack};
        advance_listen_fsm(now, false, false);
        if (state != listen_state || !listen_fsm_on || holds[0] != hold_not_ready || holds[1] != hold_eoi_ack ||
            holds[2] != hold_byte_ack) {
            update_bus_lines(now);
        }
    }
    if (talk_state != kTalkIdle) step_soft_talker(now);
}

void Drive15xx::talker_to_state(uint32_t state, uint64_t now, bool update_lines) {
    talk_state = state;
    talk_mark = now;
    if (update_lines) update_bus_lines(now);
}

void Drive15xx::talker_next_byte_or_finish(uint64_t now, uint32_t state_unless_last) {
    if (!talker_byte_remains()) {
        soft_finish_talk_transfer(now);
        return;
    }
    talk_byte = soft_get_next_byte();
    talk_last_byte = !talker_byte_remains();
    talk_bit = 0;
    talk_line_ready = talk_data_low_seen = talk_ack_latch = talk_release_latch = false;
    clk_out = data_out = true;
    talker_to_state(talk_last_byte ? kTalkEoi : state_unless_last, now, true);
}

void Drive15xx::talker_timeout(uint64_t now) {
    ++talk_timeouts;
    soft_finish_talk_transfer(now);
}

void Drive15xx::step_soft_talker(uint64_t now) {
    const uint64_t give_up = soft_talk_override ? kGiveUpCyclesOverride : kGiveUpCycles;
    const uint64_t eoi_wait = soft_talk_override ? kEoiLongestWaitOverride : kEoiLongestWait;
    // The machine's own DATA output; without a bus it counts as released.
    const bool data_low = bus && !(bus->c64_output.data & 1);
    const uint64_t elapsed = now > talk_mark ? now - talk_mark : 0;
    switch (talk_state) {
    case kTalkTurnaround:
        if (elapsed >= kTurnaroundCycles) talker_next_byte_or_finish(now, kTalkReady);
        break;
    case kTalkReady:
        if (data_low) talk_data_low_seen = true;
        if (elapsed < kReadyCycles || !talk_data_low_seen) {
            if (elapsed >= give_up) talker_timeout(now);
            break;
        }
        talker_to_state(kTalkBitOut, now, false);
        break;
    case kTalkEoi:
        // The last byte: the listener acknowledges the EOI by pulling DATA
        // once it has let DATA go (a first byte may find DATA still held
        // from the turnaround, which is no acknowledge).
        if (!data_low) talk_line_ready = true;
        else if (talk_line_ready) talk_data_low_seen = true;
        if (elapsed >= kEoiMinimumCycles && (talk_data_low_seen || elapsed >= eoi_wait)) {
            talker_to_state(kTalkEoiEnd, now, false);
        }
        break;
    case kTalkEoiEnd:
        if (data_low) {
            talk_data_low_seen = true;
            if (elapsed < kEoiEndCycles) break;
        } else if (!talk_data_low_seen && elapsed < kEoiEndCycles) {
            break;
        }
        talk_data_low_seen = talk_ack_latch = talk_release_latch = false;
        talker_to_state(kTalkBitOut, now, false);
        break;
    case kTalkBitOut:
        // CLK first, the bit half a bit-time later: a listener that has just
        // let DATA go checks it high before it waits for CLK, and a bit put
        // on DATA at once would read to it as a listener not yet ready.
        data_out = true;
        clk_out = false;
        talker_to_state(kTalkBitValid, now, true);
        break;
    case kTalkBitValid:
        if (elapsed >= kBitSetupCycles && data_out != (((talk_byte >> talk_bit) & 1) != 0)) {
            data_out = !data_out;
            update_bus_lines(now);
        }
        if (elapsed < kBitCycles) break;
        clk_out = true;
        talker_to_state(kTalkBitEnd, now, true);
        break;
    case kTalkBitEnd:
        if (elapsed < kBitCycles) break;
        if (++talk_bit < 8) {
            talker_to_state(kTalkBitOut, now, false);
            break;
        }
        ++talk_bytes_sent;
        ++talk_bytes_total;
        clk_out = false;
        data_out = true;
        talk_line_ready = true;
        talk_data_low_seen = false;
        talker_to_state(kTalkAcknowledge, now, true);
        break;
    case kTalkAcknowledge:
        if (!data_low) talk_line_ready = true;
        else if (talk_line_ready) talk_data_low_seen = true;
        if (!talk_data_low_seen && !talk_ack_latch) {
            if (elapsed >= give_up) talker_timeout(now);
            break;
        }
        // Acknowledged: ready to send the next byte.
        clk_out = true;
        talk_data_low_seen = false;
        talker_to_state(kTalkNextByte, now, true);
        break;
    case kTalkNextByte:
        if (bus && !talk_release_latch && data_low) {
            if (elapsed >= give_up) talker_timeout(now);
            break;
        }
        // The listener is ready again.
        talker_next_byte_or_finish(now, kTalkNextReady);
        break;
    case kTalkNextReady:
        // As after the turnaround, the talker lets the listener see DATA
        // high (all listeners ready) before it pulls CLK to send.
        if (elapsed >= kReadyCycles) talker_to_state(kTalkBitOut, now, false);
        break;
    default: break;
    }
}

void Drive15xx::soft_finish_talk_transfer(uint64_t now) {
    talk_complete = talk_bytes_sent >= kCompleteTransferBytes && talk_timeouts == 0;
    // DolphinDOS: LISTEN 8, OPEN 0, UNLISTEN opened a file for LOAD, and a
    // complete transfer hands the whole file to the machine at once.
    const bool deliver = talk_complete && dolphin_rom && soft_talk_override &&
                         command_log_starts_with({iec_command::kListen | 8, iec_command::kOpen, iec_command::kUnlisten});
    std::vector<uint8_t> file;
    if (deliver) {
        if (const DriveSoftBackend::ChannelState* ch = soft_backend.channel(soft_backend.current_channel)) {
            file = ch->data;
        }
    }

    const bool started = talk_started;
    reset_soft_talker();
    talk_started = started;
    talk_mark = now;
    talk_bytes_sent = talk_timeouts = 0;
    clk_hold_assist = clk_hold_release = false;
    talk_watchdog_start = 0;
    clk_out = data_out = true;
    update_bus_lines(now);

    soft_backend.talk_active = false;
    close_status_channel_when_untouched();

    if (deliver) {
        if (!file.empty() && deliver_program) deliver_program(file);
        talking = talk_turnaround = burst_command_open = false;
        ram[kDolphinTalkFlag] = 0;
        std::copy(std::begin(kDolphinChannelValues), std::end(kDolphinChannelValues), ram.begin() + kDolphinChannelVars);
        std::copy(std::begin(kDolphinBusValues), std::end(kDolphinBusValues), ram.begin() + kDolphinBusFlags);
        ram[kDolphinBuffers] = ram[kDolphinBuffers + 1] = 0xFF;
        release_machine_lines();
        soft_talk_override = directory_assist = false;
    }
}

// ---------------------------------------------------------------------------
// Directory listings

void Drive15xx::rom_generate_directory() {
    listing_buffer.clear();
    if (!d64 || !disk_mounted) return;
    listing_buffer = drive_directory::build_listing(*d64, drive_directory::rom_free_blocks(*d64));
}

void Drive15xx::rebase_directory_program(std::vector<uint8_t>& listing, uint16_t address) {
    drive_directory::rebase_program(listing, address);
}

void Drive15xx::soft_generate_directory() {
    if (d64 && disk_mounted) soft_backend.generate_directory(*d64);
    if (!dolphin_rom) return;
    // DolphinDOS hands the listing over whole and the machine moves it by
    // its links, so they must be real ones.
    DriveSoftBackend::ChannelState* ch = soft_backend.channel(soft_backend.current_channel);
    if (ch && ch->is_directory && ch->data.size() > 1) {
        drive_directory::rebase_program(ch->data, drive_directory::kDolphinBasicStart);
    }
}
