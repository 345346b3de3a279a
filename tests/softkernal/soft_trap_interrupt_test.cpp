#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/softkernal/soft_trap_handler.h"
#include "softkernal/soft_trap_rig.h"
#include "support/paths.h"

using softtest::SoftRig;

namespace {

constexpr uint32_t kPalJiffyCycles = 0x4025 + 1;  // timer A latch plus the reload cycle

struct Interrupts : ::testing::Test {
    SoftRig rig;
    Cpu6510& cpu = rig.cpu;

    void SetUp() override { rig.power_on(); }

    uint32_t jiffies() { return (uint32_t(rig.ram()[0xA0]) << 16) | (rig.ram()[0xA1] << 8) | rig.ram()[0xA2]; }

    // Runs until PC reaches `address` (at most `limit` cycles).
    bool run_until_pc(uint16_t address, uint64_t limit) {
        for (uint64_t i = 0; i < limit; ++i) {
            rig.run_cycles(1);
            if (cpu.PC == address && cpu.micro_state == 0) return true;
        }
        return false;
    }

    // Pushes an interrupt frame as the processor's entry would.
    void push_interrupt_frame(uint16_t pc, uint8_t status) {
        rig.ram()[0x0100 | cpu.SP--] = uint8_t(pc >> 8);
        rig.ram()[0x0100 | cpu.SP--] = uint8_t(pc);
        rig.ram()[0x0100 | cpu.SP--] = status;
    }
};

}  // namespace

TEST_F(Interrupts, IdleLoopTakesTheTimerInterruptAndAdvancesTheJiffyClock) {
    rig.run_cycles(20);
    EXPECT_EQ(cpu.PC, 0xFFF6);
    EXPECT_FALSE(cpu.I);

    const uint32_t before = jiffies();
    const uint8_t sp = cpu.SP;
    rig.run_cycles(30 * kPalJiffyCycles);
    const uint32_t ticks = jiffies() - before;
    EXPECT_GE(ticks, 29u);
    EXPECT_LE(ticks, 31u);
    ASSERT_TRUE(run_until_pc(0xFFF6, 400));
    EXPECT_EQ(cpu.SP, sp);  // every entry came back through its RTI
    EXPECT_FALSE(cpu.I);
}

TEST_F(Interrupts, CursorBlinksWhileIdle) {
    int changes = 0;
    uint8_t last = rig.ram()[0xCF];
    for (int jiffy = 0; jiffy < 90; ++jiffy) {
        rig.run_cycles(kPalJiffyCycles);
        if (rig.ram()[0xCF] != last) {
            ++changes;
            last = rig.ram()[0xCF];
        }
    }
    // 20 jiffies per phase: about four phase changes in 90 jiffies.
    EXPECT_GE(changes, 3);
    EXPECT_LE(changes, 5);
    // The cell under the cursor is the inverted space while it is shown.
    const uint16_t cell = uint16_t(0x0400 + rig.ram()[0xD6] * 40 + rig.ram()[0xD3]);
    EXPECT_EQ(rig.ram()[cell], rig.ram()[0xCF] != 0 ? 0xA0 : 0x20);
}

TEST_F(Interrupts, ProgramIrqChainedToEa31GetsTheDefaultWorkAndItsRegistersBack) {
    // Main: LDA #$55, LDX #$66, LDY #$77, CLI, then spin at $C007.
    rig.poke(0xC000, {0xA9, 0x55, 0xA2, 0x66, 0xA0, 0x77, 0x58, 0x4C, 0x07, 0xC0});
    // IRQ routine: INC $C200, LDA #0, TAX, TAY, JMP $EA31.
    rig.poke(0xC100, {0xEE, 0x00, 0xC2, 0xA9, 0x00, 0xAA, 0xA8, 0x4C, 0x31, 0xEA});
    rig.set_word(0x0314, 0xC100);
    rig.ram()[0xC200] = 0;
    cpu.PC = 0xC000;
    ASSERT_TRUE(run_until_pc(0xC007, 100));
    const uint8_t sp = cpu.SP;
    const uint32_t before = jiffies();

    rig.run_cycles(10 * kPalJiffyCycles);
    ASSERT_TRUE(run_until_pc(0xC007, 600));
    EXPECT_GE(rig.ram()[0xC200], 9);
    EXPECT_GE(jiffies() - before, 9u);
    EXPECT_EQ(cpu.a(), 0x55);
    EXPECT_EQ(cpu.x(), 0x66);
    EXPECT_EQ(cpu.y(), 0x77);
    EXPECT_EQ(cpu.SP, sp);
    EXPECT_FALSE(rig.state().user_irq_active);
    EXPECT_EQ(rig.state().user_irq_stack, 0xFF);
}

TEST_F(Interrupts, StockLookingVectorsLeaveTheWorkToTheSoftKernal) {
    EXPECT_FALSE(installed_irq_vector(rig.memory));  // $EA31 after the cold start
    for (uint16_t v : {0x0000, 0xE006, 0xFFF6, 0xFFFF}) {
        rig.set_word(0x0314, v);
        EXPECT_FALSE(installed_irq_vector(rig.memory)) << v;
    }
    // A stub in low RAM that jumps straight back to the KERNAL.
    rig.poke(0x0334, {0x4C, 0x31, 0xEA});
    rig.set_word(0x0314, 0x0334);
    EXPECT_FALSE(installed_irq_vector(rig.memory));
    rig.poke(0x0334, {0x20, 0x48, 0xFF});
    EXPECT_FALSE(installed_irq_vector(rig.memory));
    rig.poke(0x0334, {0x00});
    EXPECT_FALSE(installed_irq_vector(rig.memory));
    rig.poke(0x0334, {0xEE, 0x20, 0xD0});
    EXPECT_EQ(installed_irq_vector(rig.memory), 0x0334);
    // Above $0800 any other address counts, whatever it holds.
    rig.set_word(0x0314, 0x0900);
    rig.ram()[0x0900] = 0x00;
    EXPECT_EQ(installed_irq_vector(rig.memory), 0x0900);

    EXPECT_FALSE(installed_nmi_vector(rig.memory));  // $FE47
    rig.poke(0x0340, {0x4C, 0x43, 0xFE});
    rig.set_word(0x0318, 0x0340);
    EXPECT_FALSE(installed_nmi_vector(rig.memory));
    rig.set_word(0x0318, 0xC000);
    EXPECT_EQ(installed_nmi_vector(rig.memory), 0xC000);
}

// The entry at $FF48 and the exits at $EA81 and $EA7E are the stock code:
// the handler finds X = the stack pointer and A = 0, gets control 29 cycles
// later than through a RAM vector, and the exits take 22 and 26 cycles.
// A program times them with CIA 2's timer (irq_entry_timing.s).
TEST_F(Interrupts, TheKernalsEntryAndExitsTakeTheStockRegistersAndTime) {
    const std::vector<uint8_t> program = vantrel::test::asm_program("irq_entry_timing");
    ASSERT_GT(program.size(), 2u);
    const uint16_t load = uint16_t(program[0] | program[1] << 8);
    // Runs the program with $01 = `port` and the exit at `exit`; the
    // results at $C300-$C305.
    auto run = [&](uint8_t port, uint16_t exit) {
        for (size_t i = 2; i < program.size(); ++i) rig.ram()[uint16_t(load + i - 2)] = program[i];
        const uint8_t jump[] = {0x4C, 0x81, 0xEA};
        const auto at = std::search(rig.ram() + load, rig.ram() + load + program.size(), std::begin(jump), std::end(jump));
        at[1] = uint8_t(exit);
        at[2] = uint8_t(exit >> 8);
        rig.ram()[0xC3F0] = port;
        std::fill(rig.ram() + 0xC300, rig.ram() + 0xC306, 0);
        cpu.PC = load;
        cpu.micro_state = 0;
        rig.run_cycles(3000);
        return std::vector<uint8_t>(rig.ram() + 0xC300, rig.ram() + 0xC306);
    };
    const std::vector<uint8_t> direct = run(0x35, 0xEA81);
    const std::vector<uint8_t> stock = run(0x37, 0xEA81);
    EXPECT_EQ(stock[0], 0x00);  // A: the pushed status AND $10
    EXPECT_EQ(stock[1], 0xEA);  // X: the stack pointer below A, X and Y
    EXPECT_EQ(stock[2], 0xEA);
    EXPECT_EQ(direct[0], 0x55);  // the interrupted code's A and X
    EXPECT_EQ(direct[1], 0x66);
    EXPECT_EQ(uint8_t(direct[3] - stock[3]), 29);
    // STA (4), JMP (3), the exit, and LDA up to its read (4).
    EXPECT_EQ(uint8_t(stock[4] - stock[5]), 4 + 3 + 22 + 4);
    const std::vector<uint8_t> acknowledging = run(0x37, 0xEA7E);
    EXPECT_EQ(uint8_t(acknowledging[4] - acknowledging[5]), 4 + 3 + 26 + 4);
    EXPECT_EQ(uint8_t(direct[3] - acknowledging[3]), 29);
}

TEST_F(Interrupts, NmiEntries) {
    // Without a program vector: acknowledged and returned from.
    cpu.SP = 0xF0;
    push_interrupt_frame(0x2345, 0x21);
    cpu.nmi_pending = true;
    ASSERT_TRUE(rig.trap_at(0xE009));
    EXPECT_EQ(cpu.PC, 0x2345);
    EXPECT_TRUE(cpu.C);
    EXPECT_FALSE(cpu.nmi_pending);
    EXPECT_EQ(cpu.SP, 0xF0);

    // With one: straight there, nothing pushed.
    rig.set_word(0x0318, 0xC300);
    push_interrupt_frame(0x2345, 0x20);
    ASSERT_TRUE(rig.trap_at(0xE009));
    EXPECT_EQ(cpu.PC, 0xC300);
    EXPECT_EQ(cpu.SP, 0xED);

    // The handler chaining to the old $FE47 ends the NMI instead of looping.
    ASSERT_TRUE(rig.trap_at(0xFE47));
    EXPECT_EQ(cpu.PC, 0x2345);
    EXPECT_EQ(cpu.SP, 0xF0);
}

// An NMI's ways out read CIA 2 alone: CIA 1's timer interrupt, latched
// while the NMI ran, waits for the IRQ that follows.
TEST_F(Interrupts, NmiExitsLeaveCia1sTimerInterruptWaiting) {
    rig.poke(0xC000, {0x78, 0x4C, 0x01, 0xC0});  // SEI, then spin at $C001
    cpu.PC = 0xC000;
    rig.run_cycles(kPalJiffyCycles + 20);
    ASSERT_TRUE(rig.cia1.interrupt_asserted());
    struct Exit {
        uint16_t vector;  // $0318
        uint16_t trap;
        bool registers_pushed;
    };
    for (const Exit e : {Exit{0xFE47, 0xE009, false}, Exit{0xC300, 0xFE47, false}, Exit{0xC300, 0xFEBC, true}}) {
        rig.set_word(0x0318, e.vector);
        cpu.SP = 0xF0;
        push_interrupt_frame(0xC001, 0x24);
        if (e.registers_pushed) {
            for (const uint8_t r : {0x11, 0x22, 0x33}) rig.ram()[0x0100 | cpu.SP--] = r;
        }
        ASSERT_TRUE(rig.trap_at(e.trap)) << std::hex << e.trap;
        ASSERT_TRUE(run_until_pc(0xC001, 40)) << std::hex << e.trap;
        EXPECT_EQ(cpu.SP, 0xF0) << std::hex << e.trap;
        if (e.registers_pushed) {
            EXPECT_EQ(cpu.a(), 0x11);
        }
        EXPECT_TRUE(rig.cia1.interrupt_asserted()) << std::hex << e.trap;
    }
}

TEST_F(Interrupts, HardwareNmiReachesTheNmiEntryThroughTheTrampoline) {
    rig.set_word(0x0318, 0xC300);
    rig.poke(0xC300, {0xEE, 0x00, 0xC2, 0x40});  // INC $C200, RTI
    rig.ram()[0xC200] = 0;
    rig.run_cycles(20);
    cpu.set_nmi_line(true);
    rig.run_cycles(40);
    cpu.set_nmi_line(false);
    rig.run_cycles(40);
    EXPECT_EQ(rig.ram()[0xC200], 1);
    EXPECT_EQ(cpu.PC, 0xFFF6);
}

// BRK enters on the IRQ vector; the pushed B sends it through $0316. The
// stock vector leads to the warm start: screen cleared, READY, idling.
TEST_F(Interrupts, BrkGoesThroughItsVectorAndByDefaultToReady) {
    // LDA #$11, LDX #$22, LDY #$33, BRK and its padding byte.
    rig.poke(0xC000, {0xA9, 0x11, 0xA2, 0x22, 0xA0, 0x33, 0x00, 0xEA});
    rig.poke(0xC100, {0x4C, 0x00, 0xC1});  // the handler waits here
    rig.set_word(0x0316, 0xC100);
    rig.poke_text(0x0400 + 40 * 10, "\x01\x02\x03");  // something to clear
    cpu.SP = 0xF0;
    cpu.PC = 0xC000;
    ASSERT_TRUE(run_until_pc(0xC100, 200));
    EXPECT_EQ(cpu.SP, 0xEA);
    const uint8_t pushed[] = {0x33, 0x22, 0x11};  // Y, X, A above the processor's push
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.ram()[0x01EB + i], pushed[i]) << i;
    EXPECT_NE(rig.ram()[0x01EE] & 0x10, 0);  // B
    EXPECT_EQ(rig.word(0x01EF), 0xC008);     // behind the padding byte
    EXPECT_TRUE(cpu.I);

    rig.set_word(0x0316, 0xFE66);
    cpu.SP = 0xF0;
    cpu.PC = 0xC000;
    ASSERT_TRUE(run_until_pc(0xFFF6, 2000));
    EXPECT_EQ(rig.row(10), "");
    EXPECT_NE(rig.screen().find("READY."), std::string::npos) << rig.screen();
}

// RESTORE with RUN/STOP held restarts the screen as the stock NMI routine
// does: default colours, upper case, a cleared screen, READY. RESTORE alone
// changes nothing; a program's own NMI vector, then a cartridge's warm start,
// come first.
TEST_F(Interrupts, RunStopAndRestoreRestartTheScreen) {
    auto restore = [&] {
        cpu.set_nmi_line(true);
        rig.run_cycles(60);
        cpu.set_nmi_line(false);
        rig.run_cycles(60);
    };
    auto change_the_screen = [&] {
        rig.memory.write_byte(0xD020, 0);
        rig.memory.write_byte(0xD021, 1);
        rig.memory.write_byte(0xD018, 0x16);
        rig.ram()[0x0286] = 2;
        rig.poke_text(0x0400 + 40 * 10, "\x01\x02\x03");
    };
    rig.run_cycles(20);
    change_the_screen();
    restore();
    EXPECT_EQ(cpu.PC, 0xFFF6);
    EXPECT_EQ(rig.memory.read_byte(0xD020) & 0x0F, 0);
    EXPECT_EQ(rig.row(10), "ABC");

    rig.input.hold(7, 7);  // RUN/STOP
    restore();
    rig.input.release_all();
    ASSERT_TRUE(run_until_pc(0xFFF6, 2000));
    EXPECT_EQ(rig.memory.read_byte(0xD020) & 0x0F, 14);
    EXPECT_EQ(rig.memory.read_byte(0xD021) & 0x0F, 6);
    EXPECT_EQ(rig.memory.read_byte(0xD018) & 0xFE, 0x14);  // upper case
    EXPECT_EQ(rig.ram()[0x0286], 14);
    EXPECT_EQ(rig.row(0), "");
    EXPECT_EQ(rig.row(1), "READY.");
    EXPECT_EQ(rig.row(10), "");
    EXPECT_EQ(rig.ram()[0xD6], 2);  // the cursor below READY.
    EXPECT_FALSE(cpu.I);

    // A program's vector: its routine alone (INC $C200, RTI).
    rig.poke(0xC300, {0xEE, 0x00, 0xC2, 0x40});
    rig.ram()[0xC200] = 0;
    rig.set_word(0x0318, 0xC300);
    change_the_screen();
    rig.input.hold(7, 7);
    restore();
    rig.input.release_all();
    EXPECT_EQ(rig.ram()[0xC200], 1);
    EXPECT_EQ(rig.row(10), "ABC");
    EXPECT_EQ(cpu.PC, 0xFFF6);

    // A cartridge signed CBM80 takes it at its warm start, A, X and Y pushed
    // for the exit at $FEBC (INC $C201, JMP $FEBC).
    rig.set_word(0x0318, 0xFE47);
    rig.poke(0xC400, {0xEE, 0x01, 0xC2, 0x4C, 0xBC, 0xFE});
    rig.set_word(0x8002, 0xC400);
    rig.poke(0x8004, {0xC3, 0xC2, 0xCD, 0x38, 0x30});
    rig.ram()[0xC201] = 0;
    const uint8_t sp = cpu.SP;
    rig.input.hold(7, 7);
    restore();
    rig.input.release_all();
    ASSERT_TRUE(run_until_pc(0xFFF6, 400));
    EXPECT_EQ(rig.ram()[0xC201], 1);
    EXPECT_EQ(cpu.SP, sp);
    EXPECT_EQ(rig.row(10), "ABC");
}
