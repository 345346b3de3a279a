// The 6510 micro-step engine: one bus access per call, in the cycle in which
// the NMOS part makes it. Every read, dummy reads included, waits while RDY is
// low; writes go ahead, as on the chip (RDY is only sampled in read cycles).
#include "core/cpu/cpu.h"
#include "core/cpu/opcode_dispatch.h"
#include "core/cpu/cpu_traps.h"
#include "core/cpu/cpu_bus.h"
#include "core/machine/memory.h"

namespace {

inline void set_nz(Cpu& c, uint8_t v) {
    c.N = (v & 0x80) != 0;
    c.Z = v == 0;
}

// ---- Read operations: take the operand.

inline void op_lda(Cpu& c, uint8_t m) { set_nz(c, c.A = m); }
inline void op_ldx(Cpu& c, uint8_t m) { set_nz(c, c.X = m); }
inline void op_ldy(Cpu& c, uint8_t m) { set_nz(c, c.Y = m); }
inline void op_lax(Cpu& c, uint8_t m) { set_nz(c, c.A = c.X = m); }
inline void op_las(Cpu& c, uint8_t m) { set_nz(c, c.A = c.X = c.SP = uint8_t(m & c.SP)); }
inline void op_and(Cpu& c, uint8_t m) { set_nz(c, c.A &= m); }
inline void op_ora(Cpu& c, uint8_t m) { set_nz(c, c.A |= m); }
inline void op_eor(Cpu& c, uint8_t m) { set_nz(c, c.A ^= m); }
inline void op_nop(Cpu&, uint8_t) {}

inline void op_bit(Cpu& c, uint8_t m) {
    c.Z = (c.A & m) == 0;
    c.N = (m & 0x80) != 0;
    c.V = (m & 0x40) != 0;
}

inline void compare(Cpu& c, uint8_t reg, uint8_t m) {
    c.C = reg >= m;
    c.Z = reg == m;
    c.N = (uint8_t(reg - m) & 0x80) != 0;
}
inline void op_cmp(Cpu& c, uint8_t m) { compare(c, c.A, m); }
inline void op_cpx(Cpu& c, uint8_t m) { compare(c, c.X, m); }
inline void op_cpy(Cpu& c, uint8_t m) { compare(c, c.Y, m); }

inline void adc_binary(Cpu& c, uint8_t m) {
    const unsigned a = c.A;
    const unsigned s = a + m + (c.C ? 1 : 0);
    c.C = s > 0xFF;
    c.V = ((a ^ s) & ~(a ^ m) & 0x80) != 0;
    set_nz(c, c.A = uint8_t(s));
}

// NMOS decimal mode: Z comes from the binary sum, N and V from the high digit
// before its correction.
inline void op_adc(Cpu& c, uint8_t m) {
    if (!c.D) {
        adc_binary(c, m);
        return;
    }
    const unsigned a = c.A;
    const unsigned carry = c.C ? 1 : 0;
    c.Z = ((a + m + carry) & 0xFF) == 0;
    unsigned lo = (a & 0x0F) + (m & 0x0F) + carry;
    if (lo > 9) lo += 6;
    unsigned hi = (a >> 4) + (m >> 4) + (lo > 0x0F ? 1 : 0);
    c.N = (hi & 0x08) != 0;
    c.V = ((a ^ (hi << 4)) & ~(a ^ m) & 0x80) != 0;
    if (hi > 9) hi += 6;
    c.C = hi > 0x0F;
    c.A = uint8_t((hi << 4) | (lo & 0x0F));
}

// Decimal SBC sets every flag from the binary difference; only A is corrected.
inline void op_sbc(Cpu& c, uint8_t m) {
    const int a = c.A;
    const int borrow = c.C ? 0 : 1;
    const int s = a - m - borrow;
    c.C = (s & 0xFF00) == 0;
    c.V = ((a ^ m) & (a ^ s) & 0x80) != 0;
    set_nz(c, uint8_t(s));
    if (!c.D) {
        c.A = uint8_t(s);
        return;
    }
    int lo = (a & 0x0F) - (m & 0x0F) - borrow;
    int hi = (a >> 4) - (m >> 4) - (lo < 0 ? 1 : 0);
    if (lo < 0) lo += 10;
    if (hi < 0) hi += 10;
    c.A = uint8_t(((hi & 0x0F) << 4) | (lo & 0x0F));
}

inline void op_anc(Cpu& c, uint8_t m) {
    set_nz(c, c.A &= m);
    c.C = c.N;
}

inline void op_alr(Cpu& c, uint8_t m) {
    const uint8_t v = c.A & m;
    c.C = v & 0x01;
    set_nz(c, c.A = uint8_t(v >> 1));
}

// ARR's decimal correction follows the NMOS part: the high-digit test is
// made on the untruncated sum, so $F0-$FF still get the $60 correction.
inline void op_arr(Cpu& c, uint8_t m) {
    const uint8_t v = c.A & m;
    const uint8_t r = uint8_t((c.C ? 0x80 : 0) | (v >> 1));
    c.N = c.C;
    c.Z = r == 0;
    c.V = (((v >> 6) ^ (v >> 7)) & 1) != 0;
    c.A = r;
    if (!c.D) {
        c.C = (v & 0x80) != 0;
        return;
    }
    if ((v & 0x0F) + (v & 0x01) > 5) c.A = uint8_t((c.A & 0xF0) | ((c.A + 6) & 0x0F));
    if ((v & 0xF0) + (v & 0x10) > 0x50) {
        c.A = uint8_t(c.A + 0x60);
        c.C = true;
    } else {
        c.C = false;
    }
}

// ANE and LXA: the analogue "magic" term is taken as $EE.
constexpr uint8_t kMagic = 0xEE;
inline void op_ane(Cpu& c, uint8_t m) { set_nz(c, c.A = uint8_t(m & c.X & (c.A | kMagic))); }
inline void op_lxa(Cpu& c, uint8_t m) { set_nz(c, c.A = c.X = uint8_t(m & (c.A | kMagic))); }

inline void op_axs(Cpu& c, uint8_t m) {
    const int v = (c.A & c.X) - m;
    c.C = v >= 0;
    set_nz(c, c.X = uint8_t(v));
}

// ---- Read-modify-write operations: take the byte read, return the byte written.

inline uint8_t rmw_asl(Cpu& c, uint8_t m) {
    c.C = (m & 0x80) != 0;
    const uint8_t r = uint8_t(m << 1);
    set_nz(c, r);
    return r;
}
inline uint8_t rmw_lsr(Cpu& c, uint8_t m) {
    c.C = m & 0x01;
    const uint8_t r = uint8_t(m >> 1);
    set_nz(c, r);
    return r;
}
inline uint8_t rmw_rol(Cpu& c, uint8_t m) {
    const uint8_t r = uint8_t((m << 1) | (c.C ? 1 : 0));
    c.C = (m & 0x80) != 0;
    set_nz(c, r);
    return r;
}
inline uint8_t rmw_ror(Cpu& c, uint8_t m) {
    const uint8_t r = uint8_t((c.C ? 0x80 : 0) | (m >> 1));
    c.C = m & 0x01;
    set_nz(c, r);
    return r;
}
inline uint8_t rmw_inc(Cpu& c, uint8_t m) {
    const uint8_t r = uint8_t(m + 1);
    set_nz(c, r);
    return r;
}
inline uint8_t rmw_dec(Cpu& c, uint8_t m) {
    const uint8_t r = uint8_t(m - 1);
    set_nz(c, r);
    return r;
}
inline uint8_t rmw_slo(Cpu& c, uint8_t m) {
    const uint8_t r = rmw_asl(c, m);
    set_nz(c, c.A |= r);
    return r;
}
inline uint8_t rmw_rla(Cpu& c, uint8_t m) {
    const uint8_t r = rmw_rol(c, m);
    set_nz(c, c.A &= r);
    return r;
}
inline uint8_t rmw_sre(Cpu& c, uint8_t m) {
    const uint8_t r = rmw_lsr(c, m);
    set_nz(c, c.A ^= r);
    return r;
}
// RRA is ROR feeding the ADC unit, decimal mode included (as on the NMOS
// part; a binary-only add gives wrong results with D set).
// Rare and holding a value over a call: out of line, so the engine's common
// cycles need no saved registers.
[[gnu::noinline]] uint8_t rmw_rra(Cpu& c, uint8_t m) {
    const uint8_t r = rmw_ror(c, m);
    op_adc(c, r);
    return r;
}
inline uint8_t rmw_dcp(Cpu& c, uint8_t m) {
    const uint8_t r = uint8_t(m - 1);
    compare(c, c.A, r);
    return r;
}
[[gnu::noinline]] uint8_t rmw_isc(Cpu& c, uint8_t m) {
    const uint8_t r = uint8_t(m + 1);
    op_sbc(c, r);
    return r;
}

// ---- Store values.

inline uint8_t val_a(Cpu& c) { return c.A; }
inline uint8_t val_x(Cpu& c) { return c.X; }
inline uint8_t val_y(Cpu& c) { return c.Y; }
inline uint8_t val_sax(Cpu& c) { return c.A & c.X; }

// Register term of the SH* stores; SHS loads SP with A AND X first.
inline uint8_t sh_ax(Cpu& c) { return c.A & c.X; }
inline uint8_t sh_x(Cpu& c) { return c.X; }
inline uint8_t sh_y(Cpu& c) { return c.Y; }
inline uint8_t sh_s(Cpu& c) { return c.SP = c.A & c.X; }

constexpr uint16_t kStack = 0x0100;

}  // namespace

// The bus as the engine sees it. A plain 6510 overrides none of the engine's
// virtual hooks, so its cycles call the stock accessors directly and the
// compiler can inline them; every other processor goes through its overrides.
template <bool Plain>
[[gnu::always_inline]] inline uint8_t Cpu::bus_read(uint16_t address) {
    if constexpr (Plain) {
        return stock_load(address);
    } else {
        return load_byte(address);
    }
}

template <bool Plain>
[[gnu::always_inline]] inline void Cpu::bus_write(uint16_t address, uint8_t value) {
    if constexpr (Plain) {
        stock_store(address, value);
    } else {
        store_byte(address, value);
    }
}

// Sequence building blocks. Each expands to the case labels of one sequence,
// numbered from its first micro-step s; the engine moves to s+1, s+2, ... and
// back to 0 in the retiring cycle.
#define WAIT()                           \
    if (!bus_ready) [[unlikely]] {       \
        return false;                    \
    }
#define NEXT()          \
    do {                \
        ++micro_state;  \
        return false;   \
    } while (0)
#define DONE()           \
    do {                 \
        micro_state = 0; \
        return true;     \
    } while (0)
#define EA effective_address
#define LO(v) uint16_t((v) & 0xFF)
#define HI(v) uint16_t(uint16_t(v) << 8)

// Implied and accumulator: the second cycle reads the next byte and drops it.
#define SEQ_IMP(s, STMT) \
    case s:              \
        WAIT();          \
        bus_read<Plain>(PC);   \
        STMT;            \
        DONE();

#define SEQ_IMM(s, OP)                \
    case s:                           \
        WAIT();                       \
        OP(*this, bus_read<Plain>(PC++));   \
        DONE();

// Zero page.
#define ADDR_ZP(s)              \
    case s:                     \
        WAIT();                 \
        EA = bus_read<Plain>(PC++);   \
        NEXT();
#define SEQ_ZP_R(s, OP)                 \
    ADDR_ZP(s)                          \
    case s + 1:                         \
        WAIT();                         \
        OP(*this, bus_read<Plain>(EA));       \
        DONE();
#define SEQ_ZP_W(s, VAL)                \
    ADDR_ZP(s)                          \
    case s + 1:                         \
        bus_write<Plain>(EA, VAL(*this));     \
        DONE();
#define TAIL_RMW(s, OP)                 \
    case s:                             \
        WAIT();                         \
        operand = bus_read<Plain>(EA);        \
        NEXT();                         \
    case s + 1:                         \
        bus_write<Plain>(EA, operand);        \
        NEXT();                         \
    case s + 2:                         \
        operand = OP(*this, operand);   \
        bus_write<Plain>(EA, operand);        \
        DONE();
#define SEQ_ZP_M(s, OP) ADDR_ZP(s) TAIL_RMW(s + 1, OP)

// Zero page indexed: the third cycle reads the unindexed address.
#define ADDR_ZPI(s, IDX)                \
    ADDR_ZP(s)                          \
    case s + 1:                         \
        WAIT();                         \
        bus_read<Plain>(EA);                  \
        EA = LO(EA + IDX);              \
        NEXT();
#define SEQ_ZPI_R(s, IDX, OP)           \
    ADDR_ZPI(s, IDX)                    \
    case s + 2:                         \
        WAIT();                         \
        OP(*this, bus_read<Plain>(EA));       \
        DONE();
#define SEQ_ZPI_W(s, IDX, VAL)          \
    ADDR_ZPI(s, IDX)                    \
    case s + 2:                         \
        bus_write<Plain>(EA, VAL(*this));     \
        DONE();
#define SEQ_ZPI_M(s, IDX, OP) ADDR_ZPI(s, IDX) TAIL_RMW(s + 2, OP)

// Absolute.
#define ADDR_ABS(s)                     \
    ADDR_ZP(s)                          \
    case s + 1:                         \
        WAIT();                         \
        EA |= HI(bus_read<Plain>(PC++));      \
        NEXT();
#define SEQ_ABS_R(s, OP)                \
    ADDR_ABS(s)                         \
    case s + 2:                         \
        WAIT();                         \
        OP(*this, bus_read<Plain>(EA));       \
        DONE();
#define SEQ_ABS_W(s, VAL)               \
    ADDR_ABS(s)                         \
    case s + 2:                         \
        bus_write<Plain>(EA, VAL(*this));     \
        DONE();
#define SEQ_ABS_M(s, OP) ADDR_ABS(s) TAIL_RMW(s + 2, OP)

// Absolute indexed: EA holds the unfixed address (base high byte, indexed
// low byte) until the carry is added.
#define ADDR_ABI(s, IDX)                                    \
    ADDR_ZP(s)                                              \
    case s + 1: {                                           \
        WAIT();                                             \
        const uint16_t lo = uint16_t(LO(EA) + (IDX));       \
        page_crossed = lo > 0xFF;                           \
        EA = LO(lo);                                        \
        EA |= HI(bus_read<Plain>(PC++));                    \
        NEXT();                                             \
    }
// Dummy read at the unfixed address, then the carry goes in.
#define FIX_ABI(s)                                          \
    case s:                                                 \
        WAIT();                                             \
        bus_read<Plain>(EA);                                      \
        if (page_crossed) EA = uint16_t(EA + 0x100);        \
        NEXT();
#define TAIL_INDEXED_R(s, OP)                               \
    case s:                                                 \
        WAIT();                                             \
        operand = bus_read<Plain>(EA);                            \
        if (!page_crossed) {                                \
            OP(*this, operand);                             \
            DONE();                                         \
        }                                                   \
        NEXT();                                             \
    case s + 1:                                             \
        WAIT();                                             \
        EA = uint16_t(EA + 0x100);                          \
        OP(*this, bus_read<Plain>(EA));                           \
        DONE();
#define SEQ_ABI_R(s, IDX, OP) ADDR_ABI(s, IDX) TAIL_INDEXED_R(s + 2, OP)
#define SEQ_ABI_W(s, IDX, VAL)                              \
    ADDR_ABI(s, IDX)                                        \
    FIX_ABI(s + 2)                                          \
    case s + 3:                                             \
        bus_write<Plain>(EA, VAL(*this));                         \
        DONE();
#define SEQ_ABI_M(s, IDX, OP) ADDR_ABI(s, IDX) FIX_ABI(s + 2) TAIL_RMW(s + 3, OP)

// SHA, SHX, SHY, SHS: value = register AND (H + 1), H the carried high byte;
// a crossed page also ANDs the register into the address's high byte.
#define TAIL_SH(s, REG)                                                         \
    case s: {                                                                   \
        const uint8_t reg = REG(*this);                                         \
        const uint8_t h = uint8_t(EA >> 8);                                     \
        const uint16_t address =                                                \
            page_crossed ? uint16_t(HI(h & reg) | LO(EA)) : EA;                 \
        bus_write<Plain>(address, uint8_t(reg & (h + 1)));                            \
        DONE();                                                                 \
    }
#define SEQ_ABI_SH(s, IDX, REG) ADDR_ABI(s, IDX) FIX_ABI(s + 2) TAIL_SH(s + 3, REG)

// (zp,X): the pointer lives in operand while the address is built.
#define ADDR_IZX(s)                                         \
    case s:                                                 \
        WAIT();                                             \
        operand = bus_read<Plain>(PC++);                          \
        NEXT();                                             \
    case s + 1:                                             \
        WAIT();                                             \
        bus_read<Plain>(operand);                                 \
        operand = uint8_t(operand + X);                     \
        NEXT();                                             \
    case s + 2:                                             \
        WAIT();                                             \
        EA = bus_read<Plain>(operand);                            \
        NEXT();                                             \
    case s + 3:                                             \
        WAIT();                                             \
        EA |= HI(bus_read<Plain>(uint8_t(operand + 1)));          \
        NEXT();
#define SEQ_IZX_R(s, OP)                \
    ADDR_IZX(s)                         \
    case s + 4:                         \
        WAIT();                         \
        OP(*this, bus_read<Plain>(EA));       \
        DONE();
#define SEQ_IZX_W(s, VAL)               \
    ADDR_IZX(s)                         \
    case s + 4:                         \
        bus_write<Plain>(EA, VAL(*this));     \
        DONE();
#define SEQ_IZX_M(s, OP) ADDR_IZX(s) TAIL_RMW(s + 4, OP)

// (zp),Y.
#define ADDR_IZY(s)                                         \
    case s:                                                 \
        WAIT();                                             \
        operand = bus_read<Plain>(PC++);                          \
        NEXT();                                             \
    case s + 1:                                             \
        WAIT();                                             \
        EA = bus_read<Plain>(operand);                            \
        NEXT();                                             \
    case s + 2: {                                           \
        WAIT();                                             \
        const uint16_t lo = uint16_t(LO(EA) + Y);           \
        page_crossed = lo > 0xFF;                           \
        EA = LO(lo);                                        \
        EA |= HI(bus_read<Plain>(uint8_t(operand + 1)));    \
        NEXT();                                             \
    }
#define SEQ_IZY_R(s, OP) ADDR_IZY(s) TAIL_INDEXED_R(s + 3, OP)
#define SEQ_IZY_W(s, VAL)               \
    ADDR_IZY(s)                         \
    FIX_ABI(s + 3)                      \
    case s + 4:                         \
        bus_write<Plain>(EA, VAL(*this));     \
        DONE();
#define SEQ_IZY_M(s, OP) ADDR_IZY(s) FIX_ABI(s + 3) TAIL_RMW(s + 4, OP)
#define SEQ_IZY_SH(s, REG) ADDR_IZY(s) FIX_ABI(s + 3) TAIL_SH(s + 4, REG)

// The eight read modes of the ALU operations, in the order of their numbers.
#define SEQ_ALU(s, OP)                  \
    SEQ_IMM(s, OP)                      \
    SEQ_ZP_R(s + 1, OP)                 \
    SEQ_ZPI_R(s + 3, X, OP)             \
    SEQ_ABS_R(s + 6, OP)                \
    SEQ_ABI_R(s + 9, X, OP)             \
    SEQ_ABI_R(s + 13, Y, OP)            \
    SEQ_IZX_R(s + 17, OP)               \
    SEQ_IZY_R(s + 22, OP)
// Documented shifts: A, zp, zp,X, abs, abs,X.
#define SEQ_SHIFT(s, OP)                \
    SEQ_IMP(s, A = OP(*this, A))        \
    SEQ_ZP_M(s + 1, OP)                 \
    SEQ_ZPI_M(s + 5, X, OP)             \
    SEQ_ABS_M(s + 10, OP)               \
    SEQ_ABI_M(s + 15, X, OP)
// Undocumented read-modify-writes: zp, zp,X, abs, abs,X, abs,Y, (zp,X), (zp),Y.
#define SEQ_UNDOC_RMW(s, OP)            \
    SEQ_ZP_M(s, OP)                     \
    SEQ_ZPI_M(s + 4, X, OP)             \
    SEQ_ABS_M(s + 9, OP)                \
    SEQ_ABI_M(s + 14, X, OP)            \
    SEQ_ABI_M(s + 20, Y, OP)            \
    SEQ_IZX_M(s + 26, OP)               \
    SEQ_IZY_M(s + 33, OP)

// Conditional branch: test step s, taken step s+1. The taken cycle reads the
// next opcode; a page crossing adds a read at the address whose high byte is
// not yet fixed. A taken branch that stays in its page is polled for
// interrupts as its operand cycle saw them, not after its last cycle.
#define SEQ_BRANCH(s, COND)                                             \
    case s:                                                             \
        WAIT();                                                         \
        operand = bus_read<Plain>(PC++);                                      \
        if (!(COND)) DONE();                                            \
        see_branch_poll();                                              \
        NEXT();                                                         \
    case s + 1: {                                                       \
        WAIT();                                                         \
        bus_read<Plain>(PC);                                                  \
        const uint16_t target = uint16_t(PC + int8_t(operand));         \
        if (((PC ^ target) & 0xFF00) == 0) {                            \
            PC = target;                                                \
            branch_poll_held = true;                                    \
            DONE();                                                     \
        }                                                               \
        EA = target;                                                    \
        PC = uint16_t((PC & 0xFF00) | LO(target));                      \
        micro_state = (operand & 0x80) ? micro::kBranchCrossBack        \
                                       : micro::kBranchCrossForward;    \
        return false;                                                   \
    }

// Stack pull: dummy read of the next byte, dummy read at the old top, pull.
#define SEQ_PULL(s, STMT)                       \
    case s:                                     \
        WAIT();                                 \
        bus_read<Plain>(PC);                          \
        NEXT();                                 \
    case s + 1:                                 \
        WAIT();                                 \
        bus_read<Plain>(uint16_t(kStack | SP));       \
        ++SP;                                   \
        NEXT();                                 \
    case s + 2: {                               \
        WAIT();                                 \
        const uint8_t pulled = bus_read<Plain>(uint16_t(kStack | SP)); \
        STMT;                                   \
        DONE();                                 \
    }
#define SEQ_PUSH(s, VALUE)                      \
    case s:                                     \
        WAIT();                                 \
        bus_read<Plain>(PC);                          \
        NEXT();                                 \
    case s + 1:                                 \
        bus_write<Plain>(uint16_t(kStack | SP), VALUE); \
        --SP;                                   \
        DONE();

// Hardware interrupt entry: the discarded fetch, a dummy read of PC, three
// pushes (B clear), then the vector; I is set with the vector's low byte.
#define SEQ_INTERRUPT(s, VECTOR)                                    \
    case s:                                                         \
        WAIT();                                                     \
        bus_read<Plain>(PC);                                              \
        NEXT();                                                     \
    case s + 1:                                                     \
        bus_write<Plain>(uint16_t(kStack | SP), uint8_t(PC >> 8));        \
        --SP;                                                       \
        NEXT();                                                     \
    case s + 2:                                                     \
        bus_write<Plain>(uint16_t(kStack | SP), uint8_t(PC));             \
        --SP;                                                       \
        NEXT();                                                     \
    case s + 3:                                                     \
        bus_write<Plain>(uint16_t(kStack | SP), uint8_t(flags() & ~0x10));\
        --SP;                                                       \
        NEXT();                                                     \
    case s + 4:                                                     \
        WAIT();                                                     \
        EA = bus_read<Plain>(VECTOR);                                     \
        I = true;                                                   \
        NEXT();                                                     \
    case s + 5:                                                     \
        WAIT();                                                     \
        PC = uint16_t(HI(bus_read<Plain>(VECTOR + 1)) | LO(EA));          \
        enter_interrupt_frame();                                    \
        DONE();

// Out of line: the hooks are rare, and inlined they would make every cycle
// of the engine save and restore registers.
[[gnu::noinline]] Cpu::HostTrapExit Cpu::fetch_host_traps(uint16_t pc) {
    const int32_t profile = memory != nullptr ? memory->rom_profile : rom_profiles::StockKernal;
    const uint16_t hooks = kernal_traps::hook_addresses(pc) & kernal_traps::hooks_in_use(profile, open_roms);
    if (hooks == 0 && !(open_roms && memory != nullptr)) return HostTrapExit::None;
    return host_traps(pc, hooks);
}

template <bool Plain>
bool Cpu::run_cycle() {
    // The plain path counts charged cycles before it gets here.
    if (!Plain && stall_cycles != 0) [[unlikely]] {
        --stall_cycles;
        if (step_stall_cycles != 0) --step_stall_cycles;
        ++cycle_count;
        return false;
    }
    ++cycle_count;

    switch (micro_state) {
        case micro::kFetch: {
            WAIT();
            forget_trap_repeat();
            branch_poll_held = false;  // only the poll right after the branch takes it
            // The stock runtime is asked only where it may answer; a stand-in
            // (a test's) at every fetch.
            if ((!Plain || softkernal_traps_at(PC)) && memory != nullptr &&
                memory->rom_profile == rom_profiles::SoftKernal) [[unlikely]] {
                if (Plain ? Cpu::softkernal_trap() : softkernal_trap()) {
                    pending_trap_cycles = 0;
                    trap_instruction_cycles = 2;
                    return true;
                }
            }
            // PC is read again after the fetch rather than kept across it:
            // nothing a read does moves it, and no value held over the call
            // keeps this common path free of saved registers.
            fetched_opcode = bus_read<Plain>(PC);
            if (nmi_pending) [[unlikely]] {
                nmi_edge = false;
                nmi_edge_before = false;
                nmi_edge_cycle = 0;
                nmi_pending = false;
                irq_pending = false;
                micro_state = micro::kNmiEntry;
                return false;
            }
            if (irq_pending) [[unlikely]] {
                irq_pending = false;
                micro_state = micro::kIrqEntry;
                return false;
            }
            const uint16_t pc = PC;
            PC = uint16_t(pc + 1);
            current_opcode = fetched_opcode;
            current_opcode_pc = pc;
            if constexpr (!Plain) on_instruction_start(fetched_opcode);
            // The loader's host traps (LOAD at $FFD5, the KERNAL serial-bus
            // routines, the host-drive commands): after the fetch and before
            // decoding, only with a loader, and all in the KERNAL's area but
            // the OpenROMs screen check.
            if (loader != nullptr && (pc >= 0xE000 || open_roms)) [[unlikely]] {
                const HostTrapExit exit = fetch_host_traps(pc);
                if (exit == HostTrapExit::Return) return true;
                if (exit == HostTrapExit::Jump) return false;
            }
            micro_state = Plain ? kOpcodeDispatch[fetched_opcode] : get_opcode_dispatch(fetched_opcode);
            return false;
        }

        case micro::kJam:
            jam_pc = current_opcode_pc;
            jam_opcode = current_opcode;
            if (jam_passes == 1) {
                jammed = false;
                DONE();
            }
            jammed = true;
            return false;
        case micro::kToJam:
            micro_state = micro::kJam;
            return false;

        SEQ_INTERRUPT(3, 0xFFFE)
        SEQ_INTERRUPT(9, 0xFFFA)

        case micro::kBranchCrossBack:
        case micro::kBranchCrossForward:
            WAIT();
            bus_read<Plain>(PC);
            PC = EA;
            DONE();

        SEQ_ALU(21, op_adc)
        SEQ_ALU(48, op_and)
        SEQ_SHIFT(75, rmw_asl)
        SEQ_BRANCH(96, !C)
        SEQ_BRANCH(98, C)
        SEQ_BRANCH(100, Z)
        SEQ_BRANCH(102, N)
        SEQ_BRANCH(104, !Z)
        SEQ_BRANCH(106, !N)
        SEQ_BRANCH(108, !V)
        SEQ_BRANCH(110, V)
        SEQ_ZP_R(112, op_bit)
        SEQ_ABS_R(114, op_bit)

        // BRK: the padding byte is read and skipped; pushes with B set.
        case 117:
            WAIT();
            bus_read<Plain>(PC++);
            NEXT();
        case 118:
            bus_write<Plain>(uint16_t(kStack | SP), uint8_t(PC >> 8));
            --SP;
            NEXT();
        case 119:
            bus_write<Plain>(uint16_t(kStack | SP), uint8_t(PC));
            --SP;
            NEXT();
        case 120:
            bus_write<Plain>(uint16_t(kStack | SP), flags());
            --SP;
            NEXT();
        case 121:
            WAIT();
            EA = bus_read<Plain>(0xFFFE);
            I = true;
            NEXT();
        case 122:
            WAIT();
            PC = uint16_t(HI(bus_read<Plain>(0xFFFF)) | LO(EA));
            DONE();

        SEQ_IMP(126, C = false)
        SEQ_IMP(127, D = false)
        // CLI always delays a waiting IRQ by one instruction.
        SEQ_IMP(128, (I = false, irq_delay = true))
        SEQ_IMP(129, V = false)
        SEQ_IMP(130, C = true)
        SEQ_IMP(131, D = true)
        SEQ_IMP(132, I = true)
        SEQ_ALU(133, op_cmp)
        SEQ_IMM(160, op_cpx)
        SEQ_ZP_R(161, op_cpx)
        SEQ_ABS_R(163, op_cpx)
        SEQ_IMM(166, op_cpy)
        SEQ_ZP_R(167, op_cpy)
        SEQ_ABS_R(169, op_cpy)
        SEQ_ZP_M(172, rmw_dec)
        SEQ_ZPI_M(176, X, rmw_dec)
        SEQ_ABS_M(181, rmw_dec)
        SEQ_ABI_M(186, X, rmw_dec)
        SEQ_IMP(192, set_nz(*this, --X))
        SEQ_IMP(193, set_nz(*this, --Y))
        SEQ_ALU(194, op_eor)
        SEQ_ZP_M(221, rmw_inc)
        SEQ_ZPI_M(225, X, rmw_inc)
        SEQ_ABS_M(230, rmw_inc)
        SEQ_ABI_M(235, X, rmw_inc)
        SEQ_IMP(241, set_nz(*this, ++X))
        SEQ_IMP(242, set_nz(*this, ++Y))

        // JMP abs.
        case 243:
            WAIT();
            EA = bus_read<Plain>(PC++);
            NEXT();
        case 244:
            WAIT();
            PC = uint16_t(HI(bus_read<Plain>(PC)) | LO(EA));
            if (follow_input_calls_) [[unlikely]]
                note_input_entry();
            DONE();
        // JMP (abs): the pointer's high byte is read from the same page.
        ADDR_ABS(245)
        case 247:
            WAIT();
            operand = bus_read<Plain>(EA);
            NEXT();
        case 248:
            WAIT();
            PC = uint16_t(HI(bus_read<Plain>(uint16_t((EA & 0xFF00) | LO(EA + 1)))) | operand);
            if (follow_input_calls_) [[unlikely]]
                note_input_entry();
            DONE();

        // JSR: pushes the address of its own last byte, then reads it.
        case 249:
            WAIT();
            EA = bus_read<Plain>(PC++);
            NEXT();
        case 250:
            WAIT();
            bus_read<Plain>(uint16_t(kStack | SP));
            NEXT();
        case 251:
            bus_write<Plain>(uint16_t(kStack | SP), uint8_t(PC >> 8));
            --SP;
            NEXT();
        case 252:
            bus_write<Plain>(uint16_t(kStack | SP), uint8_t(PC));
            --SP;
            NEXT();
        case 253:
            WAIT();
            PC = uint16_t(HI(bus_read<Plain>(PC)) | LO(EA));
            if (follow_input_calls_) [[unlikely]]
                note_input_entry();
            DONE();

        SEQ_ALU(254, op_lda)
        SEQ_IMM(281, op_ldx)
        SEQ_ZP_R(282, op_ldx)
        SEQ_ZPI_R(284, Y, op_ldx)
        SEQ_ABS_R(287, op_ldx)
        SEQ_ABI_R(290, Y, op_ldx)
        SEQ_IMM(294, op_ldy)
        SEQ_ZP_R(295, op_ldy)
        SEQ_ZPI_R(297, X, op_ldy)
        SEQ_ABS_R(300, op_ldy)
        SEQ_ABI_R(303, X, op_ldy)
        SEQ_SHIFT(307, rmw_lsr)

        SEQ_IMP(328, (void)0)
        SEQ_IMM(329, op_nop)
        SEQ_ZP_R(330, op_nop)
        SEQ_ZPI_R(332, X, op_nop)
        SEQ_ABS_R(335, op_nop)
        SEQ_ABI_R(338, X, op_nop)

        SEQ_ALU(342, op_ora)
        SEQ_PUSH(369, A)
        SEQ_PUSH(371, flags())
        SEQ_PULL(373, set_nz(*this, A = pulled))
        SEQ_PULL(376, pull_status(pulled))
        SEQ_SHIFT(379, rmw_rol)
        SEQ_SHIFT(400, rmw_ror)

        // RTI.
        case 421:
            WAIT();
            bus_read<Plain>(PC);
            NEXT();
        case 422:
            WAIT();
            bus_read<Plain>(uint16_t(kStack | SP));
            ++SP;
            NEXT();
        // RTI restores I two cycles before it retires, so unlike PLP it lets
        // a waiting IRQ in before the instruction it returns to.
        case 423:
            WAIT();
            flags(bus_read<Plain>(uint16_t(kStack | SP)));
            ++SP;
            NEXT();
        case 424:
            WAIT();
            EA = bus_read<Plain>(uint16_t(kStack | SP));
            ++SP;
            NEXT();
        case 425:
            WAIT();
            PC = uint16_t(HI(bus_read<Plain>(uint16_t(kStack | SP))) | LO(EA));
            drop_ended_interrupt_frames();
            if (input_call_count_ != 0) [[unlikely]]
                drop_input_calls_above(SP);
            DONE();

        // RTS: the last cycle reads the pulled address before stepping past it.
        case 426:
            WAIT();
            bus_read<Plain>(PC);
            NEXT();
        case 427:
            WAIT();
            bus_read<Plain>(uint16_t(kStack | SP));
            ++SP;
            NEXT();
        case 428:
            WAIT();
            EA = bus_read<Plain>(uint16_t(kStack | SP));
            ++SP;
            NEXT();
        case 429:
            WAIT();
            PC = uint16_t(HI(bus_read<Plain>(uint16_t(kStack | SP))) | LO(EA));
            if (input_call_count_ != 0) [[unlikely]]
                drop_input_calls_above(SP);
            NEXT();
        case 430:
            WAIT();
            bus_read<Plain>(PC);
            ++PC;
            DONE();

        SEQ_ALU(431, op_sbc)
        SEQ_ZP_W(458, val_a)
        SEQ_ZPI_W(460, X, val_a)
        SEQ_ABS_W(463, val_a)
        SEQ_ABI_W(466, X, val_a)
        SEQ_ABI_W(470, Y, val_a)
        SEQ_IZX_W(474, val_a)
        SEQ_IZY_W(479, val_a)
        SEQ_ZP_W(484, val_x)
        SEQ_ZPI_W(486, Y, val_x)
        SEQ_ABS_W(489, val_x)
        SEQ_ZP_W(492, val_y)
        SEQ_ZPI_W(494, X, val_y)
        SEQ_ABS_W(497, val_y)

        SEQ_IMP(500, set_nz(*this, X = A))
        SEQ_IMP(501, set_nz(*this, Y = A))
        SEQ_IMP(502, set_nz(*this, X = SP))
        SEQ_IMP(503, set_nz(*this, A = X))
        SEQ_IMP(504, SP = X)
        SEQ_IMP(505, set_nz(*this, A = Y))

        SEQ_IMM(506, op_alr)
        SEQ_IMM(507, op_anc)
        SEQ_IMM(508, op_ane)
        SEQ_IMM(509, op_arr)
        SEQ_IMM(510, op_axs)
        SEQ_UNDOC_RMW(511, rmw_dcp)
        SEQ_UNDOC_RMW(551, rmw_isc)
        SEQ_ABI_R(591, Y, op_las)
        SEQ_ZP_R(595, op_lax)
        SEQ_ZPI_R(597, Y, op_lax)
        SEQ_ABS_R(600, op_lax)
        SEQ_ABI_R(603, Y, op_lax)
        SEQ_IZX_R(607, op_lax)
        SEQ_IZY_R(612, op_lax)
        SEQ_IMM(617, op_lxa)
        SEQ_UNDOC_RMW(618, rmw_rla)
        SEQ_UNDOC_RMW(658, rmw_rra)
        SEQ_ZP_W(698, val_sax)
        SEQ_ZPI_W(700, Y, val_sax)
        SEQ_ABS_W(703, val_sax)
        SEQ_IZX_W(706, val_sax)
        SEQ_IZY_SH(711, sh_ax)
        SEQ_ABI_SH(716, Y, sh_ax)
        SEQ_ABI_SH(720, Y, sh_x)
        SEQ_ABI_SH(724, X, sh_y)
        SEQ_UNDOC_RMW(728, rmw_slo)
        SEQ_UNDOC_RMW(768, rmw_sre)
        SEQ_ABI_SH(808, Y, sh_s)

        default: {
            // Steps without a sequence belong to derived processors.
            if constexpr (!Plain) {
                bool handled = false;
                const bool retired = execute_custom_micro_instruction(micro_state, handled);
                if (handled) return retired;
            }
            DONE();
        }
    }
}

template bool Cpu::run_cycle<false>();
template bool Cpu::run_cycle<true>();

bool Cpu::execute_cycle_core() { return run_cycle<false>(); }

bool Cpu::run_plain_6510_cycle() {
    const uint32_t before = micro_state;
    const bool retired = run_cycle<true>();
    if (retired) {
        stalled = false;
        Cpu::on_instruction_retired(current_opcode);
    } else {
        stalled = micro_state == before;
    }
    return retired;
}

#undef WAIT
#undef NEXT
#undef DONE
#undef EA
#undef LO
#undef HI
