// KERNAL call table and dispatch: each served entry point performs its
// routine on the processor's registers and the machine's memory and returns
// to the caller as the ROM routine would; the file and channel routines live
// in soft_channel_io.cpp, LOAD and SAVE go to the loader.
#include "core/softkernal/soft_kernal_calls.h"

#include <algorithm>
#include <array>

#include "core/cpu/cpu.h"
#include "core/drive/iec_commands.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_channel_io.h"
#include "core/softkernal/soft_cpu_flags.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_keyboard.h"
#include "core/softkernal/soft_line_input.h"
#include "core/softkernal/soft_rom_routines.h"
#include "core/softkernal/soft_runtime_state.h"
#include "core/softkernal/soft_trap_handler.h"

namespace {

constexpr uint16_t kKeyboardBuffer = 0x0277;
constexpr uint16_t kKeyboardCount = 0x00C6;
constexpr size_t kKeyboardBufferSize = 10;

// KERNAL variables.
constexpr uint16_t kStatus = 0x0090;
constexpr uint16_t kStopKey = 0x0091;
constexpr uint16_t kMessageMode = 0x009D;
constexpr uint16_t kJiffyClock = 0x00A0;  // high, middle, low
constexpr uint16_t kLoadEnd = 0x00AE;
constexpr uint16_t kFileNameLength = 0x00B7;
constexpr uint16_t kLogicalFile = 0x00B8;
constexpr uint16_t kSecondaryAddress = 0x00B9;
constexpr uint16_t kDeviceNumber = 0x00BA;
constexpr uint16_t kFileNamePointer = 0x00BB;
constexpr uint16_t kLoadStart = 0x00C1;
constexpr uint16_t kCursorColumn = 0x00D3;
constexpr uint16_t kCursorRow = 0x00D6;
constexpr uint16_t kFileNameBuffer = 0x0200;
constexpr uint16_t kMemoryBottom = 0x0281;
constexpr uint16_t kMemoryTop = 0x0283;
constexpr uint16_t kSerialTimeout = 0x0285;
constexpr uint16_t kRamVectors = 0x0314;
constexpr size_t kMaxFileName = 64;
constexpr uint16_t kBasicStart = 0x0801;

// BASIC's pointers RAMTAS resets: text, variables, arrays, strings' end.
constexpr uint16_t kBasicPointers[] = {0x002B, 0x002D, 0x002F, 0x0031, kLoadEnd};
constexpr uint16_t kBasicTextPointer = 0x002B;
constexpr uint16_t kBasicMemoryTop = 0x0037;

constexpr uint8_t kMessagesOn = 0x80;  // $9D bit 7: direct mode, messages shown
constexpr uint8_t kStatusEndOfFile = 0x40;
constexpr uint8_t kStatusDeviceNotPresent = 0x80;
constexpr uint8_t kErrorFileNotFound = 4;
constexpr uint8_t kErrorTooManyFiles = 1;
constexpr uint8_t kErrorDeviceNotPresent = 5;
constexpr uint8_t kErrorIllegalDeviceNumber = 9;
constexpr uint8_t kStopPressed = 0x7F;

// The start values CINT gives the VIC-II's registers $D000-$D02E.
constexpr std::array<uint8_t, 47> kVicStartValues = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x9B, 0x37, 0x00, 0x00, 0x00, 0x08, 0x00, 0x14, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x0E, 0x06, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00,
};
constexpr uint16_t kVicBase = 0xD000;
constexpr uint16_t kCia2PortA = 0xDD00;
constexpr uint8_t kCia2PortAStart = 0x07;

constexpr uint16_t kVectorTableBytes = 32;

// The screen SCREEN reports and the I/O base IOBASE gives (CIA 1).
constexpr uint8_t kScreenColumns = 40;
constexpr uint8_t kScreenRows = 25;
constexpr uint16_t kIoBase = 0xDC00;

bool is_load_entry(uint16_t address) { return address == 0xFFD5 || address == 0xF49E || address == 0xF4A5; }

uint8_t ram_byte(Memory& memory, uint16_t address) { return memory.ram()[address]; }

// How a served call ends: C clear; C set with the KERNAL's error number in
// A (5 unless said) and an error text; the not-implemented report; or
// already returned by the routine itself.
enum class Ending { Ok, Error, NotImplemented, Returned };
struct Outcome {
    Ending ending = Ending::Ok;
    const char* message = "OK";
    uint8_t error_number = kErrorDeviceNotPresent;
};
constexpr Outcome kOk{};
constexpr Outcome kNotImplemented{Ending::NotImplemented, "NOT IMPLEMENTED"};
constexpr Outcome kReturned{Ending::Returned, "OK"};
Outcome error(const char* message, uint8_t number = kErrorDeviceNotPresent) {
    return Outcome{Ending::Error, message, number};
}
Outcome ok_or(bool served, const char* message) { return served ? kOk : error(message); }

// Back to the caller with C set and the KERNAL's error number in A.
void return_error(Cpu& cpu, Memory& memory, uint16_t address, uint8_t number) {
    cpu.C = true;
    cpu.a(number);
    return_from_subroutine(cpu, memory, address);
}

SoftKernalDispatchResult not_implemented(Cpu& cpu, Memory& memory, uint16_t address, SoftKernalDispatchResult result) {
    vantrel::softkernal::write_basic_error(memory, "?SOFTKERNAL NOT IMPLEMENTED ERROR");
    return_error(cpu, memory, address, kErrorDeviceNotPresent);
    result.implemented = false;
    result.message = "NOT IMPLEMENTED";
    return result;
}

// LOAD through the loader's KERNAL LOAD service. The return is read before
// the load, which may overwrite the stack page.
SoftKernalDispatchResult load_call(uint16_t address, Cpu& cpu, Memory& memory, Loader* loader,
                                   SoftKernalDispatchResult result) {
    if (soft_transfer_device_illegal(ram_byte(memory, kDeviceNumber))) {
        return_error(cpu, memory, address, kErrorIllegalDeviceNumber);
        result.message = "ILLEGAL DEVICE NUMBER";
        return result;
    }
    if (loader == nullptr) return not_implemented(cpu, memory, address, result);
    const SoftReturnTarget back = capture_subroutine_return_target(cpu.SP, memory, address);
    if (memory.ram()[kMessageMode] & kMessagesOn) {
        vantrel::softkernal::print_kernal_load_messages(memory, read_filename_tuple(memory), true);
        SoftScreenEditor::output_character(memory, 13);
    }
    const int served = loader->handle_kernal_load();
    if (served == 0) return not_implemented(cpu, memory, address, result);
    const bool loaded = served == 1;
    cpu.C = !loaded;
    cpu.a(loaded ? 0 : kErrorFileNotFound);
    memory.write_byte_no_io(kStatus, loaded ? 0 : kStatusEndOfFile);
    if (loaded && memory.read_word_no_io(kLoadStart) == kBasicStart) {
        SoftKernalRuntime::queue_basic_run_after_kernal_load(memory);
    }
    cpu.x(memory.ram()[kLoadEnd]);
    cpu.y(memory.ram()[kLoadEnd + 1]);
    cpu.PC = back.pc;
    cpu.SP = back.sp;
    result.message = loaded ? "OK" : "LOAD ERROR";
    return result;
}

// SAVE: the bytes from the address in the zero-page word A points at up to
// X/Y (exclusive), as a program file.
Outcome save_call(Cpu& cpu, Memory& memory, Loader* loader) {
    if (soft_transfer_device_illegal(ram_byte(memory, kDeviceNumber))) {
        return error("ILLEGAL DEVICE NUMBER", kErrorIllegalDeviceNumber);
    }
    const uint16_t start = memory.read_word_no_io(cpu.a());
    const uint16_t end = uint16_t(cpu.x() | cpu.y() << 8);
    if (start >= end) return error("SAVE RANGE ERROR");
    std::vector<uint8_t> program(size_t(end - start) + 2);
    program[0] = uint8_t(start);
    program[1] = uint8_t(start >> 8);
    std::copy(memory.ram() + start, memory.ram() + end, program.begin() + 2);
    // A drive that answers but refuses the file keeps the reason on its
    // channel 15; the stock KERNAL returns as from a good SAVE then.
    const SoftSaveResult saved =
        soft_save_program_file(loader, ram_byte(memory, kDeviceNumber), read_filename_tuple(memory), program);
    return ok_or(saved != SoftSaveResult::NotSent, "SAVE FAILED");
}

// VECTOR: with C set the RAM vectors are copied to the table at X/Y, with C
// clear the table is copied into them.
void vector_call(Cpu& cpu, Memory& memory) {
    const uint16_t table = uint16_t(cpu.x() | cpu.y() << 8);
    for (uint16_t i = 0; i < kVectorTableBytes; ++i) {
        if (cpu.C) memory.write_byte(uint16_t(table + i), memory.ram()[kRamVectors + i]);
        else memory.write_byte_no_io(uint16_t(kRamVectors + i), memory.read_byte(uint16_t(table + i)));
    }
}

// MEMTOP and MEMBOT: read with C set, set from X/Y with C clear (BASIC's own
// pointer follows).
void memory_bound_call(Cpu& cpu, Memory& memory, uint16_t bound, uint16_t basic_pointer) {
    if (cpu.C) {
        cpu.x(ram_byte(memory, bound));
        cpu.y(ram_byte(memory, uint16_t(bound + 1)));
        return;
    }
    const uint16_t value = uint16_t(cpu.x() | cpu.y() << 8);
    memory.write_word_no_io(bound, value);
    memory.write_word_no_io(basic_pointer, value);
}

// STOP: Z set while the RUN/STOP key is down, which also ends the channels
// and empties the keyboard buffer; C as the compare with $7F leaves it.
void stop_call(Cpu& cpu, Memory& memory, Loader* loader) {
    const uint8_t key = ram_byte(memory, kStopKey);
    cpu.a(key);
    cpu.C = key >= kStopPressed;
    cpu.Z = key == kStopPressed;
    cpu.N = (uint8_t(key - kStopPressed) & 0x80) != 0;
    if (key == kStopPressed) {
        soft_clear_channels(memory, loader);
        memory.write_byte_no_io(kKeyboardCount, 0);
    }
}

void plot_call(Cpu& cpu, Memory& memory) {
    if (cpu.C) {
        cpu.x(ram_byte(memory, kCursorRow));
        cpu.y(ram_byte(memory, kCursorColumn));
        return;
    }
    SoftScreenEditor::place_cursor(memory, cpu.x(), cpu.y());
}

// A serial command byte from LISTEN, TALK, SECOND, TKSA, UNTLK or UNLSN;
// the loader forgets the device in the conversation after the last two.
Outcome serial_command(Loader* loader, uint8_t command) {
    if (loader != nullptr) loader->inject_drive_serial_trap(command);
    return kOk;
}

Outcome perform_call(uint16_t address, Cpu& cpu, Memory& memory, Loader* loader) {
    switch (address) {
    case 0xFF81:  // CINT
        soft_cint(memory);
        memory.write_byte(kCia2PortA, kCia2PortAStart);
        return kOk;
    case 0xFF84:  // IOINIT
        io_init(memory);
        return kOk;
    case 0xFF87:  // RAMTAS
        for (const uint16_t pointer : kBasicPointers) memory.write_word_no_io(pointer, kBasicStart);
        return kOk;
    case 0xFF8A:  // RESTOR
        restore_kernal_vectors(memory);
        return kOk;
    case 0xFF8D:  // VECTOR
        vector_call(cpu, memory);
        return kOk;
    case 0xFF90:  // SETMSG
        memory.write_byte_no_io(kMessageMode, cpu.a());
        cpu.a(ram_byte(memory, kStatus));
        set_nz(cpu, cpu.a());
        return kOk;
    case 0xFF93:  // SECOND
    case 0xFF96:  // TKSA
        return serial_command(loader, cpu.a());
    case 0xFF99:  // MEMTOP
        memory_bound_call(cpu, memory, kMemoryTop, kBasicMemoryTop);
        return kOk;
    case 0xFF9C:  // MEMBOT
        memory_bound_call(cpu, memory, kMemoryBottom, kBasicTextPointer);
        return kOk;
    case 0xFF9F:  // SCNKEY
        // Called by the program (the interrupt scans without it): it looks for a key.
        scan_keyboard_matrix_and_populate_buffer(memory);
        if (memory.ram()[kKeyboardCount] == 0) ++keyboard_wait_count(memory);
        return kOk;
    case 0xFFA2:  // SETTMO
        memory.write_byte_no_io(kSerialTimeout, cpu.a());
        return kOk;
    case 0xFFA5: {  // ACPTR
        if (loader == nullptr) return kNotImplemented;
        const auto byte = soft_serial_talk_byte(*loader);
        if (!byte) {
            memory.write_byte_no_io(kStatus, kStatusDeviceNotPresent);
            return error("ACPTR TIMEOUT");
        }
        cpu.a(byte->value);
        memory.write_byte_no_io(kStatus, byte->last ? kStatusEndOfFile : 0);
        return kOk;
    }
    case 0xFFA8:  // CIOUT
        if (loader == nullptr) return kNotImplemented;
        soft_send_serial_data(*loader, cpu.a());
        return kOk;
    case 0xFFAB:  // UNTLK
        return serial_command(loader, iec_command::kUntalk);
    case 0xFFAE:  // UNLSN
        return serial_command(loader, iec_command::kUnlisten);
    case 0xFFB1:  // LISTEN
        return serial_command(loader, uint8_t(cpu.a() | iec_command::kListen));
    case 0xFFB4:  // TALK
        return serial_command(loader, uint8_t(cpu.a() | iec_command::kTalk));
    case 0xFFB7:  // READST
        cpu.a(ram_byte(memory, kStatus));
        set_nz(cpu, cpu.a());
        return kOk;
    case 0xFFBA:  // SETLFS
        memory.write_byte_no_io(kLogicalFile, cpu.a());
        memory.write_byte_no_io(kDeviceNumber, cpu.x());
        memory.write_byte_no_io(kSecondaryAddress, cpu.y());
        return kOk;
    case 0xFFBD:  // SETNAM
        memory.write_byte_no_io(kFileNameLength, cpu.a());
        memory.write_byte_no_io(kFileNamePointer, cpu.x());
        memory.write_byte_no_io(kFileNamePointer + 1, cpu.y());
        return kOk;
    case 0xFFC0:  // OPEN
        if (!soft_file_open(memory, ram_byte(memory, kLogicalFile)) && soft_file_table_full(memory)) {
            return error("TOO MANY FILES", kErrorTooManyFiles);
        }
        return ok_or(soft_open_file(memory, loader, ram_byte(memory, kLogicalFile), ram_byte(memory, kDeviceNumber),
                                    ram_byte(memory, kSecondaryAddress), read_filename_tuple(memory)),
                     "OPEN FAILED");
    case 0xFFC3:  // CLOSE
        return ok_or(soft_close_file(memory, loader, cpu.a()), "CLOSE FAILED");
    case 0xFFC6:  // CHKIN
        return ok_or(soft_chkin_file(memory, loader, cpu.x()), "CHKIN FAILED");
    case 0xFFC9:  // CHKOUT
        return ok_or(soft_chkout_file(memory, loader, cpu.x()), "CHKOUT FAILED");
    case 0xFFCC:  // CLRCHN
        soft_clear_channels(memory, loader);
        return kOk;
    case 0xFFCF:  // CHRIN, and the routine its vector leads to
    case 0xF157:
    case 0xF15B:
        // The keyboard, and a file opened on it, wait for a typed line and
        // hand it out a character a call.
        if (!runtime_state(memory).input_redirected || soft_input_from_keyboard_file(memory)) {
            return soft_keyboard_chrin(cpu, memory) ? kOk : kReturned;
        }
        cpu.a(soft_read_input_byte(memory, loader).value_or(13));
        return kOk;
    case 0xFFD2:  // CHROUT
        soft_chrout(memory, loader, cpu.a());
        return kOk;
    case 0xFFD8:  // SAVE
        return save_call(cpu, memory, loader);
    case 0xFFDB:  // SETTIM
        memory.write_byte_no_io(kJiffyClock, cpu.a());
        memory.write_byte_no_io(kJiffyClock + 1, cpu.x());
        memory.write_byte_no_io(kJiffyClock + 2, cpu.y());
        return kOk;
    case 0xFFDE:  // RDTIM
        cpu.a(ram_byte(memory, kJiffyClock));
        cpu.x(ram_byte(memory, kJiffyClock + 1));
        cpu.y(ram_byte(memory, kJiffyClock + 2));
        return kOk;
    case 0xFFE1:  // STOP
        stop_call(cpu, memory, loader);
        return_from_subroutine(cpu, memory, address);
        return kReturned;
    case 0xFFE4: {  // GETIN
        // With a file selected for input GETIN reads it, as the stock
        // KERNAL's GETIN does for any device but the keyboard.
        const bool from_file = runtime_state(memory).input_redirected;
        if (!from_file) note_keyboard_buffer_read(memory);
        cpu.a(from_file ? soft_read_input_byte(memory, loader).value_or(0) : soft_getin_byte(memory));
        set_nz(cpu, cpu.a());
        return kOk;
    }
    case 0xFFE7:  // CLALL
        soft_close_all_files(memory, loader);
        return kOk;
    case 0xFFEA:  // UDTIM
        increment_jiffy_clock(memory);
        return kOk;
    case 0xFFED:  // SCREEN
        cpu.x(kScreenColumns);
        cpu.y(kScreenRows);
        return kOk;
    case 0xFFF0:  // PLOT
        plot_call(cpu, memory);
        return kOk;
    case 0xFFF3:  // IOBASE
        cpu.x(uint8_t(kIoBase));
        cpu.y(uint8_t(kIoBase >> 8));
        return kOk;
    default:
        return kNotImplemented;
    }
}

}  // namespace

void write_vic_start_values(Memory& memory) {
    for (size_t i = 0; i < kVicStartValues.size(); ++i) memory.write_byte(uint16_t(kVicBase + i), kVicStartValues[i]);
}

void io_init(Memory& memory) {
    initialize_cia1_keyboard_ports(memory);
    memory.write_byte(0xD011, 0x1B);
    memory.write_byte(0xD016, 0x08);
    memory.write_byte(0xD018, 0x14);
}

void restore_kernal_vectors(Memory& memory) {
    for (size_t i = 0; i < kKernalDefaultVectors.size(); ++i) {
        memory.write_word_no_io(uint16_t(kRamVectors + 2 * i), kKernalDefaultVectors[i]);
    }
}

const std::vector<SoftKernalCallInfo>& soft_kernal_calls() {
    static const std::vector<SoftKernalCallInfo> kCalls = {
        {0xFF81, "CINT"},   {0xFF84, "IOINIT"}, {0xFF87, "RAMTAS"}, {0xFF8A, "RESTOR"}, {0xFF8D, "VECTOR"},
        {0xFF90, "SETMSG"}, {0xFF93, "SECOND"}, {0xFF96, "TKSA"},   {0xFF99, "MEMTOP"}, {0xFF9C, "MEMBOT"},
        {0xFF9F, "SCNKEY"}, {0xFFA2, "SETTMO"}, {0xFFA5, "ACPTR"},  {0xFFA8, "CIOUT"},  {0xFFAB, "UNTLK"},
        {0xFFAE, "UNLSN"},  {0xFFB1, "LISTEN"}, {0xFFB4, "TALK"},   {0xFFB7, "READST"}, {0xFFBA, "SETLFS"},
        {0xFFBD, "SETNAM"}, {0xFFC0, "OPEN"},   {0xFFC3, "CLOSE"},  {0xFFC6, "CHKIN"},  {0xFFC9, "CHKOUT"},
        {0xFFCC, "CLRCHN"}, {0xFFCF, "CHRIN"},  {0xFFD2, "CHROUT"}, {0xFFD5, "LOAD"},   {0xFFD8, "SAVE"},
        {0xF157, "CHRIN"},  {0xF15B, "CHRIN"},  {0xF49E, "LOAD"},   {0xF4A5, "LOAD"},   {0xFFDB, "SETTIM"},
        {0xFFDE, "RDTIM"},  {0xFFE1, "STOP"},   {0xFFE4, "GETIN"},  {0xFFE7, "CLALL"},  {0xFFEA, "UDTIM"},
        {0xFFED, "SCREEN"}, {0xFFF0, "PLOT"},   {0xFFF3, "IOBASE"},
    };
    return kCalls;
}

const SoftKernalCallInfo* find_kernal_call(uint16_t address) {
    for (const auto& call : soft_kernal_calls()) {
        if (call.address == address) return &call;
    }
    return nullptr;
}

SoftKernalDispatchResult dispatch_softkernal_call(uint16_t address, Cpu& cpu, Memory& memory, Loader* loader) {
    SoftKernalDispatchResult result;
    const SoftKernalCallInfo* call = find_kernal_call(address);
    if (call == nullptr) return result;
    if (!runtime_state(memory).host_speed) {
        const uint32_t cost = estimate_kernal_trap_cycles(address);
        cpu.stall_cycles += cost;
        cpu.step_stall_cycles += cost;
    }
    result.handled = true;
    result.implemented = true;
    result.address = address;
    result.name = call->name;
    result.message = "OK";
    if (is_load_entry(address)) return load_call(address, cpu, memory, loader, result);
    const Outcome outcome = perform_call(address, cpu, memory, loader);
    switch (outcome.ending) {
    case Ending::Ok:
        cpu.C = false;
        return_from_subroutine(cpu, memory, address);
        break;
    case Ending::Error:
        return_error(cpu, memory, address, outcome.error_number);
        break;
    case Ending::NotImplemented:
        return not_implemented(cpu, memory, address, result);
    case Ending::Returned:
        break;
    }
    result.message = outcome.message;
    return result;
}

void set_filename_tuple(Memory& memory, const std::string& name, uint8_t device, uint8_t secondary) {
    const size_t length = std::min(name.size(), kMaxFileName);
    for (size_t i = 0; i < length; ++i) memory.write_byte_no_io(uint16_t(kFileNameBuffer + i), uint8_t(name[i]));
    memory.write_byte_no_io(kFileNameLength, uint8_t(length));
    memory.write_byte_no_io(kLogicalFile, 1);
    memory.write_byte_no_io(kSecondaryAddress, secondary);
    memory.write_byte_no_io(kDeviceNumber, device);
    memory.write_word_no_io(kFileNamePointer, kFileNameBuffer);
}

std::string read_filename_tuple(Memory& memory) {
    std::string name;
    const uint16_t pointer = memory.read_word_no_io(kFileNamePointer);
    for (uint16_t i = 0; i < memory.ram()[kFileNameLength]; ++i) {
        name.push_back(char(memory.read_byte(uint16_t(pointer + i))));
    }
    return name;
}

void queue_direct_basic_command(Memory& memory, const std::string& text) {
    runtime_state(memory).pending_direct_command = text;
}

bool service_pending_direct_command(Memory& memory) {
    auto& pending = runtime_state(memory).pending_direct_command;
    if (pending.empty() || pending.size() > kKeyboardBufferSize) return false;
    if (memory.ram()[kKeyboardCount] != 0) return false;
    for (size_t i = 0; i < pending.size(); ++i) {
        const uint8_t c = pending[i] == '\n' ? uint8_t('\r') : uint8_t(pending[i]);
        memory.write_byte_no_io(uint16_t(kKeyboardBuffer + i), c);
    }
    memory.write_byte_no_io(kKeyboardCount, uint8_t(pending.size()));
    pending.clear();
    return true;
}
