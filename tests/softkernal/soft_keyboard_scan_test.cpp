#include <gtest/gtest.h>

#include <string>
#include <vector>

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

namespace {

// Matrix positions as (byte, bit).
struct ScanKey {
    int byte, bit;
};
constexpr ScanKey kScanShift{1, 7}, kScanRightShift{6, 4}, kScanCommodore{7, 5}, kScanCtrl{7, 2};
constexpr ScanKey kScanDigit[10] = {{4, 3}, {7, 0}, {7, 3}, {1, 0}, {1, 3}, {2, 0}, {2, 3}, {3, 0}, {3, 3}, {4, 0}};

}  // namespace

// SHIFT, C= and CTRL pick the stock KERNAL's decode tables, and $028D shows them.
TEST_F(Scan, ModifiersPickTheKernalsDecodeTables) {
    struct Case {
        std::vector<ScanKey> modifiers;
        ScanKey key;
        uint8_t code;
    };
    std::vector<Case> cases = {
        {{kScanCtrl}, kScanDigit[9], 18},    // RVS ON
        {{kScanCtrl}, kScanDigit[0], 146},   // RVS OFF
        {{kScanCtrl}, {4, 7}, 14},       // N: lower case
        {{kScanCtrl, kScanShift}, {4, 7}, 14},  // CTRL wins over SHIFT
        {{kScanCommodore}, {1, 2}, 176},  // A
        {{kScanCommodore}, {1, 5}, 174},  // S
        {{kScanShift}, {5, 0}, 0xDB},     // +
        {{kScanShift}, {5, 3}, 0xDD},     // -
        {{kScanShift}, {5, 6}, 0xBA},     // @
        {{kScanShift}, {6, 1}, 0xC0},     // *
        {{kScanRightShift}, {6, 0}, 0xA9},  // pound
        {{kScanShift}, {7, 4}, 0xA0},     // space
        {{kScanShift}, {7, 7}, 0x83},     // RUN/STOP: LOAD and RUN
        {{}, {7, 7}, 0x03},
        {{kScanShift}, kScanDigit[8], '('},
    };
    const uint8_t ctrl_colours[8] = {144, 5, 28, 159, 156, 30, 31, 158};
    const uint8_t commodore_colours[8] = {129, 149, 150, 151, 152, 153, 154, 155};
    for (int d = 1; d <= 8; ++d) {
        cases.push_back({{kScanCtrl}, kScanDigit[d], ctrl_colours[d - 1]});
        cases.push_back({{kScanCommodore}, kScanDigit[d], commodore_colours[d - 1]});
    }
    for (const Case& c : cases) {
        rig.input.release_all();
        scan();
        ram[0xC6] = 0;
        uint8_t flags = 0;
        for (const ScanKey m : c.modifiers) {
            rig.input.hold(m.byte, m.bit);
            flags |= m.byte == 7 ? (m.bit == 2 ? 4 : 2) : 1;
        }
        rig.input.hold(c.key.byte, c.key.bit);
        scan();
        SCOPED_TRACE(testing::Message() << "key " << c.key.byte << "," << c.key.bit << " code " << int(c.code));
        ASSERT_EQ(ram[0xC6], 1);
        EXPECT_EQ(ram[0x0277], c.code);
        EXPECT_EQ(ram[0x028D], flags);
        EXPECT_EQ(ram[0xCB], 8 * c.key.byte + c.key.bit);
    }
}

// A key is new when its matrix code differs from the last scan's: SHIFT let
// go before 8 leaves "(", and a key pressed while another is held types once.
TEST_F(Scan, OnlyANewKeyTypesNotAChangeOfTheModifiers) {
    std::string typed;
    auto step = [&](int scans = 3) {
        for (int i = 0; i < scans; ++i) {
            scan();
            for (int k = 0; k < ram[0xC6]; ++k) typed += char(ram[0x0277 + k]);
            ram[0xC6] = 0;
        }
    };
    rig.input.hold(kScanShift.byte, kScanShift.bit);
    rig.input.hold(kScanDigit[8].byte, kScanDigit[8].bit);
    step();
    rig.input.release(kScanShift.byte, kScanShift.bit);  // 8 still held
    step();
    rig.input.hold(kScanCtrl.byte, kScanCtrl.bit);
    step();
    rig.input.release_all();
    step();
    EXPECT_EQ(typed, "(");

    rig.input.hold(kScanDigit[2].byte, kScanDigit[2].bit);
    step();
    rig.input.hold(kScanShift.byte, kScanShift.bit);  // SHIFT after the key
    step();
    rig.input.release_all();
    step();
    rig.input.hold(1, 2);  // A, then Q while A is held, then A let go
    step();
    rig.input.hold(7, 6);
    step();
    rig.input.release(1, 2);
    step();
    EXPECT_EQ(typed, "(2AQ");

    // A held key still repeats with the table of the moment, and SHIFT with
    // C= switches the character set once however the keys change beneath.
    ram[0x028A] = 0x80;
    EXPECT_EQ(characters_from_holding(kScanDigit[8].byte, kScanDigit[8].bit, 33), 3);
    rig.input.release_all();
    scan();
    const uint8_t before = rig.memory.read_byte(0xD018);
    rig.input.hold(kScanShift.byte, kScanShift.bit);
    rig.input.hold(kScanCommodore.byte, kScanCommodore.bit);
    scan();
    rig.input.hold(1, 2);
    scan();
    rig.input.release(1, 2);
    scan();
    EXPECT_EQ(rig.memory.read_byte(0xD018) ^ before, 0x02);
}
