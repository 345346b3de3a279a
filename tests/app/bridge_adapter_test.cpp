// The real bridge behind the screen's port: what it answers for the status
// calls the bridge does not offer itself.
#include <gtest/gtest.h>

#include "app/bridge_port.h"
#include "tests/platform/fake_platform_core.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::app;
using vantrel::test::FakePlatformCore;
using vantrel::test::ManualClock;

namespace {

struct Adapter {
    Adapter() {
        auto fake = std::make_unique<FakePlatformCore>();
        core = fake.get();
        bridge = std::make_unique<EmulatorBridge>(std::move(fake));
        BridgeError error;
        bridge->initializeWithError(&error);
        bridge->start();
        adapter = std::make_unique<BridgeAdapter>(*bridge, clock);
    }
    ManualClock clock;
    FakePlatformCore* core = nullptr;
    std::unique_ptr<EmulatorBridge> bridge;
    std::unique_ptr<BridgeAdapter> adapter;
};

}  // namespace

TEST(BridgeAdapter, SpeedIsMeasuredOverWindowsOfAtLeastAThirdOfASecond) {
    Adapter a;
    EXPECT_EQ(a.adapter->warpSpeedPercent(), 100);
    for (int i = 0; i < 10; ++i) a.bridge->runFrame();
    a.clock.advance_ms(200);
    EXPECT_EQ(a.adapter->warpSpeedPercent(), 100);  // too soon: the last value, nothing reset
    for (int i = 0; i < 90; ++i) a.bridge->runFrame();
    a.clock.advance_ms(800);
    EXPECT_EQ(a.adapter->warpSpeedPercent(), 200);  // 100 frames in a second of PAL
    a.adapter->resetSpeedTracking();
    EXPECT_EQ(a.adapter->warpSpeedPercent(), 100);
}

TEST(BridgeAdapter, ControlPortsAreThoseLastSent) {
    Adapter a;
    EXPECT_EQ(a.adapter->joystickStatusForPort(1).portMapping, 0);
    EXPECT_EQ(a.adapter->joystickStatusForPort(2).portMapping, 4);
    // The stick moves the joystick to its port while no other device is on one.
    a.adapter->setJoystickPort(1, true, false, false, false, true);
    EXPECT_EQ(a.adapter->joystickStatusForPort(1).portMapping, 4);
    EXPECT_EQ(a.adapter->joystickStatusForPort(1).directions, 0x11);
    EXPECT_FALSE(a.adapter->joystickStatusForPort(2).active);
    a.adapter->setControlPortMapping(2, 5);
    a.adapter->setJoystickPort(1, false, false, false, false, false);
    EXPECT_EQ(a.adapter->joystickStatusForPort(2).portMapping, 5);
    EXPECT_EQ(a.adapter->joystickStatusForPort(3).portMapping, 5);  // any other number is port 2
    EXPECT_EQ(a.core->calls.back(), "joystick 1 -----");

    EXPECT_EQ(a.adapter->driveStatusAtIndex(5).device, 13);
    EXPECT_TRUE(a.adapter->driveStatusAtIndex(0).noDisk);
    EXPECT_DOUBLE_EQ(a.adapter->currentCpuMHz(), 0.985248);
    a.adapter->setPALMode(false);
    EXPECT_DOUBLE_EQ(a.adapter->currentCpuMHz(), 1.022727);
}
