// The Direct-to-TV processor: its register file, the mapping of A, X and Y
// onto it, and BRA, SAC and SIR.
#include <gtest/gtest.h>

#include "core/cpu/cpu6510_dtv.h"
#include "cpu_rig.h"

namespace {

using vantrel::test::BusCycle;
using vantrel::test::CpuRig;
using vantrel::test::rd;

using DtvRig = CpuRig<Cpu6510Dtv>;

// On the plain 6510, $12, $32 and $42 are JAM opcodes; the DTV core uses them for BRA, SAC and
// SIR. $02 still jams, and BraSkipsAJamByte relies on that.
constexpr uint8_t BRA = 0x12, SAC = 0x32, SIR = 0x42, JAM = 0x02;
constexpr uint8_t LDA_IMM = 0xA9, LDX_IMM = 0xA2, LDY_IMM = 0xA0, TAX = 0xAA, INX = 0xE8, NOP = 0xEA;
constexpr uint8_t ASL_ZP = 0x06;

// The register file and X index are scribbled over before boot, so the test proves that reset
// restores kResetRegisters and the A, X and Y indices 0, 0, 1 and 2.
TEST(Cpu6510Dtv, ResetStateAndIdentity) {
    DtvRig rig;
    rig.poke(0x1000, {LDX_IMM, 0x05, LDY_IMM, 0x07});
    rig.cpu.dtv_registers.fill(0xEE);
    rig.cpu.dtv_x_idx = 9;
    rig.boot(0x1000);
    EXPECT_STREQ(rig.cpu.backend_name(), "6510DTV");
    EXPECT_TRUE(rig.cpu.dtv_mode());
    EXPECT_EQ(rig.cpu.dtv_registers, Cpu6510Dtv::kResetRegisters);
    EXPECT_EQ(rig.cpu.dtv_register(8), 0x55);
    // 0x1B modulo 16 is 11, so this reads R11 of the reset table.
    EXPECT_EQ(rig.cpu.dtv_register(0x1B), 0x01) << "the index is taken modulo 16";
    EXPECT_EQ(rig.cpu.dtv_reg_a_write_idx(), 0);
    EXPECT_EQ(rig.cpu.dtv_reg_a_read_idx(), 0);
    EXPECT_EQ(rig.cpu.dtv_reg_x_idx(), 1);
    EXPECT_EQ(rig.cpu.dtv_reg_y_idx(), 2);
    // LDX # and LDY # take 2 cycles each and land in R1 and R2, the reset X and Y registers.
    EXPECT_EQ(rig.instruction(), 2);
    EXPECT_EQ(rig.instruction(), 2);
    EXPECT_EQ(rig.cpu.dtv_registers[1], 0x05);
    EXPECT_EQ(rig.cpu.dtv_registers[2], 0x07);
    EXPECT_EQ(rig.cpu.x(), 0x05);
    EXPECT_EQ(rig.cpu.y(), 0x07);
}

TEST(Cpu6510Dtv, SacSplitsTheAccumulatorsWriteAndReadRegisters) {
    DtvRig rig;
    // In the SAC operand $12, the high nibble 1 becomes the write index for A and the low nibble 2
    // the read index.
    rig.poke(0x1000, {SAC, 0x12, LDA_IMM, 0x40, TAX});
    rig.boot(0x1000);
    rig.cpu.set_dtv_register(2, 0x77);
    rig.cpu.N = rig.cpu.C = rig.cpu.V = true;
    rig.cpu.Z = false;
    const auto before = rig.cpu.dtv_registers;

    EXPECT_EQ(rig.instruction(), 2);
    EXPECT_EQ(rig.cpu.dtv_reg_a_write_idx(), 1);
    EXPECT_EQ(rig.cpu.dtv_reg_a_read_idx(), 2);
    EXPECT_EQ(rig.cpu.dtv_registers, before) << "SAC writes nothing back";
    EXPECT_TRUE(rig.cpu.N && rig.cpu.C && rig.cpu.V && !rig.cpu.Z) << "SAC leaves the flags";

    // LDA #$40 stores into R1, the write register, while the working A is reloaded from R2 and so
    // reads 0x77.
    rig.instruction();
    EXPECT_EQ(rig.cpu.dtv_registers[1], 0x40);
    EXPECT_EQ(rig.cpu.a(), 0x77) << "A reads R2 again";
    EXPECT_EQ(rig.cpu.A, 0x77);

    // TAX is flagged for X only: it copies R2 (the A it reads) into R1.
    rig.instruction();
    EXPECT_EQ(rig.cpu.dtv_registers[1], 0x77);
    EXPECT_EQ(rig.cpu.x(), 0x77);
}

TEST(Cpu6510Dtv, SirMovesXAndYAndFlaggedOpcodesCopyBack) {
    DtvRig rig;
    // In the SIR operand $34, the high nibble 3 becomes the Y index and the low nibble 4 the X
    // index. SAC $55 then points both the A read and write indices at R5.
    rig.poke(0x1000, {SIR, 0x34, INX, SAC, 0x55, ASL_ZP, 0x10});
    rig.boot(0x1000);
    rig.cpu.set_dtv_register(3, 0x30);
    rig.cpu.set_dtv_register(4, 0x40);
    rig.cpu.set_dtv_register(5, 0x50);
    rig.ram[0x10] = 0x01;

    EXPECT_EQ(rig.instruction(), 2);
    EXPECT_EQ(rig.cpu.dtv_reg_x_idx(), 4);
    EXPECT_EQ(rig.cpu.dtv_reg_y_idx(), 3);
    EXPECT_EQ(rig.cpu.X, 0x40);
    EXPECT_EQ(rig.cpu.Y, 0x30);
    // INX works on R4, the new X register, giving 0x41.
    rig.instruction();
    EXPECT_EQ(rig.cpu.dtv_registers[4], 0x41);
    EXPECT_EQ(rig.cpu.dtv_registers[1], 0x00) << "the reset X register is untouched";

    // A memory shift is flagged for A: the working A goes to R5 unchanged.
    rig.instruction();
    rig.cpu.A = 0x99;  // stale working copy, reloaded at the next fetch
    rig.instruction();
    EXPECT_EQ(rig.ram[0x10], 0x02);
    EXPECT_EQ(rig.cpu.dtv_registers[5], 0x50);
}

TEST(Cpu6510Dtv, AccessorsAndSetRegisterRefreshTheWorkingCopies) {
    DtvRig rig;
    rig.boot(0x1000);
    // set_dtv_register updates the working copies at once. Index 0x11 wraps to R1, which is the
    // reset X register.
    rig.cpu.set_dtv_register(0, 0x99);
    EXPECT_EQ(rig.cpu.A, 0x99) << "A reads R0 after reset";
    rig.cpu.set_dtv_register(0x11, 0x22);
    EXPECT_EQ(rig.cpu.X, 0x22);

    // Setting the index fields directly does not refresh anything; the accessors below then write
    // to the write index and read from the read index.
    rig.cpu.dtv_a_write_idx = 6;
    rig.cpu.dtv_a_read_idx = 7;
    rig.cpu.dtv_registers[7] = 0x07;
    rig.cpu.a(0x66);
    EXPECT_EQ(rig.cpu.dtv_registers[6], 0x66);
    EXPECT_EQ(rig.cpu.a(), 0x07);
    EXPECT_EQ(rig.cpu.A, 0x07);
    rig.cpu.y(0x12);
    EXPECT_EQ(rig.cpu.dtv_registers[2], 0x12);
    EXPECT_EQ(rig.cpu.Y, 0x12);
}

TEST(Cpu6510Dtv, BraIsAnUnconditionalBranchOf3Or4Cycles) {
    {
        DtvRig rig;
        rig.poke(0x1000, {BRA, 0xFE});
        rig.boot(0x1000);
        // An offset of $FE (-2) lands back on $1000 in the same page: 3 cycles, and only the
        // opcode and offset reads reach the bus.
        EXPECT_EQ(rig.instruction(), 3);
        EXPECT_EQ(rig.cpu.PC, 0x1000);
        EXPECT_EQ(rig.bus, (std::vector<BusCycle>{rd(0x1000, BRA), rd(0x1001, 0xFE)}));
    }
    {
        DtvRig rig;
        rig.poke(0x10F0, {BRA, 0x20});
        rig.boot(0x10F0);
        rig.cpu.C = rig.cpu.Z = rig.cpu.N = rig.cpu.V = false;
        // $10F2 + $20 = $1112 crosses into the next page, costing a fourth cycle. The flags still
        // read 0x34, so BRA leaves them alone.
        EXPECT_EQ(rig.instruction(), 4);
        EXPECT_EQ(rig.cpu.PC, 0x1112);
        EXPECT_EQ(rig.cpu.flags(), 0x34);
    }
    {
        // Backwards across a page.
        DtvRig rig;
        rig.poke(0x1100, {BRA, 0x80});
        rig.boot(0x1100);
        EXPECT_EQ(rig.instruction(), 4);
        // $1102 - $80 = $1082, which lies in the page below.
        EXPECT_EQ(rig.cpu.PC, 0x1082);
    }
}

TEST(Cpu6510Dtv, BraSkipsAJamByte) {
    DtvRig rig;
    // The offset of 1 skips the JAM byte at $1002 and lands on LDA at $1003.
    rig.poke(0x1000, {BRA, 0x01, JAM, LDA_IMM, 0x42});
    rig.boot(0x1000);
    rig.instruction();
    rig.instruction();
    EXPECT_FALSE(rig.cpu.jammed);
    EXPECT_EQ(rig.cpu.a(), 0x42);
}

TEST(Cpu6510Dtv, ExtraOpcodesWaitWhileTheBusIsHeld) {
    DtvRig rig;
    rig.poke(0x1000, {SAC, 0x12});
    rig.boot(0x1000);
    // After the fetch, SAC waits in every held cycle with PC just past the opcode, and completes
    // only once the bus is released.
    EXPECT_FALSE(rig.cycle());  // the fetch
    rig.cpu.bus_ready = false;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(rig.cycle());
        EXPECT_TRUE(rig.cpu.last_execute_cycle_stalled());
    }
    EXPECT_EQ(rig.cpu.PC, 0x1001);
    rig.cpu.bus_ready = true;
    EXPECT_TRUE(rig.cycle());
    EXPECT_EQ(rig.cpu.dtv_reg_a_read_idx(), 2);
}

// An interrupt entry retires without an instruction of its own: it must not
// copy the working A into the write register again.
TEST(Cpu6510Dtv, InterruptEntryLeavesTheRegisterFile) {
    DtvRig rig;
    rig.poke(0x1000, {SAC, 0x12, LDA_IMM, 0x40, NOP});
    rig.vector(0xFFFE, 0x2000);
    rig.boot(0x1000);
    // SAC $12 and LDA #$40 leave R1 = $40. R2 must still hold $77 after the 7-cycle IRQ entry to
    // the $2000 vector.
    rig.cpu.dtv_registers[2] = 0x77;
    rig.instruction();
    rig.instruction();
    rig.cpu.I = false;
    rig.cpu.set_irq_line(true);
    rig.cpu.interrupt_poll();
    EXPECT_EQ(rig.instruction(), 7);
    EXPECT_EQ(rig.cpu.PC, 0x2000);
    EXPECT_EQ(rig.cpu.dtv_registers[1], 0x40);
    EXPECT_EQ(rig.cpu.dtv_registers[2], 0x77);
}

TEST(Cpu6510Dtv, WholeInstructionEntryOfTheExtraOpcodes) {
    DtvRig rig;
    rig.poke(0x10F0, {BRA, 0x20});
    rig.poke(0x2000, {SAC, 0x34, SIR, 0x56});
    rig.boot(0x10F0);
    rig.cpu.cycle_count = 0;
    // Cycle count is zeroed so this whole-instruction path can be checked directly: BRA with a
    // page crossing takes 4 cycles, then SAC and SIR take 2 each.
    rig.cpu.execute_instruction(rig.cpu.fetch_op());
    EXPECT_EQ(rig.cpu.PC, 0x1112);
    EXPECT_EQ(rig.cpu.cycle_count, 4u);
    rig.cpu.PC = 0x2000;
    rig.cpu.execute_instruction(rig.cpu.fetch_op());
    rig.cpu.execute_instruction(rig.cpu.fetch_op());
    EXPECT_EQ(rig.cpu.PC, 0x2004);
    EXPECT_EQ(rig.cpu.cycle_count, 8u);
    // SAC $34 gives write index 3 and read index 4. SIR $56 gives Y index 5 and X index 6.
    EXPECT_EQ(rig.cpu.dtv_reg_a_write_idx(), 3);
    EXPECT_EQ(rig.cpu.dtv_reg_a_read_idx(), 4);
    EXPECT_EQ(rig.cpu.dtv_reg_x_idx(), 6);
    EXPECT_EQ(rig.cpu.dtv_reg_y_idx(), 5);
}

TEST(Cpu6510Dtv, OpcodeTableAndDispatch) {
    // Each entry names the register an opcode's result is copied back into, with 0 meaning none.
    EXPECT_EQ(kDtvOpcodeTargetReg[0xA9], 1);
    EXPECT_EQ(kDtvOpcodeTargetReg[0x68], 1);
    EXPECT_EQ(kDtvOpcodeTargetReg[0x9A], 2);
    EXPECT_EQ(kDtvOpcodeTargetReg[0xAF], 3);
    EXPECT_EQ(kDtvOpcodeTargetReg[0xC8], 4);
    EXPECT_EQ(kDtvOpcodeTargetReg[0x85], 0) << "stores write nothing back";
    Cpu6510Dtv cpu;
    // BRA, SAC and SIR get their own dispatch slots. Other opcodes keep the plain 6510 dispatch,
    // and the remaining JAMs keep the halting slot 1.
    EXPECT_EQ(cpu.get_opcode_dispatch(BRA), 17u);
    EXPECT_EQ(cpu.get_opcode_dispatch(SAC), 19u);
    EXPECT_EQ(cpu.get_opcode_dispatch(SIR), 20u);
    EXPECT_EQ(cpu.get_opcode_dispatch(0x52), 1u) << "other JAM opcodes still halt";
    EXPECT_EQ(cpu.get_opcode_dispatch(LDA_IMM), Cpu6510().get_opcode_dispatch(LDA_IMM));
}

}  // namespace
