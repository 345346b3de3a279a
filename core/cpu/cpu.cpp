#include "core/cpu/cpu.h"

#include "core/cpu/cpu_bus.h"
#include "core/cpu/cpu_traps.h"
#include "core/cpu/opcode_dispatch.h"
#include "core/machine/memory.h"

namespace {
constexpr uint16_t kStack = 0x0100;
constexpr uint16_t kNmiVector = 0xFFFA;
constexpr uint16_t kResetVector = 0xFFFC;
constexpr uint16_t kIrqVector = 0xFFFE;
constexpr uint8_t kFlagB = 0x10;
constexpr uint32_t kStepCycleLimit = 20;
constexpr uint32_t kInterruptEntryCycles = 7;
// Keyboard-buffer count of the stock KERNAL.
constexpr uint16_t kKeyboardCount = 0x00C6;

// The bytes of an NMOS 6510 instruction, undocumented opcodes included, by
// the opcode's addressing-mode bits.
constexpr unsigned instruction_length(uint8_t opcode) {
    const bool alu = opcode & 0x01;  // the columns of ORA ... SBC and their twins
    switch ((opcode >> 2) & 7) {
    case 0: return alu ? 2 : opcode == 0x20 ? 3 : (opcode & 0x80) ? 2 : 1;
    case 2: return alu ? 2 : 1;
    case 4: return alu || !(opcode & 0x02) ? 2 : 1;
    case 6: return alu ? 3 : 1;
    case 3:
    case 7: return 3;
    default: return 2;
    }
}
static_assert(instruction_length(0xAD) == 3 && instruction_length(0xA5) == 2 && instruction_length(0xA9) == 2 &&
              instruction_length(0xB1) == 2 && instruction_length(0xBE) == 3 && instruction_length(0x2C) == 3 &&
              instruction_length(0x60) == 1 && instruction_length(0xE8) == 1 && instruction_length(0xD0) == 2 &&
              instruction_length(0x20) == 3 && instruction_length(0x02) == 1 && instruction_length(0x1C) == 3);
}  // namespace

Cpu::Cpu() = default;
Cpu::~Cpu() = default;
Cpu6510::~Cpu6510() = default;

void Cpu::set_irq_line(bool level) { irq_line = level; }

void Cpu::set_nmi_line(bool level) {
    if (!level) {
        nmi_line = false;
        return;
    }
    const bool was = nmi_line;
    nmi_line = true;
    if (clock_cycle_counter == nullptr || was || nmi_cycle_counter == nullptr) return;
    const uint64_t now = *nmi_cycle_counter;
    // A second edge inside one cycle must not hide what held before it.
    if (uint32_t(nmi_edge_cycle) != uint32_t(now)) nmi_edge_before = nmi_edge;
    nmi_edge_cycle = now;
    nmi_edge = true;
}

void Cpu::set_so_line(bool level) {
    if (level && !so_line) so_edge_pending = true;
    so_line = level;
}

void Cpu::consume_cycles(uint8_t n) {
    if (so_edge_pending) {
        V = true;
        so_edge_pending = false;
    }
    cycle_count += n;
}

void Cpu::rts() {
    ++SP;
    const uint8_t low = load_byte(uint16_t(kStack | SP));
    ++SP;
    const uint8_t high = load_byte(uint16_t(kStack | SP));
    PC = uint16_t(((high << 8) | low) + 1);
    consume_cycles(6);
}

uint16_t Cpu::read_word_no_io(uint16_t address) {
    const uint16_t next = uint16_t(address + 1);
    if (read_override || memory == nullptr) {
        const uint8_t low = load_byte(address);
        return uint16_t(low | (load_byte(next) << 8));
    }
    return uint16_t(memory->read_byte_no_io(address) | (memory->read_byte_no_io(next) << 8));
}

uint8_t Cpu::flags() const {
    return uint8_t((C ? 0x01 : 0) | (Z ? 0x02 : 0) | (I ? 0x04 : 0) | (D ? 0x08 : 0) | 0x30 |
                   (V ? 0x40 : 0) | (N ? 0x80 : 0));
}

void Cpu::flags(uint8_t value) {
    C = value & 0x01;
    Z = value & 0x02;
    I = value & 0x04;
    D = value & 0x08;
    V = value & 0x40;
    N = value & 0x80;
}

// PLP: clearing I lets a waiting IRQ in only after the next instruction.
void Cpu::pull_status(uint8_t value) {
    const bool was_masked = I;
    flags(value);
    if (was_masked && !I) irq_delay = true;
}

void Cpu::clear_in_flight_state() {
    current_opcode = 0;
    current_opcode_pc = 0;
    irq_line = nmi_line = nmi_level_seen = nmi_edge_unclocked = false;
    so_line = so_edge_pending = irq_delay = false;
    branch_poll_held = false;
    nmi_edge = nmi_edge_before = false;
    nmi_edge_cycle = 0;
    nmi_pending = irq_pending = false;
    micro_state = 0;
    fetched_opcode = 0;
    effective_address = 0;
    operand = 0;
    page_crossed = false;
    bus_ready = true;
    stalled = false;
    jammed = false;
    jam_pc = 0;
    jam_opcode = 0;
    forget_trap_repeat();
    interrupt_frames_ = 0;
    input_call_count_ = 0;
}

int Cpu::interrupt_entry_step(bool& nmi) const {
    nmi = micro_state >= micro::kNmiEntry && micro_state < micro::kNmiEntry + micro::kEntrySteps;
    if (nmi) return int(micro_state - micro::kNmiEntry);
    if (micro_state >= micro::kIrqEntry && micro_state < micro::kIrqEntry + micro::kEntrySteps)
        return int(micro_state - micro::kIrqEntry);
    return -1;
}

void Cpu::resume_interrupt_entry(bool nmi, int step, uint16_t vector_low) {
    if (step < 0 || step >= int(micro::kEntrySteps)) return;
    micro_state = (nmi ? micro::kNmiEntry : micro::kIrqEntry) + uint32_t(step);
    effective_address = vector_low;
}

uint8_t Cpu::fetch_op() { return stock_load_other(PC++); }

[[gnu::noinline]] uint8_t Cpu::stock_load_other(uint16_t address) {
    if (read_override) [[unlikely]]
        return read_override(address);
    if (memory == nullptr) [[unlikely]]
        return 0xFF;
    const uint8_t value = memory->read_byte_c64_standard(address);
    if (Memory::keyboard_location(address)) [[unlikely]]
        memory->note_keyboard_read(address, value);
    return value;
}

void Cpu::watch_keyboard_reads(bool on) {
    inline_load_base_ = on ? uint16_t(Memory::kShiftFlags + 1) : kInlineLoadBase;
    inline_load_span_ = uint16_t(0x8000 - inline_load_base_);
    // The typist asks again every frame: calls under way outlast that.
    if (on != follow_input_calls_) input_call_count_ = 0;
    follow_input_calls_ = on;
}

void Cpu::enter_interrupt_frame() {
    drop_ended_interrupt_frames();
    // What the stack had left before the entry's three pushes has ended.
    drop_input_calls_above(unsigned(SP) + 3);
    // Deeper than the frames kept: the outermost is forgotten.
    if (interrupt_frames_ == kInterruptFrames) {
        for (uint8_t i = 1; i < kInterruptFrames; ++i) interrupt_frame_sp_[i - 1] = interrupt_frame_sp_[i];
        --interrupt_frames_;
    }
    interrupt_frame_sp_[interrupt_frames_++] = SP;
}

bool Cpu::system_keyboard_work(bool ctrl_look) {
    // The built-in KERNAL does its keyboard work in the host, past the
    // processor: what reads through it there is BASIC's PEEK or WAIT.
    if (memory == nullptr || memory->rom_profile == rom_profiles::SoftKernal) return false;
    if (!memory->kernal_code_at(current_opcode_pc, instruction_length(current_opcode))) return false;
    if (ctrl_look) return true;
    // The 65816's interrupts are not followed: masked KERNAL reads are its scan.
    if (is_65816_backend()) return I;
    drop_ended_interrupt_frames();
    if (interrupt_frames_ == 0) return false;
    return !program_input_call_inside(interrupt_frame_sp_[interrupt_frames_ - 1]);
}

bool Cpu::keyboard_input_entry(uint16_t target) const {
    constexpr uint16_t kScnkey = 0xFF9F, kChrin = 0xFFCF, kGetin = 0xFFE4;
    constexpr uint16_t kChrinVector = 0x0324, kGetinVector = 0x032A;
    constexpr uint8_t kJmpAbsolute = 0x4C;
    if (target == kScnkey || target == kChrin || target == kGetin) return true;
    // The routines themselves, called past the jump table.
    if (target == memory->read_word_no_io(kChrinVector) || target == memory->read_word_no_io(kGetinVector))
        return true;
    return memory->rom()[kScnkey] == kJmpAbsolute &&
           target == uint16_t(memory->rom()[kScnkey + 1] | memory->rom()[kScnkey + 2] << 8);
}

void Cpu::note_input_entry() {
    // JSR, JMP and JMP (ind) are three bytes long.
    if (memory == nullptr || !keyboard_input_entry(PC) || memory->kernal_code_at(current_opcode_pc, 3)) return;
    // One at the same depth, the program's way there, is the same call.
    drop_input_calls_above(unsigned(SP) + 1);
    // Deeper than the calls kept: the outermost is forgotten.
    if (input_call_count_ == kInputCalls) {
        for (uint8_t i = 1; i < kInputCalls; ++i) input_calls_[i - 1] = input_calls_[i];
        --input_call_count_;
    }
    // What the routine's RTS returns to: a JSR's own return address, or the
    // one the program's JSR left before it jumped on.
    const uint8_t* stack = memory->ram() + kStack;
    input_calls_[input_call_count_++] = {SP, uint16_t(stack[uint8_t(SP + 1)] | stack[uint8_t(SP + 2)] << 8)};
}

bool Cpu::program_input_call_inside(uint8_t frame_sp) const {
    const uint8_t* stack = memory->ram() + kStack;
    for (uint8_t i = 0; i < input_call_count_; ++i) {
        const InputCall& call = input_calls_[i];
        if (call.sp < SP || call.sp >= frame_sp) continue;
        // Its return address still stands where the JSR put it: the stack
        // was not unwound and used again past an RTS.
        const uint16_t on_stack = uint16_t(stack[uint8_t(call.sp + 1)] | stack[uint8_t(call.sp + 2)] << 8);
        if (on_stack == call.return_address) return true;
    }
    return false;
}

[[gnu::noinline]] void Cpu::stock_store_other(uint16_t address, uint8_t value) {
    if (write_override) [[unlikely]] {
        write_override(address, value);
        return;
    }
    if (memory == nullptr) [[unlikely]]
        return;
    memory->write_byte_c64_standard(address, value);
}

uint8_t Cpu::load_byte(uint16_t address) { return stock_load(address); }

void Cpu::store_byte(uint16_t address, uint8_t value) { stock_store(address, value); }

bool Cpu::softkernal_trap() { return handle_softkernal_cpu_trap(*this, *memory, loader); }

bool Cpu::execute_cycle() {
    const uint32_t before = micro_state;
    const bool retired = execute_cycle_core();
    if (retired) {
        stalled = false;
        on_instruction_retired(current_opcode);
    } else {
        stalled = micro_state == before;
    }
    return retired;
}

// The whole-instruction entries push past the derived bus: the write hook
// when one is installed, else the processor's own store.
void Cpu::push_interrupt_frame() {
    const uint8_t frame[3] = {uint8_t(PC >> 8), uint8_t(PC), uint8_t(flags() & ~kFlagB)};
    for (const uint8_t value : frame) {
        const uint16_t address = uint16_t(kStack | SP);
        if (write_override) {
            write_override(address, value);
        } else {
            store_byte(address, value);
        }
        --SP;
    }
    enter_interrupt_frame();
}

void Cpu::service_nmi() {
    push_interrupt_frame();
    I = true;
    const uint8_t low = load_byte(kNmiVector);
    PC = uint16_t(low | (load_byte(kNmiVector + 1) << 8));
}

void Cpu::service_irq() {
    push_interrupt_frame();
    I = true;
    const uint8_t low = load_byte(kIrqVector);
    PC = uint16_t(low | (load_byte(kIrqVector + 1) << 8));
}

bool Cpu::host_command_throttle() {
    if (memory == nullptr) return false;
    if (memory->ram()[kKeyboardCount] != 0) {
        throttle_mark = cycle_count;
        return true;
    }
    if (cycle_count >= 2'000'000 && uint32_t(cycle_count - throttle_mark) >= 32'768) {
        throttle_mark = cycle_count;
        return true;
    }
    return false;
}

void Cpu::reset() {
    SP = 0xFD;
    A = X = Y = 0;
    C = Z = D = V = N = false;
    I = true;
    clear_in_flight_state();
    const uint8_t low = load_byte(kResetVector);
    PC = uint16_t(low | (load_byte(kResetVector + 1) << 8));
    cycle_count = 6;
}

uint32_t Cpu::step() {
    const auto halted = [this] { return jammed && jam_passes != 1; };
    if (halted()) return 0;
    if (instruction_hook) instruction_hook(PC);
    stall_cycles = 0;
    step_stall_cycles = 0;
    // An interrupt entry is the seven cycles of a BRK without its opcode
    // fetch: two dummy reads, three pushes, two vector reads.
    uint32_t entry_cycles = 0;

    if (!is_65816_backend()) {
        if (nmi_pending) {
            service_nmi();
            entry_cycles = kInterruptEntryCycles;
            nmi_pending = irq_pending = false;
            nmi_edge = nmi_edge_before = false;
            nmi_edge_cycle = 0;
        } else if (irq_pending) {
            service_irq();
            entry_cycles = kInterruptEntryCycles;
            irq_pending = false;
        }
    }

    if (clock_cycle_counter == nullptr) {
        // Without a master clock the NMI edge is found here, from the level.
        if (nmi_line && !nmi_level_seen) {
            nmi_edge_unclocked = true;
            nmi_level_seen = true;
        } else if (!nmi_line) {
            nmi_level_seen = false;
        }
        if (!is_65816_backend()) {
            if (nmi_edge_unclocked) {
                nmi_edge_unclocked = false;
                service_nmi();
                entry_cycles = kInterruptEntryCycles;
            } else if (irq_line && !I && !irq_delay) {
                service_irq();
                entry_cycles = kInterruptEntryCycles;
            }
        }
        irq_delay = false;
    }

    if (memory != nullptr && memory->rom_profile == rom_profiles::SoftKernal &&
        softkernal_trap()) [[unlikely]] {
        cycle_count += 2 + entry_cycles;
        interrupt_poll();
        if (retire_hook) retire_hook(2 + entry_cycles);
        return 2 + entry_cycles;
    }

    uint32_t cycles = 0;
    bool retired = false;
    while (cycles < kStepCycleLimit) {
        if (cycles != 0 && halted()) return 0;
        ++cycles;
        if (execute_cycle()) {
            retired = true;
            break;
        }
    }
    if (retired) interrupt_poll();

    const uint32_t result = cycles + step_stall_cycles + entry_cycles;
    cycle_count += step_stall_cycles + entry_cycles;
    stall_cycles = 0;
    step_stall_cycles = 0;
    if (retire_hook) retire_hook(result);
    return result;
}

// Runs the sequence of an opcode already fetched by fetch_op(), start to end.
void Cpu::execute_instruction(uint8_t opcode) {
    current_opcode = opcode;
    current_opcode_pc = uint16_t(PC - 1);
    micro_state = get_opcode_dispatch(opcode);
    for (uint32_t i = 0; i < kStepCycleLimit && micro_state != 0; ++i) {
        if (micro_state == micro::kJam && jammed) break;
        execute_cycle_core();
    }
}

uint32_t Cpu::get_opcode_dispatch(uint8_t opcode) const { return kOpcodeDispatch[opcode]; }
