/*
 * Tests the soft KERNAL's BASIC runner by putting program text into the runtime state and its RAM
 * image, then typing commands or calling runner entry points directly and checking screen rows,
 * runtime state fields and zero-page pointers. The fixture's helpers work on the 24-bit jiffy
 * clock at $A0-$A2 through the no-I/O accessors, so reads and writes reach RAM without going
 * through the I/O mapping. The tests cover RUN, CONT, STOP and END bookkeeping, how errors are
 * reported, statement costs and where charged cycles go, single-SYS programs, capture of the
 * program bytes, and loads that hand control to machine code.
 */
#include <vector>

#include "basic_statement_fixture.h"
#include "core/cpu/cpu.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/basic/basic_runner.h"

using vantrel::test::BasicMachine;
using namespace vantrel::softkernal;
using Rows = std::vector<std::string>;

namespace {

class BasicRunner : public BasicMachine {
protected:
    // The text goes into state first because the RAM image is built from state().program_lines;
    // the mirror test later checks that RAM matches serialize_basic_program of these same lines.
    void program(const BasicProgramText& lines) {
        state().program_lines = lines;
        mirror_basic_program_to_ram(memory());
    }
    // Most significant byte first: $A0=$00, $A1=$01, $A2=$02 reads as 258.
    uint32_t jiffies() {
        return uint32_t(memory().read_byte_no_io(0xA0)) << 16 | uint32_t(memory().read_byte_no_io(0xA1)) << 8 |
               memory().read_byte_no_io(0xA2);
    }
    // Only the low 24 bits of value are stored; anything above bit 23 is dropped.
    void set_jiffies(uint32_t value) {
        memory().write_byte_no_io(0xA0, uint8_t(value >> 16));
        memory().write_byte_no_io(0xA1, uint8_t(value >> 8));
        memory().write_byte_no_io(0xA2, uint8_t(value));
    }
};

}  // namespace

TEST_F(BasicRunner, EndlessPrintLoopFillsTheScreen) {
    type("10 PRINT \"HI\"\n20 GOTO 10\nRUN\n");
    EXPECT_TRUE(state().program_running);
    for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(run(100).ok);
    EXPECT_TRUE(state().program_running);
    // The endless loop has scrolled the screen, so each of rows 0 to 23 shows HI, with the cursor
    // row below them.
    for (int r = 0; r < 24; ++r) EXPECT_EQ(row(r), "HI") << r;
}

TEST_F(BasicRunner, StopRequestPrintsBreakAndContinues) {
    type("10 PRINT \"HI\"\n20 GOTO 10\nRUN\n");
    run(1);  // PRINT done: GOTO in line 20 runs next
    request_basic_break(memory());
    EXPECT_FALSE(state().program_running);
    const auto rows = rows_from(0);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[rows.size() - 4], "HI");
    EXPECT_EQ(rows[rows.size() - 3], "");
    EXPECT_EQ(rows[rows.size() - 2], "BREAK IN 20");
    EXPECT_EQ(rows[rows.size() - 1], "READY.");

    // CONT takes the program up at the statement that did not run.
    type("CONT\n");
    EXPECT_TRUE(state().program_running);
    // A last row of HI shows that CONT ran the pending GOTO and then PRINT again.
    EXPECT_EQ(rows_from(0).back(), "HI");
}

TEST_F(BasicRunner, ErrorInALinePrintsTheLineAndOneReady) {
    program({{10, "PRINT 1"}, {20, "FOO"}, {30, "PRINT 3"}});
    const int start = input_row();
    type("RUN\n");
    EXPECT_FALSE(state().program_running);
    EXPECT_EQ(rows_from(start), (Rows{"RUN", " 1", "", "?SYNTAX ERROR IN 20", "READY."}));

    // After an error there is nothing to continue.
    type("CONT\n");
    // The five rows skipped are the ones checked just above: RUN, " 1", the blank row, the error
    // and READY.
    EXPECT_EQ(rows_from(start + 5), (Rows{"CONT", "", "?CAN'T CONTINUE ERROR", "READY."}));
    // Running off the end forgets the CONT position.
    type("RUN 30\n");
    // RUN 30 prints 3 and runs off the end, so the CONT that follows has no position to go on
    // from.
    const auto cont = command("CONT");
    EXPECT_EQ(cont.message, "CAN'T CONTINUE");
}

TEST_F(BasicRunner, ThrownErrorInsideTheRunnerIsReported) {
    program({{10, "X=1/0"}});
    // Called with no processor and no start line, the runner still catches the division error,
    // prints it with the line, and clears both CONT fields.
    const auto result = run_basic_program(memory(), nullptr, nullptr, std::nullopt, false);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.command, "COMMAND");
    EXPECT_EQ(result.message, "DIVISION BY ZERO");
    EXPECT_NE(screen().find("?DIVISION BY ZERO ERROR IN 10"), std::string::npos);
    EXPECT_FALSE(state().cont_line);
    EXPECT_FALSE(state().cont_statement);
}

TEST_F(BasicRunner, MissingStartLineOrJumpTarget) {
    program({{10, "GOTO 99"}});
    const auto start = command("RUN 500");
    EXPECT_EQ(start.command, "RUN");
    EXPECT_EQ(start.message, "UNDEFINED STATEMENT");
    EXPECT_FALSE(state().program_running);
    EXPECT_TRUE(has_row("?UNDEF'D STATEMENT ERROR"));

    const int row0 = input_row();
    const auto jump = command("RUN");
    EXPECT_EQ(jump.command, "GOTO/GOSUB");
    EXPECT_EQ(jump.message, "UNDEFINED STATEMENT");
    EXPECT_EQ(rows_from(row0), (Rows{"", "?UNDEF'D STATEMENT ERROR IN 10", "READY."}));
}

TEST_F(BasicRunner, NoProgram) {
    // With no lines the call reports NO PROGRAM but leaves handled false.
    const auto result = run_basic_program(memory(), nullptr, nullptr, std::nullopt, false);
    EXPECT_FALSE(result.handled);
    EXPECT_EQ(result.message, "NO PROGRAM");
    EXPECT_FALSE(state().program_running);
}

TEST_F(BasicRunner, StopAndEndKeepOrForgetTheContPosition) {
    program({{10, "PRINT 1"}, {20, "STOP"}, {30, "PRINT 3"}});
    int start = input_row();
    type("RUN\n");
    EXPECT_EQ(rows_from(start), (Rows{"RUN", " 1", "", "BREAK IN 20", "READY."}));
    start = input_row();
    type("CONT\n");
    EXPECT_EQ(rows_from(start), (Rows{"CONT", " 3", "", "READY."}));

    program({{10, "END"}, {20, "PRINT 2"}});
    start = input_row();
    type("RUN\n");
    EXPECT_EQ(rows_from(start), (Rows{"RUN", "", "READY."}));
    // CONT goes on after END too; the program's end forgets the position.
    start = input_row();
    type("CONT\n");
    EXPECT_EQ(rows_from(start), (Rows{"CONT", " 2", "", "READY."}));
    EXPECT_EQ(command("CONT").message, "CAN'T CONTINUE");
}

TEST_F(BasicRunner, RunCollectsDataItemsAndClearsVariables) {
    // DATA items come from every line, including a DATA behind another statement; quotes stay in
    // the item and " X" is read as X.
    program({{10, "END"}, {20, "DATA 1,\"A,B\", X"}, {30, "PRINT:DATA 5"}});
    command("Q=1");
    command("RUN");
    EXPECT_EQ(state().data_items, (std::vector<std::string>{"1", "\"A,B\"", "X", "5"}));
    EXPECT_EQ(state().data_index, 0u);
    EXPECT_EQ(state().numeric_variables.count("Q"), 0u);
    // RUN with a line clears them too.
    command("Q=1");
    command("RUN 10");
    EXPECT_EQ(state().numeric_variables.count("Q"), 0u);
}

TEST_F(BasicRunner, RunInsideARunningProgramRestartsWithoutNesting) {
    program({{10, "PRINT \"X\";"}, {20, "RUN"}});
    type("RUN\n");
    EXPECT_TRUE(state().program_running);
    EXPECT_TRUE(run(100).ok);
    EXPECT_TRUE(state().program_running);
}

TEST_F(BasicRunner, ProgramEndQueuesRerunAfterALoad) {
    program({{10, "INPUT A"}, {20, "PRINT A"}});
    type("RUN\n");
    ASSERT_TRUE(state().awaiting_input);
    // The flag is set while INPUT waits; the program's end then queues a RUN as the pending direct
    // command and clears the flag.
    state().rerun_after_end = true;
    type("4\n");
    EXPECT_FALSE(state().program_running);
    EXPECT_EQ(state().pending_direct_command, "RUN\n");
    EXPECT_FALSE(state().rerun_after_end);
}

TEST_F(BasicRunner, OnErrorJumpsWithErrorNumberAndLine) {
    program({{10, "INPUT A"}, {20, "X=1/A"}, {30, "END"}, {100, "PRINT 7"}});
    type("RUN\n");
    state().on_error_line = 100;
    const int start = input_row();
    type("0\n");
    EXPECT_EQ(state().numeric_variables["ERRN"], 20);
    EXPECT_EQ(state().numeric_variables["ERRLN"], 20);
    EXPECT_EQ(rows_from(start), (Rows{"? 0", " 7", "", "READY."}));
}

TEST_F(BasicRunner, ProgramChangedInRamIsDecodedAgain) {
    program({{10, "PRINT \"A\";"}, {20, "GOTO 10"}});
    type("RUN\n");
    ASSERT_TRUE(state().program_running);
    // The program rewrites its own text: the next chunk sees it.
    const uint16_t text = state().line_addresses.at(10) + 4;
    uint16_t quote = text;
    while (memory().read_byte_no_io(quote) != 'A') ++quote;
    memory().write_byte_no_io(quote, 'B');
    run(2);
    EXPECT_EQ(state().program_lines.at(10), "PRINT \"B\";");
    EXPECT_NE(screen().find("AB"), std::string::npos);
    // The idle loop drops the text program; it comes back from RAM.
    state().program_lines.clear();
    run(2);
    EXPECT_EQ(state().program_lines.at(10), "PRINT \"B\";");
}

// The runner prepares a line's statements once and keeps them while the
// line and the Simons' BASIC setting stay as they are: switched between two
// runs of the same program, the line is Simons' COLOUR, then a syntax error,
// then COLOUR again.
TEST_F(BasicRunner, PreparedLinesFollowTheSimonsBasicSetting) {
    program({{10, "COLOUR 2,5"}});
    for (const bool simons : {true, false, true}) {
        SCOPED_TRACE(simons ? "Simons' BASIC on" : "off");
        state().simons_basic = simons;
        // The border is reset each pass, so a stale value cannot make the off case pass.
        memory().write_byte_no_io(0xD020, 0);
        const auto result = run_basic_program(memory(), nullptr, nullptr, std::nullopt, false);
        EXPECT_EQ(result.ok, simons) << result.message;
        EXPECT_EQ(memory().ram()[0xD020], simons ? 2 : 0);
    }
}

TEST_F(BasicRunner, TextPointerFollowsTheLine) {
    program({{10, "A=1"}, {20, "INPUT B"}});
    type("RUN\n");
    ASSERT_TRUE(state().awaiting_input);
    EXPECT_EQ(memory().read_word_no_io(0x7A), state().line_addresses.at(20));
}

// The table shows a base per statement with, for PRINT, LET and IF, a charge per character of the
// text after the keyword (" A THEN 20" is 10 characters); a plain assignment costs a flat 1000,
// and lowercase print costs as PRINT does.
TEST_F(BasicRunner, StatementCosts) {
    const struct {
        const char* statement;
        uint32_t cycles;
    } cases[] = {
        {"PRINT \"HELLO\"", 1500 + 50 * 8},
        {"A=5", 1000},
        {"LET A=5", 1100 + 40 * 4},
        {"IF A THEN 20", 1200 + 30 * 10},
        {"\"X\"", 1100 + 40 * 3},
        {"GOTO 10", 900},
        {"FOR I=1 TO 9", 2500},
        {"NEXT", 1800},
        {"REM A:B", 300},
        {"POKE 1,2", 1800},
        {"DATA 1,2", 500},
        {"print 1", 1500 + 50 * 2},
        {"HIRES 1,2", 3000},
    };
    for (const auto& c : cases) EXPECT_EQ(basic_statement_cost(c.statement), c.cycles) << c.statement;
}

// A statement's cost is time the processor spends, which the jiffy
// interrupt counts; where it spends none (no processor, host speed) the
// cost advances the clock itself.
TEST_F(BasicRunner, ChargedCyclesStallTheProcessorOrTickTheJiffyClock) {
    Cpu6510 cpu;
    set_jiffies(100);
    // With a processor the cost becomes stall time in both counters, and the clock stays at 100
    // because the jiffy interrupt counts that time.
    charge_basic_statement_cost(memory(), &cpu, 2 * kCyclesPerJiffy);
    EXPECT_EQ(cpu.stall_cycles, 2 * kCyclesPerJiffy);
    EXPECT_EQ(cpu.step_stall_cycles, 2 * kCyclesPerJiffy);
    EXPECT_EQ(jiffies(), 100u);

    // Without a processor the cycles build up: (k-1) gives no tick, then (2k+1) brings the total
    // to exactly 3k, so the clock reads 103 and nothing is left over.
    charge_basic_statement_cost(memory(), nullptr, kCyclesPerJiffy - 1);
    EXPECT_EQ(jiffies(), 100u);
    charge_basic_statement_cost(memory(), nullptr, 2 * kCyclesPerJiffy + 1);
    EXPECT_EQ(jiffies(), 103u);
    EXPECT_EQ(state().jiffy_cycles, 0u);

    set_jiffies(kLastJiffy);
    // One jiffy past kLastJiffy wraps the clock to 0.
    charge_basic_statement_cost(memory(), nullptr, kCyclesPerJiffy);
    EXPECT_EQ(jiffies(), 0u);

    // Host speed: the processor runs on, the clock advances.
    state().host_speed = true;
    const uint32_t stall = cpu.stall_cycles;
    charge_basic_statement_cost(memory(), &cpu, kCyclesPerJiffy);
    EXPECT_EQ(cpu.stall_cycles, stall);
    EXPECT_EQ(jiffies(), 1u);
}

TEST_F(BasicRunner, EachStatementIsChargedWhileTheProcessorIdles) {
    Cpu6510 cpu;
    // With PC at $FFF6 the processor counts as idle, so the chunk charges PRINT "HELLO" at
    // 1500+400=1900, and the next statement, A=5, adds 1000 to reach 2900.
    cpu.PC = 0xFFF6;
    program({{10, "PRINT \"HELLO\""}, {20, "A=5"}, {30, "GOTO 10"}});
    state().program_running = true;
    state().current_line = 10;
    state().resume_statement = 0;
    state().resume_valid = true;
    run_basic_statements_chunk(memory(), &cpu, nullptr, 1);
    EXPECT_EQ(cpu.stall_cycles, 1900u);
    run_one_basic_statement(memory(), &cpu, nullptr);
    EXPECT_EQ(cpu.stall_cycles, 2900u);

    // Machine code started by a statement: the program waits for it.
    cpu.PC = 0xC000;
    const auto result = run_basic_statements_chunk(memory(), &cpu, nullptr, 5);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(state().program_running);
    EXPECT_EQ(cpu.stall_cycles, 2900u);
}

TEST_F(BasicRunner, SingleSysPrograms) {
    const struct {
        BasicProgramText lines;
        bool single;
    } cases[] = {
        {{{10, "SYS2061"}}, true},
        {{{10, "REM LOADER"}, {20, "SYS 2061"}}, true},
        {{{10, "SYS 2061:PRINT 1"}}, false},
        {{{10, "PRINT 1"}}, false},
        {{{10, "REM SYS 2061"}}, false},
    };
    // A program is single-SYS only when SYS is its one executed statement; REM lines before it are
    // allowed, while a statement after it or SYS inside a REM is not.
    for (const auto& c : cases) {
        program(c.lines);
        EXPECT_EQ(loaded_basic_program_is_single_sys(memory()), c.single) << c.lines.begin()->second;
    }
    command("NEW");
    EXPECT_FALSE(loaded_basic_program_is_single_sys(memory()));
}

TEST_F(BasicRunner, RunEntersASingleSysProgramDirectly) {
    Cpu6510 cpu;
    program({{10, "SYS 2064"}});
    // RUN jumps straight to the SYS address, leaving SP at $F6 and $FF at $01F8.
    const auto result = execute_softkernal_basic_command(memory(), &cpu, nullptr, "RUN");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(cpu.PC, 2064);
    EXPECT_EQ(cpu.SP, 0xF6);
    EXPECT_EQ(memory().read_byte_no_io(0x01F8), 0xFF);
    // TXTPTR on the zero byte that ends line 10.
    const uint16_t pointer = memory().read_word_no_io(0x7A);
    EXPECT_EQ(memory().read_byte_no_io(pointer), 0);
    EXPECT_EQ(pointer, memory().read_word_no_io(0x0801) - 1);
    // The program goes on behind the SYS once the routine returns.
    EXPECT_TRUE(state().program_running);
    EXPECT_EQ(state().current_line, 10);
    // Statement 1 is the one behind the SYS, where the program goes on once the routine returns.
    EXPECT_EQ(state().resume_statement, 1u);
}

TEST_F(BasicRunner, MirrorAndCaptureTheProgram) {
    program({{10, "PRINT \"HI\""}, {20, "GOTO 10"}});
    const auto image = serialize_basic_program(state().program_lines, 0x0801);
    // The image starts with a two-byte load address, so the program's end in RAM is 0x0801 plus
    // the size minus 2.
    const uint16_t end = uint16_t(0x0801 + image.size() - 2);
    for (uint16_t pointer : {0x2D, 0x2F, 0x31, 0xAE}) EXPECT_EQ(memory().read_word_no_io(pointer), end) << pointer;
    EXPECT_EQ(memory().read_word_no_io(0x2B), 0x0801);
    EXPECT_EQ(memory().read_word_no_io(0xC1), 0x0801);
    EXPECT_EQ(capture_basic_program_bytes(memory()), image);

    // What lies up to VARTAB goes too, code kept behind the program with a
    // POKEd end pointer; a VARTAB at or below TXTTAB leaves only the address.
    memory().write_word_no_io(0x2D, uint16_t(end + 3));
    for (uint16_t a = end; a < end + 3; ++a) memory().write_byte_no_io(a, uint8_t(a));
    std::vector<uint8_t> with_code = image;
    with_code.insert(with_code.end(), {uint8_t(end), uint8_t(end + 1), uint8_t(end + 2)});
    EXPECT_EQ(capture_basic_program_bytes(memory()), with_code);
    // With VARTAB equal to TXTTAB, only the load address $01,$08 is captured.
    memory().write_word_no_io(0x2D, 0x0801);
    EXPECT_EQ(capture_basic_program_bytes(memory()), (std::vector<uint8_t>{0x01, 0x08}));
}

TEST_F(BasicRunner, LowAddressLoaderTailStartsItsMachineCode) {
    Cpu6510 cpu;
    // A line at $0326 (over the vectors): link, number, SYS2061, a zero,
    // the name GAME and the code.
    const uint8_t bytes[] = {0x10, 0x08, 0x0A, 0x00, 0x9E, '2', '0', '6', '1', 0x00, 'G', 'A', 'M', 'E', 0xEA, 0x60};
    // Byte 14 of the line is $EA, the first byte of code behind the name, and the expected PC
    // lands there.
    for (size_t i = 0; i < sizeof bytes; ++i) memory().write_byte_no_io(uint16_t(0x0326 + i), bytes[i]);
    memory().write_word_no_io(0xC1, 0x0326);
    memory().write_word_no_io(0xAE, uint16_t(0x0326 + sizeof bytes));
    memory().write_byte_no_io(0xC6, 3);

    // It starts the code only while a program runs, with a processor and a nonzero last argument;
    // on success it requests a stop, ends the program and clears $C6.
    EXPECT_FALSE(maybe_start_low_address_loader_tail(memory(), &cpu, 1));  // no program running
    state().program_running = true;
    EXPECT_FALSE(maybe_start_low_address_loader_tail(memory(), &cpu, 0));
    EXPECT_FALSE(maybe_start_low_address_loader_tail(memory(), nullptr, 1));
    EXPECT_TRUE(maybe_start_low_address_loader_tail(memory(), &cpu, 1));
    EXPECT_EQ(cpu.PC, 0x0326 + 14);
    EXPECT_TRUE(state().stop_requested);
    EXPECT_FALSE(state().program_running);
    EXPECT_EQ(memory().read_byte_no_io(0xC6), 0);
}

TEST_F(BasicRunner, LoadThatReplacedAKernalVectorContinuesThere) {
    Cpu6510 cpu;
    EXPECT_FALSE(maybe_start_hijacked_vector(memory(), &cpu, 1));
    // The stock CHRIN address in $0324 does not count as replaced; the $C000 written to $032A
    // does, and the call refuses it while the last argument is 0.
    memory().write_word_no_io(0x0324, 0xF157);  // still the stock CHRIN
    EXPECT_FALSE(maybe_start_hijacked_vector(memory(), &cpu, 1));
    memory().write_word_no_io(0x032A, 0xC000);
    EXPECT_FALSE(maybe_start_hijacked_vector(memory(), &cpu, 0));
    memory().write_byte_no_io(0xC6, 2);
    EXPECT_TRUE(maybe_start_hijacked_vector(memory(), &cpu, 1));
    EXPECT_EQ(cpu.PC, 0xC000);
    EXPECT_TRUE(state().stop_requested);
    EXPECT_EQ(memory().read_byte_no_io(0xC6), 0);  // no BASIC program in RAM
}
