// The DOS wedge's commands, LOAD operands and the SYS line that starts
// machine-language programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basic_statement_fixture.h"
#include "core/loader/loader.h"
#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_load_operands.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/basic/basic_runner.h"
#include "core/softkernal/basic/basic_wedge.h"
#include "softkernal/soft_trap_rig.h"

using vantrel::test::BasicMachine;
using namespace vantrel::softkernal;

namespace {

// Saves the memory's wedge services before each test and puts them back after it, so a test that
// installs its own drive-status hook leaves the next test the services it started with.
class BasicWedge : public BasicMachine {
protected:
    // The copy is taken after BasicMachine's setup has run, so it holds whatever services that
    // setup leaves in place.
    void SetUp() override {
        BasicMachine::SetUp();
        saved_services = basic_wedge_services(memory());
    }
    void TearDown() override { basic_wedge_services(memory()) = saved_services; }
    uint8_t device() { return state().default_device; }
    BasicWedgeServices saved_services;
};

// answer_status has no state of its own, so it leaves what it was given here, as "device:command",
// for the test to check.
std::string g_drive_command;
// Answers every status request with the same fixed line, which DriveStatusAndCommands then looks
// for on the screen.
std::string answer_status(Loader&, uint8_t device, const std::string& command) {
    g_drive_command = std::to_string(device) + ":" + command;
    return "73,VANTREL DOS,00,00\r\n";
}

}  // namespace

// Every case answers as command "WEDGE", even when refused; 9 and 11 are taken, 7 and 12 are
// ILLEGAL QUANTITY, "@#" with no digits is a syntax error, and "@#8X" takes 8 and ignores the
// letter.
TEST_F(BasicWedge, DeviceSelection) {
    const struct {
        const char* text;
        bool ok;
        const char* message;
        uint8_t device;
    } cases[] = {
        {"@9", true, "OK", 9},          {"@#11", true, "OK", 11},
        {"@#8X", true, "OK", 8},        {"@#12", false, "ILLEGAL QUANTITY", 8},
        {"@#", false, "SYNTAX ERROR", 8}, {"@#7", false, "ILLEGAL QUANTITY", 8},
    };
    for (const auto& c : cases) {
        // A fresh boot per case puts the device back at 8, so a refused case that leaves 8 shows
        // it changed nothing.
        boot();
        const auto result = command(c.text);
        EXPECT_EQ(result.ok, c.ok) << c.text;
        EXPECT_EQ(result.command, "WEDGE") << c.text;
        EXPECT_EQ(result.message, c.message) << c.text;
        EXPECT_EQ(device(), c.device) << c.text;
    }
}

// After "@Q" the wedge flag is false, and neither "@Q" nor "@9" reaches the wedge any more, so the
// device stays at 8.
TEST_F(BasicWedge, SwitchesOffAndStaysOff) {
    const auto off = command("@Q");
    EXPECT_TRUE(off.ok);
    EXPECT_EQ(off.command, "WEDGE");
    EXPECT_FALSE(state().dos_wedge);
    // Now an ordinary statement, which @Q is not.
    EXPECT_NE(command("@Q").command, "WEDGE");
    EXPECT_FALSE(state().dos_wedge);
    EXPECT_NE(command("@9").command, "WEDGE");
    EXPECT_EQ(device(), 8);
}

TEST_F(BasicWedge, DriveStatusAndCommands) {
    EXPECT_TRUE(command("@").ok);
    EXPECT_TRUE(has_row("00, OK,00,00"));

    // Routes the following "@" commands to answer_status; TearDown restores the saved services
    // afterwards.
    basic_wedge_services(memory()).drive_status = answer_status;
    Loader loader{nullptr};
    // This call is given a loader built on nullptr and no CPU; "@I0" reaches the hook as device 8
    // with command "I0", and a bare "@" later as an empty command.
    const auto result = execute_softkernal_basic_command(memory(), nullptr, &loader, "@I0");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(g_drive_command, "8:I0");
    EXPECT_TRUE(has_row("73,VANTREL DOS,00,00"));
    execute_softkernal_basic_command(memory(), nullptr, &loader, "@");
    EXPECT_EQ(g_drive_command, "8:");
}

// The load and save forms build LOAD and SAVE statements; until those are
// served their failure is the command's result, and nothing runs after it.
TEST_F(BasicWedge, LoadAndSaveFormsPassOnTheirStatementsResult) {
    // Each form runs on a freshly booted machine, builds a LOAD whose failure becomes the
    // command's result, and leaves no program running.
    for (const char* text : {"/\"GAME\"", "^GAME", "\xE2\x86\x91GAME", "%GAME", "@$", "@$9"}) {
        boot();
        const auto result = command(text);
        EXPECT_FALSE(result.ok) << text;
        EXPECT_EQ(result.command, "LOAD") << text;
        EXPECT_FALSE(state().program_running) << text;
    }
    EXPECT_EQ(device(), 9);  // @$9 chose the device first
    // The save forms are checked only for the statement they build.
    for (const char* text : {"_NAME", "\xE2\x86\x90NAME", "<-NAME"}) {
        EXPECT_EQ(command(text).command, "SAVE") << text;
    }
}

// The name is the first operand's string value, so a variable or a joined
// expression names the file; a name that is no string raises the error V2
// gives it, and no operands at all keep the defaults.
TEST(BasicLoadOperands, Parsing) {
    softtest::SoftRig rig;
    runtime_state(rig.memory).string_variables["N$"] = "FX1";
    runtime_state(rig.memory).numeric_variables["D"] = 9;
    // No device gives device 1 and secondary 0; device 300 drops both back to 1 and 0; empty or
    // blank text names "*"; an unclosed quote takes the rest as the name; a fourth operand is
    // ignored.
    const struct {
        const char* text;
        const char* name;
        uint8_t device, secondary;
    } cases[] = {
        {"\"GAME\",8,1", "GAME", 8, 1}, {"\"GAME\"", "GAME", 1, 0},    {"\"GAME\",300,1", "GAME", 1, 0},
        {"\"$\",8", "$", 8, 0},         {"", "*", 1, 0},              {"\"A,B\",9", "A,B", 9, 0},
        {"  ", "*", 1, 0},              {"\"OPEN", "OPEN", 1, 0},      {"\"G\" , 8 , 1 , 5", "G", 8, 1},
        {"N$,8", "FX1", 8, 0},          {"\"LIT\"+\"ERAL\",8", "LITERAL", 8, 0}, {"N$+\"2\",D,1", "FX12", 9, 1},
        {"CHR$(65),8", "A", 8, 0},
    };
    for (const auto& c : cases) {
        const LoadOperands operands = parse_load_operands(rig.memory, c.text);
        EXPECT_EQ(operands.name, c.name) << c.text;
        EXPECT_EQ(operands.device, c.device) << c.text;
        EXPECT_EQ(operands.secondary, c.secondary) << c.text;
    }
    const struct {
        const char* text;
        const char* error;
    } refused[] = {
        {"8,1", kErrTypeMismatch}, {"X,8,1", kErrTypeMismatch}, {"D", kErrTypeMismatch},
        {",8", kErrSyntax},        {"]A],8", kErrSyntax},       {"\"A\"B,8", kErrSyntax},
    };
    // Each text must throw a BasicError whose message is the listed constant: a number or numeric
    // variable as the name is a type mismatch, and a missing name or text after the closing quote
    // is a syntax error.
    for (const auto& c : refused) {
        try {
            parse_load_operands(rig.memory, c.text);
            ADD_FAILURE() << c.text << " was taken";
        } catch (const BasicError& error) {
            EXPECT_STREQ(error.what(), c.error) << c.text;
        }
    }
}

// An address is read after leading blanks, in parentheses or as "$" hex, and what follows is
// ignored; no digits, an unbalanced "((1)" or a value above 65535 such as 70000 give none.
TEST(BasicLoadOperands, SysAddressPrefix) {
    const struct {
        const char* text;
        std::optional<uint16_t> address;
    } cases[] = {
        {"2061", 2061},    {" (2064) ", 2064}, {"$C000:", 0xC000}, {"2061 PETER", 2061}, {"(", {}},
        {"$", {}},         {"", {}},           {"X", {}},          {"70000", {}},        {"((1)", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_sys_address_prefix(c.text), c.address) << c.text;
}

namespace {

// A program in RAM at $0801 (TXTTAB set), written from raw bytes.
struct StubRig : softtest::SoftRig {
    // Writes one line numbered 10: link word, line number, text, zero terminator, then a zero link
    // that ends the program. For 5 bytes of text the link is $0801+4+5+1 = $080B and the
    // terminator sits at $080A.
    uint16_t program(const std::vector<uint8_t>& first_line_text) {
        const uint16_t start = 0x0801;
        const uint16_t link = uint16_t(start + 4 + first_line_text.size() + 1);
        set_word(0x2B, start);
        set_word(start, link);
        set_word(start + 2, 10);
        for (size_t i = 0; i < first_line_text.size(); ++i) ram()[start + 4 + i] = first_line_text[i];
        ram()[link - 1] = 0;
        set_word(link, 0);
        return uint16_t(link - 1);  // the line's terminating zero
    }
};

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(uint8_t(v));
    return out;
}

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// The scan evaluates an expression after SYS ("2" times "1024" plus "13" gives 2061) and allows
// digits and blanks before the token, but a REM before SYS hides it.
TEST(BasicSysStub, FindsTheFirstLinesSys) {
    constexpr int kSys = 0x9E, kRem = 0x8F, kTimes = 0xAC, kPlus = 0xAA;
    const struct {
        const char* name;
        std::vector<uint8_t> line;
        std::optional<uint16_t> address;
    } cases[] = {
        {"plain", bytes({kSys}) + text("2061"), 2061},
        {"parenthesised", bytes({kSys}) + text("(2064)"), 2064},
        {"expression", bytes({kSys, ' ', '2', kTimes, '1', '0', '2', '4', kPlus, '1', '3'}), 2061},
        {"junk after the digits", bytes({kSys}) + text("2061 PETER"), 2061},
        {"hexadecimal after an error", bytes({kSys}) + text("$080D"), 0x080D},
        {"digits and blanks before it", text(" 1 ") + bytes({kSys}) + text("2061"), 2061},
        {"REM before it", bytes({kRem, kSys}) + text("2061"), {}},
        {"no address", bytes({kSys}) + text("A$"), {}},
        {"no SYS", text("PRINT"), {}},
    };
    // A fresh rig per case keeps no earlier program in RAM; a found stub must also report
    // text_position on the line's terminating zero.
    for (const auto& c : cases) {
        StubRig rig;
        const uint16_t end = rig.program(c.line);
        const auto stub = scan_for_obfuscated_sys_stub(rig.memory);
        ASSERT_EQ(stub.has_value(), c.address.has_value()) << c.name;
        if (!stub) continue;
        EXPECT_EQ(stub->address, *c.address) << c.name;
        EXPECT_EQ(stub->text_position, end) << c.name;
    }

    // A start of BASIC pointing into ROM space reads as $0801.
    StubRig rig;
    rig.program(bytes({kSys}) + text("2061"));
    rig.set_word(0x2B, 0xE000);
    ASSERT_TRUE(scan_for_obfuscated_sys_stub(rig.memory).has_value());
    // No program at all.
    rig.set_word(0x0801, 0);
    EXPECT_FALSE(scan_for_obfuscated_sys_stub(rig.memory).has_value());
}

// RUN on a loaded one-line SYS program starts the machine code directly,
// TXTPTR on the zero byte that ends the line.
TEST(BasicSysStub, RunEntersTheMachineCode) {
    StubRig rig;
    rig.power_on();
    const uint16_t end = rig.program(bytes({0x9E, ' '}) + text("2064"));
    // RUN is given the CPU and loader because it must set PC; PC at 2064 and TXTPTR ($7A) on the
    // terminator show the jump, and program_running stays false.
    const auto result = execute_softkernal_basic_command(rig.memory, &rig.cpu, &rig.loader, "RUN");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(rig.cpu.PC, 2064);
    EXPECT_EQ(rig.word(0x7A), end);
    EXPECT_FALSE(rig.state().program_running);
}
