#include "core/softkernal/basic/basic_program.h"

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_keywords.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

constexpr uint16_t kBasicStart = 0x0801;

// How a line body reads: as LIST shows it, every token outside quotes
// spelled out, or as program text, which keeps the bytes after REM as they
// stand (graphics typed there are bytes that spell keywords only in LIST).
enum class LineForm { Listed, Program };

// Reads a line body; `terminator` receives the address after the zero byte.
std::string read_line(Memory& memory, uint16_t first, uint16_t end, std::optional<uint16_t>& terminator,
                      LineForm form) {
    std::string text;
    bool in_quotes = false;
    bool in_remark = false;
    for (uint32_t a = first; a < end; ++a) {
        const uint8_t c = memory.read_byte_no_io(uint16_t(a));
        if (c == 0) {
            terminator = uint16_t(a + 1);
            return text;
        }
        if (c == '"') {
            in_quotes = !in_quotes;
            text += char(c);
            continue;
        }
        if (in_quotes || in_remark) {
            text += char(c);
            continue;
        }
        if (c == kSimonsTokenPrefix && a + 1 < end) {
            auto word = simons_basic_token_text(memory.read_byte_no_io(uint16_t(a + 1)));
            if (!word.empty()) {
                text += word;
                ++a;
                continue;
            }
        }
        auto word = basic_token_text(c);
        if (!word.empty()) {
            text += word;
            in_remark = c == kTokenRem && form == LineForm::Program;
        } else {
            text += char(c);
        }
    }
    return text;
}

}  // namespace

std::string decode_basic_line_text(Memory& memory, uint16_t first, uint16_t end) {
    std::optional<uint16_t> terminator;
    return read_line(memory, first, end, terminator, LineForm::Listed);
}

namespace {

std::optional<std::pair<std::string, uint16_t>> line_to_terminator(Memory& memory, uint16_t first, uint16_t end,
                                                                   LineForm form) {
    if (first >= end) return std::nullopt;
    std::optional<uint16_t> terminator;
    std::string text = read_line(memory, first, end, terminator, form);
    if (!terminator) return std::nullopt;
    return std::make_pair(std::move(text), *terminator);
}

}  // namespace

std::optional<std::pair<std::string, uint16_t>> decode_basic_line_text_to_terminator(
    Memory& memory, uint16_t first, uint16_t end) {
    return line_to_terminator(memory, first, end, LineForm::Listed);
}

namespace {

// Walks the linked lines from the start of BASIC into `lines`; false when
// the chain is not a valid program (the lines read so far stay in `lines`).
bool walk_loaded_basic_lines(Memory& memory, std::vector<BasicProgramLine>& lines, LineForm form) {
    uint32_t start = memory.read_word_no_io(0x2B);
    if (start < kBasicStart || start >= 0xC000) start = kBasicStart;
    uint32_t end = memory.read_word_no_io(0x2D);
    const uint32_t load_end = memory.read_word_no_io(0xAE);
    if (load_end > start && load_end > end && (load_end >> 8) < 0xD0) end = load_end;
    if (end >= 0xD000 || end <= start) end = std::min<uint32_t>(start, 0xBC00) + 0x0400;

    // No line count limit: every link must point forward inside the window,
    // so a looping or stray chain is rejected rather than followed.
    uint32_t address = start;
    while (true) {
        const uint32_t link = memory.read_word_no_io(uint16_t(address));
        if (link == 0) break;
        if (link < kBasicStart || link >= end || link <= address || address + 4 >= end) return false;
        const uint16_t number = memory.read_word_no_io(uint16_t(address + 2));
        // The text ends before the next line, however long it is: a loaded
        // program may hold lines longer than a typed line can be.
        auto line = line_to_terminator(memory, uint16_t(address + 4), uint16_t(link), form);
        if (!line) return false;
        lines.push_back(BasicProgramLine{number, std::move(line->first), uint16_t(address)});
        if (link < line->second) return false;
        address = link;
    }
    return !lines.empty();
}

}  // namespace

std::optional<std::vector<BasicProgramLine>> decode_loaded_basic_lines(Memory& memory) {
    std::vector<BasicProgramLine> lines;
    if (!walk_loaded_basic_lines(memory, lines, LineForm::Listed)) return std::nullopt;
    return lines;
}

std::optional<BasicProgramText> decode_loaded_basic_program(Memory& memory) {
    std::vector<BasicProgramLine> lines;
    const bool valid = walk_loaded_basic_lines(memory, lines, LineForm::Program);
    auto& addresses = runtime_state(memory).line_addresses;
    addresses.clear();
    BasicProgramText program;
    for (BasicProgramLine& line : lines) {
        addresses[line.number] = line.address;
        program[line.number] = std::move(line.text);
    }
    if (!valid) return std::nullopt;
    return program;
}

}  // namespace vantrel::softkernal
