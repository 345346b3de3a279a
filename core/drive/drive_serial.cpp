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
}

// The line-level listener's handshake and assisting receiver come with the
// soft serial protocol; the trap path has nothing of them to clear yet.
void Drive15xx::soft_listener_to_idle() {}
