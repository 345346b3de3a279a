// The ROM's inner routines at their stock addresses: every served row called
// as a JSR leaves the stack and checked against its documented effect, the
// error for a fetch the generated ROM cannot serve, and the places the trap
// must leave alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "core/softkernal/soft_kernal_calls.h"
#include "core/softkernal/soft_rom_routines.h"
#include "core/softkernal/soft_trap_handler.h"
#include "softkernal/soft_trap_rig.h"
#include "support/paths.h"

using softtest::SoftRig;

namespace {

// PC that the first test expects after a normal return. For those cases it also checks that SP is
// back at the 0xF0 that fresh() sets.
constexpr uint16_t kReturn = 0xC003;  // after the JSR at $C000
// PC where the machine is left after a routine ends at READY, either by printing an error or by a
// warm start. Cases that return here skip the SP check in the first test.
constexpr uint16_t kIdle = 0xFFF6;

// A packed float, as programs keep them in memory.
void poke_float(SoftRig& rig, uint16_t address, double value);
// Reads an unpacked float: an exponent byte, four mantissa bytes high first, and a sign byte whose
// bit 7 marks a negative. The value is mantissa × 2^(exponent−160), so 10 (exponent 0x84 = 132,
// mantissa 0xA0000000 = 10 × 2^28) gives 10 × 2^28 × 2^−28. An exponent of zero means 0.0 whatever
// the mantissa holds.
double fac(SoftRig& rig, uint16_t at = 0x61) {
    const uint8_t* r = rig.ram();
    if (r[at] == 0) return 0.0;
    const uint32_t m = uint32_t(r[at + 1]) << 24 | uint32_t(r[at + 2]) << 16 | uint32_t(r[at + 3]) << 8 | r[at + 4];
    const double v = std::ldexp(double(m), int(r[at]) - 160);
    return (r[at + 5] & 0x80) ? -v : v;
}
// Writes the unpacked form that fac() reads. frexp gives a fraction in [0.5, 1) and an exponent e,
// and the stored exponent is e+128. For 10 that is 0.625 and 4, so the bytes are 0x84 then A0 00
// 00 00. Bits below the 32-bit mantissa are truncated. Zero stores exponent 0 with a zero
// mantissa. The sign byte is 0xFF for negatives and 0 otherwise.
void set_fac(SoftRig& rig, double value, uint16_t at = 0x61) {
    int e = 0;
    const double f = std::frexp(std::fabs(value), &e);
    const uint32_t m = uint32_t(std::ldexp(f, 32));
    uint8_t* r = rig.ram();
    r[at] = value == 0 ? 0 : uint8_t(e + 128);
    for (int i = 0; i < 4; ++i) r[at + 1 + i] = uint8_t(m >> (24 - 8 * i));
    r[at + 5] = value < 0 ? 0xFF : 0;
}
// Packs a float into five bytes. It unpacks into scratch RAM at 0x0F00–0x0F05, which overwrites
// whatever is there. It then copies the exponent, and puts the sign into bit 7 of the top mantissa
// byte in place of the always-set leading bit. For 10 this gives (0xA0 & 0x7F) = 0x20, so the
// result is 84 20 00 00 00.
void poke_float(SoftRig& rig, uint16_t address, double value) {
    set_fac(rig, value, 0x0F00);
    uint8_t* r = rig.ram();
    r[address] = r[0x0F00];
    r[address + 1] = uint8_t((r[0x0F01] & 0x7F) | (r[0x0F05] & 0x80));
    for (int i = 2; i < 5; ++i) r[address + i] = r[0x0F00 + i];
}

// A small linked program at $0801: line 10 PRINT, line 20 END.
void poke_program(SoftRig& rig, uint16_t first_link = 0x0807, uint16_t second_link = 0x080D) {
    // Each line is a two-byte link, a two-byte line number, one token and a zero. The two zero
    // bytes at 0x080D end the program. Callers can pass wrong links, as the $A533 case does with
    // 0x0101, to see them rebuilt.
    rig.poke(0x0801, {uint8_t(first_link), uint8_t(first_link >> 8), 10, 0, 0x99, 0});
    rig.poke(0x0807, {uint8_t(second_link), uint8_t(second_link >> 8), 20, 0, 0x80, 0});
    rig.poke(0x080D, {0, 0});
}

// One routine call. setup may be null and is then skipped, but check is always invoked. returns_to
// is the PC the call must leave, and only kReturn cases have their stack height checked.
struct RoutineCase {
    uint16_t address;
    std::function<void(SoftRig&)> setup;
    std::function<void(SoftRig&)> check;
    uint16_t returns_to = kReturn;
};

// One case for every routine a row serves itself (the jump table's targets
// are checked together below).
std::vector<RoutineCase> routine_cases() {
    // Loads a pointer into A (low byte) and Y (high byte), which is how the memory-operand float
    // routines below take their argument.
    const auto ay = [](SoftRig& r, uint16_t address) {
        r.cpu.a(uint8_t(address));
        r.cpu.y(uint8_t(address >> 8));
    };
    return {
        // A long block moved up over itself: odd bytes, then whole pages.
        {0xA3BF,
         [](SoftRig& r) {
             // The pattern i ^ (i >> 8) makes each page's bytes differ, so a page landing in the
             // wrong place is caught. The words written are the block start 0x1000, its end 0x1234
             // and a destination end 0x1334, which moves the block up by 0x100 onto itself.
             for (int i = 0; i < 0x234; ++i) r.ram()[0x1000 + i] = uint8_t(i ^ (i >> 8));
             r.set_word(0x5F, 0x1000);
             r.set_word(0x5A, 0x1234);
             r.set_word(0x58, 0x1334);
         },
         [](SoftRig& r) {
             // ASSERT stops at the first wrong byte and prints its offset. The end pointers must
             // finish walked down to 0x0F00 and 0x1000, with X and Y at zero.
             for (int i = 0; i < 0x234; ++i) ASSERT_EQ(r.ram()[0x1100 + i], uint8_t(i ^ (i >> 8))) << i;
             EXPECT_EQ(r.word(0x5A), 0x0F00);
             EXPECT_EQ(r.word(0x58), 0x1000);
             EXPECT_EQ(r.cpu.x(), 0);
             EXPECT_EQ(r.cpu.y(), 0);
         }},
        {0xA437, [](SoftRig& r) { r.cpu.x(22); },
         [](SoftRig& r) { EXPECT_NE(r.screen().find("?TYPE MISMATCH ERROR"), std::string::npos) << r.screen(); },
         kIdle},
        {0xA43A, [](SoftRig& r) { r.cpu.x(20); },
         [](SoftRig& r) {
             // X selects the message. In these cases 20 gives division by zero, 22 type mismatch
             // and 14 illegal quantity. The error path leaves SP at 0xFA, as the unserved-address
             // test also expects.
             EXPECT_NE(r.screen().find("?DIVISION BY ZERO ERROR"), std::string::npos) << r.screen();
             EXPECT_EQ(r.cpu.SP, 0xFA);
         },
         kIdle},
        {0xA474, [](SoftRig& r) { r.state().program_running = true; },
         [](SoftRig& r) {
             // The warm start clears program_running and prints READY. on the row just above the
             // cursor.
             EXPECT_FALSE(r.state().program_running);
             EXPECT_EQ(r.row(r.state().cursor_row - 1), "READY.");
         },
         kIdle},
        {0xA533, [](SoftRig& r) { poke_program(r, 0x0101, 0x0101); },
         [](SoftRig& r) {
             // Both links were 0x0101. Relinking rebuilds each link as the address just past its
             // line's zero byte: 0x0801 gets 0x0807 and 0x0807 gets 0x080D. It leaves $22 on the
             // end link with A=0, Y=1 and carry clear.
             EXPECT_EQ(r.word(0x0801), 0x0807);
             EXPECT_EQ(r.word(0x0807), 0x080D);
             EXPECT_EQ(r.word(0x22), 0x080D) << "at the end link";
             EXPECT_EQ(r.cpu.a(), 0);
             EXPECT_EQ(r.cpu.y(), 1);
             EXPECT_FALSE(r.cpu.C);
         }},
        {0xA613,
         [](SoftRig& r) {
             poke_program(r);
             r.set_word(0x14, 20);
         },
         [](SoftRig& r) {
             EXPECT_TRUE(r.cpu.C);
             EXPECT_EQ(r.word(0x5F), 0x0807);
         }},
        {0xA617,
         [](SoftRig& r) {
             poke_program(r);
             r.set_word(0x14, 15);
             // This entry starts its search at the address in A (low) and X (high), here 0x0801.
             r.cpu.a(0x01);
             r.cpu.x(0x08);
         },
         [](SoftRig& r) {
             EXPECT_FALSE(r.cpu.C) << "15 is not there";
             EXPECT_EQ(r.word(0x5F), 0x0807) << "the first higher line";
         }},
        {0xA642,
         [](SoftRig& r) {
             poke_program(r);
             // Z is set on entry. The check only expects the program to be emptied, with a zero
             // link at 0x0801.
             r.cpu.Z = true;
         },
         [](SoftRig& r) { EXPECT_EQ(r.word(0x0801), 0); }},
        {0xA644,
         [](SoftRig& r) {
             poke_program(r);
             r.state().numeric_variables["A"] = 1;
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.word(0x0801), 0);
             // 0x0803 is just past the two zero bytes now at 0x0801. The text pointer $7A goes to
             // 0x0800, one byte before the program, and all variables are gone.
             EXPECT_EQ(r.word(0x2D), 0x0803);
             EXPECT_EQ(r.word(0x7A), 0x0800);
             EXPECT_TRUE(r.state().numeric_variables.empty());
         }},
        {0xA65E,
         [](SoftRig& r) {
             r.state().numeric_variables["A"] = 1;
             r.cpu.Z = true;
         },
         [](SoftRig& r) { EXPECT_TRUE(r.state().numeric_variables.empty()); }},
        {0xA660,
         [](SoftRig& r) {
             r.state().numeric_variables["A"] = 1;
             // The pointers $2F and $31 must be copied from $2D (0x0900), and $33 from $37
             // (0x9000). $41 is reset to 0x0800.
             r.set_word(0x2D, 0x0900);
             r.set_word(0x37, 0x9000);
         },
         [](SoftRig& r) {
             EXPECT_TRUE(r.state().numeric_variables.empty());
             EXPECT_EQ(r.word(0x2F), 0x0900);
             EXPECT_EQ(r.word(0x31), 0x0900);
             EXPECT_EQ(r.word(0x33), 0x9000);
             EXPECT_EQ(r.word(0x41), 0x0800);
         }},
        {0xA67A, nullptr, [](SoftRig& r) { EXPECT_EQ(r.cpu.SP, 0xFC); }},
        {0xA68E, nullptr, [](SoftRig& r) { EXPECT_EQ(r.word(0x7A), 0x0800); }},
        {0xA81D, [](SoftRig& r) { r.state().data_index = 3; },
         [](SoftRig& r) {
             // The DATA position is reset both in the interpreter state and in $41.
             EXPECT_EQ(r.state().data_index, 0u);
             EXPECT_EQ(r.word(0x41), 0x0800);
         }},
        {0xA906,
         [](SoftRig& r) {
             // The text is A":"B:C with a zero at offset 7. Y counts from $7A: the quoted colon is
             // at offset 2 and the first unquoted colon is at offset 5, which comes back in A.
             r.poke_text(0x0900, "A\":\"B:C");
             r.ram()[0x0907] = 0;
             r.set_word(0x7A, 0x0900);
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.cpu.y(), 5) << "the quoted colon does not end it";
             EXPECT_EQ(r.cpu.a(), ':');
         }},
        {0xA909,
         [](SoftRig& r) {
             // This entry ignores the colon at offset 1 and stops only at the zero, so Y is 3.
             r.poke_text(0x0900, "A:B");
             r.ram()[0x0903] = 0;
             r.set_word(0x7A, 0x0900);
         },
         [](SoftRig& r) { EXPECT_EQ(r.cpu.y(), 3); }},
        {0xA96B,
         [](SoftRig& r) {
             // The space is skipped and the digits 1, 2, 3 build 123 in $14. $7A stops on 'X' at
             // 0x0904, and the X is returned in A.
             r.poke_text(0x0900, "1 23X");
             r.set_word(0x7A, 0x0900);
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.word(0x14), 123);
             EXPECT_EQ(r.word(0x7A), 0x0904);
             EXPECT_EQ(r.cpu.a(), 'X');
         }},
        // INLIN's end: the buffer terminated, and RETURN for a keyboard line.
        {0xAACA,
         [](SoftRig& r) {
             // X=3 is the line length, so the zero lands at 0x0203 over the 'D'. X=0xFF and Y=0x01
             // form the pair $01FF, one byte before the buffer. Printing RETURN moves the cursor
             // row $D6 from 10 to 11.
             r.ram()[0xD6] = 10;
             r.poke(0x0200, {'A', 'B', 'C', 'D'});
             r.cpu.x(3);
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.ram()[0x0203], 0);
             EXPECT_EQ(r.cpu.x(), 0xFF);
             EXPECT_EQ(r.cpu.y(), 0x01);
             EXPECT_EQ(r.ram()[0xD6], 11);
         }},
        {0xAAD7, [](SoftRig& r) { r.ram()[0xD6] = 10; },
         [](SoftRig& r) {
             EXPECT_EQ(r.ram()[0xD6], 11);
             EXPECT_EQ(r.cpu.a(), 0xF2);
         }},
        // Every byte goes through CHROUT as it is: lower case, red, reverse
        // on, a shifted H, reverse off, I; a quote ends the string.
        {0xAB1E,
         [ay](SoftRig& r) {
             // Row 10 starts at screen offset 400. The shifted letter is stored reversed, reverse
             // off makes 'I' plain 0x09, and the quote stops the string before 'X', leaving 0x20.
             // 0x1C sets colour 2, and 0x0E sets bit 1 of $D018.
             r.ram()[0xD6] = 10;
             r.poke(0x0A00, {0x0E, 0x1C, 0x12, 0xC8, 0x92, 'I', '"', 'X', 0});
             ay(r, 0x0A00);
         },
         [](SoftRig& r) {
             const uint8_t* line = r.ram() + 0x0400 + 400;
             EXPECT_EQ(line[0], 0xC8);  // the shifted letter, reversed
             EXPECT_EQ(line[1], 0x09);
             EXPECT_EQ(line[2], 0x20);
             EXPECT_EQ(r.memory.color_ram()[400] & 0x0F, 2);
             EXPECT_EQ(r.memory.read_byte(0xD018) & 0x02, 0x02);
         }},
        {0xAB3B, [](SoftRig& r) { r.ram()[0xD6] = 10; }, [](SoftRig& r) { EXPECT_EQ(r.ram()[0xD3], 1); }},
        {0xAB3F, [](SoftRig& r) { r.ram()[0xD6] = 10; }, [](SoftRig& r) { EXPECT_EQ(r.ram()[0xD3], 1); }},
        {0xAB42, [](SoftRig& r) { r.ram()[0xD6] = 10; }, [](SoftRig& r) { EXPECT_EQ(r.ram()[0xD3], 1); }},
        {0xAB45, [](SoftRig& r) { r.ram()[0xD6] = 10; }, [](SoftRig& r) { EXPECT_EQ(r.row(10), "?"); }},
        {0xAB47,
         [](SoftRig& r) {
             // The character is printed on the cursor's row, and A still holds it afterwards with
             // Z clear.
             r.ram()[0xD6] = 10;
             r.cpu.a('Z');
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.row(10), "Z");
             EXPECT_EQ(r.cpu.a(), 'Z');
             EXPECT_FALSE(r.cpu.Z);
         }},
        // Tokens and the interpreter's variables both count.
        {0xAD8A,
         [](SoftRig& r) {
             // With X at 5 from the interpreter's variables, the expression evaluates to 11.
             // Evaluation stops at the comma, leaving $7A at 0x0905 and the comma in A.
             r.state().numeric_variables["X"] = 5;
             r.poke(0x0900, {'X', 0xAC, '2', 0xAA, '1', ',', '9', 0});
             r.set_word(0x7A, 0x0900);
         },
         [](SoftRig& r) {
             EXPECT_EQ(fac(r), 11.0);
             EXPECT_EQ(r.word(0x7A), 0x0905);
             EXPECT_EQ(r.cpu.a(), ',');
         }},
        {0xB1BF, [](SoftRig& r) { set_fac(r, -2); },
         [](SoftRig& r) {
             // −2 becomes the signed 16-bit value 0xFFFE, stored high byte at $64 and low byte at
             // $65.
             EXPECT_EQ(r.ram()[0x64], 0xFF);
             EXPECT_EQ(r.ram()[0x65], 0xFE);
         }},
        // Where the USR vector points at power-on.
        {0xB248, nullptr,
         [](SoftRig& r) { EXPECT_NE(r.screen().find("?ILLEGAL QUANTITY ERROR"), std::string::npos) << r.screen(); },
         kIdle},
        {0xB391,
         [](SoftRig& r) {
             // A is the high byte and Y the low byte of a signed 16-bit value: 0xFFFE gives −2.0.
             r.cpu.a(0xFF);
             r.cpu.y(0xFE);
         },
         [](SoftRig& r) { EXPECT_EQ(fac(r), -2.0); }},
        {0xB849, [](SoftRig& r) { set_fac(r, 1); }, [](SoftRig& r) { EXPECT_EQ(fac(r), 1.5); }},
        {0xB850,
         [=](SoftRig& r) {
             // Memory operand 10 and FAC1 4 give 6, so the result is memory minus FAC1. The $B853
             // case gets the same result with FAC2 at 0x69 as the first operand.
             poke_float(r, 0x0A00, 10);
             ay(r, 0x0A00);
             set_fac(r, 4);
         },
         [](SoftRig& r) { EXPECT_EQ(fac(r), 6.0); }},
        {0xB853,
         [](SoftRig& r) {
             set_fac(r, 10, 0x69);
             set_fac(r, 4);
         },
         [](SoftRig& r) { EXPECT_EQ(fac(r), 6.0); }},
        {0xB867,
         [=](SoftRig& r) {
             // The same operands give 14 here, 40 at $BA28 and 2.5 at $BB0F, which divides the
             // memory operand by FAC1.
             poke_float(r, 0x0A00, 10);
             ay(r, 0x0A00);
             set_fac(r, 4);
         },
         [](SoftRig& r) { EXPECT_EQ(fac(r), 14.0); }},
        {0xB86A,
         [](SoftRig& r) {
             set_fac(r, 10, 0x69);
             set_fac(r, 4);
         },
         [](SoftRig& r) { EXPECT_EQ(fac(r), 14.0); }},
        {0xB9EA, [](SoftRig& r) { set_fac(r, std::numbers::e); },
         [](SoftRig& r) { EXPECT_NEAR(fac(r), 1.0, 1e-9); }},
        {0xBA28,
         [=](SoftRig& r) {
             poke_float(r, 0x0A00, 10);
             ay(r, 0x0A00);
             set_fac(r, 4);
         },
         [](SoftRig& r) { EXPECT_EQ(fac(r), 40.0); }},
        {0xBA2B,
         [](SoftRig& r) {
             set_fac(r, 10, 0x69);
             set_fac(r, 4);
         },
         [](SoftRig& r) { EXPECT_EQ(fac(r), 40.0); }},
        {0xBB0F,
         [=](SoftRig& r) {
             poke_float(r, 0x0A00, 10);
             ay(r, 0x0A00);
             set_fac(r, 4);
         },
         [](SoftRig& r) { EXPECT_EQ(fac(r), 2.5); }},
        {0xBB12,
         [](SoftRig& r) {
             set_fac(r, 10, 0x69);
             set_fac(r, 4);
         },
         [](SoftRig& r) { EXPECT_EQ(fac(r), 2.5); }},
        // Ten is $84 $20 $00 $00 $00 packed.
        {0xBBA2,
         [=](SoftRig& r) {
             // Loads the packed 84 20 00 00 00 from the address in A/Y into FAC1.
             r.poke(0x0A00, {0x84, 0x20, 0, 0, 0});
             ay(r, 0x0A00);
         },
         [](SoftRig& r) { EXPECT_EQ(fac(r), 10.0); }},
        {0xBBD4,
         [](SoftRig& r) {
             // Packs FAC1 to the address in X (low) and Y (high). −0.5 has exponent 0x80 and
             // mantissa 0x80000000. Its top byte keeps bit 7, now meaning the sign, so the five
             // bytes are 80 80 00 00 00.
             set_fac(r, -0.5);
             r.cpu.x(0x00);
             r.cpu.y(0x0A);
         },
         [](SoftRig& r) {
             const uint8_t* m = r.ram() + 0x0A00;
             EXPECT_EQ(std::vector<uint8_t>(m, m + 5), (std::vector<uint8_t>{0x80, 0x80, 0, 0, 0}));
         }},
        {0xBBFC, [](SoftRig& r) { set_fac(r, 3, 0x69); }, [](SoftRig& r) { EXPECT_EQ(fac(r), 3.0); }},
        {0xBC0C, [](SoftRig& r) { set_fac(r, 3); }, [](SoftRig& r) { EXPECT_EQ(fac(r, 0x69), 3.0); }},
        {0xBC2B, [](SoftRig& r) { set_fac(r, -7); },
         [](SoftRig& r) {
             // A is 0xFF with N set for a negative FAC1. $BC39 gives the same sign as the float
             // −1.0.
             EXPECT_EQ(r.cpu.a(), 0xFF);
             EXPECT_TRUE(r.cpu.N);
         }},
        {0xBC39, [](SoftRig& r) { set_fac(r, -5); }, [](SoftRig& r) { EXPECT_EQ(fac(r), -1.0); }},
        {0xBC3C, [](SoftRig& r) { r.cpu.a(0xFE); }, [](SoftRig& r) { EXPECT_EQ(fac(r), -2.0); }},
        {0xBC58, [](SoftRig& r) { set_fac(r, -3); }, [](SoftRig& r) { EXPECT_EQ(fac(r), 3.0); }},
        {0xBC5B,
         [=](SoftRig& r) {
             // Compares FAC1 (5) with the packed value at A/Y (10). A=0xFF is the result when FAC1
             // is the smaller.
             poke_float(r, 0x0A00, 10);
             ay(r, 0x0A00);
             set_fac(r, 5);
         },
         [](SoftRig& r) { EXPECT_EQ(r.cpu.a(), 0xFF) << "FAC1 is smaller"; }},
        {0xBC9B, [](SoftRig& r) { set_fac(r, -1.5); },
         [](SoftRig& r) {
             // −1.5 truncates toward zero here to the 32-bit −1 at $62–$65. $BCCC instead rounds
             // down to −2.0.
             for (int i = 0; i < 4; ++i) EXPECT_EQ(r.ram()[0x62 + i], 0xFF) << "-1 in two's complement";
         }},
        {0xBCCC, [](SoftRig& r) { set_fac(r, -1.5); }, [](SoftRig& r) { EXPECT_EQ(fac(r), -2.0); }},
        {0xBCF3,
         [](SoftRig& r) {
             // Offsets 0–5 hold -12.5E1, 6 a space, 7 'X' and 8 the zero. Parsing gives −125 and
             // skips the space, so $7A stops on 'X' at 0x0908.
             r.poke_text(0x0900, "-12.5E1 X");
             r.ram()[0x0909] = 0;
             r.set_word(0x7A, 0x0900);
         },
         [](SoftRig& r) {
             EXPECT_EQ(fac(r), -125.0);
             EXPECT_EQ(r.word(0x7A), 0x0908);
             EXPECT_EQ(r.cpu.a(), 'X');
         }},
        {0xBDDD, [](SoftRig& r) { set_fac(r, -12.5); },
         [](SoftRig& r) {
             // The number is written as zero-terminated text at 0x0100, and A=0x00, Y=0x01 point
             // at it.
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.ram() + 0x0100)), "-12.5");
             EXPECT_EQ(r.cpu.a(), 0x00);
             EXPECT_EQ(r.cpu.y(), 0x01);
         }},
        {0xBF71, [](SoftRig& r) { set_fac(r, 16); }, [](SoftRig& r) { EXPECT_EQ(fac(r), 4.0); }},
        {0xBF78,
         [=](SoftRig& r) {
             poke_float(r, 0x0A00, 2);
             ay(r, 0x0A00);
             set_fac(r, 10);
         },
         [](SoftRig& r) { EXPECT_EQ(fac(r), 1024.0); }},
        {0xBF7B,
         [](SoftRig& r) {
             set_fac(r, 2, 0x69);
             set_fac(r, 10);
         },
         [](SoftRig& r) { EXPECT_EQ(fac(r), 1024.0); }},
        {0xBFB4, [](SoftRig& r) { set_fac(r, 3); }, [](SoftRig& r) { EXPECT_EQ(fac(r), -3.0); }},
        {0xBFED, [](SoftRig& r) { set_fac(r, 0); }, [](SoftRig& r) { EXPECT_EQ(fac(r), 1.0); }},
        {0xE097, [](SoftRig& r) { set_fac(r, 1); },
         [](SoftRig& r) {
             EXPECT_GE(fac(r), 0.0);
             EXPECT_LT(fac(r), 1.0);
         }},
        {0xE264, [](SoftRig& r) { set_fac(r, 0); }, [](SoftRig& r) { EXPECT_EQ(fac(r), 1.0); }},
        {0xE26B, [](SoftRig& r) { set_fac(r, std::numbers::pi / 2); },
         [](SoftRig& r) { EXPECT_NEAR(fac(r), 1.0, 1e-9); }},
        {0xE2B4, [](SoftRig& r) { set_fac(r, std::numbers::pi / 4); },
         [](SoftRig& r) { EXPECT_NEAR(fac(r), 1.0, 1e-8); }},
        {0xE30E, [](SoftRig& r) { set_fac(r, 1); },
         [](SoftRig& r) { EXPECT_NEAR(fac(r), std::numbers::pi / 4, 1e-9); }},
        {0xE38B, [](SoftRig& r) { r.cpu.x(14); },
         [](SoftRig& r) { EXPECT_NE(r.screen().find("?ILLEGAL QUANTITY ERROR"), std::string::npos); }, kIdle},
        {0xE394,
         [](SoftRig& r) {
             // A program is present first, so the check can see this start-up path empty it and
             // print the free-bytes banner.
             poke_program(r);
             r.ram()[0x0400] = 0x18;
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.word(0x0801), 0) << "an empty program";
             EXPECT_NE(r.screen().find("BASIC BYTES FREE"), std::string::npos) << r.screen();
         },
         kIdle},
        // PLOT's inner entries; row 4 continues the logical line of row 3.
        {0xE50C,
         [](SoftRig& r) {
             // Bit 7 in the link table at $D9+row marks a row that starts a logical line, so row 4
             // (bit clear) belongs to row 3. Setting row 4, column 5 gives column 5+40 = 45 in $D3
             // and Y, and puts the line pointer at row 3's start.
             r.ram()[0xD9 + 3] = 0x80;
             r.ram()[0xD9 + 4] = 0x00;
             r.cpu.x(4);
             r.cpu.y(5);
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.ram()[0xD6], 4);
             EXPECT_EQ(r.ram()[0xD3], 45);
             EXPECT_EQ(r.word(0xD1), 0x0400 + 3 * 40);
             EXPECT_EQ(r.cpu.x(), 4);
             EXPECT_EQ(r.cpu.y(), 45);
         }},
        {0xE510,
         [](SoftRig& r) {
             // Reading the position also sets the screen pointer $D1 to 0x0400+280 and the colour
             // pointer $F3 to 0xD800+280 for row 7.
             r.ram()[0xD6] = 7;
             r.ram()[0xD3] = 12;
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.word(0xD1), 0x0400 + 7 * 40);
             EXPECT_EQ(r.word(0xF3), 0xD800 + 7 * 40);
             EXPECT_EQ(r.cpu.x(), 7);
             EXPECT_EQ(r.cpu.y(), 12);
         }},
        {0xE513,
         [](SoftRig& r) {
             // 0x55 is planted in $D1 to show that this entry only reads the position back in X
             // and Y.
             r.ram()[0xD6] = 9;
             r.ram()[0xD3] = 3;
             r.ram()[0xD1] = 0x55;
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.cpu.x(), 9);
             EXPECT_EQ(r.cpu.y(), 3);
             EXPECT_EQ(r.ram()[0xD1], 0x55) << "the line pointer stays";
         }},
        {0xE518,
         [](SoftRig& r) {
             // Every value checked was first set to something else, so each one proves a write by
             // the initialisation.
             r.ram()[0x0286] = 1;
             r.ram()[0x0400] = 0x18;
             r.ram()[0x9A] = 0;
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.ram()[0x0286], 14);
             EXPECT_EQ(r.ram()[0x0400], 0x20);
             EXPECT_EQ(r.ram()[0x9A], 3);
             EXPECT_EQ(r.word(0x028F), 0xEB48);
             EXPECT_EQ(r.ram()[0x0289], 10);
             EXPECT_EQ(r.memory.read_byte(0xD020) & 0x0F, 0x0E) << "the VIC-II's start values";
         }},
        {0xE544,
         [](SoftRig& r) {
             // 0x18 is the screen code for 'X', so screen() containing no 'X' shows all 1000 cells
             // cleared. Colour RAM takes the current colour 5, checked at the last cell. The
             // cursor, line pointer and link bytes are reset.
             for (int i = 0; i < 1000; ++i) r.ram()[0x0400 + i] = 0x18;
             r.ram()[0x0286] = 5;
             r.ram()[0xD3] = 7;
             r.ram()[0xD6] = 9;
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.screen().find('X'), std::string::npos);
             EXPECT_EQ(r.memory.color_ram()[999] & 0x0F, 5);
             EXPECT_EQ(r.ram()[0xD3], 0);
             EXPECT_EQ(r.ram()[0xD6], 0);
             EXPECT_EQ(r.word(0xD1), 0x0400);
             EXPECT_EQ(r.ram()[0xD9], 0x84);
             EXPECT_EQ(r.ram()[0xF1], 0x87);
             EXPECT_EQ(r.ram()[0xF2], 0xFF);
         }},
        {0xE566,
         [](SoftRig& r) {
             // Homing resets the row and column, both pointers, and the interpreter's cursor_row.
             // It also sets $D5 to 39, one physical row's last column.
             r.ram()[0xD3] = 5;
             r.ram()[0xD6] = 7;
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.ram()[0xD3], 0);
             EXPECT_EQ(r.ram()[0xD6], 0);
             EXPECT_EQ(r.word(0xD1), 0x0400);
             EXPECT_EQ(r.word(0xF3), 0xD800);
             EXPECT_EQ(r.ram()[0xD5], 39);
             EXPECT_EQ(r.state().cursor_row, 0);
         }},
        // Row 4 continues the logical line of row 3.
        {0xE56C,
         [](SoftRig& r) {
             // Row 4 continues row 3, so both pointers go to row 3's start, column 5 becomes 45
             // and $D5 becomes 79, spanning two rows.
             r.ram()[0xD9 + 3] = 0x80;
             r.ram()[0xD9 + 4] = 0x00;
             r.ram()[0xD6] = 4;
             r.ram()[0xD3] = 5;
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.word(0xD1), 0x0400 + 3 * 40);
             EXPECT_EQ(r.word(0xF3), 0xD800 + 3 * 40);
             EXPECT_EQ(r.ram()[0xD3], 45);
             EXPECT_EQ(r.ram()[0xD5], 79);
         }},
        {0xE5A0,
         [](SoftRig& r) {
             r.ram()[0x9A] = 0;
             r.ram()[0x99] = 5;
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.ram()[0x9A], 3);
             EXPECT_EQ(r.ram()[0x99], 0);
         }},
        {0xE5B4,
         [](SoftRig& r) {
             r.poke(0x0277, {'A', 'B', 'C'});
             r.ram()[0xC6] = 3;
             r.cpu.I = true;
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.cpu.a(), 'A');
             EXPECT_EQ(r.cpu.y(), 'A');
             EXPECT_EQ(r.ram()[0xC6], 2);
             EXPECT_EQ(r.ram()[0x0277], 'B');
             EXPECT_EQ(r.ram()[0x0278], 'C');
             EXPECT_FALSE(r.cpu.C);
             EXPECT_FALSE(r.cpu.I);
         }},
        {0xE684, [](SoftRig& r) { r.cpu.a('"'); }, [](SoftRig& r) { EXPECT_EQ(r.ram()[0xD4], 1); }},
        {0xE716,
         [](SoftRig& r) {
             // 'A' is stored as screen code 0x01 at row 10, column 0. A, X and Y are all preserved
             // and carry is clear.
             r.ram()[0xD6] = 10;
             r.ram()[0xD3] = 0;
             r.cpu.a('A');
             r.cpu.x(0x12);
             r.cpu.y(0x34);
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.ram()[0x0400 + 400], 0x01);
             EXPECT_EQ(r.cpu.a(), 'A');
             EXPECT_EQ(r.cpu.x(), 0x12);
             EXPECT_EQ(r.cpu.y(), 0x34);
             EXPECT_FALSE(r.cpu.C);
         }},
        {0xE8CB, [](SoftRig& r) { r.cpu.a(28); },
         [](SoftRig& r) {
             // 28 is 0x1C, the same byte that set colour 2 in the $AB1E case. The colour comes
             // back in X too.
             EXPECT_EQ(r.ram()[0x0286], 2);
             EXPECT_EQ(r.cpu.x(), 2);
         }},
        {0xE8EA,
         [](SoftRig& r) {
             // Scrolling moves row 1's 'X' into row 0 and brings the cursor row up from 10 to 9.
             r.ram()[0x0400 + 40] = 0x18;
             r.ram()[0xD6] = 10;
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.ram()[0x0400], 0x18);
             EXPECT_EQ(r.ram()[0xD6], 9);
         }},
        {0xE9F0, [](SoftRig& r) { r.cpu.x(3); }, [](SoftRig& r) { EXPECT_EQ(r.word(0xD1), 0x0478); }},
        {0xE9FF,
         [](SoftRig& r) {
             // Row 2, full of 'X', reads empty afterwards. Its colour cells take the current
             // colour 7, checked at the row's last column, and Y ends at 0xFF.
             for (int c = 0; c < 40; ++c) r.ram()[0x0400 + 80 + c] = 0x18;
             r.ram()[0x0286] = 7;
             r.cpu.x(2);
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.row(2), "");
             EXPECT_EQ(r.memory.color_ram()[80 + 39] & 0x0F, 7);
             EXPECT_EQ(r.cpu.y(), 0xFF);
         }},
        {0xEA13,
         [](SoftRig& r) {
             // A is the screen code and X the colour. They are stored at $D1 plus column 3 (offset
             // 203), after $F3 is derived from $D1 as 0xD800+200. $CD becomes 2 and Y holds the
             // column.
             r.set_word(0xD1, 0x0400 + 200);
             r.ram()[0xD3] = 3;
             r.cpu.a(0x01);
             r.cpu.x(2);
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.ram()[0x0400 + 203], 0x01);
             EXPECT_EQ(r.memory.color_ram()[203] & 0x0F, 2);
             EXPECT_EQ(r.word(0xF3), 0xD800 + 200);
             EXPECT_EQ(r.ram()[0xCD], 2);
             EXPECT_EQ(r.cpu.y(), 3);
         }},
        {0xEA1C,
         [](SoftRig& r) {
             // $F3 is preset here because this entry stores through it without deriving it from
             // $D1.
             r.set_word(0xD1, 0x0400 + 200);
             r.set_word(0xF3, 0xD800 + 200);
             r.ram()[0xD3] = 4;
             r.cpu.a(0x02);
             r.cpu.x(5);
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.ram()[0x0400 + 204], 0x02);
             EXPECT_EQ(r.memory.color_ram()[204] & 0x0F, 5);
         }},
        {0xEA24, [](SoftRig& r) { r.set_word(0xD1, 0x0450); }, [](SoftRig& r) { EXPECT_EQ(r.word(0xF3), 0xD850); }},
        {0xF5AF,
         [](SoftRig& r) {
             // Bit 7 of $9D enables the message. The file name comes from the $B7 length and the
             // $BB pointer.
             r.ram()[0x9D] = 0x80;
             r.poke_text(0x0A00, "GAME");
             r.ram()[0xB7] = 4;
             r.set_word(0xBB, 0x0A00);
         },
         [](SoftRig& r) { EXPECT_NE(r.screen().find("SEARCHING FOR GAME"), std::string::npos) << r.screen(); }},
        {0xF5C1,
         [](SoftRig& r) {
             r.ram()[0xD6] = 10;
             r.poke_text(0x0A00, "GAME");
             r.ram()[0xB7] = 4;
             r.set_word(0xBB, 0x0A00);
         },
         [](SoftRig& r) { EXPECT_EQ(r.row(10), "GAME"); }},
        {0xF5D2,
         [](SoftRig& r) {
             // With messages enabled, $93 set to 1 selects the VERIFYING text.
             r.ram()[0x9D] = 0x80;
             r.ram()[0x93] = 1;
         },
         [](SoftRig& r) { EXPECT_NE(r.screen().find("VERIFYING"), std::string::npos); }},
        {0xF5ED,
         [](SoftRig& r) {
             // Hands over to 0xFFD8 instead of returning, with A holding the zero-page address
             // 0xC1 and X/Y holding the end address 0x0803. The returns_to value is not kReturn,
             // so the stack is not checked.
             r.set_word(0xC1, 0x0801);
             r.set_word(0xAE, 0x0803);
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.cpu.a(), 0xC1) << "SAVE from the word at $C1";
             EXPECT_EQ(r.cpu.x(), 0x03);
             EXPECT_EQ(r.cpu.y(), 0x08);
         },
         0xFFD8},
        {0xF7D0, [](SoftRig& r) { r.set_word(0xB2, 0x033C); },
         [](SoftRig& r) {
             // The word at $B2 comes back split into X (low) and Y (high), with carry set.
             EXPECT_EQ(r.cpu.x(), 0x3C);
             EXPECT_EQ(r.cpu.y(), 0x03);
             EXPECT_TRUE(r.cpu.C);
         }},
        {0xFD02, [](SoftRig& r) { r.poke(0x8004, {0xC3, 0xC2, 0xCD, 0x38, 0x30}); },
         [](SoftRig& r) {
             // With these five bytes at 0x8004, the check expects Z set and X zero.
             EXPECT_TRUE(r.cpu.Z);
             EXPECT_EQ(r.cpu.x(), 0);
         }},
        {0xFDD0,
         [](SoftRig& r) {
             // CIA 2's data direction register A is cleared first, so 0x3F proves the write. $02A6
             // chooses the timer latch: 1 here gives 0x4025, and 0 in the $FDDD case gives 0x4295.
             r.memory.write_byte(0xDD02, 0);
             r.ram()[0x02A6] = 1;
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.cia2.port_a_ddr(), 0x3F);
             EXPECT_EQ(r.memory.port_data, 0xE7);
             EXPECT_EQ(r.memory.port_ddr, 0x2F);
             EXPECT_EQ(r.cia1.state().timer_a.latch, 0x4025) << "a PAL jiffy";
             EXPECT_EQ(r.cia1.state().icr_mask & 0x01, 0x01);
         }},
        {0xFDDD, [](SoftRig& r) { r.ram()[0x02A6] = 0; },
         [](SoftRig& r) { EXPECT_EQ(r.cia1.state().timer_a.latch, 0x4295) << "an NTSC jiffy"; }},
        {0xFE66,
         [](SoftRig& r) {
             // The $0326 vector is restored from 0x1234 to 0xF1CA, CHROUT's target in the
             // jump-table test. The running program is stopped with READY. on row 1.
             r.set_word(0x0326, 0x1234);
             r.state().program_running = true;
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.word(0x0326), 0xF1CA);
             EXPECT_FALSE(r.state().program_running);
             EXPECT_EQ(r.row(1), "READY.");
         },
         kIdle},
        {0xFF6E,
         [](SoftRig& r) {
             // Timer A is stopped and every interrupt masked first, so the check proves the
             // routine starts the timer and enables its interrupt.
             r.memory.write_byte(0xDC0E, 0);
             r.memory.write_byte(0xDC0D, 0x7F);
         },
         [](SoftRig& r) {
             EXPECT_EQ(r.cia1.state().cra & 0x01, 0x01);
             EXPECT_EQ(r.cia1.state().icr_mask & 0x01, 0x01);
         }},
    };
}

// Each routine called on a freshly started machine.
struct Routines : ::testing::Test {
    SoftRig rig;
    Cpu6510& cpu = rig.cpu;

    void SetUp() override { fresh(); }
    // Cases share one rig, so each gets a new power-on with SP at 0xF0. The SP values the tests
    // expect (0xEE, 0xF0, 0xFA, 0xFC) are measured from this.
    void fresh() {
        rig.power_on();
        cpu.SP = 0xF0;
    }
    // The tests assert on this result before reading any register, so a failed call stops a case
    // early.
    bool call(uint16_t entry) { return rig.call(entry); }
};

}  // namespace

TEST_F(Routines, EveryServedRoutineHasItsDocumentedEffect) {
    for (const RoutineCase& c : routine_cases()) {
        // Names the failing case by its address in uppercase hex.
        SCOPED_TRACE(testing::Message() << "$" << std::hex << std::uppercase << c.address);
        fresh();
        if (c.setup) c.setup(rig);
        ASSERT_TRUE(call(c.address));
        EXPECT_EQ(cpu.PC, c.returns_to);
        if (c.returns_to == kReturn) {
            // $A67A is the one normally returning case that ends with SP at 0xFC. Every other case
            // must leave the stack as it found it.
            EXPECT_EQ(cpu.SP, c.address == 0xA67A ? 0xFC : 0xF0);
        }
        c.check(rig);
    }
}

// The jump table's own targets hand over to their entry with the stack
// untouched; the entry then serves the call and returns to the caller.
TEST_F(Routines, JumpTableTargetsHandOverToTheirEntry) {
    // A row with a nonzero target is a jump-table entry. Calling it must only move PC to the
    // target, with SP at 0xEE, two below 0xF0, so the return address is still on the stack. The
    // target must also have a kernal call handler.
    for (const SoftRomRoutine& row : soft_rom_routines()) {
        if (row.target == 0) continue;
        SCOPED_TRACE(row.name);
        fresh();
        ASSERT_TRUE(call(row.address));
        EXPECT_EQ(cpu.PC, row.target);
        EXPECT_EQ(cpu.SP, 0xEE);
        EXPECT_NE(find_kernal_call(row.target), nullptr);
    }
    // CHROUT's target, as a program's own $0326 routine chains to it.
    fresh();
    // The call to 0xF1CA stops at another trapped address, and running the trap there completes
    // the print on row 10 and reaches kReturn.
    rig.ram()[0xD6] = 10;
    rig.ram()[0xD3] = 0;
    cpu.a('Q');
    ASSERT_TRUE(call(0xF1CA));
    ASSERT_TRUE(rig.trap_at(cpu.PC));
    EXPECT_EQ(cpu.PC, kReturn);
    EXPECT_EQ(rig.row(10), "Q");
}

// Every row is answered: the rows without a handler of their own are the
// trap's fixed entries (or the error), and every routine a row serves
// itself has a case above.
TEST_F(Routines, TheTableListsOnlyServedAddresses) {
    // Rows must rise strictly, so no address appears twice, and each needs effect text. A row with
    // its own handler and no target must have exactly one case above, and every row, including the
    // fixed entries, must accept a call.
    std::set<uint16_t> cased;
    for (const RoutineCase& c : routine_cases()) cased.insert(c.address);
    uint16_t previous = 0;
    for (const SoftRomRoutine& row : soft_rom_routines()) {
        SCOPED_TRACE(row.name);
        EXPECT_GT(row.address, previous) << "ordered and unique";
        previous = row.address;
        EXPECT_NE(std::string(row.effect), "");
        if (row.handler != nullptr && row.target == 0) {
            EXPECT_EQ(cased.count(row.address), 1u) << std::hex << row.address;
        }
        fresh();
        EXPECT_TRUE(call(row.address)) << std::hex << row.address;
    }
}

TEST_F(Routines, ArithmeticErrorsStopAtReadyWithTheBasicError) {
    struct Case {
        uint16_t address;
        double fac1;
        const char* message;
    };
    // FAC2 is 1.0 so the two-operand division is 1/0. 40000 is above 32767, the largest signed
    // 16-bit value. e^100 (about 2.7e43) exceeds the largest value the exponent byte allows, 2^127
    // (about 1.7e38), since e+128 must fit in 255.
    const Case cases[] = {
        {0xBB12, 0.0, "?DIVISION BY ZERO ERROR"},
        {0xB9EA, -1.0, "?ILLEGAL QUANTITY ERROR"},
        {0xB1BF, 40000.0, "?ILLEGAL QUANTITY ERROR"},
        {0xBFED, 100.0, "?OVERFLOW ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fresh();
        set_fac(rig, c.fac1);
        set_fac(rig, 1.0, 0x69);
        ASSERT_TRUE(call(c.address));
        EXPECT_EQ(cpu.PC, kIdle);
        EXPECT_NE(rig.screen().find(c.message), std::string::npos) << rig.screen();
    }
    // A line number of 64000 or more is a syntax error.
    fresh();
    // The five digits are followed by a zero terminator, so only the value 64000 causes the error.
    rig.poke_text(0x0900, "64000");
    rig.ram()[0x0905] = 0;
    rig.set_word(0x7A, 0x0900);
    ASSERT_TRUE(call(0xA96B));
    EXPECT_NE(rig.screen().find("?SYNTAX ERROR"), std::string::npos);
}

TEST_F(Routines, AProgramsOwnErrorHandlerGetsTheError) {
    // Points the word at $0300 at 0xC200. The error routine must jump there with the error number
    // 11 still in X, without printing.
    rig.set_word(0x0300, 0xC200);
    cpu.x(11);
    ASSERT_TRUE(call(0xA437));
    EXPECT_EQ(cpu.PC, 0xC200);
    EXPECT_EQ(cpu.x(), 11);
}

// A fetch the generated ROM cannot serve names its address and leaves the
// machine at READY, in either area.
TEST_F(Routines, AnUnservedAddressGivesTheErrorNamingIt) {
    // Two addresses in the BASIC area and two in the KERNAL area. program_running is set so the
    // check can see the error stop it. The message gives the address as four uppercase hex digits,
    // for example $E4B7.
    for (const uint16_t address : {uint16_t(0xE4B7), uint16_t(0xAD48), uint16_t(0xBE10), uint16_t(0xFE10)}) {
        SCOPED_TRACE(address);
        fresh();
        rig.state().program_running = true;
        ASSERT_TRUE(call(address));
        EXPECT_EQ(cpu.PC, kIdle);
        EXPECT_EQ(cpu.SP, 0xFA);
        EXPECT_FALSE(rig.state().program_running);
        char text[64];
        std::snprintf(text, sizeof text, "?SOFTKERNAL NOT IMPLEMENTED $%04X ERROR", address);
        EXPECT_NE(rig.screen().find(text), std::string::npos) << rig.screen();
    }
}

// The processor runs into it from its own code: no jam, the machine idles.
TEST_F(Routines, AProgramCallingAnUnservedRoutineEndsAtReady) {
    // Here the CPU executes the JSR itself over 200 cycles, instead of going through rig.call. It
    // must reach the idle PC without jamming.
    rig.poke(0xC000, {0x20, 0xB7, 0xE4, 0x4C, 0x03, 0xC0});  // JSR $E4B7, then loop
    cpu.PC = 0xC000;
    rig.run_cycles(200);
    EXPECT_FALSE(cpu.jammed);
    EXPECT_EQ(cpu.PC, kIdle);
    EXPECT_NE(rig.screen().find("$E4B7"), std::string::npos) << rig.screen();
}

// What runs as it is: RAM banked in, a loaded image's own code, the stub's
// interrupt trampolines and the code the generated ROM holds, and anything
// outside the two ROM areas.
TEST_F(Routines, TheTrapLeavesAloneWhatIsNotTheGeneratedRom) {
    EXPECT_FALSE(rig.trap_at(0xFF48));
    EXPECT_FALSE(rig.trap_at(0xFE43));
    EXPECT_FALSE(rig.trap_at(0xA562)) << "inside the line-input code";
    for (uint16_t pc : {0xC000, 0xCFFF, 0xD000, 0xDFFF, 0x9FFF}) {
        EXPECT_FALSE(softkernal_traps_at(pc)) << pc;
        EXPECT_FALSE(rig.trap_at(pc)) << pc;
    }
    // Both ROM areas and these two zero-page addresses are trap points, unlike the addresses in
    // the loop above.
    for (uint16_t pc : {0xA000, 0xBFFF, 0xE000, 0xFFFF, 0x0073, 0x0079}) EXPECT_TRUE(softkernal_traps_at(pc)) << pc;

    // With this banking the ROM addresses hold RAM, which must run as it is. 0x37 restores the
    // normal banking afterwards.
    rig.memory.write_byte(0x0001, 0x35);  // KERNAL and BASIC out, I/O in
    EXPECT_FALSE(rig.trap_at(0xE4B7));
    EXPECT_FALSE(rig.trap_at(0xE544));
    rig.memory.write_byte(0x0001, 0x37);

    // After this install, the same addresses that raised the error before are no longer trapped.
    install_soft_rom_routines(rig.memory, false, false);  // as with both images loaded
    EXPECT_FALSE(rig.trap_at(0xE4B7));
    EXPECT_FALSE(rig.trap_at(0xAD48));
}

// INLIN is 6502 code around CHRIN, so it reads a line the way CHRIN does:
// here from a file selected for input.
TEST_F(Routines, LineInputReadsThroughChrinIntoTheBuffer) {
    // File 2 is an open host channel holding one line ending in a carriage return, and input is
    // redirected to it. The loop steps one cycle at a time, up to 200000, until PC reaches the
    // return address 0xC003. The buffer must hold the line without the carriage return, and X/Y
    // must match the $AACA case.
    SoftOpenFile file;
    file.open = true;
    file.host_channel = true;
    const std::string line = "HELLO 64\r";
    file.read_data.assign(line.begin(), line.end());
    rig.state().open_files[2] = file;
    rig.state().input_file = 2;
    rig.state().input_redirected = true;
    rig.poke(0xC000, {0x20, 0x60, 0xA5, 0x4C, 0x03, 0xC0});  // JSR $A560, then loop
    cpu.PC = 0xC000;
    for (int i = 0; i < 200000 && cpu.PC != 0xC003; ++i) rig.run_cycles(1);
    ASSERT_EQ(cpu.PC, 0xC003);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.ram() + 0x0200)), "HELLO 64");
    EXPECT_EQ(cpu.x(), 0xFF);
    EXPECT_EQ(cpu.y(), 0x01);
}

// The constants programs load from the ROM with MOVFM.
TEST_F(Routines, TheGeneratedRomHoldsTheFloatingPointConstants) {
    struct Case {
        uint16_t address;
        double value;
    };
    for (const Case& c : {Case{0xAEA8, std::numbers::pi}, Case{0xBAF9, 10.0}, Case{0xB9BC, 1.0},
                          Case{0xBF11, 0.5}, Case{0xE2E0, std::numbers::pi / 2}}) {
        // Each constant is loaded with the $BBA2 routine from the address in A/Y. The tolerance
        // allows for the 32-bit mantissa.
        fresh();
        cpu.a(uint8_t(c.address));
        cpu.y(uint8_t(c.address >> 8));
        ASSERT_TRUE(call(0xBBA2));
        EXPECT_NEAR(fac(rig), c.value, 1e-8) << std::hex << c.address;
    }
}

// RESTOR's vectors as the table the stock ROM keeps at $FD30, which programs
// copy themselves; nothing else of the generated ROM sits there.
TEST_F(Routines, TheGeneratedRomHoldsRestorsVectorTable) {
    // The 32 vector bytes $0314–$0333 are zeroed first, so every matching byte was written by the
    // call. They are compared with the 32 bytes read back at 0xFD30.
    for (uint16_t a = 0x0314; a <= 0x0333; ++a) rig.ram()[a] = 0;
    ASSERT_TRUE(call(0xFF8A));
    for (uint16_t i = 0; i < 32; ++i) EXPECT_EQ(rig.memory.read_byte(uint16_t(0xFD30 + i)), rig.ram()[0x0314 + i]) << i;

    const auto& code = soft_rom_code();
    for (size_t i = 0; i < code.size(); ++i) {
        for (size_t j = i + 1; j < code.size(); ++j) {
            // Checks that every pair of code blocks is disjoint, treating each block as the range
            // [address, address + size). A block ending exactly where another starts counts as
            // apart.
            const bool apart = code[i].address + code[i].bytes.size() <= code[j].address ||
                               code[j].address + code[j].bytes.size() <= code[i].address;
            EXPECT_TRUE(apart) << code[i].name << " and " << code[j].name;
        }
    }
    for (const SoftRomRoutine& row : soft_rom_routines()) {
        // No routine may sit inside the 32 table bytes 0xFD30–0xFD4F.
        EXPECT_FALSE(row.address >= 0xFD30 && row.address < 0xFD50) << std::hex << row.address;
    }
}

// A program copies the table to $0314 itself and enables interrupts
// (tests/asm/vector_table_copy.s): the timer's interrupts reach the KERNAL's
// handler and the program keeps counting.
TEST_F(Routines, AProgramsOwnCopyOfTheVectorTableKeepsTheMachineRunning) {
    const std::vector<uint8_t> program = vantrel::test::asm_program("vector_table_copy");
    ASSERT_FALSE(program.empty());
    std::copy(program.begin(), program.end(), rig.ram() + 0xC000);
    cpu.PC = 0xC000;
    // The byte at $A2 advances once per jiffy. The difference is cast to uint8_t so a wrap past
    // 255 still counts. If the timer latch is 0x4025 (16421 cycles), 100000 cycles is about 6.1
    // jiffies, so at least 5 must pass.
    const uint8_t jiffies = rig.ram()[0xA2];
    rig.run_cycles(100000);  // about six jiffies
    EXPECT_EQ(rig.word(0x0314), 0xEA31);
    EXPECT_EQ(rig.word(0x0330), 0xF4A5);
    EXPECT_FALSE(cpu.jammed);
    EXPECT_GE(uint8_t(rig.ram()[0xA2] - jiffies), 5);
    // PC must stay inside the loaded program, past its first 12 bytes. The byte at $FC is the
    // count the program keeps, and it must have moved off zero.
    EXPECT_GE(cpu.PC, 0xC00C);
    EXPECT_LT(cpu.PC, program.size() + 0xC000u);
    EXPECT_GT(rig.ram()[0xFC], 0);
}
