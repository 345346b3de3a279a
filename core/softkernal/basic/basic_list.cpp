#include "core/softkernal/basic/basic_list.h"

#include <string>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/basic/basic_runner.h"
#include "core/softkernal/soft_channel_io.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

constexpr uint16_t kBasicStart = 0x0801;
constexpr uint16_t kBasicEnd = 0xA000;
constexpr uint32_t kMaxListedLines = 65535;

// Program text keeps the bytes after REM as they stand; LIST spells out the
// ones that are tokens, as V2's LIST does with every byte it meets.
std::string listed_text(const std::string& text) {
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (quoted || text.compare(i, 3, "REM") != 0) continue;
        std::string listed = text.substr(0, i + 3);
        for (size_t k = i + 3; k < text.size(); ++k) {
            const auto word = basic_token_text(uint8_t(text[k]));
            if (word.empty()) {
                listed += text[k];
            } else {
                listed += word;
            }
        }
        return listed;
    }
    return text;
}

}  // namespace

// The RETURN before the next line ends reverse and quote mode. The lines go
// to the output channel, so CMD sends a listing to a file or a printer.
void list_line(Memory& memory, uint16_t number, const std::string& text) {
    Loader* loader = soft_channel_loader(memory);
    soft_chrout(memory, loader, 13);
    for (const char c : std::to_string(number) + " " + text) soft_chrout(memory, loader, uint8_t(c));
}

void render_basic_listing(Memory& memory, uint16_t first, uint16_t last) {
    if (refresh_program_lines(memory, ProgramRefresh::WhenEmpty)) {
        // LIST follows the links in RAM, every line in its place: a
        // directory listing numbers its lines by block count, so numbers
        // repeat, and RUN may step through lines the links pass over.
        if (const auto ram_lines = decode_loaded_basic_lines(memory)) {
            for (const BasicProgramLine& line : *ram_lines) {
                if (line.number >= first && line.number <= last) list_line(memory, line.number, line.text);
            }
            statement_ready_if_direct(memory);
            return;
        }
        // A copy: printing never changes the program, but the copy keeps the
        // walk independent of the state it reads.
        const BasicProgramText lines = runtime_state(memory).program_lines;
        for (auto it = lines.lower_bound(first); it != lines.end() && it->first <= last; ++it) {
            list_line(memory, it->first, listed_text(it->second));
        }
    } else {
        // No decodable program: walk whatever line chain RAM holds.
        uint32_t address = memory.read_word_no_io(0x2B);
        if (address < kBasicStart || address >= kBasicEnd) address = kBasicStart;
        const uint32_t end = memory.read_word_no_io(0x2D);
        for (uint32_t walked = 0; walked < kMaxListedLines && address < kBasicEnd && address + 2 < end; ++walked) {
            const uint32_t link = memory.read_word_no_io(uint16_t(address));
            if (link <= address || link > end) break;
            const uint16_t number = memory.read_word_no_io(uint16_t(address + 2));
            if (number >= first && number <= last) {
                list_line(memory, number, decode_basic_line_text(memory, uint16_t(address + 4), uint16_t(link)));
            }
            address = link;
        }
    }
    statement_ready_if_direct(memory);
}

}  // namespace vantrel::softkernal
