#include "core/common/basic_tokens.h"

#include <algorithm>

namespace vantrel::softkernal {

static_assert(kBasicTokens[0x89 - 0x80] == "GOTO");
static_assert(kBasicTokens[0xA8 - 0x80] == "NOT");
static_assert(kBasicTokens[0xCB - 0x80] == "GO");
static_assert(kSimonsTokens[0x1A - 1] == "COLOUR");
static_assert(kSimonsTokens[0x22 - 1].empty() && kSimonsTokens[0x28 - 1] == "AT(");
static_assert(kSimonsTokens[0x40 - 1] == "SECURE" && kSimonsTokens[0x54 - 1].empty());
static_assert(kSimonsTokens[0x5F - 1] == "PENY" && kSimonsTokens[0x7F - 1] == "OUT");

namespace {

constexpr uint8_t kShift = 0x80;

// Full V2 words (plus GOTO spelled "GO TO"), longest first so that a longer
// keyword wins over a keyword that is its prefix.
const std::vector<TokenPrefix>& v2_full_words() {
    static const std::vector<TokenPrefix> list = [] {
        std::vector<TokenPrefix> words;
        for (unsigned t = 0x80; t <= 0xFF; ++t) {
            auto text = basic_token_text(uint8_t(t));
            if (!text.empty()) words.push_back({std::string(text), uint8_t(t)});
        }
        words.push_back({"GOTO", kTokenGoto});
        words.push_back({"GO TO", kTokenGoto});
        std::stable_sort(words.begin(), words.end(), [](const TokenPrefix& a, const TokenPrefix& b) {
            return a.text.size() > b.text.size();
        });
        return words;
    }();
    return list;
}

// Abbreviation candidates in token order, as V2 walks its keyword table:
// INPUT# and PRINT# stand before INPUT and PRINT, so I with shifted N and
// P with shifted R are INPUT# and PRINT#, as the User's Guide lists them.
const std::vector<TokenPrefix>& v2_abbreviations() {
    static const std::vector<TokenPrefix> list = [] {
        std::vector<TokenPrefix> words;
        for (unsigned t = 0x80; t <= 0xCB; ++t) {
            words.push_back({std::string(basic_token_text(uint8_t(t))), uint8_t(t)});
        }
        return words;
    }();
    return list;
}

// Simons' words longest first; within one length this order decides which
// keyword an ambiguous abbreviation means.
const std::vector<TokenPrefix>& simons_words() {
    static const std::vector<TokenPrefix> list = [] {
        static constexpr std::string_view kOrder[] = {
            "ENVELOPE", "RENUMBER", "GRAPHICS", "NO ERROR", "ON ERROR", "END PROC", "END LOOP",
            "DISPLAY",  "LOW COL",  "MOB OFF",  "BCKGNDS",  "RLOCMOB",  "RETRACE",  "MOB SET",
            "DISABLE",  "CENTER",   "OPTION",   "INSERT",   "CIRCLE",   "DISAPA",   "SECURE",
            "RESUME",   "RIGHTB",   "RIGHTW",   "HI COL",   "COLOUR",   "ON KEY",   "BFLASH",
            "DESIGN",   "HRDCPY",   "DETECT",   "REPEAT",   "GLOBAL",   "CENTRE",   "LOCAL",
            "RCOMP",    "COLOR",    "FETCH",    "CHECK",    "UNTIL",    "BLOCK",    "MERGE",
            "RESET",    "PAINT",    "SCRLD",    "SCRSV",    "FLASH",    "PAUSE",    "MUSIC",
            "SOUND",    "MULTI",    "DOWNW",    "CGOTO",    "DELAY",    "DOWNB",    "LEFTB",
            "LEFTW",    "INKEY",    "TRACE",    "PLACE",    "HIRES",    "INST",     "ANGL",
            "PAGE",     "DUMP",     "FIND",     "FRAC",     "AUTO",     "LOOP",     "TEST",
            "EXOR",     "WAVE",     "PLOT",     "LINE",     "PLAY",     "COPY",     "FCHR",
            "PROC",     "FCOL",     "DISK",     "CSET",     "TEXT",     "PENX",     "PENY",
            "MMOB",     "CHAR",     "DRAW",     "CALL",     "CMOB",     "ELSE",     "EXIT",
            "EXEC",     "FILL",     "COLD",     "MOVE",     "ARC",      "OFF",      "NRM",
            "ROT",      "POT",      "INV",      "VOL",      "LIN",      "UPW",      "KEY",
            "DUP",      "DIV",      "MOD",      "JOY",      "USE",      "MEM",      "OLD",
            "AT(",      "DIR",      "ERR",      "OUT",      "UPB",      "REC",
        };
        std::vector<TokenPrefix> words;
        for (std::string_view text : kOrder) {
            std::string_view lookup = text == "COLOR" ? "COLOUR" : text == "CENTER" ? "CENTRE" : text;
            for (unsigned t = 1; t <= 0x7F; ++t) {
                if (kSimonsTokens[t - 1] == lookup) {
                    words.push_back({std::string(text), uint8_t(t)});
                    break;
                }
            }
        }
        return words;
    }();
    return list;
}

// Letters typed plainly, then the next letter shifted: the bytes covered, or 0.
size_t abbreviation_length(std::string_view s, const std::string& keyword) {
    const size_t n = s.size();
    for (size_t i = 0; i < keyword.size() && i < n; ++i) {
        const uint8_t c = uint8_t(s[i]);
        if (c >= kShift) return uint8_t(c - kShift) == uint8_t(keyword[i]) ? i + 1 : 0;
        if (c != uint8_t(keyword[i]) || i + 1 == n) return 0;
    }
    return 0;
}

bool starts_with(std::string_view s, std::string_view word) {
    return s.size() >= word.size() && s.substr(0, word.size()) == word;
}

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

}  // namespace

std::vector<uint8_t> tokenise_basic_line(const std::string& text) {
    const std::string line = prepare_line(text);
    const std::string_view view(line);
    std::vector<uint8_t> body;
    body.reserve(line.size());
    bool in_string = false;
    bool in_data = false;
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
        if (in_data) {
            // V2 stores DATA items as typed, up to a colon outside quotes.
            in_data = c != ':';
            body.push_back(c);
            ++i;
            continue;
        }
        size_t length = 0;
        if (auto token = basic_token_for_prefix(view.substr(i), length)) {
            body.push_back(*token);
            i += length;
            in_data = *token == kTokenData;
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

std::string_view basic_token_text(uint8_t token) {
    if (token < 0x80 || token > 0xCB) return {};
    return kBasicTokens[token - 0x80];
}

std::string_view simons_basic_token_text(uint8_t token) {
    if (token < 1 || token > 0x7F) return {};
    return kSimonsTokens[token - 1];
}

std::optional<uint8_t> basic_token_for_prefix(std::string_view s, size_t& length) {
    const size_t n = s.size();
    if (n == 0) return std::nullopt;
    if (s[0] == '?') {
        if (n >= 2 && s[1] == '#') {
            length = 2;
            return kTokenPrintFile;
        }
        length = 1;
        return kTokenPrint;
    }
    for (const auto& word : v2_full_words()) {
        const size_t l = word.text.size();
        // A keyword followed by a shifted byte may be the start of a longer
        // keyword's abbreviation, so it is left to the abbreviation rules.
        if (starts_with(s, word.text) && (l == n || uint8_t(s[l]) < kShift)) {
            length = l;
            return word.token;
        }
    }
    if (n >= 2) {
        const uint8_t s1 = uint8_t(s[1]);
        if (s[0] == 'I' && s1 == ('P' | kShift)) {
            length = (n >= 3 && s[2] == '#') ? 3 : 2;
            return kTokenInputFile;
        }
        if (s[0] == 'I' && n >= 3 && s1 == ('N' | kShift) && s[2] == '#') {
            length = 3;
            return kTokenInputFile;
        }
        if (s[0] == 'P' && n >= 3 && s1 == ('R' | kShift) && s[2] == '#') {
            length = 3;
            return kTokenPrintFile;
        }
        if (s[0] == 'P' && n >= 4 && s[1] == 'R' && uint8_t(s[2]) == ('I' | kShift) && s[3] == '#') {
            length = 4;
            return kTokenPrintFile;
        }
    }
    // V2's tokeniser never starts a keyword at a shifted byte: a typed line
    // loses it, program text keeps it as it stands.
    if (uint8_t(s[0]) >= kShift) return std::nullopt;
    for (const auto& word : v2_abbreviations()) {
        if (size_t l = abbreviation_length(s, word.text)) {
            length = l;
            return word.token;
        }
    }
    // No abbreviation goes on with the shifted byte: the keyword typed in
    // full stands (REM followed by graphics).
    for (const auto& word : v2_full_words()) {
        if (starts_with(s, word.text)) {
            length = word.text.size();
            return word.token;
        }
    }
    return std::nullopt;
}

std::optional<uint8_t> simons_basic_token_for_prefix(std::string_view s, size_t& length) {
    if (s.empty()) return std::nullopt;
    for (const auto& word : simons_words()) {
        if (starts_with(s, word.text)) {
            length = word.text.size();
            return word.token;
        }
        if (size_t l = abbreviation_length(s, word.text)) {
            length = l;
            return word.token;
        }
    }
    return std::nullopt;
}

std::vector<uint8_t> serialize_basic_program(const BasicProgramText& lines, uint16_t start) {
    std::vector<uint8_t> out{uint8_t(start), uint8_t(start >> 8)};
    uint16_t address = start;
    for (const auto& [number, text] : lines) {
        const std::vector<uint8_t> body = tokenise_basic_line(text);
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

}  // namespace vantrel::softkernal
