#include "core/softkernal/basic/basic_keywords.h"

#include <algorithm>
#include <vector>

#include "core/softkernal/basic/basic_text.h"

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

// Abbreviation candidates in token order; INPUT# and PRINT# have their own rules.
const std::vector<TokenPrefix>& v2_abbreviations() {
    static const std::vector<TokenPrefix> list = [] {
        std::vector<TokenPrefix> words;
        for (unsigned t = 0x80; t <= 0xCB; ++t) {
            if (t == kTokenInputFile || t == kTokenPrintFile) continue;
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

// The V2 words that the expression parser and the name checks look for.
constexpr std::string_view kKeywordWords[] = {
    "RESTORE", "RETURN", "RIGHT$", "INPUT#", "PRINT#", "VERIFY", "CHR$", "LEFT$", "MID$",
    "INPUT",   "PRINT",  "GOSUB",  "POKE",   "PEEK",   "STEP",   "GOTO", "DATA",  "READ",
    "LOAD",    "SAVE",   "CONT",   "LIST",   "OPEN",   "CLOSE",  "THEN", "WHEN",  "RND",
    "SGN",     "INT",    "ABS",    "USR",    "FRE",    "POS",    "SQR",  "LOG",   "EXP",
    "COS",     "SIN",    "TAN",    "ATN",    "LEN",    "VAL",    "ASC",  "GET#",  "TI$",
    "END",     "FOR",    "NEXT",   "DIM",    "LET",    "RUN",    "REM",  "STOP",  "WAIT",
    "DEF",     "CLR",    "CMD",    "SYS",    "GET",    "NEW",    "TAB",  "SPC",   "AND",
    "OFF",     "IF",     "ON",     "TO",     "FN",     "OR",     "GO",   "TI",    "ST",
};
static_assert(std::size(kKeywordWords) == 72);

}  // namespace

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
    for (const auto& word : v2_abbreviations()) {
        if (size_t l = abbreviation_length(s, word.text)) {
            length = l;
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

std::string expand_basic_keywords(const std::string& line) {
    std::string text;
    text.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        // UTF-8 pi typed on a host keyboard stands for PETSCII $FF.
        if (uint8_t(line[i]) == 0xCF && i + 1 < line.size() && uint8_t(line[i + 1]) == 0x80) {
            text += char(0xFF);
            ++i;
        } else {
            text += line[i];
        }
    }
    const std::string upper = upper_ascii(text);
    const std::string_view upper_view(upper);
    std::string out;
    out.reserve(text.size() + 16);
    bool in_quotes = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            out += c;
            in_quotes = !in_quotes;
            ++i;
            continue;
        }
        if (in_quotes) {
            out += c;
            ++i;
            continue;
        }
        size_t length = 0;
        if (auto token = basic_token_for_prefix(upper_view.substr(i), length)) {
            auto word = basic_token_text(*token);
            if (!word.empty()) {
                out += word;
                i += length;
                if (*token == kTokenRem) {
                    out.append(text, i, std::string::npos);
                    return out;
                }
                continue;
            }
        }
        if (auto token = simons_basic_token_for_prefix(upper_view.substr(i), length)) {
            auto word = simons_basic_token_text(*token);
            if (!word.empty()) {
                out += word;
                i += length;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

bool starts_with_basic_keyword(const std::string& text, size_t position) {
    if (position >= text.size()) return false;
    auto word_at = [&](std::string_view word) {
        if (position + word.size() > text.size()) return false;
        for (size_t k = 0; k < word.size(); ++k) {
            if (upper_byte(uint8_t(text[position + k])) != uint8_t(word[k])) return false;
        }
        return true;
    };
    if (word_at("NOT")) return true;
    for (std::string_view word : kKeywordWords) {
        if (word_at(word)) return true;
    }
    return false;
}

bool is_basic_keyword(const std::string& text) {
    const std::string upper = upper_ascii(text);
    for (std::string_view word : kKeywordWords) {
        if (upper == word) return true;
    }
    return false;
}

bool contains_basic_keyword(const std::string& text) {
    const std::string upper = upper_ascii(text);
    for (std::string_view word : kKeywordWords) {
        if (upper.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace vantrel::softkernal
