/*
 * Tests how CIA 1 port reads combine the keyboard matrix, the joysticks, the port latches and the
 * direction registers, all active low. Also tests how port-read counts and quick-read streaks set
 * and clear polling_flag, and what user_input_active() reports. The Keyboard rig feeds keys and
 * joysticks through a FakeInputSource. The plain Cia1Rig falls back to the chip's own
 * keyboard_matrix and joystick_port2 fields.
 */
#include <gtest/gtest.h>

#include <vector>

#include "chips/cia_test_rig.h"

using vantrel::KeyPosition;
using vantrel::test::Cia1Rig;
using vantrel::test::FakeInputSource;

namespace {

// The first field is the port B bit that reads low for this key. The second is the port A bit
// whose low level selects the key's column. For example, Return reads as B bit 1 when A bit 0 is
// low.
const KeyPosition kReturn{1, 0};
const KeyPosition kLeftShift{7, 1};
const KeyPosition kA{2, 1};
const KeyPosition kSpace{4, 7};

struct Keyboard : Cia1Rig {
    FakeInputSource input;
    Keyboard() { cia.input_source = &input; }
};

}  // namespace

TEST(Cia1Ports, KeyboardAndJoysticksAndTogetherActiveLow) {
    struct Case {
        const char* name;
        std::vector<KeyPosition> keys;
        uint8_t joy1, joy2;
        uint8_t pra, ddra, prb, ddrb;
        uint8_t port_a, port_b;
    };
    // Example, "all columns selected": A is 0x00, Return pulls B bit 1 and Space pulls B bit 4, so
    // B reads 0xFF & ~0x02 & ~0x10 = 0xED.
    const std::vector<Case> cases = {
        {"one key, its column selected", {kReturn}, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0xFE, 0xFD},
        {"the latch alone selects columns", {kReturn}, 0xFF, 0xFF, 0xFE, 0x00, 0xFF, 0x00, 0xFF, 0xFD},
        {"other columns do not show", {kReturn, kSpace}, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0xFE, 0xFD},
        {"all columns selected AND together", {kReturn, kSpace}, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xED},
        {"two keys in one column", {kLeftShift, kA}, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0x00, 0xFD, 0x7B},
        {"no column selected", {kReturn}, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF},
        {"joystick 1 overlaps the keyboard on port B", {kReturn}, 0xEF, 0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0xFE, 0xED},
        {"joystick 1 bits 5-7 come through on port B", {}, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x7E},
        {"port B outputs written 0 read 0", {}, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0x0F},
        {"joystick 2 fire on port A", {}, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0x00, 0xEF, 0xFF},
        {"joystick 2 fire with bit 4 an input", {}, 0xFF, 0xEF, 0xFF, 0x00, 0xFF, 0x00, 0xEF, 0xFF},
        {"joystick 2 bits 5-7 are forced high on port A", {}, 0xFF, 0x1F, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF},
        {"port A output written 0 reads 0", {}, 0xFF, 0xFF, 0xEF, 0xFF, 0xFF, 0x00, 0xEF, 0xFF},
        {"joystick 2 and keyboard column share port A", {kReturn}, 0xFF, 0xFE, 0xFE, 0xFF, 0xFF, 0x00, 0xFE, 0xFD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Keyboard k;
        for (KeyPosition key : c.keys) k.input.press_key(key);
        k.input.set_joystick(1, c.joy1);
        k.input.set_joystick(2, c.joy2);
        // The latch is written before its direction register in both ports.
        k.write(0, c.pra);
        k.write(2, c.ddra);
        k.write(1, c.prb);
        k.write(3, c.ddrb);
        EXPECT_EQ(k.read(0), c.port_a);
        EXPECT_EQ(k.read(1), c.port_b);
        // The direction registers read back exactly as written in every case.
        EXPECT_EQ(k.read(2), c.ddra);
        EXPECT_EQ(k.read(3), c.ddrb);
    }
}

TEST(Cia1Ports, WithoutAnInputSourceTheFallbackBytesAreRead) {
    Cia1Rig r;
    r.write(0, 0x00);
    r.write(2, 0xFF);
    EXPECT_EQ(r.read(1), 0xFF) << "no key, no joystick";
    EXPECT_EQ(r.read(0), 0x00);
    // With no input source, keyboard_matrix is indexed by column and gives that column's row byte.
    r.cia.keyboard_matrix[2] = 0xFB;
    r.cia.joystick_port2 = 0xFD;
    // Selecting column 2 makes B read the 0xFB row. Port A reads the latch ANDed with joystick 2:
    // 0xFB & 0xFD = 0xF9.
    r.write(0, 0xFB);
    EXPECT_EQ(r.read(1), 0xFB);
    EXPECT_EQ(r.read(0), 0xF9);
}

// Key A (B bit 2) from the source ANDed with the fallback row 0x7F for column 1 gives 0x7B.
TEST(Cia1Ports, FallbackRowsAndTheSourceMatrixAreAndedTogether) {
    Keyboard k;
    k.input.press_key(kA);
    k.cia.keyboard_matrix[1] = 0x7F;
    k.write(0, 0xFD);
    EXPECT_EQ(k.read(1), 0x7B);
}

// At 100-cycle gaps the streak neither grows nor resets, so only the total of 24 port reads sets
// the flag. The streak is still 0 afterwards.
TEST(Cia1Polling, TwentyFourReadsInAFrameSetTheFlag) {
    Cia1Rig r;
    for (int i = 0; i < 23; ++i) {
        r.cpu.cycle_count += 100;  // too far apart to form a streak
        r.read(i % 2);
    }
    EXPECT_FALSE(r.cia.polling_flag);
    r.cpu.cycle_count += 100;
    r.read(1);
    EXPECT_TRUE(r.cia.polling_flag);
    EXPECT_EQ(r.cia.port_read_count, 24u);
    EXPECT_EQ(r.cia.read_streak, 0u);
}

TEST(Cia1Polling, MoreThanFiveQuickReadsInARowSetTheFlag) {
    Cia1Rig r;
    r.cpu.cycle_count = 1000;
    // Gaps of 64 cycles or less grow the streak, gaps of 65 to 250 keep it, and longer gaps reset
    // it to 0. A streak of five is not yet enough.
    r.read(1);  // the first read only sets the reference
    for (int i = 0; i < 5; ++i) {
        r.cpu.cycle_count += 64;
        r.read(1);
    }
    EXPECT_EQ(r.cia.read_streak, 5u);
    EXPECT_FALSE(r.cia.polling_flag);
    r.cpu.cycle_count += 200;  // 65-250 keeps the streak
    r.read(1);
    EXPECT_EQ(r.cia.read_streak, 5u);
    r.cpu.cycle_count += 251;  // a long gap ends it
    r.read(1);
    EXPECT_EQ(r.cia.read_streak, 0u);
    // Six quick reads bring the streak to six, which sets the flag.
    for (int i = 0; i < 6; ++i) {
        r.cpu.cycle_count += 10;
        r.read(0);
    }
    EXPECT_TRUE(r.cia.polling_flag);
    EXPECT_EQ(r.read(2), 0x00) << "direction registers are not port reads";
    // The count is 14: the 1 + 5 + 1 + 1 + 6 reads of registers 0 and 1. The read of register 2 is
    // not counted.
    EXPECT_EQ(r.cia.port_read_count, 14u);
}

TEST(Cia1Polling, TheFlagClearsOnlyAfterAQuietFrame) {
    Cia1Rig r;
    // Reads 300 cycles apart never form a streak. The lambda returns true only if the flag was set
    // before close_input_frame() and is still set after it.
    auto frame = [&](int reads) {
        for (int i = 0; i < reads; ++i) {
            r.cpu.cycle_count += 300;
            r.read(1);
        }
        const bool flag = r.cia.polling_flag;
        r.cia.close_input_frame();
        EXPECT_EQ(r.cia.port_read_count, 0u);
        EXPECT_EQ(r.cia.read_streak, 0u);
        return flag && r.cia.polling_flag;
    };
    // 24 reads set the flag. A later frame with 16 reads keeps it, while one with 15 clears it at
    // close.
    EXPECT_TRUE(frame(24));
    EXPECT_TRUE(frame(16)) << "16 reads keep it";
    EXPECT_FALSE(frame(15));
    EXPECT_FALSE(r.cia.polling_flag);
}

TEST(Cia1Polling, UserInputCountsPollingJoysticksAndHeldKeys) {
    Keyboard k;
    EXPECT_FALSE(k.cia.user_input_active());
    // Fire (bit 4 low) on joystick 2 counts as input.
    k.input.set_joystick(2, 0xEF);
    EXPECT_TRUE(k.cia.user_input_active());
    k.input.set_joystick(2, 0x1F);  // bits 5-7 are no input
    EXPECT_FALSE(k.cia.user_input_active());
    // A held key in the fallback matrix counts too, and after reset() it no longer shows.
    k.cia.keyboard_matrix[3] = 0xFE;
    EXPECT_TRUE(k.cia.user_input_active());
    k.cia.reset();
    EXPECT_FALSE(k.cia.user_input_active());
    // polling_flag alone is enough for user_input_active() to report input.
    k.cia.polling_flag = true;
    EXPECT_TRUE(k.cia.user_input_active());
}
