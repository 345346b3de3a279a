// KERNAL call table and the direct-command hand-over. The calls themselves are
// still answered as plain successful returns.
#include "core/softkernal/soft_kernal_calls.h"

#include "core/cpu/cpu.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_runtime_state.h"
#include "core/softkernal/soft_trap_handler.h"

namespace {

constexpr uint16_t kKeyboardBuffer = 0x0277;
constexpr uint16_t kKeyboardCount = 0x00C6;
constexpr size_t kKeyboardBufferSize = 10;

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

SoftKernalDispatchResult dispatch_softkernal_call(uint16_t address, Cpu& cpu, Memory& memory, Loader*) {
    SoftKernalDispatchResult result;
    const SoftKernalCallInfo* call = find_kernal_call(address);
    if (call == nullptr) return result;
    if (!runtime_state(memory).host_speed) {
        const uint32_t cost = estimate_kernal_trap_cycles(address);
        cpu.stall_cycles += cost;
        cpu.step_stall_cycles += cost;
    }
    cpu.C = false;
    return_from_subroutine(cpu, memory, address);
    result.handled = true;
    result.implemented = true;
    result.address = address;
    result.name = call->name;
    result.message = "OK";
    return result;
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
