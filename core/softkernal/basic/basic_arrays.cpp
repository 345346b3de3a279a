/*
 * Keeps BASIC scalars and arrays in the runtime state's maps, charging them the byte sizes of the
 * stock C64 layout. DIM therefore fails with OUT OF MEMORY against a budget read from the
 * zero-page pointers. Arrays are created by DIM through dimension_basic_array or on first use with
 * bounds of 10, and each element access passes basic_array_element_index for its checks. PRINT
 * text is cut into items by the scanners in the anonymous namespace, which find where an
 * expression ends without evaluating it. execute_print_list then evaluates each item and sends it
 * to the screen editor or the output-byte service.
 */
#include "core/softkernal/basic/basic_arrays.h"

#include <algorithm>
#include <cmath>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/basic/basic_keywords.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/basic/basic_variables.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_machine_state.h"

namespace vantrel::softkernal {

namespace {

// Zero-page words, low byte first, holding the start of variables and the top of BASIC memory;
// basic_memory_budget reads them.
constexpr uint16_t kVariablesStart = 0x2D;
constexpr uint16_t kMemoryTop = 0x37;
// Free bytes of a stock C64 after power-on ($0801-$9FFF less the ROM's own).
constexpr uint64_t kStockFreeBytes = 38911;
// The stock variable entry: two name bytes and five value bytes. DEF FN
// keeps its function in such an entry too.
constexpr uint64_t kVariableBytes = 7;
// The stock array layout: name (2), size (2), dimension count (1), a bound
// per dimension (2 each), then elements of 5 (float), 2 (integer) or 3
// (string descriptor) bytes.
constexpr uint64_t kArrayHeaderBytes = 5;
constexpr uint64_t kArrayBoundBytes = 2;

// Zero-page pointers that AT( sets to the cursor's cell in screen and colour RAM.
constexpr uint16_t kScreenLinePointer = 0xD1;
constexpr uint16_t kColourLinePointer = 0xF3;
constexpr uint16_t kScreenRam = 0x0400;
constexpr uint16_t kColourRam = 0xD800;
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kCursorRight = 29;
constexpr int64_t kPrintZone = 10;

// A key's type is its last byte: '$' string, '%' integer, anything else float.
bool is_string_key(const std::string& key) { return !key.empty() && key.back() == '$'; }
bool is_integer_key(const std::string& key) { return !key.empty() && key.back() == '%'; }

uint64_t element_bytes(const std::string& key, bool is_string) {
    if (is_string) return 3;
    return is_integer_key(key) ? 2 : 5;
}

bool is_space(char c) { return is_basic_space(uint8_t(c)); }
bool is_letter(char c) { return is_basic_letter(uint8_t(c)); }
bool is_digit(char c) { return is_basic_digit(uint8_t(c)); }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

size_t skip_spaces(const std::string& text, size_t i) {
    while (i < text.size() && is_space(text[i])) ++i;
    return i;
}

// Compares the upper-cased bytes of text at i, so keywords match in either case; a text too short
// for the word fails.
bool word_at(const std::string& text, size_t i, std::string_view word) {
    if (text.size() - i < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
        if (char(upper_byte(uint8_t(text[i + k]))) != word[k]) return false;
    }
    return true;
}


// Names that are read as one word even where a keyword starts inside them
// (INST holds ST), most with their argument group.
constexpr std::string_view kFunctionNames[] = {
    "D!PEEK", "RIGHT$", "CHECK", "LEFT$", "ABS", "INT", "SGN", "SIN", "COS", "TAN", "ATN",
    "LOG",    "EXP",    "POS",   "FRE",   "LEN", "VAL", "RND", "SQR", "PEEK", "ASC",  "JOY",
    "POT",    "DECA",   "DECP",  "TEST",  "USR", "CHR$", "STR$", "MID$", "HEX$", "INST", "TAB(",
    "SPC(",
};

// Ends a name that starts with a letter at i, taking its optional type suffix and an optional
// subscript or argument group after spaces.
size_t scan_name(const std::string& text, size_t i) {
    const size_t start = i;
    ++i;
    // Takes each step basic_name_continues allows until it stops advancing.
    for (size_t next = basic_name_continues(text, i); next != i; next = basic_name_continues(text, i)) i = next;
    // A bare two-letter FN followed, after spaces, by a letter is scanned together with that name,
    // so FN A(X) is one operand.
    if (i - start == 2 && word_at(text, start, "FN")) {
        const size_t next = skip_spaces(text, i);
        if (next < text.size() && is_letter(text[next])) return scan_name(text, next);
    }
    if (i < text.size() && (text[i] == '$' || text[i] == '%')) ++i;
    const size_t next = skip_spaces(text, i);
    // The group is taken whole, so A(I,J) is one operand.
    if (next < text.size() && text[next] == '(') i = balanced_group_end(text, next);
    return i;
}

// End of one operand (with its prefix signs and NOT) starting at `i`; `i`
// itself when no operand starts there.
size_t scan_operand(const std::string& text, size_t i) {
    const size_t n = text.size();
    size_t j = skip_spaces(text, i);
    // Prefix signs and NOT may repeat, as in - -X or NOT NOT A.
    for (;;) {
        if (j < n && (text[j] == '-' || text[j] == '+')) {
            j = skip_spaces(text, j + 1);
        } else if (word_at(text, j, "NOT")) {
            j = skip_spaces(text, j + 3);
        } else {
            break;
        }
    }
    // Only prefixes were left; they form the operand, and evaluation reports the missing value.
    if (j >= n) return j;
    const char c = text[j];
    // An unclosed string runs to the end of the text.
    if (c == '"') {
        const size_t close = text.find('"', j + 1);
        return close == std::string::npos ? n : close + 1;
    }
    if (c == '(') return balanced_group_end(text, j);
    // How far a number runs is decided by basic_decimal_length.
    if (is_digit(c) || c == '.') return j + basic_decimal_length(std::string_view(text).substr(j));
    if (c == '$') {
        // A doubled $ acts as a prefix on the operand after it; a single $ takes hex digits.
        if (j + 1 < n && text[j + 1] == '$') return scan_operand(text, j + 2);
        ++j;
        while (j < n && is_hex_digit(text[j])) ++j;
        return j;
    }
    if (c == '%' && j + 1 < n && text[j + 1] == '%') {
        j = skip_spaces(text, j + 2);
        return j < n && text[j] == '(' ? balanced_group_end(text, j) : j;
    }
    if (uint8_t(c) == 0xFF || c == '~') return j + 1;
    if (word_at(text, j, "\xCF\x80") || word_at(text, j, "\xCE\xA0")) return j + 2;
    // When no prefix was taken, i comes back unchanged so the caller sees no operand; after
    // prefixes, their end is returned.
    if (!is_letter(c)) return j == skip_spaces(text, i) ? i : j;
    // The first matching name wins; a name ending in '(' takes the group it opens, the others an
    // optional group after spaces, so PEEK (53280) is one operand.
    for (const auto name : kFunctionNames) {
        if (!word_at(text, j, name)) continue;
        j += name.size();
        if (name.back() == '(') return balanced_group_end(text, j - 1);
        const size_t next = skip_spaces(text, j);
        return next < n && text[next] == '(' ? balanced_group_end(text, next) : j;
    }
    // Anything else starting with a letter is a variable, array element or FN call.
    return scan_name(text, j);
}

// End of one PRINT expression item: operands joined by binary operators.
size_t scan_print_expression(const std::string& text, size_t i) {
    size_t end = scan_operand(text, i);
    if (end == i) return i;
    const size_t first = skip_spaces(text, i);
    // TAB( and SPC( are print items of their own, never part of a sum.
    if (word_at(text, first, "TAB(") || word_at(text, first, "SPC(")) return end;
    for (;;) {
        size_t k = skip_spaces(text, end);
        if (k >= text.size()) return end;
        const char c = text[k];
        // Each binary operator has to be followed by another operand for the item to go on.
        if (c == '+' || c == '-' || c == '*' || c == '/' || c == '^') {
            ++k;
        } else if (c == '<' || c == '=' || c == '>') {
            // A run of comparison bytes and spaces, such as <> or > =, counts as one operator.
            while (k < text.size() && (text[k] == '<' || text[k] == '=' || text[k] == '>' || is_space(text[k]))) {
                ++k;
            }
        } else if (word_at(text, k, "AND")) {
            k += 3;
        } else if (word_at(text, k, "OR")) {
            k += 2;
        } else {
            // Anything else, such as a variable right after a string, ends the item, so "X"A
            // splits into two items printed side by side.
            return end;
        }
        const size_t next = scan_operand(text, k);
        if (next == k) return k;  // a dangling operator; evaluation reports it
        end = next;
    }
}

}  // namespace

SoftBasicServices& soft_basic_services(Memory& memory) { return soft_machine_state(memory).basic_services; }

std::string canonical_storage_name(Memory& memory, const std::string& name) {
    // Only the part before a trailing % is canonicalised and the suffix is then put back; a lone
    // "%" goes through whole.
    if (name.size() > 1 && name.back() == '%') {
        return canonical_variable_name(memory, name.substr(0, name.size() - 1)) + "%";
    }
    return canonical_variable_name(memory, name);
}

double read_numeric_variable(Memory& memory, const std::string& key) {
    const auto& variables = runtime_state(memory).numeric_variables;
    const auto it = variables.find(key);
    // A variable never assigned reads as 0.
    return it == variables.end() ? 0.0 : it->second;
}

void store_numeric_variable(Memory& memory, const std::string& key, double value) {
    // Integer variables hold the basic_int16 result, so conversion happens on assignment.
    if (is_integer_key(key)) value = basic_int16(value);
    runtime_state(memory).numeric_variables[key] = value;
}

uint64_t basic_array_bytes(const SoftArray& array) {
    uint64_t elements = array.is_string ? array.strings.size() : array.numbers.size();
    // Example: DIM A%(9,9) counts 5 + 2 * 2 + 100 * 2 = 209 bytes; string arrays add every byte of
    // their strings too.
    uint64_t bytes = kArrayHeaderBytes + kArrayBoundBytes * array.bounds.size() +
                     elements * element_bytes(array.name, array.is_string);
    for (const auto& s : array.strings) bytes += s.size();
    return bytes;
}

uint64_t basic_memory_in_use(Memory& memory) {
    const auto& state = runtime_state(memory);
    // Each scalar and each DEF FN costs one 7-byte entry; string contents come on top.
    uint64_t used = kVariableBytes * (state.numeric_variables.size() + state.string_variables.size() +
                                      state.user_functions.size());
    for (const auto& entry : state.string_variables) used += entry.second.size();
    for (const auto& entry : state.arrays) used += basic_array_bytes(entry.second);
    return used;
}

uint64_t basic_memory_budget(Memory& memory) {
    const uint8_t* ram = memory.ram();
    const uint32_t start = ram[kVariablesStart] | (ram[kVariablesStart + 1] << 8);
    const uint32_t top = ram[kMemoryTop] | (ram[kMemoryTop + 1] << 8);
    // Without a positive span between the pointers, the stock free byte count is used.
    return top > start ? top - start : kStockFreeBytes;
}

SoftArray& dimension_basic_array(Memory& memory, const std::string& key, const std::vector<int32_t>& bounds) {
    const bool is_string = is_string_key(key);
    const uint64_t budget = basic_memory_budget(memory);
    uint64_t used = basic_memory_in_use(memory);
    {
        const auto& arrays = runtime_state(memory).arrays;
        const auto existing = arrays.find(key);
        // Redimensioning replaces the array of the same key, so its old bytes are not charged
        // against the new one.
        if (existing != arrays.end()) used -= basic_array_bytes(existing->second);
    }
    // Checked while multiplying, so no product can wrap before the test.
    const uint64_t per_element = element_bytes(key, is_string);
    uint64_t bytes = kArrayHeaderBytes + kArrayBoundBytes * bounds.size();
    uint64_t elements = 1;
    for (const int32_t bound : bounds) {
        // A negative bound is ILLEGAL QUANTITY, tested before memory.
        if (bound < 0) throw BasicError(kErrIllegalQuantity);
        elements *= uint64_t(bound) + 1;
        // elements never exceeds the budget (at most a 16-bit span) and each factor stays below
        // 2^31, so the next product fits in 64 bits. Example with 38911 free: DIM A(99,99) passes
        // at 100 elements (509 bytes) and fails at 10,000 (50,009).
        if (elements > budget || used + bytes + elements * per_element > budget) {
            throw BasicError(kErrOutOfMemory);
        }
    }
    // Repeats the test for a DIM with no bounds, where the loop never runs and one element is
    // counted.
    if (used + bytes + elements * per_element > budget) throw BasicError(kErrOutOfMemory);

    SoftArray array;
    array.name = key;
    array.bounds = bounds;
    array.is_string = is_string;
    if (is_string) array.strings.assign(size_t(elements), std::string());
    else array.numbers.assign(size_t(elements), 0.0);
    auto& slot = runtime_state(memory).arrays[key];
    slot = std::move(array);
    return slot;
}

SoftArray& auto_dimension_basic_array(Memory& memory, const std::string& key, size_t dimensions) {
    {
        auto& arrays = runtime_state(memory).arrays;
        const auto it = arrays.find(key);
        // An existing array is returned whatever its dimension count; a mismatch fails later as
        // BAD SUBSCRIPT.
        if (it != arrays.end()) return it->second;
    }
    // The stock machine dimensions an array it meets first in use with 10.
    return dimension_basic_array(memory, key, std::vector<int32_t>(dimensions, 10));
}

size_t basic_array_element_index(const SoftArray& array, const std::vector<double>& subscripts) {
    if (subscripts.size() != array.bounds.size()) throw BasicError(kErrBadSubscript);
    size_t index = 0;
    for (size_t k = 0; k < subscripts.size(); ++k) {
        // The sign test runs on the raw value, before basic_int16.
        if (subscripts[k] < 0.0) throw BasicError(kErrIllegalQuantity);
        const int32_t subscript = basic_int16(subscripts[k]);
        const int32_t bound = array.bounds[k];
        if (subscript > bound) throw BasicError(kErrBadSubscript);
        // Row-major, the last subscript varying fastest. Example: bounds (10,10) and subscripts
        // (2,3) give 2 * 11 + 3 = 25.
        index = index * (size_t(bound) + 1) + size_t(subscript);
    }
    return index;
}

double read_numeric_array_element(Memory& memory, const std::string& key, const std::vector<double>& subscripts) {
    // Reading an array never dimensioned creates it before the type test.
    const SoftArray& array = auto_dimension_basic_array(memory, key, subscripts.size());
    if (array.is_string) throw BasicError(kErrTypeMismatch);
    return array.numbers[basic_array_element_index(array, subscripts)];
}

std::string read_string_array_element(Memory& memory, const std::string& key,
                                      const std::vector<double>& subscripts) {
    const SoftArray& array = auto_dimension_basic_array(memory, key, subscripts.size());
    if (!array.is_string) throw BasicError(kErrTypeMismatch);
    return array.strings[basic_array_element_index(array, subscripts)];
}

void store_numeric_array_element(Memory& memory, const std::string& key, const std::vector<double>& subscripts,
                                 double value) {
    SoftArray& array = auto_dimension_basic_array(memory, key, subscripts.size());
    if (array.is_string) throw BasicError(kErrTypeMismatch);
    const size_t index = basic_array_element_index(array, subscripts);
    // Integer arrays store the basic_int16 result.
    array.numbers[index] = is_integer_key(key) ? double(basic_int16(value)) : value;
}

void store_string_array_element(Memory& memory, const std::string& key, const std::vector<double>& subscripts,
                                const std::string& value) {
    SoftArray& array = auto_dimension_basic_array(memory, key, subscripts.size());
    if (!array.is_string) throw BasicError(kErrTypeMismatch);
    array.strings[basic_array_element_index(array, subscripts)] = value;
}

// Splits at commas outside quotes and parentheses; pieces keep their spaces and quotes, and empty
// text still gives one empty piece. Example: A,MID$(B$,1,2),"X,Y" gives three pieces.
std::vector<std::string> split_function_arguments(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    bool in_quotes = false;
    int depth = 0;
    for (const char c : text) {
        if (c == '"') {
            // Brackets and commas inside a string neither nest nor split.
            in_quotes = !in_quotes;
        } else if (!in_quotes) {
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            } else if (c == ',' && depth == 0) {
                pieces.push_back(std::move(piece));
                piece.clear();
                continue;
            }
        }
        piece += c;
    }
    pieces.push_back(std::move(piece));
    return pieces;
}

// Each comma and semicolon becomes an item of its own; the text between them is cut into
// expression items.
std::vector<PrintItem> split_basic_print_items_with_separators(const std::string& text) {
    std::vector<PrintItem> items;
    size_t i = 0;
    while (true) {
        i = skip_spaces(text, i);
        if (i >= text.size()) break;
        const char c = text[i];
        if (c == ',') {
            items.push_back({kPrintComma, ","});
            ++i;
            continue;
        }
        if (c == ';') {
            items.push_back({kPrintSemicolon, ";"});
            ++i;
            continue;
        }
        size_t end = scan_print_expression(text, i);
        if (end == i) {
            // A byte no expression starts with: everything up to the next
            // separator or quote, parenthesised groups whole.
            while (end < text.size() && text[end] != '"' && text[end] != ',' && text[end] != ';') {
                end = text[end] == '(' ? balanced_group_end(text, end) : end + 1;
            }
            // Ensures the loop moves on by at least one byte.
            if (end == i) end = i + 1;
        }
        items.push_back({kPrintExpression, text.substr(i, end - i)});
        i = end;
    }
    return items;
}

SoftKernalBasicResult execute_print_list(Memory& memory, Cpu*, Loader* loader, const std::vector<PrintItem>& items,
                                         bool to_channel, uint8_t) {
    SoftKernalBasicResult result{true, true, to_channel ? "PRINT#" : "PRINT", "OK"};
    auto fail = [&](const char* message) {
        result.ok = false;
        result.message = message;
        return result;
    };
    // Without a channel or redirection, bytes go to the screen editor; otherwise through
    // write_output_byte, and a missing service counts as a failed write.
    const bool to_screen = !to_channel && !runtime_state(memory).output_redirected;
    auto put = [&](uint8_t byte) {
        if (to_screen) {
            SoftScreenEditor::output_character(memory, byte);
            return true;
        }
        const auto write = soft_basic_services(memory).write_output_byte;
        return write != nullptr && write(memory, loader, byte);
    };
    auto put_text = [&](const std::string& bytes) {
        for (const char c : bytes) {
            if (!put(uint8_t(c))) return false;
        }
        return true;
    };
    // The blanks of SPC, TAB, the comma and after a number: V2 sends the
    // screen cursor-right, so what stands under them stays, and a file or
    // printer spaces. Counted up front: the column wraps at the screen edge
    // and may never reach a far target.
    auto put_blanks = [&](int64_t count) {
        for (int64_t k = 0; k < count; ++k) {
            if (!put(to_screen ? kCursorRight : ' ')) return false;
        }
        return true;
    };
    // The column TAB and the comma count from is PLOT's: the screen cursor's,
    // within its logical line, on every channel. Output to a file or a
    // printer leaves it where it stands, so there they count from wherever
    // the screen's last output ended, as V2's do.
    auto plot_column = [&]() -> int64_t { return SoftScreenEditor::logical_line_column(memory); };

    for (const auto& item : items) {
        if (item.kind == kPrintSemicolon) continue;
        if (item.kind == kPrintComma) {
            // On to the next zone of ten, past the row's end into the next.
            if (!put_blanks(kPrintZone - plot_column() % kPrintZone)) return fail("DEVICE NOT PRESENT");
            continue;
        }

        const std::string trimmed = trim(item.text);
        const std::string upper = upper_ascii(trimmed);
        // The first '(' and the last ')' bound the argument text used by AT(, TAB( and SPC(.
        const size_t open = upper.find('(');
        const size_t close = upper.rfind(')');
        const bool has_group = open != std::string::npos && close != std::string::npos && close > open;
        const std::string inner = has_group ? trimmed.substr(open + 1, close - open - 1) : std::string();

        // AT( is handled only with the simons_basic flag set and exactly two operands; otherwise
        // the item falls through to the later checks.
        if (has_group && runtime_state(memory).simons_basic && upper.compare(0, 3, "AT(") == 0) {
            const auto operands = split_basic_operands(inner);
            if (operands.size() == 2) {
                const auto column_value = evaluate_numeric_expression(memory, operands[0]);
                const auto row_value = evaluate_numeric_expression(memory, operands[1]);
                const double c = column_value.value_or(-1.0);
                const double r = row_value.value_or(-1.0);
                // Out-of-range or unevaluable coordinates (value_or gives -1) drop the item
                // without output; fractions truncate, so 39.9 is column 39.
                if (c > -1.0 && c < 40.0 && r > -1.0 && r < 25.0) {
                    const int32_t column = int32_t(c);
                    const int32_t row = int32_t(r);
                    SoftScreenEditor::place_cursor(memory, row, column);
                    // Example: row 2, column 5 points the screen line at $0400 + 85 = $0455 and
                    // the colour line at $D855.
                    memory.write_word_no_io(kScreenLinePointer, uint16_t(kScreenRam + row * 40 + column));
                    memory.write_word_no_io(kColourLinePointer, uint16_t(kColourRam + row * 40 + column));
                }
                continue;
            }
        }
        const bool tab = upper.compare(0, 4, "TAB(") == 0;
        if (has_group && (tab || upper.compare(0, 4, "SPC(") == 0)) {
            const double value = evaluate_numeric_expression(memory, inner).value_or(-1.0);
            // Values above -1 and below 256 pass and truncate toward zero, so SPC(-0.5) sends
            // nothing.
            if (!(value > -1.0 && value < 256.0)) return fail(kErrIllegalQuantity);
            const int64_t n = int64_t(value);
            // TAB sends the distance to its column; at or past it the count is not positive and
            // nothing is sent.
            if (!put_blanks(tab ? n - plot_column() : n)) return fail("DEVICE NOT PRESENT");
            continue;
        }

        // The item is one expression, as an assignment reads it; whatever it
        // cannot evaluate is the expression's error, never printed as text.
        // A number comes with its sign's place (a space when positive) and a
        // blank after it.
        const BasicValue value = evaluate_basic_value(memory, item.text);
        if (value.is_string) {
            if (!put_text(value.text)) return fail("DEVICE NOT PRESENT");
            continue;
        }
        // Example: 5 is sent as " 5" plus a blank, -5 as "-5" plus a blank.
        const std::string number = (value.number >= 0.0 ? " " : "") + format_c64_number(value.number);
        if (!put_text(number) || !put_blanks(1)) return fail("DEVICE NOT PRESENT");
    }
    // A trailing comma or semicolon suppresses the carriage return; an empty list sends only the
    // carriage return.
    if (items.empty() || items.back().kind == kPrintExpression) {
        if (!put(kCarriageReturn)) return fail("DEVICE NOT PRESENT");
    }
    return result;
}

}  // namespace vantrel::softkernal
