#include <gtest/gtest.h>

#include "core/softkernal/soft_keyboard.h"
#include "softkernal/soft_trap_rig.h"

using softtest::SoftRig;

namespace {

struct Scan : ::testing::Test {
    SoftRig rig;
    uint8_t* ram = nullptr;

    void SetUp() override {
        rig.power_on();
        ram = rig.ram();
    }
    void scan(int times = 1) {
        for (int i = 0; i < times; ++i) scan_keyboard_matrix_and_populate_buffer(rig.memory);
    }
    // Scans with the key held, from a released keyboard.
    int characters_from_holding(int byte, int bit, int scans) {
        rig.input.release_all();
        scan();
        ram[0xC6] = 0;
        rig.input.hold(byte, bit);
        int typed = 0;
        for (int i = 0; i < scans; ++i) {
            scan();
            typed += ram[0xC6];
            ram[0xC6] = 0;
        }
        return typed;
    }
};

}  // namespace

TEST_F(Scan, RepeatModeDecidesWhichHeldKeysRepeat) {
    struct Case {
        uint8_t mode;
        int byte, bit;  // A is (1, 2), space (7, 4)
        int expected;   // characters in 33 scans: the press, then the 26th and 30th
    };
    const Case cases[] = {
        {0x00, 1, 2, 1}, {0x00, 7, 4, 3}, {0x40, 7, 4, 1}, {0x80, 1, 2, 3},
    };
    for (const auto& k : cases) {
        ram[0x028A] = k.mode;
        EXPECT_EQ(characters_from_holding(k.byte, k.bit, 33), k.expected) << int(k.mode) << " " << k.byte;
    }
}

TEST_F(Scan, ShiftAndCommodoreSwitchTheCharacterSetUnlessLocked) {
    const uint8_t before = rig.memory.read_byte(0xD018);
    rig.input.hold(1, 7);  // left SHIFT
    rig.input.hold(7, 5);  // C=
    scan();
    EXPECT_EQ(rig.memory.read_byte(0xD018) ^ before, 0x02);
    scan(5);  // still held: no further switch
    EXPECT_EQ(rig.memory.read_byte(0xD018) ^ before, 0x02);
    EXPECT_EQ(ram[0xC6], 0);
    EXPECT_EQ(ram[0x028D], 0x03);

    rig.input.release_all();
    scan();
    ram[0x0291] = 0x80;
    rig.input.hold(6, 4);  // right SHIFT
    rig.input.hold(7, 5);
    scan();
    EXPECT_EQ(rig.memory.read_byte(0xD018) ^ before, 0x02);
}

TEST_F(Scan, KeyboardBufferNeverGrowsPastItsSize) {
    ram[0x0281] = 0x5A;  // the cell after the buffer
    const int keys[][2] = {{1, 2}, {2, 2}, {3, 2}, {4, 2}};
    for (int i = 0; i < 15; ++i) {
        rig.input.release_all();
        rig.input.hold(keys[i % 4][0], keys[i % 4][1]);
        scan();
    }
    EXPECT_EQ(ram[0xC6], 10);
    EXPECT_EQ(ram[0x0281], 0x5A);

    // A smaller buffer size in $0289 is honoured; a damaged count stores nothing.
    ram[0xC6] = 0;
    ram[0x0289] = 4;
    for (int i = 0; i < 8; ++i) {
        rig.input.release_all();
        rig.input.hold(keys[i % 4][0], keys[i % 4][1]);
        scan();
    }
    EXPECT_EQ(ram[0xC6], 4);
    ram[0xC6] = 200;
    rig.input.release_all();
    rig.input.hold(1, 2);
    scan();
    EXPECT_EQ(ram[0xC6], 200);
    EXPECT_EQ(ram[0x0281], 0x5A);
}

TEST_F(Scan, LastKeyShiftFlagsAndStopKey) {
    rig.input.hold(7, 2);  // CTRL
    rig.input.hold(3, 1);  // Y
    scan();
    EXPECT_EQ(ram[0xC5], 8 * 3 + 1);
    EXPECT_EQ(ram[0x028D], 0x04);

    rig.input.release_all();
    rig.input.hold(1, 7);  // SHIFT alone
    scan();
    EXPECT_EQ(ram[0xC5], 0x40);
    EXPECT_EQ(ram[0x028D], 0x01);
    EXPECT_FALSE(decode_single_matrix_key(rig.memory));

    // RUN/STOP sets $91 for the STOP call, even inside an interrupt.
    rig.cpu.I = true;
    rig.input.release_all();
    rig.input.hold(7, 7);
    scan();
    EXPECT_EQ(ram[0x91], 0x7F);
    rig.input.release_all();
    scan();
    EXPECT_EQ(ram[0x91], 0x7E);
    EXPECT_EQ(ram[0xC5], 0x40);
    EXPECT_EQ(ram[0x028D], 0);
    EXPECT_FALSE(decode_single_matrix_key(rig.memory));
}
