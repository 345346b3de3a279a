#include "core/softkernal/basic/basic_program.h"

#include <algorithm>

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

// Where BASIC's program may lie: from its start up to the end of the program
// as the pointers give it.
struct ProgramWindow {
    uint32_t start = kBasicStart;
    uint32_t end = kBasicStart;
};

ProgramWindow program_window(Memory& memory) {
    uint32_t start = memory.read_word_no_io(0x2B);
    if (start < kBasicStart || start >= 0xC000) start = kBasicStart;
    uint32_t end = memory.read_word_no_io(0x2D);
    const uint32_t load_end = memory.read_word_no_io(0xAE);
    if (load_end > start && load_end > end && (load_end >> 8) < 0xD0) end = load_end;
    if (end >= 0xD000 || end <= start) end = std::min<uint32_t>(start, 0xBC00) + 0x0400;
    return {start, end};
}

// The lines met and the RAM read to find them.
struct WalkedLines {
    std::vector<BasicProgramLine> lines;
    uint32_t read_end = kBasicStart;  // one past the last byte read
    bool whole = false;               // the walk reached the program's end
};

// Walks the line chain from the start of BASIC as LIST and a typed line do,
// link by link. As on the machine the chain ends at the first link whose
// high byte is zero. A line that does not lie wholly inside the window is
// where the machine's relink went on past the program's end into what RAM
// holds behind it (a line with no text skips the end's zero link), so the
// chain ends before it. A link that turns back, or that leaves part of its
// line's text without an end, makes no program: the walk stops there, the
// lines before it kept.
WalkedLines walk_line_chain(Memory& memory, LineForm form) {
    const ProgramWindow window = program_window(memory);
    WalkedLines walked;
    // No line count limit: every link must point forward, so a looping
    // chain is refused rather than followed.
    uint32_t address = window.start;
    while (true) {
        walked.read_end = std::max(walked.read_end, address + 2);
        const uint32_t link = memory.read_word_no_io(uint16_t(address));
        if ((link >> 8) == 0 || address + 4 >= window.end || link >= window.end) break;
        if (link <= address) return walked;
        const uint16_t number = memory.read_word_no_io(uint16_t(address + 2));
        // The text ends before the next line, however long it is: a loaded
        // program may hold lines longer than a typed line can be.
        auto line = line_to_terminator(memory, uint16_t(address + 4), uint16_t(link), form);
        if (!line) return walked;
        walked.read_end = std::max<uint32_t>(walked.read_end, line->second);
        walked.lines.push_back(BasicProgramLine{number, std::move(line->first), uint16_t(address)});
        address = link;
    }
    walked.whole = !walked.lines.empty();
    return walked;
}

// Walks the program as RUN steps through it: each line's text up to its zero
// byte and the next line's link and number right behind it. The links are
// not followed; a link whose high byte is zero ends the program.
WalkedLines walk_text(Memory& memory) {
    const ProgramWindow window = program_window(memory);
    WalkedLines walked;
    uint32_t address = window.start;
    while (address < 0xFFFF) {
        walked.read_end = std::max(walked.read_end, address + 2);
        if (memory.read_byte_no_io(uint16_t(address + 1)) == 0) {
            walked.whole = true;
            break;
        }
        if (address + 4 >= window.end) break;
        auto line = line_to_terminator(memory, uint16_t(address + 4), uint16_t(window.end), LineForm::Program);
        if (!line) break;
        walked.read_end = std::max<uint32_t>(walked.read_end, line->second);
        walked.lines.push_back(
            BasicProgramLine{memory.read_word_no_io(uint16_t(address + 2)), std::move(line->first), uint16_t(address)});
        address = line->second;
    }
    return walked;
}

// The lines by number, a repeated number keeping its last line, with
// line_addresses rebuilt from them.
BasicProgramText by_number(Memory& memory, std::vector<BasicProgramLine>& lines) {
    auto& addresses = runtime_state(memory).line_addresses;
    addresses.clear();
    BasicProgramText program;
    for (BasicProgramLine& line : lines) {
        addresses[line.number] = line.address;
        program[line.number] = std::move(line.text);
    }
    return program;
}

}  // namespace

std::optional<std::vector<BasicProgramLine>> decode_loaded_basic_lines(Memory& memory) {
    WalkedLines walked = walk_line_chain(memory, LineForm::Listed);
    if (!walked.whole) return std::nullopt;
    return std::move(walked.lines);
}

std::optional<BasicProgramText> decode_loaded_basic_program(Memory& memory) {
    WalkedLines walked = walk_line_chain(memory, LineForm::Program);
    BasicProgramText program = by_number(memory, walked.lines);
    if (!walked.whole) return std::nullopt;
    return program;
}

BasicProgramText basic_lines_in_chain(Memory& memory) {
    WalkedLines walked = walk_line_chain(memory, LineForm::Program);
    return by_number(memory, walked.lines);
}

std::optional<RunnableBasicProgram> decode_runnable_basic_program(Memory& memory) {
    WalkedLines chain = walk_line_chain(memory, LineForm::Program);
    if (!chain.whole) {
        runtime_state(memory).line_addresses.clear();
        return std::nullopt;
    }
    // The chain's first line is the text's too, so the walk finds one.
    WalkedLines text = walk_text(memory);
    RunnableBasicProgram program;
    program.start = text.lines.front().address;
    program.read_end = std::max(chain.read_end, text.read_end);
    program.lines = by_number(memory, text.lines);
    program.addresses = runtime_state(memory).line_addresses;
    return program;
}

}  // namespace vantrel::softkernal
