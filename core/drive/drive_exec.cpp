// The drive run against the machine's clock: stepping in lockstep, the
// catch-up in bursts of a drive that runs behind, the per-cycle tick, and the
// assists around single processor steps where the ROMs' own serial code is
// served on the host side (DolphinDOS's directory, a file the soft DOS talks
// for a stock 1541 or a drive other than 8, the 1581's queue of trapped bytes).
#include <algorithm>
#include <optional>

#include "core/cpu/cpu6502.h"
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "core/drive/iec_commands.h"

using namespace iec_command;

namespace {

constexpr uint8_t kCiaControlA = 14;
constexpr uint8_t kCiaSerialOut = 0x40;

// Instructions one catch-up of a lockstep drive runs at most.
constexpr uint64_t kLockstepCatchUpSteps = 2000;

// The SOFT model's execute jobs: job codes $E0-$EF at $0000-$0004 run the
// buffer of their job at $0300 + 256 x job, as the DOS's job loop starts them.
constexpr uint16_t kJobQueueEnd = 5;
constexpr uint8_t kExecuteJobFirst = 0xE0;
constexpr uint8_t kExecuteJobLast = 0xEF;
constexpr uint8_t kJobRunning = 1;
constexpr uint16_t kJobBuffers = 0x0300;
constexpr uint16_t kJobVectorLow = 0x006F;
constexpr uint16_t kJobVectorHigh = 0x0070;
constexpr uint8_t kFirstBufferPage = 3;

// DOS variables of the drive ROMs around a talk.
constexpr uint16_t kTalkFlag = 0x007A;
constexpr uint16_t kChannelVars = 0x0082;   // $82/$83 channel, $84 secondary, $85 track
constexpr uint16_t kSecondaryVar = 0x0084;
constexpr uint16_t kTrackVar = 0x0085;
constexpr uint16_t kBusFlags = 0x00F2;
constexpr uint16_t kBusFlags2 = 0x00F3;
constexpr uint16_t kBufferChannels = 0x022B;
constexpr uint16_t kCommandBuffer = 0x0200;
constexpr uint16_t kCommandLength = 0x0255;
constexpr uint16_t kCommandLength2 = 0x027A;
constexpr uint8_t kDirectoryTrack = 18;
constexpr uint8_t kIdleSecondary = 0xE0;
constexpr uint8_t kIdleBusFlags = 0x88;
constexpr uint8_t kTalkingBit = 0x80;
constexpr uint8_t kNoBuffer = 0xFF;

// The DolphinDOS drive ROM's directory load, and the places its code waits
// for the parallel cable that the soft talker stands in for.
constexpr uint8_t kListen8 = kListen | 8;
constexpr uint8_t kTalk8 = kTalk | 8;
constexpr uint16_t kDolphinDirWait1 = 0xCFF5;
constexpr uint16_t kDolphinDirWait2 = 0xCFF1;
constexpr uint16_t kDolphinDirWaitEnd = 0xCFFD;
constexpr uint16_t kDolphinDirLoop = 0xC1C8;
constexpr uint16_t kDolphinDirLoopBack = 0xC199;
constexpr uint16_t kDolphinHandshake = 0xC176;
constexpr uint16_t kDolphinHandshakeEnd = 0xC17A;
constexpr uint64_t kDolphinHeaderBytes = 3;

// The 1581 DOS's serial receive: the byte register $54, its state $51, the
// secondary $53, the channel $52, flags at $76 and $7B, and the channel
// states at $A8.
constexpr uint16_t k1581ReceiveState = 0x0051;
constexpr uint16_t k1581Channel = 0x0052;
constexpr uint16_t k1581Secondary = 0x0053;
constexpr uint16_t k1581Byte = 0x0054;
constexpr uint16_t k1581Flags = 0x0076;
constexpr uint16_t k1581Restore = 0x007B;
constexpr uint16_t k1581ChannelStates = 0x00A8;
constexpr uint8_t k1581ByteWaiting = 0x01;
constexpr uint8_t k1581ChannelIdle = 0x80;
constexpr uint8_t k1581AtnReceive = 0x80;
constexpr uint16_t k1581WaitByte = 0xAC01;
constexpr uint16_t k1581AfterWaitByte = 0xAC04;
constexpr uint16_t k1581BurstDone = 0xAC7F;
constexpr uint16_t k1581ReadByte = 0xAE42;
constexpr uint16_t k1581AfterReadByte = 0xAEB5;
constexpr uint16_t k1581RestoreSecondary = 0xB0F7;
constexpr uint8_t k1581PortBData = 0x02;

// Where the stock 1541 ROM waits to turn the bus round as talker.
constexpr uint16_t kTalkTurnaround = 0xE90F;

constexpr uint8_t kHostDrive = 8;

bool in_range(uint8_t b, uint8_t first, uint8_t last) { return b >= first && b <= last; }

}  // namespace

void Drive15xx::iec_step(int) {}

int Drive15xx::iec_cycles_remaining() const { return 0; }

void Drive15xx::iec_set_warp_mode(bool on) { warp_mode = on; }

void Drive15xx::iec_execute_until(uint64_t cycle) {
    wake_bus();
    if (cpu && iec_uses_lockstep()) {
        // One instruction each, so the drive may end a little past the target.
        const uint64_t now = drive_time();
        if (now >= cycle) return;
        const uint64_t steps = std::min(cycle - now, kLockstepCatchUpSteps);
        for (uint64_t i = 0; i < steps; ++i) iec_step_cpu();
        return;
    }
    if (model == DriveModel::Soft) {
        soft_iec_execute_until(cycle);
        return;
    }
    if (cpu) catch_up_in_bursts(cycle);
}

void Drive15xx::catch_up_in_bursts(uint64_t target) {
    wake_bus();
    bool stepped = false;
    while (drive_time() < target) {
        cpu->step();
        stepped = true;
        const int64_t t = cycle_offset + int64_t(cpu->cycle_count);
        if (bus && t > 0) bus->process_events_until(uint64_t(t));
        update_bus_lines(0);
        if (soft_talker_busy() && t > 0) soft_iec_execute_until(uint64_t(t));
    }
    if (!stepped) update_bus_lines(0);
    if (soft_talker_busy()) soft_iec_execute_until(target);
    // The instruction that crossed the target counts as ending on it.
    if (drive_time() > target) cycle_offset = int64_t(target) - int64_t(cpu->cycle_count);
    last_sync_cycle = target;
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

// The SOFT model with no listener, talker or fast transfer under way, no
// activity counted down and the machine's lines as it last took them: its
// catch-up and its cycle have nothing to do.
bool Drive15xx::iec_idle() const {
    // Serving the lines, the drive's timers run every cycle.
    return idle_shortcut && model == DriveModel::Soft && !serve_lines && atn_activity_cycles <= 0 &&
           command_activity <= 0 &&
           !soft_talker_busy() && (!bus || soft_tick_idle());
}

bool Drive15xx::iec_can_sleep() const { return model == DriveModel::Soft && !soft_code_in_ram() && iec_idle(); }

// One machine cycle of the drive's own work: the SOFT model's cycle-stepped
// listener and talker; or a true drive's reaction to the lines, the 1571's
// serial port, the chips, motor and surface, the soft talker engine that
// assists it, and its outputs.
void Drive15xx::iec_tick() {
    if (atn_activity_cycles > 0) --atn_activity_cycles;
    if (command_activity > 0) --command_activity;
    if (model == DriveModel::Soft && !serve_lines) {
        if (bus && !soft_tick_idle()) soft_serial_tick();
        return;
    }
    if (!cpu && !serve_lines) return;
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
    // Serving the lines, the SOFT model's talker was stepped by its catch-up.
    if (soft_talker_busy() && model != DriveModel::Soft) soft_iec_execute_until(serial_now(false));
    update_bus_lines(0);
}

bool Drive15xx::iec_machine_cycle(uint64_t now) {
    if (quiet_shortcut && bus != nullptr && bus->generation == quiet_generation) [[likely]] {
        // Nothing reached the drive or the bus since a quiet cycle was last
        // found: its tests hold, and its outputs and CLK references stand.
        quiet_marked_cycle();
        return false;
    }
    return machine_cycle_checked(now);
}

bool Drive15xx::machine_cycle_checked(uint64_t now) {
    if (!quiet_shortcut || !quiet_1541_tick()) iec_cycle::machine_cycle(*this, now);
    mark_quiet_cycles();
    return iec_can_sleep();
}

// A 1541 at device 8 between serial exchanges, with the lines as it last took
// them.
bool Drive15xx::quiet_1541() const {
    if (model != DriveModel::D1541 || device_number() != kHostDrive || !cpu || !bus || bus_slot < 0) return false;
    if (!atn_in || turnaround_assist || clk_hold_assist || talk_turnaround || listening || atn_ack_hold ||
        eoi_ack_hold || soft_talker_busy()) {
        return false;
    }
    const IecLines& lines = bus->bus_lines;
    if (((lines.atn & 1) == 0) || ((lines.clk & 1) != 0) != clk_in || ((lines.data & 1) != 0) != data_in) return false;
    return size_t(bus_slot) < bus->device_outputs.size();
}

// A quiet cycle whose outputs and CLK references are already what it sets:
// until the bus's generation moves on, the next ones leave them so.
void Drive15xx::mark_quiet_cycles() {
    quiet_generation = 0;
    if (!quiet_shortcut || !quiet_1541()) return;
    // A 1541 runs in lockstep at the machine's rate whatever its state.
    if (bus_slot == 0 && bus->devices.size() == 1) bus->lone_lockstep_generation = bus->generation;
    bool clk = true;
    bool data = true;
    via1_output_levels(clk, data);
    const IecLines held = bus->device_outputs[size_t(bus_slot)];
    if (clk_out != clk || data_out != data || ((held.clk & 1) != 0) != clk || ((held.data & 1) != 0) != data ||
        atn_ack_release_clk != clk_in || clk_prev != clk_in) {
        return;
    }
    quiet_generation = bus->generation;
    mark_spin_track();
}

// The quiet 1541's iec_tick: the countdowns, the mechanics, the timers' CLK
// references and the outputs from VIA 1. False, with nothing touched, when
// the full tick is needed.
bool Drive15xx::quiet_1541_tick() {
    if (!quiet_1541()) return false;
    const size_t slot = size_t(bus_slot);
    if (atn_activity_cycles > 0) --atn_activity_cycles;
    if (command_activity > 0) --command_activity;
    spin_one_cycle();
    atn_ack_release_clk = clk_in;
    clk_prev = clk_in;
    bool clk = true;
    bool data = true;
    via1_output_levels(clk, data);
    clk_out = clk;
    data_out = data;
    const IecLines before = bus->device_outputs[slot];
    if (clk != ((before.clk & 1) != 0) || data != ((before.data & 1) != 0)) {
        bus->set_drive_output(bus_slot, IecLines{1, uint8_t(clk ? 1 : 0), uint8_t(data ? 1 : 0)}, 0);
    }
    return true;
}

void Drive15xx::iec_lockstep_cycle(uint32_t& wait) { iec_cycle::lockstep_cycle(*this, wait); }

// ---------------------------------------------------------------------------
// One processor step

int Drive15xx::iec_step_cpu() {
    // A quiet 1541 that nothing reached, without a command heard for the
    // assists: a BYTE READY wait, or an instruction that reaches no I/O,
    // changes nothing the outputs, the assists or the quiet cycle's tests
    // look at.
    if (quiet_shortcut && bus != nullptr && bus->generation == quiet_generation && atn_command_count == 0 &&
        !directory_assist) {
        const uint64_t io_before = io_accesses;
        const uint16_t pc = cpu->PC;
        const WholeStep whole = wait_loop_shortcut ? step_rom_instruction() : WholeStep::None;
        if (whole == WholeStep::Wait) return int(last_step_cycles);
        if (whole == WholeStep::None) {
            if (wait_loop_shortcut && step_byte_ready_wait()) return int(last_step_cycles);
            cpu->step();
        }
        if (io_accesses == io_before && bus->generation == quiet_generation) return int(last_step_cycles);
        finish_step(pc);
        mark_quiet_cycles();
        return int(last_step_cycles);
    }
    return step_cpu_and_mark();
}

int Drive15xx::step_cpu_and_mark() {
    const int cycles = step_cpu_with_assists();
    mark_quiet_cycles();
    return cycles;
}

int Drive15xx::step_cpu_with_assists() {
    if (!cpu) return 0;
    if (model == DriveModel::Soft) return soft_step_cpu();

    const uint16_t pc = cpu->PC;
    // The assists look at the command log, so a drive that has heard no
    // command (the common case while it spins a disk) skips them all.
    if (atn_command_count != 0 || directory_assist) [[unlikely]] {
        if (dolphin_rom) end_dolphin_directory_talk();
        if (model == DriveModel::D1541 && device_number() == kHostDrive && !dolphin_rom) assist_stock_file_talk();
        if (device_number() != kHostDrive && !soft_serial()) {
            if (!assist_other_device_talk()) return 1;
        }
        if (directory_assist) {
            if (const std::optional<uint16_t> to = dolphin_directory_redirect(pc)) {
                cpu->PC = *to;
                return 1;
            }
            assist_dolphin_directory();
        }
    }
    bool delivered = false;
    if (model == DriveModel::D1581) delivered = step_1581_queue(pc);
    if (!delivered) step_cpu_once();
    finish_step(pc);
    return int(last_step_cycles);
}

// After the instruction that started at `pc`: the outputs to the bus.
void Drive15xx::finish_step(uint16_t pc) {
    // The stock ROM turning the bus round: the CLK it pulls reaches the bus at once.
    if (pc == kTalkTurnaround && talk_turnaround && bus && bus_slot >= 0 && !clk_out) publish_lines(bus->now());
    update_bus_lines(0);
}

void Drive15xx::step_cpu_once() {
    if (!wait_loop_shortcut || (step_rom_instruction() == WholeStep::None && !step_byte_ready_wait())) cpu->step();
}

namespace {

constexpr uint8_t kBvc = 0x50;
constexpr uint8_t kBvcToItself = 0xFE;

// Nothing the step would take before or between its cycles: no interrupt to
// take or latch, no SO edge, no engine mid-instruction, no master clock,
// machine memory or loader.
[[gnu::always_inline]] inline bool runs_whole(const Cpu6502& c) {
    return !(c.jammed || c.nmi_pending || c.irq_pending || c.nmi_line || c.nmi_edge_unclocked || c.so_edge_pending ||
             c.micro_state != 0 || (c.irq_line && !c.I && !c.irq_delay) || c.clock_cycle_counter != nullptr ||
             c.memory != nullptr || c.loader != nullptr);
}

}  // namespace

// What the step does before an instruction's cycles, and what its fetch sets.
inline void Drive15xx::begin_whole_step(uint16_t pc, uint8_t opcode) {
    Cpu6502& c = *cpu;
    if (c.instruction_hook) c.instruction_hook(pc);
    c.stall_cycles = 0;
    c.step_stall_cycles = 0;
    c.nmi_level_seen = false;
    c.irq_delay = false;
    c.forget_trap_repeat();
    c.fetched_opcode = opcode;
    c.current_opcode = opcode;
    c.current_opcode_pc = pc;
    c.bus_ready = true;
}

// What the step does after the retiring cycle.
inline void Drive15xx::retire_whole_step(uint32_t cycles) {
    Cpu6502& c = *cpu;
    c.stalled = false;
    // The poll without a master clock; the IRQ delay has just ended.
    c.nmi_pending = c.nmi_edge_unclocked;
    c.irq_pending = c.irq_line && !c.I;
    handle_drive_tick(cycles);
}

// One pass of `BVC *` at `pc` with V clear: three cycles back to its own
// opcode.
inline void Drive15xx::take_byte_ready_pass(uint16_t pc) {
    constexpr uint32_t kPassCycles = 3;
    Cpu6502& c = *cpu;
    begin_whole_step(pc, kBvc);
    c.operand = kBvcToItself;
    c.cycle_count += kPassCycles;
    retire_whole_step(kPassCycles);
}

// The DOS's read loop around its `BVC *` wait. Every read but LDA's last,
// dummy ones included, is of ROM, which nothing else sees; LDA's last goes
// through the processor's own read, with the cycle count, PC and address
// the engine has then.
Drive15xx::WholeStep Drive15xx::step_rom_instruction() {
    constexpr uint8_t kClv = 0xB8;
    constexpr uint8_t kJmp = 0x4C;
    constexpr uint8_t kLdaAbs = 0xAD;
    Cpu6502& c = *cpu;
    if (!runs_whole(c) || c.rom == nullptr) return WholeStep::None;
    const uint16_t pc = c.PC;
    if (pc < c.rom_base || uint32_t(pc) + 2 > 0xFFFF) return WholeStep::None;
    const uint64_t offset = uint64_t(pc - c.rom_base);
    if (offset + 2 >= c.rom_size) return WholeStep::None;
    const uint8_t* bytes = c.rom + offset;
    const uint8_t opcode = bytes[0];
    if (opcode == kBvc && !c.V) {
        // The BYTE READY wait's pass (step_byte_ready_wait), in ROM.
        if (bytes[1] != kBvcToItself || (((pc + 2) ^ pc) & 0xFF00) != 0) return WholeStep::None;
        take_byte_ready_pass(pc);
        return WholeStep::Wait;
    }
    if (opcode != kClv && opcode != kJmp && opcode != kLdaAbs && opcode != kBvc) return WholeStep::None;

    begin_whole_step(pc, opcode);
    uint32_t cycles = 2;
    if (opcode == kClv) {
        c.V = false;
        c.PC = uint16_t(pc + 1);
    } else if (opcode == kBvc) {
        c.operand = bytes[1];
        c.PC = uint16_t(pc + 2);
    } else if (opcode == kJmp) {
        c.effective_address = bytes[1];
        c.PC = uint16_t(bytes[1] | (bytes[2] << 8));
        cycles = 3;
    } else {
        cycles = 4;
        c.PC = uint16_t(pc + 3);
        c.effective_address = uint16_t(bytes[1] | (bytes[2] << 8));
    }
    c.cycle_count += cycles;
    if (opcode == kLdaAbs) {
        const uint8_t value = c.load_byte(c.effective_address);
        c.A = value;
        c.N = (value & 0x80) != 0;
        c.Z = value == 0;
    }
    retire_whole_step(cycles);
    return WholeStep::Instruction;
}

// The DOS waits for BYTE READY with `BVC *`. While V stays clear, with no
// interrupt to take and the loop's three bytes (opcode, offset, the taken
// branch's read of the next opcode) in plain RAM, a pass is three cycles that
// leave PC where it was and set the latches as the last pass did. The pass in
// ROM is step_rom_instruction's, which always runs first.
bool Drive15xx::step_byte_ready_wait() {
    constexpr uint16_t kRamWindowFirst = 0x0005;
    constexpr uint16_t kRamWindowLast = 0x17FF;
    Cpu6502& c = *cpu;
    const uint16_t pc = c.PC;
    if (c.ram == nullptr || pc < kRamWindowFirst || pc + 2 > kRamWindowLast) return false;
    // Below the ROM: a ROM mapped over the window is read there first.
    if (c.rom != nullptr && pc >= c.rom_base) return false;
    if (c.V || !runs_whole(c)) return false;
    // The branch's own page: a loop across a page boundary takes a fourth cycle.
    if (((pc + 2) ^ pc) & 0xFF00) return false;
    // The window repeats the RAM; the three bytes must not wrap inside it.
    const uint16_t at = uint16_t(pc & c.ram_mask);
    if (uint32_t(at) + 2 > c.ram_mask) return false;
    const uint8_t* bytes = c.ram + at;
    if (bytes[0] != kBvc || bytes[1] != kBvcToItself) return false;

    take_byte_ready_pass(pc);
    return true;
}

int Drive15xx::soft_step_cpu() {
    const size_t ram_top = ram_size_in_use();
    if (cpu->PC >= ram_top) {
        // The DOS's job loop: the first execute job in the queue starts.
        for (uint16_t k = 0; k < kJobQueueEnd; ++k) {
            if (!in_range(ram[k], kExecuteJobFirst, kExecuteJobLast)) continue;
            ram[k] = kJobRunning;
            ram[kJobVectorLow] = 0;
            ram[kJobVectorHigh] = uint8_t(k + kFirstBufferPage);
            cpu->PC = uint16_t(kJobBuffers + 256 * k);
            break;
        }
        if (cpu->PC >= ram_top) return 0;
    }
    step_cpu_once();
    return int(last_step_cycles);
}

// ---------------------------------------------------------------------------
// Assists

bool Drive15xx::command_log_ends_with_talk(uint8_t device, uint8_t* secondary) const {
    const size_t count = size_t(std::min<uint64_t>(atn_command_count, kCommandLogSize));
    if (count < 2) return false;
    const uint8_t talk = atn_command_log[count - 2];
    const uint8_t last = atn_command_log[count - 1];
    if (talk != uint8_t(kTalk | device) || !is_secondary(last)) return false;
    *secondary = last;
    return true;
}

// Channel s open, or s = 1 standing for a LOAD that channel 0 holds.
bool Drive15xx::talk_channel_ready(uint8_t secondary) {
    const uint8_t index = secondary & 0x0F;
    const DriveSoftBackend::ChannelState* ch = soft_backend.channel(index);
    if (ch && ch->open) return true;
    const DriveSoftBackend::ChannelState* load = soft_backend.channel(0);
    return index == 1 && load && load->open && !load->data.empty() && !load->is_directory && !load->is_write;
}

// The soft talker takes the bus for an assisted talk once ATN is off.
void Drive15xx::start_assisted_talker() {
    if (talk_state == 0 && talk_bytes_total == 0 && !talk_started && atn_in) soft_start_talk_transfer(serial_now(false));
}

bool Drive15xx::assisted_talk_drained() {
    return talk_bytes_total != 0 && !channel_has_bytes(soft_backend.current_channel) && talk_state == 0;
}

// The end of an assisted talk: roles and talk off, the status channel closed
// when it was read to its end or not at all, the lines let go.
void Drive15xx::end_assisted_talk() {
    talking = talk_turnaround = false;
    soft_backend.talk_active = false;
    close_untouched_status_channel();
    burst_command_open = false;
    clk_out = data_out = true;
}

void Drive15xx::idle_dos_talk_vars() {
    ram[kTalkFlag] = 0;
    ram[kSecondaryVar] = kIdleSecondary;
    ram[kBusFlags2] = kIdleBusFlags;
}

// DolphinDOS: LISTEN 8, OPEN 0, UNLISTEN, then TALK 8 with secondary 0.
bool Drive15xx::dolphin_directory_pattern() const {
    return dolphin_rom && command_log_starts_with({kListen8, kOpen, kUnlisten, kTalk8, kSecondary});
}

bool Drive15xx::dolphin_directory_prefix() const {
    return dolphin_rom && command_log_starts_with({kListen8, kOpen, kUnlisten});
}

void Drive15xx::end_dolphin_directory_talk() {
    const bool under_way =
        dolphin_directory_pattern() || (dolphin_directory_prefix() && (directory_assist || soft_talk_override));
    if (!under_way || talk_bytes_total <= kDolphinHeaderBytes) return;
    ram[kChannelVars] = ram[kChannelVars + 1] = 0;
    ram[kTrackVar] = kDirectoryTrack;
    ram[kBusFlags] = 0;
    ram[kBufferChannels] = ram[kBufferChannels + 1] = kNoBuffer;
    if (channel_has_bytes(soft_backend.current_channel) || talk_state != 0) return;
    talking = talk_turnaround = false;
    soft_handle_untalk();
    soft_talk_override = directory_assist = false;
    idle_dos_talk_vars();
    std::fill(ram.begin() + kCommandBuffer, ram.begin() + kCommandBuffer + 3, 0);
    ram[kCommandLength] = ram[kCommandLength2] = 0;
    clk_out = data_out = true;
}

// A stock 1541 at device 8 asked, after a trapped OPEN, to talk a file: the
// soft DOS serves it, with the name the machine's KERNAL asked for.
void Drive15xx::assist_stock_file_talk() {
    uint8_t secondary = 0;
    if (!d64 || !disk_mounted || soft_backend.channels.empty() || !command_log_ends_with_talk(kHostDrive, &secondary) ||
        !talk_channel_ready(secondary)) {
        return;
    }
    DriveSoftBackend::ChannelState* load = soft_backend.channel(0);
    const std::string name = filename_request ? sanitize_filename_request(filename_request()) : std::string();
    if (load->open && load->is_directory && !name.empty() && name != "$") {
        load->open = false;
        load->data.clear();
        load->position = 0;
        load->is_directory = false;
        load->name = name;
        soft_backend.current_channel = 0;
    }
    if (!load->open && load->data.empty() && !name.empty()) {
        soft_backend.handle_open_secondary(kOpen);
        load->name = name;
        soft_backend.handle_unlisten(soft_media_view());
    }
    if (!soft_backend.talk_active && load->open) {
        soft_handle_talk_secondary(secondary);
        burst_command_open = soft_backend.talk_active;
    }
    if (!soft_backend.talk_active) return;
    talking = talk_turnaround = true;
    start_assisted_talker();
    if (assisted_talk_drained()) end_assisted_talk();
}

// A true drive at another device number: its talks are served by the soft
// DOS with the ROM's talk variables kept in step. False when the soft DOS
// refused the talk.
bool Drive15xx::assist_other_device_talk() {
    uint8_t secondary = 0;
    if (!command_log_ends_with_talk(uint8_t(device_number() & 0x1F), &secondary) || !talk_channel_ready(secondary))
        return true;
    if (!soft_backend.talk_active) {
        soft_backend.handle_talk_secondary(secondary);
        if (!soft_backend.talk_active) return false;
    }
    const uint8_t channel = soft_backend.current_channel;
    ram[kTalkFlag] = 1;
    ram[kChannelVars] = ram[kChannelVars + 1] = channel;
    ram[kSecondaryVar] = secondary;
    ram[kTrackVar] = kDirectoryTrack;
    ram[kBusFlags2] |= kTalkingBit;
    if (ram[kBufferChannels + channel] == kNoBuffer) ram[kBufferChannels + channel] = channel;
    talking = talk_turnaround = true;
    if (!needs_serial_traps()) start_assisted_talker();
    if (!channel_has_bytes(channel) && talk_state == 0) {
        end_assisted_talk();
        idle_dos_talk_vars();
    }
    return true;
}

// The DolphinDOS ROM's waits for its parallel cable while the directory is
// sent for it: where it goes on instead.
std::optional<uint16_t> Drive15xx::dolphin_directory_redirect(uint16_t pc) const {
    const bool pattern = dolphin_directory_pattern();
    if ((pc == kDolphinDirWait1 || pc == kDolphinDirWait2) && pattern) return kDolphinDirWaitEnd;
    if (pc == kDolphinDirLoop && pattern) return kDolphinDirLoopBack;
    if (pc == kDolphinHandshake) return kDolphinHandshakeEnd;
    return std::nullopt;
}

void Drive15xx::assist_dolphin_directory() {
    if (!soft_talk_override && talk_bytes_total == 0) {
        load_dolphin_directory(true);
        // The ROM's TALK 8 and secondary 0 were not seen on the lines.
        if (atn_command_count == 3 && command_log_starts_with({kListen8, kOpen, kUnlisten})) {
            log_command_byte(kTalk8);
            log_command_byte(kSecondary);
        }
    }
    if (!directory_assist || !soft_backend.talk_active) return;
    burst_command_open = talking = talk_turnaround = true;
    ram[kTalkFlag] = 1;
    ram[kChannelVars] = ram[kChannelVars + 1] = 0;
    ram[kSecondaryVar] = kSecondary;
    ram[kTrackVar] = kDirectoryTrack;
    ram[kBusFlags2] |= kTalkingBit;
    if (ram[kBufferChannels] == kNoBuffer) ram[kBufferChannels] = 0;
    start_assisted_talker();
    if (!assisted_talk_drained()) return;
    talking = talk_turnaround = burst_command_open = false;
    soft_handle_untalk();
    soft_talk_override = directory_assist = false;
    idle_dos_talk_vars();
    clk_out = data_out = true;
}

// The 1581's queue of bytes trapped from the machine's KERNAL, handed to its
// DOS where its serial code waits for them. True when a byte took the place
// of this step's instruction.
bool Drive15xx::step_1581_queue(uint16_t pc) {
    // The secondary saved for a delivered UNTALK or UNLISTEN goes back where
    // the DOS expects it, whenever it gets there.
    if (pc == k1581RestoreSecondary && ram[k1581Restore] != 0 && queue_saved_secondary != 0) {
        ram[k1581Secondary] = queue_saved_secondary;
        queue_saved_secondary = 0;
    }
    if (fast_serial_queue.empty()) return false;

    if (!(ram[k1581Flags] & k1581ByteWaiting)) {
        const uint8_t front = fast_serial_queue.front();
        if (!is_secondary(front) && !in_range(front, kTalk, kTalk | 0x0F)) {
            if (burst_byte_pending) ram[k1581Flags] |= k1581ByteWaiting;
        } else {
            uint8_t looked = front;
            if (!is_secondary(front))
                looked = fast_serial_queue.size() > 1 && is_secondary(fast_serial_queue[1]) ? fast_serial_queue[1]
                                                                                            : ram[k1581Channel];
            const uint8_t channel = looked & 0x0F;
            const DriveSoftBackend::ChannelState* ch = soft_backend.channel(channel);
            if ((ch && (ch->open || !ch->data.empty())) || !(ram[k1581ChannelStates + channel] & k1581ChannelIdle)) {
                burst_byte_pending = true;
                ram[k1581Flags] |= k1581ByteWaiting;
            }
        }
    }
    if (pc == k1581BurstDone) burst_byte_pending = false;

    const uint8_t front = fast_serial_queue.front();
    const bool ends_conversation = front == kUntalk || front == kUnlisten;
    if (pc == k1581ReadByte && burst_byte_pending && ends_conversation) {
        fast_serial_queue.pop_front();
        queue_saved_secondary = ram[k1581Secondary];
        ram[k1581Secondary] = kSecondary;
        ram[k1581Byte] = 0;
        ram[k1581ReceiveState] = k1581AtnReceive;
        burst_byte_pending = false;
        cpu->a(0);
        cpu->PC = k1581AfterReadByte;
        return false;
    }
    if (pc != k1581WaitByte && !(pc == k1581ReadByte && burst_byte_pending)) return false;

    const uint8_t byte = front;
    fast_serial_queue.pop_front();
    ram[k1581ReceiveState] = 0;
    ram[k1581Byte] = byte;
    cpu->a(byte);
    cia1581_prb |= k1581PortBData;
    update_bus_lines(bus ? bus->now() : 0);
    cpu->PC = pc == k1581WaitByte ? k1581AfterWaitByte : k1581AfterReadByte;
    last_burst_byte = byte;
    if (in_range(byte, kListen, kListen | 0x0F) || in_range(byte, kTalk, kTalk | 0x0F)) burst_byte_pending = true;
    if (byte == kUntalk || byte == kUnlisten) {
        burst_byte_pending = false;
        ram[k1581Secondary] = byte;
    }
    return true;
}
