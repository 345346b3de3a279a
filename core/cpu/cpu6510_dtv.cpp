/*
 * Extends the 6510 engine with a sixteen-entry register file that A, X and Y are mapped onto, and
 * with the BRA, SAC and SIR opcodes. At each fetched instruction, on_instruction_start copies the
 * mapped entries into the working A, X and Y. At retirement, on_instruction_retired writes back
 * only the registers kDtvOpcodeTargetReg marks for that opcode and reloads the working copies. The
 * extra opcodes run either whole through execute_instruction or step by step through the
 * micro-steps get_opcode_dispatch hands out and execute_custom_micro_instruction performs. Every
 * memory access goes to the read or write callback when one is set, otherwise to the machine
 * memory.
 */
#include "core/cpu/cpu6510_dtv.h"

#include <initializer_list>

#include "core/cpu/opcode_dispatch.h"
#include "core/machine/memory.h"

namespace {

// Built at compile time; an opcode in none of the lists keeps 0, so its result is never written
// back to the file.
constexpr std::array<uint8_t, 256> build_target_table() {
    std::array<uint8_t, 256> t{};
    // Everything that leaves a result in A, the memory shifts included.
    constexpr uint8_t kA[] = {
        0x01, 0x03, 0x05, 0x06, 0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x11, 0x13, 0x15, 0x16,
        0x17, 0x19, 0x1B, 0x1D, 0x1E, 0x1F, 0x21, 0x23, 0x25, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x2D,
        0x2E, 0x2F, 0x31, 0x33, 0x35, 0x36, 0x37, 0x39, 0x3B, 0x3D, 0x3E, 0x3F, 0x41, 0x43, 0x45,
        0x46, 0x47, 0x49, 0x4A, 0x4B, 0x4D, 0x4E, 0x4F, 0x51, 0x53, 0x55, 0x56, 0x57, 0x59, 0x5B,
        0x5D, 0x5E, 0x5F, 0x61, 0x63, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6D, 0x6E, 0x6F,
        0x71, 0x73, 0x75, 0x76, 0x77, 0x79, 0x7B, 0x7D, 0x7E, 0x7F, 0x8A, 0x98, 0xA1, 0xA5, 0xA9,
        0xAD, 0xB1, 0xB5, 0xB9, 0xBD, 0xE1, 0xE3, 0xE5, 0xE7, 0xE9, 0xEB, 0xED, 0xEF, 0xF1, 0xF3,
        0xF5, 0xF7, 0xF9, 0xFB, 0xFD, 0xFF};
    constexpr uint8_t kX[] = {0x9A, 0xA2, 0xA6, 0xAA, 0xAE, 0xB6, 0xBA, 0xBE, 0xCA, 0xE8};
    constexpr uint8_t kAX[] = {0xA3, 0xA7, 0xAB, 0xAF, 0xB3, 0xB7, 0xBF};
    constexpr uint8_t kY[] = {0x88, 0xA0, 0xA4, 0xA8, 0xAC, 0xB4, 0xBC, 0xC8};
    for (const uint8_t op : kA) t[op] = Cpu6510Dtv::kTargetA;
    for (const uint8_t op : kX) t[op] = Cpu6510Dtv::kTargetX;
    // These opcodes load both A and X, so both target bits are set and both values are stored at
    // retirement.
    for (const uint8_t op : kAX) t[op] = Cpu6510Dtv::kTargetA | Cpu6510Dtv::kTargetX;
    for (const uint8_t op : kY) t[op] = Cpu6510Dtv::kTargetY;
    return t;
}

}  // namespace

const std::array<uint8_t, 256> kDtvOpcodeTargetReg = build_target_table();

Cpu6510Dtv::Cpu6510Dtv() = default;
Cpu6510Dtv::~Cpu6510Dtv() = default;

void Cpu6510Dtv::load_working_registers() {
    // A comes from the read-role entry, not the write one, so after a SAC with different nibbles
    // the working A is not where writes go.
    A = dtv_registers[dtv_a_read_idx];
    X = dtv_registers[dtv_x_idx];
    Y = dtv_registers[dtv_y_idx];
}

void Cpu6510Dtv::set_dtv_register(uint8_t index, uint8_t value) {
    // The index is masked to 0-15, so 0x13 writes R3; any working register mapped to that entry is
    // refreshed at once, so the change shows before the next instruction.
    const uint8_t r = index & 15;
    dtv_registers[r] = value;
    if (r == dtv_a_read_idx) A = value;
    if (r == dtv_x_idx) X = value;
    if (r == dtv_y_idx) Y = value;
}

void Cpu6510Dtv::a(uint8_t value) {
    // Writes go to the write-role entry while A is reloaded from the read role: with roles from
    // SAC operand $12, writing 7 stores R1 and A still shows R2.
    dtv_registers[dtv_a_write_idx] = value;
    A = dtv_registers[dtv_a_read_idx];
}

void Cpu6510Dtv::x(uint8_t value) {
    dtv_registers[dtv_x_idx] = value;
    X = value;
}

void Cpu6510Dtv::y(uint8_t value) {
    dtv_registers[dtv_y_idx] = value;
    Y = value;
}

uint8_t Cpu6510Dtv::load_byte(uint16_t address) {
    if (read_override) return read_override(address);
    return memory != nullptr ? memory->read_byte(address) : 0xFF;
}

void Cpu6510Dtv::store_byte(uint16_t address, uint8_t value) {
    if (write_override) {
        write_override(address, value);
        return;
    }
    if (memory != nullptr) memory->write_byte(address, value);
}

// The file and the roles go back to their reset values before the base
// reset, so that the reset vector is read through the identity map whatever
// the program had mapped.
void Cpu6510Dtv::reset() {
    dtv_registers = kResetRegisters;
    dtv_a_write_idx = 0;
    dtv_a_read_idx = 0;
    dtv_x_idx = 1;
    dtv_y_idx = 2;
    // Cleared so that a retirement with no fetched opcode after reset cannot write stale working
    // registers into the fresh file.
    instruction_started_ = false;
    Cpu::reset();
}

void Cpu6510Dtv::select_accumulator(uint8_t operand) {
    // High nibble picks the written register, low nibble the read one: operand $3A writes R3 and
    // reads R10.
    dtv_a_write_idx = uint8_t(operand >> 4);
    dtv_a_read_idx = uint8_t(operand & 15);
    A = dtv_registers[dtv_a_read_idx];
}

void Cpu6510Dtv::select_index_registers(uint8_t operand) {
    // High nibble maps Y and low nibble maps X: operand $21 gives Y on R2 and X on R1.
    dtv_y_idx = uint8_t(operand >> 4);
    dtv_x_idx = uint8_t(operand & 15);
    X = dtv_registers[dtv_x_idx];
    Y = dtv_registers[dtv_y_idx];
}

// The whole-instruction form of the three extra opcodes; the opcode has been
// fetched and PC points at the operand.
void Cpu6510Dtv::execute_instruction(uint8_t opcode) {
    switch (opcode) {
    case kOpBra: {
        const uint8_t offset = load_byte(PC);
        PC = uint16_t(PC + 1);
        // The offset is signed and counted from PC after the operand: PC $10FE with offset $05
        // reaches $1103, a different page, so 4 cycles are added instead of 3.
        const uint16_t target = uint16_t(PC + int8_t(offset));
        cycle_count += ((PC ^ target) & 0xFF00) != 0 ? 4 : 3;
        PC = target;
        return;
    }
    case kOpSac:
        // The new roles take effect at once, since select_accumulator reloads A itself.
        select_accumulator(load_byte(PC));
        PC = uint16_t(PC + 1);
        cycle_count += 2;
        return;
    case kOpSir:
        select_index_registers(load_byte(PC));
        PC = uint16_t(PC + 1);
        cycle_count += 2;
        return;
    default:
        Cpu::execute_instruction(opcode);
    }
}

void Cpu6510Dtv::on_instruction_start(uint8_t) {
    // Arms the write-back for this instruction and refreshes A, X and Y so roles changed since the
    // last instruction apply to it.
    instruction_started_ = true;
    load_working_registers();
}

void Cpu6510Dtv::on_instruction_retired(uint8_t opcode) {
    if (!instruction_started_) return;
    // Cleared here so each start allows exactly one write-back.
    instruction_started_ = false;
    // SAC and SIR have already loaded the working registers of their new roles.
    if (opcode == kOpSac || opcode == kOpSir) return;
    const uint8_t t = kDtvOpcodeTargetReg[opcode];
    // Each marked register is stored into the entry of its current role; changes to unmarked
    // working registers are dropped by the reload below.
    if (t & kTargetA) dtv_registers[dtv_a_write_idx] = A;
    if (t & kTargetX) dtv_registers[dtv_x_idx] = X;
    if (t & kTargetY) dtv_registers[dtv_y_idx] = Y;
    load_working_registers();
}

uint32_t Cpu6510Dtv::get_opcode_dispatch(uint8_t opcode) const {
    switch (opcode) {
    // The extra opcodes get their own micro-step chains; all others use the shared dispatch table.
    case kOpBra: return kMicroBraOperand;
    case kOpSac: return kMicroSac;
    case kOpSir: return kMicroSir;
    default: return kOpcodeDispatch[opcode];
    }
}

bool Cpu6510Dtv::execute_custom_micro_instruction(MicroInstruction step, bool& handled) {
    // Steps 17-20 belong here; any other step returns with handled false so the engine runs it
    // itself.
    handled = step >= kMicroBraOperand && step <= kMicroSir;
    if (!handled) return false;
    // Reads wait while the VIC-II holds the bus; the branch's add does not read.
    if (step != kMicroBraTaken && !bus_ready) return false;
    switch (step) {
    case kMicroBraOperand:
        operand = load_byte(PC);
        PC = uint16_t(PC + 1);
        // Returning false keeps the instruction going; the next cycle runs kMicroBraTaken.
        micro_state = kMicroBraTaken;
        return false;
    case kMicroBraTaken: {
        const uint16_t target = uint16_t(PC + int8_t(operand));
        // PC $20F0 with operand $20 gives $2110, a new page, so the engine's crossing step adds a
        // cycle; operand $08 gives $20F8 and the branch ends here with true.
        const bool crossed = ((PC ^ target) & 0xFF00) != 0;
        PC = target;
        if (!crossed) {
            micro_state = micro::kFetch;
            return true;
        }
        // The page-crossing cycle of the conditional branches ends at EA.
        effective_address = target;
        // Bit 7 of the offset marks a backward branch and chooses which crossing step finishes it.
        micro_state = (operand & 0x80) ? micro::kBranchCrossBack : micro::kBranchCrossForward;
        return false;
    }
    case kMicroSac:
        // SAC and SIR end on their operand cycle, so true is returned with the next fetch queued.
        select_accumulator(load_byte(PC));
        PC = uint16_t(PC + 1);
        micro_state = micro::kFetch;
        return true;
    default:  // kMicroSir
        select_index_registers(load_byte(PC));
        PC = uint16_t(PC + 1);
        micro_state = micro::kFetch;
        return true;
    }
}
