// The real bridge behind the screen's port: every status and settings call
// reaches the bridge's own method and the platform core behind it.
#include <gtest/gtest.h>

#include <functional>

#include "app/bridge_port.h"
#include "tests/platform/fake_platform_core.h"

using namespace vantrel::app;
using vantrel::test::FakePlatformCore;

namespace {

struct Adapter {
    Adapter() {
        auto fake = std::make_unique<FakePlatformCore>();
        core = fake.get();
        bridge = std::make_unique<EmulatorBridge>(std::move(fake));
        BridgeError error;
        bridge->initializeWithError(&error);
        bridge->start();
        adapter = std::make_unique<BridgeAdapter>(*bridge);
    }
    FakePlatformCore* core = nullptr;
    std::unique_ptr<EmulatorBridge> bridge;
    std::unique_ptr<BridgeAdapter> adapter;
};

}  // namespace

TEST(BridgeAdapter, StatusAndSettingsReachTheCore) {
    struct Case {
        const char* core_call;
        std::function<void(BridgeAdapter&)> call;
    };
    const Case cases[] = {
        {"jam halted", [](BridgeAdapter& a) { EXPECT_TRUE(a.cpuJamHalted()); }},
        {"jam text", [](BridgeAdapter& a) { EXPECT_EQ(a.cpuJamStatusText(), "text"); }},
        {"speed", [](BridgeAdapter& a) { EXPECT_EQ(a.warpSpeedPercent(), 7); }},
        {"reset speed", [](BridgeAdapter& a) { a.resetSpeedTracking(); }},
        {"joystick status 0", [](BridgeAdapter& a) { EXPECT_EQ(a.joystickStatusForPort(1).portMapping, 5); }},
        {"joystick status 1", [](BridgeAdapter& a) { a.joystickStatusForPort(2); }},
        {"meters shown", [](BridgeAdapter& a) { EXPECT_TRUE(a.showMeters()); }},
        {"show meters on", [](BridgeAdapter& a) { a.setShowMeters(true); }},
        {"sid count", [](BridgeAdapter& a) { EXPECT_EQ(a.activeSidCount(), 7); }},
        {"meters 2", [](BridgeAdapter& a) {
             C64SidVoiceMeter m[6];
             a.getSidVoiceMeters(m, 2);
         }},
        {"profile code", [](BridgeAdapter& a) { EXPECT_EQ(a.currentRomProfileCode(), "text"); }},
        {"cartridge status", [](BridgeAdapter& a) { EXPECT_TRUE(a.cartridgeLoaded()); }},
        {"cartridge status", [](BridgeAdapter& a) { EXPECT_EQ(a.cartridgeTypeName(), "EASYFLASH"); }},
        {"drive status 0", [](BridgeAdapter& a) { EXPECT_TRUE(a.driveStatusAtIndex(0).busy); }},
        {"tape status", [](BridgeAdapter& a) { EXPECT_EQ(a.tapeStatus().counter, 123); }},
        {"tape status", [](BridgeAdapter& a) { EXPECT_EQ(a.tapeFilename(), "game.tap"); }},
        {"tapecart status", [](BridgeAdapter& a) { EXPECT_TRUE(a.tapecartStatus().active); }},
        {"tapecart status", [](BridgeAdapter& a) { EXPECT_EQ(a.tapecartImageName(), std::nullopt); }},
        {"message", [](BridgeAdapter& a) { EXPECT_EQ(a.loaderStatusMessage(), "text"); }},
        {"message is error", [](BridgeAdapter& a) { EXPECT_TRUE(a.loaderStatusIsError()); }},
        {"supercpu firmware", [](BridgeAdapter& a) { EXPECT_TRUE(a.superCpuAvailable()); }},
        {"supercpu enabled", [](BridgeAdapter& a) { EXPECT_TRUE(a.superCpuEnabled()); }},
        {"supercpu active", [](BridgeAdapter& a) { EXPECT_TRUE(a.superCpuActive()); }},
        {"supercpu mhz", [](BridgeAdapter& a) { EXPECT_EQ(a.superCpuMHz(), 7); }},
        {"toggle supercpu", [](BridgeAdapter& a) { EXPECT_TRUE(a.toggleSuperCpuSpeed()); }},
        {"cpu mhz", [](BridgeAdapter& a) { EXPECT_DOUBLE_EQ(a.currentCpuMHz(), 1.5); }},
        {"set sid count 3 54304 54336", [](BridgeAdapter& a) { a.setSidCount(3); }},
        {"set newsid off", [](BridgeAdapter& a) { EXPECT_TRUE(a.setUsingNewSidEngine(false)); }},
        {"set newsid simpler on", [](BridgeAdapter& a) { a.setUsingNewSidSimpler(true); }},
        {"sid player", [](BridgeAdapter& a) { EXPECT_TRUE(a.sidPlayerActive()); }},
        {"next song", [](BridgeAdapter& a) { EXPECT_TRUE(a.sidNextSong()); }},
        {"previous song", [](BridgeAdapter& a) { EXPECT_TRUE(a.sidPreviousSong()); }},
        {"mapping 1 5", [](BridgeAdapter& a) { a.setControlPortMapping(2, 5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.core_call);
        Adapter a;
        a.core->text = "text";
        a.core->joystick_status.mapping = 5;
        a.core->cartridge_status = {true, true, "EASYFLASH", 3};
        a.core->drive_status.busy = true;
        a.core->tape_status.counter = 123;
        a.core->tape_status.file_name = "game.tap";
        a.core->tapecart_status.active = true;
        a.core->calls.clear();
        c.call(*a.adapter);
        EXPECT_EQ(a.core->calls, std::vector<std::string>{c.core_call});
    }

    Adapter a;
    a.core->recording = true;
    EXPECT_TRUE(a.adapter->isAVRecording());
}
