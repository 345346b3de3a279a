#include "core/softkernal/basic/basic_direct.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/cpu/cpu.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_print_input.h"
#include "core/softkernal/basic/basic_runtime.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/soft_channel_io.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_keyboard.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

constexpr uint16_t kIdle = 0xFFF6;
constexpr uint16_t kKeyboardBuffer = 0x0277;
constexpr uint16_t kKeyboardCount = 0xC6;
constexpr uint8_t kKeyboardBufferSize = 10;
constexpr uint16_t kBlinkDisable = 0xCC;
constexpr uint16_t kCursorRow = 0xD6;
constexpr int kColumns = 40;
constexpr int kLastRow = 24;

// Keys typed while BASIC is busy wait in the keyboard buffer (for a
// program's GET, or until READY), as on the stock machine, instead of being
// taken as direct-mode lines.
void requeue_keys(Memory& memory, const std::string& text, size_t from) {
    uint8_t count = memory.read_byte_no_io(kKeyboardCount);
    if (count > kKeyboardBufferSize) count = 0;
    for (size_t i = from; i < text.size() && count < kKeyboardBufferSize; ++i) {
        uint8_t c = uint8_t(text[i]);
        if (c == 0) continue;
        if (c == '\n') c = '\r';
        memory.write_byte_no_io(uint16_t(kKeyboardBuffer + count), c);
        ++count;
    }
    memory.write_byte_no_io(kKeyboardCount, count);
}

// The answer typed to INPUT: the line from where the input field began when
// the line still holds the prompt, else the line without a leading prompt.
std::string input_answer(Memory& memory, const std::string& line, int first_row, int last_row, int input_row,
                         int input_column) {
    if (input_row >= first_row && input_row <= last_row) {
        const size_t offset = size_t((input_row - first_row) * kColumns + input_column);
        return trim(offset < line.size() ? line.substr(offset) : std::string());
    }
    std::string answer = trim(line);
    const std::string prompt = trim(runtime_state(memory).input_prompt);
    if (answer.compare(0, prompt.size(), prompt) == 0) answer = trim(answer.substr(prompt.size()));
    return answer;
}

// The line typed for INPUT# from the keyboard's file, read as the KERNAL's
// line input reads it: from where the input began when that is on the line,
// to the line's last character. Its scan for that character never looks at
// the first cell, so an empty line read from its start is one space; input
// that began behind the text gives nothing. No RETURN goes to the screen:
// the cursor stays where the reading left it, one cell past the text read.
std::optional<std::string> read_keyboard_file_line(Memory& memory, std::string line, int first_row, int last_row,
                                                   int input_row, int input_column) {
    const size_t start =
        input_row >= first_row && input_row <= last_row ? size_t((input_row - first_row) * kColumns + input_column) : 0;
    const size_t end = std::max<size_t>(line.size(), 1);
    const size_t last = size_t((last_row - first_row + 1) * kColumns - 1);
    const size_t stop = std::min(start >= end ? start : end + 1, last);
    SoftScreenEditor::place_cursor(memory, first_row + int(stop / kColumns), int(stop % kColumns));
    if (start >= end) return std::nullopt;
    line.resize(end, ' ');
    return line.substr(start);
}

}  // namespace

void clear_pending_keyboard_input(Memory& memory) {
    memory.write_byte_no_io(kKeyboardCount, 0);
    auto& state = runtime_state(memory);
    state.pending_direct_command.clear();
    state.open_files.clear();
    state.program_running = false;
}

namespace {

bool take_typed_text(Cpu* cpu, Memory& memory, Loader* loader, const std::string& text) {
    bool entered = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = uint8_t(text[i]);
        if (c == 0) continue;
        {
            // Keys typed while a program, the rest of a typed line or a SYS
            // routine runs wait in the keyboard buffer, as on V2.
            const auto& state = runtime_state(memory);
            const bool busy = (state.program_running && !state.awaiting_input) || state.direct_running ||
                              (cpu != nullptr && cpu->PC != kIdle);
            if (busy) {
                requeue_keys(memory, text, i);
                return entered;
            }
        }
        if (c == kLoadRunKey) {
            type_load_and_run(memory);
            return entered;
        }
        SoftScreenEditor::set_typing(memory, true);
        if (c != '\r' && c != '\n') {
            SoftScreenEditor::output_character(memory, c);
            continue;
        }

        SoftScreenEditor::hide_cursor(memory);
        // The key taken stops the blink until keys are waited for again, as
        // the stock key wait leaves $CC: no cursor over a running program.
        memory.write_byte_no_io(kBlinkDisable, 1);
        const std::string line = SoftScreenEditor::read_typed_line(memory);
        SoftScreenEditor::end_line_modes(memory);
        SoftScreenEditor::set_typing(memory, false);
        const int row = std::min<int>(memory.read_byte_no_io(kCursorRow), kLastRow);
        const int first_row = SoftScreenEditor::logical_line_first_row(memory, row);
        const int last_row = SoftScreenEditor::logical_line_last_row(memory, row);
        const int input_row = runtime_state(memory).input_row;
        const int input_column = runtime_state(memory).input_column;

        entered = true;
        if (runtime_state(memory).awaiting_input && soft_input_from_keyboard_file(memory)) {
            complete_keyboard_file_input(memory, cpu, loader,
                                         read_keyboard_file_line(memory, line, first_row, last_row, input_row, input_column));
            if (runtime_state(memory).stop_requested) return true;
            continue;
        }

        // RETURN leaves the cursor at the start of the row after the logical
        // line before the line runs, so its output begins there.
        int next_row = last_row + 1;
        while (next_row > kLastRow) next_row -= SoftScreenEditor::scroll_screen_up(memory);
        SoftScreenEditor::place_cursor(memory, next_row, 0);

        if (runtime_state(memory).awaiting_input) {
            complete_basic_input(memory, cpu, loader, input_answer(memory, line, first_row, last_row, input_row, input_column));
        } else {
            execute_softkernal_basic_command(memory, cpu, loader, line);
        }
        if (runtime_state(memory).stop_requested) return true;
    }
    return entered;
}

}  // namespace

bool append_basic_input_text(Cpu* cpu, Memory& memory, Loader* loader, const std::string& text) {
    const bool entered = take_typed_text(cpu, memory, loader, text);
    // Only the keys themselves count as typed: anything printed until the
    // next keys is a program's output.
    SoftScreenEditor::set_typing(memory, false);
    return entered;
}

}  // namespace vantrel::softkernal
