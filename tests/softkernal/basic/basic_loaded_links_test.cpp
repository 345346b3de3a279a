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
// they end at; none of them is lost.
TEST_F(LoadedLinks, ALineTypedKeepsTheLinesBeforeTheChainsEnd) {
    for (const uint8_t behind : {0x00, 0x41}) {
        SCOPED_TRACE(behind);
        load(kMid, behind);
        type("25 PRINT\"I\"\n");
        EXPECT_EQ(after("LIST"), (Rows{"", "10 PRINT\"A\"", "20", "25 PRINT\"I\"", "READY."})) << screen();
        EXPECT_EQ(after("RUN"), (Rows{"A", "I", "", "READY."})) << screen();
        load(kLast, behind);
        type("5 PRINT\"B\"\n");
        EXPECT_EQ(after("LIST"), (Rows{"", "5 PRINT\"B\"", "10 PRINT\"A\"", "20", "READY."})) << screen();
    }
}

}  // namespace
