/*
 * Tests of the CIA time-of-day clock: BCD roll-over through a twelve-hour clock with a PM bit, the
 * tick divider, the stop and latch behaviour of the hours registers, alarm matching, and the clock
 * after a save and restore. Ticks are fed directly through tod_tick, and with kCraTod50Hz in
 * register $0E five ticks make one tenth. The helpers write and read registers $0B down to $08,
 * hours first, because that order stops, latches, restarts and releases the clock.
 */
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

#include "chips/cia_test_rig.h"

using vantrel::test::Cia1Rig;

namespace {

using Time = std::array<uint8_t, 4>;  // hours, minutes, seconds, tenths

void set_clock(Cia1Rig& r, Time t) {
    // Hours first stops the clock and tenths last restarts it, so no tick can land between the
    // four writes.
    r.write(0x0B, t[0]);
    r.write(0x0A, t[1]);
    r.write(0x09, t[2]);
    r.write(0x08, t[3]);  // starts the clock again
}

void set_alarm(Cia1Rig& r, Time t) {
    // Bit 7 of register $0F sends the clock writes to the alarm; clearing it afterwards sends
    // later writes to the clock again.
    r.write(0x0F, 0x80);
    set_clock(r, t);
    r.write(0x0F, 0x00);
}

Time read_clock(Cia1Rig& r) {
    Time t;
    // Hours first freezes the other reads on one instant, so a tick between reads cannot mix an
    // old second with a new tenth.
    t[0] = r.read(0x0B);  // latches
    t[1] = r.read(0x0A);
    t[2] = r.read(0x09);
    t[3] = r.read(0x08);  // releases the latch
    return t;
}

// One tenth at the 50 Hz setting: five ticks.
void advance_tenth(Cia1Rig& r) {
    for (int i = 0; i < 5; ++i) r.cia.tod_tick();
}

}  // namespace

TEST(CiaTod, RollsOverTenthsSecondsMinutesAndTwelveHourClock) {
    struct Case {
        const char* name;
        Time from, to;
    };
    // Hours are BCD with bit 7 as PM: 11:59:59.9 AM becomes $92, 12 PM, while 12 rolls to 1
    // keeping its PM bit, $92 to $81.
    const std::vector<Case> cases = {
        {"tenth", {0x01, 0x02, 0x03, 4}, {0x01, 0x02, 0x03, 5}},
        {"second", {0x01, 0x02, 0x03, 9}, {0x01, 0x02, 0x04, 0}},
        {"BCD second", {0x01, 0x02, 0x09, 9}, {0x01, 0x02, 0x10, 0}},
        {"minute", {0x01, 0x02, 0x59, 9}, {0x01, 0x03, 0x00, 0}},
        {"hour", {0x09, 0x59, 0x59, 9}, {0x10, 0x00, 0x00, 0}},
        {"11 AM to 12 PM", {0x11, 0x59, 0x59, 9}, {0x92, 0x00, 0x00, 0}},
        {"11 PM to 12 AM", {0x91, 0x59, 0x59, 9}, {0x12, 0x00, 0x00, 0}},
        {"12 AM to 1 AM", {0x12, 0x59, 0x59, 9}, {0x01, 0x00, 0x00, 0}},
        {"12 PM to 1 PM", {0x92, 0x59, 0x59, 9}, {0x81, 0x00, 0x00, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cia1Rig r;
        // The five-tick divider makes advance_tenth move the clock by exactly one tenth.
        r.write(0x0E, kCraTod50Hz);
        set_clock(r, c.from);
        advance_tenth(r);
        EXPECT_EQ(read_clock(r), c.to);
    }
}

TEST(CiaTod, TheFrameRateSettingDividesTicksByFiveOrSix) {
    for (const auto& [cra, ticks] : {std::pair<uint8_t, int>{kCraTod50Hz, 5}, {0x00, 6}}) {
        Cia1Rig r;
        r.write(0x0E, cra);
        // One tick fewer than the divisor leaves tenths at 0 and the last one steps it: five ticks
        // with kCraTod50Hz, six with CRA $00.
        for (int i = 1; i < ticks; ++i) r.cia.tod_tick();
        EXPECT_EQ(r.read(0x08), 0);
        r.cia.tod_tick();
        EXPECT_EQ(r.read(0x08), 1);
    }
}

TEST(CiaTod, WritingHoursStopsTheClockUntilTenthsAreWritten) {
    Cia1Rig r;
    r.write(0x0E, kCraTod50Hz);
    r.write(0x0B, 0x03);
    // Only hours are written, so ten ticks change nothing; writing tenths 5 restarts the clock
    // there and one tenth later it reads 6.
    advance_tenth(r);
    advance_tenth(r);
    EXPECT_EQ(r.read(0x08), 0) << "stopped";
    r.write(0x08, 0x05);
    advance_tenth(r);
    EXPECT_EQ(r.read(0x08), 6);
}

TEST(CiaTod, ReadingHoursFreezesTheReadsUntilTenthsAreRead) {
    Cia1Rig r;
    r.write(0x0E, kCraTod50Hz);
    set_clock(r, {0x01, 0x02, 0x03, 9});
    EXPECT_EQ(r.read(0x0B), 0x01);
    advance_tenth(r);  // the clock runs on behind the latch
    EXPECT_EQ(r.read(0x09), 0x03);
    EXPECT_EQ(r.read(0x08), 9);
    EXPECT_EQ(r.read(0x09), 0x04) << "latch released";
    EXPECT_EQ(r.read(0x08), 0);
}

TEST(CiaTod, AlarmFiresOnlyWhenTheClockAdvancesOntoIt) {
    Cia1Rig r;
    r.write(0x0E, kCraTod50Hz);
    r.write(0x0D, 0x84);
    set_clock(r, {0x01, 0x00, 0x00, 0});
    // The alarm is written equal to the running time to show that a write alone never matches.
    set_alarm(r, {0x01, 0x00, 0x00, 0});
    EXPECT_EQ(r.state().icr_flags, 0) << "writing an alarm equal to the clock does not fire";
    EXPECT_EQ(read_clock(r), (Time{0x01, 0x00, 0x00, 0})) << "reads show the clock, never the alarm";
    advance_tenth(r);
    EXPECT_EQ(r.state().icr_flags, 0);

    // The clock reads 1:00:00.1 here, so the alarm at tenth 3 is reached on the second advance,
    // not the first.
    set_alarm(r, {0x01, 0x00, 0x00, 3});
    advance_tenth(r);
    EXPECT_EQ(r.state().icr_flags, 0);
    advance_tenth(r);
    EXPECT_EQ(r.state().icr_flags, kIcrAlarm);
    EXPECT_FALSE(r.cpu.irq_line);
    // The tick raises the flag at once; the IRQ line follows only after a chip step.
    r.step();
    EXPECT_TRUE(r.cpu.irq_line);
}

TEST(CiaTod, AlarmHoursCompareAsTimeOfDaySoTwelveAmMatches) {
    Cia1Rig r;
    r.write(0x0E, kCraTod50Hz);
    set_alarm(r, {0x12, 0x00, 0x00, 0});
    // 11:59:59.9 PM rolls to $12, 12 AM, which equals the alarm's hours.
    set_clock(r, {0x91, 0x59, 0x59, 9});
    advance_tenth(r);
    EXPECT_EQ(r.read(0x0B), 0x12);
    EXPECT_EQ(r.state().icr_flags, kIcrAlarm);
}

TEST(CiaTod, AfterARestoreTheClockReadsZeroAndCountsWithTheSixTickDivisor) {
    Cia1Rig r;
    r.write(0x0E, kCraTod50Hz);
    set_clock(r, {0x05, 0x06, 0x07, 8});
    std::stringstream block;
    ASSERT_TRUE(r.cia.save_state(block));
    // The saved clock held 5:06:07.8 on the five-tick setting, yet after the load it reads zero
    // and needs six ticks per tenth.
    ASSERT_TRUE(r.cia.load_state(block));
    EXPECT_EQ(read_clock(r), (Time{0, 0, 0, 0}));
    for (int i = 0; i < 5; ++i) r.cia.tod_tick();
    EXPECT_EQ(r.read(0x08), 0);
    r.cia.tod_tick();
    EXPECT_EQ(r.read(0x08), 1);
}
