/*
 * Tests the CIA's 20-byte state block and the separate Rest record. The block has to match an
 * exact byte layout and give the same bytes after a save, load and save. A run continued from a
 * restored block must match the run that was never saved. A load keeps the FLAG mask bit and
 * starts what the block doesn't carry afresh. A short block loads only its complete fields and
 * reports failure. The Rest record must round trip, and set_rest refuses any byte beyond what the
 * chip can hold, changing nothing.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "chips/cia_test_rig.h"

using vantrel::test::Cia1Rig;
using vantrel::test::Cia2Rig;

namespace {

// Fails the calling test if save_state reports failure, but still returns whatever was written.
std::string save(const Cia1& cia) {
    std::ostringstream out;
    EXPECT_TRUE(cia.save_state(out));
    return out.str();
}

}  // namespace

TEST(CiaState, BlockHoldsTimersInterruptBitsModesAndPortLatchesInTwentyBytes) {
    Cia1Rig r;
    r.set_latch_a(0x1234);
    r.set_latch_b(0x0003);
    // Writing register 6 changes only latch B's low byte; the counter keeps its $0003.
    r.write(6, 0x78);  // latch B $0078, counter stays $0003
    r.write(0x0D, 0x82);
    r.write(0x0F, 0x49);  // B: start, one-shot, count A underflows
    r.write(0x00, 0xA5);
    r.write(0x01, 0x5A);
    r.cia.set_flag_line(false);  // FLAG flag set: not part of the block
    // Timer A underflow flag without starting it: a one-shot run to underflow.
    r.write(0x0E, 0x09);
    // 0x1234 is 4660, so this steps 4662 cycles.
    r.step(2 + 0x1234);
    ASSERT_TRUE(r.state().icr_flags & kIcrTimerA);

    const std::string block = save(r.cia);
    // The length 20 is given explicitly because the bytes include zeros, and a std::string built
    // from a plain char pointer would stop at the first one.
    const std::string expected{"\x34\x12\x78\x00\x34\x12\x02\x00"
                               "\x00\x01\x00\x01\x01\x00"
                               "\x01\x01\x00\x02\xA5\x5A",
                               20};
    EXPECT_EQ(block, expected);
}

TEST(CiaState, SaveLoadSaveGivesTheSameBytes) {
    Cia2Rig a;
    a.set_latch_a(0xBEEF);
    a.set_latch_b(0x0102);
    a.write(0x0D, 0x83);
    a.write(0x0E, 0x01);
    a.write(0x0F, 0x61);
    a.write(0x00, 0x3C);
    a.step(100);
    std::ostringstream first;
    ASSERT_TRUE(a.cia.save_state(first));

    Cia2Rig b;
    std::istringstream in(first.str());
    ASSERT_TRUE(b.cia.load_state(in));
    std::ostringstream second;
    ASSERT_TRUE(b.cia.save_state(second));
    // The second save must be byte-identical to the first, so nothing is lost or reshaped by
    // loading.
    EXPECT_EQ(first.str(), second.str());
}

TEST(CiaState, ARunContinuedAfterARestoreMatchesTheUninterruptedRun) {
    Cia1Rig a;
    a.set_latch_a(0x0123);
    a.set_latch_b(0x0004);
    a.write(0x0D, 0x83);
    a.write(0x0F, 0x41);
    a.write(0x0E, 0x01);
    a.step(1000);
    // The save is taken only with idle_delays() true on timer A. Both rigs read register 0x0D at
    // the same point, before the save on one side and after the load on the other.
    ASSERT_TRUE(a.state().timer_a.idle_delays());
    a.read(0x0D);
    std::stringstream block;
    ASSERT_TRUE(a.cia.save_state(block));

    Cia1Rig b;
    ASSERT_TRUE(b.cia.load_state(block));
    b.read(0x0D);
    for (int i = 0; i < 5000; ++i) {
        a.step();
        b.step();
        // Register 0x0D is read on every 97th iteration, starting at the first, and always on both
        // rigs so their states stay comparable.
        if (i % 97 == 0) {
            ASSERT_EQ(a.read(0x0D), b.read(0x0D)) << "cycle " << i;
        }
        ASSERT_EQ(a.state().timer_a.counter, b.state().timer_a.counter) << "cycle " << i;
        ASSERT_EQ(a.state().timer_b.counter, b.state().timer_b.counter) << "cycle " << i;
        ASSERT_EQ(a.state().timer_b.started, b.state().timer_b.started) << "cycle " << i;
        ASSERT_EQ(a.cpu.irq_line, b.cpu.irq_line) << "cycle " << i;
    }
}

TEST(CiaState, LoadKeepsTheFlagMaskAndStartsWhatTheBlockDoesNotCarryAfresh) {
    Cia1Rig r;
    // The setup deliberately sets things the block has no field for: the FLAG mask and flag, the
    // alarm, the time of day, the serial data, a direction register and a latched time of day.
    r.write(0x0D, 0x9F);
    r.cia.set_flag_line(false);
    r.write(0x0F, 0x80);
    r.write(0x08, 0x05);  // alarm tenths
    r.write(0x0F, 0x00);
    r.write(0x0B, 0x11);
    r.write(0x0A, 0x22);
    r.write(0x0E, 0x91);  // start with force load, 50 Hz time of day
    r.write(0x0C, 0x55);
    r.write(0x02, 0x0F);
    r.read(0x0B);  // latch the time of day

    // Timer A mask on, B off; A flag off, B on; both started.
    const std::string block{"\x10\x00\x20\x00\x30\x00\x40\x00"
                            "\x07\x01\x01\x00\x00\x05"
                            "\x00\x02\x00\x03\xF0\x0F",
                            20};
    std::istringstream in(block);
    ASSERT_TRUE(r.cia.load_state(in));

    const CiaState& s = r.state();
    EXPECT_TRUE(s.timer_a.started) << "any non-zero byte reads back as true";
    EXPECT_EQ(s.icr_mask, kIcrTimerA | kIcrFlag);
    EXPECT_EQ(s.icr_flags, kIcrTimerB);
    EXPECT_EQ(s.timer_a.read_buffer, 0x0030);
    EXPECT_EQ(s.timer_b.count_mode, 3);
    EXPECT_EQ(s.cra, 0);
    EXPECT_EQ(s.crb, 0);
    EXPECT_TRUE(s.timer_a.idle_delays());
    EXPECT_FALSE(s.serial_pending);
    EXPECT_TRUE(s.flag_level);
    EXPECT_EQ(s.tod, (std::array<uint8_t, 4>{}));
    EXPECT_EQ(s.alarm, (std::array<uint8_t, 4>{}));
    EXPECT_FALSE(s.tod_latched);
    EXPECT_TRUE(s.tod_running);
    EXPECT_EQ(s.port_a, 0xF0);
    EXPECT_EQ(s.port_b, 0x0F);
    // The direction register keeps the 0x0F written before the load, while the port latches come
    // from the block.
    EXPECT_EQ(s.ddr_a, 0x0F) << "direction registers are not in the block";
}

TEST(CiaState, AShortBlockLoadsTheWholeFieldsItHasAndReportsFailure) {
    Cia1Rig r;
    r.set_latch_a(0x1111);  // counter $1111 too
    r.set_latch_b(0x2222);
    r.write(0x0E, kCraTod50Hz);
    std::istringstream in(std::string{"\x01\x02\x03\x04\x05", 5});
    // Five bytes hold the two latches and half of the next field. The load returns false, yet
    // still applies the two complete latches.
    EXPECT_FALSE(r.cia.load_state(in));
    EXPECT_EQ(r.state().timer_a.latch, 0x0201);
    EXPECT_EQ(r.state().timer_b.latch, 0x0403);
    EXPECT_EQ(r.state().timer_a.counter, 0x1111) << "half a field keeps the old value";
    EXPECT_EQ(r.state().cra, 0) << "the fresh start applies to a short block too";

    // An empty stream also fails and leaves the latches from the previous load untouched.
    std::istringstream empty;
    EXPECT_FALSE(r.cia.load_state(empty));
    EXPECT_EQ(r.state().timer_a.latch, 0x0201);
}

// The record of what the block has no field for goes back byte for byte;
// each byte is taken up to the most the chip holds there and refused, with
// nothing changed, one past it.
TEST(CiaState, TheRestRecordRoundTripsAndRefusesWhatTheChipNeverHolds) {
    Cia2Rig a;
    a.write(0x02, 0x3F);
    a.write(0x0F, 0x80);
    a.write(0x0B, 0x92);  // alarm 12 PM
    a.write(0x0F, 0x00);
    a.write(0x0B, 0x11);  // halts the clock
    a.write(0x0D, 0x8C);
    a.write(0x0E, 0xC7);  // start, PB6 toggle, serial out, 50 Hz
    a.write(0x0C, 0x5A);
    a.step(3);
    // The rest() snapshot taken after 3 steps is the reference both for the round trip and for
    // every edit below.
    const Cia2::Rest good = a.cia.rest();

    Cia2Rig b;
    ASSERT_TRUE(b.cia.set_rest(good));
    EXPECT_EQ(b.cia.rest(), good);
    EXPECT_EQ(b.state().ddr_a, 0x3F);
    EXPECT_EQ(b.state().alarm[3], 0x92);
    EXPECT_FALSE(b.state().tod_running);

    // offset indexes the Rest record; most is the largest value accepted at that offset.
    struct Byte {
        const char* field;
        size_t offset;
        uint8_t most;
    };
    const Byte bytes[] = {
        {"asserted sources", 0, kIcrSources},
        {"hold-off", 2, 3},
        {"refresh", 3, 1},
        {"timer A start delay", 4, 2},
        {"timer B reload hold", 10, 1},
        {"interrupt mask", 14, kIcrSources},
        {"timer A read low byte first", 20, 1},
        {"time-of-day tenths", 32, 0x0F},
        {"alarm seconds", 37, 0x7F},
        {"latched hours", 43, 0x9F},
        {"divider phase", 46, 5},
        {"bit counter", 52, 16},
        {"serial interrupt delay", 57, 2},
        {"FLAG level", 58, 1},
    };
    for (const Byte& byte : bytes) {
        SCOPED_TRACE(byte.field);
        Cia2::Rest edited = good;
        // The byte is set to its most first (accepted), then to one past it (refused). The refused
        // set_rest must leave the state exactly as it was.
        edited[byte.offset] = byte.most;
        EXPECT_TRUE(b.cia.accepts_rest(edited));
        edited[byte.offset] = uint8_t(byte.most + 1);
        EXPECT_FALSE(b.cia.accepts_rest(edited));
        const CiaState before = b.state();
        EXPECT_FALSE(b.cia.set_rest(edited));
        EXPECT_EQ(b.state(), before);
    }
    // The force-load bit is added to byte 12, which holds timer B's control byte with the rest of
    // the record kept as it was.
    Cia2::Rest force_load = good;
    force_load[12] |= kCrForceLoad;
    EXPECT_FALSE(b.cia.accepts_rest(force_load)) << "a force load acts once and is never kept";
}
