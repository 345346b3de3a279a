// The drive's side of the serial lines. The line-level listener, talker and
// command decoding of the soft protocol build on these entry points.
#include "core/drive/drive15xx.h"

IecLines Drive15xx::iec_get_output() const {
    // A drive served through the KERNAL traps keeps off the lines; the drive
    // never drives ATN.
    if (needs_serial_traps()) return IecLines{};
    return IecLines{1, uint8_t(clk_out ? 1 : 0), uint8_t(data_out ? 1 : 0)};
}

void Drive15xx::iec_set_input(const IecLines&) {}

void Drive15xx::iec_signal_atn_change(bool) {}

bool Drive15xx::iec_notify_c64_clk_release(uint64_t) { return false; }

void Drive15xx::apply_iec_inputs() {}

void Drive15xx::reset_soft_protocol() {
    reset_soft_talker();
    talk_complete = false;
    talk_bytes_sent = talk_timeouts = 0;
    talk_bytes_total = 0;
    host_channel0_mode = 0;
    // The holds and assists the memory map and the outputs read.
    atn_ack_hold = false;
    atn_ack_timer = 0;
    atn_ack_release_clk = true;
    listen_ack_hold = eoi_ack_hold = false;
    hold_not_ready = hold_byte_ack = hold_eoi_ack = false;
    clk_hold_assist = clk_hold_release = clk_assert_seen = false;
    fast_rx_state = 0;
    turnaround_assist = soft_talk_override = false;
    listen_assist = assist_sample_valid = false;
    assist_sample_data = true;
    listen_bit_count = 0;
    directory_assist = false;
}

// The line-level listener's handshake and assisting receiver come with the
// soft serial protocol; the trap path has nothing of them to clear yet.
void Drive15xx::soft_listener_to_idle() {}

// The ATN-acknowledge deadline belongs to the line-level listener.
void Drive15xx::update_iec_timers(uint64_t) {}
