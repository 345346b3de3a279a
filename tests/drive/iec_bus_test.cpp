/*
 * Tests the serial bus model. The machine and each attached device drive three lines, and the bus
 * is their wired AND, so any party at 0 holds a line low. Changes are queued as cycle-stamped
 * events: process_events_until applies the due ones in order of cycle, then machine before
 * devices, without running devices, while sync_to_cycle first runs devices up to each event.
 * Lockstep devices change how machine and device outputs take effect. FakeIecDevice records
 * inputs, runs and notices so each test can see what the bus did, and the last test tracks which
 * device the command bytes address.
 */
#include <gtest/gtest.h>

#include "drive/iec_fake_device.h"

using vantrel::test::FakeIecDevice;
using vantrel::test::lines;

namespace {

// 1 is a released line, so all three lines high is the idle bus.
const IecLines kReleased = lines(1, 1, 1);

// Machine events carry slot -1; device events name the slot whose output they set.
IecBusEvent machine_event(uint64_t cycle, IecLines l) {
    return IecBusEvent{cycle, IecBusEvent::kSourceMachine, -1, l};
}
IecBusEvent device_event(uint64_t cycle, int slot, IecLines l) {
    return IecBusEvent{cycle, IecBusEvent::kSourceDevice, slot, l};
}

}  // namespace

// ATN, CLK and DATA each take one byte, with ATN highest, so 0x010001 has CLK low.
TEST(IecLines, PackedFormKeepsOneByteEachAtnClkData) {
    EXPECT_EQ(kReleased.packed(), 0x010101u);
    EXPECT_EQ(lines(1, 0, 1).packed(), 0x010001u);
    EXPECT_EQ(IecLines::from_packed(0x000100), lines(0, 1, 0));
}

TEST(IecEventQueue, DrainsEarliestFirstMachineBeforeDevicesInSlotOrder) {
    IecEventQueue queue;
    queue.push(device_event(10, 1, lines(1, 1, 0)));
    queue.push(device_event(5, 2, lines(1, 1, 0)));
    queue.push(device_event(10, 0, lines(1, 0, 1)));
    queue.push(machine_event(10, lines(0, 1, 1)));
    queue.push(machine_event(11, lines(1, 1, 1)));

    // drain_until takes every event at or before cycle 10 and leaves the one at 11; within a cycle
    // the machine's event comes first, then devices by rising slot.
    const std::vector<IecBusEvent> drained = queue.drain_until(10);
    ASSERT_EQ(drained.size(), 4u);
    EXPECT_EQ(drained[0].cycle, 5u);
    EXPECT_EQ(drained[1].source, IecBusEvent::kSourceMachine);
    EXPECT_EQ(drained[2].slot, 0);
    EXPECT_EQ(drained[3].slot, 1);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.top().cycle, 11u);
}

TEST(IecBus, WithoutDevicesTheBusCarriesTheMachineOutput) {
    IecBus bus;
    // With no device attached, the machine output becomes the bus at once and nothing is queued.
    bus.set_c64_output(lines(0, 1, 0), 0);
    EXPECT_EQ(bus.bus_lines, lines(0, 1, 0));
    EXPECT_TRUE(bus.events.empty());
}

TEST(IecBus, OnePartyPullingALineHoldsItLowForEverybody) {
    IecBus bus;
    FakeIecDevice drive;
    drive.output = lines(1, 0, 1);
    bus.attach_device(&drive);
    // recompute_global brings the device's pulled CLK into the bus before the machine does
    // anything.
    bus.recompute_global();
    EXPECT_EQ(bus.bus_lines, lines(1, 0, 1));

    // The machine releases CLK and pulls DATA: CLK stays low, DATA goes low.
    bus.set_c64_output(lines(1, 1, 0), 0);
    // The device's latest input is the new combined bus state.
    EXPECT_EQ(bus.bus_lines, lines(1, 0, 0));
    ASSERT_FALSE(drive.inputs.empty());
    EXPECT_EQ(drive.inputs.back(), lines(1, 0, 0));
}

TEST(IecBus, EventsOfOneCycleAreAppliedTogetherWithOneWiredAnd) {
    IecBus bus;
    FakeIecDevice drive;
    bus.attach_device(&drive);
    bus.events.push(device_event(10, 0, lines(1, 1, 0)));
    bus.events.push(machine_event(10, lines(0, 1, 1)));
    bus.events.push(machine_event(12, lines(1, 1, 1)));

    // Both cycle-10 events are combined first, so the device sees one input, (0,1,0): ATN low from
    // the machine, DATA low from the device. The cycle-12 event stays queued and current_cycle
    // moves to 10.
    bus.process_events_until(10);
    ASSERT_EQ(drive.inputs.size(), 1u);
    EXPECT_EQ(drive.inputs[0], lines(0, 1, 0));
    EXPECT_EQ(bus.current_cycle, 10u);
    EXPECT_EQ(bus.events.size(), 1u);
    EXPECT_TRUE(drive.executed_to.empty()) << "processing events never runs a device";
}

TEST(IecBus, SyncBelowTheCurrentCycleAppliesOnlyDueEventsAndRunsNoDevice) {
    IecBus bus;
    FakeIecDevice drive;
    bus.attach_device(&drive);
    // Syncing to 100 moves current_cycle there; the device run it caused is cleared from the
    // record.
    bus.sync_to_cycle(100);
    drive.executed_to.clear();

    bus.events.push(machine_event(50, lines(1, 0, 1)));
    bus.events.push(machine_event(150, lines(1, 1, 0)));
    // A target below current_cycle still applies the event due at 50, but leaves current_cycle at
    // 100, keeps the event at 150 and runs no device.
    bus.sync_to_cycle(60);
    EXPECT_EQ(bus.bus_lines, lines(1, 0, 1));
    EXPECT_EQ(bus.events.size(), 1u);
    EXPECT_EQ(bus.current_cycle, 100u);
    EXPECT_TRUE(drive.executed_to.empty());
}

TEST(IecBus, SyncRunsDevicesBehindTheMachineUpToEachEventBeforeApplyingIt) {
    IecBus bus;
    FakeIecDevice drive;
    bus.attach_device(&drive);
    std::vector<IecLines> seen_when_run;
    // Snapshots the bus each time the device runs, to show which events were applied before it.
    drive.on_execute = [&](uint64_t) { seen_when_run.push_back(bus.bus_lines); };

    bus.events.push(machine_event(20, lines(0, 1, 1)));
    bus.events.push(machine_event(40, lines(1, 1, 1)));
    bus.sync_to_cycle(50);

    // The device runs to 20 and to 40 before each of those events is applied, then to the target
    // 50.
    EXPECT_EQ(drive.executed_to, (std::vector<uint64_t>{20, 40, 50}));
    // The device reaches each event's cycle before the change is applied.
    ASSERT_EQ(seen_when_run.size(), 3u);
    EXPECT_EQ(seen_when_run[0], kReleased);
    EXPECT_EQ(seen_when_run[1], lines(0, 1, 1));
    EXPECT_EQ(bus.current_cycle, 50u);
}

TEST(IecBus, AnEarlierChangeQueuedByOneDeviceBecomesTheTargetOfTheNext) {
    IecBus bus;
    FakeIecDevice first, second;
    bus.attach_device(&first);
    bus.attach_device(&second);
    bool queued = false;
    first.on_execute = [&](uint64_t) {
        if (!queued) bus.events.push(device_event(15, 0, lines(1, 1, 0)));
        queued = true;
    };
    bus.events.push(machine_event(20, lines(1, 0, 1)));
    bus.sync_to_cycle(20);

    // The first device's first run, to 20, queues a change at 15. That change becomes the second
    // device's target before both go to 20, so the first device runs to 20 twice. The bus ends
    // with CLK low from the machine and DATA low from the first device.
    EXPECT_EQ(first.executed_to, (std::vector<uint64_t>{20, 20}));
    EXPECT_EQ(second.executed_to, (std::vector<uint64_t>{15, 20}));
    EXPECT_EQ(bus.bus_lines, lines(1, 0, 0));
}

TEST(IecBus, AChangeReportedByADeviceDuringSyncIsNotAppliedPastTheTarget) {
    IecBus bus;
    FakeIecDevice drive;
    bus.attach_device(&drive);
    drive.bus = &bus;
    drive.slot = 0;
    // While catching up to cycle 10 the device applies the queue itself and
    // leaves only a change at 30 behind.
    drive.on_execute = [&](uint64_t cycle) {
        // When run to 10, the device queues a machine change at 30 and then publishes its scripted
        // DATA change through set_drive_output.
        if (cycle == 10) bus.events.push(machine_event(30, lines(0, 1, 1)));
    };
    drive.script[10] = lines(1, 1, 0);
    bus.events.push(machine_event(10, lines(1, 0, 1)));
    bus.sync_to_cycle(20);

    // CLK low from the machine event at 10 and DATA low from the script are both applied, while
    // the change at 30, beyond the target 20, stays queued.
    EXPECT_EQ(bus.bus_lines, lines(1, 0, 0));
    EXPECT_EQ(bus.events.size(), 1u);
    EXPECT_EQ(bus.current_cycle, 20u);
}

TEST(IecBus, AnEventForASlotBeyondTheDevicesGrowsTheSlotsAndJoinsTheWiredAnd) {
    IecBus bus;
    FakeIecDevice drive;
    bus.attach_device(&drive);
    // With one device attached, slot 3 does not exist yet.
    bus.events.push(device_event(5, 3, lines(1, 1, 0)));
    bus.process_events_until(5);

    // The slots grow to four; the new ones hold no device and released outputs, and slot 3's DATA
    // low still joins the AND.
    ASSERT_EQ(bus.devices.size(), 4u);
    ASSERT_EQ(bus.device_outputs.size(), 4u);
    EXPECT_EQ(bus.devices[3], nullptr);
    EXPECT_EQ(bus.device_outputs[1], kReleased);
    EXPECT_EQ(bus.bus_lines, lines(1, 1, 0));
}

TEST(IecBus, AttachRecordsOutputPassesWarpAndReusesAFreedSlot) {
    IecBus bus;
    // Warp mode set before attaching is passed to each device as it attaches.
    bus.warp_mode = true;
    FakeIecDevice a, b, c;
    b.output = lines(1, 0, 1);
    bus.attach_device(&a);
    bus.attach_device(&b);
    EXPECT_TRUE(a.warp);
    EXPECT_EQ(bus.device_outputs[1], lines(1, 0, 1));
    // Attaching does not recompute the bus.
    EXPECT_EQ(bus.bus_lines, kReleased);

    // A slot emptied to null is filled by the next attach instead of adding a slot.
    bus.devices[0] = nullptr;
    c.output = lines(1, 1, 0);
    bus.attach_device(&c);
    ASSERT_EQ(bus.devices.size(), 2u);
    EXPECT_EQ(bus.devices[0], &c);
    EXPECT_EQ(bus.device_outputs[0], lines(1, 1, 0));
}

TEST(IecBus, DriveLinesAnswersReleasedOutsideTheSlots) {
    IecBus bus;
    FakeIecDevice drive;
    drive.output = lines(1, 0, 0);
    bus.attach_device(&drive);
    IecLines out = lines(0, 0, 0);
    // Slots below zero or past the last one report false and write released lines; a null output
    // pointer also reports false.
    EXPECT_FALSE(bus.drive_lines(-1, &out));
    EXPECT_EQ(out, kReleased);
    out = lines(0, 0, 0);
    EXPECT_FALSE(bus.drive_lines(7, &out));
    EXPECT_EQ(out, kReleased);
    EXPECT_TRUE(bus.drive_lines(0, &out));
    EXPECT_EQ(out, lines(1, 0, 0));
    EXPECT_FALSE(bus.drive_lines(0, nullptr));
}

TEST(IecBus, MachineOutputWithALockstepDeviceRunsDevicesAndKeepsTheEventQueued) {
    IecBus bus;
    FakeIecDevice drive(true);
    FakeIecDevice behind;
    bus.attach_device(&drive);
    bus.attach_device(&behind);
    drive.bus = &bus;
    drive.slot = 0;

    // With a lockstep device attached, a machine change at 30 runs every device to 30 and tells
    // the lockstep device that ATN went low. It also updates the bus at once and still leaves the
    // event queued.
    bus.set_c64_output(lines(0, 0, 1), 30);
    EXPECT_EQ(drive.executed_to, (std::vector<uint64_t>{30}));
    EXPECT_EQ(behind.executed_to, (std::vector<uint64_t>{30}));
    EXPECT_EQ(drive.atn_changes, (std::vector<bool>{false}));
    EXPECT_EQ(bus.bus_lines, lines(0, 0, 1));
    EXPECT_EQ(bus.events.size(), 1u);
    EXPECT_TRUE(drive.clk_release_notices.empty());

    // Releasing CLK asks the lockstep device whether it takes CLK at once.
    drive.answer_clk_release = true;
    // Only the lockstep device is asked. By answering true it pulls CLK itself, so the bus keeps
    // CLK low even though the machine released it.
    bus.set_c64_output(lines(0, 1, 1), 31);
    EXPECT_EQ(drive.clk_release_notices, (std::vector<uint64_t>{31}));
    EXPECT_TRUE(behind.clk_release_notices.empty());
    EXPECT_EQ(bus.bus_lines, lines(0, 0, 1));
    EXPECT_EQ(drive.atn_changes.size(), 1u) << "ATN did not change";
    EXPECT_EQ(bus.events.size(), 2u);

    // Processing the queued events records the machine's own output, with CLK released.
    bus.process_events_until(31);
    EXPECT_EQ(bus.c64_output, lines(0, 1, 1));
}

TEST(IecBus, DeviceOutputUsesTheDevicesOwnLinesAndIgnoresNegativeSlots) {
    IecBus bus;
    FakeIecDevice drive;
    bus.attach_device(&drive);
    drive.output = lines(1, 0, 1);
    // For a non-lockstep device the bus takes the device's own output, (1,0,1), not the lines
    // passed in, and queues no event.
    bus.set_drive_output(0, lines(1, 1, 0), 0);
    EXPECT_EQ(bus.bus_lines, lines(1, 0, 1));
    EXPECT_TRUE(bus.events.empty());

    // A negative slot changes nothing.
    bus.set_drive_output(-1, lines(0, 0, 0), 0);
    EXPECT_TRUE(bus.events.empty());
    EXPECT_EQ(bus.bus_lines, lines(1, 0, 1));
}

TEST(IecBus, DeviceOutputWithALockstepDeviceTakesEffectAtOnceAndStaysQueued) {
    IecBus bus;
    FakeIecDevice drive(true);
    FakeIecDevice other;
    bus.attach_device(&drive);
    bus.attach_device(&other);
    drive.output = lines(1, 1, 0);
    // A lockstep device's own change runs only the other devices, to 44, takes effect on the bus
    // at once and stays queued.
    bus.set_drive_output(0, drive.output, 44);
    EXPECT_TRUE(drive.executed_to.empty());
    EXPECT_EQ(other.executed_to, (std::vector<uint64_t>{44}));
    EXPECT_EQ(bus.bus_lines, lines(1, 1, 0));
    EXPECT_EQ(bus.events.size(), 1u);
}

TEST(IecBus, NowIsTheLinkedClockWhenThereIsOne) {
    IecBus bus;
    // Without a linked clock, now() is current_cycle.
    bus.sync_to_cycle(7);
    EXPECT_EQ(bus.now(), 7u);
    const uint64_t clock = 1234;
    bus.clock = &clock;
    EXPECT_EQ(bus.now(), 1234u);
}

TEST(IecBus, CommandStateFollowsListenTalkAndTheirEnds) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t window_before_last;  // forced just before the last byte
        bool active;
        uint32_t window;
        uint8_t device;
    };
    // Bytes follow the serial bus command codes: 0x20 plus the device number is LISTEN, 0x40 plus
    // it TALK, 0x3F UNLISTEN and 0x5F UNTALK. 0x60, 0xE0 and 0xF0 plus a channel are secondary
    // address, CLOSE and OPEN. Addressing device 8 or 11 sets the window to 60; listening to 4
    // drops the addressed drive but keeps the window, and 24 is not taken as a drive. Secondaries
    // re-arm only while a drive is addressed.
    const std::vector<Case> cases = {
        {"listen 8", {0x28}, 0, true, 60, 8},
        {"talk 11", {0x4B}, 0, true, 60, 11},
        {"listen 8 then unlisten keeps a running window", {0x28, 0x3F}, 12, false, 12, 0},
        {"unlisten after the window ran out restarts it", {0x28, 0x3F}, 0, false, 60, 0},
        {"untalk", {0x48, 0x5F}, 5, false, 5, 0},
        {"listen to a printer clears the state", {0x28, 0x24}, 30, false, 30, 0},
        {"listen 24 is no drive", {0x38}, 0, false, 0, 0},
        {"secondary address re-arms", {0x28, 0x6F}, 3, true, 60, 8},
        {"open re-arms", {0x28, 0xF0}, 3, true, 60, 8},
        {"close re-arms", {0x28, 0xE2}, 3, true, 60, 8},
        {"secondary without a drive addressed", {0x60}, 0, false, 0, 0},
        {"unlisten without a drive addressed", {0x3F}, 9, false, 9, 0},
        {"a data-range byte changes nothing", {0x28, 0x12}, 4, true, 4, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IecBus bus;
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            // The window is forced just before the last byte, so each case decides what that byte
            // meets, whatever earlier bytes left.
            if (i + 1 == c.bytes.size()) bus.command_window = c.window_before_last;
            bus.notify_command_byte(c.bytes[i]);
        }
        EXPECT_EQ(bus.command_active, c.active);
        EXPECT_EQ(bus.command_window, c.window);
        EXPECT_EQ(bus.command_device, c.device);
    }
}
