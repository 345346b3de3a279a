/*
 * Tests PRINT, INPUT and GET, with their channel forms PRINT#, CMD, INPUT# and GET#, on the
 * BasicMachine fixture. Typed lines go through the screen editor via type(), and single statements
 * run through command() or in_program(). Rows are then checked with rows_from() or has_row().
 * FakeChannels replaces the statement and BASIC service callbacks with lambdas over static buffers
 * and restores the saved services when it is destroyed, so a file test builds it before running
 * statements. put_keys fills the keyboard buffer directly so GET finds keys without typing.
 */
#include <deque>
#include <vector>

#include "basic_statement_fixture.h"
#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_print_input.h"

using vantrel::test::BasicMachine;
using namespace vantrel::softkernal;
using Rows = std::vector<std::string>;

namespace {

using BasicPrintInput = BasicMachine;

// Logical files as the channel code would serve them: file 1 takes output,
// file 2 delivers the queued input bytes; every other file is not open.
struct FakeChannels {
    // The service lambdas capture nothing, so the bytes they share live in static members. The
    // constructor empties them so each instance starts clean.
    static inline std::vector<uint8_t> written;
    static inline std::deque<uint8_t> input;
    static inline int clears = 0;

    explicit FakeChannels(Memory& memory) : memory_(memory) {
        written.clear();
        input.clear();
        clears = 0;
        auto& services = soft_statement_services(memory);
        // The originals are copied before anything is replaced, which lets the destructor put them
        // back.
        saved_statement_services = services;
        saved_basic_services = soft_basic_services(memory);
        services.prepare_output_channel = [](Memory&, Loader*, uint8_t file) { return file == 1; };
        // Opening file 2 also marks input as redirected in the runtime state. The INPUT# tests
        // check that this flag is cleared again when the statement ends.
        services.chkin_file = [](Memory& memory, Loader*, uint8_t file) {
            if (file != 2) return false;
            runtime_state(memory).input_file = 2;
            runtime_state(memory).input_redirected = true;
            return true;
        };
        // An empty queue answers nullopt, which the INPUT# and GET# tests rely on as the end of
        // the file's data.
        services.read_input_byte = [](Memory&, Loader*) -> std::optional<uint8_t> {
            if (input.empty()) return std::nullopt;
            const uint8_t byte = input.front();
            input.pop_front();
            return byte;
        };
        // Resets both redirect flags, so the tests can see that a statement closes its channels
        // when it ends.
        services.clear_channels = [](Memory& memory, Loader*) {
            ++clears;
            runtime_state(memory).output_redirected = false;
            runtime_state(memory).input_redirected = false;
        };
        // Every byte written through the BASIC services lands in written, whatever file it was
        // meant for.
        soft_basic_services(memory).write_output_byte = [](Memory&, Loader*, uint8_t byte) {
            written.push_back(byte);
            return true;
        };
    }
    ~FakeChannels() {
        soft_statement_services(memory_) = saved_statement_services;
        soft_basic_services(memory_) = saved_basic_services;
    }
    // Copying is removed because each copy would restore the saved services again in its own
    // destructor.
    FakeChannels(const FakeChannels&) = delete;
    FakeChannels& operator=(const FakeChannels&) = delete;

    void feed(const std::string& text) { input.insert(input.end(), text.begin(), text.end()); }
    std::string output() const { return std::string(written.begin(), written.end()); }

    Memory& memory_;
    SoftStatementServices saved_statement_services;
    SoftBasicServices saved_basic_services;
};

void put_keys(Memory& memory, const std::string& keys) {
    // Key codes go from 0x0277 upward and the count goes to 0xC6, written without IO. The count is
    // not checked, which lets a test set one that is too large.
    for (size_t i = 0; i < keys.size(); ++i) memory.write_byte_no_io(uint16_t(0x0277 + i), uint8_t(keys[i]));
    memory.write_byte_no_io(0xC6, uint8_t(keys.size()));
}

}  // namespace

// V2's READY begins with RETURN: after a final semicolon it comes on the
// row below the text, after a line end one row further down.
TEST_F(BasicPrintInput, TrailingSemicolonPutsReadyOnTheNextRow) {
    // With the final ';' no line end follows the text, so READY. comes directly under it. The '?'
    // form prints a line end first, which leaves a blank row.
    int start = input_row();
    type("PRINT \"A\";\n");
    EXPECT_EQ(rows_from(start), (Rows{"PRINT \"A\";", "A", "READY."}));
    start = input_row();
    type("?\"B\"\n");
    EXPECT_EQ(rows_from(start), (Rows{"?\"B\"", "B", "", "READY."}));
}

TEST_F(BasicPrintInput, PrintListFailureIsPrinted) {
    // TAB(256) is out of range, and the failure is both returned and shown on screen.
    const auto result = command("PRINT TAB(256)");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "ILLEGAL QUANTITY");
    EXPECT_TRUE(has_row("?ILLEGAL QUANTITY ERROR"));
}

TEST_F(BasicPrintInput, InputWithPromptAssignsTheTypedAnswer) {
    type("10 INPUT \"NAME\";N$\n20 PRINT \"HELLO \";N$\n");
    const int start = input_row();
    type("RUN\n");
    EXPECT_TRUE(state().awaiting_input);
    EXPECT_EQ(rows_from(start), (Rows{"RUN", "NAME?"}));
    // The byte at 0xD3 holds 6, the length of "NAME? ".
    EXPECT_EQ(memory().read_byte_no_io(0xD3), 6);
    type("JOHN\n");
    EXPECT_FALSE(state().awaiting_input);
    // The answer appears on the prompt's row, and the program then prints "HELLO " followed by N$.
    EXPECT_EQ(rows_from(start), (Rows{"RUN", "NAME? JOHN", "HELLO JOHN", "", "READY."}));
}

TEST_F(BasicPrintInput, NonNumberIsAskedAgain) {
    type("10 INPUT A\n20 PRINT A*2\n");
    const int start = input_row();
    type("RUN\n");
    EXPECT_EQ(rows_from(start), (Rows{"RUN", "?"}));
    // Text that is not a number is refused, the prompt is shown again, and the program keeps
    // waiting.
    type("X\n");
    EXPECT_TRUE(state().awaiting_input);
    EXPECT_EQ(rows_from(start), (Rows{"RUN", "? X", "?REDO FROM START", "?"}));
    type("21\n");
    // 21 is accepted and A*2 prints as 42 with the blank before positive numbers.
    EXPECT_EQ(rows_from(start), (Rows{"RUN", "? X", "?REDO FROM START", "? 21", " 42", "", "READY."}));
}

TEST_F(BasicPrintInput, AnswerItems) {
    type("10 INPUT A,B$,C\n20 PRINT A;B$;C\n");
    const struct {
        const char* answer;
        Rows shown;
        const char* more = nullptr;  // typed at the "?? " that asks for the rest
    } cases[] = {
        {"1,\"X,Y\",3", {" 1 X,Y 3"}},
        {"1,2,3,4", {"?EXTRA IGNORED", " 1 2 3"}},
        {"-1.5E1", {"?? Z,4", "-15 Z 4"}, "Z,4"},
        {"1,\"A:B\",3:4", {"?EXTRA IGNORED", " 1 A:B 3"}},
        {"7,HI:5", {"?? 6", " 7 HI 6"}, "6"},  // a colon ends the answer
    };
    for (const auto& c : cases) {
        command("CLR");
        SoftScreenEditor::clear_screen(memory());
        type("RUN\n");
        ASSERT_TRUE(state().awaiting_input) << c.answer;
        type(std::string(c.answer) + "\n");
        if (c.more != nullptr) {
            EXPECT_TRUE(state().awaiting_input) << c.answer;
            type(std::string(c.more) + "\n");
        }
        Rows expected{"RUN", "? " + std::string(c.answer)};
        expected.insert(expected.end(), c.shown.begin(), c.shown.end());
        expected.insert(expected.end(), {"", "READY."});
        EXPECT_EQ(rows_from(0), expected) << c.answer;
    }
}

TEST_F(BasicPrintInput, AnswerOnAFreshLineIsReadWhole) {
    type("10 INPUT \"X\";A\n20 PRINT A\nRUN\n");
    // Printing RETURN first leaves the answer on a fresh line with no prompt before it, and the
    // whole row is read as the value 9.
    SoftScreenEditor::output_character(memory(), 13);
    type("9\n");
    EXPECT_EQ(state().numeric_variables["A"], 9);
}

TEST_F(BasicPrintInput, IntegerAndArrayTargets) {
    type("10 INPUT A%,B(2)\n20 PRINT A%;B(2)\nRUN\n");
    type("7.8,5\n");
    EXPECT_TRUE(has_row(" 7  5"));
    type("RUN\n");
    type("40000\n");
    EXPECT_TRUE(has_row("?ILLEGAL QUANTITY ERROR IN 10"));
    EXPECT_FALSE(state().program_running);
    EXPECT_FALSE(state().awaiting_input);
}

TEST_F(BasicPrintInput, InputErrors) {
    // INPUT is refused in direct mode. In a program, a comma after the prompt string is a syntax
    // error, and a bare INPUT does not wait either.
    EXPECT_EQ(command("INPUT A").message, "ILLEGAL DIRECT");
    EXPECT_TRUE(has_row("?ILLEGAL DIRECT ERROR"));
    type("10 INPUT \"NAME\",N$\nRUN\n");
    EXPECT_FALSE(state().awaiting_input);
    EXPECT_TRUE(has_row("?SYNTAX ERROR IN 10"));
    type("10 INPUT\nRUN\n");
    EXPECT_FALSE(state().awaiting_input);
}

TEST_F(BasicPrintInput, GetNeverWaits) {
    // An empty keyboard buffer gives an empty string at once rather than waiting.
    const auto empty = in_program("GET A$");
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(state().string_variables["A$"], "");

    put_keys(memory(), "KL");
    // GET takes the first key and moves the rest down: the count drops to 1 and 'L' is now first.
    in_program("GET A$");
    EXPECT_EQ(state().string_variables["A$"], "K");
    EXPECT_EQ(memory().read_byte_no_io(0xC6), 1);
    EXPECT_EQ(memory().read_byte_no_io(0x0277), 'L');
    put_keys(memory(), "7");
    // A digit key read into a numeric variable gives its value. Once the buffer is empty, the next
    // GET gives 0.
    in_program("GET N");
    EXPECT_EQ(state().numeric_variables["N"], 7) << "a digit key gives its value";
    in_program("GET N");
    EXPECT_EQ(state().numeric_variables["N"], 0);

    // A count of 12 is treated as impossible: GET returns nothing and sets the count to 0.
    put_keys(memory(), std::string(12, 'Q'));  // an impossible count empties the buffer
    in_program("GET A$");
    EXPECT_EQ(state().string_variables["A$"], "");
    EXPECT_EQ(memory().read_byte_no_io(0xC6), 0);

    // GET takes no further operand after its variable.
    EXPECT_EQ(in_program("GET A,1").message, "SYNTAX ERROR");
}

TEST_F(BasicPrintInput, GetInAProgramReadsKeysTypedMeanwhile) {
    type("10 GET K$\n20 GOTO 10\nRUN\n");
    ASSERT_TRUE(state().program_running);
    // A key typed while the program runs waits in the buffer, so the count is 1. One run step
    // executes GET, which takes the key and empties the buffer.
    type("Z");
    EXPECT_EQ(memory().read_byte_no_io(0xC6), 1);
    run(1);
    EXPECT_EQ(state().string_variables["K$"], "Z");
    EXPECT_EQ(memory().read_byte_no_io(0xC6), 0);
}

TEST_F(BasicPrintInput, PrintToAFile) {
    FakeChannels files(memory());
    const struct {
        const char* statement;
        std::string bytes;
    } cases[] = {
        {"PRINT#1,\"X\";", "X"},
        {"PRINT#1,\"X\"", "X\r"},
        {"PRINT# 1", "\r"},
        {"PRINT#1,\"X\";\"Y\"", "XY\r"},
    };
    // Only a final ';' leaves the carriage return "\r" off the record. After every statement the
    // output channel is back on the screen.
    for (const auto& c : cases) {
        FakeChannels::written.clear();
        const auto result = command(c.statement);
        EXPECT_TRUE(result.ok) << c.statement;
        EXPECT_EQ(files.output(), c.bytes) << c.statement;
        EXPECT_FALSE(state().output_redirected);
    }
    // A final comma leaves the record open, as a final semicolon does.
    FakeChannels::written.clear();
    // The exact number of padding spaces after X is not checked, only that they come and no RETURN
    // follows.
    command("PRINT#1,\"X\",");
    const std::string comma = files.output();
    ASSERT_GE(comma.size(), 2u);
    EXPECT_EQ(comma.front(), 'X');
    EXPECT_EQ(comma.back(), ' ');
    EXPECT_EQ(std::count(comma.begin(), comma.end(), '\r'), 0);

    // File 9 is not open in the fake. The 300 in the next statement does not fit a logical file
    // number and counts as a syntax error.
    EXPECT_EQ(command("PRINT#9,\"X\"").message, "FILE NOT OPEN");
    EXPECT_TRUE(has_row("?FILE NOT OPEN ERROR"));
    EXPECT_EQ(command("PRINT#300,1").message, "SYNTAX ERROR");
}

TEST_F(BasicPrintInput, CmdRedirectsLaterOutput) {
    FakeChannels files(memory());
    EXPECT_EQ(command("CMD 4").message, "FILE NOT OPEN");
    // CMD keeps output redirected after the statement ends. The output checked below therefore
    // holds a RETURN written by CMD itself before the "Z" line.
    EXPECT_TRUE(command("CMD 1").ok);
    EXPECT_TRUE(state().output_redirected);
    command("PRINT \"Z\"");
    EXPECT_EQ(files.output(), "\rZ\r") << "CMD prints RETURN as PRINT alone does";
}

TEST_F(BasicPrintInput, InputFromAFile) {
    FakeChannels files(memory());
    // A$ and B$ take "1" and "2". The third field is dropped without a message, and the input
    // redirect is cleared when the statement ends.
    files.feed("1,2,3\r");
    EXPECT_TRUE(command("INPUT#2,A$,B$").ok);
    EXPECT_EQ(state().string_variables["A$"], "1");
    EXPECT_EQ(state().string_variables["B$"], "2");
    EXPECT_FALSE(state().input_redirected);
    EXPECT_FALSE(has_row("?EXTRA IGNORED")) << "surplus fields from a file are dropped silently";

    // The dropped fields went with their line: the next INPUT# reads on.
    files.feed("4\r");
    // The whole first record was used up, so this read starts at "4".
    command("INPUT#2,A");
    EXPECT_EQ(state().numeric_variables["A"], 4);

    // A file that runs out leaves the remaining variables as they were.
    command("B=5");
    files.feed("1\r");
    // The data runs out after A takes 1, so B keeps the 5 set just before.
    command("INPUT#2,A,B");
    EXPECT_EQ(state().numeric_variables["A"], 1);
    EXPECT_EQ(state().numeric_variables["B"], 5);

    files.feed("X\n");
    // X is not a number for A, which gives FILE DATA both as the result and on the screen.
    EXPECT_EQ(command("INPUT#2,A").message, "FILE DATA");
    EXPECT_TRUE(has_row("?FILE DATA ERROR"));

    EXPECT_EQ(command("INPUT#3,A").message, "FILE NOT OPEN");
    EXPECT_EQ(command("INPUT#2").message, "SYNTAX ERROR");
}

// Records split into fields as the stock INPUT# does.
TEST_F(BasicPrintInput, InputFromAFileSplitsFields) {
    // Before each record, CLR runs and A is set to 9 and B$ to "OLD", so a value left alone would
    // show. "00" reads as 0, and in " W " only the leading space is dropped. An empty record gives
    // B$ an empty string. Empty records before "7," are skipped for A. A colon ends a field, and
    // an unclosed quote runs to the end of the data.
    const struct {
        const char* record;
        const char* statement;
        const char* expected;  // the variables as PRINT shows them
    } cases[] = {
        {"26,WRITE PROTECT ON,00,00\r", "INPUT#2,E,E$,T,S", "E;\"/\"E$\"/\"T;S"},
        {"1,HELLO,3\r", "INPUT#2,A,B$,C", "A;\"/\"B$\"/\"C"},
        {"1,HELLO,3\r", "INPUT#2,A,B$", "A;\"/\"B$"},
        {" \"X,Y:Z\" , W \r", "INPUT#2,A$,B$", "A$\"/\"B$\"/\""},
        {"1\r\r2\r", "INPUT#2,A,B$", "A;\"/\"B$\"/\""},
        {"\r\r7,\r", "INPUT#2,A,B$", "A;\"/\"B$\"/\""},
        {"A:B\rC\r", "INPUT#2,A$,B$", "A$\"/\"B$"},
        {"\"OPEN", "INPUT#2,A$", "A$\"/\""},
    };
    const char* shown[] = {
        " 26 /WRITE PROTECT ON/ 0  0", " 1 /HELLO/ 3", " 1 /HELLO", "X,Y:Z/W /", " 1 //", " 7 //", "A/C", "OPEN/",
    };
    // Each case builds its own FakeChannels, so no unread bytes carry over from the case before.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        FakeChannels files(memory());
        command("CLR");
        command("A=9:B$=\"OLD\"");
        files.feed(c.record);
        EXPECT_TRUE(command(c.statement).ok) << c.statement;
        SoftScreenEditor::clear_screen(memory());
        command(std::string("PRINT ") + c.expected);
        EXPECT_EQ(rows_from(0).at(0), shown[i]) << c.record;
    }
}

TEST_F(BasicPrintInput, GetFromAFile) {
    FakeChannels files(memory());
    files.feed("A5");
    // GET# takes one byte per variable: 'A' goes into C$ and '5' becomes the number 5 in D. With
    // nothing left, C$ becomes empty and the input redirect is cleared.
    EXPECT_TRUE(in_program("GET#2,C$,D").ok);
    EXPECT_EQ(state().string_variables["C$"], "A");
    EXPECT_EQ(state().numeric_variables["D"], 5);
    in_program("GET#2,C$");
    EXPECT_EQ(state().string_variables["C$"], "");
    EXPECT_FALSE(state().input_redirected);
}
