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

// The SOFT model's talker, fast receiver and listener handshake run up to
// the cycle; the catch-up of a true drive that is not in lockstep builds on
// this.
void Drive15xx::iec_execute_until(uint64_t cycle) {
    if (model == DriveModel::Soft && soft_talker_busy() && !iec_uses_lockstep()) soft_iec_execute_until(cycle);
}

// The SOFT machine idle with the machine's lines as it last took them: a
// step would change nothing. Asked every machine cycle.
bool Drive15xx::soft_tick_idle() const {
    if (tick_state != 0 || tick_wait != 0 || tick_under_atn) return false;
    const IecLines& own = bus->c64_output;
    return ((own.atn & 1) != 0) == atn_in && ((own.clk & 1) != 0) == clk_in && ((own.data & 1) != 0) == data_in;
}

bool Drive15xx::soft_talker_busy() const {
    return soft_talk_override || talk_state != 0 || fast_rx_state != 0 || listen_fsm_on;
}

// One machine cycle of the drive's own work: the SOFT model's cycle-stepped
// listener and talker; or a true drive's reaction to the lines, the 1571's
// serial port, the chips, motor and surface, the soft talker engine that
// assists it, and its outputs.
void Drive15xx::iec_tick() {
    if (atn_activity_cycles > 0) --atn_activity_cycles;
    if (command_activity > 0) --command_activity;
    if (model == DriveModel::Soft) {
        if (bus && !soft_tick_idle()) soft_serial_tick();
        return;
    }
    if (!cpu) return;
    if (!atn_in || turnaround_assist || clk_hold_assist || talk_turnaround || listening) apply_iec_inputs();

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
    if (soft_talker_busy()) soft_iec_execute_until(serial_now(false));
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
