#include "platform/apple/emulator_bridge.h"
#include "platform/apple/platform_core.h"

EmulatorBridge& EmulatorBridge::shared() {
    // Made once and never destroyed: the frame loop may still hold it at exit.
    static EmulatorBridge* bridge = new EmulatorBridge();
    return *bridge;
}

EmulatorBridge::EmulatorBridge()
    : EmulatorBridge(std::make_unique<vantrel::apple::ApplePlatformCore>()) {}
