/*
 * Handles statements that nothing earlier in the executor matched. The first word is cut from the
 * text and looked up among the Simons' BASIC handlers of the statement table. If none matches, the
 * statement is sorted into not implemented or syntax error. The file also holds the no-op handler
 * used by many table entries and the VERSION output, whose text follows the Simons' BASIC choice
 * made at cold start.
 */
#include "core/softkernal/basic/basic_statement_words.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/softkernal/basic/basic_operands.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

// Every first word Simons' BASIC knows, handled or not. A word found here without a handler gets
// the not-implemented report instead of a syntax error. Only whole words are compared, so the
// order does not matter.
constexpr std::string_view kSimonsWords[] = {
    "HIRES",   "COLOR",    "COLOUR",  "DRAW",   "PLOT",    "LINE",     "CIRCLE", "ARC",    "BLOCK",  "BOX",
    "PAINT",   "CHAR",     "TEXT",    "MULTI",  "LOW COL", "GRAPHIC",  "DESIGN", "MEM",    "HEX$",   "DECP",
    "ELSE",    "D!POKE",   "NO ERROR", "ERROR", "MOB",     "SPRITE",   "AT(",    "ANGL",   "MOVE",   "PLACE",
    "DETECT",  "CHECK",    "PLAY",    "MUSIC",  "SOUND",   "WAVE",     "ENVELOPE", "VOL",  "TEMPO",  "PITCH",
    "REC",     "PAUSE",    "FETCH",   "INSERT", "DELETE",  "FIND",     "CHANGE", "AUTO",   "RENUMBER", "MERGE",
    "KEY",     "DISPLAY",  "SECURE",  "DISGORGE", "TRACE", "DIR",      "DISK",   "USE",    "HEX",    "OCT",
    "BINARY",  "MOD",      "DIV",     "FRAC",   "EXOR",    "SPLIT",    "LOW",    "UP",     "INKEY",  "JOY",
    "POT",     "PEN",      "XPLOT",   "YPLOT",  "TEST",    "HELP",     "FLASH",  "SCREEN", "BORDER", "CENTRE",
    "LEFT",    "RIGHT",    "DOWN",    "SCR",    "INV",     "BFLASH",   "BCKGNDS", "OFF",   "CMOB",   "MMOB",
    "RLOCMOB", "@",        "SCRSV",   "SCRLD",  "COPY",    "HRDCPY",   "PAGE",   "RETRACE", "DUMP", "COLD",
    "OLD",     "RESET",    "VERSION", "VER",
};
// Adding or dropping an entry fails compilation until this count is updated.
static_assert(std::size(kSimonsWords) == 104);

template <size_t N>
bool contains(const std::string_view (&words)[N], std::string_view word) {
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// These bytes end the first word: blanks, digits, quote, #, $ and the listed punctuation. So
// HIRES1,0 gives HIRES and A$=X gives A, while letters, '(' and '!' stay inside the word.
bool ends_first_word(char c) {
    return c == ' ' || c == '\t' || (c >= '0' && c <= '9') || c == '"' || c == '#' || c == '$' || c == ',' ||
           c == ';' || c == ':' || c == '?';
}

}  // namespace

// Takes the cold-start choice, not the current simons_basic flag.
std::string basic_version_text(bool simons_basic_at_start) {
    std::string text = "VANTREL VERSION 0.10.7 - SOFTKERNAL";
    if (simons_basic_at_start) text += " + SIMONS' BASIC";
    return text;
}

SoftKernalBasicResult accept_without_effect(const BasicStatement& statement) {
    statement_ready_if_direct(statement.memory);
    // Reports success with the keyword and OK, the same shape as print_basic_version. The
    // syntax-error path below sets the second flag to false instead.
    return SoftKernalBasicResult{true, true, std::string(statement.keyword), "OK"};
}

SoftKernalBasicResult print_basic_version(const BasicStatement& statement) {
    basic_print_text(statement.memory, basic_version_text(runtime_state(statement.memory).simons_basic_at_start),
                     true);
    statement_ready_if_direct(statement.memory);
    return SoftKernalBasicResult{true, true, std::string(statement.keyword), "OK"};
}

SoftKernalBasicResult execute_unrecognised_statement(const BasicStatement& statement) {
    const std::string& text = statement.text;
    size_t p = 0;
    while (p < text.size() && !ends_first_word(text[p])) ++p;
    // A text that starts with a terminator, such as #5, gives its first byte as the word.
    // Otherwise the word is the upper-case bytes before p, so "plot 10" gives PLOT with p = 4. An
    // empty text gives an empty word.
    const std::string word = p == 0 ? text.substr(0, 1) : statement.upper.substr(0, p);

    const bool simons = runtime_state(statement.memory).simons_basic;
    if (simons) {
        for (const auto& entry : simons_word_handlers()) {
            // This is an exact match on the whole word. The handler gets a fresh statement
            // carrying the word and the offset p where its operands begin, with text and upper
            // unchanged.
            if (entry.word != word || entry.handler == nullptr) continue;
            return entry.handler(
                BasicStatement{statement.memory, statement.cpu, statement.loader, text, statement.upper, word, p});
        }
    }
    // Every V2 statement is built: a V2 word that got this far stands where
    // V2 takes no such word (a function, TO, THEN), or its statement has
    // text after it that it does not take (END A, CLR X, RETURN 5), and V2
    // answers both with a syntax error.
    if (simons && contains(kSimonsWords, word)) {
        // Reached for a listed Simons' word that has no handler, such as INSERT, and only while
        // the mode is on. With the mode off, even HIRES falls through to the syntax error below.
        return report_not_implemented(statement.memory, word, "NOT IMPLEMENTED");
    }
    write_basic_error(statement.memory, "?SYNTAX ERROR");
    return SoftKernalBasicResult{true, false, word, "SYNTAX ERROR"};
}

}  // namespace vantrel::softkernal
