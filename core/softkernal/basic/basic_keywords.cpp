/*
 * Handles BASIC V2 keyword text. expand_basic_keywords rewrites a line so that every V2 keyword,
 * and every Simons' BASIC keyword while that is on, appears written out. Expansion leaves quoted
 * text and DATA items as they are and copies the rest of a REM line verbatim. The other functions
 * test whether text is, contains or starts with a word from kKeywordWords, so that variable names
 * can be told apart from keywords.
 */
#include "core/softkernal/basic/basic_keywords.h"

#include <iterator>

#include "core/softkernal/basic/basic_text.h"

namespace vantrel::softkernal {

namespace {

// PETSCII pi, the only shifted byte a typed line keeps.
constexpr uint8_t kPi = 0xFF;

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
// Guards the count, so adding or dropping a word means changing this number too.
static_assert(std::size(kKeywordWords) == 72);

}  // namespace

std::string expand_basic_keywords(const std::string& line, bool simons, bool typed) {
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
    // Tokens are looked up in the upper-cased copy while bytes are copied from text. Both are
    // indexed by the same i, so text outside keywords keeps its case.
    const std::string upper = upper_ascii(text);
    const std::string_view upper_view(upper);
    std::string out;
    out.reserve(text.size() + 16);
    bool in_quotes = false;
    bool in_data = false;
    // A typed line loses its unquoted shifted bytes, pi apart, as V2's
    // tokeniser drops them.
    auto keep = [typed](char c) { return !typed || uint8_t(c) < 0x80 || uint8_t(c) == kPi; };
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // A quote flips quote mode and is copied. Inside quotes every byte, shifted ones included,
        // is kept.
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
        if (in_data) {
            // DATA items stay as typed up to a colon outside quotes: no "?"
            // becomes PRINT and no keyword is looked for.
            in_data = c != ':';
            if (keep(c)) out += c;
            ++i;
            continue;
        }
        size_t length = 0;
        // A V2 keyword matched at i is written out in full, and i skips the bytes that matched. A
        // token without text falls through to the Simons' test.
        if (auto token = basic_token_for_prefix(upper_view.substr(i), length)) {
            auto word = basic_token_text(*token);
            if (!word.empty()) {
                out += word;
                i += length;
                in_data = *token == kTokenData;
                // After REM the rest of the line is copied unchanged, case and shifted bytes
                // included, and expansion stops.
                if (*token == kTokenRem) {
                    out.append(text, i, std::string::npos);
                    return out;
                }
                continue;
            }
        }
        // Simons' BASIC words are looked for only after V2's, so a V2 keyword at the same position
        // wins.
        if (auto token = simons ? simons_basic_token_for_prefix(upper_view.substr(i), length) : std::nullopt) {
            auto word = simons_basic_token_text(*token);
            if (!word.empty()) {
                out += word;
                i += length;
                continue;
            }
        }
        if (keep(c)) out += c;
        ++i;
    }
    return out;
}

// Case is ignored through upper_byte. NOT counts as a keyword here even though kKeywordWords lacks
// it.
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

// Gives the position after the next name byte when the name goes on past spaces, and otherwise
// position unchanged. In "AB C" from 2 it gives 4, while in "A TO" from 1 the keyword TO stops it
// and 1 comes back.
size_t basic_name_continues(const std::string& text, size_t position) {
    size_t next = position;
    while (next < text.size() && text[next] == ' ') ++next;
    if (next >= text.size()) return position;
    const uint8_t c = uint8_t(text[next]);
    if (!(is_basic_letter(c) || is_basic_digit(c) || c == '_') || starts_with_basic_keyword(text, next)) {
        return position;
    }
    return next + 1;
}

// Matches the whole text with case ignored: "print" is a keyword, "PRINTS" is not.
bool is_basic_keyword(const std::string& text) {
    const std::string upper = upper_ascii(text);
    for (std::string_view word : kKeywordWords) {
        if (upper == word) return true;
    }
    return false;
}

// Matches a substring anywhere, so "FORM" and "SCORE" count because they contain FOR and OR.
bool contains_basic_keyword(const std::string& text) {
    const std::string upper = upper_ascii(text);
    for (std::string_view word : kKeywordWords) {
        if (upper.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace vantrel::softkernal
