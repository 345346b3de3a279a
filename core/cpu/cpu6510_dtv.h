#pragma once

#include <array>
#include <cstdint>

#include "core/cpu/cpu.h"

// Which working registers an opcode's result goes back to in the register
// file: bit 0 A, bit 1 X, bit 2 Y.
extern const std::array<uint8_t, 256> kDtvOpcodeTargetReg;

// The C64 Direct-to-TV processor: a 6510 with a file of sixteen 8-bit
// registers onto which A, X and Y are mapped, and three extra opcodes: BRA
// ($12, unconditional relative branch), SAC ($32, choose the accumulator's
// write and read registers) and SIR ($42, choose the registers of X and Y).
// R8 and R10-R15 also steer the memory map (zero page, stack and the four
// 16 KB segments). A, X and Y of the base are working copies during an
// instruction; the file is the lasting state.
class Cpu6510Dtv : public Cpu6510 {
public:
    static constexpr uint8_t kOpBra = 0x12;
    static constexpr uint8_t kOpSac = 0x32;
    static constexpr uint8_t kOpSir = 0x42;
    // Micro-steps the engine has no sequence for, taken by the extra opcodes.
    static constexpr uint32_t kMicroBraOperand = 17;
    static constexpr uint32_t kMicroBraTaken = 18;
    static constexpr uint32_t kMicroSac = 19;
    static constexpr uint32_t kMicroSir = 20;

    static constexpr uint8_t kTargetA = 0x01;
    static constexpr uint8_t kTargetX = 0x02;
    static constexpr uint8_t kTargetY = 0x04;

    // Register file after reset: R8 $55 maps every segment to RAM, R11 puts
    // the stack in page 1, R12-R15 map the segments onto banks 0-3.
    static constexpr std::array<uint8_t, 16> kResetRegisters = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                                0x00, 0x00, 0x55, 0x00, 0x00, 0x01,
                                                                0x00, 0x01, 0x02, 0x03};

    Cpu6510Dtv();
    ~Cpu6510Dtv() override;

    const char* backend_name() const override { return "6510DTV"; }
    bool dtv_mode() const override { return true; }
    uint8_t dtv_register(uint8_t index) const override { return dtv_registers[index & 15]; }
    void set_dtv_register(uint8_t index, uint8_t value) override;
    uint8_t dtv_reg_a_write_idx() const override { return dtv_a_write_idx; }
    uint8_t dtv_reg_a_read_idx() const override { return dtv_a_read_idx; }
    uint8_t dtv_reg_x_idx() const override { return dtv_x_idx; }
    uint8_t dtv_reg_y_idx() const override { return dtv_y_idx; }
    uint8_t a() const override { return dtv_registers[dtv_a_read_idx]; }
    void a(uint8_t value) override;
    uint8_t x() const override { return dtv_registers[dtv_x_idx]; }
    void x(uint8_t value) override;
    uint8_t y() const override { return dtv_registers[dtv_y_idx]; }
    void y(uint8_t value) override;

    // Every access goes through the memory's own dispatch, which sends it
    // through the Direct-to-TV map on a Direct-to-TV machine.
    uint8_t load_byte(uint16_t address) override;
    void store_byte(uint16_t address, uint8_t value) override;

    void reset() override;
    void execute_instruction(uint8_t opcode) override;
    void on_instruction_start(uint8_t opcode) override;
    void on_instruction_retired(uint8_t opcode) override;
    uint32_t get_opcode_dispatch(uint8_t opcode) const override;
    bool execute_custom_micro_instruction(MicroInstruction micro_state, bool& handled) override;

    std::array<uint8_t, 16> dtv_registers = kResetRegisters;
    uint8_t dtv_a_write_idx = 0;
    uint8_t dtv_a_read_idx = 0;
    uint8_t dtv_x_idx = 1;
    uint8_t dtv_y_idx = 2;

private:
    void load_working_registers();
    void select_accumulator(uint8_t operand);
    void select_index_registers(uint8_t operand);

    // An opcode fetch started the instruction now retiring. Interrupt
    // entries and soft-KERNAL traps also retire, without one: they leave
    // the file alone.
    bool instruction_started_ = false;
};
