#include "core/softkernal/basic/basic_program.h"

#include <string_view>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_keywords.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

constexpr uint16_t kBasicStart = 0x0801;

struct ControlName {
    std::string_view name;
    uint8_t code;
};

// Names typed in braces or angle brackets inside a string, for the keys that
// print as control codes.
constexpr ControlName kControlNames[] = {
    {"UP", 0x91},        {"DOWN", 0x11},       {"LEFT", 0x9D},        {"RIGHT", 0x1D},
    {"HOME", 0x13},      {"CLR", 0x93},        {"CLEAR", 0x93},       {"CLR/HOME", 0x93},
    {"RVSON", 0x12},     {"RVS ON", 0x12},     {"RVSOFF", 0x92},      {"RVS OFF", 0x92},
    {"BLK", 0x90},       {"BLACK", 0x90},      {"WHT", 0x05},         {"WHITE", 0x05},
    {"RED", 0x1C},       {"CYN", 0x9F},        {"CYAN", 0x9F},        {"PUR", 0x9C},
    {"PURPLE", 0x9C},    {"GRN", 0x1E},        {"GREEN", 0x1E},       {"BLU", 0x1F},
    {"BLUE", 0x1F},      {"YEL", 0x9E},        {"YELLOW", 0x9E},      {"ORNG", 0x81},
    {"ORANGE", 0x81},    {"BRN", 0x95},        {"BROWN", 0x95},       {"LRED", 0x96},
    {"LIGHT RED", 0x96}, {"GRAY1", 0x97},      {"GRAY2", 0x98},       {"GRAY3", 0x9B},
    {"LGRN", 0x99},      {"LIGHT GREEN", 0x99}, {"LBLU", 0x9A},       {"LIGHT BLUE", 0x9A},
};

std::optional<uint8_t> control_code(std::string_view name) {
    for (const auto& entry : kControlNames) {
        if (entry.name == name) return entry.code;
    }
    return std::nullopt;
}

// Upper-cased line with UTF-8 pi replaced by PETSCII $FF; since every byte is
// emitted upper-cased, the walk needs no other copy.
std::string prepare_line(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (uint8_t(text[i]) == 0xCF && i + 1 < text.size() && uint8_t(text[i + 1]) == 0x80) {
            out += char(0xFF);
            ++i;
        } else {
            out += char(upper_byte(uint8_t(text[i])));
        }
    }
    return out;
}

std::vector<uint8_t> tokenise_line(const std::string& text) {
    const std::string line = prepare_line(text);
    const std::string_view view(line);
    std::vector<uint8_t> body;
    body.reserve(line.size());
    bool in_string = false;
    size_t i = 0;
    while (i < line.size()) {
        const uint8_t c = uint8_t(line[i]);
        if (in_string) {
            if (c == '"') {
                in_string = false;
            } else if (c == '{' || c == '<') {
                const char close = c == '{' ? '}' : '>';
                const size_t end = line.find(close, i + 1);
                if (end != std::string::npos) {
                    if (auto code = control_code(view.substr(i + 1, end - i - 1))) {
                        body.push_back(*code);
                        i = end + 1;
                        continue;
                    }
                }
            }
            body.push_back(c);
            ++i;
            continue;
        }
        if (c == '"') {
            body.push_back(c);
            in_string = true;
            ++i;
            continue;
        }
        size_t length = 0;
        if (auto token = basic_token_for_prefix(view.substr(i), length)) {
            body.push_back(*token);
            i += length;
            if (*token == kTokenRem) {
                body.insert(body.end(), line.begin() + std::ptrdiff_t(i), line.end());
                break;
            }
            continue;
        }
        if (auto token = simons_basic_token_for_prefix(view.substr(i), length)) {
            body.push_back(kSimonsTokenPrefix);
            body.push_back(*token);
            i += length;
            continue;
        }
        body.push_back(c);
        ++i;
    }
    return body;
}

}  // namespace

std::vector<uint8_t> serialize_basic_program(const BasicProgramText& lines, uint16_t start) {
    std::vector<uint8_t> out{uint8_t(start), uint8_t(start >> 8)};
    uint16_t address = start;
    for (const auto& [number, text] : lines) {
        const std::vector<uint8_t> body = tokenise_line(text);
        // The link is computed in 16 bits and simply wraps on a huge program.
        const uint16_t link = uint16_t(address + 5 + body.size());
        out.push_back(uint8_t(link));
        out.push_back(uint8_t(link >> 8));
        out.push_back(uint8_t(number));
        out.push_back(uint8_t(number >> 8));
        out.insert(out.end(), body.begin(), body.end());
        out.push_back(0);
        address = link;
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

namespace {

// Reads a line body; `terminator` receives the address after the zero byte.
std::string read_line(Memory& memory, uint16_t first, uint16_t end, std::optional<uint16_t>& terminator) {
    std::string text;
    bool in_quotes = false;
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
        if (in_quotes) {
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
        } else {
            text += char(c);
        }
    }
    return text;
}

}  // namespace

std::string decode_basic_line_text(Memory& memory, uint16_t first, uint16_t end) {
    std::optional<uint16_t> terminator;
    return read_line(memory, first, end, terminator);
}

std::optional<std::pair<std::string, uint16_t>> decode_basic_line_text_to_terminator(
    Memory& memory, uint16_t first, uint16_t end) {
    if (first >= end) return std::nullopt;
    std::optional<uint16_t> terminator;
    std::string text = read_line(memory, first, end, terminator);
    if (!terminator) return std::nullopt;
    return std::make_pair(std::move(text), *terminator);
}

namespace {

// Walks the linked lines from the start of BASIC into `lines`; false when
// the chain is not a valid program (the lines read so far stay in `lines`).
bool walk_loaded_basic_lines(Memory& memory, std::vector<BasicProgramLine>& lines) {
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
        const uint32_t text_end = std::min<uint32_t>(address + 256, end);
        auto line = decode_basic_line_text_to_terminator(memory, uint16_t(address + 4), uint16_t(text_end));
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
    if (!walk_loaded_basic_lines(memory, lines)) return std::nullopt;
    return lines;
}

std::optional<BasicProgramText> decode_loaded_basic_program(Memory& memory) {
    std::vector<BasicProgramLine> lines;
    const bool valid = walk_loaded_basic_lines(memory, lines);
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
