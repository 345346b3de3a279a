/*
 * Drives single soft KERNAL and BASIC trap entries through SoftRig, checking what each leaves in
 * registers, flags, zero-page words, the screen and the stall counters. `call` is used where the
 * test expects PC to land at $C003, just past a JSR at $C000, and `trap_at` where it checks where
 * the entry itself sends the processor. Which entries trap depends on the banking in $01 and on
 * the ROM profile, and both are exercised here. Tests that make several calls set SP back to $F0
 * before each one.
 */
#include <gtest/gtest.h>

#include "core/softkernal/soft_kernal_calls.h"
#include "core/softkernal/soft_trap_handler.h"
#include "softkernal/soft_trap_rig.h"

using softtest::SoftRig;

namespace {

// Each test starts from a powered-on rig with SP at $F0, the depth the SP checks after each entry
// compare against.
struct Trap : ::testing::Test {
    SoftRig rig;
    Cpu6510& cpu = rig.cpu;

    void SetUp() override {
        rig.power_on();
        cpu.SP = 0xF0;
    }
    bool call(uint16_t entry) { return rig.call(entry); }
};

}  // namespace

TEST_F(Trap, ChrgetSkipsSpacesAndSetsTheFlagsOfTheByte) {
    struct Case {
        uint8_t byte;
        bool c, z, n;
    };
    // Only the digit leaves C clear; ':' and the zero byte set Z; $C0 sets N because bit 7 is set.
    const Case cases[] = {
        {'5', false, false, false}, {':', true, true, false}, {0x00, true, true, false},
        {'A', true, false, false},  {0xC0, true, false, true}, {',', true, false, false},
    };
    for (const auto& k : cases) {
        // CHRGET advances before it reads, so the $11 at $0900 is passed over, the two spaces are
        // skipped, and TXTPTR ends at $0903 on the tested byte.
        rig.poke(0x0900, {0x11, ' ', ' ', k.byte});
        rig.set_word(0x7A, 0x0900);
        cpu.SP = 0xF0;
        ASSERT_TRUE(call(0x0073));
        EXPECT_EQ(cpu.a(), k.byte);
        EXPECT_EQ(rig.word(0x7A), 0x0903) << int(k.byte);
        EXPECT_EQ(cpu.C, k.c) << int(k.byte);
        EXPECT_EQ(cpu.Z, k.z) << int(k.byte);
        EXPECT_EQ(cpu.N, k.n) << int(k.byte);
        EXPECT_EQ(cpu.PC, 0xC003);
        EXPECT_EQ(cpu.SP, 0xF0);
    }
    // CHRGOT reads the byte at TXTPTR itself.
    rig.poke(0x0900, {'7'});
    rig.set_word(0x7A, 0x0900);
    ASSERT_TRUE(call(0x0079));
    EXPECT_EQ(cpu.a(), '7');
    EXPECT_EQ(rig.word(0x7A), 0x0900);
}

TEST_F(Trap, ChrgetOfAProgramThatOverwroteItIsNotTrapped) {
    rig.poke(0x0073, {0xE6, 0x7A});  // INC TXTPTR, the stock routine's start
    // With RAM at $0073 changed, neither CHRGET nor CHRGOT is taken by the trap, so the processor
    // runs the bytes there itself.
    EXPECT_FALSE(rig.trap_at(0x0073));
    EXPECT_FALSE(rig.trap_at(0x0079));
}

TEST_F(Trap, ReturnFollowsTheJsrThatCalledTheEntry) {
    // A plain JSR $E3BF at $C000 comes back after it.
    rig.poke(0xC000, {0x20, 0xBF, 0xE3});
    ASSERT_TRUE(call(0xE3BF));
    EXPECT_EQ(cpu.PC, 0xC003);

    // A pulled address that holds a JSR to the entry itself continues after it.
    rig.poke(0xC100, {0x20, 0xBF, 0xE3});
    // The stack holds $C100 at $01EF/$01F0 with SP $EE. That address is the JSR's first byte, so
    // execution resumes three bytes on at $C103 and SP rises by two to $F0.
    rig.set_word(0x01EF, 0xC100);
    cpu.SP = 0xEE;
    ASSERT_TRUE(rig.trap_at(0xE3BF));
    EXPECT_EQ(cpu.PC, 0xC103);
    EXPECT_EQ(cpu.SP, 0xF0);

    // An exhausted stack sends the processor to the idle loop, pulling nothing.
    cpu.SP = 0xFE;
    ASSERT_TRUE(rig.trap_at(0xE3BF));
    EXPECT_EQ(cpu.PC, 0xFFF6);
    EXPECT_EQ(cpu.SP, 0xFE);
}

TEST_F(Trap, ErrorEntriesPrintTheMessageForX) {
    struct Case {
        uint8_t number;
        const char* line;
    };
    const Case cases[] = {{4, "?FILE NOT FOUND ERROR"}, {11, "?SYNTAX ERROR"}, {29, "?LOAD ERROR"},
                          {0, "?SYNTAX ERROR"},         {30, "?SYNTAX ERROR"}, {255, "?SYNTAX ERROR"}};
    for (const auto& k : cases) {
        // The cold start clears the screen before each case, so find() only sees this case's
        // message. Numbers 0, 30 and 255 all fall back to SYNTAX ERROR.
        SoftKernalRuntime::cold_start(rig.memory, false, false);
        cpu.x(k.number);
        ASSERT_TRUE(rig.trap_at(0xA857));
        EXPECT_EQ(cpu.PC, 0xFFF6);
        EXPECT_NE(rig.screen().find(k.line), std::string::npos) << int(k.number);
    }
    EXPECT_EQ(basic_error_message(17), "?UNDEF'D STATEMENT ERROR");
    cpu.x(22);
    // $B37D also reports the error numbered by X: 22 prints TYPE MISMATCH.
    ASSERT_TRUE(rig.trap_at(0xB37D));
    EXPECT_NE(rig.screen().find("?TYPE MISMATCH ERROR"), std::string::npos);
}

TEST_F(Trap, IdleEntriesAndBasicVectorRestore) {
    // Each of these four entries lands on the idle loop even with interrupts disabled.
    for (uint16_t entry : {0xA483, 0xE37B, 0xE386, 0xE5CD}) {
        cpu.I = true;
        ASSERT_TRUE(rig.trap_at(entry));
        EXPECT_EQ(cpu.PC, 0xFFF6) << entry;
    }
    // IMAIN is spoiled first, so reading $A483 back afterwards shows that $E453 rewrote it along
    // with the five other vectors up to $030B.
    rig.set_word(0x0302, 0x1234);
    ASSERT_TRUE(call(0xE453));
    EXPECT_EQ(rig.word(0x0300), 0xE38B);
    EXPECT_EQ(rig.word(0x0302), 0xA483);
    EXPECT_EQ(rig.word(0x0304), 0xA57C);
    EXPECT_EQ(rig.word(0x0306), 0xA71A);
    EXPECT_EQ(rig.word(0x0308), 0xA7E4);
    EXPECT_EQ(rig.word(0x030A), 0xAE86);
    EXPECT_EQ(cpu.x(), 0xFF);
    EXPECT_EQ(cpu.PC, 0xC003);
}

TEST_F(Trap, IdleLoopEnablesInterruptsAndDropsTheDecodedProgram) {
    cpu.I = true;
    rig.state().program_lines[10] = "PRINT 1";
    ASSERT_TRUE(rig.trap_at(0xFFF6));
    EXPECT_FALSE(cpu.I);
    EXPECT_TRUE(rig.state().program_lines.empty());
    EXPECT_EQ(cpu.PC, 0xFFF6);
    // A pass of the loop costs the three cycles of the ROM's JMP $FFF6.
    EXPECT_EQ(cpu.stall_cycles, 2u);
    EXPECT_EQ(cpu.step_stall_cycles, 2u);
    // A waiting interrupt lets the fetch go on, so the processor takes it.
    cpu.stall_cycles = cpu.step_stall_cycles = 0;
    cpu.irq_pending = true;
    // With an IRQ pending, the trap declines and adds no stall, so the real fetch goes ahead and
    // the interrupt is taken.
    EXPECT_FALSE(rig.trap_at(0xFFF6));
    EXPECT_EQ(cpu.stall_cycles, 0u);
}

TEST_F(Trap, ClrClearsVariablesAndPointsTxtptrBeforeTheProgram) {
    rig.state().numeric_variables["A"] = 3;
    rig.state().string_variables["B$"] = "X";
    // TXTTAB $1001 gives TXTPTR $1000, one byte before the program.
    rig.set_word(0x2B, 0x1001);
    ASSERT_TRUE(call(0xA659));
    EXPECT_TRUE(rig.state().numeric_variables.empty());
    EXPECT_TRUE(rig.state().string_variables.empty());
    EXPECT_EQ(rig.word(0x7A), 0x1000);
    EXPECT_EQ(cpu.PC, 0xC003);
}

TEST_F(Trap, NumberReadersScanTheTextAtTxtptr) {
    // After the spaces and the comma, 1234 = $04D2 is read: A gets the high byte $04, X and Y the
    // low byte $D2, and TXTPTR stops on 'X' at $0907.
    rig.poke_text(0x0900, " , 1234X");
    rig.set_word(0x7A, 0x0900);
    ASSERT_TRUE(call(0xB1AA));
    EXPECT_EQ(rig.word(0x14), 1234);
    EXPECT_EQ(rig.word(0x7A), 0x0907);
    EXPECT_EQ(cpu.a(), 0x04);
    EXPECT_EQ(cpu.x(), 0xD2);
    EXPECT_EQ(cpu.y(), 0xD2);
    EXPECT_FALSE(cpu.Z);
    EXPECT_FALSE(cpu.N);
    EXPECT_FALSE(cpu.C);

    // Clamped to 65535, which counts as negative.
    rig.poke_text(0x0900, "70000");
    // A zero byte ends the digits. Since 70000 exceeds 65535, the value clamps to $FFFF, whose bit
    // 15 sets N.
    rig.ram()[0x0905] = 0;
    rig.set_word(0x7A, 0x0900);
    cpu.SP = 0xF0;
    ASSERT_TRUE(call(0xB7EB));
    EXPECT_EQ(rig.word(0x14), 65535);
    EXPECT_TRUE(cpu.N);

    // A byte value keeps the digits modulo 256.
    rig.poke_text(0x0900, "300:");
    rig.set_word(0x7A, 0x0900);
    cpu.SP = 0xF0;
    ASSERT_TRUE(call(0xB79E));
    EXPECT_EQ(rig.ram()[0x14], 44);
    EXPECT_EQ(rig.ram()[0x15], 0);
    EXPECT_EQ(cpu.x(), 44);
    EXPECT_EQ(rig.word(0x7A), 0x0903);

    // Text pointing into ROM reads nothing.
    rig.set_word(0x7A, 0xA100);
    cpu.SP = 0xF0;
    ASSERT_TRUE(call(0xB1AA));
    EXPECT_EQ(rig.word(0x14), 0);
    EXPECT_EQ(rig.word(0x7A), 0xA000);
    EXPECT_TRUE(cpu.Z);

    // A/Y into $14/$15.
    cpu.a(0x80);
    cpu.y(0x01);
    cpu.SP = 0xF0;
    ASSERT_TRUE(call(0xB1D1));
    EXPECT_EQ(rig.word(0x14), 0x8001);
    EXPECT_TRUE(cpu.N);
    EXPECT_FALSE(cpu.Z);
}

TEST_F(Trap, SyntaxChecksStepOverOneSeparatorAndNeverFail) {
    // TXTPTR passes the spaces and the one comma and stops on '5' at $0904. A keeps its $99.
    rig.poke_text(0x0900, " ,  5");
    rig.set_word(0x7A, 0x0900);
    cpu.a(0x99);
    ASSERT_TRUE(call(0xAEFD));
    EXPECT_EQ(rig.word(0x7A), 0x0904);
    EXPECT_EQ(cpu.a(), 0x99);
    EXPECT_FALSE(cpu.C);  // a digit, as CHRGOT reports it

    // With no separator at TXTPTR, the check neither moves the pointer nor raises an error.
    rig.poke_text(0x0900, "X");
    rig.set_word(0x7A, 0x0900);
    cpu.SP = 0xF0;
    ASSERT_TRUE(call(0xAEF7));
    EXPECT_EQ(rig.word(0x7A), 0x0900);

    rig.set_word(0x7A, 0xB000);
    cpu.SP = 0xF0;
    ASSERT_TRUE(call(0xAF08));
    EXPECT_EQ(rig.word(0x7A), 0xA000);
    EXPECT_TRUE(cpu.Z);
}

TEST_F(Trap, PrintEntriesWriteAtTheCursor) {
    // The pointer comes in A (low byte) and Y (high byte), here $0A00. Printing stops at the zero
    // byte, so the 'X' after it never shows.
    SoftKernalRuntime::cold_start(rig.memory, false, true);
    rig.ram()[0xD6] = 10;
    rig.ram()[0xD3] = 0;
    rig.poke(0x0A00, {'H', 'I', '!', 0, 'X'});
    cpu.a(0x00);
    cpu.y(0x0A);
    ASSERT_TRUE(call(0xAB1E));
    EXPECT_EQ(rig.row(10), "HI!");

    rig.poke(0x0A10, {'O', 'K', 0});
    cpu.a(0x10);
    cpu.y(0x0A);
    cpu.SP = 0xF0;
    ASSERT_TRUE(call(0xB3A2));
    EXPECT_EQ(rig.row(10), "HI!OK");

    // For the number entry, A is the high byte and X the low one. Each print continues from where
    // the previous one left the cursor on row 10.
    cpu.a(0x30);  // $3039 = 12345
    cpu.x(0x39);
    cpu.SP = 0xF0;
    ASSERT_TRUE(call(0xBDCD));
    EXPECT_EQ(rig.row(10), "HI!OK12345");
    EXPECT_EQ(cpu.PC, 0xC003);
}

TEST_F(Trap, JiffyClockWrapsAfterADay) {
    // $A0-$A2 are read high byte first: $4F19FF is one jiffy short of 24 hours at 60 per second,
    // so the next tick wraps to zero.
    rig.poke(0xA0, {0x4F, 0x19, 0xFF});  // 5,183,999
    increment_jiffy_clock(rig.memory);
    EXPECT_EQ(rig.ram()[0xA0], 0);
    EXPECT_EQ(rig.ram()[0xA1], 0);
    EXPECT_EQ(rig.ram()[0xA2], 0);
    // $0000FF plus one carries into $A1.
    rig.poke(0xA0, {0x00, 0x00, 0xFF});
    increment_jiffy_clock(rig.memory);
    EXPECT_EQ(rig.ram()[0xA1], 1);
    EXPECT_EQ(rig.ram()[0xA2], 0);
}

TEST_F(Trap, BankedOutRomsAreNotTrapped) {
    // BASIC out ($01 = $36): a jump to $A480 runs the RAM there.
    rig.memory.write_byte_no_io(0x01, 0x36);
    EXPECT_FALSE(rig.trap_at(0xA480));
    // KERNAL and BASIC out ($01 = $35): the processor's own vectors in RAM apply.
    rig.memory.write_byte_no_io(0x01, 0x35);
    EXPECT_FALSE(rig.trap_at(0xFFF6));
    EXPECT_FALSE(rig.trap_at(0xE006));
    EXPECT_FALSE(rig.trap_at(0xFFD2));
    // Restoring $37 brings the ROMs, and so the trap at $FFF6, back.
    rig.memory.write_byte_no_io(0x01, 0x37);
    EXPECT_TRUE(rig.trap_at(0xFFF6));
}

TEST_F(Trap, OtherProfilesAreNeverTrapped) {
    // Under the stock KERNAL profile, even the idle loop and CHRGET run as plain code.
    rig.memory.rom_profile = rom_profiles::StockKernal;
    EXPECT_FALSE(rig.trap_at(0xFFF6));
    EXPECT_FALSE(rig.trap_at(0x0073));
}

TEST_F(Trap, KernalCallsReturnToTheCallerAndStallTwiceTheirCost) {
    // CHROUT comes back with C cleared. Both stall counters receive the same charge.
    rig.poke(0xC000, {0x20, 0xD2, 0xFF});
    cpu.C = true;
    cpu.stall_cycles = cpu.step_stall_cycles = 0;
    ASSERT_TRUE(call(0xFFD2));
    EXPECT_EQ(cpu.PC, 0xC003);
    EXPECT_FALSE(cpu.C);
    EXPECT_EQ(cpu.stall_cycles, 300u);
    EXPECT_EQ(cpu.step_stall_cycles, 300u);

    // LOAD is the dearest call; the CHRIN vector's target counts like CHRIN.
    EXPECT_EQ(estimate_kernal_trap_cycles(0xFFD5), 8000u);
    EXPECT_EQ(estimate_kernal_trap_cycles(0xF157), 100u);
    EXPECT_EQ(estimate_kernal_trap_cycles(0xFFED), 50u);

    // Host speed: no emulated time at all.
    rig.state().host_speed = true;
    cpu.stall_cycles = cpu.step_stall_cycles = 0;
    cpu.SP = 0xF0;
    ASSERT_TRUE(call(0xF157));
    EXPECT_EQ(cpu.stall_cycles, 0u);
    EXPECT_EQ(cpu.step_stall_cycles, 0u);

    // An address outside every table, in the generated ROM, is answered
    // with the not-implemented error instead of the zero byte there.
    cpu.SP = 0xF0;
    ASSERT_TRUE(rig.trap_at(0xFFD1));
    EXPECT_EQ(cpu.PC, 0xFFF6);
    // The table holds 43 entries; $FFD1 is not one of them.
    EXPECT_EQ(soft_kernal_calls().size(), 43u);
}

TEST_F(Trap, ResetEntryColdStartsAndFollowsACbm80Signature) {
    // A nonzero screen cell shows the reset redrew the screen, ending with READY.
    rig.ram()[0x0400] = 0x01;
    ASSERT_TRUE(rig.trap_at(0xE000));
    EXPECT_EQ(cpu.PC, 0xFFF6);
    EXPECT_NE(rig.screen().find("READY."), std::string::npos);

    // The cartridge header gives a cold start word of $1234 (low byte first) and a warm start word
    // of $0000, followed by the signature bytes. $FCE2 jumps to the cold start word.
    rig.poke(0x8000, {0x34, 0x12, 0x00, 0x00, 0xC3, 0xC2, 0xCD, 0x38, 0x30});
    ASSERT_TRUE(rig.trap_at(0xFCE2));
    EXPECT_EQ(cpu.PC, 0x1234);

    // A signature with an empty start word is ignored.
    rig.set_word(0x8000, 0xFFFF);
    ASSERT_TRUE(rig.trap_at(0xE000));
    EXPECT_EQ(cpu.PC, 0xFFF6);
}

TEST_F(Trap, BasicLoopEntryRunsAProgramOrFollowsImain) {
    // 10 PRINT: link $0807, line 10, PRINT token, end; then the end link.
    rig.poke(0x0801, {0x07, 0x08, 0x0A, 0x00, 0x99, 0x00, 0x00, 0x00});
    // VARTAB at $0809 marks the end of the stored line, so $A7AE queues RUN rather than following
    // IMAIN.
    rig.set_word(0x2D, 0x0809);
    ASSERT_TRUE(rig.trap_at(0xA7AE));
    EXPECT_EQ(cpu.PC, 0xFFF6);
    EXPECT_EQ(rig.state().pending_direct_command, "RUN\n");

    // No program, IMAIN hijacked to code in RAM.
    SoftKernalRuntime::cold_start(rig.memory, false, false);
    rig.poke(0xC800, {0xEA});
    rig.set_word(0x0302, 0xC800);
    ASSERT_TRUE(rig.trap_at(0xA480));
    EXPECT_EQ(cpu.PC, 0xC800);

    // IMAIN pointing at an empty byte is not followed.
    rig.ram()[0xC800] = 0x00;
    ASSERT_TRUE(rig.trap_at(0xA480));
    EXPECT_EQ(cpu.PC, 0xFFF6);
}

TEST_F(Trap, SysContextEndsOnTheIdleLoop) {
    // $030C-$030F seed A, X, Y and the status. The status $81 sets C and N.
    rig.poke(0x030C, {0x11, 0x22, 0x33, 0x01 | 0x80});
    rig.poke(0xC000, {0x60});  // RTS
    apply_basic_sys_context(cpu, rig.memory, SoftSysTarget{0xC000, 0x0850, true});
    EXPECT_EQ(cpu.a(), 0x11);
    EXPECT_EQ(cpu.x(), 0x22);
    EXPECT_EQ(cpu.y(), 0x33);
    EXPECT_TRUE(cpu.C);
    EXPECT_TRUE(cpu.N);
    EXPECT_FALSE(cpu.Z);
    EXPECT_EQ(cpu.SP, 0xF6);
    EXPECT_EQ(rig.word(0x7A), 0x0850);
    EXPECT_EQ(cpu.PC, 0xC000);
    // The routine's RTS returns through what apply_basic_sys_context put on the stack, landing on
    // the idle loop within six cycles.
    rig.run_cycles(6);
    EXPECT_EQ(cpu.PC, 0xFFF6);
}
