/*
 * Tests the number primitives BASIC is built on, called directly with no machine or runtime state.
 * They cover formatting a double as the C64 prints it, turning a double into a signed 16-bit
 * integer or a byte, and reading decimal or unsigned text while reporting how many characters were
 * used. Failures come as BasicError. The local error_of turns one into its message, or into an
 * empty string when the call raises none, so an unexpected success shows as an empty actual.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "core/softkernal/basic/basic_number.h"

using namespace vantrel::softkernal;

namespace {

std::string error_of(auto&& f) {
    try {
        f();
    } catch (const BasicError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(BasicNumber, FormatsLikeTheStockMachine) {
    struct Case {
        double value;
        const char* text;
    };
    // Output keeps nine significant digits and drops the zero before the point. From 1E9 up, or
    // below .01, it switches to E form with a signed two-digit exponent, so 0.001 prints 1E-03.
    // 9999.99999999 rounds to 10000. 3E-39 still prints but 2E-39 falls to 0, and -0 prints as 0.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1, "1"},
        {-1, "-1"},
        {100, "100"},
        {65535, "65535"},
        {-32768, "-32768"},
        {0.5, ".5"},
        {-0.5, "-.5"},
        {0.25, ".25"},
        {0.1, ".1"},
        {0.01, ".01"},
        {1.0 / 3, ".333333333"},
        {2.0 / 3, ".666666667"},
        // Nine significant digits also below .1: 1/30 prints .0333333333.
        {0.0123456789, ".0123456789"},
        {1.0 / 30, ".0333333333"},
        {3.1415926525, "3.14159265"},
        {7.0 / 3, "2.33333333"},
        {12.5, "12.5"},
        {1234.5678, "1234.5678"},
        {123456789, "123456789"},
        {999999999, "999999999"},
        {9999.99999999, "10000"},
        // Rounds to ten digits: the stock machine switches to E form.
        {999999999.6, "1E+09"},
        {1e9, "1E+09"},
        {1e10, "1E+10"},
        {2147483648.0, "2.14748365E+09"},
        {1234567890, "1.23456789E+09"},
        {9.87654321e12, "9.87654321E+12"},
        {5e9, "5E+09"},
        // A mantissa that rounds up carries into the exponent.
        {9.9999999999e12, "1E+13"},
        {0.001, "1E-03"},
        {0.0099999999, "9.9999999E-03"},
        {1.5e-5, "1.5E-05"},
        {-2.5e-7, "-2.5E-07"},
        {1e-9, "1E-09"},
        {1e-10, "1E-10"},
        {3e-39, "3E-39"},
        {2e-39, "0"},
        {1.70141183e+38, "1.70141183E+38"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_c64_number(c.value), c.text) << c.value;

    // Magnitudes above 1.70141183E+38, infinity included, raise OVERFLOW. NaN raises nothing and
    // prints as "nan".
    for (double v : {2e38, -2e38, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(error_of([&] { format_c64_number(v); }), "OVERFLOW") << v;
    }
    EXPECT_EQ(format_c64_number(std::nan("")), "nan");
}

TEST(BasicNumber, OutputIgnoresTheHostLocale) {
    // The de_DE locale uses a comma as decimal separator, so this checks that both printing and
    // reading keep the point. The test skips when the locale is absent. It sets "C" back at the
    // end, which failing EXPECTs do not prevent.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no comma locale installed";
    EXPECT_EQ(format_c64_number(2.5), "2.5");
    double value = 0;
    // 3 is the count of characters used, the whole of "2.5".
    EXPECT_EQ(read_basic_decimal("2.5", value), 3u);
    EXPECT_EQ(value, 2.5);
    std::setlocale(LC_ALL, "C");
}

TEST(BasicNumber, BasicErrorCarriesTheBareName) {
    const BasicError error("TYPE MISMATCH");
    // Read through the std::runtime_error base, what() gives only the error name.
    const std::runtime_error& base = error;
    EXPECT_STREQ(base.what(), "TYPE MISMATCH");
}

TEST(BasicNumber, IntegerConversionRoundsDown) {
    struct Case {
        double in;
        int out;
    };
    // Conversion floors before the range check, so -3.7 gives -4 and -32767.5 gives -32768.
    for (const Case& c : {Case{3.7, 3}, Case{-3.7, -4}, Case{-0.5, -1}, Case{32767.9, 32767}, Case{-32768, -32768},
                          Case{-32767.5, -32768}, Case{0, 0}}) {
        EXPECT_EQ(basic_int16(c.in), c.out) << c.in;
    }
    // -32768.5 floors to -32769, just outside the signed 16-bit range. NaN is refused as well.
    for (double v : {32768.0, -32768.5, 40000.0, std::nan("")}) {
        EXPECT_EQ(error_of([&] { basic_int16(v); }), "ILLEGAL QUANTITY") << v;
    }
    EXPECT_EQ(basic_byte(255.9), 255);
    EXPECT_EQ(error_of([] { basic_byte(256); }), "ILLEGAL QUANTITY");
    // basic_byte floors first too: 255.9 becomes 255, while -0.5 becomes -1 and is refused.
    EXPECT_EQ(error_of([] { basic_byte(-0.5); }), "ILLEGAL QUANTITY");
}

TEST(BasicNumber, DecimalReading) {
    struct Case {
        const char* text;
        size_t used;
        double value;
    };
    // The count covers everything taken as the number. An E with no digits, or with only a sign,
    // is still taken, so "1E+" uses 3 and "2E-X" uses 3 for the value 2. A second point ends the
    // number. A huge negative exponent underflows to 0 instead of raising.
    const Case cases[] = {
        {"12AB", 2, 12},      {"1E3", 3, 1000},   {".5", 2, 0.5},     {"1.2.3", 3, 1.2},
        {"1E", 2, 1},         {"1E+", 3, 1},      {"2E-2X", 4, 0.02}, {".", 1, 0},
        {"2E-X", 3, 2},
        {"1E-99999", 8, 0.0}, {"00012", 5, 12},   {"X", 0, 0},
    };
    for (const auto& c : cases) {
        // value starts at -7 and is checked only when characters were used, so what a zero-length
        // read leaves in it is not tested.
        double value = -7;
        EXPECT_EQ(read_basic_decimal(c.text, value), c.used) << c.text;
        if (c.used) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
    double value = 0;
    // A positive exponent past the top of the range raises OVERFLOW, whether just above (1E39) or
    // far above.
    EXPECT_EQ(error_of([&] { read_basic_decimal("1E39", value); }), "OVERFLOW");
    EXPECT_EQ(error_of([&] { read_basic_decimal("1E99999", value); }), "OVERFLOW");
}

TEST(BasicNumber, UnsignedReadingWithoutLocale) {
    uint64_t value = 0;
    // Base-16 reading skips leading spaces and counts them, so "  ff!" uses 4. A 0x prefix is
    // taken, and -1 wraps to the largest uint64_t. A value too long for 64 bits saturates at that
    // maximum, and text with no hex digit uses 0.
    EXPECT_EQ(read_c_unsigned("  ff!", 16, value), 4u);
    EXPECT_EQ(value, 255u);
    EXPECT_EQ(read_c_unsigned("0x1F", 16, value), 4u);
    EXPECT_EQ(value, 31u);
    EXPECT_EQ(read_c_unsigned("-1", 16, value), 2u);
    EXPECT_EQ(value, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(read_c_unsigned("FFFFFFFFFFFFFFFFFF", 16, value), 18u);
    EXPECT_EQ(value, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(read_c_unsigned("G", 16, value), 0u);
}
