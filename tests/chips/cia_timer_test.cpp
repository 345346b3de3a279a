#include <gtest/gtest.h>

#include <vector>

#include "chips/cia_test_rig.h"

using vantrel::test::Cia1Rig;
using vantrel::test::Cia2Rig;

namespace {

uint16_t read_timer_a(Cia1Rig& r) {
    const uint8_t lo = r.read(4);
    const uint8_t hi = r.read(5);
    return uint16_t(lo | (hi << 8));
}

}  // namespace

TEST(CiaTimer, ContinuousTimerReloadsAndHoldsOneCycleSoThePeriodIsLatchPlusOne) {
    Cia1Rig r;
    r.set_latch_a(0x0010);
    r.write(0x0D, 0x81);
    r.write(0x0E, 0x01);  // start, continuous

    std::vector<uint16_t> counter;
    std::vector<bool> flag, irq;
    for (int i = 0; i < 80; ++i) {
        r.step();
        counter.push_back(read_timer_a(r));
        flag.push_back(r.state().icr_flags & kIcrTimerA);
        irq.push_back(r.cpu.irq_line);
    }
    // Index i is cycle c+1+i for a start written in cycle c.
    EXPECT_EQ(counter[0], 0x10);
    EXPECT_EQ(counter[1], 0x10);
    EXPECT_EQ(counter[2], 0x0F);
    const int first_underflow = 17;  // cycle c+18
    EXPECT_FALSE(flag[first_underflow - 1]);
    EXPECT_TRUE(flag[first_underflow]) << "flag in the underflow cycle";
    EXPECT_FALSE(irq[first_underflow]) << "IRQ waits for the next cycle";
    EXPECT_TRUE(irq[first_underflow + 1]);
    for (int u : {first_underflow, first_underflow + 17, first_underflow + 34}) {
        SCOPED_TRACE(u);
        EXPECT_EQ(counter[u - 1], 0x01);
        EXPECT_EQ(counter[u], 0x10);
        EXPECT_EQ(counter[u + 1], 0x10);
        EXPECT_EQ(counter[u + 2], 0x0F);
    }
    for (uint16_t value : counter) EXPECT_NE(value, 0) << "continuous mode never shows 0";
}

// Cycle-exact start, stop and force-load pipelines: the register is written in
// cycle c, the table holds the counter after the steps of c+1 to c+5.
TEST(CiaTimer, StartStopAndForceLoadTakeEffectAfterTheirDelays) {
    struct Case {
        const char* name;
        bool running;       // started, and past its start delay, before cycle c
        uint16_t counter;   // before cycle c
        uint16_t latch;     // a stopped timer's latch shares the counter's high byte
        uint8_t cra;        // written in cycle c
        std::vector<uint16_t> expected;
        bool started_after;
    };
    const std::vector<Case> cases = {
        {"start", false, 0x1000, 0x1000, 0x01, {0x1000, 0x1000, 0x0FFF, 0x0FFE, 0x0FFD}, true},
        {"stop", true, 0x1000, 0x2000, 0x00, {0x0FFF, 0x0FFE, 0x0FFE, 0x0FFE, 0x0FFE}, false},
        {"force load while running", true, 0x1000, 0x2000, 0x11,
         {0x0FFF, 0x2000, 0x2000, 0x1FFF, 0x1FFE}, true},
        {"start with force load", false, 0x1000, 0x10A0, 0x11,
         {0x1000, 0x10A0, 0x10A0, 0x109F, 0x109E}, true},
        {"force load while stopped", false, 0x1000, 0x10A0, 0x10,
         {0x1000, 0x10A0, 0x10A0, 0x10A0, 0x10A0}, false},
        {"start while running changes nothing", true, 0x1000, 0x2000, 0x01,
         {0x0FFF, 0x0FFE, 0x0FFD, 0x0FFC, 0x0FFB}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cia1Rig r;
        if (c.running) {
            r.set_latch_a(uint16_t(c.counter + 2));
            r.write(0x0E, 0x01);
            r.step(4);  // two delay cycles, two counts
            r.set_latch_a(c.latch);
        } else {
            r.set_latch_a(c.counter);
            r.write(4, uint8_t(c.latch & 0xFF));
        }
        ASSERT_EQ(r.state().timer_a.counter, c.counter) << "a running timer is not reloaded by the latch";
        ASSERT_EQ(r.state().timer_a.latch, c.latch);

        std::vector<uint16_t> seen;
        r.write(0x0E, c.cra);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            r.step();
            seen.push_back(r.state().timer_a.counter);
        }
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(r.state().timer_a.started, c.started_after);
    }
}

TEST(CiaTimer, AStartWrittenDuringTheStopDelayKeepsTheTimerRunning) {
    Cia1Rig r;
    r.set_latch_a(0x1002);
    r.write(0x0E, 0x01);
    r.step(4);
    r.write(0x0E, 0x00);
    r.step();
    r.write(0x0E, 0x01);
    r.step(4);
    EXPECT_TRUE(r.state().timer_a.started);
    EXPECT_EQ(r.state().timer_a.counter, 0x1000 - 5);
}

TEST(CiaTimer, HighByteReadAfterLowByteReturnsTheValueCapturedByTheLowRead) {
    Cia1Rig r;
    r.set_latch_a(0x0102);
    r.write(0x0E, 0x01);
    r.step(4);  // counter $0100
    EXPECT_EQ(r.read(4), 0x00);
    r.step();   // counter $00FF
    EXPECT_EQ(r.read(5), 0x01) << "captured by the low-byte read";
    EXPECT_EQ(r.read(5), 0x00) << "a high read alone reads the counter";
    EXPECT_EQ(r.read(4), 0xFF);
}

TEST(CiaTimer, OneShotStopsAtUnderflowWithTheCounterReloaded) {
    Cia1Rig r;
    r.set_latch_a(0x0003);
    r.write(0x0E, 0x09);  // start, one-shot
    r.step(2 + 3);
    EXPECT_TRUE(r.state().icr_flags & kIcrTimerA);
    EXPECT_FALSE(r.state().timer_a.started);
    EXPECT_EQ(r.state().timer_a.counter, 0x0003);
    EXPECT_EQ(r.read(0x0E) & kCrStart, 0) << "CRA reads the timer's state";
    EXPECT_EQ(r.state().cra & kCrStart, kCrStart) << "the copy keeps the written start bit";
    EXPECT_EQ(r.read(0x0E) & kCrOneShot, kCrOneShot);
    r.step(10);
    EXPECT_EQ(r.state().timer_a.counter, 0x0003);
}

TEST(CiaTimer, TimerBCountingTimerAUnderflowsUnderflowsOnEveryLatchPlusOneth) {
    Cia1Rig r;
    r.set_latch_a(0x0004);
    r.set_latch_b(0x0002);
    r.write(0x0F, 0x41);  // timer B: start, count timer A underflows
    r.write(0x0E, 0x01);
    int a_underflows = 0;
    std::vector<int> b_at;
    for (int i = 0; i < 2 + 5 * 10; ++i) {
        r.step();
        const uint8_t flags = r.read(0x0D);
        if (flags & kIcrTimerA) ++a_underflows;
        if (flags & kIcrTimerB) {
            EXPECT_TRUE(flags & kIcrTimerA) << "B underflows with an A underflow";
            b_at.push_back(a_underflows);
        }
    }
    EXPECT_EQ(a_underflows, 10);
    EXPECT_EQ(b_at, (std::vector<int>{3, 6, 9}));
}

// A force load takes the latch in every input mode, running or not, two
// cycles after the write as in phi2 mode; timer B then counts exactly the
// timer A underflows of its mode (none on CIA 1's open CNT input).
TEST(CiaTimer, ForceLoadWorksInEveryInputModeOfTimerB) {
    struct Case {
        uint8_t crb;             // start and input mode
        uint16_t after_100_a;    // timer B after 100 timer A underflows
    };
    const Case cases[] = {
        {0x21, 0xFFFF},  // CNT edges: none arrive
        {0x41, 0xFFFF - 100},
        {0x61, 0xFFFF - 100},
        {0x40, 0xFFFF},  // stopped: loads, counts nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "CRB $" << std::hex << int(c.crb));
        Cia1Rig r;
        r.set_latch_b(0x0064);  // stopped: the counter takes it at once
        r.write(0x0F, c.crb);
        r.step(4);
        // Latch $FFFF, high byte first: a stopped timer takes $FF64 from
        // the high byte write, a running one keeps $0064.
        r.write(7, 0xFF);
        r.write(6, 0xFF);
        EXPECT_EQ(r.state().timer_b.counter, (c.crb & kCrStart) ? 0x0064 : 0xFF64);
        r.write(0x0F, c.crb | kCrForceLoad);
        r.step();
        EXPECT_NE(r.state().timer_b.counter, 0xFFFF) << "loads in the second cycle";
        r.step();
        EXPECT_EQ(r.read(6), 0xFF);
        EXPECT_EQ(r.read(7), 0xFF);
        EXPECT_EQ(r.read(0x0F) & kCrForceLoad, 0) << "force load reads 0";

        r.set_latch_a(0x0003);
        r.write(0x0E, 0x01);
        int a_underflows = 0;
        while (a_underflows < 100) {
            r.step();
            if (r.read(0x0D) & kIcrTimerA) ++a_underflows;
        }
        r.write(0x0E, 0x00);
        r.step(2);
        EXPECT_EQ(r.state().timer_b.counter, c.after_100_a);
    }
}

TEST(CiaTimer, TimerACountingCntTakesAForceLoadToo) {
    Cia1Rig r;
    r.set_latch_a(0x1234);
    r.write(0x0E, 0x21);  // start, count CNT edges
    r.write(4, 0x78);
    r.write(5, 0x56);
    r.write(0x0E, 0x31);
    r.step(2);
    EXPECT_EQ(r.state().timer_a.counter, 0x5678);
    r.step(10);
    EXPECT_EQ(r.state().timer_a.counter, 0x5678) << "no phi2 counting in CNT mode";
}

// A stop written while timer B counts timer A underflows takes effect after
// its two cycles, as in phi2 mode.
TEST(CiaTimer, TimerBCountingUnderflowsStops) {
    Cia1Rig r;
    r.set_latch_a(0x0001);
    r.set_latch_b(0x1000);
    r.write(0x0F, 0x41);
    r.write(0x0E, 0x01);
    r.step(20);
    const uint16_t counted = uint16_t(0x1000 - r.state().timer_b.counter);
    EXPECT_GT(counted, 5);
    r.write(0x0F, 0x40);
    r.step(2);
    EXPECT_FALSE(r.state().timer_b.started);
    const uint16_t stopped_at = r.state().timer_b.counter;
    r.step(20);
    EXPECT_EQ(r.state().timer_b.counter, stopped_at);
    EXPECT_EQ(r.read(0x0F) & kCrStart, 0);
}

TEST(CiaTimer, PortBOutputsPulseForOneCycleOrToggleAtEachUnderflow) {
    struct Case {
        const char* name;
        uint8_t cra, crb;
        uint8_t bit;
        bool toggle;
    };
    const std::vector<Case> cases = {
        {"PB6 pulse", 0x03, 0x00, 0x40, false},
        {"PB6 toggle", 0x07, 0x00, 0x40, true},
        {"PB7 pulse", 0x00, 0x03, 0x80, false},
        {"PB7 toggle", 0x00, 0x07, 0x80, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cia1Rig r;
        r.set_latch_a(0x0004);
        r.set_latch_b(0x0004);
        r.write(0x0F, c.crb);
        r.write(0x0E, c.cra);
        std::vector<int> high_at;
        bool level = true;  // the toggle output starts high
        for (int i = 1; i <= 2 + 5 * 4; ++i) {
            r.step();
            const bool underflow = r.read(0x0D) & (c.bit == 0x40 ? kIcrTimerA : kIcrTimerB);
            const bool pin = r.read(1) & c.bit;
            if (c.toggle) {
                if (underflow) level = !level;
                EXPECT_EQ(pin, level) << "cycle " << i;
            } else {
                EXPECT_EQ(pin, underflow) << "cycle " << i;
            }
            if (underflow) high_at.push_back(i);
        }
        EXPECT_EQ(high_at, (std::vector<int>{6, 11, 16, 21}));
    }
}

TEST(CiaTimer, ToggleOutputGoesHighAtEveryStart) {
    Cia1Rig r;
    r.set_latch_a(0x0004);
    auto pb6 = [&r] { return (r.read(1) & 0x40) != 0; };
    r.write(0x0E, 0x07);  // start, PB6 on, toggle
    EXPECT_TRUE(pb6()) << "high right after the start";
    r.step(6);
    EXPECT_FALSE(pb6()) << "low after the first underflow";
    r.write(0x0E, 0x06);  // stop
    r.step(3);
    EXPECT_FALSE(pb6()) << "a stop keeps the level";
    r.write(0x0E, 0x07);
    EXPECT_TRUE(pb6()) << "high again at the next start";
}

// The serial output of a CIA 1 with timer A period 50 cycles: the bits put
// on SP at falling CNT edges, and the underflow counts at which the serial
// flag came. `at_cycle` is called before each cycle's step.
struct SerialOut {
    uint32_t bits = 0;
    int bit_count = 0;
    std::vector<int> serial_flag_at;
};

template <typename AtCycle>
SerialOut run_serial_output(Cia1Rig& r, int cycles, AtCycle at_cycle) {
    SerialOut out;
    int underflows = 0;
    bool cnt = r.state().cnt_out;
    for (int c = 1; c <= cycles; ++c) {
        at_cycle(c);
        r.step();
        const uint8_t icr = r.read(0x0D);
        if (icr & kIcrTimerA) ++underflows;
        if (icr & kIcrSerial) out.serial_flag_at.push_back(underflows);
        if (cnt && !r.state().cnt_out && (r.read(0x0E) & kCraSerialOut)) {
            out.bits = out.bits << 1 | (r.state().sp_out ? 1 : 0);
            ++out.bit_count;
        }
        cnt = r.state().cnt_out;
    }
    return out;
}

// A byte written while another is shifted out waits and follows it; each
// byte takes 16 underflows (a bit on every second one) and raises the
// serial flag.
TEST(CiaSerial, AByteWrittenDuringOutputFollowsTheOneBeingSent) {
    Cia1Rig r;
    r.set_latch_a(49);
    r.write(0x0E, 0x41);  // start timer A, serial out
    r.write(0x0C, 0xA5);
    const SerialOut out = run_serial_output(r, 50 * 40, [&](int c) {
        if (c == 400) r.write(0x0C, 0x3C);
    });
    EXPECT_EQ(out.bit_count, 16);
    EXPECT_EQ(out.bits, 0xA53Cu);
    ASSERT_EQ(out.serial_flag_at.size(), 2u);
    EXPECT_EQ(out.serial_flag_at[1] - out.serial_flag_at[0], 16);
}

// Turning to input and back abandons the byte under way: the next byte
// written goes out whole.
TEST(CiaSerial, ATurnOfDirectionAbandonsTheByteBeingSent) {
    Cia1Rig r;
    r.set_latch_a(49);
    r.write(0x0E, 0x41);
    r.write(0x0C, 0xA5);
    const SerialOut out = run_serial_output(r, 50 * 40, [&](int c) {
        if (c == 400) r.write(0x0E, 0x01);  // input: the fourth bit was just sent
        if (c == 401) {
            r.write(0x0E, 0x41);
            r.write(0x0C, 0x3C);
        }
    });
    EXPECT_EQ(out.bit_count, 4 + 8);
    EXPECT_EQ(out.bits, 0xA3Cu);
    EXPECT_EQ(out.serial_flag_at.size(), 1u);
}

TEST(CiaInterrupts, ReadingTheControlRegisterInTheUnderflowCycleSwallowsTheInterrupt) {
    Cia1Rig r;
    r.set_latch_a(0x0005);
    r.write(0x0D, 0x81);
    r.write(0x0E, 0x09);  // one-shot
    r.step(2 + 5);
    EXPECT_EQ(r.read(0x0D), 0x01) << "flag set, output not yet active";
    for (int i = 0; i < 5; ++i) {
        r.step();
        EXPECT_FALSE(r.cpu.irq_line);
    }
    EXPECT_EQ(r.read(0x0D), 0x00);
}

TEST(CiaInterrupts, AcknowledgeReleasesTheLineAtTheNextStep) {
    Cia1Rig r;
    r.set_latch_a(0x0005);
    r.write(0x0D, 0x81);
    r.write(0x0E, 0x09);
    r.step(2 + 5 + 1);
    EXPECT_TRUE(r.cpu.irq_line);
    EXPECT_TRUE(r.cia.interrupt_asserted());
    EXPECT_EQ(r.read(0x0D), 0x81);
    EXPECT_FALSE(r.cia.interrupt_asserted());
    EXPECT_TRUE(r.cpu.irq_line) << "the line changes only at the next step";
    r.step();
    EXPECT_FALSE(r.cpu.irq_line);
}

TEST(CiaInterrupts, MaskWriteTwoCyclesAfterAnAcknowledgeCancelsASourceRaisedInBetween) {
    Cia1Rig r;
    r.set_latch_a(0x0020);
    r.write(0x0D, 0x81);
    r.write(0x0E, 0x01);
    r.step(2 + 0x20 - 1);  // the cycle before the first underflow
    r.read(0x0D);          // acknowledge in cycle a
    r.step();              // a+1: underflow, the source is raised
    EXPECT_TRUE(r.state().icr_flags & kIcrTimerA);
    EXPECT_FALSE(r.cpu.irq_line);
    r.step();              // a+2: asserted, hold-off = 1
    EXPECT_TRUE(r.cpu.irq_line);
    EXPECT_EQ(r.state().hold_off, 1);
    r.write(0x0D, 0x81);   // source stays enabled
    r.step();
    EXPECT_FALSE(r.cpu.irq_line);
    EXPECT_TRUE(r.state().icr_flags & kIcrTimerA) << "the flag stays set";
    r.step(5);
    EXPECT_FALSE(r.cpu.irq_line) << "nothing re-asserts it";
    r.write(0x0D, 0x81);   // a later mask write finds it pending with nothing asserted
    r.step();
    EXPECT_TRUE(r.cpu.irq_line);
}

TEST(CiaInterrupts, EnablingAPendingSourceAssertsAtTheNextStep) {
    Cia1Rig r;
    r.set_latch_a(0x0003);
    r.write(0x0E, 0x09);
    r.step(6);
    EXPECT_FALSE(r.cpu.irq_line) << "masked";
    r.write(0x0D, 0x81);
    EXPECT_FALSE(r.cpu.irq_line);
    r.step();
    EXPECT_TRUE(r.cpu.irq_line);
    EXPECT_EQ(r.read(0x0D), 0x81);
    r.write(0x0D, 0x01);   // clear the mask bit: other bits keep theirs
    EXPECT_EQ(r.state().icr_mask, 0x00);
}

TEST(CiaInterrupts, Cia2DrivesNmiAndCia1DrivesIrq) {
    Cia2Rig r2;
    r2.set_latch_a(0x0002);
    r2.write(0x0D, 0x81);
    r2.write(0x0E, 0x09);
    r2.step(2 + 2 + 1);
    EXPECT_TRUE(r2.cpu.nmi_line);
    EXPECT_FALSE(r2.cpu.irq_line);
}

TEST(CiaFlag, AFallingFlagEdgeRaisesTheFlagSource) {
    Cia1Rig r;
    r.write(0x0D, 0x90);
    r.cia.set_flag_line(true);
    EXPECT_EQ(r.state().icr_flags, 0);
    r.cia.set_flag_line(false);
    r.cia.set_flag_line(true);
    EXPECT_EQ(r.state().icr_flags, kIcrFlag);
    EXPECT_FALSE(r.cpu.irq_line);
    r.step();
    EXPECT_TRUE(r.cpu.irq_line);
    r.cia.set_flag_line(false);
    r.cia.set_flag_line(false);  // no second edge while held low
    EXPECT_EQ(r.read(0x0D), 0x90);
    EXPECT_EQ(r.read(0x0D), 0x00);
}
