/*
 * Recognises the DOS wedge's short commands and carries them out. Most are rewritten into ordinary
 * LOAD, SAVE or RUN text and sent back through execute_basic_command_impl, so they fail the way
 * those statements fail. The @ commands go to the drive instead, through the BasicWedgeServices
 * table kept in the machine state; wired_wedge_services fills that table with loader calls, and a
 * test may replace it. The default device in the runtime state links the commands: @8 to @11, @#n
 * and @$n set it, and every rebuilt statement and drive request reads it. execute_wedge_command is
 * the single entry, testing the forms in a fixed order.
 */
#include "core/softkernal/basic/basic_wedge.h"

#include <algorithm>
#include <string_view>

#include "core/loader/loader.h"
#include "core/softkernal/basic/basic_list.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_operands.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_machine_state.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

// Multi-byte spellings of the up and left arrows, matched as prefixes; their full length is
// skipped to reach the name.
constexpr std::string_view kUpArrow = "\xE2\x86\x91";
constexpr std::string_view kLeftArrow = "\xE2\x86\x90";
// Only devices 8 to 11 can become the default device, whether set by @8 to @11, @#n or @$n.
constexpr uint32_t kFirstDiskDevice = 8;
constexpr uint32_t kLastDiskDevice = 11;
// The channel drive_status reads the status line from after sending a command.
constexpr uint8_t kCommandChannel = 15;
// A status line is short; a drive that keeps talking is cut off.
constexpr size_t kStatusReadLimit = 256;

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix;
}

// The READY request goes through statement_ready_if_direct, so inside a multi-statement direct
// line it is held until the line ends.
SoftKernalBasicResult wedge_ok(Memory& memory) {
    statement_ready_if_direct(memory);
    return SoftKernalBasicResult{true, true, "WEDGE", "OK"};
}

// Prints the full error line and reports the short message under the WEDGE name.
SoftKernalBasicResult wedge_fail(Memory& memory, const char* line, const char* message) {
    write_basic_error(memory, line);
    return SoftKernalBasicResult{true, false, "WEDGE", message};
}

// The rebuilt text passes through the whole executor again: keyword expansion, the wedge test and
// the statement table.
SoftKernalBasicResult run_text(const BasicStatement& statement, const std::string& text) {
    return execute_basic_command_impl(statement.memory, statement.cpu, statement.loader, text);
}

// A quote at the start goes, and then one at the end; blanks stay.
std::string wedge_name(std::string name) {
    if (!name.empty() && name.front() == '"') {
        name.erase(0, 1);
        if (!name.empty() && name.back() == '"') name.pop_back();
    }
    return name;
}

// Decimal text of the default device, appended after the name, e.g. 8 in LOAD"DEMO",8.
std::string device_text(Memory& memory) { return std::to_string(runtime_state(memory).default_device); }

// For example "/DEMO" with device 8 becomes LOAD"DEMO",8. RUN follows only when that LOAD reports
// ok; otherwise the LOAD's own result is returned unchanged.
SoftKernalBasicResult load_and_run(const BasicStatement& statement, const std::string& name) {
    const SoftKernalBasicResult loaded =
        run_text(statement, "LOAD\"" + wedge_name(name) + "\"," + device_text(statement.memory));
    if (!loaded.ok) return loaded;
    return run_text(statement, "RUN");
}

// The trailing ,1 places the file at its own address, e.g. %DEMO becomes LOAD"DEMO",8,1.
SoftKernalBasicResult load_absolute(const BasicStatement& statement, const std::string& name) {
    return run_text(statement, "LOAD\"" + wedge_name(name) + "\"," + device_text(statement.memory) + ",1");
}

// _DEMO and both left-arrow spellings become SAVE"DEMO",8, with no secondary address added.
SoftKernalBasicResult save(const BasicStatement& statement, const std::string& name) {
    return run_text(statement, "SAVE\"" + wedge_name(name) + "\"," + device_text(statement.memory));
}

// Any text starting with @# qualifies here, and select_device checks the number later. Without #
// only the exact texts @8 to @11 qualify, so @12 or @8X fall through to the drive command.
bool is_device_selection(const std::string& text) {
    if (starts_with(text, "@#")) return true;
    for (const char* device : {"8", "9", "10", "11"}) {
        if (text == std::string("@") + device) return true;
    }
    return false;
}

SoftKernalBasicResult select_device(const BasicStatement& statement) {
    const std::string& text = statement.text;
    // Skips to the first decimal digit, e.g. "@#9" starts the number at index 2 and gives device
    // 9. "@#" alone finds no digit and reports SYNTAX ERROR. "@#12" reads as 12 and reports
    // ILLEGAL QUANTITY.
    size_t digit = 0;
    while (digit < text.size() && !is_basic_digit(uint8_t(text[digit]))) ++digit;
    uint64_t device = 0;
    if (digit == text.size() || read_c_unsigned(std::string_view(text).substr(digit), 10, device) == 0) {
        return wedge_fail(statement.memory, "?SYNTAX ERROR", "SYNTAX ERROR");
    }
    if (device < kFirstDiskDevice || device > kLastDiskDevice) {
        return wedge_fail(statement.memory, "?ILLEGAL QUANTITY ERROR", "ILLEGAL QUANTITY");
    }
    runtime_state(statement.memory).default_device = uint8_t(device);
    return wedge_ok(statement.memory);
}

// Each line of a listing as LIST prints it, its bytes sent as they came.
void print_listing(Memory& memory, const std::vector<uint8_t>& listing) {
    // Each line holds a two-byte link, a two-byte line number (low byte first) and text ending in
    // a zero byte.
    size_t line = 2;  // after the load address
    // A zero link ends the listing. So does having fewer than four bytes left, which means a
    // cut-off listing prints only its whole lines.
    while (line + 4 <= listing.size() && (listing[line] | listing[line + 1]) != 0) {
        const auto number = uint16_t(listing[line + 2] | listing[line + 3] << 8);
        const auto text = listing.begin() + ptrdiff_t(line + 4);
        const auto end = std::find(text, listing.end(), uint8_t(0));
        list_line(memory, number, std::string(text, end));
        // Text with no zero byte is still printed, and it ends the loop because no further line
        // can follow.
        if (end == listing.end()) break;
        // The next line is taken from just after the zero byte, so a nonzero link value is never
        // used as an address.
        line = size_t(end - listing.begin()) + 1;
    }
}

// As the DOS 5.1 wedge: the listing is read through channel 0 and printed,
// never loaded over the program. The text after "@$" is the rest of the
// "$" name ("@$:A*", "@$0:*=P"), or a device number from 8 to 11. Its
// failures are those of the LOAD it stands in for.
SoftKernalBasicResult directory(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    // "@$:A*" gives the name "$:A*".
    std::string name = statement.text.substr(1);
    uint64_t device = 0;
    // "@$9" reads 9, sets it as the default device and lists "$". "@$0:*=P" reads 0, which is out
    // of range, so the name stays "$0:*=P". A bare "@$" reads nothing and lists "$".
    if (read_c_unsigned(std::string_view(statement.text).substr(2), 10, device) != 0 &&
        device >= kFirstDiskDevice && device <= kLastDiskDevice) {
        runtime_state(memory).default_device = uint8_t(device);
        name = "$";
    }
    const auto read = basic_wedge_services(memory).drive_listing;
    // With no listing service or no loader, nothing is read, and LOAD's not-implemented report
    // stands.
    if (read == nullptr || statement.loader == nullptr) {
        return report_not_implemented(memory, "LOAD", kErrNotImplemented);
    }
    const std::optional<std::vector<uint8_t>> listing =
        read(*statement.loader, runtime_state(memory).default_device, name);
    if (!listing) {
        write_basic_error(memory, "?DEVICE NOT PRESENT ERROR");
        return SoftKernalBasicResult{true, false, "LOAD", "DEVICE NOT PRESENT"};
    }
    // Anything shorter than the two-byte load address counts as FILE NOT FOUND. A listing of
    // exactly two bytes prints no lines and succeeds.
    if (listing->size() < 2) {
        write_basic_error(memory, "?FILE NOT FOUND ERROR");
        return SoftKernalBasicResult{true, false, "LOAD", "FILE NOT FOUND"};
    }
    print_listing(memory, *listing);
    return wedge_ok(memory);
}

SoftKernalBasicResult drive_command(const BasicStatement& statement, const std::string& command) {
    Memory& memory = statement.memory;
    std::string status;
    // With no status service or no loader, the status stays empty and the all-well line is
    // printed, so this path never fails.
    if (const auto ask = basic_wedge_services(memory).drive_status; ask != nullptr && statement.loader != nullptr) {
        status = ask(*statement.loader, runtime_state(memory).default_device, command);
    }
    while (!status.empty() && (status.back() == '\r' || status.back() == '\n')) status.pop_back();
    if (status.empty()) status = kDriveStatusOk;
    basic_print_text(memory, status, true);
    return wedge_ok(memory);
}

}  // namespace

// Both services go through the loader's host channels. They are stateless lambdas, so they convert
// to the plain function pointers in the table.
BasicWedgeServices wired_wedge_services() {
    return BasicWedgeServices{
        [](Loader& loader, uint8_t device, const std::string& command) {
            std::string status;
            // Opening the status channel sends the command; its own status text is kept as a
            // fallback.
            loader.open_host_status_channel(device, command, &status);
            // The message is read off channel 15 as the stock wedge reads
            // it, so the drive's status moves on to OK.
            std::string read;
            uint8_t byte = 0;
            bool last = false;
            while (!last && read.size() < kStatusReadLimit &&
                   loader.read_host_file_channel_byte(device, kCommandChannel, &byte, &last)) {
                read += char(byte);
            }
            // The bytes read from channel 15 win, and the status returned by the open is used only
            // when the channel gave nothing.
            return read.empty() ? status : read;
        },
        [](Loader& loader, uint8_t device, const std::string& name) -> std::optional<std::vector<uint8_t>> {
            if (!loader.has_host_channel_device(device)) return std::nullopt;
            std::vector<uint8_t> bytes;
            // When the open fails, no bytes are read and an empty vector comes back, which
            // directory reports as FILE NOT FOUND.
            if (loader.open_host_file_channel(device, 0, name)) {
                uint8_t byte = 0;
                bool last = false;
                while (!last && loader.read_host_file_channel_byte(device, 0, &byte, &last)) bytes.push_back(byte);
            }
            // Channel 0 is closed whether or not the open succeeded.
            loader.close_host_file_channel(device, 0);
            return bytes;
        },
    };
}

// Each machine's state holds its own table, so replacing it affects only that machine.
BasicWedgeServices& basic_wedge_services(Memory& memory) { return soft_machine_state(memory).wedge_services; }

std::optional<SoftKernalBasicResult> execute_wedge_command(const BasicStatement& statement) {
    const std::string& text = statement.text;
    if (text.empty()) return std::nullopt;
    const char first = text.front();
    // These are compared on the upper-cased text, so @x and @q toggle as well. The executor hands
    // text here only while dos_wedge or jiffy_dos is set, so switching dos_wedge off leaves only
    // jiffy_dos to reach the wedge.
    if (statement.upper == "@X" || statement.upper == "@Q") {
        auto& state = runtime_state(statement.memory);
        state.dos_wedge = !state.dos_wedge;
        return wedge_ok(statement.memory);
    }
    // Device selection is tested before the general @ case, which would otherwise send "8" or "#9"
    // to the drive as a command.
    if (is_device_selection(text)) return select_device(statement);
    if (starts_with(text, "@$")) return directory(statement);
    // A bare @ sends no command and only reads the status.
    if (text == "@") return drive_command(statement, {});
    if (first == '/' || first == '^') return load_and_run(statement, text.substr(1));
    // Any other @ text is sent to the drive as a command, e.g. "@S:OLD" sends "S:OLD".
    if (first == '@') return drive_command(statement, text.substr(1));
    // The two single-byte forms load and run like / and ^, and only one byte is skipped.
    if (uint8_t(first) == 0x1E || uint8_t(first) == 0xDE) return load_and_run(statement, text.substr(1));
    if (starts_with(text, kUpArrow)) return load_and_run(statement, text.substr(kUpArrow.size()));
    if (first == '_') return save(statement, text.substr(1));
    if (first == '%') return load_absolute(statement, text.substr(1));
    if (starts_with(text, kLeftArrow)) return save(statement, text.substr(kLeftArrow.size()));
    // "<-" is the plain-text spelling of the left arrow and also saves.
    if (starts_with(text, "<-")) return save(statement, text.substr(2));
    return std::nullopt;
}

}  // namespace vantrel::softkernal
