// The drive's address decoder, interrupt line and mechanics. For now the map
// holds RAM and ROM only: the VIAs, the 1571/1581 chips, the DOS job queue
// and the spinning surface join it with the true-drive emulation.
#include "core/cpu/cpu6502.h"
#include "core/drive/drive15xx.h"

namespace {
constexpr uint16_t kRamTop2k = 0x0800;
// The 1541's 2 KB repeat up to the VIAs at $1800 once the processor's direct
// paths are set (a ROM is loaded); without them the range reads open bus.
constexpr uint16_t kRamMirrorTop = 0x1800;
}  // namespace

uint8_t Drive15xx::read_byte(uint16_t address) {
    if (ram_size_in_use() == kRamSize) {
        if (address < kRamSize) return ram[address];
    } else if (address < kRamTop2k) {
        return ram[address];
    } else if (address < kRamMirrorTop) {
        return rom_size != 0 ? ram[address & (kRamTop2k - 1)] : 0xFF;
    }
    if (rom_size != 0) {
        const uint16_t base = rom_size == kRom32k ? 0x8000 : 0xC000;
        if (address >= base) return rom[size_t(address - base)];
    }
    return 0xFF;
}

void Drive15xx::write_byte(uint16_t address, uint8_t value) {
    if (ram_size_in_use() == kRamSize) {
        if (address < kRamSize) ram[address] = value;
    } else if (address < kRamTop2k) {
        ram[address] = value;
    } else if (address < kRamMirrorTop && rom_size != 0) {
        ram[address & (kRamTop2k - 1)] = value;
    }
}

// The 1571 adds its CIA and the 1581 its CIA and WD1770 to this line once
// those chips exist.
void Drive15xx::update_irq_line() {
    if (!cpu) return;
    cpu->set_irq_line(via1.irq_output || via2.irq_output);
}

// The soft protocol drives the lines of the SOFT model, of a 1571 on soft
// serial and of a true drive whose transfer an assist serves. The chips'
// own outputs (VIA 1 port B) land with the true-drive memory map; until then
// a true drive's lines are released otherwise.
void Drive15xx::update_bus_lines(uint64_t cycle) {
    const bool assist = soft_talk_override ||
                        (device_number() != 8 && (soft_dos_talk_active() || talk_state != 0 || fast_rx_state != 0 ||
                                                  (burst_command_open && host_channel0_mode == 0)));
    bool clk = true;
    bool data = true;
    if (soft_serial() || assist) soft_output_levels(clk, data);
    clk_out = clk;
    data_out = data;
    publish_changed_lines(cycle);
}

void Drive15xx::reset_controller_chips() {}

void Drive15xx::handle_drive_tick(uint32_t cycles) { last_step_cycles = cycles; }

// Stepper, motor and head bookkeeping follow VIA 2 with the mechanics.
void Drive15xx::sync_active_track() {}

void Drive15xx::update_motor_from_via() {}

void Drive15xx::update_stepper_from_via() {}
