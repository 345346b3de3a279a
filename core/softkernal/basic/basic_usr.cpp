#include "core/softkernal/basic/basic_usr.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "core/cpu/cpu.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/soft_machine_state.h"
#include "core/softkernal/soft_trap_handler.h"

namespace vantrel::softkernal {

namespace {

constexpr uint16_t kFac1 = 0x61;
constexpr uint16_t kUsrVector = 0x0311;
constexpr uint16_t kLinnum = 0x14;  // high byte first here, as BASIC's GIVAYF pair
constexpr uint16_t kIdle = 0xFFF6;
constexpr uint16_t kStackPage = 0x0100;

std::array<uint8_t, 6> read_fac1(Memory& memory) {
    std::array<uint8_t, 6> fac{};
    for (size_t i = 0; i < fac.size(); ++i) fac[i] = memory.read_byte_no_io(uint16_t(kFac1 + i));
    return fac;
}

// The routine runs as part of the calling statement: a BASIC error it
// raises is held until it is back (see write_basic_error).
class UsrCall {
public:
    explicit UsrCall(Memory& memory) : machine_(soft_machine_state(memory)) {
        if (machine_.usr_calls++ == 0) machine_.usr_error.reset();
    }
    ~UsrCall() { --machine_.usr_calls; }
    UsrCall(const UsrCall&) = delete;
    UsrCall& operator=(const UsrCall&) = delete;

    // The error the routine raised, as BASIC names it ("?X ERROR" gives X).
    std::optional<std::string> error() const {
        if (!machine_.usr_error) return std::nullopt;
        std::string name = *machine_.usr_error;
        if (!name.empty() && name.front() == '?') name.erase(0, 1);
        constexpr std::string_view kSuffix = " ERROR";
        if (name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
            name.erase(name.size() - kSuffix.size());
        }
        return name;
    }

private:
    SoftMachineState& machine_;
};

}  // namespace

std::array<uint8_t, 6> encode_fac1(double value) {
    std::array<uint8_t, 6> fac{};
    if (value == 0.0 || !std::isfinite(value)) return fac;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);
    const uint32_t mantissa = uint32_t(fraction * 4294967296.0);
    fac[0] = uint8_t(exponent + 128);
    fac[1] = uint8_t(mantissa >> 24);
    fac[2] = uint8_t(mantissa >> 16);
    fac[3] = uint8_t(mantissa >> 8);
    fac[4] = uint8_t(mantissa);
    fac[5] = value < 0.0 ? 0xFF : 0x00;
    return fac;
}

double decode_fac1(const std::array<uint8_t, 6>& fac) {
    if (fac[0] == 0) return 0.0;
    const uint32_t mantissa = uint32_t(fac[1]) << 24 | uint32_t(fac[2]) << 16 | uint32_t(fac[3]) << 8 | fac[4];
    const double value = std::ldexp(double(mantissa) / 4294967296.0, int(fac[0]) - 128);
    return fac[5] != 0 ? -value : value;
}

double call_basic_usr(Memory& memory, double argument) {
    Cpu* cpu = memory.cpu;
    if (cpu == nullptr) throw BasicError(kErrNotImplemented);
    const uint16_t target = memory.read_word_no_io(kUsrVector);

    const std::array<uint8_t, 6> written = encode_fac1(argument);
    for (size_t i = 0; i < written.size(); ++i) memory.write_byte_no_io(uint16_t(kFac1 + i), written[i]);

    const int32_t whole = argument >= -32768.0 && argument <= 32767.0 ? int32_t(argument) : 0;
    const uint16_t integer = uint16_t(whole);
    cpu->y(uint8_t(integer >> 8));
    cpu->a(uint8_t(integer));
    memory.write_byte_no_io(kLinnum, cpu->y());
    memory.write_byte_no_io(kLinnum + 1, cpu->a());

    // The routine's RTS pulls $FFF5 and so ends on the idle address.
    const uint8_t stack = cpu->SP;
    memory.write_byte_no_io(uint16_t(kStackPage + stack), 0xFF);
    memory.write_byte_no_io(uint16_t(kStackPage + uint8_t(stack - 1)), 0xF5);
    cpu->SP = uint8_t(stack - 2);
    cpu->PC = target;
    // Stepping drops the time the statements before this one charged.
    const uint32_t stall = cpu->stall_cycles;
    const uint32_t step_stall = cpu->step_stall_cycles;
    std::optional<std::string> error;
    {
        const UsrCall call(memory);
        for (uint32_t steps = 0; cpu->PC != kIdle && steps < kUsrStepLimit; ++steps) {
            cpu->step();
            // The master clock, which drives the IRQ input from its sources
            // each cycle, stands still meanwhile: the input follows them
            // here. An interrupt waiting at the call is served once and ends
            // when its handler acknowledges it, as on the machine; a line
            // left up would take it again after every RTI, and the routine
            // would never reach its RTS.
            cpu->set_irq_line(irq_sources_asserted(memory));
        }
        error = call.error();
    }
    cpu->SP = stack;
    cpu->stall_cycles = stall;
    cpu->step_stall_cycles = step_stall;
    if (error) throw BasicError(*error);
    // V2's USR is the floating accumulator as the routine leaves it.
    return decode_fac1(read_fac1(memory));
}

}  // namespace vantrel::softkernal
