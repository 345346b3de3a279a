// The drive run against the machine's clock: stepping in lockstep and the
// per-cycle tick. The bursts of a drive that is not in lockstep and the
// assists around single steps of the true-drive ROMs build on these.
#include "core/cpu/cpu6502.h"
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"

namespace {
constexpr uint8_t kCiaControlA = 14;
constexpr uint8_t kCiaSerialOut = 0x40;
}  // namespace

void Drive15xx::iec_step(int) {}

int Drive15xx::iec_cycles_remaining() const { return 0; }

void Drive15xx::iec_set_warp_mode(bool on) { warp_mode = on; }

void Drive15xx::iec_execute_until(uint64_t) {}

// One machine cycle of a true drive's own work: its view of the lines, the
// 1571's serial port, the chips, motor and surface, and its outputs. The soft
// listener and talker, and the assists around them, join here.
void Drive15xx::iec_tick() {
    if (atn_activity_cycles > 0) --atn_activity_cycles;
    if (command_activity > 0) --command_activity;
    if (model == DriveModel::Soft || !cpu) return;

    if (model == DriveModel::D1571 && !(cia1571_regs[kCiaControlA] & kCiaSerialOut)) {
        // The 1571's CIA shifts DATA in on each CLK rise.
        if (clk_in && !cia1571_clk_seen) {
            cia1571_shift = uint8_t((cia1571_shift << 1) | (data_in ? 1 : 0));
            if (++cia1571_bit_count == 8) cia1571_take_serial_byte(cia1571_shift);
        }
        cia1571_clk_seen = clk_in;
    }
    if (bus) {
        const IecLines lines = needs_serial_traps() ? IecLines{} : bus->bus_lines;
        const bool atn = (lines.atn & 1) != 0;
        const bool clk = (lines.clk & 1) != 0;
        const bool data = (lines.data & 1) != 0;
        if (atn != atn_in || clk != clk_in || data != data_in) {
            atn_in = atn;
            clk_in = clk;
            data_in = data;
            apply_iec_inputs();
        }
    }
    tick_mechanics(1);
    if (bus) update_iec_timers(bus->now());
    update_bus_lines(0);
}

int Drive15xx::iec_step_cpu() {
    if (!cpu) return 0;
    // The SOFT drive's processor runs only code placed in drive RAM.
    if (model == DriveModel::Soft && cpu->PC >= ram_size_in_use()) return 0;
    const uint32_t cycles = cpu->step();
    if (model != DriveModel::Soft) update_bus_lines(0);
    return int(cycles);
}
