// The clock-port devices and the MMC64 / MMC Replay registers in front of them.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/machine/cartridge.h"
#include "core/machine/expansion_port.h"
#include "tests/machine/cartridge_fixture.h"

using cart_test::banked_rom;
using cart_test::CartridgeTest;
using Mode = CartridgeMode;
using Device = ClockPortDeviceType;

namespace {

// Unit tests for the cartridge clock port and its three emulated devices (RR-Net MK3 PacketPage,
// real-time clock, SilverSurfer serial FIFO), and for the MMC64 and MMC Replay registers that
// switch and move the port. Bus reads return a 16-bit value: bit 8 set means the cartridge drives
// the low byte, as built by drives(), and kNotDriven (0) means it drives nothing. The ClockPort
// fixture talks to the data-register handlers directly, while the Mmc tests go through the full
// cartridge read/write path.
constexpr uint16_t kNotDriven = 0;
// For example, drives(0x3D) is 0x013D, so a driven 0x00 (0x0100) can be told apart from
// kNotDriven.
uint16_t drives(uint8_t v) { return uint16_t(0x100 | v); }

// A cartridge whose clock port is on at $DE00 with the given device.
class ClockPort : public ::testing::Test {
protected:
    // Picks the device before enabling the port, so every test starts from that device's power-on
    // registers with the port switched on.
    void use(Device d) {
        cart.set_clockport_device_type(d);
        cart.clockport.enabled = true;
    }
    // Offsets are relative to $DE00, so these helpers only hit the window while base_select is
    // false.
    uint16_t read(uint8_t offset) { return cart.read_clockport_data_register(uint16_t(0xDE00 + offset)); }
    void write(uint8_t offset, uint8_t v) { cart.write_clockport_data_register(uint16_t(0xDE00 + offset), v); }

    Cartridge cart;
};

class Mmc : public CartridgeTest {};

}  // namespace

TEST(ClockPortNames, ExactCaseSensitiveNames) {
    EXPECT_EQ(clockport_device_type_to_string(Device::None), "none");
    EXPECT_EQ(clockport_device_type_to_string(Device::RrNetMk3), "rrnet_mk3");
    EXPECT_EQ(clockport_device_type_to_string(Device::Rtc), "rtc");
    EXPECT_EQ(clockport_device_type_to_string(Device::SilverSurfer), "silversurfer");
    // An enum value with no name maps to "none" rather than failing.
    EXPECT_EQ(clockport_device_type_to_string(Device(7)), "none");
    struct Case {
        const char* text;
        Device device;
    };
    // Parsing is exact and case-sensitive: "rrnet" is accepted as an alias, while a wrong case, a
    // trailing space or an empty string all give None.
    const Case cases[] = {
        {"rtc", Device::Rtc},        {"rrnet", Device::RrNetMk3},   {"rrnet_mk3", Device::RrNetMk3},
        {"silversurfer", Device::SilverSurfer}, {"RRNET", Device::None}, {"Rtc", Device::None},
        {"rtc ", Device::None},      {"", Device::None},            {"none", Device::None},
    };
    for (const Case& c : cases) EXPECT_EQ(clockport_device_type_from_string(c.text), c.device) << c.text;
}

TEST_F(ClockPort, DisabledPortAndWindowPlacement) {
    use(Device::None);
    // With the port off, writes are dropped and reads are not driven, so the 0x00 read after
    // re-enabling shows the earlier write never landed.
    cart.clockport.enabled = false;
    write(3, 0x33);
    EXPECT_EQ(read(3), kNotDriven);
    cart.clockport.enabled = true;
    EXPECT_EQ(read(3), drives(0x00));
    write(3, 0x33);
    write(13, 0x3D);
    write(15, 0x3F);
    EXPECT_EQ(read(3), drives(0x33));
    EXPECT_EQ(read(13), drives(0x3D));
    // Offsets 14 and 15 fall outside the register file: a write there is dropped, yet the read is
    // still driven, as 0x00.
    EXPECT_EQ(read(15), drives(0x00)) << "the register file has 14 bytes";

    // base_select moves the window from $DE00 to $DF20, so $DF23 reaches register 3 and $DE05
    // reaches no register at all.
    cart.clockport.base_select = true;
    EXPECT_EQ(cart.read_clockport_data_register(0xDF23), drives(0x33));
    EXPECT_EQ(cart.read_clockport_data_register(0xDE03), drives(0x00)) << "below the window: no register";
    cart.write_clockport_data_register(0xDE05, 0x55);
    EXPECT_EQ(cart.clockport.registers[5], 0);
}

TEST_F(ClockPort, RrNetPacketPage) {
    use(Device::RrNetMk3);
    // Offsets 12 to 15 always read the signature table, whatever was written there (see the final
    // write to offset 12).
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(read(uint8_t(12 + i)), drives(kClockPortRrNetMk3Signature[i]));
    EXPECT_EQ(kClockPortRrNetMk3Signature[0], 0xFB);
    EXPECT_EQ(kClockPortRrNetMk3Signature[3], 0xE1);
    // Offsets 2 and 3 form the PacketPage pointer, low byte then high byte, and offsets 4 to 7
    // read the four bytes starting at that pointer, so pointer 0 reads packet_page[0] and [1] at
    // offsets 4 and 5.
    write(2, 0x00);
    write(3, 0x00);
    EXPECT_EQ(read(4), drives(0x0E));
    EXPECT_EQ(read(5), drives(0x63));
    // Pointer $0134: offsets 4 to 7 read packet_page[$134] through [$137].
    write(2, 0x34);
    write(3, 0x01);
    const uint8_t line_control[4] = {0x94, 0x12, 0x96, 0x08};
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(read(uint8_t(4 + i)), drives(line_control[i]));

    write(6, 0xAB);  // data byte 2: index $0136
    EXPECT_EQ(cart.clockport.packet_page[0x136], 0xAB);
    // The high byte is masked to its low four bits, so $FF reads back as $0F and the pointer stays
    // below $1000.
    write(3, 0xFF);
    EXPECT_EQ(read(3), drives(0x0F)) << "4 KB: the pointer's top bits do not exist";
    write(2, 0xFE);
    // At pointer $0FFE, offset 5 reads the last byte at $0FFF, and offsets 6 and 7 ($1000 and
    // $1001) read as 0.
    EXPECT_EQ(cart.clockport.packet_page_pointer, 0x0FFE);
    cart.clockport.packet_page[0xFFF] = 0x77;
    EXPECT_EQ(read(5), drives(0x77));
    EXPECT_EQ(read(6), drives(0x00));
    EXPECT_EQ(read(7), drives(0x00));
    write(7, 0x12);  // past the PacketPage: dropped
    write(0, 0x5A);  // other registers keep what was written
    EXPECT_EQ(read(0), drives(0x5A));
    write(12, 0x00);
    EXPECT_EQ(read(12), drives(0xFB));
}

TEST_F(ClockPort, RealTimeClockShowsTheHostTimeIn24HourBcd) {
    use(Device::Rtc);
    // local_time is swapped for a fixed host time so the BCD values can be checked exactly.
    std::tm t{};
    t.tm_hour = 21;
    t.tm_min = 7;
    t.tm_sec = 9;
    t.tm_wday = 6;  // Saturday
    t.tm_mday = 16;
    t.tm_mon = 2;
    t.tm_year = 124;
    // Offset 4 holds the hour, 2 the minute and 0 the second, each in BCD from the host time: 21
    // gives 0x21 and 7 gives 0x07.
    cart.local_time = [&t] { return t; };
    EXPECT_EQ(read(4), drives(0x21));
    EXPECT_EQ(read(2), drives(0x07));
    EXPECT_EQ(read(0), drives(0x09));
    // Weekday and month are stored one higher than in std::tm (6 gives 0x07, month 2 gives 0x03),
    // and the year is tm_year mod 100 (124 gives 0x24).
    EXPECT_EQ(read(6), drives(0x07));
    EXPECT_EQ(read(7), drives(0x16));
    EXPECT_EQ(read(8), drives(0x03));
    EXPECT_EQ(read(9), drives(0x24));
    EXPECT_EQ(read(10), drives(0x26));
    EXPECT_EQ(read(11), drives(0x02));
    EXPECT_EQ(read(13), drives(0x80));
    EXPECT_EQ(read(14), drives(0x00));

    // The write is stored in clock[0], but reads of the time offsets still come from local_time.
    write(0, 0x45);  // setting the time changes nothing the clock reads
    write(11, 0x00);  // 12-hour mode is not honoured either
    write(1, 0x30);
    EXPECT_EQ(read(0), drives(0x09));
    EXPECT_EQ(read(4), drives(0x21));
    // Offset 1 is not one of the time values shown to come from local_time, so it reads back what
    // was written.
    EXPECT_EQ(read(1), drives(0x30));
    EXPECT_EQ(cart.clockport.clock[0], 0x45);
}

TEST_F(ClockPort, SerialPortLoopbackFifo) {
    use(Device::SilverSurfer);
    // The first entry is not checked, because offset 0 reads the receive FIFO, not a fixed value.
    const uint8_t power_on[8] = {0x00, 0x00, 0x01, 0x03, 0x00, 0x60, 0xB0, 0x00};
    for (uint8_t r = 1; r < 8; ++r) EXPECT_EQ(read(r), drives(power_on[r])) << int(r);

    // Bit 4 (0x10) of offset 4 turns on loopback; without it, bytes written to offset 0 are
    // discarded, so the status stays 0x60.
    write(0, 0x41);  // no loopback: dropped
    EXPECT_EQ(read(5), drives(0x60));
    write(4, 0x10);
    for (const uint8_t b : {0x11, 0x22, 0x33}) write(0, b);
    // Status bit 0 is set while the receive queue holds data: 0x61 with bytes queued, 0x60 once it
    // is empty.
    EXPECT_EQ(read(5), drives(0x61));
    EXPECT_EQ(read(0), drives(0x11));
    EXPECT_EQ(read(0), drives(0x22));
    EXPECT_EQ(read(5), drives(0x61));
    EXPECT_EQ(read(0), drives(0x33));
    EXPECT_EQ(read(5), drives(0x60));
    // Reading an empty FIFO gives a driven 0x00.
    EXPECT_EQ(read(0), drives(0x00));

    for (uint8_t b = 1; b <= 5; ++b) write(0, b);
    // Bit 1 written to offset 2 empties the receive queue, dropping the five bytes just looped
    // back, and the written value reads back from offset 2.
    write(2, 0x02);  // FIFO control: clear the receiver
    EXPECT_EQ(read(2), drives(0x02));
    EXPECT_EQ(read(0), drives(0x00));

    // The divisor latch borrows offsets 0 and 1.
    write(1, 0x05);
    // Bit 7 of offset 3 switches offsets 0 and 1 to the divisor latch, whose power-on low byte
    // reads 0x0C; once it is cleared, offset 1 again shows the 0x05 written before.
    write(3, 0x83);
    EXPECT_EQ(read(0), drives(0x0C));
    write(0, 0x01);
    write(1, 0x02);
    EXPECT_EQ(read(0), drives(0x01));
    EXPECT_EQ(read(1), drives(0x02));
    write(3, 0x03);
    EXPECT_EQ(read(1), drives(0x05));
    EXPECT_EQ(cart.clockport.receive_queue.size(), 0u) << "divisor writes are not data";
    // Offsets above 7 act as plain storage for this device.
    write(9, 0x99);
    EXPECT_EQ(read(9), drives(0x99));
}

// A 16-byte receive FIFO: the 17th byte is lost and reported once.
TEST_F(ClockPort, SerialPortOverrunOnAFullFifo) {
    use(Device::SilverSurfer);
    write(4, 0x10);
    // Loopback holds at most 16 bytes, so byte 17 is dropped and the bytes read back come out in
    // order 1 to 16.
    for (uint8_t b = 1; b <= 17; ++b) write(0, b);
    EXPECT_EQ(cart.clockport.receive_queue.size(), 16u);
    // Bit 1 of the status flags the overrun and is cleared by this read, while bit 0 stays set
    // until the queue drains.
    EXPECT_EQ(read(5), drives(0x63));
    EXPECT_EQ(read(5), drives(0x61)) << "reading the status clears the overrun";
    for (uint8_t b = 1; b <= 16; ++b) EXPECT_EQ(read(0), drives(b));
    EXPECT_EQ(read(5), drives(0x60));
}

TEST_F(ClockPort, DeviceChangeGivesPowerOnRegistersAndClearKeepsTheClock) {
    use(Device::RrNetMk3);
    // Sets the PacketPage pointer low byte so the later zero checks show the switch to Rtc reset
    // it.
    write(2, 0x10);
    cart.set_clockport_device_type(Device::Rtc);
    EXPECT_EQ(cart.clockport.packet_page_pointer, 0);
    EXPECT_EQ(cart.clockport.packet_page[0], 0);
    EXPECT_EQ(cart.clockport.registers[2], 0);
    // Changing the device resets its registers but leaves the enabled switch as it was.
    EXPECT_TRUE(cart.clockport.enabled) << "the port's switch is the cartridge's";
    cart.set_clockport_device_type(Device::SilverSurfer);
    // clock[10] read 0x26 under Rtc; switching to SilverSurfer zeroes it.
    EXPECT_EQ(cart.clockport.clock[10], 0);
    write(7, 0x42);
    cart.set_clockport_device_type(Device::Rtc);
    // clear() returns the device to None and switches the port off; clock[13] still holds 0x80 and
    // scr reads 0.
    cart.clear();
    EXPECT_EQ(cart.clockport.device_type, Device::None);
    EXPECT_FALSE(cart.clockport.enabled);
    EXPECT_EQ(cart.clockport.clock[13], 0x80);
    EXPECT_EQ(cart.clockport.scr, 0x00);
}

TEST_F(Mmc, Mmc64PowerOnAndTheUnlockSequence) {
    // The cartridge sets its own power-on mode (K8) and device (RR-Net), whatever mode load is
    // given.
    load(Cartridge::kMmc64, banked_rom(1, false), Mode::Off);
    EXPECT_EQ(cart.mode(), Mode::K8);
    EXPECT_EQ(cart.clockport.device_type, Device::RrNetMk3);
    EXPECT_FALSE(cart.clockport.enabled);
    // Power-on values of $DF10 to $DF13; $DE01 is driven even with the port off, but $DE0C, a port
    // register, is not.
    EXPECT_EQ(cart.read(0xDF10), drives(0xFF));
    EXPECT_EQ(cart.read(0xDF11), drives(0x02));
    EXPECT_EQ(cart.read(0xDF12), drives(0x10));
    EXPECT_EQ(cart.read(0xDF13), drives(0x02));
    EXPECT_EQ(cart.read(0xDE01), drives(0x00));
    EXPECT_EQ(cart.read(0xDE0C), kNotDriven) << "the port is off";

    // While locked, this write leaves $DF11 reading 0x00, clearing its power-on bit 1 as well, and
    // the mode stays K8.
    cart.write(0xDF11, 0x80);  // locked: bit 7 ignored
    EXPECT_EQ(cart.read(0xDF11), drives(0x00));
    EXPECT_EQ(cart.read(0xDF13), drives(100));
    EXPECT_EQ(cart.mode(), Mode::K8);
    // Writing $55 then $AA to $DF13 unlocks bit 7 of $DF11, which then switches the ROM off.
    cart.write(0xDF13, 0x55);
    cart.write(0xDF13, 0xAA);
    cart.write(0xDF11, 0x80);
    EXPECT_EQ(cart.read(0xDF11), drives(0x80));
    EXPECT_EQ(cart.mode(), Mode::Off);
    // Clearing bit 7 does not bring the ROM back; only writing $0A then $1C to $DF13 does.
    cart.write(0xDF11, 0x00);
    EXPECT_EQ(cart.mode(), Mode::Off) << "disabled until $0A $1C";
    cart.write(0xDF13, 0x0A);
    cart.write(0xDF13, 0x1C);
    EXPECT_EQ(cart.mode(), Mode::K8);
    EXPECT_EQ(cart.read(0x8010), drives(0x40));
    // Bit 5 of $DF11 also turns the cartridge off; $DF10 holds any byte written to it.
    cart.write(0xDF11, 0x20);
    EXPECT_EQ(cart.mode(), Mode::Off);
    cart.write(0xDF10, 0x5E);
    EXPECT_EQ(cart.read(0xDF10), drives(0x5E));

    // reset_state brings back K8 mode and the power-on register values.
    cart.reset_state();
    EXPECT_EQ(cart.mode(), Mode::K8);
    EXPECT_EQ(cart.read(0xDF10), drives(0xFF));
    EXPECT_EQ(cart.read(0xDF11), drives(0x02));
}

TEST_F(Mmc, Mmc64ClockPortWindowMovesAndPassesTheEnablingWrite) {
    load(Cartridge::kMmc64, banked_rom(1, false));
    // Bit 0 of $DE01 enables the port; because the window is still at $DE00, the same write also
    // lands in port register 1.
    cart.write(0xDE01, 0x01);
    EXPECT_TRUE(cart.clockport.enabled);
    EXPECT_EQ(cart.clockport.registers[1], 0x01) << "$DE01 also reaches the device";
    EXPECT_EQ(cart.read(0xDE01), drives(0x01));
    EXPECT_EQ(cart.read(0xDE0C), drives(0xFB));
    cart.write(0xDE02, 0x34);
    cart.write(0xDE03, 0x01);
    EXPECT_EQ(cart.read(0xDE04), drives(0x94));

    cart.write(0xDE01, 0x00);
    // Bit 3 of $DF11 sets base_select; from then on only $DF21 enables the port, that write never
    // reaches a device register, and $DE01 writes leave the port on.
    cart.write(0xDF11, 0x08);  // base $DF20
    EXPECT_EQ(cart.read(0xDF11), drives(0x08));
    EXPECT_EQ(cart.read(0xDF21), drives(0x00));
    cart.clockport.registers[1] = 0;
    cart.write(0xDF21, 0x01);
    EXPECT_TRUE(cart.clockport.enabled);
    EXPECT_EQ(cart.clockport.registers[1], 0x00) << "at $DF21 the write only enables";
    EXPECT_EQ(cart.read(0xDF2F), drives(0xE1));
    EXPECT_EQ(cart.read(0xDE0C), kNotDriven);
    cart.write(0xDE01, 0x00);
    EXPECT_TRUE(cart.clockport.enabled);
}

TEST_F(Mmc, MmcReplayRegistersRamAndClockPort) {
    load(Cartridge::kMmcReplay, banked_rom(4, false));
    EXPECT_EQ(cart.read(0xDE01), drives(0x00));
    EXPECT_EQ(cart.read(0xDF11), drives(0x02));
    // Bit 3 is dropped when the register is stored, so base_select stays false, $DF11 reads 0x21
    // and the mode is unchanged.
    cart.write(0xDF11, 0x29);  // base select and lines stay
    EXPECT_EQ(cart.read(0xDF11), drives(0x21));
    EXPECT_FALSE(cart.clockport.base_select);
    EXPECT_EQ(cart.mode(), Mode::K8);

    // With bit 5 of $DE01 set, $DF11 is not driven and a $DF10 write leaves spi_data at 0xFF,
    // until $DE01 is written without that bit.
    cart.write(0xDE01, 0x25);  // port on, extended bit 2, MMC64 registers hidden
    EXPECT_EQ(cart.read(0xDE01), drives(0x25));
    EXPECT_EQ(cart.read(0xDE0D), drives(0xFF));
    EXPECT_EQ(cart.read(0xDF11), kNotDriven);
    cart.write(0xDF10, 0x12);
    EXPECT_EQ(cart.mmc64.spi_data, 0xFF);
    cart.write(0xDE01, 0x01);

    // RAM: banked at $8000, and over $DF00-$DFFF for reads only, registers included.
    cart.mmc64.ram[0x2000 + 0x1F10] = 0x5D;
    // Bit 5 of $DE00 selects RAM and bit 3 picks bank 1, so $8000 maps to ram[$2000] and $DF10 to
    // ram[$2000 + $1F10].
    cart.write(0xDE00, 0x20 | 0x08);  // RAM, bank 1
    EXPECT_EQ(cart.bank, 1);
    EXPECT_EQ(cart.read(0xDF10), drives(0x5D));
    cart.write(0x8007, 0x70);
    EXPECT_EQ(cart.mmc64.ram[0x2007], 0x70);
    EXPECT_EQ(cart.read(0x8007), drives(0x70));
    // A write to $DF20 leaves its read at 0xFF; only $8000 writes were shown to reach RAM.
    cart.write(0xDF20, 0x71);
    EXPECT_EQ(cart.read(0xDF20), drives(0xFF));
    // Clearing $DE00 selects ROM bank 0 again, so $DF10 and $8007 no longer show RAM.
    cart.write(0xDE00, 0x00);
    EXPECT_EQ(cart.read(0xDF10), drives(0xFF));
    EXPECT_EQ(cart.read(0x8007), drives(0x38)) << "bank 0's ROM";

    cart.reset_state();
    EXPECT_FALSE(cart.clockport.enabled);
    EXPECT_TRUE(cart.mmc64.registers_visible);
    EXPECT_FALSE(cart.mmc64.extended_bit2);
}

// I/O writes reach every loaded cartridge through the port, switched off or not.
TEST_F(Mmc, DisabledMmcReplayIsReenabledByADe00Write) {
    load(Cartridge::kMmcReplay, banked_rom(1, false));
    ExpansionPort port;
    port.attach(&cart, ExpansionPort::kMainSlot);
    // Bit 2 of $DE00 turns the MMC Replay off, so the port no longer drives $8000; writing 0x03
    // then turns it back on, in Ultimax mode.
    port.write(0xDE00, 0x04);
    EXPECT_FALSE(cart.is_enabled());
    EXPECT_EQ(cart.mode(), Mode::Off);
    EXPECT_EQ(port.read(0x8010), kNotDriven);
    port.write(0xDE00, 0x03);
    EXPECT_TRUE(cart.is_enabled());
    EXPECT_EQ(cart.mode(), Mode::Ultimax);
    EXPECT_EQ(port.read(0x8010), drives(0x40));

    // A killed Action Replay is handed the write too, and ignores it.
    load(Cartridge::kActionReplay, banked_rom(1, false));
    // The Action Replay ignores writes once bit 2 has killed it, so control stays 0x04.
    port.write(0xDE00, 0x04);
    port.write(0xDE00, 0x01);
    EXPECT_FALSE(cart.is_enabled());
    EXPECT_EQ(cart.action_replay.control, 0x04);
}
