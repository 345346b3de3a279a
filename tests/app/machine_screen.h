#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge_port.h"
#include "app/emulator_screen.h"
#include "app/game_controller_manager.h"
#include "app/icloud_assets.h"
#include "app/icloud_container.h"
#include "app/scene_delegate.h"
#include "platform/apple/emulator_bridge.h"
#include "platform/apple/platform_core.h"
#include "tests/app/app_test_support.h"
#include "tests/platform/platform_test_support.h"

namespace vantrel::test {

// The whole app without a window: bridge over the machine, paced by a clock
// the test moves one PAL period per tick, with a keyboard host.
struct MachineScreen : ScreenServices {
    // With `autosuspend_state`, the app starts as after a suspension that
    // kept this state a moment ago; `files` (by their paths in the data
    // folder) are there before it starts, and so are `preferences`. With
    // `assets_tree`, a folder in the data folder, the app keeps its assets
    // tree (and the programs' settings) there from the start. `before` may
    // put more into the data folder first (a ROM set's links).
    explicit MachineScreen(const std::vector<uint8_t>& autosuspend_state = {},
                           const std::map<std::string, std::vector<uint8_t>>& files = {},
                           const vantrel::app::MemoryPreferences& preferences = {},
                           const std::string& assets_tree = {},
                           const std::function<void(const ScratchDir&)>& before = nullptr) {
        prefs = preferences;
        if (!assets_tree.empty()) assets.emplace(no_cloud, data / assets_tree, "");
        for (const auto& [name, bytes] : files) write_file(data / name, bytes);
        if (!autosuspend_state.empty()) write_file(data / "state/autosuspend.csf", autosuspend_state);
        if (before) before(data);
        vantrel::apple::PlatformOptions options;
        options.data_dir = data.path();
        options.clock = &clock;
        auto platform = std::make_unique<vantrel::apple::ApplePlatformCore>(options);
        core = platform.get();
        bridge = std::make_unique<EmulatorBridge>(std::move(platform));
        port = std::make_unique<vantrel::app::BridgeAdapter>(*bridge);
        screen = std::make_unique<vantrel::app::EmulatorScreen>(*port, audio, link, prefs, &controllers);
        screen->setClock(clock);
        screen->setMainQueue(queue);
        if (assets) screen->setAssets(&*assets);
        // The screen goes up through the scene, as in the app.
        scene.emplace(*port);
        scene->willConnect(*screen, {});
        screen->viewDidAppear();
    }

    // One PAL period: the jobs that fell due, then the frame loop.
    void tick() {
        clock.advance_ms(20);
        queue.runPending();
        screen->updateEmulatorFrame();
    }

    // Ticks until the screen shows the text, at most `limit` ticks.
    bool tick_until(const std::string& text, int limit) {
        for (int i = 0; i < limit; ++i) {
            if (bridge->getScreenText().find(text) != std::string::npos) return true;
            tick();
        }
        return false;
    }

    // One character as a desktop keyboard delivers it: the keys go down,
    // the window's text event follows, the keys come up a tick later.
    void type_physically(char c, vantrel::app::KeyCode key, bool shifted) {
        using vantrel::app::KeyCode;
        if (shifted) screen->hardwareKeyChanged(KeyCode::LeftShift, true);
        screen->hardwareKeyChanged(key, true);
        screen->textFieldDidChange(std::string(1, c));
        tick();
        screen->hardwareKeyChanged(key, false);
        if (shifted) screen->hardwareKeyChanged(KeyCode::LeftShift, false);
        tick();
    }

    // Exit as the user leaves the app: the state kept for the next start.
    std::vector<uint8_t> exit_app() {
        screen->setExitHandler([](int) {});
        screen->showMenu();
        EXPECT_TRUE(screen->pressAlertAction("Exit"));
        return read_file(data / "state/autosuspend.csf");
    }

    ScratchDir data;
    vantrel::app::UnavailableICloudContainer no_cloud;
    std::optional<vantrel::app::ICloudAssets> assets;
    // The state kept across a suspension is looked for here, never in the home folder.
    ScopedEnv state_dir{"VANTREL_STATE_DIR", data / "state"};
    FakeControllerHost host;
    vantrel::app::GameControllerManager controllers{host, prefs};
    vantrel::apple::ApplePlatformCore* core = nullptr;
    std::unique_ptr<EmulatorBridge> bridge;
    std::unique_ptr<vantrel::app::BridgeAdapter> port;
    std::unique_ptr<vantrel::app::EmulatorScreen> screen;
    std::optional<vantrel::app::SceneDelegate> scene;
};

}  // namespace vantrel::test
