#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// BASIC tokens and program text as the machine stores it: pure bytes, no
// machine. The loader turns BASIC text files into programs with them; the
// soft KERNAL's BASIC lists, tokenises and runs with them.
namespace vantrel::softkernal {

// Byte classes of the POSIX locale, whatever the host locale says.
constexpr bool is_basic_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_basic_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_basic_digit(uint8_t c) { return c >= '0' && c <= '9'; }
constexpr uint8_t upper_byte(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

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
inline constexpr uint8_t kTokenData = 0x83;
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

// A BASIC program as text: line number to the line's text without its number.
using BasicProgramText = std::map<uint16_t, std::string>;

// One line's text as BASIC stores it, without its link, number and zero
// byte: keywords tokenised outside strings, control names in braces or angle
// brackets inside strings made their codes.
std::vector<uint8_t> tokenise_basic_line(const std::string& text);
// The lines as a PRG image for `start`: load address, linked tokenised lines,
// and a zero link, each line's text as tokenise_basic_line makes it.
std::vector<uint8_t> serialize_basic_program(const BasicProgramText& lines, uint16_t start);

}  // namespace vantrel::softkernal
