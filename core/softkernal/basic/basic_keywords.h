#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::softkernal {

// BASIC V2 keyword texts of the one-byte tokens $80-$CB (index = token - $80).
inline constexpr std::array<std::string_view, 76> kBasicTokens = {
    "END",   "FOR",  "NEXT",  "DATA", "INPUT#", "INPUT",  "DIM",    "READ",  "LET",  "GOTO",
    "RUN",   "IF",   "RESTORE", "GOSUB", "RETURN", "REM", "STOP",   "ON",    "WAIT", "LOAD",
    "SAVE",  "VERIFY", "DEF", "POKE", "PRINT#", "PRINT",  "CONT",   "LIST",  "CLR",  "CMD",
    "SYS",   "OPEN", "CLOSE", "GET",  "NEW",    "TAB(",   "TO",     "FN",    "SPC(", "THEN",
    "NOT",   "STEP", "+",     "-",    "*",      "/",      "^",      "AND",   "OR",   ">",
    "=",     "<",    "SGN",   "INT",  "ABS",    "USR",    "FRE",    "POS",   "SQR",  "RND",
    "LOG",   "EXP",  "COS",   "SIN",  "TAN",    "ATN",    "PEEK",   "LEN",   "STR$", "VAL",
    "ASC",   "CHR$", "LEFT$", "RIGHT$", "MID$", "GO",
};

// Simons' BASIC keyword texts of tokens $01-$7F (index = token - 1), stored in
// a program as $64 followed by the token; an empty text is an unused number.
inline constexpr std::array<std::string_view, 127> kSimonsTokens = {
    "HIRES",    "PLOT",     "LINE",     "BLOCK",    "FCHR",    "FCOL",     "FILL",
    "REC",      "ROT",      "DRAW",     "CHAR",     "HI COL",  "INV",      "FRAC",
    "MOVE",     "PLACE",    "UPB",      "UPW",      "LEFTW",   "LEFTB",    "DOWNB",
    "DOWNW",    "RIGHTB",   "RIGHTW",   "MULTI",    "COLOUR",  "MMOB",     "BFLASH",
    "MOB SET",  "MUSIC",    "FLASH",    "REPEAT",   "PLAY",    "",         "CENTRE",
    "ENVELOPE", "CGOTO",    "WAVE",     "FETCH",    "AT(",     "UNTIL",    "",
    "",         "USE",      "",         "GLOBAL",   "",        "RESET",    "PROC",
    "CALL",     "EXEC",     "END PROC", "EXIT",     "END LOOP", "ON KEY",  "DISABLE",
    "RESUME",   "LOOP",     "DELAY",    "",         "",        "",         "",
    "SECURE",   "DISAPA",   "CIRCLE",   "ON ERROR", "NO ERROR", "LOCAL",   "RCOMP",
    "ELSE",     "RETRACE",  "TRACE",    "DIR",      "PAGE",    "DUMP",     "FIND",
    "OPTION",   "AUTO",     "OLD",      "JOY",      "MOD",     "DIV",      "",
    "DUP",      "INKEY",    "INST",     "TEST",     "LIN",     "EXOR",     "INSERT",
    "POT",      "PENX",     "",         "PENY",     "SOUND",   "GRAPHICS", "DESIGN",
    "RLOCMOB",  "CMOB",     "BCKGNDS",  "PAUSE",    "NRM",     "MOB OFF",  "OFF",
    "ANGL",     "ARC",      "COLD",     "SCRSV",    "SCRLD",   "TEXT",     "CSET",
    "VOL",      "DISK",     "HRDCPY",   "KEY",      "PAINT",   "LOW COL",  "COPY",
    "MERGE",    "RENUMBER", "MEM",      "DETECT",   "CHECK",   "DISPLAY",  "ERR",
    "OUT",
};

// Prefix byte of a two-byte Simons' BASIC token in program text.
inline constexpr uint8_t kSimonsTokenPrefix = 0x64;

inline constexpr uint8_t kTokenRem = 0x8F;
inline constexpr uint8_t kTokenGoto = 0x89;
inline constexpr uint8_t kTokenPrint = 0x99;
inline constexpr uint8_t kTokenPrintFile = 0x98;
inline constexpr uint8_t kTokenInputFile = 0x84;
inline constexpr uint8_t kTokenSys = 0x9E;

// One tokeniser candidate: keyword text and its token byte.
struct TokenPrefix {
    std::string text;
    uint8_t token = 0;
};

// Keyword text of a V2 token $80-$CB; empty for every other byte.
std::string_view basic_token_text(uint8_t token);
// Keyword text of Simons' token 1-127; empty when the number has none.
std::string_view simons_basic_token_text(uint8_t token);

// The V2 token the start of `text` (upper-cased by the caller) stands for,
// typed in full or abbreviated (letters, then one shifted letter); `length`
// receives how many bytes it covers.
std::optional<uint8_t> basic_token_for_prefix(std::string_view text, size_t& length);
// The same for Simons' keywords; the token is 1-127, without the $64 prefix.
std::optional<uint8_t> simons_basic_token_for_prefix(std::string_view text, size_t& length);

// The line with every keyword (full, abbreviated, lower case) written out in
// upper case; strings and the text after REM are kept as typed.
std::string expand_basic_keywords(const std::string& line);

// True when one of the V2 words (or NOT) begins at `position`.
bool starts_with_basic_keyword(const std::string& text, size_t position);
// True when the whole text, upper-cased, is one of the V2 words.
bool is_basic_keyword(const std::string& text);
// True when one of the V2 words occurs anywhere in the upper-cased text.
bool contains_basic_keyword(const std::string& text);

}  // namespace vantrel::softkernal
