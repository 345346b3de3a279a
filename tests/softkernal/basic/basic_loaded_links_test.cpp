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
    const Rows undefined = {"", "?UNDEF'D STATEMENT ERROR", "READY."};
    const struct {
        const char* pokes;
        const char* typed;
        Rows rows;
    } cases[] = {
        {"POKE2049,19", "GOTO20", undefined},
        {"POKE2049,19", "GOSUB20", undefined},
        {"POKE2049,19", "RUN20", undefined},
        {"POKE2049,19", "IF1THEN20", undefined},
        {"POKE2049,19", "ON2GOTO10,20", undefined},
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
