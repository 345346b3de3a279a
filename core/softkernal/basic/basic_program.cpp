#include "core/softkernal/basic/basic_program.h"

#include <algorithm>
#include <map>

#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_keywords.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

constexpr uint16_t kBasicStart = 0x0801;
constexpr uint16_t kTxtTab = 0x2B;
constexpr uint16_t kVarTab = 0x2D;
constexpr uint16_t kAryTab = 0x2F;
constexpr uint16_t kStrEnd = 0x31;
constexpr uint16_t kMemSiz = 0x37;
constexpr uint16_t kLoadEnd = 0xAE;
constexpr uint16_t kLoadStart = 0xC1;

// Reads a line body up to `end` (exclusive, at most $10000); `terminator`
// receives the address after the zero byte.
std::string read_line(Memory& memory, uint32_t first, uint32_t end, std::optional<uint32_t>& terminator,
                      BasicLineForm form) {
    std::string text;
    bool in_quotes = false;
    bool in_remark = false;
    for (uint32_t a = first; a < end; ++a) {
        const uint8_t c = memory.read_byte_no_io(uint16_t(a));
        if (c == 0) {
            terminator = a + 1;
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
            in_remark = c == kTokenRem && form == BasicLineForm::Program;
        } else {
            text += char(c);
        }
    }
    return text;
}

}  // namespace

std::string decode_basic_line_text(Memory& memory, uint16_t first, uint16_t end) {
    std::optional<uint32_t> terminator;
    return read_line(memory, first, end, terminator, BasicLineForm::Listed);
}

namespace {

std::optional<std::pair<std::string, uint16_t>> line_to_terminator(Memory& memory, uint16_t first, uint16_t end,
                                                                   BasicLineForm form) {
    if (first >= end) return std::nullopt;
    std::optional<uint32_t> terminator;
    std::string text = read_line(memory, first, end, terminator, form);
    if (!terminator) return std::nullopt;
    return std::make_pair(std::move(text), uint16_t(*terminator));
}

}  // namespace

std::optional<std::pair<std::string, uint16_t>> decode_basic_line_text_to_terminator(
    Memory& memory, uint16_t first, uint16_t end) {
    return line_to_terminator(memory, first, end, BasicLineForm::Listed);
}

BasicProgramWindow basic_program_window(Memory& memory) {
    uint32_t start = memory.read_word_no_io(kTxtTab);
    if (start < kBasicStart || start >= 0xC000) start = kBasicStart;
    uint32_t end = memory.read_word_no_io(kVarTab);
    const uint32_t load_end = memory.read_word_no_io(kLoadEnd);
    if (load_end > start && load_end > end && (load_end >> 8) < 0xD0) end = load_end;
    if (end >= 0xD000 || end <= start) end = std::min<uint32_t>(start, 0xBC00) + 0x0400;
    return {start, end};
}

namespace {

// Whether the program ends at `address`, as read_basic_ram_line tells.
bool program_ends_at(Memory& memory, uint32_t address, const BasicProgramWindow& window) {
    return address > 0xFFFC || memory.read_byte_no_io(uint16_t(address + 1)) == 0 ||
           (address < window.end && address + 4 >= window.end);
}

}  // namespace

std::optional<BasicRamLine> read_basic_ram_line(Memory& memory, uint32_t address, const BasicProgramWindow& window,
                                                BasicLineForm form) {
    if (program_ends_at(memory, address, window)) return std::nullopt;
    BasicRamLine line;
    line.address = uint16_t(address);
    line.link = memory.read_word_no_io(uint16_t(address));
    line.number = memory.read_word_no_io(uint16_t(address + 2));
    // No zero byte up to $FFFF: the text goes on to there, and nothing
    // follows it.
    std::optional<uint32_t> terminator;
    line.text = read_line(memory, address + 4, 0x10000, terminator, form);
    line.next = terminator.value_or(0x10000);
    return line;
}

BasicLineSearch search_basic_lines(Memory& memory, uint16_t number, uint32_t from, const BasicProgramWindow& window) {
    uint32_t address = from;
    // More steps than there are addresses: the links go round.
    for (uint32_t steps = 0; steps <= 0x10000; ++steps) {
        if (program_ends_at(memory, address, window)) return {uint16_t(address), false};
        const uint16_t here = memory.read_word_no_io(uint16_t(address + 2));
        if (here >= number) return {uint16_t(address), here == number};
        address = memory.read_word_no_io(uint16_t(address));
    }
    return {uint16_t(address), false, true};
}

namespace {

// The lines met and the RAM read to find them.
struct WalkedLines {
    std::vector<BasicProgramLine> lines;
    uint32_t read_end = kBasicStart;  // one past the last byte read
    bool whole = false;               // the walk reached the program's end
    uint32_t turned_back = 0;         // where a link that turned back led, 0 for none
};

// Walks the line chain from the start of BASIC link by link, for a program
// whose links hold together. As on the machine the chain ends at the first
// link whose high byte is zero. A line that does not lie wholly inside the window is
// where the machine's relink went on past the program's end into what RAM
// holds behind it (a line with no text skips the end's zero link), so the
// chain ends before it. A link that turns back, or that leaves part of its
// line's text without an end, makes no program: the walk stops there, the
// lines before it kept.
WalkedLines walk_line_chain(Memory& memory, BasicLineForm form) {
    const BasicProgramWindow window = basic_program_window(memory);
    WalkedLines walked;
    // No line count limit: every link must point forward, so a looping
    // chain is refused rather than followed.
    uint32_t address = window.start;
    while (true) {
        walked.read_end = std::max(walked.read_end, address + 2);
        const uint32_t link = memory.read_word_no_io(uint16_t(address));
        if ((link >> 8) == 0 || address + 4 >= window.end || link >= window.end) break;
        if (link <= address) {
            walked.turned_back = link;
            return walked;
        }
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
    WalkedLines walked = walk_line_chain(memory, BasicLineForm::Listed);
    if (!walked.whole) return std::nullopt;
    return std::move(walked.lines);
}

std::optional<BasicProgramText> decode_loaded_basic_program(Memory& memory) {
    WalkedLines walked = walk_line_chain(memory, BasicLineForm::Program);
    BasicProgramText program = by_number(memory, walked.lines);
    if (!walked.whole) return std::nullopt;
    return program;
}

const BasicRamLine* BasicTextLayout::at(uint32_t address) const {
    if (last_at_ < lines.size() && lines[last_at_].address == address) return &lines[last_at_];
    if (last_at_ + 1 < lines.size() && lines[last_at_ + 1].address == address) return &lines[++last_at_];
    const auto found = std::lower_bound(lines.begin(), lines.end(), address,
                                        [](const BasicRamLine& line, uint32_t a) { return line.address < a; });
    if (found == lines.end() || found->address != address) return nullptr;
    last_at_ = size_t(found - lines.begin());
    return &*found;
}

std::optional<BasicLineSearch> BasicTextLayout::search(uint16_t number, uint32_t from, uint32_t& go_on) const {
    go_on = from;
    // The chain's addresses rise: its links lead forward only.
    const auto on_chain =
        from == start ? chain.begin()
                      : std::lower_bound(chain.begin(), chain.end(), from,
                                         [this](uint32_t index, uint32_t a) { return lines[index].address < a; });
    if (on_chain == chain.end() || lines[*on_chain].address != from) return std::nullopt;
    const auto below = [this](uint32_t index, uint16_t n) { return lines[index].number < n; };
    const auto not_below = [&](uint32_t index) { return !below(index, number); };
    const auto stop = chain_rises ? std::lower_bound(on_chain, chain.end(), number, below)
                                  : std::find_if(on_chain, chain.end(), not_below);
    if (stop != chain.end()) return BasicLineSearch{lines[*stop].address, lines[*stop].number == number};
    if (chain_ends) return BasicLineSearch{uint16_t(chain_stop), false};
    go_on = chain_stop;
    return std::nullopt;
}

namespace {

BasicTextLayout read_text_layout(Memory& memory, const BasicProgramWindow& window) {
    BasicTextLayout layout;
    layout.start = window.start;
    layout.read_end = window.start;
    std::map<uint32_t, BasicRamLine> met;
    // The line at `address`, read once, or null where the program ends.
    const auto line_at = [&](uint32_t address) -> const BasicRamLine* {
        if (const auto known = met.find(address); known != met.end()) return &known->second;
        auto line = read_basic_ram_line(memory, address, window, BasicLineForm::Program);
        layout.read_end = std::max(layout.read_end, line ? line->next : std::min<uint32_t>(address + 2, 0x10000));
        if (!line) return nullptr;
        return &met.emplace(address, std::move(*line)).first->second;
    };
    std::vector<uint32_t> text;
    for (uint32_t address = window.start; const BasicRamLine* line = line_at(address); address = line->next) {
        text.push_back(address);
    }
    std::vector<uint32_t> chain;
    uint32_t address = window.start;
    layout.chain_ends = true;
    while (const BasicRamLine* line = line_at(address)) {
        if (!chain.empty() && line->number < met.at(chain.back()).number) layout.chain_rises = false;
        chain.push_back(address);
        if (line->link <= address) {
            // A link back: the search goes on from there in RAM.
            layout.chain_ends = false;
            address = line->link;
            break;
        }
        address = line->link;
    }
    layout.chain_stop = address;
    for (auto& [at, line] : met) layout.lines.push_back(std::move(line));
    const auto index_of = [&](uint32_t at) {
        const auto found = std::lower_bound(layout.lines.begin(), layout.lines.end(), at,
                                            [](const BasicRamLine& line, uint32_t a) { return line.address < a; });
        return uint32_t(found - layout.lines.begin());
    };
    for (const uint32_t at : text) layout.text.push_back(index_of(at));
    for (const uint32_t at : chain) layout.chain.push_back(index_of(at));
    return layout;
}

}  // namespace

std::optional<RunnableBasicProgram> decode_runnable_basic_program(Memory& memory) {
    WalkedLines chain = walk_line_chain(memory, BasicLineForm::Program);
    const BasicProgramWindow window = basic_program_window(memory);
    RunnableBasicProgram program;
    if (chain.whole || chain.turned_back != 0) program.layout = read_text_layout(memory, window);
    // A chain that comes round, back into the text, runs as on the machine:
    // its search finds what it reaches first, and RUN steps through the text.
    const std::vector<uint32_t>& text_lines = program.layout.text;
    const uint32_t text_end = text_lines.empty() ? window.start : program.layout.lines[text_lines.back()].next;
    const bool comes_round = chain.turned_back >= window.start && chain.turned_back < text_end;
    if (!chain.whole && !comes_round) {
        runtime_state(memory).line_addresses.clear();
        return std::nullopt;
    }
    std::vector<BasicProgramLine> text;
    for (const uint32_t index : program.layout.text) {
        const BasicRamLine& line = program.layout.lines[index];
        text.push_back(BasicProgramLine{line.number, line.text, line.address});
    }
    program.start = uint16_t(window.start);
    program.read_end = std::max(chain.read_end, program.layout.read_end);
    program.lines = by_number(memory, text);
    program.addresses = runtime_state(memory).line_addresses;
    return program;
}

namespace {

void store_pointer(Memory& memory, uint16_t pointer, uint32_t value) {
    memory.write_word_no_io(pointer, uint16_t(value));
}

}  // namespace

BasicLineEdit edit_basic_program_line(Memory& memory, uint16_t number, const std::vector<uint8_t>& body) {
    const BasicProgramWindow window = basic_program_window(memory);
    const uint32_t start = window.start;
    uint32_t end = memory.read_word_no_io(kVarTab);
    if (end <= start) end = window.end;
    const BasicLineSearch search = search_basic_lines(memory, number, start, window);
    if (search.endless) return BasicLineEdit::Endless;
    const uint32_t place = search.address;
    const auto set_end = [&] {
        store_pointer(memory, kTxtTab, start);
        for (const uint16_t pointer : {kVarTab, kAryTab, kStrEnd, kLoadEnd}) store_pointer(memory, pointer, end);
        store_pointer(memory, kLoadStart, start);
    };
    if (search.found) {
        // The ROM takes the line's length from the low bytes of its address
        // and link alone, as a line never spans more than a page, and moves
        // what its link points at down over it.
        const uint16_t link = memory.read_word_no_io(uint16_t(place));
        const uint32_t length = ((uint32_t(link) - place - 1) & 0xFF) + 1;
        end = end > place + length ? end - length : place;
        for (uint32_t i = 0; place + i < end; ++i) {
            memory.write_byte_no_io(uint16_t(place + i), memory.read_byte_no_io(uint16_t(link + i)));
        }
    }
    relink_basic_lines(memory, uint16_t(start));
    if (!body.empty()) {
        const uint32_t size = uint32_t(body.size()) + 5;
        if (end + size >= memory.read_word_no_io(kMemSiz)) {
            set_end();
            return BasicLineEdit::NoRoom;
        }
        for (uint32_t from = end; from > place; --from) {
            memory.write_byte_no_io(uint16_t(from - 1 + size), memory.read_byte_no_io(uint16_t(from - 1)));
        }
        // A link with a high byte that is not zero, so the relink goes on
        // through the new line.
        memory.write_word_no_io(uint16_t(place), uint16_t(place + size));
        memory.write_word_no_io(uint16_t(place + 2), number);
        for (size_t i = 0; i < body.size(); ++i) memory.write_byte_no_io(uint16_t(place + 4 + i), body[i]);
        memory.write_byte_no_io(uint16_t(place + 4 + body.size()), 0);
        end += size;
        relink_basic_lines(memory, uint16_t(start));
    }
    set_end();
    return BasicLineEdit::Done;
}

}  // namespace vantrel::softkernal
