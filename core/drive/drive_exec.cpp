// The drive run against the machine's clock: stepping in lockstep and the
// per-cycle tick. The bursts of a drive that is not in lockstep and the
// assists around single steps of the true-drive ROMs build on these.
#include "core/cpu/cpu6502.h"
#include "core/drive/drive15xx.h"

void Drive15xx::iec_step(int) {}

int Drive15xx::iec_cycles_remaining() const { return 0; }

void Drive15xx::iec_set_warp_mode(bool on) { warp_mode = on; }

void Drive15xx::iec_execute_until(uint64_t) {}

void Drive15xx::iec_tick() {
    if (atn_activity_cycles > 0) --atn_activity_cycles;
    if (command_activity > 0) --command_activity;
}

int Drive15xx::iec_step_cpu() {
    if (!cpu) return 0;
    // The SOFT drive's processor runs only code placed in drive RAM.
    if (model == DriveModel::Soft && cpu->PC >= ram_size_in_use()) return 0;
    const uint32_t cycles = cpu->step();
    if (model != DriveModel::Soft) update_bus_lines(0);
    return int(cycles);
}
