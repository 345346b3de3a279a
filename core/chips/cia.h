#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>

#include "core/chips/cia_core.h"

class Cpu;
class IecBus;
namespace vantrel {
class IInputSource;
}

// CIA 1 at $DC00: keyboard, joysticks, IRQ.
class Cia1 : public CiaCore<Cia1> {
public:
    Cia1();
    Cia1(const Cia1&) = delete;
    Cia1& operator=(const Cia1&) = delete;

    // Inherited from the core: cpu, pending_cycles, emulate, read_register,
    // write_register, tod_tick, interrupt_asserted, save_state, load_state.
    vantrel::IInputSource* input_source = nullptr;

    // Stand-ins for the host input when no source is wired; ANDed with the
    // source's matrix when one is. Always $FF unless someone writes them.
    std::array<uint8_t, 8> keyboard_matrix{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t joystick_port1 = 0xFF;
    uint8_t joystick_port2 = 0xFF;

    // Polling detector: tells the machine whether the program reads the
    // keyboard or joystick ports. The counts are per frame.
    uint32_t port_read_count = 0;
    uint64_t last_port_read_cycle = 0;
    uint32_t read_streak = 0;
    bool polling_flag = false;
    uint32_t host_poll_count = 0;
    // The program's own reads of the keyboard matrix (port B with a column
    // selected), not the system's keyboard work (Cpu::system_keyboard_work);
    // only grows.
    uint64_t program_matrix_reads = 0;

    void reset();
    // The FLAG input; tape devices pulse it low then high once per tape edge,
    // through their FlagPin.
    void set_flag_line(bool level, bool flag = true);

    // End of frame: clear the polling flag after a quiet frame, then the counts.
    void close_input_frame();
    // Polling, a joystick direction or fire, or a key held (for automatic warp).
    bool user_input_active() const;

private:
    friend class CiaCore<Cia1>;
    uint8_t read_port(uint8_t reg);
    void write_port(uint8_t reg, uint8_t value);
    void drive_interrupt_line(bool level);
    void serial_input_from_bus() {}
    void serial_output_changed() {}
    void serial_direction_written(bool, bool) {}
    void serial_data_written(uint8_t) {}
    void count_port_read();
    static constexpr uint8_t kColumn7Alone = 0x7F;
};

// CIA 2 at $DD00: serial bus, VIC-II bank, NMI.
class Cia2 : public CiaCore<Cia2> {
public:
    Cia2();
    Cia2(const Cia2&) = delete;
    Cia2& operator=(const Cia2&) = delete;

    IecBus* iec_bus = nullptr;
    // The lines last sent to the bus: bit 0 ATN, bit 1 CLK, bit 2 DATA, 1 = released.
    uint8_t bus_output = 7;

    void reset();
    bool load_state(std::istream& in);
    bool set_rest(const Rest& bytes);

    // Port A latch and direction, read by the memory map for the VIC-II bank.
    uint8_t port_a_data() const { return s_.port_a; }
    uint8_t port_a_ddr() const { return s_.ddr_a; }
    // The VIC-II's 16 KB bank as an address: port A bits 1-0 inverted, an
    // input bit counting as 0. Kept with every change of the port, since the
    // VIC-II asks at every fetch.
    uint16_t vic_bank_base() const { return vic_bank_base_; }

    // Recomputes the machine's ATN/CLK/DATA and sends them when they changed.
    void update_iec_output();
    // The CNT input; a rising edge in input mode shifts in one bit.
    void set_cnt_line(bool level);
    // A FLAG pulse generated inside the chip (port B reads).
    void set_flag_edge();
    void inject_fast_serial_to_drives(uint8_t byte);
    // The serial input or the bus changed other than through the lines: the
    // next cycle samples them.
    void forget_bus_sample();
    // The serial port shifts out (and drives CLK and DATA on the bus).
    bool shifting_out() const { return serial_output_mode(); }
    // The lines were sampled in the bus's present generation and nothing
    // else has changed the serial input since: a sample now would change
    // nothing.
    bool bus_sample_current() const {
        return iec_bus && sampled_bus_ == iec_bus && *sampled_generation_ == sampled_at_;
    }

private:
    friend class CiaCore<Cia2>;
    uint8_t read_port(uint8_t reg);
    void write_port(uint8_t reg, uint8_t value);
    void drive_interrupt_line(bool level);
    // Checked every cycle: without a bus there is nothing to sample, and the
    // lines change only with the bus's generation (IecBus::touch), so a
    // sample in the generation of the last one would find what it found.
    void serial_input_from_bus() {
        if (iec_bus) [[unlikely]] {
            if (bus_sample_current()) [[likely]]
                return;
            sample_bus_lines();
        }
    }
    void sample_bus_lines();
    void note_vic_bank() { vic_bank_base_ = uint16_t((s_.ddr_a & ~s_.port_a & 0x03) * 0x4000); }
    uint16_t vic_bank_base_ = 0;
    // The bus of the last sample, its generation counter and the count then.
    const IecBus* sampled_bus_ = nullptr;
    const uint64_t* sampled_generation_ = nullptr;
    uint64_t sampled_at_ = 0;
    void serial_output_changed() { update_iec_output(); }
    void serial_direction_written(bool was_output, bool is_output);
    void serial_data_written(uint8_t value);
    void catch_up_bus();
};
