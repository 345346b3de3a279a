/*
 * Checks the BASIC variable-name helpers. canonical_variable_name depends on the fix_basic_quirks
 * flag in the memory's runtime state, so one Memory is reused and the same cases are checked
 * before and after the flag is set. The predicates need no memory and are judged on the text
 * alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_variables.h"
#include "core/softkernal/soft_runtime_state.h"

using namespace vantrel::softkernal;

TEST(BasicVariables, CanonicalNames) {
    Memory memory(false, false, false, false, rom_profiles::SoftKernal);
    struct Case { std::string in, quirky, fixed; };
    const Case cases[] = {
        {"COUNTER", "CO", "COUNTER"}, {"count", "CO", "COUNT"}, {"NAME$", "NA$", "NAME$"},
        {"name$", "NA$", "NAME$"},    {"TIME$", "TI$", "TIME$"}, {"X1$", "X1$", "X1$"},
        {"A", "A", "A"},              {"AB%", "AB", "AB%"},     {"A%", "A%", "A%"},
        {"$", "$", "$"},              {"", "", ""},
    };
    // With the flag clear, names are upper-cased and cut to two characters while keeping a
    // trailing "$"; "AB%" loses its "%" but "A%" keeps it, as the cases show.
    for (const auto& c : cases) EXPECT_EQ(canonical_variable_name(memory, c.in), c.quirky) << c.in;
    // Setting the flag keeps the whole name, still upper-cased, so "count" becomes "COUNT".
    runtime_state(memory).fix_basic_quirks = true;
    for (const auto& c : cases) EXPECT_EQ(canonical_variable_name(memory, c.in), c.fixed) << c.in;
}

TEST(BasicVariables, NamePredicates) {
    for (const char* t : {"A", "AB1", "A_B", "a1"}) EXPECT_TRUE(is_numeric_variable_name(t)) << t;
    for (const char* t : {"1A", "A%", "A$", "A B", ""}) EXPECT_FALSE(is_numeric_variable_name(t)) << t;

    for (const char* t : {"A$", "AB_1$"}) EXPECT_TRUE(is_string_variable_name(t)) << t;
    for (const char* t : {"$", "1$", "A%$", "A"}) EXPECT_FALSE(is_string_variable_name(t)) << t;

    for (const char* t : {"A(1)", "A$(I,J)", "A ( X ) ", "A()"}) EXPECT_TRUE(is_array_variable_name(t)) << t;
    for (const char* t : {"B((", "(1)", "1A(2)", "A", ""}) EXPECT_FALSE(is_array_variable_name(t)) << t;
}
