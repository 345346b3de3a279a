// The machine on the serial bus: set_iec_bus and the four callbacks every
// drive on the bus gets to reach the machine directly.
#include <vector>

#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "core/loader/loader.h"
#include "support/null_iec_device.h"
#include "tests/machine/machine_fixture.h"

using machine_test::MachineTest;

namespace {

// Another party on the bus that hears every change of ATN.
class AtnWatch : public vantrel::test::NullIecDevice {
public:
    std::vector<bool> levels;
    int device_number() const override { return 30; }
    void iec_signal_atn_change(bool level) override { levels.push_back(level); }
};

class DriveBridge : public MachineTest {
protected:
    // Declared before the machine: the machine goes first.
    IecBus bus;
    Drive15xx drive8;
    Drive15xx drive9;
    AtnWatch watch;
    std::unique_ptr<C64> m;

    void SetUp() override {
        MachineTest::SetUp();
        drive8.model = drive9.model = DriveModel::Soft;
        drive9.unit_number = 9;
        bus.attach_device(&drive8);
        bus.attach_device(&drive9);
        m = make();
        m->set_iec_bus(&bus);
    }
    void TearDown() override { m.reset(); }

    uint8_t ram(uint16_t a) const { return m->memory->read_byte_no_io(a); }
    void ram(uint16_t a, uint8_t v) { m->memory->write_byte_no_io(a, v); }
    uint16_t word(uint16_t a) const { return m->memory->read_word_no_io(a); }
    void word(uint16_t a, uint16_t v) { m->memory->write_word_no_io(a, v); }
};

}  // namespace

TEST_F(DriveBridge, EveryDriveGetsTheBridgeAndItsSoundChannel) {
    EXPECT_EQ(m->loader->primary_drive, &drive8) << "the first in slot order";
    EXPECT_EQ(drive8.drive_sound, &m->audio.drive_sounds[0]);
    EXPECT_EQ(drive9.drive_sound, &m->audio.drive_sounds[1]);
    ASSERT_TRUE(drive8.filename_request && drive8.save_payload && drive8.release_iec_lines && drive8.deliver_program);
    ASSERT_TRUE(drive9.deliver_program);

    // The file name is the memory map's.
    ram(0x00B7, 4);
    word(0x00BB, 0x0380);
    for (int i = 0; i < 4; ++i) ram(uint16_t(0x0380 + i), uint8_t("GAME"[i]));
    EXPECT_EQ(drive8.filename_request(), m->memory->current_iec_filename_request());
    EXPECT_EQ(drive9.filename_request(), "GAME");

    // Detached: the loader has no drive, the drives keep what they have.
    m->set_iec_bus(nullptr);
    EXPECT_EQ(m->loader->primary_drive, nullptr);
    EXPECT_TRUE(drive8.deliver_program);

    // A machine that goes leaves nothing of itself in the drives.
    m->set_iec_bus(&bus);
    m.reset();
    EXPECT_FALSE(drive8.filename_request || drive8.save_payload || drive8.release_iec_lines || drive8.deliver_program);
    EXPECT_EQ(drive8.drive_sound, nullptr);
    EXPECT_EQ(drive9.drive_sound, nullptr);
}

TEST_F(DriveBridge, ADeviceOutsideEightToElevenKeepsItsChannel) {
    m->set_iec_bus(nullptr);
    drive9.unit_number = 12;
    drive9.drive_sound = nullptr;
    m->set_iec_bus(&bus);
    EXPECT_EQ(drive9.drive_sound, nullptr);
    EXPECT_TRUE(drive9.deliver_program);
}

TEST_F(DriveBridge, DeliveredProgramsAndTheirPointers) {
    for (uint16_t p = 0x2B; p <= 0x32; p += 2) word(p, 0x1234);

    // Only a load address: no data, every pointer at $0801.
    drive8.deliver_program({0x01, 0x08});
    EXPECT_EQ(word(0x00C1), 0x0801);
    EXPECT_EQ(word(0x00AE), 0x0801);
    for (uint16_t p = 0x2B; p <= 0x32; p += 2) EXPECT_EQ(word(p), 0x0801) << std::hex << p;

    // A PET program moves to $0801 with its links raised; a 0 link ends the chain.
    const std::vector<uint8_t> pet = {0x01, 0x04, 0x0D, 0x04, 0x0A, 0x00, 0x99, 0x22, 0x41, 0x22, 0x00,
                                      0x00, 0x00};
    drive8.deliver_program(pet);
    EXPECT_EQ(word(0x0801), 0x080D);
    EXPECT_EQ(ram(0x0805), 0x99);
    EXPECT_EQ(word(0x080B), 0x0000);
    EXPECT_EQ(word(0x00AE), 0x0801 + 11);
    EXPECT_EQ(word(0x002D), 0x0801 + 11);

    // Elsewhere: the start and end only.
    for (uint16_t p = 0x2B; p <= 0x32; p += 2) word(p, 0x1234);
    drive8.deliver_program({0x00, 0xC0, 0xEA, 0xEA, 0x60});
    EXPECT_EQ(word(0x00C1), 0xC000);
    EXPECT_EQ(word(0x00AE), 0xC003);
    EXPECT_EQ(ram(0xC002), 0x60);
    for (uint16_t p = 0x2B; p <= 0x32; p += 2) EXPECT_EQ(word(p), 0x1234);

    // Past $FFFF the bytes wrap to zero page; the port cells take theirs.
    std::vector<uint8_t> high = {0xF0, 0xFF};
    for (int i = 0; i < 32; ++i) high.push_back(uint8_t(i == 16 ? 0x2F : i == 17 ? 0x36 : 0xA0 + i));
    drive8.deliver_program(high);
    EXPECT_EQ(ram(0xFFFF), 0xAF);
    EXPECT_EQ(m->memory->port_ddr, 0x2F);
    EXPECT_EQ(m->memory->port_data, 0x36);
    EXPECT_EQ(ram(0x000F), 0xAF + 16);
    EXPECT_EQ(word(0x00AE), 0x0010);
}

TEST_F(DriveBridge, SavePayloadIsTheProgramBetweenStartAndEnd) {
    for (int i = 0; i < 4; ++i) ram(uint16_t(0x0801 + i), uint8_t(0x10 + i));
    word(0x00C1, 0x0801);
    word(0x00AE, 0x0805);
    EXPECT_EQ(drive8.save_payload(), (std::vector<uint8_t>{0x01, 0x08, 0x10, 0x11, 0x12, 0x13}));
    EXPECT_EQ(drive8.capture_soft_save_data().size(), 6u);
    word(0x00C1, 0x01F0);  // in the stack page
    EXPECT_TRUE(drive8.save_payload().empty());
    word(0x00C1, 0x0805);  // end not above start
    EXPECT_TRUE(drive8.save_payload().empty());
}

TEST_F(DriveBridge, ReleasedLinesAndStatus) {
    for (const auto& [before, after] : {std::pair{0x80, 0x00}, {0xC0, 0x00}, {0x40, 0x00}, {0x42, 0x42}, {0x02, 0x02}}) {
        ram(0x0090, uint8_t(before));
        drive8.release_iec_lines();
        EXPECT_EQ(ram(0x0090), after) << std::hex << before;
    }

    // The machine's serial outputs become inputs without being pulled on the way.
    bus.attach_device(&watch);
    m->cia2->write_register(0x2, 0x3F);
    m->cia2->write_register(0x0, 0x07);
    watch.levels.clear();
    drive8.release_iec_lines();
    EXPECT_EQ(m->cia2->port_a_ddr(), 0x07);
    EXPECT_EQ(m->cia2->port_a_data() & 0x3F, 0x3F);
    EXPECT_TRUE(watch.levels.empty()) << "ATN was asserted";
    EXPECT_EQ(bus.c64_output, (IecLines{1, 1, 1}));
}
