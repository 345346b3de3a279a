#pragma once

#include <string>

class Memory;

namespace vantrel::softkernal {

// Built-in numeric functions of the soft BASIC. Each takes its already
// evaluated argument and raises BasicError as the ROM would.

// Sine through the interpreter's own polynomial; results within 1e-6 of
// -1, 0 or 1 snap to them so that SIN(pi/2) prints 1.
double basic_sine_core(double angle);
double basic_sin(double x);
double basic_cos(double x);
double basic_tan(double x);  // "DIVISION BY ZERO" where the cosine snaps to 0, "OVERFLOW"
double basic_atn(double x);
double basic_log(double x);  // "ILLEGAL QUANTITY" for x <= 0
double basic_exp(double x);  // "OVERFLOW"
double basic_sqr(double x);  // "ILLEGAL QUANTITY" for x < 0
double basic_int(double x);
double basic_sgn(double x);
double basic_abs(double x);
// x ^ y with the ROM's rules: anything ^ 0 is 1, 0 ^ y is 0, a negative base
// needs a whole exponent ("ILLEGAL QUANTITY"), "OVERFLOW" past the float range.
double basic_power(double x, double y);

// Next value of the interpreter's generator (seed in the runtime state):
// x < 0 reseeds from x's bits, x = 0 mixes in CIA 1 timer A (or the jiffy
// clock), x > 0 just steps. 0 <= result < 1.
double basic_rnd(Memory& memory, double x);
// Free BASIC memory as the ROM reports it (above 32767 read as negative).
double basic_fre(Memory& memory);
double basic_pos(Memory& memory);
double basic_peek(Memory& memory, double address);   // "ILLEGAL QUANTITY" outside 0-65535
double basic_dpeek(Memory& memory, double address);  // word at address, wrapping at $FFFF
double basic_len(const std::string& s);
double basic_val(const std::string& s);  // 0 when s holds no number
double basic_asc(const std::string& s);  // "ILLEGAL QUANTITY" for ""
// Simons' BASIC: "%%" (hex text, "ILLEGAL QUANTITY" when it has no digit),
// DECA/DECP (hex text, 0 when it has no digit), TEST (hi-res point).
double basic_hex_text_value(const std::string& s);
double basic_deca(const std::string& s);
double basic_test(Memory& memory, double x, double y);

}  // namespace vantrel::softkernal
