// The soft KERNAL runs no 6502 code of its own: at every opcode fetch the
// processor asks whether PC is a ROM entry point emulated here, and if so the
// routine's effect is applied in one step and the fetch skipped.
#include "core/softkernal/soft_trap_handler.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "core/chips/cia.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/machine/cartridge.h"
#include "core/machine/memory.h"
#include "core/machine/reu.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/basic/basic_runtime.h"
#include "core/softkernal/basic/basic_statement_memory.h"
#include "core/softkernal/soft_cpu_flags.h"
#include "core/softkernal/soft_kernal_calls.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_line_input.h"
#include "core/softkernal/soft_rom_routines.h"
#include "core/softkernal/soft_keyboard.h"
#include "core/softkernal/soft_machine_state.h"
#include "core/softkernal/soft_runtime_state.h"

namespace sk = vantrel::softkernal;

namespace {

constexpr uint16_t kIdle = 0xFFF6;
constexpr uint16_t kTxtPtr = 0x007A;
constexpr uint16_t kBasicStartPointer = 0x002B;
constexpr uint16_t kIntegerResult = 0x0014;  // LINNUM $14/$15
constexpr uint16_t kUserRegisters = 0x030C;  // SYS's A, X, Y and status
constexpr uint16_t kImainVector = 0x0302;
constexpr uint16_t kIrqVector = 0x0314;
constexpr uint16_t kBrkVector = 0x0316;
constexpr uint16_t kNmiVector = 0x0318;
constexpr uint8_t kBreakFlag = 0x10;  // B in the pushed status
constexpr uint16_t kJiffyClock = 0x00A0;  // high byte first
constexpr uint32_t kJiffiesPerDay = 5'184'000;
constexpr uint16_t kTextEnd = 0xA000;  // BASIC text never reaches into ROM
constexpr uint32_t kIdlePassStall = 2;  // cycles after the trapped fetch
// The stock $EA31 with no key held, an estimate from its code: UDTIM with
// its STOP-key read (about 65 cycles), the cursor-blink countdown (about 15),
// the cassette-switch test (about 30) and SCNKEY finding no key (about 90),
// with the calls between them; the exit at $EA7E is run as code.
constexpr uint32_t kDefaultIrqWorkCycles = 220;
constexpr uint16_t kIrqExitWithAcknowledge = 0xEA7E;
constexpr uint16_t kInterruptExit = 0xEA81;
constexpr uint16_t kWarmStart = 0xFE66;  // RUN/STOP and RESTORE: vectors, I/O, screen, READY

constexpr uint8_t kJsr = 0x20;
constexpr uint8_t kJmp = 0x4C;

// CHRGET in RAM stands as RTS "SK" from the cold start; a program that puts its
// own routine there is left alone.
constexpr uint8_t kChrgetMarker[3] = {0x60, 0x53, 0x4B};

uint16_t ram_word(Memory& m, uint16_t address) { return m.read_word_no_io(address); }

void set_ram_word(Memory& m, uint16_t address, uint16_t value) { m.write_word_no_io(address, value); }

uint8_t pull(Cpu& cpu, Memory& m) {
    ++cpu.SP;
    return m.ram()[0x0100 | cpu.SP];
}

void push(Cpu& cpu, Memory& m, uint8_t value) {
    m.write_byte_no_io(uint16_t(0x0100 | cpu.SP), value);
    --cpu.SP;
}

// A plain RTS: the pulled address plus one, or the idle loop on an exhausted stack.
void plain_return(Cpu& cpu, Memory& m) {
    if (cpu.SP > 0xFD) {
        cpu.PC = kIdle;
        return;
    }
    const uint8_t low = pull(cpu, m);
    const uint8_t high = pull(cpu, m);
    cpu.PC = uint16_t(((high << 8) | low) + 1);
}

// RTI: status first, then PC. I going from set to clear lets a waiting IRQ
// in only one instruction later: this pass acknowledges and returns at once,
// where the ROM's own handler has many cycles between the two for a line
// still held by another source to settle.
void return_from_interrupt(Cpu& cpu, Memory& m) {
    const bool was_masked = cpu.I;
    cpu.flags(pull(cpu, m));
    if (was_masked && !cpu.I) cpu.irq_delay = true;
    const uint8_t low = pull(cpu, m);
    const uint8_t high = pull(cpu, m);
    cpu.PC = uint16_t((high << 8) | low);
}

// A, X and Y on the stack, as the stock interrupt entries push them.
void push_registers(Cpu& cpu, Memory& m) {
    push(cpu, m, cpu.a());
    push(cpu, m, cpu.x());
    push(cpu, m, cpu.y());
}

void hand_to_user_interrupt(Cpu& cpu, Memory& m, uint16_t vector) {
    push_registers(cpu, m);
    auto& s = runtime_state(m);
    s.user_irq_active = true;
    s.user_irq_stack = cpu.SP;
    cpu.PC = vector;
}

// The VIC-II's interrupt latch is cleared by writing its set bits back.
void acknowledge_vic_latch(Memory& m) {
    if (m.vic == nullptr) return;
    const uint8_t latch = m.vic->read_register(0x19);
    if ((latch & 0x0F) != 0) m.vic->write_register(0x19, latch, true);
}

// Reading the CIAs' interrupt control registers clears them and releases their
// lines. The processor's IRQ input follows at once: the machine drives it
// once a cycle, and the 65816 runs the rest of an interrupted loop within
// that cycle.
void acknowledge_sources(Cpu& cpu, Memory& m) {
    if (m.cia1 != nullptr) m.cia1->read_register(0x0D);
    if (m.cia2 != nullptr) m.cia2->read_register(0x0D);
    cpu.irq_pending = false;
    cpu.nmi_pending = false;
    acknowledge_vic_latch(m);
    if (!irq_sources_asserted(m)) cpu.set_irq_line(false);
}

// The byte CHRGET would see at a text position.
uint8_t text_byte(Memory& m, uint16_t address) { return m.read_byte(address); }

void chrget(Cpu& cpu, Memory& m, bool advance_first) {
    uint16_t position = ram_word(m, kTxtPtr);
    if (advance_first) ++position;
    uint8_t value = text_byte(m, position);
    for (uint32_t guard = 0; value == ' ' && guard < 0x10000; ++guard) value = text_byte(m, ++position);
    set_ram_word(m, kTxtPtr, position);
    cpu.a(value);
    set_chrget_flags(cpu, value);
    plain_return(cpu, m);
}

// Syntax checks (CHKCOM, CHKCLS, CHKOPN and friends) accept what is there:
// one separator is stepped over and no error is raised.
void syntax_check(Cpu& cpu, Memory& m, uint16_t entry) {
    uint16_t position = ram_word(m, kTxtPtr);
    uint8_t value = 0;
    if (position >= kTextEnd) {
        position = kTextEnd;
    } else {
        auto skip_spaces = [&] {
            while (position < kTextEnd && text_byte(m, position) == ' ') ++position;
        };
        skip_spaces();
        if (position < kTextEnd) {
            const uint8_t c = text_byte(m, position);
            if (c == ',' || c == ')' || c == '(') ++position;
            skip_spaces();
        }
        value = position < kTextEnd ? text_byte(m, position) : 0;
    }
    set_ram_word(m, kTxtPtr, position);
    set_chrget_flags(cpu, value);
    return_from_subroutine(cpu, m, entry);
}

// Decimal digits at TXTPTR after spaces and commas; the value and where the
// scan ended. `modulo_byte` keeps only the low eight bits as BASIC's GETBYT.
struct ScannedNumber {
    uint32_t value = 0;
    uint16_t position = 0;
};

ScannedNumber scan_number(Memory& m, bool modulo_byte) {
    ScannedNumber result;
    uint16_t position = ram_word(m, kTxtPtr);
    if (position >= kTextEnd) return {0, kTextEnd};
    while (position < kTextEnd && (text_byte(m, position) == ' ' || text_byte(m, position) == ',')) ++position;
    while (position < kTextEnd) {
        const uint8_t c = text_byte(m, position);
        if (c < '0' || c > '9') break;
        const uint32_t digit = uint32_t(c - '0');
        result.value = modulo_byte ? (result.value * 10 + digit) & 0xFF : std::min<uint32_t>(result.value * 10 + digit, 65535);
        ++position;
    }
    if (position >= kTextEnd) return {0, kTextEnd};
    result.position = position;
    return result;
}

void read_unsigned_integer(Cpu& cpu, Memory& m, uint16_t entry) {
    const ScannedNumber number = scan_number(m, false);
    set_ram_word(m, kIntegerResult, uint16_t(number.value));
    set_ram_word(m, kTxtPtr, number.position);
    cpu.a(uint8_t(number.value >> 8));
    cpu.x(uint8_t(number.value));
    cpu.y(uint8_t(number.value));
    cpu.Z = number.value == 0;
    cpu.N = number.value > 32767;
    cpu.C = false;
    return_from_subroutine(cpu, m, entry);
}

void read_byte_value(Cpu& cpu, Memory& m, uint16_t entry) {
    const ScannedNumber number = scan_number(m, true);
    m.write_byte_no_io(kIntegerResult, uint8_t(number.value));
    m.write_byte_no_io(kIntegerResult + 1, 0);
    set_ram_word(m, kTxtPtr, number.position);
    cpu.x(uint8_t(number.value));
    set_nz(cpu, uint8_t(number.value));
    cpu.C = false;
    return_from_subroutine(cpu, m, entry);
}

void print_string_zero_terminated(Cpu& cpu, Memory& m, uint16_t entry) {
    const uint16_t start = uint16_t(cpu.a() | (cpu.y() << 8));
    std::string text;
    for (uint16_t i = 0; i < 256; ++i) {
        const uint8_t c = m.read_byte(uint16_t(start + i));
        if (c == 0) break;
        text += char(c);
    }
    sk::basic_print_text(m, text, false);
    return_from_subroutine(cpu, m, entry);
}

// Machine code took BASIC back to its READY or main loop (a loader's JMP
// $E37B, or a RUN it starts itself): a program that started that code is
// over, and does not go on behind its SYS.
void end_basic_run(Memory& m) {
    auto& s = runtime_state(m);
    s.program_running = false;
    s.resume_valid = false;
}

// A program jumped into BASIC's main or statement loop: start its machine code
// behind a SYS line directly, else RUN the BASIC program, else follow IMAIN.
void enter_basic_loop(Cpu& cpu, Memory& m) {
    end_basic_run(m);
    if (const auto stub = scan_for_obfuscated_sys_stub(m)) {
        apply_basic_sys_context(cpu, m, SoftSysTarget{stub->address, stub->text_position, true});
        return;
    }
    const auto program = sk::decode_loaded_basic_program(m);
    if (program && !program->empty()) {
        runtime_state(m).program_lines = *program;
        sk::write_ready_prompt(m);
        queue_direct_basic_command(m, "RUN\n");
        cpu.PC = kIdle;
        return;
    }
    const uint16_t imain = ram_word(m, kImainVector);
    const uint8_t high = uint8_t(imain >> 8);
    if (imain != 0xA483 && high >= 0x01 && high <= 0xCF) {
        const uint8_t first = m.read_byte_no_io(imain);
        if (first != 0x00 && first != 0x02) {
            cpu.PC = imain;
            return;
        }
    }
    cpu.PC = kIdle;
}

// Stock targets of a vector and of a JMP or JSR a program put behind it: any
// of them leaves the work to the soft KERNAL.
std::optional<uint16_t> installed_vector(Memory& m, uint16_t pointer, std::initializer_list<uint16_t> stock,
                                         std::initializer_list<uint16_t> stock_jumps) {
    const uint16_t vector = ram_word(m, pointer);
    for (uint16_t target : stock) {
        if (vector == target) return std::nullopt;
    }
    if (vector <= 0x0800) {
        const uint8_t first = m.read_byte_no_io(vector);
        if (first == 0x00 || first == 0x02) return std::nullopt;
        if (first == kJmp || first == kJsr) {
            const uint16_t operand = m.read_word_no_io(uint16_t(vector + 1));
            for (uint16_t target : stock_jumps) {
                if (operand == target) return std::nullopt;
            }
        }
    }
    return vector;
}

// BRK comes in on the IRQ vector: the status byte the processor pushed has B
// set, and the KERNAL's entry sends it through $0316 with A, X and Y pushed
// (the default vector leads to the warm start at READY).
void irq_entry(Cpu& cpu, Memory& m) {
    if ((m.ram()[0x0100 | uint8_t(cpu.SP + 1)] & kBreakFlag) != 0) {
        hand_to_user_interrupt(cpu, m, ram_word(m, kBrkVector));
        return;
    }
    if (const auto vector = installed_irq_vector(m)) {
        hand_to_user_interrupt(cpu, m, *vector);
        return;
    }
    acknowledge_sources(cpu, m);
    execute_default_irq_tasks(m);
    return_from_interrupt(cpu, m);
}

// "CBM80" at $8004: a cartridge (or a RAM image) with its own starts.
constexpr uint8_t kCbm80[5] = {0xC3, 0xC2, 0xCD, 0x38, 0x30};

// The stock NMI routine ($FE47). Reading CIA 2's interrupt control register
// releases its line and tells its interrupt (bit 7) from RESTORE's; CIA 1 and
// the VIC-II keep what they latched for the next IRQ. CIA 2's interrupt only
// ends. RESTORE hands a cartridge signed CBM80 its warm start at ($8002), with
// A, X and Y pushed as the ROM pushes them; with RUN/STOP held it restarts the
// screen and BASIC at READY ($FE66); else it ends.
void stock_nmi_routine(Cpu& cpu, Memory& m) {
    const bool from_cia2 = m.cia2 != nullptr && (m.cia2->read_register(0x0D) & 0x80) != 0;
    cpu.nmi_pending = false;
    if (!from_cia2) {
        bool signed_cart = true;
        for (uint16_t i = 0; i < 5 && signed_cart; ++i) signed_cart = m.read_byte(uint16_t(0x8004 + i)) == kCbm80[i];
        if (signed_cart) {
            push_registers(cpu, m);
            cpu.PC = uint16_t(m.read_byte(0x8002) | (m.read_byte(0x8003) << 8));
            return;
        }
        if (soft_stop_key_down(m)) {
            cpu.PC = kWarmStart;
            return;
        }
    }
    return_from_interrupt(cpu, m);
}

void nmi_entry(Cpu& cpu, Memory& m) {
    if (const auto vector = installed_nmi_vector(m)) {
        cpu.PC = *vector;
        return;
    }
    stock_nmi_routine(cpu, m);
}

// $EA31: the KERNAL's interrupt work, reached through $0314 from the entry
// at $FF48 or chained to by a program's own routine, whose registers the
// entry pushed; it ends in the exit at $EA7E, which acknowledges CIA 1 and
// pulls them. A raster interrupt left latched would come straight back, so
// the VIC-II's latch is cleared too.
void default_irq_routine(Cpu& cpu, Memory& m) {
    acknowledge_vic_latch(m);
    execute_default_irq_tasks(m);
    if (!runtime_state(m).host_speed) {
        cpu.stall_cycles += kDefaultIrqWorkCycles;
        cpu.step_stall_cycles += kDefaultIrqWorkCycles;
    }
    cpu.PC = kIrqExitWithAcknowledge;
}

void restore_basic_vectors(Cpu& cpu, Memory& m) {
    constexpr uint16_t kVectors[] = {0xE38B, 0xA483, 0xA57C, 0xA71A, 0xA7E4, 0xAE86};
    for (size_t i = 0; i < std::size(kVectors); ++i) set_ram_word(m, uint16_t(0x0300 + 2 * i), kVectors[i]);
    cpu.x(0xFF);
    return_from_subroutine(cpu, m, 0xE453);
}

// The idle loop's work besides waiting: a program's text dropped or a
// direct SYS ended, or the next statement of a running program or of a
// typed line; true when a statement entered machine code. Out of line, so
// the idle loop's wait stays short.
[[gnu::noinline]] bool idle_work(Cpu& cpu, Memory& m, Loader* loader, SoftRuntimeState& s) {
    // Outside a run the text program is dropped so a change in RAM (a LOAD,
    // a POKE) is seen by the next edit or LIST; a running program's runner
    // checks RAM itself and keeps its lines.
    if (!s.program_running) {
        if (!s.program_lines.empty()) s.program_lines.clear();
        if (sk::take_direct_sys_return(m, cpu)) sk::write_ready_prompt(m);
    }
    if (s.program_running && !s.awaiting_input) {
        sk::run_one_basic_statement(m, &cpu, loader);
        if (cpu.PC != kIdle) return true;
    } else if (sk::direct_line_waiting(m)) {
        // A typed line keeps the pace of a program line: its statements
        // follow one another as each one's time is spent, not a portion a
        // frame.
        sk::continue_direct_line(m, &cpu, loader, 1);
        if (cpu.PC != kIdle) return true;
    }
    return false;
}

// The idle loop: interrupts on and the running program advanced. A pending
// interrupt lets the fetch go on so the processor takes it from here.
// `repeatable`: no loaded cartridge and no REU, so nothing but the processor and
// the host can bank the KERNAL out or change what this pass looks at.
bool idle(Cpu& cpu, Memory& m, Loader* loader, bool repeatable) {
    SoftMachineState& machine = soft_machine_state(m);
    // Before the loop's CLI: the status is the routine's own.
    if (machine.sys_registers_pending) [[unlikely]] sk::take_sys_registers(m, cpu);
    cpu.I = false;
    auto& s = machine.runtime;
    // At READY nothing of the work is due: no lines kept, no SYS pending.
    const bool nothing_due =
        !s.program_running && !s.direct_running && s.program_lines.empty() && !machine.direct_sys_pending;
    if (!nothing_due && idle_work(cpu, m, loader, s)) return true;  // a statement entered machine code
    if (cpu.irq_pending || cpu.nmi_pending) return false;
    if (cpu.stall_cycles == 0) {
        // An idle pass costs what the stub ROM's JMP $FFF6 costs (3 cycles),
        // so the idle machine does not ask the runtime state every cycle.
        cpu.stall_cycles = cpu.step_stall_cycles = kIdlePassStall;
        // At READY the next pass does the same, until the processor fetches
        // elsewhere (an interrupt) or the host steps in.
        if (nothing_due && repeatable && m.reu == nullptr) {
            cpu.trap_repeat_pc = kIdle;
            cpu.trap_repeat_stall = kIdlePassStall;
        }
    }
    return true;
}

bool ultimax_cartridge_answers(Memory& m, uint16_t pc) {
    const Cartridge* cart = m.cartridge;
    if (cart == nullptr || !cart->loaded || !cart->is_enabled()) return false;
    if (!(cart->exrom != 0 && cart->game == 0)) return false;
    if (!((pc >= 0x8000 && pc <= 0x9FFF) || pc >= 0xE000)) return false;
    return (cart->read(pc) & 0x100) != 0;
}

bool handle_fixed_entry(Cpu& cpu, Memory& m, Loader* loader, uint16_t pc) {
    switch (pc) {
        case 0x0073:
        case 0x0079: {
            const uint8_t* ram = m.ram();
            if (ram[0x73] != kChrgetMarker[0] || ram[0x74] != kChrgetMarker[1] || ram[0x75] != kChrgetMarker[2]) {
                return false;
            }
            chrget(cpu, m, pc == 0x0073);
            return true;
        }
        case 0xA480:
        case 0xA7AE:
            enter_basic_loop(cpu, m);
            return true;
        case 0xA483:
        case 0xE37B:
        case 0xE386:
        case 0xE5CD:
            end_basic_run(m);
            cpu.PC = kIdle;
            return true;
        case 0xA659:
            sk::clear_basic_variables_and_files(m, loader);
            set_ram_word(m, kTxtPtr, uint16_t(ram_word(m, kBasicStartPointer) - 1));
            return_from_subroutine(cpu, m, pc);
            return true;
        case 0xA857:
        case 0xB37D:
            sk::write_basic_error(m, basic_error_message(cpu.x()));
            cpu.PC = kIdle;
            return true;
        case 0xAEF7:
        case 0xAEFD:
        case 0xAEFF:
        case 0xAF08:
        case 0xAF15:
            syntax_check(cpu, m, pc);
            return true;
        case 0xB1AA:
        case 0xB7EB:
            read_unsigned_integer(cpu, m, pc);
            return true;
        case 0xB1D1:
            m.write_byte_no_io(kIntegerResult, cpu.y());
            m.write_byte_no_io(kIntegerResult + 1, cpu.a());
            cpu.Z = cpu.a() == 0 && cpu.y() == 0;
            cpu.N = (cpu.a() & 0x80) != 0;
            cpu.C = false;
            return_from_subroutine(cpu, m, pc);
            return true;
        case 0xB3A2:
        case 0xB3B3:
            print_string_zero_terminated(cpu, m, pc);
            return true;
        case 0xB749:
        case 0xB79E:
        case 0xB7F7:
            read_byte_value(cpu, m, pc);
            return true;
        case 0xBDCD:
            sk::basic_print_text(m, std::to_string(cpu.x() + 256u * cpu.a()), false);
            return_from_subroutine(cpu, m, pc);
            return true;
        case 0xE000:
        case 0xFCE2:
            trap_reset_entry(cpu, m);
            return true;
        case 0xE006:
            irq_entry(cpu, m);
            return true;
        case 0xE009:
            nmi_entry(cpu, m);
            return true;
        case 0xFE47:
            // The stock NMI routine, which a program's handler chains to:
            // jumping back to that handler would loop.
            stock_nmi_routine(cpu, m);
            return true;
        case 0xE3BF:
        case 0xE422:
        case 0xE440:
            return_from_subroutine(cpu, m, pc);
            return true;
        case 0xE453:
            restore_basic_vectors(cpu, m);
            return true;
        case 0xEA31:
            default_irq_routine(cpu, m);
            return true;
        case 0xFEBC:
            // The NMI exit is the same code as the IRQ exit at $EA81: it
            // restores the registers and returns, acknowledging nothing.
            cpu.PC = kInterruptExit;
            return true;
        case kIdle:
            return idle(cpu, m, loader, false);
        default:
            return false;
    }
}

}  // namespace

const std::string& basic_error_message(int number) {
    static const std::array<std::string, 30> kMessages = {
        "?SYNTAX ERROR",
        "?TOO MANY FILES ERROR",
        "?FILE OPEN ERROR",
        "?FILE NOT OPEN ERROR",
        "?FILE NOT FOUND ERROR",
        "?DEVICE NOT PRESENT ERROR",
        "?NOT INPUT FILE ERROR",
        "?NOT OUTPUT FILE ERROR",
        "?MISSING FILE NAME ERROR",
        "?ILLEGAL DEVICE NUMBER ERROR",
        "?NEXT WITHOUT FOR ERROR",
        "?SYNTAX ERROR",
        "?RETURN WITHOUT GOSUB ERROR",
        "?OUT OF DATA ERROR",
        "?ILLEGAL QUANTITY ERROR",
        "?OVERFLOW ERROR",
        "?OUT OF MEMORY ERROR",
        "?UNDEF'D STATEMENT ERROR",
        "?BAD SUBSCRIPT ERROR",
        "?REDIM'D ARRAY ERROR",
        "?DIVISION BY ZERO ERROR",
        "?ILLEGAL DIRECT ERROR",
        "?TYPE MISMATCH ERROR",
        "?STRING TOO LONG ERROR",
        "?FILE DATA ERROR",
        "?FORMULA TOO COMPLEX ERROR",
        "?CAN'T CONTINUE ERROR",
        "?UNDEF'D FUNCTION ERROR",
        "?VERIFY ERROR",
        "?LOAD ERROR",
    };
    return kMessages[number >= 1 && number <= 29 ? size_t(number) : 0];
}

bool irq_sources_asserted(const Memory& m) {
    return (m.vic != nullptr && m.vic->irq_asserted()) || (m.cia1 != nullptr && m.cia1->interrupt_asserted()) ||
           (m.reu != nullptr && m.reu->irq_asserted());
}

uint32_t estimate_kernal_trap_cycles(uint16_t address) {
    switch (address) {
        case 0xF49E: case 0xF4A5: case 0xFFD5: case 0xFFD8: return 8000;
        case 0xFF87: return 1500;
        case 0xFF81: case 0xFF84: return 500;
        case 0xFFC0: case 0xFFC3: return 200;
        case 0xFFC6: case 0xFFC9: case 0xFFD2: return 150;
        case 0xF157: case 0xF15B: case 0xFFCC: case 0xFFCF: case 0xFFE7: return 100;
        case 0xFFE4: return 80;
        case 0xFFE1: case 0xFFF0: return 60;
        case 0xFF8A: case 0xFFBA: case 0xFFBD: return 40;
        default: return 50;
    }
}

SoftReturnTarget capture_subroutine_return_target(uint8_t stack_pointer, const Memory& m, uint16_t expected_target) {
    if (stack_pointer > 0xFD) return SoftReturnTarget{kIdle, stack_pointer};
    const uint8_t sp = uint8_t(stack_pointer + 2);
    const uint8_t low = m.ram()[0x0100 | uint8_t(stack_pointer + 1)];
    const uint8_t high = m.ram()[0x0100 | sp];
    const uint16_t pulled = uint16_t((high << 8) | low);
    const bool jsr_to_target =
        m.read_byte_no_io(pulled) == kJsr && m.read_word_no_io(uint16_t(pulled + 1)) == expected_target;
    return SoftReturnTarget{uint16_t(pulled + (jsr_to_target ? 3 : 1)), sp};
}

void return_from_subroutine(Cpu& cpu, Memory& m, uint16_t expected_target) {
    const SoftReturnTarget back = capture_subroutine_return_target(cpu.SP, m, expected_target);
    cpu.PC = back.pc;
    cpu.SP = back.sp;
}

void apply_basic_sys_context(Cpu& cpu, Memory& m, const SoftSysTarget& target) {
    const uint8_t* ram = m.ram();
    cpu.a(ram[kUserRegisters]);
    cpu.x(ram[kUserRegisters + 1]);
    cpu.y(ram[kUserRegisters + 2]);
    const uint8_t status = ram[kUserRegisters + 3];
    cpu.C = status & 0x01;
    cpu.Z = status & 0x02;
    cpu.I = status & 0x04;
    cpu.D = status & 0x08;
    cpu.V = status & 0x40;
    cpu.N = status & 0x80;
    // The routine's final RTS pulls $FFF5 and lands on the idle loop,
    // which keeps the registers it returns with.
    cpu.SP = 0xF6;
    m.write_byte_no_io(0x01F7, 0xF5);
    m.write_byte_no_io(0x01F8, 0xFF);
    sk::expect_sys_registers(m);
    if (target.has_txtptr) set_ram_word(m, kTxtPtr, target.txtptr);
    cpu.PC = target.pc;
}

void increment_jiffy_clock(Memory& m) {
    const uint8_t* ram = m.ram();
    uint32_t value = (uint32_t(ram[kJiffyClock]) << 16) | (uint32_t(ram[kJiffyClock + 1]) << 8) | ram[kJiffyClock + 2];
    ++value;
    if (value >= kJiffiesPerDay) value = 0;
    m.write_byte_no_io(kJiffyClock, uint8_t(value >> 16));
    m.write_byte_no_io(kJiffyClock + 1, uint8_t(value >> 8));
    m.write_byte_no_io(kJiffyClock + 2, uint8_t(value));
}

void execute_default_irq_tasks(Memory& m) {
    increment_jiffy_clock(m);
    scan_keyboard_matrix_and_populate_buffer(m);
    SoftScreenEditor::tick_cursor(m);
}

std::optional<uint16_t> installed_irq_vector(Memory& m) {
    return installed_vector(m, kIrqVector, {0x0000, 0xE006, 0xEA31, 0xFFF6, 0xFFFF}, {0xE006, 0xEA31, 0xFF48});
}

std::optional<uint16_t> installed_nmi_vector(Memory& m) {
    return installed_vector(m, kNmiVector, {0x0000, 0xE006, 0xE009, 0xFE47, 0xFFF6, 0xFFFF},
                            {0xE006, 0xE009, 0xFE43, 0xFE47});
}

void trap_reset_entry(Cpu& cpu, Memory& m) {
    sk::forget_direct_sys(m);
    const bool simons = runtime_state(m).simons_basic_at_start;
    const bool classic = runtime_state(m).classic_colours;
    SoftKernalRuntime::cold_start(m, simons, classic);

    const Cartridge* cart = m.cartridge;
    if (cart != nullptr && cart->loaded && cart->is_enabled()) {
        bool signed_cart = true;
        for (uint16_t i = 0; i < 5 && signed_cart; ++i) {
            const uint16_t bus = cart->read(uint16_t(0x8004 + i));
            signed_cart = (bus & 0x100) != 0 && uint8_t(bus) == kCbm80[i];
        }
        const uint16_t low = cart->read(0x8000);
        const uint16_t high = cart->read(0x8001);
        if (signed_cart && (low & 0x100) != 0 && (high & 0x100) != 0) {
            const uint16_t start = uint16_t(uint8_t(low) | (uint8_t(high) << 8));
            if (start >= 0x0001 && start <= 0xFFFE) {
                cpu.PC = start;
                return;
            }
        }
    }
    const uint8_t* ram = m.ram();
    bool signed_ram = true;
    for (uint16_t i = 0; i < 5; ++i) signed_ram = signed_ram && ram[0x8004 + i] == kCbm80[i];
    const uint16_t start = ram_word(m, 0x8000);
    if (signed_ram && start != 0x0000 && start != 0xFFFF) {
        cpu.PC = start;
        return;
    }
    cpu.PC = kIdle;
}

namespace {

// Every entry but the idle loop's, out of line so that the idle pass (most
// of an idle machine's traps) sets up no frame for the calls in here.
[[gnu::noinline]] bool trap_other_entry(Cpu& cpu, Memory& m, Loader* loader, uint16_t pc) {
    // Outside the ROM areas only CHRGET and CHRGOT are entry points; this is
    // the common case.
    if (!softkernal_traps_at(pc)) return false;
    if (pc < 0xA000) return handle_fixed_entry(cpu, m, loader, pc);
    if (pc < 0xC000 && m.basic_area_ram) return false;
    if (pc >= 0xE000 && (m.kernal_area_ram || ultimax_cartridge_answers(m, pc))) return false;
    if (pc == kLineInputWait) return soft_line_input_wait(cpu, m);
    if (handle_fixed_entry(cpu, m, loader, pc)) return true;
    if (pc >= 0xE000) {
        // The dispatch looks the call up itself and handles nothing else.
        const SoftKernalDispatchResult result = dispatch_softkernal_call(pc, cpu, m, loader);
        if (result.handled) {
            if (!runtime_state(m).host_speed) {
                const uint32_t cost = estimate_kernal_trap_cycles(pc);
                cpu.stall_cycles += cost;
                cpu.step_stall_cycles += cost;
            }
            return true;
        }
    }
    // The inner routines, and the error for what the generated ROM lacks.
    return serve_soft_rom_routine(cpu, m, loader, pc);
}

// The idle pass with a cartridge plugged in, whose ultimax ROM may answer
// at the idle loop's address; out of line, so the plain pass only jumps on.
[[gnu::noinline]] bool idle_beside_cartridge(Cpu& cpu, Memory& m, Loader* loader) {
    if (ultimax_cartridge_answers(m, kIdle)) return false;
    return idle(cpu, m, loader, false);
}

}  // namespace

bool handle_softkernal_cpu_trap(Cpu& cpu, Memory& m, Loader* loader) {
    if (m.rom_profile != rom_profiles::SoftKernal) return false;
    const uint16_t pc = cpu.PC;
    // The idle loop is most of the fetches here.
    if (pc == kIdle) {
        if (m.kernal_area_ram) return false;
        // An empty cartridge (the platform layer keeps one plugged in) answers nothing.
        if (m.cartridge != nullptr && m.cartridge->loaded) return idle_beside_cartridge(cpu, m, loader);
        return idle(cpu, m, loader, true);
    }
    return trap_other_entry(cpu, m, loader, pc);
}
