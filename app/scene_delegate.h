#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/bridge_port.h"
#include "app/emulator_screen.h"

namespace vantrel::app {

// The app's scene on a desktop: it puts the emulator screen up, opens files
// handed over from outside (the FILE argument, a dropped file), answers the
// quick actions of the desktop entry, restores the state kept across a
// suspension once, and pauses and saves the machine when the window leaves
// the user (minimised, hidden, closed). Main thread only.
class SceneDelegate {
public:
    // Quick action types: the app's identifier, ".app." and the action.
    static constexpr const char* kBootMenuAction = "vantrel.app.bootmenu";
    static constexpr const char* kSetupAction = "vantrel.app.setup";
    static constexpr const char* kLoadFileAction = "vantrel.app.loadfile";

    // What the app was started with: a quick action, else files to open.
    struct ConnectionOptions {
        std::optional<std::string> shortcutItemType;
        std::vector<std::string> urls;
    };

    explicit SceneDelegate(IEmulatorBridge& bridge) : bridge_(bridge) {}

    // The screen goes up (its view loads); then the quick action, or else the
    // first file, is handled.
    void willConnect(EmulatorScreen& screen, const ConnectionOptions& options);
    // Files handed over while running: the first is opened.
    void openURLContexts(const std::vector<std::string>& urls);
    // A quick action while running; false for a type it does not know.
    bool performActionFor(const std::string& type) { return handleShortcutItem(type); }

    void sceneDidBecomeActive();
    void sceneWillResignActive();
    void sceneDidDisconnect() { sceneWillResignActive(); }
    void sceneDidEnterBackground();
    void sceneWillEnterForeground() {}
    // The app is closing: the media are written back, it leaves the
    // foreground (paused and saved, then saved again), then a running
    // recording is closed so its file stays playable.
    void applicationWillTerminate();
    // The app is asked to end (the window's close button, the quit command):
    // the writes of applicationWillTerminate are made now, while the window
    // is there to say what failed. True when the app may end; false while
    // the screen's alert says what was not written, which ends the app
    // through the screen's exit handler once it is answered.
    bool applicationShouldTerminate();

    EmulatorScreen* emulatorViewController() const { return screen_; }

private:
    void handleOpenURL(const std::string& path);
    bool handleShortcutItem(const std::string& type);

    IEmulatorBridge& bridge_;
    EmulatorScreen* screen_ = nullptr;
};

}  // namespace vantrel::app
