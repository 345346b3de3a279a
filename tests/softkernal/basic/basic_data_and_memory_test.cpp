// READ, DATA and RESTORE, and the statements that set up arrays and
// functions or write emulated memory.
#include <vector>

#include "basic_statement_fixture.h"
#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/basic/basic_runner.h"
#include "core/softkernal/basic/basic_statement_data.h"
#include "softkernal/soft_trap_rig.h"

using vantrel::test::BasicMachine;
using namespace vantrel::softkernal;
using Rows = std::vector<std::string>;

namespace {

// Adds a helper that runs a whole program so its DATA is collected, and a shorthand for reading
// numeric variables.
class BasicData : public BasicMachine {
protected:
    // Runs the program once so its DATA items are collected.
    void run_program(const BasicProgramText& lines) {
        state().program_lines = lines;
        mirror_basic_program_to_ram(memory());
        type("RUN\n");
        // At most 100 calls of run(100) are made, stopping once program_running drops, so a
        // program that never ends cannot hang the test.
        for (int chunk = 0; chunk < 100 && state().program_running; ++chunk) run(100);
    }
    double number(const std::string& name) { return state().numeric_variables[name]; }
};

}  // namespace

TEST_F(BasicData, ReadsItemsInOrder) {
    run_program({{10, "END"}, {20, "DATA 5,,\"A,B\" , -1.5E2 ,HELLO,X"}});
    EXPECT_TRUE(command("READ A,B,C$,D").ok);
    EXPECT_EQ(number("A"), 5);
    EXPECT_EQ(number("B"), 0);  // an empty item reads as 0
    EXPECT_EQ(state().string_variables["C$"], "A,B");
    EXPECT_EQ(number("D"), -150);

    // A non-number for a numeric target is a syntax error and uses the item up.
    const auto bad = command("READ E");
    EXPECT_EQ(bad.message, "SYNTAX ERROR");
    // HELLO was used up by the failed READ E, so F$ gets X, the last item.
    EXPECT_TRUE(command("READ F$").ok);
    EXPECT_EQ(state().string_variables["F$"], "X");
    EXPECT_EQ(command("READ G").message, "OUT OF DATA");

    EXPECT_TRUE(command("RESTORE").ok);
    // RESTORE goes back to the first item: A% gets 5 and B$ gets the empty item as an empty
    // string.
    EXPECT_TRUE(command("READ A%,B$").ok);
    EXPECT_EQ(number("A%"), 5);
    EXPECT_EQ(state().string_variables["B$"], "");
}

TEST_F(BasicData, ReadFillsTheTargetsBeforeRunningOut) {
    run_program({{10, "READ A,B"}, {20, "DATA 1"}});
    EXPECT_EQ(number("A"), 1);
    EXPECT_TRUE(has_row("?OUT OF DATA ERROR IN 10"));
    // No target at all, or an empty target between commas, is a syntax error rather than out of
    // data.
    EXPECT_EQ(command("READ").message, "SYNTAX ERROR");
    EXPECT_TRUE(command("RESTORE").ok);
    EXPECT_EQ(command("READ A,,B").message, "SYNTAX ERROR");
}

TEST_F(BasicData, ReadInDirectModeBeforeAnyRun) {
    EXPECT_EQ(command("READ A").message, "OUT OF DATA");
    EXPECT_TRUE(has_row("?OUT OF DATA ERROR"));
}

// Typed at the prompt, READ reads the DATA of the program as it stands, from
// where the data pointer stands; entering a line puts it back to the start.
TEST_F(BasicData, ReadInDirectModeReadsTheProgramsData) {
    type("10 DATA 5,6\n");
    type("READA:PRINTA\n");
    EXPECT_TRUE(has_row(" 5")) << screen();
    EXPECT_TRUE(command("READ B").ok);
    EXPECT_EQ(number("B"), 6);
    EXPECT_EQ(command("READ C").message, "OUT OF DATA");
    type("20 DATA 7\n");
    EXPECT_TRUE(command("READ A,B,C").ok);
    EXPECT_EQ(number("C"), 7);
}

TEST_F(BasicData, ReadIntoArrayElements) {
    run_program({{10, "END"}, {20, "DATA 1,2,3,4"}});
    // READ creates the undimensioned X with one bound of 10 and puts the first item, 1, in X(3).
    EXPECT_TRUE(command("READ X(3)").ok);
    const SoftArray& x = state().arrays.at("X");
    EXPECT_EQ(x.bounds, (std::vector<int32_t>{10}));
    EXPECT_EQ(x.numbers[3], 1);
    // 11 is past the bound; X(1,1) gives two subscripts to a one-dimensional array.
    EXPECT_EQ(command("READ X(11)").message, "BAD SUBSCRIPT");
    EXPECT_EQ(command("READ X(1,1)").message, "BAD SUBSCRIPT");
    // The two failed reads still used items 2 and 3, so N$(2) gets item 4 as the text "4".
    EXPECT_TRUE(command("READ N$(2)").ok);
    EXPECT_EQ(state().arrays.at("N$").strings[2], "4");
}

TEST_F(BasicData, DataNumbers) {
    const struct {
        const char* item;
        std::optional<double> value;
    } cases[] = {
        {"12", 12},   {" -3.5 ", -3.5}, {"+1E3", 1000}, {".", 0},          {"", 0},
        {"--2", 2},   {"1.2.3", {}},    {"HELLO", {}},  {"12 AB", {}},
        {"- 5", {}},  {"0X10", {}},     {"INF", {}},    {"1,5", {}},
    };
    // An empty optional means not a number: spaces are trimmed, a lone point or an empty item is 0
    // and two minus signs give 2, but a second point, trailing text, a space after the sign, a hex
    // prefix, INF or a comma is rejected.
    for (const auto& c : cases) EXPECT_EQ(read_data_number(c.item), c.value) << c.item;
}

using BasicMemoryStatements = BasicMachine;

TEST_F(BasicMemoryStatements, Dim) {
    // Bound N gives N+1 elements per dimension: B(2,3) holds 3*4 = 12, C$(1) holds 2, and D()
    // holds 1.
    EXPECT_TRUE(command("DIM A(3),B(2,3),C$(1),D()").ok);
    EXPECT_EQ(state().arrays.at("B").numbers.size(), 12u);
    EXPECT_EQ(state().arrays.at("C$").strings.size(), 2u);
    EXPECT_EQ(state().arrays.at("D").numbers.size(), 1u);
    EXPECT_TRUE(command("B(1,2)=7").ok);
    EXPECT_EQ(state().arrays.at("B").numbers[6], 7);  // 1 * 4 + 2

    const struct {
        const char* text;
        const char* message;
    } errors[] = {
        {"DIM A(3)", "REDIM'D ARRAY"},   {"DIM E(-1)", "ILLEGAL QUANTITY"},          {"DIM 5", "SYNTAX"},
        {"DIM G)3(", "SYNTAX"},          {"DIM (3)", "SYNTAX"},            {"DIM TO(3)", "SYNTAX"},
        {"DIM H(40000)", "ILLEGAL QUANTITY"}, {"DIM I(30000,30000)", "OUT OF MEMORY"},
    };
    // A already exists from the line above; 40000 is out of range; 30001*30001 elements do not fit
    // in memory.
    for (const auto& e : errors) EXPECT_EQ(command(e.text).message, e.message) << e.text;
    // Items before a failing one stay dimensioned.
    EXPECT_EQ(command("DIM J(2),A(1)").message, "REDIM'D ARRAY");
    EXPECT_EQ(state().arrays.count("J"), 1u);
}

TEST_F(BasicMemoryStatements, DefFn) {
    EXPECT_TRUE(in_program("DEF FNSQ(X)=X*X").ok);
    // CUBE is stored by its first two letters, CU.
    EXPECT_TRUE(in_program("DEF FN CUBE(Y) = Y*Y*Y").ok);
    const auto& functions = state().user_functions;
    EXPECT_EQ(functions.at("SQ").parameter, "X");
    EXPECT_EQ(functions.at("CU").body, "Y*Y*Y");
    // FNSQ(3) is 9, FNCU(2) is 8 and X keeps its 2 after serving as a parameter, so 9+8+2 prints
    // 19.
    EXPECT_TRUE(command("X=2:PRINT FNSQ(3)+FNCU(2)+X").ok);
    EXPECT_TRUE(has_row(" 19"));
    // A later definition replaces the earlier one.
    EXPECT_TRUE(in_program("DEF FNSQ(X)=X+1").ok);
    EXPECT_EQ(functions.at("SQ").body, "X+1");

    // Rejected: no FN, an empty name, a number or string as parameter, no parentheses, an empty
    // body, no parameter before =, and TO as the name.
    for (const char* text : {"DEF SQ(X)=1", "DEF FN(X)=1", "DEF FNA(1)=2", "DEF FNA(X$)=1", "DEF FNA X=1",
                             "DEF FNA(X)=", "DEF FNA=(X)", "DEF FNTO(X)=1"}) {
        EXPECT_EQ(in_program(text).message, "SYNTAX ERROR") << text;
    }
}

TEST_F(BasicMemoryStatements, PokeAndDoublePoke) {
    EXPECT_TRUE(command("POKE 828,255:POKE 829,PEEK(828)-1").ok);
    EXPECT_EQ(memory().read_byte_no_io(829), 254);
    // A byte above 255 or a negative address is out of range; a missing value is a syntax error.
    EXPECT_EQ(command("POKE 53280,300").message, "ILLEGAL QUANTITY");
    EXPECT_EQ(command("POKE -1,0").message, "ILLEGAL QUANTITY");
    EXPECT_EQ(command("POKE 53280").message, "SYNTAX ERROR");
    EXPECT_EQ(command("D!POKE 4096,4660").message, "SYNTAX ERROR");  // Simons' BASIC only

    boot(true);
    // The word goes low byte first: 4660 is 0x1234, so 0x34 lands at 4096 and 0x12 at 4097.
    EXPECT_TRUE(command("D!POKE 4096,4660").ok);
    EXPECT_EQ(memory().read_byte_no_io(4096), 0x34);
    EXPECT_EQ(memory().read_byte_no_io(4097), 0x12);
    // From 65535 the high byte wraps to address 0; 65536 does not fit in 16 bits.
    EXPECT_TRUE(command("D!POKE 65535,4660").ok);
    EXPECT_EQ(memory().read_byte_no_io(0xFFFF), 0x34);
    EXPECT_EQ(memory().read_byte_no_io(0x0000), 0x12);
    EXPECT_EQ(command("D!POKE 1,65536").message, "ILLEGAL QUANTITY");
}

TEST_F(BasicMemoryStatements, AssignmentGuards) {
    EXPECT_EQ(command("TI=0").message, "SYNTAX ERROR");
    EXPECT_EQ(command("TIME=0").message, "SYNTAX ERROR");
    EXPECT_EQ(command("ST=1").message, "SYNTAX ERROR");
    EXPECT_EQ(command("A$=5").message, kErrTypeMismatch);
    EXPECT_EQ(command("A$=\"X\"+1").message, kErrTypeMismatch);
    EXPECT_TRUE(command("A$=\"AB\"+CHR$(67)").ok);
    EXPECT_EQ(state().string_variables["A$"], "ABC");
    EXPECT_TRUE(command("TI$=\"010203\"").ok);
}

TEST_F(BasicMemoryStatements, WaitPollsWithoutBlocking) {
    // Direct mode: back at once whatever the byte says.
    EXPECT_TRUE(command("WAIT 198,1").ok);
    // Bad operands here give SYNTAX ERROR, not POKE's ILLEGAL QUANTITY: too few or too many, an
    // address past 65535, a mask past 255, a negative third value.
    for (const char* text : {"WAIT 198", "WAIT 1,2,3,4", "WAIT 70000,1", "WAIT 1,256", "WAIT 1,1,-1"}) {
        EXPECT_EQ(command(text).message, "SYNTAX ERROR") << text;
    }

    state().program_lines = {{10, "WAIT 251,6,2:PRINT \"GO\""}};
    mirror_basic_program_to_ram(memory());
    memory().write_byte_no_io(251, 2);  // (2 XOR 2) AND 6 = 0: keeps waiting
    type("RUN\n");
    run(50);
    EXPECT_TRUE(state().program_running);
    EXPECT_FALSE(has_row("GO"));
    // (4 XOR 2) AND 6 = 6, nonzero, so the wait ends and GO prints.
    memory().write_byte_no_io(251, 4);
    run(5);
    EXPECT_FALSE(state().program_running);
    EXPECT_TRUE(has_row("GO"));
}

// SYS on a real processor: registers from $030C-$030F, a stack that returns
// to the idle loop, parameters at $0200.
TEST(BasicSys, EntersMachineCode) {
    softtest::SoftRig rig;
    rig.power_on();
    auto sys = [&](const std::string& text) {
        return execute_softkernal_basic_command(rig.memory, &rig.cpu, &rig.loader, text);
    };
    // 0x11, 0x22 and 0x33 load A, X and Y; 0x81 sets status bits 7 and 0, hence N and C below.
    rig.poke(0x030C, {0x11, 0x22, 0x33, 0x81});
    const auto result = sys("SYS 49152,1,2");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.command, "SYS");
    EXPECT_EQ(rig.cpu.PC, 49152);
    // SP 0xF6 leaves the pushed return word at 0x01F7 in page 1.
    EXPECT_EQ(rig.cpu.SP, 0xF6);
    EXPECT_EQ(rig.word(0x01F7), 0xFFF5);
    // The text after the address, ",1,2", is left zero-terminated at 0x0200, which the word at
    // 0x7A points to.
    EXPECT_EQ(rig.word(0x7A), 0x0200);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.ram() + 0x0200)), ",1,2");
    EXPECT_EQ(rig.cpu.a(), 0x11);
    EXPECT_EQ(rig.cpu.x(), 0x22);
    EXPECT_EQ(rig.cpu.y(), 0x33);
    EXPECT_TRUE(rig.cpu.C);
    EXPECT_TRUE(rig.cpu.N);

    // The address is the whole operand's value; what follows its digits
    // is left at $0200.
    const struct {
        const char* text;
        uint16_t pc;
        const char* parameters;
    } addresses[] = {
        {"SYS 2*1024+13", 2061, ""}, {"SYS(828)", 828, ")"}, {"SYS $C000", 0xC000, ""},
        {"SYS 64738.9", 64738, ".9"},
    };
    for (const auto& a : addresses) {
        EXPECT_TRUE(sys(a.text).ok) << a.text;
        EXPECT_EQ(rig.cpu.PC, a.pc) << a.text;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.ram() + 0x0200)), a.parameters) << a.text;
    }
    EXPECT_EQ(sys("SYS -1").message, "ILLEGAL QUANTITY");
    EXPECT_EQ(sys("SYS 65536").message, "ILLEGAL QUANTITY");
    EXPECT_EQ(sys("SYS \"A\"").message, "SYNTAX ERROR");
    EXPECT_EQ(sys("SYS").message, "SYNTAX ERROR");
    // Without a processor or loader SYS reports not implemented.
    const auto without_cpu = execute_softkernal_basic_command(rig.memory, nullptr, nullptr, "SYS 49152");
    EXPECT_EQ(without_cpu.message, kErrNotImplemented);
}
