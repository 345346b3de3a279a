#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IecBus;

// The three open-collector lines of the serial bus as one party drives them or
// as the bus carries them: 1 = released (high), 0 = pulled low. Only bit 0 of
// each byte counts.
struct IecLines {
    uint8_t atn = 1;
    uint8_t clk = 1;
    uint8_t data = 1;

    bool operator==(const IecLines&) const = default;

    // Packed form: ATN in bits 0-7, CLK in bits 8-15, DATA in bits 16-23, so
    // all released is 0x010101.
    uint32_t packed() const { return uint32_t(atn) | (uint32_t(clk) << 8) | (uint32_t(data) << 16); }
    static IecLines from_packed(uint32_t value) {
        return IecLines{uint8_t(value & 0xFF), uint8_t((value >> 8) & 0xFF),
                        uint8_t((value >> 16) & 0xFF)};
    }
};

// A device on the serial bus. The bus, the master clock, CIA 2, the loader and
// the machine reach a device only through this interface.
class IIecDevice {
public:
    virtual ~IIecDevice() = default;

    // Line level. The bus calls iec_set_input with the wired AND after every
    // recomputation.
    virtual void iec_set_input(const IecLines& bus_lines) = 0;
    virtual IecLines iec_get_output() const = 0;
    virtual void iec_step(int cycles) = 0;
    virtual void iec_execute_until(uint64_t cycle) = 0;
    // The machine's new ATN output (1 = released).
    virtual void iec_signal_atn_change(bool atn_level) = 0;
    virtual void iec_reset() = 0;
    virtual void iec_set_warp_mode(bool on) = 0;
    virtual void iec_tick() = 0;
    // iec_execute_until and iec_tick would change nothing now: a device that
    // is not in lockstep may skip both this cycle.
    virtual bool iec_idle() const { return false; }
    // Idle, not in lockstep, and staying so until something reaches the
    // device (a call into it, a change on the bus): the bus may sleep.
    virtual bool iec_can_sleep() const { return false; }
    virtual int iec_cycles_remaining() const = 0;
    virtual void iec_report_cycles(uint32_t cycles) {}
    virtual bool iec_uses_lockstep() const = 0;
    virtual bool iec_drive_active() const = 0;
    // Device cycles per machine cycle.
    virtual int iec_clock_multiplier() const = 0;
    virtual void inject_fast_serial_byte(uint8_t byte) = 0;
    virtual bool iec_accepts_fast_serial_byte() const = 0;
    // Device cycles used by one processor step.
    virtual int iec_step_cpu() = 0;
    // True when the device changed its outputs in answer.
    virtual bool iec_notify_c64_clk_release(uint64_t cycle) = 0;

    // KERNAL-trap and host-channel services used by the loader.
    virtual int device_number() const = 0;
    virtual bool needs_serial_traps() const = 0;
    virtual bool expecting_talk_data() const = 0;
    virtual std::string pending_basic_error_for_serial_trap() const { return std::string(); }
    virtual void clear_pending_basic_error_for_serial_trap() {}
    virtual void inject_serial_trap_byte(uint8_t byte) = 0;
    virtual void inject_serial_trap_data(uint8_t byte) = 0;
    virtual bool get_serial_trap_talk_byte(uint8_t* byte_out, bool* end_out) = 0;
    // Runs the device until it has sent a byte or `limit` device cycles
    // passed; the cycles it ran go to `spent_out` when given.
    virtual bool spin_for_talk_byte(uint8_t* byte_out, bool* end_out, uint32_t limit,
                                    uint32_t* spent_out = nullptr) = 0;
    virtual bool open_host_status_channel_direct(const std::string& command,
                                                 std::string* status_out) = 0;
    virtual bool open_host_file_channel_direct(uint8_t channel, const std::string& name) = 0;
    virtual bool read_host_file_channel_byte_direct(uint8_t channel, uint8_t* byte_out,
                                                    bool* end_out) = 0;
    virtual bool write_host_file_channel_byte_direct(uint8_t channel, uint8_t data) = 0;
    // CLOSE of a host channel: a write channel's file is saved and the disk
    // written back. False for a device without host channels.
    virtual bool close_host_channel_direct(uint8_t channel) { return false; }
    virtual bool save_host_prg_file_direct(const std::string& name,
                                           const std::vector<uint8_t>& program,
                                           std::string* error_out) {
        return false;
    }
    // Told by IecBus::attach_device which bus and slot the device now has, so
    // that it can publish its lines and read the machine's clock.
    virtual void iec_attach(IecBus* bus, int slot) {}

    // One machine cycle of the device's own work, before the processors run:
    // a device in lockstep ticks once a device cycle; one that runs behind
    // catches up to `now` and ticks, unless it is idle. Gives back
    // iec_can_sleep() as the cycle leaves the device.
    virtual bool iec_machine_cycle(uint64_t now);
    // A lockstep device's processor over one machine cycle; `wait` carries the
    // device cycles its instruction under way still owes. Nothing happens
    // for a device not in lockstep.
    virtual void iec_lockstep_cycle(uint32_t& wait);
};

// The bodies of the two per-cycle calls, for any device type: a final one
// overrides them with its own type, so the calls inside bind directly.
namespace iec_cycle {

template <typename Device>
inline void machine_cycle(Device& device, uint64_t now) {
    if (device.iec_uses_lockstep()) {
        for (int n = device.iec_clock_multiplier(); n > 0; --n) device.iec_tick();
    } else if (!device.iec_idle()) {
        device.iec_execute_until(now);
        device.iec_tick();
    }
}

// Every machine cycle gives m device cycles; an instruction of r cycles
// starts in one of them and owes the other r - 1.
template <typename Device>
inline void lockstep_cycle(Device& device, uint32_t& wait) {
    if (!device.iec_uses_lockstep()) return;
    int m = device.iec_clock_multiplier();
    if (m <= 0) return;
    uint32_t w = wait;
    while (m > 0) {
        if (w > 0) {
            const uint32_t t = w < uint32_t(m) ? w : uint32_t(m);
            w -= t;
            m -= int(t);
        } else {
            const int r = device.iec_step_cpu();
            w = r > 0 ? uint32_t(r - 1) : 0;
            --m;
        }
    }
    wait = w;
}

}  // namespace iec_cycle

inline bool IIecDevice::iec_machine_cycle(uint64_t now) {
    iec_cycle::machine_cycle(*this, now);
    return iec_can_sleep();
}

inline void IIecDevice::iec_lockstep_cycle(uint32_t& wait) { iec_cycle::lockstep_cycle(*this, wait); }
