// The 65816's register file, mode rules, status byte and memory-access
// routines with their wrap rules.
#include <gtest/gtest.h>

#include "core/machine/c64.h"
#include "cpu65816_rig.h"

namespace {

using vantrel::test::Access816;
using vantrel::test::Cpu65816Rig;
using vantrel::test::State816;
using Kind = Cpu65816::BusKind;

constexpr uint8_t kM = 0x20, kX = 0x10;

// Data addresses read, in order.
std::vector<uint32_t> reads(const Cpu65816Rig& rig) {
    // Unlike the list in the ops test, this keeps repeats, so an address read twice appears twice.
    std::vector<uint32_t> out;
    for (const Access816& a : rig.bus) {
        if (a.kind == Kind::Data) out.push_back(a.address);
    }
    return out;
}

TEST(Cpu65816Registers, ResetState) {
    Cpu65816Rig rig;
    // These registers are changed before boot so the checks show that reset overwrites them.
    rig.cpu.accumulator = 0x1234;
    rig.cpu.emulation_mode = false;
    rig.cpu.program_bank = 0x12;
    rig.cpu.set_supercpu_fast_mode(true);
    rig.boot(0xE000);
    const Cpu65816& c = rig.cpu;
    EXPECT_EQ(c.PC, 0xE000);
    // Reset puts S in page one at 0x01FD, and its low byte is mirrored in SP.
    EXPECT_EQ(c.stack_pointer16, 0x01FD);
    EXPECT_EQ(c.SP, 0xFD);
    EXPECT_TRUE(c.emulation_mode && c.accumulator_is_8bit && c.index_is_8bit);
    EXPECT_EQ(c.accumulator, 0);
    EXPECT_EQ(c.program_bank, 0);
    // The reset sequence itself accounts for 6 cycles.
    EXPECT_EQ(c.cycle_count, 6u);
    EXPECT_TRUE(c.I);
    // Fast mode is set before boot and is still on after it.
    EXPECT_TRUE(c.supercpu_fast_mode()) << "the machine's switches survive a reset";
}

TEST(Cpu65816Registers, BackendIdentity) {
    Cpu65816 cpu;
    EXPECT_STREQ(cpu.backend_name(), "65816");
    EXPECT_TRUE(cpu.is_65816_backend());
    EXPECT_FALSE(cpu.supercpu_native_mode());
    EXPECT_EQ(cpu.supercpu_cycles_per_tick(), 1u);
    cpu.set_supercpu_fast_mode(true);
    // Fast mode raises cycles per tick from 1 to 20.
    EXPECT_EQ(cpu.supercpu_cycles_per_tick(), 20u);
    // The second argument to create_cpu_instance decides whether a C64 gets this backend.
    EXPECT_TRUE(create_cpu_instance(MachineType::C64, true)->is_65816_backend());
    EXPECT_FALSE(create_cpu_instance(MachineType::C64, false)->is_65816_backend());
}

TEST(Cpu65816Registers, StackWraps) {
    Cpu65816Rig rig;
    // In emulation mode S stays in page one: a push at 0x0100 stores there and wraps S to 0x01FF,
    // not to 0x00FF.
    rig.load({.e = true, .s = 0x0100});
    rig.cpu.push8(0xAA);
    EXPECT_EQ(rig.peek(0x0100), 0xAA);
    EXPECT_EQ(rig.cpu.stack_pointer16, 0x01FF);
    // Clearing the recorded bus leaves only the pop's read for reads() to report.
    rig.bus.clear();
    // The pop wraps S from 0x01FF back to 0x0100 inside page one and reads 0x0100.
    rig.cpu.pop8();
    EXPECT_EQ(reads(rig), std::vector<uint32_t>{0x0100});
    EXPECT_EQ(rig.cpu.stack_pointer16, 0x0100);

    // In native mode S wraps across all 16 bits: a push at 0x0000 leaves S at 0xFFFF.
    rig.load({.s = 0x0000});
    rig.cpu.push8(0x55);
    EXPECT_EQ(rig.peek(0x0000), 0x55);
    EXPECT_EQ(rig.cpu.stack_pointer16, 0xFFFF);
}

// In emulation with D's low byte zero, the direct page pointer's bytes wrap inside that page: d
// 0x0200 with offset 0xFF reads 0x02FF and then 0x0200. An unaligned D or native mode carries the
// second byte to 0x0300. For (d,X), 0xFE plus 5 wraps to 0x03 and gives 0x0203.
struct PointerCase {
    const char* name;
    bool e;
    uint16_t d;
    int routine;  // 0 (d), 1 (d,X) with X = 5, 2 [d]
    uint8_t offset;
    // Data addresses in the order they are read; the 24-bit [d] form reads three bytes.
    std::vector<uint32_t> want_reads;
};

void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.name; }

class Cpu65816Pointers : public ::testing::TestWithParam<PointerCase> {};

TEST_P(Cpu65816Pointers, ReadsTheRightBytes) {
    const PointerCase& c = GetParam();
    Cpu65816Rig rig;
    rig.load({.e = c.e, .d = c.d});
    switch (c.routine) {
        case 0: rig.cpu.read_dp_indirect_u16(c.offset); break;
        case 1: rig.cpu.read_dp_indexed_indirect_u16(c.offset, 5); break;
        // Routine 2, or any other value, takes the 24-bit [d] reader.
        default: rig.cpu.read_dp_u24(c.offset); break;
    }
    EXPECT_EQ(reads(rig), c.want_reads);
}

INSTANTIATE_TEST_SUITE_P(
    Cpu65816, Cpu65816Pointers,
    ::testing::Values(
        PointerCase{"IndirectWrapsInAlignedPage", true, 0x0200, 0, 0xFF, {0x02FF, 0x0200}},
        PointerCase{"IndirectUnalignedPageCarries", true, 0x0201, 0, 0xFF, {0x0300, 0x0301}},
        PointerCase{"IndirectNativeCarries", false, 0x0200, 0, 0xFF, {0x02FF, 0x0300}},
        PointerCase{"IndexedWrapsInAlignedPage", true, 0x0200, 1, 0xFE, {0x0203, 0x0204}},
        PointerCase{"IndexedNativeCarries", false, 0x0200, 1, 0xFE, {0x0303, 0x0304}},
        PointerCase{"LongWrapsInBankZero", true, 0xFF00, 2, 0xFF, {0xFFFF, 0x0000, 0x0001}}),
    [](const auto& info) { return std::string(info.param.name); });

// A 16-bit operand fetched at 0xFFFF wraps to 0x0000 in the same program bank, 0x120000, and does
// not carry to bank 0x13.
TEST(Cpu65816Registers, CodeOperandStaysInTheProgramBank) {
    Cpu65816Rig rig;
    rig.load({.pbr = 0x12});
    rig.poke(0x12FFFF, {0x34});
    rig.poke(0x120000, {0x12});
    EXPECT_EQ(rig.cpu.read_code_u16(0xFFFF), 0x1234);
    // Exactly two accesses, and the second is marked as a code fetch.
    ASSERT_EQ(rig.bus.size(), 2u);
    EXPECT_EQ(rig.bus[0].address, 0x12FFFFu);
    EXPECT_EQ(rig.bus[1].address, 0x120000u);
    EXPECT_EQ(rig.bus[1].kind, Kind::Code);
}

TEST(Cpu65816Registers, StatusByte) {
    Cpu65816 cpu;
    // In emulation mode a status byte cannot clear m and x.
    cpu.apply_status_from_byte(0x00);
    EXPECT_TRUE(cpu.accumulator_is_8bit && cpu.index_is_8bit) << "emulation mode keeps m and x";
    EXPECT_EQ(cpu.make_status_byte() & (kM | kX), kM | kX);

    cpu.debug_set_emulation_mode(false);
    cpu.debug_set_accumulator_is_8bit(false);
    cpu.debug_set_index_is_8bit(false);
    cpu.accumulator = 0xABCD;
    cpu.x_index = 0x1234;
    cpu.y_index = 0x5678;
    // In native mode, clearing both widths leaves the 16-bit register values untouched.
    cpu.apply_status_from_byte(0x00);
    EXPECT_FALSE(cpu.accumulator_is_8bit || cpu.index_is_8bit);
    EXPECT_EQ(cpu.accumulator, 0xABCD);
    EXPECT_EQ(cpu.x_index, 0x1234);
    EXPECT_EQ(cpu.make_status_byte(), 0x00);
    // Setting x cuts X and Y to their low bytes (0x1234 to 0x0034), while setting m leaves B in
    // the upper byte of the accumulator.
    cpu.apply_status_from_byte(0x30);
    EXPECT_TRUE(cpu.accumulator_is_8bit && cpu.index_is_8bit);
    EXPECT_EQ(cpu.accumulator, 0xABCD) << "B keeps its value";
    EXPECT_EQ(cpu.x_index, 0x0034);
    EXPECT_EQ(cpu.y_index, 0x0078);
    // 0xCF sets N, V, D, I, Z and C and clears m and x, so the byte reads back unchanged.
    cpu.apply_status_from_byte(0xCF);
    EXPECT_TRUE(cpu.C && cpu.Z && cpu.I && cpu.D && cpu.V && cpu.N);
    EXPECT_EQ(cpu.make_status_byte(), 0xCF);
}

TEST(Cpu65816Registers, SettersKeepTheWidthRules) {
    Cpu65816 cpu;
    // With m set the setter keeps only the low byte.
    cpu.debug_set_accumulator(0x1234);
    EXPECT_EQ(cpu.accumulator, 0x0034) << "m set";
    // In emulation mode S is forced into page one: 0x2345 becomes 0x0145.
    cpu.debug_set_stack_pointer16(0x2345);
    EXPECT_EQ(cpu.stack_pointer16, 0x0145) << "emulation mode";
    EXPECT_EQ(cpu.SP, 0x45);

    cpu.debug_set_emulation_mode(false);
    cpu.debug_set_accumulator_is_8bit(false);
    cpu.debug_set_index_is_8bit(false);
    cpu.debug_set_accumulator(0x1234);
    // The 8-bit setters replace only the low byte: 0x1234 becomes 0x1256, and X 0xBEEF becomes
    // 0xBE01.
    cpu.a(0x56);
    EXPECT_EQ(cpu.accumulator, 0x1256);
    EXPECT_EQ(cpu.A, 0x56);
    cpu.debug_set_x_index(0xBEEF);
    cpu.x(0x01);
    EXPECT_EQ(cpu.x_index, 0xBE01);
    cpu.debug_set_stack_pointer16(0x2345);
    EXPECT_EQ(cpu.stack_pointer16, 0x2345);

    // This width setter clears B, unlike apply_status_from_byte with m set, so 0x1256 becomes
    // 0x0056.
    cpu.debug_set_accumulator_is_8bit(true);
    EXPECT_EQ(cpu.accumulator, 0x0056) << "the setter also clears B";
    cpu.debug_set_index_is_8bit(true);
    EXPECT_EQ(cpu.x_index, 0x0001);
    cpu.debug_set_index_is_8bit(false);
    cpu.y_index = 0x1234;
    // Entering emulation narrows Y to 0x0034, moves S back into page one and sets both width
    // flags.
    cpu.debug_set_emulation_mode(true);
    EXPECT_EQ(cpu.y_index, 0x0034);
    EXPECT_EQ(cpu.stack_pointer16, 0x0145);
    EXPECT_TRUE(cpu.accumulator_is_8bit && cpu.index_is_8bit);
}

// With no memory attached each byte read returns 0xFF, so a 16-bit read gives 0xFFFF, and writes
// are dropped.
TEST(Cpu65816Registers, WithoutMemoryReadsAreOpen) {
    Cpu65816 cpu;
    EXPECT_EQ(cpu.read_u8_bank(0x12, 0x3456), 0xFF);
    EXPECT_EQ(cpu.read_u16(0x1000), 0xFFFF);
    cpu.write_u8(0x1000, 0x12);  // dropped, no crash
}

}  // namespace
