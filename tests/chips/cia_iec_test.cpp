#include <gtest/gtest.h>

#include <vector>

#include "chips/cia_test_rig.h"
#include "core/drive/iec_bus.h"
#include "drive/iec_fake_device.h"

using vantrel::test::Cia2Rig;
using vantrel::test::FakeIecDevice;
using vantrel::test::lines;

namespace {

// CIA 2 on a bus, stepped in the master clock's order: the chip, then the
// bus's events and its devices; the processor's accesses come after.
struct SerialMachine {
    uint64_t cycle = 0;
    Cpu6510 cpu;
    Cia2 cia;
    IecBus bus;
    FakeIecDevice drive;

    explicit SerialMachine(bool lockstep = false) : drive(lockstep) {
        cia.cpu = &cpu;
        cia.iec_bus = &bus;
        cia.reset();
        bus.clock = &cycle;
        bus.attach_device(&drive);
        drive.bus = &bus;
        drive.slot = 0;
    }
    void peripherals() {
        ++cycle;
        cia.pending_cycles += 1;
        cia.emulate();
        bus.process_events_until(bus.now());
        for (IIecDevice* device : bus.devices) {
            if (!device) continue;
            if (device->iec_uses_lockstep()) {
                for (int i = 0; i < device->iec_clock_multiplier(); ++i) device->iec_tick();
            } else {
                device->iec_execute_until(bus.now());
                device->iec_tick();
            }
        }
    }
    void end_cycle() { bus.sync_to_cycle(cycle); }
    // A byte on DATA, most significant bit first, with a CLK pulse per bit
    // through the free slot 0: low then high, or high then low.
    void clock_byte_in(uint8_t value, bool high_first) {
        for (int bit = 7; bit >= 0; --bit) {
            const uint8_t data = (value >> bit) & 1;
            bus.set_drive_output(0, lines(1, high_first ? 1 : 0, data), 0);
            peripherals();
            bus.set_drive_output(0, lines(1, high_first ? 0 : 1, data), 0);
            peripherals();
        }
    }
};

}  // namespace

TEST(Cia2Bus, OutputBitsPullTheirLinesAndOnlyChangesAreSent) {
    SerialMachine m(true);
    // With a lockstep device on the bus every change the machine sends runs
    // all devices to its cycle; the observer counts the changes sent.
    FakeIecDevice observer;
    m.bus.attach_device(&observer);
    m.cia.write_register(2, 0x3F);
    EXPECT_EQ(observer.executed_to.size(), 1u) << "latch $FF: making bits 3-5 outputs pulls all three";
    EXPECT_EQ(m.bus.bus_lines, lines(0, 0, 0));
    m.cia.write_register(0, 0x08);
    EXPECT_EQ(m.bus.bus_lines, lines(0, 1, 1));
    EXPECT_EQ(m.cia.bus_output, 0x06);
    m.cia.write_register(0, 0x08);
    m.cia.write_register(0, 0x0B);  // VIC bank bits: same lines
    m.cia.write_register(1, 0x00);
    m.cia.write_register(3, 0xFF);
    EXPECT_EQ(observer.executed_to.size(), 2u);
    EXPECT_EQ(m.drive.atn_changes, (std::vector<bool>{false}));
    EXPECT_EQ(m.cia.port_a_data(), 0x0B);
    EXPECT_EQ(m.cia.port_a_ddr(), 0x3F);
}

TEST(Cia2Bus, PortAReadsTheWiredAndOfClkAndDataAboveItsOwnBits) {
    SerialMachine m;
    m.cia.write_register(2, 0x3F);
    m.cia.write_register(0, 0x07);  // bank bits, all lines released
    EXPECT_EQ(m.cia.read_register(0), 0xC7);
    m.drive.output = lines(1, 1, 0);
    m.bus.set_drive_output(0, m.drive.output, 0);
    EXPECT_EQ(m.cia.read_register(0), 0x47);
    m.cia.write_register(0, 0x17);  // the machine pulls CLK itself
    EXPECT_EQ(m.cia.read_register(0), 0x17);
}

TEST(Cia2Bus, ResetForgetsTheLinesSentWithoutTellingTheBus) {
    SerialMachine m;
    m.cia.write_register(2, 0x3F);
    m.cia.write_register(0, 0x08);
    m.cia.reset();
    EXPECT_EQ(m.cia.bus_output, 7);
    EXPECT_EQ(m.bus.c64_output, lines(0, 1, 1)) << "the bus still holds ATN";
    m.cia.write_register(2, 0x00);  // computes all released, as remembered: nothing sent
    EXPECT_EQ(m.bus.c64_output, lines(0, 1, 1));
    m.cia.write_register(2, 0x10);  // latch $FF: CLK pulled, the whole set goes out
    EXPECT_EQ(m.bus.c64_output, lines(1, 0, 1));
}

TEST(Cia2Bus, AScriptedDeviceChangeIsSeenInPortAReadsFromItsCycle) {
    SerialMachine m;
    m.drive.script[100] = lines(1, 1, 0);
    m.drive.script[150] = lines(1, 0, 0);
    m.drive.script[151] = lines(1, 0, 1);
    std::vector<uint8_t> reads(200);
    for (uint64_t c = 1; c < reads.size(); ++c) {
        m.peripherals();
        reads[c] = m.cia.read_register(0) & 0xC0;
        m.end_cycle();
    }
    EXPECT_EQ(reads[99], 0xC0);
    EXPECT_EQ(reads[100], 0x40);
    EXPECT_EQ(reads[149], 0x40);
    EXPECT_EQ(reads[150], 0x00);
    EXPECT_EQ(reads[151], 0x80);
    EXPECT_EQ(reads[199], 0x80);
}

TEST(Cia2Bus, PortBReadsWithTheFlagInterruptEnabledPulseFlag) {
    Cia2Rig r;
    EXPECT_EQ(r.read(1), 0xFF);
    EXPECT_EQ(r.state().icr_flags, 0) << "FLAG not enabled";
    r.write(0x0D, 0x90);
    r.read(1);
    EXPECT_EQ(r.state().icr_flags, kIcrFlag);
    EXPECT_FALSE(r.cpu.nmi_line);
    r.step();
    EXPECT_TRUE(r.cpu.nmi_line);
    EXPECT_EQ(r.read(0x0D), 0x90);
    r.step();
    EXPECT_FALSE(r.cpu.nmi_line);
    r.read(1);
    r.step();
    EXPECT_TRUE(r.cpu.nmi_line) << "each read adds the source again";
}

TEST(Cia2Serial, OutputModeHandsTheByteToDrivesAndClocksItOutOnClkAndData) {
    SerialMachine m;
    FakeIecDevice other;
    m.bus.attach_device(&other);
    m.drive.accepts_fast_serial = true;
    m.cia.write_register(4, 3);
    m.cia.write_register(5, 0);
    m.cia.write_register(0x0D, 0x88);
    m.cia.write_register(0x0E, 0x41);  // start timer A, serial out
    m.cia.write_register(0x0C, 0xA5);
    EXPECT_EQ(m.drive.fast_bytes, (std::vector<uint8_t>{0xA5}));
    EXPECT_TRUE(other.fast_bytes.empty());

    uint8_t byte = 0;
    int bits = 0;
    int serial_flag_cycle = 0, clk_low_cycle = 0, clk_back_cycle = 0;
    uint8_t prev_clk = 1;
    for (int c = 1; c <= 80; ++c) {
        m.peripherals();
        const IecLines l = m.bus.bus_lines;
        if (prev_clk == 0 && l.clk == 1) {
            byte = uint8_t((byte << 1) | l.data);
            ++bits;
            if (bits == 8) clk_back_cycle = 0;
        }
        if (prev_clk == 1 && l.clk == 0 && clk_low_cycle == 0) clk_low_cycle = c;
        if (bits == 8 && l.clk == 1 && clk_back_cycle == 0) clk_back_cycle = c;
        prev_clk = l.clk;
        if (!serial_flag_cycle && (m.cia.state().icr_flags & kIcrSerial)) serial_flag_cycle = c;
        m.end_cycle();
    }
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(byte, 0xA5);
    // Timer A underflows every 4 cycles from cycle 5; the 15th underflow
    // shifts the last bit out, the interrupt follows two steps later.
    EXPECT_EQ(clk_low_cycle, 5);
    EXPECT_EQ(serial_flag_cycle, 5 + 14 * 4 + 2);
    EXPECT_EQ(clk_back_cycle, 5 + 15 * 4);
    EXPECT_TRUE(m.cpu.nmi_line);
    EXPECT_FALSE(m.cia.state().transmitting);
}

TEST(Cia2Serial, InputModeShiftsDataInOnRisingClkEdges) {
    SerialMachine m;
    m.bus.devices[0] = nullptr;  // drive the lines through the free slot
    m.cia.write_register(0x0D, 0x88);
    const uint8_t value = 0x3C;
    m.clock_byte_in(value, false);
    EXPECT_EQ(m.cia.read_register(0x0C), value);
    EXPECT_EQ(m.cia.state().icr_flags, 0);
    m.peripherals();
    m.peripherals();
    EXPECT_EQ(m.cia.state().icr_flags, kIcrSerial);
    m.peripherals();
    EXPECT_TRUE(m.cpu.nmi_line);
}

// The lines are sampled again only when the bus changed, so whatever else
// changes what a sample takes must make the next cycle sample: here the
// switch from output to input mode while CLK was already held low, which
// the first release must then count as a rising edge.
TEST(Cia2Serial, InputModeEnteredWithClkLowCountsItsFirstRelease) {
    SerialMachine m;
    m.bus.devices[0] = nullptr;  // drive the lines through the free slot
    m.cia.write_register(0x0E, 0x40);
    m.peripherals();
    m.bus.set_drive_output(0, lines(1, 0, 1), 0);
    m.peripherals();
    m.cia.write_register(0x0E, 0x00);
    m.peripherals();
    const uint8_t value = 0xC5;
    m.clock_byte_in(value, true);
    EXPECT_EQ(m.cia.read_register(0x0C), value);
}

TEST(Cia2Serial, CntEdgesNeverClockTheTimers) {
    Cia2Rig r;
    r.set_latch_a(0x0010);
    r.write(0x0E, 0x21);  // count CNT edges
    for (int i = 0; i < 10; ++i) {
        r.cia.set_cnt_line(false);
        r.cia.set_cnt_line(true);
        r.step();
    }
    EXPECT_EQ(r.state().timer_a.counter, 0x0010);
    EXPECT_EQ(r.read(0x0E) & kCraCountCnt, kCraCountCnt);
}
