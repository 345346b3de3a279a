/*
 * Computes the soft BASIC's built-in numeric functions, each raising BasicError where the ROM
 * reports an error. SIN, COS and TAN share one polynomial core whose results snap to -1, 0 and 1.
 * LOG, EXP, SQR and the power operator wrap the C++ math library with range checks, and pass
 * results through basic_checked where the float range matters. RND keeps its seed in the runtime
 * state between calls. FRE, POS, PEEK, DPEEK and TEST read the machine's memory.
 */
#include "core/softkernal/basic/basic_math.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_arrays.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

// The constants are kept bit-exact: SIN, COS and TAN of this interpreter's pi
// must land on the snap points.
const double kTwoPi = std::bit_cast<double>(uint64_t(0x401921FB541EBB2C));
// Adding kQuarterTurn to an angle makes the sine core yield the cosine; COS and TAN both use it.
const double kQuarterTurn = std::bit_cast<double>(uint64_t(0x3FF921FB54411744));
// kC0 to kC5 are the coefficients of u·p(u²), which basic_sine_core evaluates with fused
// multiply-adds.
const double kC0 = std::bit_cast<double>(uint64_t(0x3FF921FB54442D18));
const double kC1 = std::bit_cast<double>(uint64_t(0xBFE4ABBCE625BE50));
const double kC2 = std::bit_cast<double>(uint64_t(0x3FB466BC6775AADF));
const double kC3 = std::bit_cast<double>(uint64_t(0xBF732D2CCE62E2F5));
const double kC4 = std::bit_cast<double>(uint64_t(0x3F250783487EB3A7));
const double kC5 = std::bit_cast<double>(uint64_t(0xBECE3074FDE0E2FB));
const double kSnapLimit = std::bit_cast<double>(uint64_t(0x3EB0C6F7A0B5ED8D));
const double kLargestTangent = std::bit_cast<double>(uint64_t(0x47DFFFFFFF7E5FBE));

constexpr uint16_t kJiffyClockHigh = 0xA0;
constexpr uint16_t kCursorColumn = 0xD3;
constexpr uint16_t kCia1TimerALow = 0xDC04;
constexpr uint16_t kCia1TimerAHigh = 0xDC05;
constexpr uint16_t kVicControl1 = 0xD011;
constexpr uint16_t kVicControl2 = 0xD016;
constexpr uint8_t kBitmapMode = 0x20;    // $D011 bit 5
constexpr uint8_t kMulticolour = 0x10;  // $D016 bit 4
// Simons' BASIC keeps its hi-res bitmap in the RAM under the KERNAL ROM.
constexpr uint16_t kHiresBitmap = 0xE000;

// The checks run in order against 1, -1 and 0. A value outside every snap band comes back
// unchanged.
double snap(double r) {
    if (std::fabs(r - 1.0) < kSnapLimit) return 1.0;
    if (std::fabs(r + 1.0) < kSnapLimit) return -1.0;
    if (std::fabs(r) < kSnapLimit) return 0.0;
    return r;
}

}  // namespace

double basic_sine_core(double angle) {
    // The angle is reduced to a fraction of a turn; the guard keeps that fraction in [0, 1).
    const double turns = angle / kTwoPi;
    double fraction = turns - std::floor(turns);
    if (fraction < 0.0) fraction += 1.0;
    // The second half-turn mirrors the first with its sign flipped at the return. Within a
    // half-turn, h above a quarter folds to 0.5 - h, so u lies in [0, 1]. For example, fraction
    // 0.7 gives h 0.2 and u 0.8, which is 72 degrees, returned negative.
    double h = fraction < 0.5 ? fraction : fraction - 0.5;
    if (h > 0.25) h = 0.5 - h;
    const double u = 4.0 * h;
    const double v = u * u;
    double p = std::fma(kC5, v, kC4);
    p = std::fma(p, v, kC3);
    p = std::fma(p, v, kC2);
    p = std::fma(p, v, kC1);
    p = std::fma(p, v, kC0);
    const double r = fraction < 0.5 ? u * p : -u * p;
    return snap(r);
}

double basic_sin(double x) { return basic_sine_core(x); }

double basic_cos(double x) { return basic_sine_core(x + kQuarterTurn); }

double basic_tan(double x) {
    const double c = basic_sine_core(x + kQuarterTurn);
    // Only a cosine that snapped to exactly 0 divides by zero; a huge finite quotient raises
    // "OVERFLOW" instead.
    if (c == 0.0) throw BasicError(kErrDivisionByZero);
    const double q = basic_sine_core(x) / c;
    if (!std::isfinite(q) || std::fabs(q) > kLargestTangent) throw BasicError(kErrOverflow);
    return q;
}

double basic_atn(double x) { return std::atan(x); }

double basic_log(double x) {
    // The negated test also rejects NaN.
    if (!(x > 0.0)) throw BasicError(kErrIllegalQuantity);
    return std::log(x);
}

double basic_exp(double x) {
    const double r = std::exp(x);
    if (std::isinf(r)) throw BasicError(kErrOverflow);
    return basic_checked(r);
}

double basic_sqr(double x) {
    if (x < 0.0) throw BasicError(kErrIllegalQuantity);
    return std::sqrt(x);
}

double basic_int(double x) { return std::floor(x); }

double basic_sgn(double x) { return x < 0.0 ? -1.0 : (x > 0.0 ? 1.0 : 0.0); }

double basic_abs(double x) { return std::fabs(x); }

double basic_power(double x, double y) {
    // The zero exponent is checked first, so 0^0 gives 1. Then 0^y gives 0 even for a negative y.
    if (y == 0.0) return 1.0;
    if (x == 0.0) return 0.0;
    if (x < 0.0) {
        // The ROM takes LOG of the base, so only whole exponents survive a
        // negative base; the sign follows the exponent's parity.
        if (y != std::floor(y)) throw BasicError(kErrIllegalQuantity);
        const double magnitude = std::pow(-x, y);
        // For example, (-2)^3 gives magnitude 8 and an odd exponent, so -8. (-2)^-2 is even, so
        // 0.25.
        const bool odd = std::fmod(std::fabs(y), 2.0) == 1.0;
        return basic_checked(odd ? -magnitude : magnitude);
    }
    return basic_checked(std::pow(x, y));
}

double basic_rnd(Memory& memory, double x) {
    uint32_t seed = runtime_state(memory).rnd_seed;
    // A negative x always gives the same seed: the high and low halves of its bit pattern XORed.
    // Zero mixes in the live timer, or two jiffy clock bytes when there is no CIA.
    if (x < 0.0) {
        const uint64_t bits = std::bit_cast<uint64_t>(x);
        seed = uint32_t(bits >> 32) ^ uint32_t(bits);
    } else if (x == 0.0) {
        uint16_t mix;
        if (memory.cia1 != nullptr) {
            mix = uint16_t(memory.read_byte(kCia1TimerALow) | (memory.read_byte(kCia1TimerAHigh) << 8));
        } else {
            const uint8_t* ram = memory.ram();
            mix = uint16_t((ram[kJiffyClockHigh + 1] << 8) | ram[kJiffyClockHigh + 2]);
        }
        seed ^= mix;
    }
    // The linear step wraps modulo 2^32. Dropping the top bit and dividing by 2^31 keeps the
    // result in [0, 1).
    seed = seed * 1103515245u + 12345u;
    runtime_state(memory).rnd_seed = seed;
    return double(seed & 0x7FFFFFFFu) / 2147483648.0;
}

double basic_fre(Memory& memory) {
    // V2: the gap between the variables and the strings, the program text
    // being below both.
    int64_t free = int64_t(basic_memory_budget(memory)) - int64_t(basic_memory_in_use(memory));
    // A value above 32767 is shown minus 65536: 40000 free bytes print as -25536.
    if (free < 0) free = 0;
    return double(free > 32767 ? free - 65536 : free);
}

double basic_pos(Memory& memory) { return memory.ram()[kCursorColumn]; }

double basic_peek(Memory& memory, double address) {
    // The negated test also rejects NaN. A fractional address is truncated.
    if (!(address >= 0.0 && address <= 65535.0)) throw BasicError(kErrIllegalQuantity);
    return memory.read_byte(uint16_t(address));
}

double basic_dpeek(Memory& memory, double address) {
    // Truncated toward zero into 32 bits (saturating), then cut to 16.
    int64_t whole = 0;
    if (address >= 2147483647.0) whole = 2147483647;
    else if (address <= -2147483648.0) whole = -2147483648LL;
    else if (!std::isnan(address)) whole = int64_t(address);
    // For example, -1 becomes $FFFF, and the high byte comes from address 0 because a + 1 wraps.
    const uint16_t a = uint16_t(whole);
    const uint8_t low = memory.read_byte(a);
    const uint8_t high = memory.read_byte(uint16_t(a + 1));
    return double(low | (high << 8));
}

double basic_len(const std::string& s) { return double(s.size()); }

double basic_val(const std::string& s) {
    // The ROM's number reader skips spaces anywhere: VAL("1 E 3") is 1000.
    std::string packed;
    for (char c : s) {
        if (c != ' ') packed += c;
    }
    size_t i = 0;
    bool negative = false;
    // The sign is read after the spaces are packed out, so " - 5" gives -5.
    if (i < packed.size() && (packed[i] == '+' || packed[i] == '-')) {
        negative = packed[i] == '-';
        ++i;
    }
    double value = 0.0;
    if (read_basic_decimal(std::string_view(packed).substr(i), value) == 0) return 0.0;
    return negative ? -value : value;
}

double basic_asc(const std::string& s) {
    if (s.empty()) throw BasicError(kErrIllegalQuantity);
    return uint8_t(s[0]);
}

double basic_hex_text_value(const std::string& s) {
    std::string text = trim(s);
    // One "$" is skipped. read_c_unsigned also takes a sign and "0x".
    if (!text.empty() && text[0] == '$') text.erase(0, 1);
    uint64_t value = 0;
    if (read_c_unsigned(text, 16, value) == 0) throw BasicError(kErrIllegalQuantity);
    return double(value);
}

double basic_deca(const std::string& s) {
    uint64_t value = 0;
    // The byte count is ignored, so text with no digit reads as 0.
    read_c_unsigned(s, 16, value);
    return double(value);
}

double basic_test(Memory& memory, double x, double y) {
    // A coordinate just above -1, such as -0.5, truncates to 0.
    if (!(x > -1.0 && x < 320.0) || !(y > -1.0 && y < 200.0)) return 0.0;
    const unsigned px = unsigned(x);
    const unsigned py = unsigned(y);
    // Each row of 8x8 cells takes 320 bytes. px & 0x1F8 is the cell's column times 8, and py & 7
    // is the line within the cell. For x=10, y=9 the offset is 320+8+1 = 329, and bit 5 is tested.
    const unsigned offset = (py / 8) * 320 + (px & 0x1F8) + (py & 7);
    const uint8_t byte = memory.ram()[kHiresBitmap + offset];
    const bool multicolour = (memory.read_byte(kVicControl1) & kBitmapMode) != 0 &&
                             (memory.read_byte(kVicControl2) & kMulticolour) != 0;
    // In multicolour mode, px & 3 picks one of the byte's four two-bit pairs, counted from the
    // top.
    if (multicolour) return (byte >> (6 - 2 * (px & 3))) & 3;
    return (byte >> (7 - (px & 7))) & 1;
}

}  // namespace vantrel::softkernal
