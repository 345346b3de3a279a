#pragma once

#include <thread>

#include "platform/apple/emulator_bridge.h"

// Whether the bridge's mutex is held right now, asked from another thread
// (a thread may not try a mutex it holds itself).
struct BridgeLockProbe {
    static bool held(EmulatorBridge& bridge) {
        bool held = false;
        std::thread other([&] {
            if (bridge.emulator_mutex_.try_lock()) {
                bridge.emulator_mutex_.unlock();
            } else {
                held = true;
            }
        });
        other.join();
        return held;
    }
};
