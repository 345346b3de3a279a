/*
 * Gives every IIecDevice call an inert body, so a test double can derive from it and override only
 * the calls it records. Commands return without effect. Queries answer with fixed values: device
 * 8, a default-constructed IecLines, zero remaining cycles, a clock multiplier of 1, one from
 * iec_step_cpu, and false for every yes/no, fetch and host-channel call.
 */
#pragma once

#include <cstdint>
#include <string>

#include "core/drive/iec_device.h"

namespace vantrel::test {

// A serial-bus device that answers every call inertly: device 8, lines
// released, no traps, no data. Test doubles override what they record.
class NullIecDevice : public IIecDevice {
public:
    void iec_set_input(const IecLines&) override {}
    IecLines iec_get_output() const override { return IecLines{}; }
    void iec_step(int) override {}
    void iec_execute_until(uint64_t) override {}
    void iec_signal_atn_change(bool) override {}
    void iec_reset() override {}
    void iec_set_warp_mode(bool) override {}
    void iec_tick() override {}
    int iec_cycles_remaining() const override { return 0; }
    bool iec_uses_lockstep() const override { return false; }
    bool iec_drive_active() const override { return false; }
    int iec_clock_multiplier() const override { return 1; }
    void inject_fast_serial_byte(uint8_t) override {}
    bool iec_accepts_fast_serial_byte() const override { return false; }
    int iec_step_cpu() override { return 1; }
    bool iec_notify_c64_clk_release(uint64_t) override { return false; }
    int device_number() const override { return 8; }
    bool needs_serial_traps() const override { return false; }
    bool expecting_talk_data() const override { return false; }
    void inject_serial_trap_byte(uint8_t) override {}
    void inject_serial_trap_data(uint8_t) override {}
    // Returning false leaves the byte and end-flag pointers unwritten, so a caller must not read
    // them after this answer.
    bool get_serial_trap_talk_byte(uint8_t*, bool*) override { return false; }
    bool spin_for_talk_byte(uint8_t*, bool*, uint32_t, uint32_t* = nullptr) override { return false; }
    // The host-channel calls all fail without touching their out-parameters.
    bool open_host_status_channel_direct(const std::string&, std::string*) override { return false; }
    bool open_host_file_channel_direct(uint8_t, const std::string&) override { return false; }
    bool read_host_file_channel_byte_direct(uint8_t, uint8_t*, bool*) override { return false; }
    bool write_host_file_channel_byte_direct(uint8_t, uint8_t) override { return false; }
};

}  // namespace vantrel::test
