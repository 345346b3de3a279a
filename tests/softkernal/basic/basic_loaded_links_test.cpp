// Programs as the machine's LOAD leaves them, their links made anew by the
// stock rule: a line with no text takes in what follows it, so the links
// pass over bytes that RUN, stepping through the text, still meets.
#include <gtest/gtest.h>

#include <cstring>

#include "core/loader/loader.h"
#include "support/disk_builder.h"
#include "softkernal/basic/basic_machine_fixture.h"

namespace {

using softtest::Rows;
using Bytes = std::vector<uint8_t>;

const Bytes kMid = vantrel::test::no_text_middle_file();
// The search for line 20's end passes the program's zero link, so the
// chain goes on into the byte behind it.
const Bytes kLast = vantrel::test::no_text_last_file();
// The relink takes line 20's link and number into line 10 and writes a
// link over PRINT".
const Bytes kNoText = vantrel::test::no_text_first_file();

class LoadedLinks : public softtest::BasicPrograms {
protected:
    // The file at $0801 with the pointers and links a LOAD leaves; `behind`
    // fills what follows, as a longer program loaded before leaves it.
    void load(const Bytes& file, uint8_t behind = 0) {
        std::memset(ram() + 0x0801, behind, 0x100);
        std::memcpy(ram() + 0x0801, file.data() + 2, file.size() - 2);
        const uint16_t end = uint16_t(0x0801 + file.size() - 2);
        for (const uint16_t pointer : {0x2D, 0x2F, 0x31, 0xAE}) {
            ram()[pointer] = uint8_t(end);
            ram()[pointer + 1] = uint8_t(end >> 8);
        }
        relink_basic_lines(memory(), 0x0801);
    }
    Rows after(const std::string& typed) {
        type(typed + "\n");
        return rows_after(typed);
    }
};

TEST_F(LoadedLinks, RunStepsThroughTheTextAndListFollowsTheLinks) {
    struct Case {
        const char* name;
        Bytes body;
        uint8_t behind;
        Rows run;
        Rows list;
    };
    const Case cases[] = {
        {"a line with no text before the last", kMid, 0, {"A", "", "READY."}, {"", "10 PRINT\"A\"", "20", "READY."}},
        {"a last line with no text", kLast, 0, {"A", "", "READY."}, {"", "10 PRINT\"A\"", "20", "READY."}},
        {"the same over an earlier program's bytes", kLast, 0x41, {"A", "", "READY."},
         {"", "10 PRINT\"A\"", "20", "READY."}},
        // RUN meets line 20 with the link written over its PRINT"; LIST
        // shows the line the links make of NOTEXT".
        {"a first line with no text", kNoText, 0, {"", "?SYNTAX ERROR IN 20", "READY."},
         {"", "10", "20302 TEXT\"", "READY."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.body, c.behind);
        EXPECT_EQ(after("RUN"), c.run) << screen();
        EXPECT_EQ(after("LIST"), c.list) << screen();
    }
}

// A line typed goes in among the lines the links reach, before the end
// they end at; none of them is lost. In RAM it goes in at that end, the
// link of $0080 inside line 30, which RUN still steps through: there RUN
// meets the new line's link as line 30's text, as on the machine.
TEST_F(LoadedLinks, ALineTypedKeepsTheLinesBeforeTheChainsEnd) {
    for (const uint8_t behind : {0x00, 0x41}) {
        SCOPED_TRACE(behind);
        load(kMid, behind);
        type("25 PRINT\"I\"\n");
        EXPECT_EQ(after("LIST"), (Rows{"", "10 PRINT\"A\"", "20", "25 PRINT\"I\"", "READY."})) << screen();
        EXPECT_EQ(after("RUN"), (Rows{"A", "", "?SYNTAX ERROR IN 30", "READY."})) << screen();
        load(kLast, behind);
        type("5 PRINT\"B\"\n");
        EXPECT_EQ(after("LIST"), (Rows{"", "5 PRINT\"B\"", "10 PRINT\"A\"", "20", "READY."})) << screen();
    }
}

// Lines as BASIC V2 meets them in RAM. LIST and every statement naming a
// line walk the links from the start (a program line's GOTO to a higher
// number from the next line), up to a link whose high byte is zero; RUN
// steps through the text; a typed line goes in where that search stops,
// the bytes around it kept, and the program is linked anew.
class TextAndLinks : public LoadedLinks {
protected:
    // Typed one after the other (lines, POKEs, commands): the rows below the
    // last one.
    Rows typed(const Rows& lines) {
        for (const std::string& line : lines) type(line + "\n");
        return rows_after(lines.back());
    }
};

const Rows kAbc = {"10 PRINT\"A\"", "20 PRINT\"B\"", "30 PRINT\"C\""};

// POKEs typed after the lines, then a command, and the rows below it.
struct PokedCase {
    const char* pokes;
    const char* typed;
    Rows rows;
};

const Rows kUndefined = {"", "?UNDEF'D STATEMENT ERROR", "READY."};

Rows with(Rows first, const Rows& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// A file without the zero link behind its last line: the LOAD links that
// line to the end of the loaded bytes, where RAM holds zero.
TEST_F(TextAndLinks, AProgramWithoutItsEndLinkListsRunsAndTakesALine) {
    load(vantrel::test::basic_lines_file({{10, "PRINT\"X\""}, {20, "PRINT\"Y\""}}, false));
    EXPECT_EQ(after("LIST"), (Rows{"", "10 PRINT\"X\"", "20 PRINT\"Y\"", "READY."})) << screen();
    EXPECT_EQ(after("RUN"), (Rows{"X", "Y", "", "READY."})) << screen();
    type("30 PRINT\"Z\"\n");
    EXPECT_EQ(after("LIST"), (Rows{"", "10 PRINT\"X\"", "20 PRINT\"Y\"", "30 PRINT\"Z\"", "READY."})) << screen();
    EXPECT_EQ(after("RUN"), (Rows{"X", "Y", "Z", "", "READY."})) << screen();
}

TEST_F(TextAndLinks, ALastLinkPokedPastTheEndStillLists) {
    EXPECT_EQ(typed(with(kAbc, {"POKE2067,30:POKE2068,8", "LIST"})),
              (Rows{"", "10 PRINT\"A\"", "20 PRINT\"B\"", "30 PRINT\"C\"", "READY."}))
        << screen();
    EXPECT_EQ(after("RUN"), (Rows{"A", "B", "C", "", "READY."})) << screen();
}

// Line 10's link POKEd at line 30: the search never meets line 20, though
// RUN steps through it. With line 20's link high byte zero as well, the text
// ends after line 10 while the links still lead on to 30.
TEST_F(TextAndLinks, StatementsNamingALineSearchAlongTheLinks) {
    const PokedCase cases[] = {
        {"POKE2049,19", "GOTO20", kUndefined},
        {"POKE2049,19", "GOSUB20", kUndefined},
        {"POKE2049,19", "RUN20", kUndefined},
        {"POKE2049,19", "IF1THEN20", kUndefined},
        {"POKE2049,19", "ON2GOTO10,20", kUndefined},
        {"POKE2049,19", "LIST20", {"", "READY."}},
        {"POKE2049,19", "LIST-25", {"", "10 PRINT\"A\"", "READY."}},
        {"POKE2049,19", "LIST15-", {"", "30 PRINT\"C\"", "READY."}},
        {"POKE2049,19", "RUN", {"A", "B", "C", "", "READY."}},
        {"POKE2049,19:POKE2059,0", "GOTO30", {"C", "", "READY."}},
        {"POKE2049,19:POKE2059,0", "RUN", {"A", "", "READY."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pokes) + " " + c.typed);
        type("NEW\n");
        EXPECT_EQ(typed(with(kAbc, {c.pokes, c.typed})), c.rows) << screen();
    }
}

// In a program, a GOTO to a higher number than its own line's searches from
// the next line on; any other from the start.
TEST_F(TextAndLinks, AProgramLinesGotoSearchesAsTheMachinesDoes) {
    EXPECT_EQ(typed({"10 PRINT\"A\"", "20 PRINT\"B\"", "30 PRINT\"C\":GOTO20", "POKE2049,19", "RUN"}),
              (Rows{"A", "B", "C", "", "?UNDEF'D STATEMENT ERROR IN 30", "READY."}))
        << screen();
    load(vantrel::test::basic_lines_file({{20, "PRINT\"B\""}, {10, "GOTO20"}}));
    EXPECT_EQ(after("RUN"), (Rows{"B", "", "?UNDEF'D STATEMENT ERROR IN 10", "READY."})) << screen();
}

// Lines run in the order RAM holds them, a number found twice runs both,
// and a subroutine, a loop or CONT goes back into the line it left.
TEST_F(TextAndLinks, RunFollowsTheTextWhateverTheNumbers) {
    const struct {
        const char* name;
        std::vector<std::pair<uint16_t, std::string>> lines;
        Rows typed;
        Rows rows;
    } cases[] = {
        {"20 before 10", {{20, "PRINT\"B\""}, {10, "PRINT\"A\""}}, {"RUN"}, {"B", "A", "", "READY."}},
        {"20 before 10, listed", {{20, "PRINT\"B\""}, {10, "PRINT\"A\""}}, {"LIST"},
         {"", "20 PRINT\"B\"", "10 PRINT\"A\"", "READY."}},
        {"20 before 10, GOTO 10", {{20, "PRINT\"B\""}, {10, "PRINT\"A\""}}, {"GOTO10"},
         {"", "?UNDEF'D STATEMENT ERROR", "READY."}},
        // LIST starts where the search for the range's first number stops and
        // ends before the first line past its last.
        {"20 before 10, listed up to 10", {{20, "PRINT\"B\""}, {10, "PRINT\"A\""}}, {"LIST-10"}, {"", "READY."}},
        {"20 before 10, listed from 15", {{20, "PRINT\"B\""}, {10, "PRINT\"A\""}}, {"LIST15-"},
         {"", "20 PRINT\"B\"", "10 PRINT\"A\"", "READY."}},
        {"10 twice", {{10, "PRINT\"A\""}, {10, "PRINT\"B\""}, {20, "PRINT\"C\""}}, {"RUN"},
         {"A", "B", "C", "", "READY."}},
        {"10 twice, listed", {{10, "PRINT\"A\""}, {10, "PRINT\"B\""}, {20, "PRINT\"C\""}}, {"LIST"},
         {"", "10 PRINT\"A\"", "10 PRINT\"B\"", "20 PRINT\"C\"", "READY."}},
        {"a subroutine called from the second 10",
         {{10, "PRINT\"A\""}, {10, "GOSUB100:PRINT\"B\""}, {20, "END"}, {100, "RETURN"}}, {"RUN"},
         {"A", "B", "", "READY."}},
        {"a loop opened in the first 10", {{10, "FORI=1TO2"}, {10, "PRINTI:NEXT"}}, {"RUN"},
         {" 1", " 2", "", "READY."}},
        {"stopped in the second 10", {{10, "PRINT\"A\""}, {10, "STOP:PRINT\"B\""}, {20, "PRINT\"C\""}},
         {"RUN", "CONT"}, {"B", "C", "", "READY."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(vantrel::test::basic_lines_file(c.lines));
        EXPECT_EQ(typed(c.typed), c.rows) << screen();
    }
}

// Links that come round again: LIST shows each line once, and a search that
// would go round for ever finds nothing.
TEST_F(TextAndLinks, LinksThatComeRoundEndTheWalk) {
    EXPECT_EQ(typed(with(kAbc, {"POKE2058,1", "LIST"})), (Rows{"", "10 PRINT\"A\"", "20 PRINT\"B\"", "READY."}))
        << screen();
    EXPECT_EQ(after("GOTO30"), (Rows{"", "?UNDEF'D STATEMENT ERROR", "READY."})) << screen();
}

// Line 30's link POKEd back at line 10, or into its text: a search finds
// what the chain reaches before it comes round, and RUN steps through the
// text up to the zero link behind line 30; LIST shows each line once. A
// search that would go round for ever (there is no line 40) ends with a
// message, and RAM stays as it was.
TEST_F(TextAndLinks, AChainThatComesRoundFindsAndRunsItsLines) {
    const char* to_10 = "POKE2067,1:POKE2068,8";
    const char* into_10 = "POKE2067,5:POKE2068,8";
    const PokedCase cases[] = {
        {to_10, "GOTO10", {"A", "B", "C", "", "READY."}},
        {to_10, "GOTO20", {"B", "C", "", "READY."}},
        {to_10, "GOTO30", {"C", "", "READY."}},
        {to_10, "GOSUB30", {"C", "", "READY."}},
        {to_10, "RUN20", {"B", "C", "", "READY."}},
        {to_10, "RUN", {"A", "B", "C", "", "READY."}},
        {to_10, "IF1THEN20", {"B", "C", "", "READY."}},
        {to_10, "ON2GOTO10,30", {"C", "", "READY."}},
        {to_10, "LIST20-30", {"", "20 PRINT\"B\"", "30 PRINT\"C\"", "10 PRINT\"A\"", "READY."}},
        {to_10, "GOTO40", kUndefined},
        {to_10, "GOSUB40", kUndefined},
        {to_10, "RUN40", kUndefined},
        {to_10, "LIST40-", kUndefined},
        {to_10, "40 PRINT\"D\"", kUndefined},
        {into_10, "GOTO20", {"B", "C", "", "READY."}},
        {into_10, "RUN", {"A", "B", "C", "", "READY."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pokes) + " " + c.typed);
        type("NEW\n");
        EXPECT_EQ(typed(with(kAbc, {c.pokes, c.typed})), c.rows) << screen();
        EXPECT_EQ(ram()[0x0813], c.pokes == to_10 ? 1 : 5);
        EXPECT_EQ(after("RUN"), (Rows{"A", "B", "C", "", "READY."})) << screen();
    }
    // A program line's GOTO searches the same chain (line 30's link at $0814).
    type("NEW\n");
    EXPECT_EQ(typed({"10 PRINT\"A\"", "20 X=X+1", "30 PRINT\"C\":IFX<2THEN10", "POKE2068,1:POKE2069,8", "RUN"}),
              (Rows{"A", "C", "A", "C", "", "READY."}))
        << screen();
}

// LIST and a search go along the links wherever they lead, past the end of
// the program too; RUN steps through the text, which ends before that.
TEST_F(TextAndLinks, ListAndASearchFollowTheLinksPastTheProgramsEnd) {
    typed(kAbc);
    // 40 PRINT"D" at $0900, then a zero link; line 30's link points at it.
    const uint8_t line40[] = {0x09, 0x09, 40, 0, 0x99, '"', 'D', '"', 0, 0, 0};
    std::memcpy(ram() + 0x0900, line40, sizeof line40);
    EXPECT_EQ(typed({"POKE2067,0:POKE2068,9", "LIST"}),
              (Rows{"", "10 PRINT\"A\"", "20 PRINT\"B\"", "30 PRINT\"C\"", "40 PRINT\"D\"", "READY."}))
        << screen();
    EXPECT_EQ(after("LIST35-"), (Rows{"", "40 PRINT\"D\"", "READY."})) << screen();
    EXPECT_EQ(after("RUN"), (Rows{"A", "B", "C", "", "READY."})) << screen();
    EXPECT_EQ(after("GOTO40"), (Rows{"D", "", "READY."})) << screen();
}

// NEW in a running program leaves a zero link at the start of the text,
// where the next statement finds the program's end: no statement of the old
// text runs after it. CLR clears and the program goes on; END stops it
// where CONT goes on.
TEST_F(TextAndLinks, NewClrAndEndInAProgramActWhereTheMachinesDo) {
    const struct {
        const char* name;
        Rows typed;
        Rows rows;
    } cases[] = {
        {"NEW ends its line", {"10 PRINT\"A\":NEW", "20 PRINT\"B\"", "RUN"}, {"A", "", "READY."}},
        {"NEW on a line of its own",
         {"10 PRINT\"A\"", "20 NEW", "30 PRINT\"B\"", "40 PRINT\"C\"", "RUN"},
         {"A", "", "READY."}},
        {"NEW before more statements", {"10 PRINT\"A\":NEW:PRINT\"B\"", "20 PRINT\"C\"", "RUN"}, {"A", "", "READY."}},
        {"NEW after THEN in a loop", {"10 FORI=1TO3:PRINTI:IFI=2THENNEW", "20 NEXT", "RUN"}, {" 1", " 2", "", "READY."}},
        {"NEW in a subroutine", {"10 GOSUB30:PRINT\"BACK\"", "20 END", "30 NEW:RETURN", "RUN"}, {"", "READY."}},
        {"the program gone after NEW", {"10 NEW", "20 PRINT\"B\"", "RUN", "LIST"}, {"", "READY."}},
        {"CLR drops the subroutine", {"10 A=1:GOSUB30:PRINT\"BACK\"", "20 END", "30 CLR:PRINTA:RETURN", "RUN"},
         {" 0", "", "?RETURN WITHOUT GOSUB ERROR IN 30", "READY."}},
        {"CLR restores DATA", {"10 READA:CLR:READB:PRINTA;B", "20 DATA1,2", "RUN"}, {" 0  1", "", "READY."}},
        {"END, then CONT", {"10 PRINT\"A\":END:PRINT\"B\"", "20 PRINT\"C\"", "RUN", "CONT"},
         {"B", "C", "", "READY."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        type("NEW\n");
        EXPECT_EQ(typed(c.typed), c.rows) << screen();
    }
}

// A typed line takes out the line of its number the search finds and goes
// in where the search stops; what the links pass over stays in RAM, and the
// relink takes it in again.
TEST_F(TextAndLinks, ATypedLineChangesRamAsTheMachinesEditorDoes) {
    const struct {
        const char* name;
        std::vector<std::pair<uint16_t, std::string>> lines;
        Rows typed;
        Rows listed;
        Rows run;
    } cases[] = {
        {"a line added behind a line the links skip", {}, with(kAbc, {"POKE2049,19", "40 PRINT\"D\""}),
         {"10 PRINT\"A\"", "20 PRINT\"B\"", "30 PRINT\"C\"", "40 PRINT\"D\""}, {"A", "B", "C", "D"}},
        {"a line taken out behind a line the links skip", {}, with(kAbc, {"POKE2049,19", "30"}),
         {"10 PRINT\"A\"", "20 PRINT\"B\""}, {"A", "B"}},
        {"the first of two 10s replaced", {{10, "PRINT\"A\""}, {10, "PRINT\"B\""}, {20, "PRINT\"C\""}},
         {"10 PRINT\"Z\""}, {"10 PRINT\"Z\"", "10 PRINT\"B\"", "20 PRINT\"C\""}, {"Z", "B", "C"}},
        {"a line put before the first higher number", {{20, "PRINT\"B\""}, {10, "PRINT\"A\""}}, {"15 PRINT\"M\""},
         {"15 PRINT\"M\"", "20 PRINT\"B\"", "10 PRINT\"A\""}, {"M", "B", "A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        type("NEW\n");
        if (!c.lines.empty()) load(vantrel::test::basic_lines_file(c.lines));
        typed(c.typed);
        EXPECT_EQ(after("LIST"), with(with({""}, c.listed), {"READY."})) << screen();
        EXPECT_EQ(after("RUN"), with(c.run, {"", "READY."})) << screen();
    }
    // Below the top of BASIC's memory ($0814 here) a new line does not fit.
    type("NEW\n");
    EXPECT_EQ(typed(with(kAbc, {"POKE55,20:POKE56,8", "40 PRINT\"D\""})),
              (Rows{"", "?OUT OF MEMORY ERROR", "READY."}))
        << screen();
    EXPECT_EQ(after("LIST"), (Rows{"", "10 PRINT\"A\"", "20 PRINT\"B\"", "30 PRINT\"C\"", "READY."})) << screen();
}

}  // namespace
