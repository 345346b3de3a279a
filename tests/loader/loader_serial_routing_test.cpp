/*
 * Checks how the loader routes trapped serial command bytes among the devices on an IEC bus, and
 * how it decides who serves a load. A LISTEN or TALK byte naming an attached device (0x28, 0x49)
 * sets active_serial_device until the matching UNLISTEN or UNTALK byte (0x3F, 0x5F) clears it.
 * With no selection, the device whose number is in $BA (FA) is used, and failing that the only
 * device on the bus. The Routing fixture gives each test a soft-KERNAL Memory, a bus, two
 * recording drives at 8 and 9, and a map of drive models that the loader reads through
 * drive_model_probe. TearDown clears the soft-KERNAL state from memory.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/drive/iec_bus.h"
#include "support/null_iec_device.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "softkernal/soft_trap_rig.h"

namespace {

// A serial device that records the trapped command bytes it is handed.
class RecordingDevice : public vantrel::test::NullIecDevice {
public:
    // traps is public so a test can flip it after the device is on the bus.
    RecordingDevice(int number, bool traps) : number(number), traps(traps) {}
    int number;
    bool traps;
    // Every byte handed to inject_serial_trap_byte, in order.
    std::vector<uint8_t> commands;

    int device_number() const override { return number; }
    bool needs_serial_traps() const override { return traps; }
    void inject_serial_trap_byte(uint8_t byte) override { commands.push_back(byte); }
};

struct Routing : ::testing::Test {
    softtest::EmptyRomFolder roms;
    Memory memory{false, false, false, false, rom_profiles::SoftKernal};
    // memory is set in SetUp and the bus only by use_bus_with, so a test can run without a bus.
    Loader loader{nullptr};
    IecBus bus;
    RecordingDevice drive8{8, true};
    RecordingDevice drive9{9, true};
    // Drive models by device; devices not listed are not disk drives.
    std::map<const IIecDevice*, int32_t> models;

    void SetUp() override {
        loader.memory = &memory;
        // Devices missing from models answer nullopt; the map is read on each call, so the tests
        // can change models mid-test.
        loader.drive_model_probe = [this](const IIecDevice& device) -> std::optional<int32_t> {
            const auto it = models.find(&device);
            if (it == models.end()) return std::nullopt;
            return it->second;
        };
        // FA starts at 8 in every test.
        memory.ram()[0xBA] = 8;
    }
    void TearDown() override { SoftKernalRuntime::cleanup_memory_state(memory); }
    // The loader keeps the bus pointer, so devices attached later, as in the fallback tests, are
    // seen at once.
    void use_bus_with(std::initializer_list<IIecDevice*> devices) {
        for (IIecDevice* d : devices) bus.attach_device(d);
        loader.iec_bus = &bus;
    }
};

}  // namespace

TEST_F(Routing, ListenSelectsTheDeviceUntilUnlisten) {
    use_bus_with({&drive8, &drive9});
    memory.ram()[0xBA] = 9;
    // 0x28 names device 8, so drive 8 is chosen even though FA says 9.
    ASSERT_TRUE(loader.inject_drive_serial_trap(0x28));
    EXPECT_EQ(loader.active_serial_device, &drive8);
    EXPECT_EQ(loader.active_serial_trap_device(), &drive8);  // even though FA is 9
    // The unlisten byte still goes to drive 8 before the selection is dropped.
    ASSERT_TRUE(loader.inject_drive_serial_trap(0x3F));
    EXPECT_EQ(drive8.commands, (std::vector<uint8_t>{0x28, 0x3F}));
    EXPECT_TRUE(drive9.commands.empty());
    EXPECT_EQ(loader.active_serial_device, nullptr);
    EXPECT_EQ(loader.active_serial_trap_device(), &drive9);  // back to FA
}

TEST_F(Routing, UnknownListenFallsBackToFaThenToTheOnlyDrive) {
    use_bus_with({&drive8});
    loader.primary_drive = &drive8;
    // 0x29 names device 9, which is not attached, so nothing is selected and the byte is not
    // trapped.
    loader.observe_serial_trap_command(0x29);
    EXPECT_EQ(loader.active_serial_device, nullptr);
    EXPECT_FALSE(loader.should_trap_serial_command(0x29));
    memory.ram()[0xBA] = 8;
    EXPECT_EQ(loader.active_serial_trap_device(), &drive8);
    // FA 10 matches no device, so the sole device on the bus is used.
    memory.ram()[0xBA] = 10;
    EXPECT_EQ(loader.active_serial_trap_device(), &drive8);  // the only drive

    // With two devices and no match there is no device at all.
    bus.attach_device(&drive9);
    // A second device ends the sole-device fallback, and an injection with no target fails.
    EXPECT_EQ(loader.active_serial_trap_device(), nullptr);
    EXPECT_FALSE(loader.inject_drive_serial_trap(0x60));
}

TEST_F(Routing, OtherCommandBytesLeaveTheChoiceAlone) {
    use_bus_with({&drive8, &drive9});
    // 0x49 selects drive 9; of the bytes that follow, only 0x5F drops the selection.
    loader.observe_serial_trap_command(0x49);
    for (uint8_t b : {0x30, 0x3E, 0x50, 0x5E, 0x60, 0xF0, 0xE0}) {
        loader.observe_serial_trap_command(b);
        EXPECT_EQ(loader.active_serial_device, &drive9) << int(b);
    }
    loader.observe_serial_trap_command(0x5F);
    EXPECT_EQ(loader.active_serial_device, nullptr);
}

TEST_F(Routing, TrapNeedsFollowTheAddressedDevice) {
    RecordingDevice plain{8, false};
    use_bus_with({&plain, &drive9});
    // The trap decision follows the device a byte names: plain at 8 wants no traps, drive 9 wants
    // them.
    EXPECT_FALSE(loader.should_trap_serial_command(0x28));
    EXPECT_TRUE(loader.should_trap_serial_command(0x49));
    memory.ram()[0xBA] = 8;
    EXPECT_FALSE(loader.should_trap_serial_command(0x60));  // FA 8 does not want traps
    EXPECT_TRUE(loader.drive_needs_serial_traps());          // but device 9 does

    // Without a bus only primary_drive is asked, and with none set the answer is false.
    Loader alone{nullptr};
    EXPECT_FALSE(alone.drive_needs_serial_traps());
    alone.primary_drive = &drive9;
    EXPECT_TRUE(alone.drive_needs_serial_traps());
}

TEST_F(Routing, RealDriveDecision) {
    // One soft drive at 8 with FA 8: served by the loader; a 1541 is a true drive.
    use_bus_with({&drive8});
    loader.primary_drive = &drive8;
    // For the sole device at FA, model 0 leaves the load to the loader and model 1 hands it to the
    // drive.
    models[&drive8] = 0;
    EXPECT_FALSE(loader.using_real_drive());
    models[&drive8] = 1;
    EXPECT_TRUE(loader.using_real_drive());

    // Two devices: always the true drives' business.
    models[&drive8] = 0;
    // With two devices on the bus the answer is true even when both report model 0.
    bus.attach_device(&drive9);
    models[&drive9] = 0;
    EXPECT_TRUE(loader.using_real_drive());

    // No bus: the primary drive's model decides.
    Loader busless{nullptr};
    busless.memory = &memory;
    busless.drive_model_probe = loader.drive_model_probe;
    // A loader with neither a bus nor a primary drive reports no true drive; with a primary drive
    // the probe's model decides: 0 no, 3 yes.
    EXPECT_FALSE(busless.using_real_drive());
    busless.primary_drive = &drive8;
    EXPECT_FALSE(busless.using_real_drive());
    models[&drive8] = 3;
    EXPECT_TRUE(busless.using_real_drive());
}

// drive9 has no entry in models, yet at FA it counts as a true drive exactly while it wants traps.
TEST_F(Routing, NonDriveDeviceAtFaCountsAsRealWhenItWantsTraps) {
    use_bus_with({&drive9});
    memory.ram()[0xBA] = 9;
    EXPECT_TRUE(loader.using_real_drive());
    drive9.traps = false;
    EXPECT_FALSE(loader.using_real_drive());
}

TEST_F(Routing, FastHostDeviceNumber) {
    use_bus_with({&drive8});
    models[&drive8] = 1;
    memory.ram()[0xBA] = 10;
    // The selected fast host device 9 is used only when a device answers to that number; otherwise
    // FA is reported, even though no device answers to 10 either.
    loader.fast_host_device = 9;
    loader.fast_host_device_selected = true;
    EXPECT_EQ(loader.selected_fast_host_device_number(), 10);  // nobody answers to 9
    bus.attach_device(&drive9);
    models[&drive9] = 1;
    EXPECT_EQ(loader.selected_fast_host_device_number(), 9);

    Loader bare{nullptr};
    // A bare loader reports 8, or the primary drive's number once one is set.
    EXPECT_EQ(bare.selected_fast_host_device_number(), 8);
    bare.primary_drive = &drive9;
    EXPECT_EQ(bare.selected_fast_host_device_number(), 9);
}
