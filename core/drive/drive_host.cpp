// What the loader and the soft KERNAL reach without line-level traffic: the
// KERNAL serial traps, the host-direct channels and the soft DOS. These answer
// as a drive without a high-level DOS until the soft DOS is attached here.
#include "core/drive/drive15xx.h"

void Drive15xx::reset_soft_dos() {}

bool Drive15xx::soft_dos_talk_active() const { return false; }

bool Drive15xx::iec_accepts_fast_serial_byte() const { return false; }

void Drive15xx::inject_serial_trap_byte(uint8_t) {}

void Drive15xx::inject_serial_trap_data(uint8_t) {}

bool Drive15xx::get_serial_trap_talk_byte(uint8_t*, bool*) { return false; }

bool Drive15xx::spin_for_talk_byte(uint8_t*, bool*, uint32_t) { return false; }

bool Drive15xx::open_host_status_channel_direct(const std::string&, std::string*) { return false; }

bool Drive15xx::open_host_file_channel_direct(uint8_t, const std::string&) { return false; }

bool Drive15xx::read_host_file_channel_byte_direct(uint8_t, uint8_t*, bool*) { return false; }

bool Drive15xx::write_host_file_channel_byte_direct(uint8_t, uint8_t) { return false; }
