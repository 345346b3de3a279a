// The soft KERNAL's LOAD: the KERNAL call at $FFD5 (and the LOAD routine's
// own addresses) and BASIC's LOAD and VERIFY, served by the loader from the
// high-level drive's disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/softkernal/basic/basic_program.h"
#include "softkernal/soft_disk_rig.h"

using loadertest::Bytes;
using vantrel::test::basic_program_file;
using vantrel::test::program_file;

namespace {

// Fixture disk: GAME is a BASIC program, NEXT is a BASIC program that reads variables set by
// whatever ran before it, CODE is three bytes at $C000, and STACK is sixteen $EE bytes at
// $01F0-$01FF, which cover the return address that call_with puts at $01F1-$01F2.
class SoftKernalLoad : public softtest::SoftDiskMachine {
protected:
    void SetUp() override {
        SoftDiskMachine::SetUp();
        // Attached with attach rather than attach_disk, so disk_path stays empty; these tests
        // check memory and registers, never the disk file.
        ASSERT_TRUE(attach(disk("soft.d64", {{"GAME", basic_program_file("PRINT 6*7")},
                                             {"NEXT", vantrel::softkernal::serialize_basic_program(
                                                          {{10, "READ D:PRINT A;B$;D;X(1)"}, {20, "RETURN"},
                                                           {30, "DATA 7"}},
                                                          0x0801)},
                                             {"CODE", program_file(0xC000, {0xA9, 0x2A, 0x60})},
                                             {"STACK", program_file(0x01F0, Bytes(16, 0xEE))}})));
    }
};

}  // namespace

TEST_F(SoftKernalLoad, TheKernalCallReturnsWithTheLoadResult) {
    // $FFD5 and the LOAD routine's own entry addresses must all behave the same; the queued
    // command is cleared each pass so that every entry has to queue RUN again.
    for (const uint16_t entry : {0xFFD5, 0xF49E, 0xF4A5}) {
        state().pending_direct_command.clear();
        set_file("GAME", 8, 0);
        const SoftKernalDispatchResult result = call(entry);
        EXPECT_TRUE(result.handled) << entry;
        EXPECT_EQ(result.message, "OK") << entry;
        EXPECT_EQ(cpu().PC, kCaller + 3) << entry;
        // call_with set SP to $F0 with the return address at $01F1-$01F2; returning pops both
        // bytes, giving $F2.
        EXPECT_EQ(cpu().SP, 0xF2) << entry;
        EXPECT_FALSE(cpu().C) << entry;
        EXPECT_EQ(cpu().a(), 0) << entry;
        EXPECT_EQ(ram()[0x90], 0) << entry;
        // X/Y hand back the end of the loaded data, the same address LOAD leaves at $AE.
        EXPECT_EQ(cpu().x() | cpu().y() << 8, word(0xAE)) << entry;
        EXPECT_EQ(state().pending_direct_command, "RUN\n") << "a program at $0801 is started";
    }

    state().pending_direct_command.clear();
    // Secondary address 1 loads at the file's own address, $C000, which is also left at $C1; a
    // load away from $0801 queues no RUN.
    set_file("CODE", 8, 1);
    call(0xFFD5);
    EXPECT_EQ(word(0xC1), 0xC000);
    EXPECT_EQ(state().pending_direct_command, "");

    set_file("NONE", 8, 1);
    // A missing file gives KERNAL error 4 in A and the end-of-file bit $40 in ST.
    EXPECT_EQ(call(0xFFD5).message, "LOAD ERROR");
    EXPECT_TRUE(cpu().C);
    EXPECT_EQ(cpu().a(), 4);
    EXPECT_EQ(ram()[0x90], 0x40);
    EXPECT_EQ(cpu().PC, kCaller + 3);
}

TEST_F(SoftKernalLoad, TheReturnIsReadBeforeALoadOverwritesTheStack) {
    set_file("STACK", 8, 1);
    call(0xFFD5);
    // The loaded $EE bytes land on the return address, yet the call still returns to kCaller+3, so
    // the return address must be read before any byte is written.
    EXPECT_EQ(ram()[0x01F1], 0xEE);
    EXPECT_EQ(cpu().PC, kCaller + 3);
    EXPECT_EQ(cpu().SP, 0xF2);
}

TEST_F(SoftKernalLoad, MessagesInDirectModeAndNoLoader) {
    // With $9D at $80 the messages that only direct mode shows are printed.
    ram()[0x9D] = 0x80;
    set_file("CODE", 8, 1);
    call(0xFFD5);
    EXPECT_TRUE(on_screen("SEARCHING FOR CODE\nLOADING\n"));

    set_file("CODE", 8, 1);
    // Without a loader the call is not served: carry is set, A is 5 and an error is printed.
    const SoftKernalDispatchResult result = call_with(0xFFD5, nullptr);
    EXPECT_FALSE(result.implemented);
    EXPECT_TRUE(cpu().C);
    EXPECT_EQ(cpu().a(), 5);
    EXPECT_TRUE(on_screen("?SOFTKERNAL NOT IMPLEMENTED ERROR"));
}

TEST_F(SoftKernalLoad, BasicLoadLeavesTheRegistersAsItFoundThem) {
    cpu().x(0x12);
    cpu().y(0x34);
    ASSERT_TRUE(basic("LOAD\"CODE\",8").ok);
    // Secondary 0 relocates to the BASIC start, so CODE's third byte, $60, lands at $0801+2.
    EXPECT_EQ(ram()[0x0803], 0x60) << "relocated through X/Y = the BASIC start";
    EXPECT_EQ(cpu().x(), 0x12);
    EXPECT_EQ(cpu().y(), 0x34);
    ASSERT_TRUE(basic("LOAD\"CODE\",8,1").ok);
    EXPECT_EQ(ram()[0xC000], 0xA9);
    EXPECT_EQ(cpu().x(), 0x12);
    EXPECT_EQ(ram()[0xB9], 1);
    EXPECT_EQ(ram()[0xBA], 8);
}

TEST_F(SoftKernalLoad, BasicVerify) {
    ASSERT_TRUE(basic("LOAD\"GAME\",8").ok);
    const auto same = basic("VERIFY\"GAME\",8");
    EXPECT_TRUE(same.ok);
    EXPECT_TRUE(on_screen("VERIFYING\nOK\n"));
    // $0A, the load/verify flag, must be back at 0 whether VERIFY passes or fails.
    EXPECT_EQ(ram()[0x0A], 0);

    // Flipping one bit inside the loaded program makes the next VERIFY fail.
    ram()[0x0806] ^= 0x01;
    const auto changed = basic("VERIFY\"GAME\",8");
    EXPECT_FALSE(changed.ok);
    EXPECT_EQ(changed.message, "VERIFY ERROR");
    EXPECT_TRUE(on_screen("?VERIFY ERROR\nREADY."));
    EXPECT_EQ(ram()[0x0A], 0);

    const auto missing = basic("VERIFY\"NONE\",8");
    EXPECT_EQ(missing.command, "VERIFY");
    EXPECT_EQ(missing.message, "LOAD ERROR");
    EXPECT_EQ(ram()[0x90], 0x40);
}

TEST_F(SoftKernalLoad, AProgramThatLoadsAnotherRunsIt) {
    ASSERT_TRUE(loader().queue_basic_command("10 LOAD\"GAME\",8\n"));
    for (int i = 0; i < 5; ++i) machine->run_frame();
    ASSERT_TRUE(loader().queue_basic_command("RUN\n"));
    bool printed = false;
    for (int i = 0; i < 100 && !printed; ++i) {
        machine->run_frame();
        printed = on_screen(" 42");
    }
    EXPECT_TRUE(printed) << machine->get_screen_text();
}

// A LOAD from a running program goes on as BASIC V2 does: from the first
// line of the program now held, every variable and array kept, DATA read
// from its start, and the GOSUB frames gone with the reset stack.
TEST_F(SoftKernalLoad, ARunningProgramGoesOnWithTheLoadedOneAndItsVariables) {
    type("10 A=5:B$=\"S\":DIM X(2):X(1)=9:GOSUB 20:END");
    type("20 LOAD\"NEXT\",8");
    ASSERT_TRUE(type_until("RUN", "?RETURN WITHOUT GOSUB ERROR IN 20")) << screen();
    // Each number prints with a sign space in front and a space after: " 5 ", then "S", then " 7 "
    // from DATA, then " 9" from X(1).
    EXPECT_TRUE(on_screen("\n 5 S 7  9\n")) << screen();
}
