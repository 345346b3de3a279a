#include "core/softkernal/basic/basic_print_input.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_operands.h"
#include "core/softkernal/basic/basic_runtime.h"
#include "core/softkernal/basic/basic_statement_assign.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/soft_channel_io.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCursorRight = 29;
// Longest record INPUT# collects before it gives up waiting for RETURN;
// also the most blank lines it skips, so an endless run of RETURNs ends.
constexpr size_t kMaxInputRecord = 4096;
// A field INPUT# reads for a number that is none.
constexpr const char* kFileData = "FILE DATA";
// A channel statement's file number that no OPEN gave.
constexpr const char* kFileNotOpen = "FILE NOT OPEN";
// GET, GET# and INPUT typed at the prompt: V2 takes them only in a program.
constexpr const char* kIllegalDirect = "ILLEGAL DIRECT";
// What INPUT asks with for the variables an answer line did not reach.
constexpr const char* kMoreAnswersPrompt = "?? ";

SoftKernalBasicResult fail(Memory& memory, const std::string& command, const std::string& message) {
    // "SYNTAX ERROR" is reported whole; other messages without " ERROR".
    const std::string line = message == "SYNTAX ERROR" ? "?SYNTAX ERROR" : "?" + message + " ERROR";
    write_basic_error(memory, line);
    return SoftKernalBasicResult{true, false, command, message};
}

// A result of execute_print_list that failed: its error line is printed here.
SoftKernalBasicResult report_print_failure(Memory& memory, const SoftKernalBasicResult& result) {
    write_basic_error(memory, "?" + result.message + " ERROR");
    return result;
}

bool is_input_target(const std::string& name) { return is_scalar_variable_name(name) || is_array_element_target(name); }

bool is_string_target(const std::string& name) {
    const size_t open = name.find('(');
    const std::string base = trim(open == std::string::npos ? name : name.substr(0, open));
    return !base.empty() && base.back() == '$';
}

void clear_channels(Memory& memory, Loader* loader) {
    if (const auto clear = soft_statement_services(memory).clear_channels) {
        clear(memory, loader);
        return;
    }
    auto& state = runtime_state(memory);
    state.input_redirected = false;
    state.output_redirected = false;
}

bool prepare_output(Memory& memory, Loader* loader, uint8_t file) {
    const auto prepare = soft_statement_services(memory).prepare_output_channel;
    return prepare != nullptr && prepare(memory, loader, file);
}

bool select_input(Memory& memory, Loader* loader, uint8_t file) {
    const auto chkin = soft_statement_services(memory).chkin_file;
    return chkin != nullptr && chkin(memory, loader, file);
}

std::optional<uint8_t> read_input_byte(Memory& memory, Loader* loader) {
    const auto read = soft_statement_services(memory).read_input_byte;
    return read != nullptr ? read(memory, loader) : std::nullopt;
}

// One line from the input channel without its CR (or LF); nothing when
// the channel delivers no byte at all.
std::optional<std::string> read_input_record(Memory& memory, Loader* loader) {
    std::string record;
    bool delivered = false;
    while (record.size() < kMaxInputRecord) {
        const auto byte = read_input_byte(memory, loader);
        if (!byte) break;
        delivered = true;
        if (*byte == kCarriageReturn || *byte == kLineFeed) break;
        record += char(*byte);
    }
    if (!delivered) return std::nullopt;
    return record;
}

// The fields of one INPUT answer or INPUT# record, scanned as the stock
// BASIC does: leading spaces are skipped; a field that starts with a quote
// runs to the closing quote (or the line's end) and may hold commas and
// colons; any other field runs to the next comma or colon and keeps its
// trailing spaces. A colon ends the line's data like the line's end does.
class InputFields {
public:
    explicit InputFields(std::string line) : line_(std::move(line)) {}

    // True once no field is left to read.
    bool done() const { return !fresh_ && (pos_ >= line_.size() || line_[pos_] == ':'); }
    // Something after the fields taken so far was not read.
    bool has_rest() const { return pos_ < line_.size(); }

    std::string next() {
        if (!fresh_) ++pos_;  // the comma that ended the field before
        fresh_ = false;
        while (pos_ < line_.size() && line_[pos_] == ' ') ++pos_;
        std::string field;
        if (pos_ < line_.size() && line_[pos_] == '"') {
            const size_t close = line_.find('"', pos_ + 1);
            field = line_.substr(pos_ + 1, close == std::string::npos ? std::string::npos : close - pos_ - 1);
            pos_ = close == std::string::npos ? line_.size() : close + 1;
            // Text between the closing quote and the next separator is dropped.
            pos_ = std::min(line_.find_first_of(",:", pos_), line_.size());
            return field;
        }
        const size_t end = std::min(line_.find_first_of(",:", pos_), line_.size());
        field = line_.substr(pos_, end - pos_);
        pos_ = end;
        return field;
    }

private:
    std::string line_;
    size_t pos_ = 0;
    bool fresh_ = true;
};

// A whole answer item as a number: sign, digits, point, exponent; nothing
// else may follow. Reading is independent of the host locale.
std::optional<double> read_input_number(const std::string& item) {
    const std::string text = trim(item);
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    double value = 0.0;
    const size_t used = read_basic_decimal(std::string_view(text).substr(i), value);
    if (used == 0 || i + used != text.size()) return std::nullopt;
    return negative ? -value : value;
}

// A field INPUT# read into its variable: a string as it stands, a number
// from its text (an empty field is 0); false when the field is no number.
bool store_file_field(Memory& memory, const std::string& name, const std::string& field) {
    if (is_string_target(name)) {
        store_basic_target(memory, name, BasicValue::of_string(field));
        return true;
    }
    const auto number = trim(field).empty() ? std::optional<double>(0.0) : read_input_number(field);
    if (!number) return false;
    store_basic_target(memory, name, BasicValue::of_number(*number));
    return true;
}

// A byte GET or GET# puts into a numeric variable, read as V2 reads it:
// as the text of a number. A digit gives its value; no byte, and the ones
// its number reader passes over (blank, sign, point, exponent letter, the
// separators), give 0; any other is a syntax error. So GET K:ON K GOTO
// menus work.
double byte_as_number(uint8_t byte) {
    if (is_basic_digit(byte)) return byte - '0';
    switch (byte) {
    case 0: case ' ': case '+': case '-': case '.': case 'E': case ':': case ',':
        return 0.0;
    default:
        throw BasicError(kErrSyntax);
    }
}

// Stores the byte GET or GET# read: a one-character string ("" for 0) or
// the number it stands for.
void store_byte(Memory& memory, const std::string& target, uint8_t byte) {
    if (is_string_target(target)) {
        store_basic_target(memory, target, BasicValue::of_string(byte == 0 ? std::string() : std::string(1, char(byte))));
    } else {
        store_basic_target(memory, target, BasicValue::of_number(byte_as_number(byte)));
    }
}

// Every prompt ends in "? ": its blank is V2's cursor-right, so the cell
// behind the question mark keeps what it shows.
void print_prompt(Memory& memory, const std::string& prompt) {
    std::string_view shown(prompt);
    const bool blank = !shown.empty() && shown.back() == ' ';
    if (blank) shown.remove_suffix(1);
    for (const char c : shown) SoftScreenEditor::output_character(memory, uint8_t(c));
    if (blank) SoftScreenEditor::output_character(memory, kCursorRight);
    // A prompt longer than a row keeps its rows joined: the answer is read
    // from behind it on that logical line.
    SoftScreenEditor::begin_input(memory);
}

}  // namespace

SoftKernalBasicResult execute_print_statement(const BasicStatement& statement) {
    const auto items = split_basic_print_items_with_separators(statement.operand());
    const auto result = execute_print_list(statement.memory, statement.cpu, statement.loader, items, false, 0);
    if (!result.ok) return report_print_failure(statement.memory, result);
    // A final semicolon keeps the cursor after the text, and V2's READY
    // begins with RETURN: the prompt comes on the next row.
    statement_ready_if_direct(statement.memory);
    return result;
}

SoftKernalBasicResult execute_print_file_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto operands = parse_channel_expression_operands(memory, statement.operand());
    if (!operands) return fail(memory, "PRINT#", "SYNTAX ERROR");
    if (!prepare_output(memory, statement.loader, operands->channel)) return fail(memory, "PRINT#", kFileNotOpen);
    {
        auto& state = runtime_state(memory);
        state.output_file = operands->channel;
        state.output_redirected = true;
    }
    const auto items = split_basic_print_items_with_separators(operands->expression);
    SoftKernalBasicResult result;
    try {
        // RETURN ends the record only after a final expression, as PRINT
        // ends a line: a final comma or semicolon leaves it open.
        result = execute_print_list(memory, statement.cpu, statement.loader, items, true, operands->channel);
    } catch (...) {
        clear_channels(memory, statement.loader);
        throw;
    }
    clear_channels(memory, statement.loader);
    if (!result.ok) return report_print_failure(memory, result);
    statement_ready_if_direct(memory);
    return result;
}

SoftKernalBasicResult execute_cmd_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    // CMD n[,list]: the file number, then a print list after a comma.
    const std::string operand = trim(statement.operand());
    const std::string number = split_by_keyword(operand, ",").front();
    const std::string list = number.size() < operand.size() ? operand.substr(number.size() + 1) : std::string();
    const auto value = evaluate_numeric_expression(memory, trim(number));
    if (!value) return fail(memory, "CMD", "SYNTAX ERROR");
    const uint8_t file = uint8_t(int64_t(std::trunc(*value)) & 0xFF);
    if (!prepare_output(memory, statement.loader, file)) return fail(memory, "CMD", kFileNotOpen);
    auto& state = runtime_state(memory);
    state.output_file = file;
    state.output_redirected = true;
    // V2's CMD goes on as PRINT with the rest of the statement, to the file
    // now: PRINT alone ends a line.
    const auto items = split_basic_print_items_with_separators(list);
    SoftKernalBasicResult printed = execute_print_list(memory, statement.cpu, statement.loader, items, false, 0);
    if (!printed.ok) {
        printed.command = "CMD";
        return report_print_failure(memory, printed);
    }
    statement_ready_if_direct(memory);
    return SoftKernalBasicResult{true, true, "CMD", "OK"};
}

SoftKernalBasicResult execute_input_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const std::string operand = statement.operand();
    // The stock machine asks with "? ", after the program's own prompt text.
    std::string prompt = "? ";
    std::string variables = operand;
    const size_t open_quote = operand.find('"');
    if (open_quote != std::string::npos) {
        const size_t close_quote = operand.find('"', open_quote + 1);
        if (close_quote != std::string::npos) {
            const size_t semicolon = operand.find(';', close_quote + 1);
            if (semicolon != std::string::npos) {
                prompt = operand.substr(open_quote + 1, close_quote - open_quote - 1) + "? ";
                variables = operand.substr(semicolon + 1);
            }
        }
    }
    if (!runtime_state(memory).program_running) {
        // V2 reads and prints a prompt first, then refuses a typed INPUT,
        // which would have no program to go back to.
        const std::string lead = trim(operand);
        if (!lead.empty() && lead.front() == '"') {
            if (variables == operand) return fail(memory, "INPUT", "SYNTAX ERROR");  // no ";" after it
            basic_print_text(memory, prompt.substr(0, prompt.size() - 2), false);
        }
        return fail(memory, "INPUT", kIllegalDirect);
    }
    std::vector<std::string> targets;
    for (const auto& item : split_basic_operands(variables)) {
        const std::string name = upper_ascii(trim(item));
        if (name.empty()) continue;
        if (!is_input_target(name)) return fail(memory, "INPUT", "SYNTAX ERROR");
        targets.push_back(name);
    }
    if (targets.empty()) return fail(memory, "INPUT", "SYNTAX ERROR");

    {
        auto& state = runtime_state(memory);
        state.awaiting_input = true;
        state.input_targets = std::move(targets);
        state.input_prompt = prompt;
    }
    print_prompt(memory, prompt);
    return SoftKernalBasicResult{true, true, "INPUT", "OK"};
}

SoftKernalBasicResult execute_input_file_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto operands = parse_input_operands(memory, statement.operand());
    if (!operands) return fail(memory, "INPUT#", "SYNTAX ERROR");
    for (const auto& name : operands->variables) {
        if (!is_input_target(name)) return fail(memory, "INPUT#", "SYNTAX ERROR");
    }
    const uint8_t saved_file = runtime_state(memory).input_file;
    const bool saved_redirected = runtime_state(memory).input_redirected;
    if (!select_input(memory, statement.loader, operands->channel)) return fail(memory, "INPUT#", kFileNotOpen);
    if (soft_input_from_keyboard_file(memory) && runtime_state(memory).program_running) {
        // V2 reads the keyboard's file through the editor's line input: the
        // program waits for a typed line, without a prompt, the channel
        // selected until complete_keyboard_file_input has the answers.
        auto& state = runtime_state(memory);
        state.awaiting_input = true;
        state.input_targets = operands->variables;
        state.input_prompt.clear();
        SoftScreenEditor::begin_input(memory);
        return SoftKernalBasicResult{true, true, "INPUT#", "OK"};
    }

    // Each variable takes the next field; when a line has no more, the
    // next line is read. Blank lines before the first field are skipped.
    // Surplus fields are dropped with their line, and without a message.
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<InputFields> line;
    for (const auto& name : operands->variables) {
        if (!line || line->done()) {
            auto record = read_input_record(memory, statement.loader);
            for (size_t skipped = 0; !line && record && record->empty() && skipped < kMaxInputRecord; ++skipped) {
                record = read_input_record(memory, statement.loader);
            }
            // A file that has run out leaves the remaining variables alone.
            if (!record) break;
            line.emplace(std::move(*record));
        }
        fields.emplace_back(name, line->next());
    }
    {
        auto& state = runtime_state(memory);
        state.input_file = saved_file;
        state.input_redirected = saved_redirected;
    }
    for (const auto& [name, field] : fields) {
        if (!store_file_field(memory, name, field)) return fail(memory, "INPUT#", kFileData);
    }
    statement_ready_if_direct(memory);
    return SoftKernalBasicResult{true, true, "INPUT#", "OK"};
}

SoftKernalBasicResult execute_get_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    if (!runtime_state(memory).program_running) return fail(memory, "GET", kIllegalDirect);
    std::vector<std::string> targets;
    for (const auto& item : split_basic_operands(statement.operand())) {
        std::string target = upper_ascii(trim(item));
        if (!is_input_target(target)) return fail(memory, "GET", "SYNTAX ERROR");
        targets.push_back(std::move(target));
    }
    // A GET loop on an empty buffer waits for a key.
    note_keyboard_buffer_read(memory);
    // Each variable takes the next key, nothing when none is left.
    for (const auto& target : targets) store_byte(memory, target, soft_getin_byte(memory));
    statement_ready_if_direct(memory);
    return SoftKernalBasicResult{true, true, "GET", "OK"};
}

SoftKernalBasicResult execute_get_file_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    if (!runtime_state(memory).program_running) return fail(memory, "GET#", kIllegalDirect);
    const auto operands = parse_input_operands(memory, statement.operand());
    if (!operands) return fail(memory, "GET#", "SYNTAX ERROR");
    for (const auto& name : operands->variables) {
        if (!is_input_target(name)) return fail(memory, "GET#", "SYNTAX ERROR");
    }
    const uint8_t saved_file = runtime_state(memory).input_file;
    const bool saved_redirected = runtime_state(memory).input_redirected;
    if (!select_input(memory, statement.loader, operands->channel)) return fail(memory, "GET#", kFileNotOpen);
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k < operands->variables.size(); ++k) {
        bytes.push_back(read_input_byte(memory, statement.loader).value_or(0));
    }
    {
        auto& state = runtime_state(memory);
        state.input_file = saved_file;
        state.input_redirected = saved_redirected;
    }
    for (size_t k = 0; k < bytes.size(); ++k) store_byte(memory, operands->variables[k], bytes[k]);
    statement_ready_if_direct(memory);
    return SoftKernalBasicResult{true, true, "GET#", "OK"};
}

namespace {

// The waiting INPUT or INPUT# has its answers: the program goes on after it.
void resume_after_input(Memory& memory, Cpu* cpu, Loader* loader) {
    std::optional<uint16_t> line;
    {
        auto& state = runtime_state(memory);
        state.awaiting_input = false;
        state.input_targets.clear();
        state.resume_statement = state.statement_index + 1;
        state.resume_valid = true;
        line = state.current_line;
    }
    run_basic_program(memory, cpu, loader, line, true);
}

// The waiting INPUT or INPUT# stops the program with an error.
void fail_input(Memory& memory, const std::string& message) {
    auto& state = runtime_state(memory);
    state.awaiting_input = false;
    state.input_targets.clear();
    write_basic_error(memory, "?" + message + " ERROR");
}

}  // namespace

void complete_keyboard_file_input(Memory& memory, Cpu* cpu, Loader* loader, const std::optional<std::string>& line) {
    const bool asked_for_more = runtime_state(memory).input_prompt == kMoreAnswersPrompt;
    if (!line && !asked_for_more) {
        // An empty first line is read again.
        SoftScreenEditor::begin_input(memory);
        return;
    }
    const std::vector<std::string> targets = runtime_state(memory).input_targets;
    InputFields fields(line.value_or(std::string()));
    size_t stored = 0;
    try {
        // As INPUT# from a file: each variable takes its field as it comes,
        // a field that is no number stops the program, and surplus fields
        // are dropped without a message.
        for (; stored < targets.size() && !fields.done(); ++stored) {
            if (!store_file_field(memory, targets[stored], fields.next())) throw BasicError(kFileData);
        }
    } catch (const BasicError& error) {
        runtime_state(memory).input_redirected = false;
        fail_input(memory, error.what());
        return;
    }
    if (stored < targets.size()) {
        // The rest come from the next line, asked for without "?? ".
        auto& state = runtime_state(memory);
        state.input_targets.erase(state.input_targets.begin(), state.input_targets.begin() + std::ptrdiff_t(stored));
        state.input_prompt = kMoreAnswersPrompt;
        SoftScreenEditor::begin_input(memory);
        return;
    }
    auto& state = runtime_state(memory);
    state.input_prompt.clear();
    state.input_redirected = false;
    resume_after_input(memory, cpu, loader);
}

void complete_basic_input(Memory& memory, Cpu* cpu, Loader* loader, const std::string& answer) {
    const std::vector<std::string> targets = runtime_state(memory).input_targets;
    const bool asked_for_more = runtime_state(memory).input_prompt == kMoreAnswersPrompt;
    InputFields fields(answer);
    std::vector<std::string> items;
    // RETURN alone at the question leaves every variable as it was, and
    // the program goes on (V2 skips the rest of the statement).
    if (asked_for_more || !trim(answer).empty()) {
        while (items.size() < targets.size() && !fields.done()) items.push_back(fields.next());
    }

    try {
        // Every number of the line is checked before anything is stored.
        std::vector<BasicValue> values;
        for (size_t k = 0; k < items.size(); ++k) {
            if (is_string_target(targets[k])) {
                values.push_back(BasicValue::of_string(items[k]));
                continue;
            }
            const auto number = items[k].empty() ? std::optional<double>(0.0) : read_input_number(items[k]);
            if (!number) {
                // V2 carries out the INPUT statement again, prompt and all;
                // what earlier lines stored stays.
                basic_print_text(memory, "?REDO FROM START", true);
                auto& state = runtime_state(memory);
                state.awaiting_input = false;
                state.input_targets.clear();
                state.resume_statement = state.statement_index;
                state.resume_valid = true;
                run_basic_program(memory, cpu, loader, state.current_line, true);
                return;
            }
            values.push_back(BasicValue::of_number(*number));
        }
        for (size_t k = 0; k < items.size(); ++k) {
            // An empty item leaves its variable as it was.
            if (!items[k].empty()) store_basic_target(memory, targets[k], values[k]);
        }
    } catch (const BasicError& error) {
        fail_input(memory, error.what());
        return;
    }
    if (!items.empty() && items.size() < targets.size()) {
        // The line ran out before the variables did: "?? " asks for the rest.
        auto& state = runtime_state(memory);
        state.input_targets.erase(state.input_targets.begin(), state.input_targets.begin() + std::ptrdiff_t(items.size()));
        state.input_prompt = kMoreAnswersPrompt;
        print_prompt(memory, kMoreAnswersPrompt);
        return;
    }
    if (items.size() == targets.size() && fields.has_rest()) basic_print_text(memory, "?EXTRA IGNORED", true);
    resume_after_input(memory, cpu, loader);
}

}  // namespace vantrel::softkernal
