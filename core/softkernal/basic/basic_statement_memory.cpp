/*
 * Carries out the BASIC statements DIM, DEF, POKE, D!POKE, WAIT and SYS on the runtime state and
 * emulated memory. It also keeps the two flags in SoftMachineState that link SYS to the running
 * CPU. SYS copies the text after its address into the input buffer at $0200, marks a direct-mode
 * call as pending, and hands the address to the CPU through apply_basic_sys_context. The caller
 * later inspects the stack pointer: $F8 means the routine ended with RTS. take_direct_sys_return,
 * drop_direct_sys_left_early and take_sys_registers then consume the flags. WAIT never blocks; it
 * sets the resume point so a running program comes back to it.
 */
#include "core/softkernal/basic/basic_statement_memory.h"

#include <cmath>

#include "core/cpu/cpu.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/basic/basic_keywords.h"
#include "core/softkernal/basic/basic_load_operands.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_operands.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/basic/basic_variables.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_machine_state.h"
#include "core/softkernal/soft_runtime_state.h"
#include "core/softkernal/soft_trap_handler.h"

namespace vantrel::softkernal {

namespace {

// The input buffer, where SYS leaves its parameter text.
constexpr uint16_t kSysParameters = 0x0200;
// The input buffer is 89 bytes; what follows it is the KERNAL's file table.
constexpr size_t kSysParameterRoom = 88;
// The stack pointer after the RTS that ends a SYS routine (SYS leaves $F6).
constexpr uint8_t kStackAfterSysReturn = 0xF8;
// Where SYS takes the routine's A, X, Y and status from and puts them back.
constexpr uint16_t kUserRegisters = 0x030C;
// Array subscripts and bounds are 16-bit signed integers on the stock machine.
constexpr double kLargestBound = 32767.0;

// Prints the error line as given, and returns a result marked unsuccessful that carries the short
// message.
SoftKernalBasicResult fail(Memory& memory, const char* command, const char* line, const char* message) {
    write_basic_error(memory, line);
    return SoftKernalBasicResult{true, false, command, message};
}

SoftKernalBasicResult done(Memory& memory, const char* command) {
    statement_ready_if_direct(memory);
    return SoftKernalBasicResult{true, true, command, "OK"};
}

// Handles one DIM item: a plain variable, or an array with bounds. For example, "A(10,5)" gives
// bounds {10,5}. Fractional bounds are truncated, so 3.7 becomes 3. Empty parentheses pass an
// empty bound list.
void dimension_one(Memory& memory, const std::string& item) {
    const std::string text = trim(item);
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos && close == std::string::npos) {
        // A plain variable: V2's DIM makes it as its first use would, and
        // one that exists keeps its value.
        const std::string name = upper_ascii(text);
        if (contains_basic_keyword(name) || !is_scalar_variable_name(name)) throw BasicError(kErrSyntax);
        const std::string key = canonical_storage_name(memory, name);
        auto& state = runtime_state(memory);
        if (key.back() == '$') state.string_variables.try_emplace(key);
        else state.numeric_variables.try_emplace(key, 0.0);
        return;
    }
    // Rejects unbalanced or reversed parentheses, such as "A(3" or "A)3(".
    if (open == std::string::npos || close == std::string::npos || close < open) throw BasicError(kErrSyntax);
    const std::string name = upper_ascii(trim(text.substr(0, open)));
    if (name.empty() || contains_basic_keyword(name) || !is_scalar_variable_name(name)) throw BasicError(kErrSyntax);
    const std::string key = canonical_storage_name(memory, name);
    // Any array already stored under the same storage name counts as a redimension.
    if (runtime_state(memory).arrays.count(key) != 0) throw BasicError("REDIM'D ARRAY");

    std::vector<int32_t> bounds;
    const std::string inner = trim(text.substr(open + 1, close - open - 1));
    if (!inner.empty()) {
        for (const auto& part : split_basic_operands(inner)) {
            const auto value = evaluate_numeric_expression(memory, part);
            if (!value) throw BasicError(kErrSyntax);
            // Each bound must lie between 0 and 32767.
            if (*value < 0.0 || *value > kLargestBound) throw BasicError(kErrIllegalQuantity);
            bounds.push_back(int32_t(*value));
        }
    }
    dimension_basic_array(memory, key, bounds);
}

// An operand of WAIT within 0..limit, or nothing.
std::optional<uint32_t> wait_operand(Memory& memory, const std::string& text, double limit) {
    const auto value = evaluate_numeric_expression(memory, text);
    // The negated range test also rejects NaN, and a value in range is truncated.
    if (!value || !(*value >= 0.0 && *value <= limit)) return std::nullopt;
    return uint32_t(*value);
}

// The address of SYS: the whole operand as an expression, else (for
// SYS 49152,1,2, whose parameters the routine reads itself) the literal
// address it starts with.
std::optional<double> sys_address(Memory& memory, const std::string& operand) {
    try {
        // Evaluation errors are swallowed so that the literal-prefix fallback can still run.
        if (const auto value = evaluate_numeric_expression(memory, operand)) return value;
    } catch (const BasicError&) {
    }
    if (const auto prefix = parse_sys_address_prefix(operand)) return double(*prefix);
    return std::nullopt;
}

}  // namespace

SoftKernalBasicResult execute_dim_statement(const BasicStatement& statement) {
    // Items are dimensioned in order, so an error in a later item leaves the earlier ones already
    // made.
    for (const auto& item : split_basic_operands(statement.operand())) dimension_one(statement.memory, item);
    return done(statement.memory, "DIM");
}

// Example: DEF FNA(X)=X*2 stores the function under the key for "A", with parameter X and body
// "X*2". A second DEF of the same name replaces the first.
SoftKernalBasicResult execute_def_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const std::string operand = trim(statement.operand());
    const std::string upper = upper_ascii(operand);
    const size_t open = upper.find('(');
    const size_t close = upper.find(')');
    const size_t equals = upper.find('=');
    if (!runtime_state(memory).program_running) {
        // V2 reads FN and the function's name, then refuses the typed line:
        // a definition would point into the input buffer.
        const std::string name = upper.compare(0, 2, "FN") == 0 ? trim(upper.substr(2)) : std::string();
        const bool named = !name.empty() && is_basic_letter(uint8_t(name[0])) && !starts_with_basic_keyword(name, 0);
        if (!named) return fail(memory, "DEF", "?SYNTAX ERROR", "SYNTAX ERROR");
        return fail(memory, "DEF", "?ILLEGAL DIRECT ERROR", "ILLEGAL DIRECT");
    }
    if (upper.compare(0, 2, "FN") != 0 || open == std::string::npos || close == std::string::npos ||
        equals == std::string::npos || !(open < close && close < equals)) {
        return fail(memory, "DEF", "?SYNTAX ERROR", "SYNTAX ERROR");
    }
    const std::string name = trim(upper.substr(2, open - 2));
    const std::string parameter = trim(upper.substr(open + 1, close - open - 1));
    // The body is cut from the original operand rather than the uppercased copy, so letter case
    // inside it is kept.
    const std::string body = trim(operand.substr(equals + 1));
    if (name.empty() || parameter.empty() || body.empty() || contains_basic_keyword(name) ||
        contains_basic_keyword(parameter) || !is_numeric_variable_name(parameter)) {
        return fail(memory, "DEF", "?SYNTAX ERROR", "SYNTAX ERROR");
    }
    const std::string key = canonical_variable_name(memory, name);
    runtime_state(memory).user_functions[key] =
        SoftUserFunction{key, canonical_storage_name(memory, parameter), body};
    return done(memory, "DEF");
}

SoftKernalBasicResult execute_poke_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto operands = parse_poke_args(statement.operand(), memory);
    if (!operands) return fail(memory, "POKE", "?SYNTAX ERROR", "SYNTAX ERROR");
    // Through the processor's view, so $D000-$DFFF reach the chips.
    memory.write_byte(operands->address, uint8_t(operands->value));
    return done(memory, "POKE");
}

SoftKernalBasicResult execute_dpoke_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    // Accepted only while Simons' BASIC is active. The value is stored low byte first: D!POKE
    // 828,4660 ($1234) puts $34 at 828 and $12 at 829. Address 65535 wraps its high byte to 0.
    if (!runtime_state(memory).simons_basic) return fail(memory, "D!POKE", "?SYNTAX ERROR", "SYNTAX ERROR");
    const auto operands = parse_dpoke_args(statement.operand(), memory);
    if (!operands) return fail(memory, "D!POKE", "?SYNTAX ERROR", "SYNTAX ERROR");
    memory.write_byte(operands->address, uint8_t(operands->value));
    memory.write_byte(uint16_t(operands->address + 1), uint8_t(operands->value >> 8));
    return done(memory, "D!POKE");
}

SoftKernalBasicResult execute_wait_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const std::vector<std::string> operands = split_basic_operands(statement.operand());
    if (operands.size() != 2 && operands.size() != 3) return fail(memory, "WAIT", "?SYNTAX ERROR", "SYNTAX ERROR");
    const auto address = wait_operand(memory, operands[0], 65535.0);
    const auto mask = wait_operand(memory, operands[1], 255.0);
    // With no third operand, the flip value is 0.
    const auto flip = operands.size() == 3 ? wait_operand(memory, operands[2], 255.0) : std::optional<uint32_t>(0);
    if (!address || !mask || !flip) return fail(memory, "WAIT", "?SYNTAX ERROR", "SYNTAX ERROR");

    // Never blocks: a running program comes back to this WAIT until it holds;
    // typed in direct mode it reads the byte once and goes on.
    const uint8_t byte = memory.read_byte(uint16_t(*address));
    auto& state = runtime_state(memory);
    // The condition holds when any masked bit, after XOR with the flip value, is 1. Example: byte
    // $80 with mask $80 holds for flip 0 but not for flip $80.
    const bool holds = ((byte ^ *flip) & *mask) != 0;
    if (state.program_running) {
        // Moving on is done by resuming at the next statement; otherwise the program re-runs this
        // one.
        state.resume_statement = holds ? state.statement_index + 1 : state.statement_index;
        state.resume_valid = true;
    }
    return done(memory, "WAIT");
}

SoftKernalBasicResult execute_sys_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const std::string operand = trim(statement.operand());
    const std::optional<double> value = sys_address(memory, operand);
    if (!value) return fail(memory, "SYS", "?SYNTAX ERROR", "SYNTAX ERROR");
    if (!(*value >= 0.0 && *value <= 65535.0)) {
        return fail(memory, "SYS", "?ILLEGAL QUANTITY ERROR", "ILLEGAL QUANTITY");
    }
    const uint16_t address = uint16_t(*value);
    // Without a CPU, SYS is reported as not implemented, after the address has already been
    // checked.
    if (statement.cpu == nullptr) return report_not_implemented(memory, "SYS", kErrNotImplemented);

    // What follows the address stays readable for the routine at TXTPTR.
    const std::string digits = std::to_string(address);
    // The parameters are found by searching for the address's decimal text. SYS 49152,1,2 yields
    // ",1,2", but SYS 12*4096 yields nothing, since "49152" does not appear in the operand.
    const size_t found = operand.find(digits);
    std::string parameters = found == std::string::npos ? std::string() : operand.substr(found + digits.size());
    // Capped at 88 bytes so that the zero terminator lands at $0258, the buffer's last byte.
    if (parameters.size() > kSysParameterRoom) parameters.resize(kSysParameterRoom);
    for (size_t i = 0; i < parameters.size(); ++i) {
        memory.write_byte_no_io(uint16_t(kSysParameters + i), uint8_t(parameters[i]));
    }
    memory.write_byte_no_io(uint16_t(kSysParameters + parameters.size()), 0);

    // Set only for direct mode, so only a typed SYS is later watched for its return.
    soft_machine_state(memory).direct_sys_pending = !runtime_state(memory).program_running;
    apply_basic_sys_context(*statement.cpu, memory, SoftSysTarget{address, kSysParameters, true});
    return SoftKernalBasicResult{true, true, "SYS", "OK"};
}

// Returns true only when a direct SYS was pending, SP is $F8, no program is running and
// direct_running is off. The pending flag is cleared whenever the first three conditions hold,
// even if false is returned.
bool take_direct_sys_return(Memory& memory, const Cpu& cpu) {
    SoftMachineState& machine = soft_machine_state(memory);
    if (!machine.direct_sys_pending || cpu.SP != kStackAfterSysReturn) return false;
    if (machine.runtime.program_running) return false;
    machine.direct_sys_pending = false;
    return !machine.runtime.direct_running;
}

// When SP is not $F8 and no program runs, the pending flag is dropped. If it was set,
// direct_running is turned off as well.
void drop_direct_sys_left_early(Memory& memory, const Cpu& cpu) {
    if (cpu.SP == kStackAfterSysReturn || runtime_state(memory).program_running) return;
    SoftMachineState& machine = soft_machine_state(memory);
    if (machine.direct_sys_pending) machine.runtime.direct_running = false;
    machine.direct_sys_pending = false;
}

bool direct_sys_outstanding(Memory& memory) { return soft_machine_state(memory).direct_sys_pending; }

void expect_direct_sys_return(Memory& memory) { soft_machine_state(memory).direct_sys_pending = true; }

// Clears both flags, so neither take function acts afterwards.
void forget_direct_sys(Memory& memory) {
    SoftMachineState& machine = soft_machine_state(memory);
    machine.direct_sys_pending = false;
    machine.sys_registers_pending = false;
}

void expect_sys_registers(Memory& memory) { soft_machine_state(memory).sys_registers_pending = true; }

bool sys_registers_outstanding(Memory& memory) { return soft_machine_state(memory).sys_registers_pending; }

// Consumes the flag once. Only after a return with SP at $F8 are A, X, Y and the status stored at
// $030C-$030F.
void take_sys_registers(Memory& memory, const Cpu& cpu) {
    SoftMachineState& machine = soft_machine_state(memory);
    if (!machine.sys_registers_pending) return;
    machine.sys_registers_pending = false;
    // A routine that left some other way (BASIC's warm start) hands back nothing.
    if (cpu.SP != kStackAfterSysReturn) return;
    memory.write_byte_no_io(kUserRegisters, cpu.a());
    memory.write_byte_no_io(kUserRegisters + 1, cpu.x());
    memory.write_byte_no_io(kUserRegisters + 2, cpu.y());
    memory.write_byte_no_io(kUserRegisters + 3, cpu.flags());
}

}  // namespace vantrel::softkernal
