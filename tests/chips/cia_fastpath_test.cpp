/*
 * Checks that the CIA's idle-timer shortcut, where emulate() returns 0 for cycles it skips, leaves
 * the chip exactly as full per-cycle stepping would. Each test builds twin chips, each with its
 * own processor, and drives them all with one random Op sequence. After every cycle it compares
 * register reads, the complete CiaState, the interrupt line and, on CIA 2, the IEC bus lines. The
 * order in each cycle matters: first the clock, then the step, then the random traffic, then the
 * comparisons.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "chips/cia_test_rig.h"
#include "core/drive/iec_bus.h"

// The idle-timer shortcut against full steps: chips get the same random
// register traffic, one with the shortcut, one without and one stepped by
// tick() (the shortcut's idle runs counted down inline), and must agree on
// every bit of state and on the interrupt line after every cycle.

namespace {

// The one random source of these tests; VANTREL_TEST_SEED replays a run.
class TestRandom {
public:
    // The seed is read once and used to seed the engine, so the same seed replays the same
    // traffic.
    TestRandom() : seed_(read_seed()), engine_(seed_) {}
    uint64_t seed() const { return seed_; }
    // Takes the engine output modulo n, so n must be non-zero.
    uint32_t below(uint32_t n) { return uint32_t(engine_() % n); }
    bool one_in(uint32_t n) { return below(n) == 0; }
    uint8_t byte() { return uint8_t(engine_()); }

private:
    // strtoull with base 0 accepts decimal, or hex with a 0x prefix. An unset or empty variable
    // falls back to the built-in seed.
    static uint64_t read_seed() {
        const char* text = std::getenv("VANTREL_TEST_SEED");
        return text && *text ? std::strtoull(text, nullptr, 0) : 0x6526C1A5ull;
    }
    uint64_t seed_;
    std::mt19937_64 engine_;
};

// Control register A is biased toward running timers: start is set four times in five, and serial
// out one in eight.
uint8_t random_cra(TestRandom& rnd) {
    uint8_t v = 0;
    if (!rnd.one_in(5)) v |= kCrStart;
    if (rnd.one_in(3)) v |= kCrForceLoad;
    if (rnd.one_in(3)) v |= kCrOneShot;
    if (rnd.one_in(10)) v |= kCrPortBOn;
    if (rnd.one_in(2)) v |= kCrToggle;
    if (rnd.one_in(20)) v |= kCraCountCnt;
    if (rnd.one_in(8)) v |= kCraSerialOut;
    if (rnd.one_in(2)) v |= kCraTod50Hz;
    return v;
}

uint8_t random_crb(TestRandom& rnd) {
    uint8_t v = 0;
    if (!rnd.one_in(5)) v |= kCrStart;
    if (rnd.one_in(3)) v |= kCrForceLoad;
    if (rnd.one_in(3)) v |= kCrOneShot;
    if (rnd.one_in(10)) v |= kCrPortBOn;
    if (rnd.one_in(2)) v |= kCrToggle;
    // Weighted choice of the count-mode value: 0 six times in ten, 2 twice, and 3 and 1 once each.
    static constexpr uint8_t kModes[] = {0, 0, 0, 0, 0, 0, 2, 2, 3, 1};
    v |= uint8_t(kModes[rnd.below(10)] << kCrbCountShift);
    if (rnd.one_in(5)) v |= kCrbAlarm;
    return v;
}

// Latches are mostly long, so the shortcut gets long idle stretches, with
// short ones mixed in to keep underflows, cascades and serial shifts coming.
uint8_t random_latch_high(TestRandom& rnd) { return rnd.one_in(3) ? 0 : rnd.byte(); }

// The meaning of value depends on kind: the byte written, 1 when a Flag op pulls the line low, or
// the number of extra cycles (1 to 3).
struct Op {
    enum Kind { None, Write, Read, TodTick, Flag, ExtraCycles } kind = None;
    uint8_t reg = 0;
    uint8_t value = 0;
};

// Out of 1000 rolls: 960 give no op, 4 a time-of-day tick, 3 a flag change, 2 extra cycles, 11
// reads and 20 writes.
Op random_op(TestRandom& rnd, bool flag_low) {
    Op op;
    const uint32_t roll = rnd.below(1000);
    if (roll < 960) return op;  // most cycles carry no traffic
    if (roll < 964) return Op{Op::TodTick};
    // The caller toggles flag_low after each Flag op, so successive Flag ops alternate the line.
    if (roll < 967) return Op{Op::Flag, 0, uint8_t(flag_low ? 1 : 0)};
    if (roll < 969) return Op{Op::ExtraCycles, 0, uint8_t(1 + rnd.below(3))};
    if (roll < 980) {
        op.kind = Op::Read;
        op.reg = uint8_t(rnd.below(16));
        return op;
    }
    op.kind = Op::Write;
    op.reg = uint8_t(rnd.below(16));
    switch (op.reg) {
    // The latch high bytes at registers 5 and 7 are zero one time in three and otherwise any byte.
    case 0x5:
    case 0x7: op.value = random_latch_high(rnd); break;
    // Any byte here, so both the set and the clear form of the mask write occur.
    case 0xD: op.value = rnd.byte(); break;
    case 0xE: op.value = random_cra(rnd); break;
    case 0xF: op.value = random_crb(rnd); break;
    default: op.value = rnd.byte(); break;
    }
    return op;
}

// The chip is pointed at its twin's processor before reset(), and fast_path_enabled is set only
// after the reset.
template <typename Chip>
struct Twin {
    Cpu6510 cpu;
    Chip cia;
    Twin(bool fast) {
        cia.cpu = &cpu;
        cia.reset();
        cia.fast_path_enabled = fast;
    }
};

// Only Read ops write through read_result, so for every other kind the caller's zero stays in
// place and compares equal.
template <typename Chip>
void apply(Twin<Chip>& t, const Op& op, uint8_t* read_result) {
    switch (op.kind) {
    case Op::Write: t.cia.write_register(op.reg, op.value); break;
    case Op::Read: *read_result = t.cia.read_register(op.reg); break;
    case Op::TodTick: t.cia.tod_tick(); break;
    case Op::Flag:
        // CIA 1 gets a level from op.value through set_flag_line. CIA 2 only takes an edge,
        // whatever the value.
        if constexpr (std::is_same_v<Chip, Cia1>) {
            t.cia.set_flag_line(op.value == 0);
        } else {
            t.cia.set_flag_edge();
        }
        break;
    // This raises pending_cycles above the one cycle the loop adds, so the next emulate() has more
    // than a single cycle to catch up on.
    case Op::ExtraCycles: t.cia.pending_cycles += op.value; break;
    case Op::None: break;
    }
}

}  // namespace

TEST(CiaFastPath, MatchesFullStepsUnderRandomRegisterTrafficOnCia1) {
    TestRandom rnd;
    SCOPED_TRACE("seed " + std::to_string(rnd.seed()));
    // `unwatched` is ticked too but looked at only through its registers and
    // now and then its whole state, so its idle runs count down unobserved.
    Twin<Cia1> fast(true), full(false), ticked(true), unwatched(true);
    constexpr int kCycles = 3'000'000;
    int shortcuts = 0;
    bool flag_low = false;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        // Every processor gets the same cycle count, so reads that depend on timing, such as the
        // polling streak, see identical gaps.
        fast.cpu.cycle_count = full.cpu.cycle_count = ticked.cpu.cycle_count = uint32_t(cycle);
        unwatched.cpu.cycle_count = uint32_t(cycle);
        fast.cia.pending_cycles += 1;
        full.cia.pending_cycles += 1;
        // Only the fast twin counts shortcuts. The full twin must report 1 from every emulate()
        // call.
        if (fast.cia.emulate() == 0) ++shortcuts;
        ASSERT_EQ(full.cia.emulate(), 1);
        ticked.cia.tick();
        unwatched.cia.tick();

        // The op is drawn once and applied to all four twins in the same order, so any difference
        // comes from how the chips were stepped.
        const Op op = random_op(rnd, flag_low);
        if (op.kind == Op::Flag) flag_low = !flag_low;
        uint8_t got_fast = 0, got_full = 0, got_ticked = 0, got_unwatched = 0;
        apply(fast, op, &got_fast);
        apply(full, op, &got_full);
        apply(ticked, op, &got_ticked);
        apply(unwatched, op, &got_unwatched);
        ASSERT_EQ(got_fast, got_full) << "read of register " << int(op.reg) << " at cycle " << cycle;
        ASSERT_EQ(got_ticked, got_full) << "read of register " << int(op.reg) << " at cycle " << cycle;
        ASSERT_EQ(got_unwatched, got_full) << "read of register " << int(op.reg) << " at cycle " << cycle;
        ASSERT_EQ(unwatched.cpu.irq_line, full.cpu.irq_line) << "unwatched IRQ differs at cycle " << cycle;
        // Once every 4099 cycles, starting with cycle 0, the saved block and the whole state of
        // the unwatched twin are compared.
        if (cycle % 4099 == 0) {
            std::ostringstream saved_unwatched, saved_full;
            unwatched.cia.save_state(saved_unwatched);
            full.cia.save_state(saved_full);
            ASSERT_EQ(saved_unwatched.str(), saved_full.str()) << "saved state differs at cycle " << cycle;
            ASSERT_TRUE(unwatched.cia.state() == full.cia.state()) << "unwatched state differs at cycle " << cycle;
        }
        ASSERT_TRUE(fast.cia.state() == full.cia.state()) << "state differs at cycle " << cycle;
        ASSERT_TRUE(ticked.cia.state() == full.cia.state()) << "ticked state differs at cycle " << cycle;
        ASSERT_EQ(fast.cpu.irq_line, full.cpu.irq_line) << "IRQ differs at cycle " << cycle;
        ASSERT_EQ(ticked.cpu.irq_line, full.cpu.irq_line) << "ticked IRQ differs at cycle " << cycle;
        ASSERT_EQ(fast.cia.polling_flag, full.cia.polling_flag);
    }
    // The comparison means something only if both paths ran a lot.
    EXPECT_GT(shortcuts, kCycles / 4);
    // The shortcut has to cover between a quarter and 95% of the cycles: more than 750,000 and
    // fewer than 2,850,000 of the 3,000,000.
    EXPECT_LT(shortcuts, kCycles - kCycles / 20);
}

// The same comparison on CIA 2, whose port A drives an IEC bus. Here the interrupt checked is NMI,
// and the bus lines must match as well.
TEST(CiaFastPath, MatchesFullStepsOnCia2WithSerialTrafficOnTheBus) {
    TestRandom rnd;
    SCOPED_TRACE("seed " + std::to_string(rnd.seed()));
    Twin<Cia2> fast(true), full(false), ticked(true);
    IecBus fast_bus, full_bus, ticked_bus;
    uint64_t cycle = 0;
    // All three buses read one shared cycle counter, which the loop advances before stepping the
    // chips.
    fast_bus.clock = full_bus.clock = ticked_bus.clock = &cycle;
    fast.cia.iec_bus = &fast_bus;
    full.cia.iec_bus = &full_bus;
    ticked.cia.iec_bus = &ticked_bus;
    constexpr int kCycles = 2'000'000;
    int shortcuts = 0;
    // One cycle in twelve, the same random CLK and DATA levels go into slot 0 of every bus. That
    // makes the serial input and port A reads see outside changes.
    IecLines other_party;  // a device-less slot drives CLK and DATA
    for (int i = 0; i < kCycles; ++i) {
        ++cycle;
        fast.cia.pending_cycles += 1;
        full.cia.pending_cycles += 1;
        if (fast.cia.emulate() == 0) ++shortcuts;
        full.cia.emulate();
        ticked.cia.tick();
        fast_bus.process_events_until(cycle);
        full_bus.process_events_until(cycle);
        ticked_bus.process_events_until(cycle);

        if (rnd.one_in(12)) {
            other_party.clk = uint8_t(rnd.below(2));
            other_party.data = uint8_t(rnd.below(2));
            fast_bus.set_drive_output(0, other_party, 0);
            full_bus.set_drive_output(0, other_party, 0);
            ticked_bus.set_drive_output(0, other_party, 0);
        }
        // flag_low is always false here, which is harmless because CIA 2 only takes a FLAG edge.
        const Op op = random_op(rnd, false);
        uint8_t got_fast = 0, got_full = 0, got_ticked = 0;
        apply(fast, op, &got_fast);
        apply(full, op, &got_full);
        apply(ticked, op, &got_ticked);
        // Each bus is synced after the processor ops, mirroring the end of a machine cycle.
        fast_bus.sync_to_cycle(cycle);
        full_bus.sync_to_cycle(cycle);
        ticked_bus.sync_to_cycle(cycle);

        ASSERT_EQ(got_fast, got_full) << "read of register " << int(op.reg) << " at cycle " << i;
        ASSERT_EQ(got_ticked, got_full) << "read of register " << int(op.reg) << " at cycle " << i;
        ASSERT_TRUE(fast.cia.state() == full.cia.state()) << "state differs at cycle " << i;
        ASSERT_TRUE(ticked.cia.state() == full.cia.state()) << "ticked state differs at cycle " << i;
        ASSERT_EQ(fast.cpu.nmi_line, full.cpu.nmi_line) << "NMI differs at cycle " << i;
        ASSERT_EQ(ticked.cpu.nmi_line, full.cpu.nmi_line) << "ticked NMI differs at cycle " << i;
        ASSERT_EQ(fast.cia.bus_output, full.cia.bus_output);
        ASSERT_EQ(ticked.cia.bus_output, full.cia.bus_output);
        ASSERT_EQ(fast_bus.bus_lines, full_bus.bus_lines);
        ASSERT_EQ(ticked_bus.bus_lines, full_bus.bus_lines);
    }
    // The bounds are 500,000 and 1,900,000 of the 2,000,000 cycles.
    EXPECT_GT(shortcuts, kCycles / 4);
    EXPECT_LT(shortcuts, kCycles - kCycles / 20);
}
