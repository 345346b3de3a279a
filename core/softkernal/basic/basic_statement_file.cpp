#include "core/softkernal/basic/basic_statement_file.h"

#include <optional>

#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_load_operands.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_operands.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/basic/basic_runner.h"
#include "core/softkernal/soft_channel_io.h"
#include "core/softkernal/soft_kernal_calls.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

constexpr uint16_t kLoadVerifyFlag = 0x000A;
constexpr uint16_t kBasicTextPointer = 0x002B;
constexpr uint16_t kVariablesPointer = 0x002D;
constexpr uint16_t kStatus = 0x0090;
constexpr uint16_t kLoadEnd = 0x00AE;
constexpr uint16_t kBasicStart = 0x0801;

constexpr uint8_t kStatusVerifyMismatch = 0x10;
constexpr uint8_t kStatusEndOfFile = 0x40;
constexpr uint8_t kStatusDeviceNotPresent = 0x80;
constexpr uint8_t kAbsoluteLoad = 1;
constexpr uint8_t kAbsoluteLoadAlt = 0xFF;
constexpr uint8_t kFirstSerialDevice = 4;
constexpr uint8_t kReturn = 13;

// The processor's X and Y around the loader's call: a relocating load passes
// BASIC's text start there as the KERNAL's LOAD expects it, and the
// statement leaves both as it found them.
class LoadRegisters {
public:
    LoadRegisters(Cpu* cpu, Memory& memory, uint8_t secondary) : cpu_(cpu) {
        if (cpu_ == nullptr) return;
        x_ = cpu_->x();
        y_ = cpu_->y();
        if (secondary == kAbsoluteLoad || secondary == kAbsoluteLoadAlt) return;
        cpu_->x(memory.ram()[kBasicTextPointer]);
        cpu_->y(memory.ram()[kBasicTextPointer + 1]);
    }
    ~LoadRegisters() {
        if (cpu_ == nullptr) return;
        cpu_->x(x_);
        cpu_->y(y_);
    }
    LoadRegisters(const LoadRegisters&) = delete;
    LoadRegisters& operator=(const LoadRegisters&) = delete;

private:
    Cpu* cpu_;
    uint8_t x_ = 0;
    uint8_t y_ = 0;
};

// An error line through the BASIC error report: it stops a running program
// and ends with READY.
SoftKernalBasicResult statement_error(Memory& memory, const char* line, const char* command, const char* status) {
    write_basic_error(memory, line);
    return SoftKernalBasicResult{true, false, command, status};
}

// The KERNAL's messages, each beginning with RETURN as the KERNAL prints
// them. A running program has them switched off (V2's RUN calls SETMSG
// with 0), so it prints nothing of its own while it loads or saves.
bool messages_shown(Memory& memory) { return !runtime_state(memory).program_running; }

void kernal_message(Memory& memory, const std::string& text) {
    if (!messages_shown(memory)) return;
    SoftScreenEditor::output_character(memory, kReturn);
    basic_print_text(memory, text, false);
}

// The file parameters set and the first message ("SEARCHING FOR",
// "SAVING") printed with the name. A transfer that cannot start gets its
// statement's result instead: no loader, or no name for a serial device
// (the tape takes its next file without one, as the stock KERNAL does).
std::optional<SoftKernalBasicResult> prepare_transfer(const BasicStatement& statement, bool saving,
                                                      const char* command, LoadOperands& operands) {
    operands = parse_load_operands(statement.memory, statement.operand());
    set_filename_tuple(statement.memory, operands.name, operands.device, operands.secondary);
    // The KERNAL looks at the device before anything else.
    if (soft_transfer_device_illegal(operands.device)) {
        return statement_error(statement.memory, "?ILLEGAL DEVICE NUMBER ERROR", command, "ILLEGAL DEVICE NUMBER");
    }
    if (statement.loader == nullptr) return report_not_implemented(statement.memory, command, kErrNotImplemented);
    if (operands.name.empty() && operands.device >= kFirstSerialDevice) {
        return statement_error(statement.memory, "?MISSING FILE NAME ERROR", command, "MISSING FILE NAME");
    }
    if (saving) {
        kernal_message(statement.memory, "SAVING " + operands.name);
    } else if (messages_shown(statement.memory)) {
        print_kernal_load_messages(statement.memory, operands.name, false);
    }
    return std::nullopt;
}

SoftKernalBasicResult device_not_present(Memory& memory, const char* command) {
    memory.write_byte_no_io(kStatus, kStatusDeviceNotPresent);
    return statement_error(memory, "?DEVICE NOT PRESENT ERROR", command, "DEVICE NOT PRESENT");
}

SoftKernalBasicResult statement_ok(Memory& memory, const char* command) {
    statement_ready_if_direct(memory);
    return SoftKernalBasicResult{true, true, command, "OK"};
}

bool served(const BasicStatement& statement, uint8_t secondary) {
    const LoadRegisters registers(statement.cpu, statement.memory, secondary);
    return statement.loader->handle_kernal_load() == 1;
}

// A failed transfer ends the typed line or the program as any error does:
// RETURN, the line, then READY (BASIC V2 prompts after every error).
SoftKernalBasicResult transfer_error(Memory& memory, const char* line, const char* command, const char* status) {
    SoftScreenEditor::output_character(memory, kReturn);
    basic_print_text(memory, line, false);
    write_ready_prompt(memory);
    return SoftKernalBasicResult{true, false, command, status};
}

SoftKernalBasicResult file_not_found(Memory& memory, const char* command) {
    memory.write_byte_no_io(kStatus, kStatusEndOfFile);
    return transfer_error(memory, "?FILE NOT FOUND ERROR", command, "LOAD ERROR");
}

}  // namespace

SoftKernalBasicResult execute_load_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    LoadOperands operands;
    if (auto refused = prepare_transfer(statement, false, "LOAD", operands)) return *refused;
    if (!served(statement, operands.secondary)) return file_not_found(memory, "LOAD");
    memory.write_byte_no_io(kStatus, 0);
    kernal_message(memory, "LOADING");

    if (Cpu* cpu = statement.cpu) {
        if (maybe_start_low_address_loader_tail(memory, cpu, operands.secondary) ||
            maybe_start_hijacked_vector(memory, cpu, operands.secondary)) {
            return SoftKernalBasicResult{true, true, "LOAD", "OK"};
        }
    }

    // As BASIC after every LOAD it finishes: the lines are relinked where
    // they now stand, whatever links the file was saved with.
    relink_basic_lines(memory, memory.read_word_no_io(kBasicTextPointer));
    if (runtime_state(memory).program_running) {
        // No CLR: the loader chain IF A=0 THEN A=1:LOAD... sees A again.
        continue_basic_program_after_load(memory);
        return SoftKernalBasicResult{true, true, "LOAD", "OK"};
    }
    if (memory.read_word_no_io(kBasicTextPointer) == kBasicStart &&
        memory.read_word_no_io(kLoadEnd) == memory.read_word_no_io(kVariablesPointer) &&
        decode_loaded_basic_program(memory)) {
        // The program in RAM is now the one RUN and LIST decode.
        auto& state = runtime_state(memory);
        state.program_lines.clear();
        state.numeric_variables.clear();
        state.string_variables.clear();
    }
    return statement_ok(memory, "LOAD");
}

SoftKernalBasicResult execute_verify_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    LoadOperands operands;
    if (auto refused = prepare_transfer(statement, false, "VERIFY", operands)) return *refused;
    memory.write_byte_no_io(kLoadVerifyFlag, 1);
    memory.write_byte_no_io(kStatus, uint8_t(memory.ram()[kStatus] & ~kStatusVerifyMismatch));
    const bool ok = served(statement, operands.secondary);
    memory.write_byte_no_io(kLoadVerifyFlag, 0);
    if (!ok) return file_not_found(memory, "VERIFY");
    kernal_message(memory, "VERIFYING");
    if (memory.ram()[kStatus] & kStatusVerifyMismatch) {
        return transfer_error(memory, "?VERIFY ERROR", "VERIFY", "VERIFY ERROR");
    }
    // BASIC's own message, RETURN on both sides.
    kernal_message(memory, "OK");
    if (messages_shown(memory)) SoftScreenEditor::output_character(memory, kReturn);
    return statement_ok(memory, "VERIFY");
}

SoftKernalBasicResult execute_save_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    LoadOperands operands;
    if (auto refused = prepare_transfer(statement, true, "SAVE", operands)) return *refused;
    // A drive that refuses the file says why on channel 15 only, as with
    // the stock KERNAL, which never reads that channel.
    if (soft_save_file(memory, statement.loader, operands.device, operands.name) == SoftSaveResult::NotSent) {
        return device_not_present(memory, "SAVE");
    }
    return statement_ok(memory, "SAVE");
}

SoftKernalBasicResult execute_open_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const std::optional<OpenOperands> operands = parse_open_operands(memory, statement.operand());
    if (!operands) return statement_error(memory, "?SYNTAX ERROR", "OPEN", "SYNTAX ERROR");
    // The KERNAL's OPEN refuses a number already in use; the open file
    // stays as it was.
    if (soft_file_open(memory, operands->logical_file)) {
        return statement_error(memory, "?FILE OPEN ERROR", "OPEN", "FILE OPEN");
    }
    if (soft_file_table_full(memory)) {
        return statement_error(memory, "?TOO MANY FILES ERROR", "OPEN", "TOO MANY FILES");
    }
    if (!soft_open_file(memory, statement.loader, operands->logical_file, operands->device,
                        operands->secondary_address, operands->name)) {
        return device_not_present(memory, "OPEN");
    }
    return statement_ok(memory, "OPEN");
}

SoftKernalBasicResult execute_close_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const std::optional<uint8_t> file = parse_close_logical_file(memory, statement.operand());
    if (!file) return statement_error(memory, "?SYNTAX ERROR", "CLOSE", "SYNTAX ERROR");
    // A file that is not open has nothing to close: V2 goes on, so that
    // CLOSE 15:OPEN 15,8,15 works whether 15 was open or not.
    soft_close_file(memory, statement.loader, *file);
    return statement_ok(memory, "CLOSE");
}

}  // namespace vantrel::softkernal
