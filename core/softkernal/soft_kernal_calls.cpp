// KERNAL call table and the direct-command hand-over. LOAD is served through
// the loader; the other calls are still answered as plain successful
// returns.
#include "core/softkernal/soft_kernal_calls.h"

#include <algorithm>

#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"
#include "core/softkernal/soft_trap_handler.h"

namespace {

constexpr uint16_t kKeyboardBuffer = 0x0277;
constexpr uint16_t kKeyboardCount = 0x00C6;
constexpr size_t kKeyboardBufferSize = 10;

// KERNAL variables.
constexpr uint16_t kStatus = 0x0090;
constexpr uint16_t kMessageMode = 0x009D;
constexpr uint16_t kLoadEnd = 0x00AE;
constexpr uint16_t kFileNameLength = 0x00B7;
constexpr uint16_t kLogicalFile = 0x00B8;
constexpr uint16_t kSecondaryAddress = 0x00B9;
constexpr uint16_t kDeviceNumber = 0x00BA;
constexpr uint16_t kFileNamePointer = 0x00BB;
constexpr uint16_t kLoadStart = 0x00C1;
constexpr uint16_t kFileNameBuffer = 0x0200;
constexpr size_t kMaxFileName = 64;
constexpr uint16_t kBasicStart = 0x0801;

constexpr uint8_t kMessagesOn = 0x80;  // $9D bit 7: direct mode, messages shown
constexpr uint8_t kStatusEndOfFile = 0x40;
constexpr uint8_t kErrorFileNotFound = 4;
constexpr uint8_t kErrorDeviceNotPresent = 5;

bool is_load_entry(uint16_t address) { return address == 0xFFD5 || address == 0xF49E || address == 0xF4A5; }

SoftKernalDispatchResult not_implemented(Cpu& cpu, Memory& memory, uint16_t address, SoftKernalDispatchResult result) {
    vantrel::softkernal::write_basic_error(memory, "?SOFTKERNAL NOT IMPLEMENTED ERROR");
    cpu.C = true;
    cpu.a(kErrorDeviceNotPresent);
    return_from_subroutine(cpu, memory, address);
    result.implemented = false;
    result.message = "NOT IMPLEMENTED";
    return result;
}

// LOAD through the loader's KERNAL LOAD service. The return is read before
// the load, which may overwrite the stack page.
SoftKernalDispatchResult load_call(uint16_t address, Cpu& cpu, Memory& memory, Loader* loader,
                                   SoftKernalDispatchResult result) {
    if (loader == nullptr) return not_implemented(cpu, memory, address, result);
    const SoftReturnTarget back = soft_return_target(cpu, memory, address);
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

}  // namespace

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
    cpu.C = false;
    return_from_subroutine(cpu, memory, address);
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
