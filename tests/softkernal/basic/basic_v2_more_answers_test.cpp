// More lines a C64 user types, row for row as Commodore BASIC V2 answers
// them: USR before a program has set its vector, and LIST ending what runs.
#include <ostream>
#include <string>

#include "softkernal/basic/basic_machine_fixture.h"

namespace {

using Rows = softtest::Rows;

struct TypedRows {
    const char* name;
    Rows typed;                   // typed in one go, each line ended by RETURN
    Rows screen;                  // the rows below the last typed line
    const char* after = nullptr;  // the line the rows follow, when not the last typed
};

void PrintTo(const TypedRows& rows, std::ostream* out) { *out << rows.name; }

class V2MoreAnswers : public softtest::BasicPrograms, public ::testing::WithParamInterface<TypedRows> {};

TEST_P(V2MoreAnswers, ScreenRowsAsBasicV2) {
    std::string text;
    for (const auto& line : GetParam().typed) text += line + "\n";
    type(text);
    const char* after = GetParam().after;
    EXPECT_EQ(rows_after(after != nullptr ? after : GetParam().typed.back()), GetParam().screen);
}

const TypedRows kMoreAnswers[] = {
    // At power-on the USR vector leads to the ILLEGAL QUANTITY error; the
    // statement ends there, and nothing after it is printed or stored.
    {"UsrAtPowerOn", {"PRINT USR(1)"}, {"", "?ILLEGAL QUANTITY ERROR", "READY."}},
    {"UsrAtPowerOnInAProgram",
     {"10 PRINT USR(1)", "20 PRINT \"NO\"", "RUN"},
     {"", "?ILLEGAL QUANTITY ERROR IN 10", "READY."}},
    {"UsrAtPowerOnLeavesTheNextLineAlone",
     {"PRINT USR(1);", "PRINT 7", "LIST"},
     {"", "?ILLEGAL QUANTITY ERROR", "READY.", "PRINT 7", " 7", "", "READY.", "LIST", "", "READY."},
     "PRINT USR(1);"},
    // LIST ends the program or the typed line it is in.
    {"ListEndsTheProgram",
     {"10 PRINT \"A\"", "20 LIST", "30 PRINT \"AFTER\"", "RUN"},
     {"A", "", "10 PRINT \"A\"", "20 LIST", "30 PRINT \"AFTER\"", "READY."}},
    {"ListEndsTheTypedLine", {"10 REM", "LIST:PRINT \"NO\""}, {"", "10 REM", "READY."}},
};

INSTANTIATE_TEST_SUITE_P(Typed, V2MoreAnswers, ::testing::ValuesIn(kMoreAnswers),
                         [](const ::testing::TestParamInfo<TypedRows>& info) { return std::string(info.param.name); });

}  // namespace
