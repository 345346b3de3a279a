// The emulator screen's overlay buttons and status-strip taps, the control
// mapping cycles, the on-screen keyboard's commands and the status refresh.
#include <algorithm>

#include "app/app_log.h"
#include "app/emulator_screen.h"
#include "app/keyboard_map.h"
#include "app/name_order.h"

namespace vantrel::app {

namespace {

// RUN/STOP at the bridge: port-B line 7, port-A line 7.
constexpr int kRunStopRow = 7;
constexpr int kRunStopColumn = 7;

}  // namespace

void EmulatorScreen::after(std::chrono::nanoseconds delay, std::function<void()> job) {
    std::weak_ptr<int> alive = alive_;
    main_queue_->postAfter(delay, [alive, job = std::move(job)] {
        if (!alive.expired()) job();
    });
}

// ---- status ----

void EmulatorScreen::updateStatusBar() {
    followDriveDisk();
    showNextMessage();
    sayWriteBackFailures();
    StatusBarScreenState s;
    s.joystickPort = virtual_controls_.joystickPort;
    s.currentControlPortMapping = currentControlPortMapping;
    s.controllerFire = controllerFire;
    s.controllerFire2 = controllerFire2;
    s.kbJoyFire = kbJoyFire;
    s.kbJoyFire2 = kbJoyFire2;
    s.virtualFire2Space = virtualFire2Mode == VirtualFire2Mode::space;
    s.virtualFire2Held = virtualFire2Held;
    s.virtualAutofireEnabled = virtualAutofireEnabled;
    s.isPaused = isPaused;
    s.pauseOverlayDismissed = pauseOverlayDismissed;
    s.mountedDiskName = mountedDiskName;
    s.transientMessage = transientStatusCenterMessage;
    s.transientMessageActive = nowNs() < transientStatusCenterUntil;
    s.wallSeconds =
        std::chrono::duration<double>(wall_clock_().time_since_epoch()).count();
    status_ = build_status_bar(bridge_, s);
    if (status_.clearTransientMessage) transientStatusCenterMessage.reset();
    if (status_updater_) status_updater_();
    positionOverlayButtons();
}

// ---- keyboards ----

void EmulatorScreen::toggleKeyboard() {
    keyboardVisible = !keyboardVisible;
    // Fingers on a keyboard that goes away lift their keys.
    if (!keyboardVisible) keyboard_view_->cancelTouches();
    updateLayout();
    ui_log("[Emulator] Keyboard %s", keyboardVisible ? "shown" : "hidden");
}

void EmulatorScreen::showSystemKeyboard() {
    // The field starts empty; the window takes text input while it is active.
    systemKeyboardActive = true;
}

void EmulatorScreen::textFieldDidChange(const std::string& text) {
    // Every keystroke reaches the machine at once, pasted text as a whole.
    if (!text.empty()) bridge_.typeString(text);
}

bool EmulatorScreen::textFieldShouldReturn() {
    bridge_.typeString("\n");
    textFieldDidEndEditing();
    return true;
}

void EmulatorScreen::textFieldDidEndEditing() { systemKeyboardActive = false; }

void EmulatorScreen::hardwareKeyChanged(KeyCode key, bool down) {
    // A key that went down into the machine comes up there too, whatever has
    // taken the keyboard since, so no key stays held.
    if (!down) {
        if (machine_keys_.erase(key) && controllers_) controllers_->keyChanged(key, false);
        return;
    }
    // The system keyboard's field takes every key while it has the focus: its
    // characters reach the machine as typed text (textFieldDidChange), so a
    // Shift held for a quote never touches the matrix the typing drives.
    if (systemKeyboardActive) {
        if (key == KeyCode::ReturnOrEnter || key == KeyCode::KeypadEnter) textFieldShouldReturn();
        if (key == KeyCode::Escape) textFieldDidEndEditing();
        return;
    }
    if (carousel_visible_) {
        if (key == KeyCode::Escape) hideSnapshotCarousel();
        return;
    }
    if (key == KeyCode::F10) {
        showSettings();
        return;
    }
    // While a tune plays the arrow keys switch its songs, as the swipes on
    // the picture do (its panel says so); the machine only runs the player.
    const bool next = key == KeyCode::RightArrow || key == KeyCode::DownArrow;
    const bool previous = key == KeyCode::LeftArrow || key == KeyCode::UpArrow;
    if ((next || previous) && bridge_.sidPlayerActive()) {
        if (next) {
            handleSidSwipeLeft();
        } else {
            handleSidSwipeRight();
        }
        return;
    }
    machine_keys_.insert(key);
    if (controllers_) controllers_->keyChanged(key, true);
}

void EmulatorScreen::performQuickCommand(const std::string& text) {
    if (text == C64QuickCommandBar::kRunStopRestore) {
        // RUN/STOP held while RESTORE goes down and up: the machine's warm start.
        bridge_.pressKeyRow(kRunStopRow, kRunStopColumn);
        after(std::chrono::milliseconds(50), [this] {
            bridge_.setRestoreKey(true);
            after(std::chrono::milliseconds(150), [this] {
                bridge_.setRestoreKey(false);
                bridge_.releaseKeyRow(kRunStopRow, kRunStopColumn);
            });
        });
    } else {
        bridge_.typeString(text);
    }
    // The keyboard and the bar get out of the way after a command.
    toggleKeyboard();
}

// ---- overlay buttons ----

void EmulatorScreen::pressButton(Button button) {
    switch (button) {
        case Button::menu: showMenu(); break;
        case Button::keyboard: showKeyboardHelper(); break;
        case Button::systemKeyboard: showSystemKeyboard(); break;
        case Button::warp: toggleWarpMode(); break;
        case Button::pause: statusBarPauseTapped(); break;
        case Button::saveState: saveStateTapped(); break;
        case Button::loadLastState: loadLastStateTapped(); break;
        case Button::loadState: loadStateTapped(); break;
        case Button::autofire: toggleAutofireFromOverlay(); break;
    }
}

void EmulatorScreen::toggleWarpMode() {
    bridge_.setWarpMode(!bridge_.warpMode());
    // Samples made for the old speed would play late or fast.
    audio_.reset();
    updateStatusBar();
}

void EmulatorScreen::toggleAutofireFromOverlay() {
    virtualAutofireEnabled = !virtualAutofireEnabled;
    // A program's autofire is kept in its own file, never as the user's.
    if (usersOwnSettingsInForce()) preferences_.set_boolean(kPrefVirtualAutofire, virtualAutofireEnabled);
    autofirePhaseOn = true;
    autofireFrameCounter = 0;
    applyVirtualFireToJoystick();
    persistCurrentProgramControlConfig();
    updateStatusBar();
}

void EmulatorScreen::statusBarLeftTapped() {
    if (idiom() == IDeviceInfo::Idiom::pad) {
        cycleCurrentPortMapping();
    } else {
        cycleSinglePlayerPortAndMapping();
    }
    persistCurrentProgramControlConfig();
    applyMappingStateToJoystickOutput();
    updateStatusBar();
}

void EmulatorScreen::statusBarCenterTapped() { showMediaStatusSelector(); }

void EmulatorScreen::statusBarVideoTapped() {
    bridge_.setPALMode(!bridge_.isPAL());
    applyDisplayLinkRate();
    persistCurrentProgramControlConfig();
    updateLayout();
    updateStatusBar();
}

void EmulatorScreen::statusBarScpuTapped() {
    if (!bridge_.superCpuActive()) return;
    if (bridge_.toggleSuperCpuSpeed()) updateStatusBar();
}

void EmulatorScreen::statusBarPauseTapped() {
    if (bridge_.cpuJamHalted()) {
        updateStatusBar();
        return;
    }
    if (bridge_.superCpuActive()) {
        // 20 MHz running, then 1 MHz running, then paused, then 20 MHz again.
        const int mhz = bridge_.superCpuMHz();
        if (isPaused) {
            if (mhz <= 19) bridge_.toggleSuperCpuSpeed();
            resumeEmulation(true);
        } else if (mhz < 20) {
            pauseEmulation(true);
        } else {
            bridge_.toggleSuperCpuSpeed();
            updateStatusBar();
        }
        return;
    }
    if (isPaused) {
        resumeEmulation(true);
    } else {
        pauseEmulation(true);
    }
}

void EmulatorScreen::pauseOverlayTapped() {
    if (!isPaused && !bridge_.cpuJamHalted()) return;
    // The overlay goes; the pause stays.
    pauseOverlayDismissed = true;
    updateStatusBar();
}

// ---- control mapping ----

void EmulatorScreen::cycleCurrentPortMapping() {
    // The tablet cycle; the port stays.
    static const std::vector<std::string> cycle = {"gamepad", "lightpen", "lightgun", "mouse",
                                                   "c1350",   "neos",     "paddles",  "none"};
    const auto it = std::find(cycle.begin(), cycle.end(), lowercasedName(currentControlPortMapping));
    // A key outside the cycle (such as "touch") goes to the light pen.
    currentControlPortMapping = it == cycle.end() ? "lightpen" : (it + 1 == cycle.end() ? cycle.front() : *(it + 1));
}

void EmulatorScreen::cycleSinglePlayerPortAndMapping() {
    const std::string k = lowercasedName(currentControlPortMapping);
    auto to_port = [this](int index) {
        virtual_controls_.joystickPort = index;
        preferences_.set_integer(kPrefControllerPort, index);
        currentControlPortMapping = "gamepad";
    };
    if (virtual_controls_.joystickPort == 0) {
        // Port 1 walks through the devices, then back to the stick on port 2.
        if (k == "gamepad" || k == "touch") {
            currentControlPortMapping = "lightgun";
        } else if (k == "lightgun" || k == "lightpen") {
            currentControlPortMapping = "mouse";
        } else if (k == "mouse") {
            currentControlPortMapping = "c1350";
        } else if (k == "c1350" || k == "mouse1350") {
            currentControlPortMapping = "neos";
        } else if (k == "neos" || k == "neosmouse") {
            currentControlPortMapping = "paddles";
        } else if (k == "paddles") {
            currentControlPortMapping = "none";
        } else {
            to_port(1);
        }
    } else if (k == "gamepad" || k == "touch") {
        to_port(0);
    } else {
        to_port(1);
    }
}

void EmulatorScreen::updateVirtualControlStyle() {
    virtual_controls_.setControlStyle(lowercasedName(currentControlPortMapping) == "paddles" ? ControlStyle::paddle
                                                                                            : ControlStyle::joystick);
}

void EmulatorScreen::applyMappingStateToJoystickOutput() {
    bridge_.setControlPortMapping(touchPort(), controlPortMappingType(currentControlPortMapping));
    updateVirtualControlStyle();
    if (controlPortMappingType(currentControlPortMapping) == 0) {
        bridge_.setJoystickPort(touchPort(), false, false, false, false, false);
    } else if (isPointerControlMapping(currentControlPortMapping)) {
        // A pointer device takes no directions from the stick: any held one is let go.
        currentJoystickUp = currentJoystickDown = currentJoystickLeft = currentJoystickRight = false;
        bridge_.setJoystickPort(touchPort(), false, false, false, false, currentFirePressed);
    } else {
        bridge_.setJoystickPort(touchPort(), currentJoystickUp, currentJoystickDown, currentJoystickLeft,
                                currentJoystickRight, currentFirePressed);
    }
}

void EmulatorScreen::syncControlStateFromEmulatorSnapshot() {
    const int port1 = bridge_.joystickStatusForPort(1).portMapping;
    const int port2 = bridge_.joystickStatusForPort(2).portMapping;
    int mapping = 0;
    if (port2 != 0) {
        virtual_controls_.joystickPort = 1;
        mapping = port2;
    } else if (port1 != 0) {
        virtual_controls_.joystickPort = 0;
        mapping = port1;
    }
    currentControlPortMapping = controlPortMappingKey(mapping);
    enforceInputModePolicy();
    applyMappingStateToJoystickOutput();
}

CFGManager::Config EmulatorScreen::currentProgramConfig(const std::string& program) const {
    CFGManager::Config config = cfgManager->loadConfig(program).value_or(CFGManager::Config{});
    config.joystickPort = virtual_controls_.joystickPort + 1;
    config.controlPortMapping = lowercasedName(currentControlPortMapping);
    config.virtualAutofire = virtualAutofireEnabled;
    config.virtualFire2Mode = virtualFire2Mode == VirtualFire2Mode::space ? "space" : "disabled";
    config.videoMode = bridge_.isPAL() ? "pal" : "ntsc";
    return config;
}

void EmulatorScreen::persistCurrentProgramControlConfig() {
    const std::optional<std::string> program = settingsProgram();
    if (!program || !cfgManager) return;
    std::string reason;
    if (cfgManager->saveConfig(currentProgramConfig(*program), *program, &reason)) {
        programSettingsWritten();
    } else {
        // The change holds for now; the user who made it learns it was not kept.
        sayProgramSettingsNotSaved("Settings for " + lastPathComponent(*program), reason);
    }
}

void EmulatorScreen::sayProgramSettingsNotSaved(const std::string& whose, const std::string& reason) {
    setTransientMessage(whose + " not saved" + (reason.empty() ? "" : ": " + reason), kTransientMessageSeconds,
                        MessageKind::refusal);
    updateStatusBar();
}

void EmulatorScreen::saveProgramConfiguration() {
    // The strip says whose settings were written, or why none were.
    const auto say = [this](const std::string& text) {
        setTransientMessage(text, kTransientMessageSeconds);
        updateStatusBar();
    };
    if (!cfgManager) {
        ui_log("[CFGManager] No assets folder: configuration not saved");
        say("Settings not saved: no folder for them");
        return;
    }
    // Without a program the settings go to the file no program names, and
    // are the user's own from then on, also at the next start.
    const std::optional<std::string> owner = settingsProgram();
    const std::string program = owner.value_or(kDefaultConfigName);
    CFGManager::Config config = currentProgramConfig(program);
    config.warpMode = bridge_.warpMode();
    std::string reason;
    const bool saved = cfgManager->saveConfig(config, program, &reason);
    const std::string whose = owner ? "Settings for " + lastPathComponent(program) : "Default settings";
    if (!saved) {
        sayProgramSettingsNotSaved(whose, reason);
    } else if (!owner) {
        keepAsUsersOwnSettings();
        say("Settings saved as the default (no program open)");
    } else {
        programSettingsWritten();
        say("Settings saved for " + lastPathComponent(program));
    }
}

}  // namespace vantrel::app
