/*
 * Checks a VIA chip model by writing and reading its registers, ticking it one cycle at a time and
 * reading its public fields. Each test builds a ViaRig, whose callback records every interrupt
 * level the chip reports, so a test can count recomputations as well as check the final level. The
 * timer tests fix exact cycle numbers: a flag in cycle latch + 1, then every latch + 2 in free-run
 * or reload mode. The other tests cover edge flags cleared by port reads, CA2 and CB2 driven from
 * the PCR, what a reset keeps, and a state block of fixed size that round-trips.
 */
#include "core/drive/via6522.h"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A VIA whose callback records every level it reports.
struct ViaRig {
    Via6522 via;
    std::vector<bool> calls;
    // The callback is installed before reset() so that reset's own report is captured; clearing
    // `calls` afterwards lets every test start from an empty record.
    ViaRig() {
        via.irq_callback = [this](bool level) { calls.push_back(level); };
        via.reset();
        calls.clear();
    }
    // Low byte first, then high. The tests count cycles from the first tick after the high-byte
    // write.
    void start_t1(uint16_t latch) {
        via.write(Via6522::kT1CounterLow, uint8_t(latch & 0xFF));
        via.write(Via6522::kT1CounterHigh, uint8_t(latch >> 8));
    }
    // The 1-based cycles (out of `cycles`) in which the T1 flag rose.
    std::vector<int> t1_flag_cycles(int cycles, bool clear_each = true) {
        std::vector<int> seen;
        for (int c = 1; c <= cycles; ++c) {
            via.tick(1);
            if (via.ifr & Via6522::kIrqT1) {
                seen.push_back(c);
                if (clear_each) via.write(Via6522::kIfr, Via6522::kIrqT1);
            }
        }
        return seen;
    }
};

TEST(Via6522, OneShotT1FlagsInCycleLatchPlusOneThenStopsAtFFFF) {
    ViaRig rig;
    rig.via.write(Via6522::kIer, 0x80 | Via6522::kIrqT1);
    rig.start_t1(3);
    // Latch 3: three ticks leave the flag clear and the fourth sets it. IFR bit 7 is set as well,
    // because T1 is enabled in IER.
    rig.via.tick(3);
    EXPECT_FALSE(rig.via.ifr & Via6522::kIrqT1);
    rig.via.tick(1);
    EXPECT_EQ(rig.via.ifr, Via6522::kIrqT1 | Via6522::kIrqAny);
    EXPECT_TRUE(rig.via.irq_output);
    // Ten more ticks show the one-shot has stopped with the counter's high byte at $FF, not
    // reloaded.
    rig.via.tick(10);
    EXPECT_EQ(rig.via.read(Via6522::kT1CounterHigh), 0xFF);
    EXPECT_FALSE(rig.via.t1_running);
    // Reading the counter's low byte clears the flag and drops the interrupt.
    EXPECT_EQ(rig.via.read(Via6522::kT1CounterLow), 0xFF);
    EXPECT_EQ(rig.via.ifr, 0);
    EXPECT_FALSE(rig.via.irq_output);
    EXPECT_FALSE(rig.calls.back());
}

TEST(Via6522, FreeRunT1FlagsEveryLatchPlusTwoAndTogglesPb7) {
    // Example, n = 5: flags come in cycles 6, 13 and 20. The first comes after n + 1 cycles, and
    // each later one after n + 2.
    for (uint16_t n : {uint16_t(2), uint16_t(5), uint16_t(40)}) {
        ViaRig rig;
        rig.via.write(Via6522::kDdrb, 0x80);
        rig.via.write(Via6522::kAcr, Via6522::kAcrT1FreeRun | Via6522::kAcrT1Pb7);
        rig.start_t1(n);
        EXPECT_FALSE(rig.via.orb & 0x80) << "PB7 goes low at the write";
        std::vector<bool> pb7;
        std::vector<int> flags;
        for (int c = 1; c <= 3 * n + 5; ++c) {
            rig.via.tick(1);
            if (rig.via.ifr & Via6522::kIrqT1) {
                flags.push_back(c);
                pb7.push_back((rig.via.read(Via6522::kOrb) & 0x80) != 0);
                // Reading T1's low byte clears the flag, so the next underflow shows as a new
                // rise.
                rig.via.read(Via6522::kT1CounterLow);
            }
        }
        EXPECT_EQ(flags, (std::vector<int>{n + 1, 2 * n + 3, 3 * n + 5})) << n;
        EXPECT_EQ(pb7, (std::vector<bool>{true, false, true})) << n;
    }
}

TEST(Via6522, OneShotT1SetsPb7HighAtUnderflow) {
    ViaRig rig;
    rig.via.write(Via6522::kDdrb, 0x80);
    rig.via.write(Via6522::kAcr, Via6522::kAcrT1Pb7);
    rig.start_t1(4);
    // Latch 4 gives one flag, in cycle 5, and no second one in the remaining 25 cycles. PB7 is
    // left high.
    EXPECT_EQ(rig.t1_flag_cycles(30), std::vector<int>{5});
    EXPECT_TRUE(rig.via.orb & 0x80);
}

TEST(Via6522, LatchFFFFNeverSetsAFlag) {
    // In both modes no flag appears within 70,000 cycles. t1_running stays true only in free-run
    // mode.
    for (uint8_t acr : {uint8_t(0), Via6522::kAcrT1FreeRun}) {
        ViaRig rig;
        rig.via.write(Via6522::kAcr, acr);
        rig.start_t1(0xFFFF);
        EXPECT_TRUE(rig.t1_flag_cycles(70000).empty()) << int(acr);
        EXPECT_EQ(rig.via.t1_running, acr != 0);
    }
}

TEST(Via6522, T2OneShotAndReloadMode) {
    ViaRig rig;
    rig.via.write(Via6522::kT2Low, 3);
    rig.via.write(Via6522::kT2High, 0);
    rig.via.tick(3);
    EXPECT_FALSE(rig.via.ifr & Via6522::kIrqT2);
    rig.via.tick(1);
    EXPECT_TRUE(rig.via.ifr & Via6522::kIrqT2);
    // Reading T2's low byte clears the flag before the one-shot is checked for a second underflow.
    rig.via.read(Via6522::kT2Low);
    rig.via.tick(20);
    EXPECT_FALSE(rig.via.ifr & Via6522::kIrqT2) << "one-shot T2 stops after its first underflow";

    ViaRig reload;
    reload.via.write(Via6522::kAcr, Via6522::kAcrT2Reload);
    reload.via.write(Via6522::kT2Low, 3);
    reload.via.write(Via6522::kT2High, 0);
    int flags = 0;
    // 4 + 2 * 5 = 14 cycles leave room for a first flag in cycle 4 and two more at 5-cycle
    // spacing, counted as 3.
    for (int c = 1; c <= 4 + 2 * 5; ++c) {
        reload.via.tick(1);
        if (reload.via.ifr & Via6522::kIrqT2) {
            ++flags;
            reload.via.read(Via6522::kT2Low);
        }
    }
    EXPECT_EQ(flags, 3);
}

TEST(Via6522, PortReadsClearTheirEdgeFlagsAndWritesClearNothing) {
    ViaRig rig;
    rig.via.ifr = Via6522::kIrqCa1 | Via6522::kIrqCa2 | Via6522::kIrqCb1 | Via6522::kIrqCb2;
    // All four edge flags (0x1B) survive writes to ORB, ORA and the ORA without handshake.
    for (uint8_t reg : {Via6522::kOrb, Via6522::kOra, Via6522::kOraNoHandshake}) rig.via.write(reg, 0x55);
    EXPECT_EQ(rig.via.ifr & 0x7F, 0x1B);
    // Reading port A without handshake still clears CA1 and CA2. Reading ORB then clears CB1 and
    // CB2, which leaves IFR at 0 with bit 7 included.
    rig.via.read(Via6522::kOraNoHandshake);
    EXPECT_EQ(rig.via.ifr & 0x7F, Via6522::kIrqCb1 | Via6522::kIrqCb2);
    rig.via.read(Via6522::kOrb);
    EXPECT_EQ(rig.via.ifr, 0);
}

TEST(Via6522, IerAndIfrWritesRecomputeWithACallbackEveryTime) {
    ViaRig rig;
    // IER reads with bit 7 set even when nothing is enabled. A write with bit 7 set enables the
    // given bits, and a write with bit 7 clear disables them.
    EXPECT_EQ(rig.via.read(Via6522::kIer), 0x80);
    rig.via.write(Via6522::kIer, 0x80 | Via6522::kIrqCa1 | Via6522::kIrqT2);
    EXPECT_EQ(rig.via.read(Via6522::kIer), 0x80 | Via6522::kIrqCa1 | Via6522::kIrqT2);
    rig.via.set_ca1(false);  // PCR 0: the falling edge is active
    EXPECT_TRUE(rig.via.irq_output);
    rig.via.write(Via6522::kIer, Via6522::kIrqT2);  // clears T2's enable only
    EXPECT_TRUE(rig.via.irq_output);
    rig.via.write(Via6522::kIfr, 0x7F);
    EXPECT_FALSE(rig.via.irq_output);
    EXPECT_EQ(rig.via.ifr, 0);
    // Enable, edge, disable, IFR write: four recomputations, level unchanged by the last.
    EXPECT_EQ(rig.calls, (std::vector<bool>{false, true, true, false}));
    rig.via.write(Via6522::kIfr, 0x7F);
    // A second IFR write that changes nothing still reports a level, giving a fifth call.
    EXPECT_EQ(rig.calls.size(), 5u);
}

TEST(Via6522, EdgeInputsFollowThePcrAndLatchThePorts) {
    ViaRig rig;
    rig.via.port_a_pins = 0x12;
    // Only the high nibble is output. The latch read below still returns the captured pins, not
    // ORA's $A0 in those bits.
    rig.via.write(Via6522::kDdra, 0xF0);
    rig.via.write(Via6522::kOra, 0xA0);
    rig.via.write(Via6522::kAcr, Via6522::kAcrLatchA);
    EXPECT_EQ(rig.via.port_a_latch, 0x12) << "enabling the latch captures PA";
    rig.via.port_a_pins = 0x34;
    EXPECT_EQ(rig.via.read(Via6522::kOra), 0x12) << "the latch is returned, output bits included";
    rig.via.set_ca1(false);
    EXPECT_EQ(rig.via.port_a_latch, 0x34);
    EXPECT_TRUE(rig.via.ifr & Via6522::kIrqCa1);
    rig.via.read(Via6522::kOra);
    // The same level twice is no edge, and the flag cleared by the ORA read stays clear.
    rig.via.set_ca1(false);
    EXPECT_FALSE(rig.via.ifr & Via6522::kIrqCa1) << "no change, no edge";
    rig.via.set_ca1(true);
    EXPECT_FALSE(rig.via.ifr & Via6522::kIrqCa1) << "rising edge inactive with PCR bit 0 clear";

    rig.via.write(Via6522::kPcr, Via6522::kPcrCb1Rising);
    rig.via.set_cb1(false);
    EXPECT_FALSE(rig.via.ifr & Via6522::kIrqCb1);
    rig.via.set_cb1(true);
    EXPECT_TRUE(rig.via.ifr & Via6522::kIrqCb1);
}

TEST(Via6522, PcrManualModesDriveCa2AndCb2) {
    ViaRig rig;
    // Each nibble's bits 1 to 3 are the control: 6 drives the line low and 7 drives it high. With
    // 0x02, CA2's control is 1, which leaves the output as it was.
    rig.via.write(Via6522::kPcr, 0xCC);  // CA2 and CB2 control 6: low
    EXPECT_FALSE(rig.via.ca2_output);
    EXPECT_FALSE(rig.via.cb2_output);
    rig.via.write(Via6522::kPcr, 0x02);  // other modes leave the outputs
    EXPECT_FALSE(rig.via.ca2_output);
    rig.via.write(Via6522::kPcr, 0xEE);  // control 7: high
    EXPECT_TRUE(rig.via.ca2_output);
    EXPECT_TRUE(rig.via.cb2_output);
}

// RES clears the ports and the control and interrupt registers; timers,
// their latches and the shift register run on with what they held.
TEST(Via6522, ResetClearsPortsAndControlButKeepsTimers) {
    // A VIA that has never been reset already starts with ORA and ORB at 0.
    Via6522 fresh;
    EXPECT_EQ(fresh.ora, 0);
    EXPECT_EQ(fresh.orb, 0);

    ViaRig rig;
    for (const uint8_t reg : {Via6522::kOrb, Via6522::kOra, Via6522::kDdrb, Via6522::kDdra}) rig.via.write(reg, 0xA5);
    rig.via.write(Via6522::kAcr, Via6522::kAcrT1FreeRun | Via6522::kAcrLatchA);
    rig.via.write(Via6522::kPcr, 0xEE);
    rig.via.write(Via6522::kIer, 0x80 | Via6522::kIrqT1 | Via6522::kIrqCa1);
    rig.via.write(Via6522::kSr, 0x3C);
    rig.start_t1(0x1234);
    rig.via.write(Via6522::kT2Low, 0x78);
    rig.via.write(Via6522::kT2High, 0x56);
    rig.via.tick(0x10);
    rig.via.set_ca1(false);
    ASSERT_TRUE(rig.via.irq_output);

    // Only reset's report remains, which must be a single low level.
    rig.calls.clear();
    rig.via.reset();
    EXPECT_FALSE(rig.via.irq_output);
    EXPECT_EQ(rig.calls, std::vector<bool>{false});
    // With DDRA clear port A reads its pins; ORA itself must be 0 for the
    // outputs to read 0 once the direction is set again.
    rig.via.port_a_pins = rig.via.port_b_pins = 0;
    for (const uint8_t reg : {Via6522::kOrb, Via6522::kOra, Via6522::kDdrb, Via6522::kDdra, Via6522::kAcr,
                              Via6522::kPcr, Via6522::kIfr}) {
        EXPECT_EQ(rig.via.read(reg), 0) << "register " << int(reg);
    }
    EXPECT_EQ(rig.via.read(Via6522::kIer), 0x80);
    EXPECT_EQ(rig.via.ora, 0);
    EXPECT_EQ(rig.via.orb, 0);

    EXPECT_EQ(rig.via.read(Via6522::kT1LatchLow), 0x34);
    EXPECT_EQ(rig.via.read(Via6522::kT1LatchHigh), 0x12);
    // The timers ran for 0x10 cycles before the reset and keep those counts.
    EXPECT_EQ(rig.via.t1_counter, 0x1234 - 0x10);
    EXPECT_EQ(rig.via.t2_counter, 0x5678 - 0x10);
    EXPECT_EQ(rig.via.t2_latch, 0x5678);
    EXPECT_EQ(rig.via.sr, 0x3C);
    // The counters run on, and their flags stay away from the processor.
    rig.via.tick(1);
    EXPECT_EQ(rig.via.t1_counter, 0x1234 - 0x11);
    // T1 reaches underflow and sets its flag, but irq_output stays low because the reset cleared
    // IER.
    rig.via.tick(0x1234);
    EXPECT_TRUE(rig.via.ifr & Via6522::kIrqT1);
    EXPECT_FALSE(rig.via.irq_output);
}

TEST(Via6522, StateBlockRoundTripsIn29Bytes) {
    ViaRig rig;
    rig.via.write(Via6522::kDdrb, 0x1F);
    rig.via.write(Via6522::kAcr, Via6522::kAcrT1FreeRun);
    rig.via.write(Via6522::kPcr, 0xEC);
    rig.start_t1(0x1234);
    rig.via.tick(17);
    rig.via.write(Via6522::kIer, 0x80 | Via6522::kIrqCa1);
    rig.via.set_ca1(false);
    std::ostringstream first;
    // kStateSize is 29 bytes. Loading restores irq_output and reports it through the callback, and
    // saving again reproduces the same bytes.
    ASSERT_TRUE(rig.via.save_state(first));
    ASSERT_EQ(first.str().size(), Via6522::kStateSize);

    ViaRig copy;
    std::istringstream in(first.str());
    ASSERT_TRUE(copy.via.load_state(in));
    EXPECT_TRUE(copy.via.irq_output);
    EXPECT_TRUE(copy.calls.back());
    std::ostringstream second;
    copy.via.save_state(second);
    EXPECT_EQ(second.str(), first.str());

    // A block cut to 20 bytes must make load_state fail.
    std::istringstream short_block(first.str().substr(0, 20));
    EXPECT_FALSE(copy.via.load_state(short_block));
}

TEST(Via6522, LoadedIfrBit7WithoutAnEnabledFlagIsInactive) {
    ViaRig rig;
    std::ostringstream out;
    rig.via.save_state(out);
    std::string block = out.str();
    // In the state block byte 21 holds IFR and byte 22 holds IER. T2 is flagged but only CA1 is
    // enabled.
    block[21] = char(0x80 | Via6522::kIrqT2);  // IFR
    block[22] = char(Via6522::kIrqCa1);        // IER
    std::istringstream in(block);
    ASSERT_TRUE(rig.via.load_state(in));
    EXPECT_FALSE(rig.via.irq_output);
    // IFR bit 7 is dropped on load, and the single callback reports the line inactive.
    EXPECT_EQ(rig.via.ifr, Via6522::kIrqT2);
    EXPECT_EQ(rig.calls, std::vector<bool>{false});
}

}  // namespace
