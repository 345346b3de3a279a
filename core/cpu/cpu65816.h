#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/cpu/cpu.h"

// The SuperCPU's WDC 65C816: 16-bit accumulator and index registers, 24-bit
// addresses (a bank byte and a 16-bit address), a 6502 emulation mode and a
// native mode. It keeps the Cpu fields, interrupt inputs and hooks, and
// replaces the 6510 engine with its own: an instruction of N cycles fetches
// its opcode in the first, may make one early bus access in each of the
// cycles between, and runs its whole operation in the last.
//
// The base's 8-bit A, X, Y and SP hold copies of the low bytes of the 16-bit
// registers after every instruction, so code that only knows the Cpu
// interface (traps, loader, saved states) sees the low bytes.
class Cpu65816 : public Cpu {
public:
    // What a bus access is, as the bank-aware bus callables see it. A dummy
    // read is an internal cycle on the chip's bus (neither VDA nor VPA).
    enum class BusKind : uint8_t { Code, Data, DummyRead, Write };
    // The bank-aware bus: when set, every access goes here instead of to the
    // Memory, with the bank, the 16-bit address and the kind of access.
    using BankRead = std::function<uint8_t(uint8_t bank, uint16_t address, BusKind kind)>;
    using BankWrite = std::function<void(uint8_t bank, uint16_t address, uint8_t value)>;

    Cpu65816();
    ~Cpu65816() override;

    // Registers and modes.
    uint16_t accumulator = 0;  // C: A is its low byte, B its high byte
    uint16_t x_index = 0;
    uint16_t y_index = 0;
    uint16_t direct_page = 0;
    uint16_t stack_pointer16 = 0x01FD;
    uint8_t program_bank = 0;  // PBR: bank of every instruction fetch
    uint8_t data_bank = 0;     // DBR: bank of absolute and indirect data
    bool emulation_mode = true;
    bool accumulator_is_8bit = true;  // m
    bool index_is_8bit = true;        // x
    // The machine's SuperCPU switches (speed, accurate timing, firmware in
    // ROM); they survive a reset.
    bool supercpu_fast_mode_flag = false;
    bool supercpu_accurate_timing_flag = false;
    bool supercpu_rom_backed_flag = false;

    // Progress record of the instruction under way in cycle-by-cycle
    // execution: the latches of the early accesses and what the last cycle
    // needs of them.
    bool instruction_active = false;
    bool servicing_interrupt = false;
    bool interrupt_is_nmi = false;
    bool operation_done = false;
    bool final_cycle_stalled = false;
    bool pointer_latched = false;
    bool data_latched = false;
    uint8_t opcode = 0;
    uint8_t pointer_latch_mask = 0;  // bits 0-2: low, middle, bank byte read early
    uint8_t data_latch_mask = 0;     // bit 0: low data byte, bit 1: high data byte
    uint8_t move_byte = 0;
    uint16_t latched_data = 0;
    uint32_t pointer_latch = 0;
    uint16_t instruction_pc = 0;
    uint8_t operand_count = 0;
    std::array<uint8_t, 3> prefetched_operands{};
    uint8_t prefetch_mask = 0;
    uint32_t micro_op_index = 0;
    // Wait-state bookkeeping of the SuperCPU's memory.
    uint32_t wait_cycles_left = 0;
    uint32_t instruction_cycles = 0;
    uint32_t cycle_index = 0;
    uint32_t pending_wait_cycles = 0;
    bool wait_accounting = false;
    int64_t last_simm_address = -1;
    uint32_t slice_overrun = 0;

    BankRead bank_read;
    BankWrite bank_write;

    // Status byte: bits 4 and 5 are x and m in native mode, 1 in emulation mode.
    uint8_t make_status_byte() const;
    void apply_status_from_byte(uint8_t value);

    // Memory access with the 65816's address forming and wrap rules.
    uint8_t read_u8(uint16_t address);
    uint8_t read_u8_bank(uint8_t bank, uint16_t address);
    uint8_t read_code_u8(uint16_t address);
    uint16_t read_code_u16(uint16_t address);
    uint32_t read_code_u24(uint16_t address);
    uint16_t read_u16(uint16_t address);
    void write_u8(uint16_t address, uint8_t value);
    void write_u8_bank(uint8_t bank, uint16_t address, uint8_t value);
    uint16_t read_dp_indirect_u16(uint8_t offset);
    uint16_t read_dp_indexed_indirect_u16(uint8_t offset, uint16_t index);
    uint32_t read_dp_u24(uint8_t offset);
    void push8(uint8_t value);
    uint8_t pop8();

    // One whole instruction; PC holds the opcode's address on entry. Writes
    // the instruction's length in cycles through `cycles`.
    void handle_65816_opcode(uint8_t op, uint32_t* cycles);
    // The early access of one intermediate cycle of the instruction under way.
    void execute_intermediate_micro_op();
    // IRQ or NMI entry; writes its length in cycles (7 or 8).
    void service_pending_interrupt(bool nmi, uint32_t* cycles);

    // Whole instructions for one machine cycle at 20 MHz: a budget of
    // processor cycles, with what the last slice overran taken off first.
    // Returns the processor cycles spent.
    uint32_t execute_slice(uint32_t budget);
    // The SuperCPU's wait cycles of one access, charged while
    // wait_accounting is set. The code-fetch flag marks opcode and operand
    // bytes. Nothing is charged below 20 MHz or without the SuperCPU map.
    void note_fast_access_wait(uint8_t bank, uint16_t address, bool is_write, bool is_code_fetch);
    // The final cycle of a store to I/O waits one cycle (once); at 20 MHz
    // with accurate timing a read of I/O waits while the VIC-II holds the bus.
    bool should_stall_fast_accurate_final_micro_op() const;
    // The host traps at the next opcode: the soft KERNAL, the KERNAL's LOAD
    // at $FFD5 and the serial-bus routines, in bank 0 only. True when one
    // took the instruction over.
    bool check_supercpu_drive_traps();
    // Takes what host code changed through the base's 8-bit view (A, X, Y,
    // SP) into the 16-bit registers; S stays in page 1 in emulation mode.
    // Asked at every instruction start, so the unchanged case stays inline.
    void take_base_registers() {
        if (((A ^ accumulator) | (X ^ x_index) | (Y ^ y_index) | (SP ^ stack_pointer16)) & 0xFF) [[unlikely]]
            adopt_base_registers();
    }

    // Clears the progress record (and `stalled`).
    void clear_progress();
    // Copies the low bytes of C, X, Y and S into the base's A, X, Y and SP.
    void mirror_registers();

    const char* backend_name() const override { return "65816"; }
    bool is_65816_backend() const override { return true; }
    void set_supercpu_fast_mode(bool on) override { supercpu_fast_mode_flag = on; }
    // The speed switch, unless either of the memory's 1 MHz switches is on.
    bool supercpu_fast_mode() const override;
    uint32_t supercpu_cycles_per_tick() const override;
    void set_supercpu_accurate_timing(bool on) override { supercpu_accurate_timing_flag = on; }
    bool supercpu_accurate_timing() const override { return supercpu_accurate_timing_flag; }
    void set_supercpu_rom_backed(bool on) override { supercpu_rom_backed_flag = on; }
    bool supercpu_rom_backed() const override { return supercpu_rom_backed_flag; }
    bool supercpu_native_mode() const override { return !emulation_mode; }
    bool debug_emulation_mode() const override { return emulation_mode; }
    bool debug_accumulator_is_8bit() const override { return accumulator_is_8bit; }
    bool debug_index_is_8bit() const override { return index_is_8bit; }
    uint8_t debug_program_bank() const override { return program_bank; }
    uint8_t debug_data_bank() const override { return data_bank; }
    uint16_t debug_direct_page() const override { return direct_page; }
    uint16_t debug_accumulator() const override { return accumulator; }
    uint16_t debug_x_index() const override { return x_index; }
    uint16_t debug_y_index() const override { return y_index; }
    uint16_t debug_stack_pointer16() const override { return stack_pointer16; }
    void debug_set_emulation_mode(bool on) override;
    void debug_set_accumulator_is_8bit(bool on) override;
    void debug_set_index_is_8bit(bool on) override;
    void debug_set_program_bank(uint8_t bank) override { program_bank = bank; }
    void debug_set_data_bank(uint8_t bank) override { data_bank = bank; }
    void debug_set_direct_page(uint16_t value) override { direct_page = value; }
    void debug_set_accumulator(uint16_t value) override;
    void debug_set_x_index(uint16_t value) override;
    void debug_set_y_index(uint16_t value) override;
    void debug_set_stack_pointer16(uint16_t value) override;
    // One processor cycle in cycle mode; true when an instruction or an
    // interrupt entry completed in it.
    bool execute_cycle() override;
    bool last_execute_cycle_stalled() const override { return stalled; }
    void reset() override;
    void clear_in_flight_state() override;
    bool inside_instruction() const override { return instruction_active; }
    // The 65816 runs its interrupt entries inside its instructions.
    int interrupt_entry_step(bool& nmi) const override {
        nmi = false;
        return -1;
    }
    uint8_t a() const override { return A; }
    void a(uint8_t value) override;
    uint8_t x() const override { return X; }
    void x(uint8_t value) override;
    uint8_t y() const override { return Y; }
    void y(uint8_t value) override;

protected:
    // The soft KERNAL's trap in bank 0, with the register view taken over
    // afterwards.
    bool softkernal_trap() override;

private:
    // Where a datum lies and where its high byte follows: direct-page and
    // stack accesses stay in bank 0, absolute and indirect ones in their
    // bank, and the long modes may carry into the next bank.
    enum class Wrap : uint8_t { Bank0, InBank, Linear };
    struct Ea {
        uint8_t bank = 0;
        uint16_t address = 0;
        Wrap wrap = Wrap::Bank0;
    };

    uint8_t bus_read(uint8_t bank, uint16_t address, BusKind kind);
    void bus_write(uint8_t bank, uint16_t address, uint8_t value);
    void dummy_read(uint8_t bank, uint16_t address);
    bool effectively_fast() const { return supercpu_fast_mode(); }
    bool latches_live() const { return instruction_active && !servicing_interrupt; }
    uint16_t index_x() const { return index_is_8bit ? uint16_t(x_index & 0xFF) : x_index; }
    uint16_t index_y() const { return index_is_8bit ? uint16_t(y_index & 0xFF) : y_index; }
    uint16_t dp_indexed(uint8_t d, uint16_t index) const;
    void enter_emulation_mode();
    void set_stack(uint16_t value);

    // Operands and data. take_* read the operand bytes after the opcode and
    // leave PC past them.
    enum class Mode : uint8_t {
        Dp, DpX, DpY, Sr, DpInd, DpIndY, DpXInd, SrIndY, DpLong, DpLongY, Abs, AbsX, AbsY, Long, LongX,
    };
    Ea take_operand(Mode mode, Wrap long_wrap = Wrap::Linear);
    // The address of an addressing mode's datum, formed as the instruction
    // forms it; code(a) gives the operand byte at a and data(a) a bank-0
    // byte, each asked in the instruction's bus order.
    template <class Code, class Data>
    Ea form_operand(Mode mode, uint16_t at, Code&& code, Data&& data, Wrap long_wrap) const;
    static uint16_t operand_length(Mode mode) { return mode >= Mode::Long ? 3 : mode >= Mode::Abs ? 2 : 1; }
    template <class Data>
    uint16_t dp_indirect_u16(uint8_t offset, Data&& data) const;
    template <class Data>
    uint16_t dp_indexed_indirect_u16(uint8_t offset, uint16_t index, Data&& data) const;
    template <class Data>
    uint32_t dp_u24(uint8_t offset, Data&& data) const;
    // The memory operand's mode of the accumulator operations and of the
    // other instructions that read or store through an address.
    static bool is_alu_opcode(uint8_t op);
    static Mode alu_operand_mode(uint8_t op);
    static Mode memory_operand_mode(uint8_t op);
    uint16_t take_immediate(bool wide);
    uint8_t read_ea(const Ea& ea);
    void write_ea(const Ea& ea, uint8_t value);
    static Ea next_ea(const Ea& ea);
    uint16_t load(const Ea& ea, bool wide);
    void store(const Ea& ea, uint16_t value, bool wide);
    void push16(uint16_t value);
    uint16_t pop16();

    // Operations in a width.
    void set_nz(uint16_t value, bool wide);
    void set_accumulator(uint16_t value);
    void set_index(uint16_t& reg, uint16_t value);
    uint16_t add_decimal_or_binary(uint16_t a, uint16_t b, bool wide, bool subtract);
    void compare(uint16_t reg, uint16_t datum, bool wide);
    uint16_t shift(uint8_t op, uint16_t value, bool wide);
    void run_alu_opcode(uint8_t op);
    void read_modify_write(uint8_t op, Mode mode);
    void block_move(int step);
    void software_interrupt(uint16_t native_vector, uint16_t emulation_vector);
    void pull_status(uint8_t value);
    bool branch_taken(uint8_t op) const;
    // Bank-0 byte or an operand byte as the hold rule sees them: without
    // side effects, early-fetched operands first.
    uint8_t peek_byte(uint8_t bank, uint16_t address) const;
    void adopt_base_registers();
    // The host traps' parts.
    bool kernal_load_trap();
    bool serial_bus_trap();
    // The trapped routine's return: the caller's JSR address pulled through
    // the stack, plus one.
    void return_from_trapped_call();
};

// ---------------------------------------------------------------------------
// Address forming, shared by the instructions and the final-cycle hold.

template <class Data>
uint16_t Cpu65816::dp_indirect_u16(uint8_t offset, Data&& data) const {
    const uint16_t low_address = uint16_t(direct_page + offset);
    // In emulation mode a page-aligned direct page wraps the pointer's high
    // byte to the start of the page, as the 6502's zero page does.
    const bool wraps = emulation_mode && offset == 0xFF && (direct_page & 0xFF) == 0;
    const uint16_t high_address = wraps ? direct_page : uint16_t(low_address + 1);
    const uint8_t low = data(low_address);
    return uint16_t(low | (data(high_address) << 8));
}

template <class Data>
uint16_t Cpu65816::dp_indexed_indirect_u16(uint8_t offset, uint16_t index, Data&& data) const {
    uint16_t low_address, high_address;
    if (emulation_mode && (direct_page & 0xFF) == 0) {
        low_address = uint16_t(direct_page | ((offset + index) & 0xFF));
        high_address = uint16_t(direct_page | ((offset + index + 1) & 0xFF));
    } else {
        low_address = uint16_t(direct_page + offset + index);
        high_address = uint16_t(low_address + 1);
    }
    const uint8_t low = data(low_address);
    return uint16_t(low | (data(high_address) << 8));
}

template <class Data>
uint32_t Cpu65816::dp_u24(uint8_t offset, Data&& data) const {
    const uint16_t base = uint16_t(direct_page + offset);
    const uint8_t low = data(base);
    const uint8_t middle = data(uint16_t(base + 1));
    return uint32_t(low | (middle << 8) | (data(uint16_t(base + 2)) << 16));
}

template <class Code, class Data>
Cpu65816::Ea Cpu65816::form_operand(Mode mode, uint16_t at, Code&& code, Data&& data, Wrap long_wrap) const {
    constexpr uint32_t kAddressMask = 0xFFFFFF;
    auto code16 = [&](uint16_t a) {
        const uint8_t low = code(a);
        return uint16_t(low | (code(uint16_t(a + 1)) << 8));
    };
    switch (mode) {
        case Mode::Dp:
            return {0, uint16_t(direct_page + code(at)), Wrap::Bank0};
        case Mode::DpX:
            return {0, dp_indexed(code(at), index_x()), Wrap::Bank0};
        case Mode::DpY:
            return {0, dp_indexed(code(at), index_y()), Wrap::Bank0};
        case Mode::Sr:
            return {0, uint16_t(stack_pointer16 + code(at)), Wrap::Bank0};
        case Mode::DpInd:
            return {data_bank, dp_indirect_u16(code(at), data), Wrap::InBank};
        case Mode::DpIndY:
            return {data_bank, uint16_t(dp_indirect_u16(code(at), data) + index_y()), Wrap::InBank};
        case Mode::DpXInd:
            return {data_bank, dp_indexed_indirect_u16(code(at), index_x(), data), Wrap::InBank};
        case Mode::SrIndY: {
            const uint16_t pointer_at = uint16_t(stack_pointer16 + code(at));
            const uint8_t low = data(pointer_at);
            const uint16_t pointer = uint16_t(low | (data(uint16_t(pointer_at + 1)) << 8));
            return {data_bank, uint16_t(pointer + index_y()), Wrap::InBank};
        }
        case Mode::DpLong:
        case Mode::DpLongY: {
            const uint8_t d = code(at);
            uint32_t pointer = latches_live() && pointer_latched ? pointer_latch : dp_u24(d, data);
            if (mode == Mode::DpLongY) pointer = (pointer + index_y()) & kAddressMask;
            return {uint8_t(pointer >> 16), uint16_t(pointer), long_wrap};
        }
        case Mode::Abs:
            return {data_bank, code16(at), Wrap::InBank};
        case Mode::AbsX:
            return {data_bank, uint16_t(code16(at) + index_x()), Wrap::InBank};
        case Mode::AbsY:
            return {data_bank, uint16_t(code16(at) + index_y()), Wrap::InBank};
        case Mode::Long:
        case Mode::LongX: {
            const uint16_t low = code16(at);
            uint32_t address = uint32_t(low | (code(uint16_t(at + 2)) << 16));
            if (mode == Mode::LongX) address = (address + index_x()) & kAddressMask;
            return {uint8_t(address >> 16), uint16_t(address), long_wrap};
        }
    }
    return {};
}

// The length in cycles of every opcode in one mode (row x + 2m + 4e); the
// conditional branches hold their untaken length.
const std::array<uint8_t, 256>& cpu65816_cycle_table(bool emulation, bool m8, bool x8);
// How many operand bytes the intermediate cycles fetch early (row x + 2m).
const std::array<uint8_t, 256>& cpu65816_operand_table(bool m8, bool x8);
