#include "app/emulator_screen.h"

#include <algorithm>
#include <cctype>

#include "app/app_log.h"
#include "app/name_order.h"
#include "platform/common/utf8.h"

namespace vantrel::app {

namespace {

std::string vendor_or_unknown(const GameController& c) { return c.vendorName.empty() ? "Unknown" : c.vendorName; }

}  // namespace

int controlPortMappingType(const std::string& key) {
    const std::string k = lowercasedName(key);
    if (k == "none") return 0;
    if (k == "mouse") return 5;
    if (k == "paddles") return 6;
    if (k == "lightpen") return 7;
    if (k == "lightgun") return 8;
    if (k == "c1350" || k == "mouse1350" || k == "1350") return 9;
    if (k == "neos" || k == "neosmouse") return 10;
    return 4;
}

bool isPointerControlMapping(const std::string& key) {
    // Every key that names a pointer device; "1350" too, since it selects the
    // same mouse as "c1350".
    const int type = controlPortMappingType(key);
    return type >= 5 && type <= 10;
}

std::string controlPortMappingKey(int id) {
    switch (id) {
        case 0: return "none";
        case 5: return "mouse";
        case 6: return "paddles";
        case 7: return "lightpen";
        case 8: return "lightgun";
        case 9: return "c1350";
        case 10: return "neos";
        default: return "gamepad";
    }
}

std::string controlPortMappingDisplayName(const std::string& key) {
    switch (controlPortMappingType(key)) {
        case 0: return "None";
        case 5: return "1351 Mouse";
        case 6: return "Paddles";
        case 7: return "Light Pen";
        case 8: return "Light Gun";
        case 9: return "1350 Mouse";
        case 10: return "NEOS Mouse";
        default: return "Joystick";
    }
}

EmulatorScreen::EmulatorScreen(IEmulatorBridge& bridge, AudioManager& audio, DisplayLink& link,
                               PreferencesStore& preferences, GameControllerManager* controllers)
    : bridge_(bridge),
      audio_(audio),
      link_(link),
      preferences_(preferences),
      controllers_(controllers),
      main_queue_(&MainQueue::shared()),
      clock_(&vantrel::apple::SteadyClock::instance()),
      wall_clock_([] { return std::chrono::system_clock::now(); }),
      temp_folder_(&PrivateTempFolder::shared()),
      keyboard_view_(std::make_unique<C64KeyboardView>(*clock_)) {
    // A character of DejaVu Sans Mono at 15 points is about nine wide;
    // variation selectors take no room.
    status_text_width_ = [](const std::string& t) {
        size_t pos = 0, count = 0;
        for (char32_t cp = 0; pos < t.size();) {
            // An undecodable byte counts as one character (drawn as U+FFFD).
            if (!text::decode_utf8(t, pos, cp) || (cp != U'\uFE0E' && cp != U'\uFE0F')) ++count;
        }
        return 9.05 * static_cast<double>(count);
    };
    virtual_controls_.delegate = this;
    virtual_controls_.setClock(clock_);
    updateLayout();
}

void EmulatorScreen::setClock(vantrel::apple::MonotonicClock& clock) {
    clock_ = &clock;
    virtual_controls_.setClock(clock_);
    // The keyboard times its double taps on the same clock.
    keyboard_view_ = std::make_unique<C64KeyboardView>(clock);
    updateLayout();
}

EmulatorScreen::~EmulatorScreen() {
    if (controllers_ && controllers_->delegate() == this) controllers_->setDelegate(nullptr);
    preferences_.setWriteFailureHandler(nullptr);
}

IDeviceInfo::Idiom EmulatorScreen::idiom() const {
    return device_ ? device_->idiom() : IDeviceInfo::Idiom::pad;
}

int EmulatorScreen::controllerPort() const {
    // A phone has one player: controllers drive port 2. A large screen (a
    // desktop) follows the stored port.
    if (idiom() == IDeviceInfo::Idiom::phone) return 2;
    return static_cast<int>(preferences_.integer(kPrefControllerPort).value_or(1)) + 1;
}

// ---- set-up ----

void EmulatorScreen::viewDidLoad() {
    // The touch controls start at 0.6; the overlay buttons, strip and pause
    // overlay are drawn from the screen's state.
    virtual_controls_.setControlOpacity(0.6);
    virtual_controls_.hapticEnabled = true;

    // The on-screen keyboard and its quick commands report to the bridge.
    keyboard_view_->onKeyPress = [this](int row, int column) { pressMatrixKey(row, column); };
    keyboard_view_->onKeyRelease = [this](int row, int column) { releaseMatrixKey(row, column); };
    keyboard_view_->onRestoreKey = [this](bool down) { keyboardRestoreKey(down); };
    quick_bar_.onCommand = [this](const std::string& text) { performQuickCommand(text); };

    if (assets_) {
        assetsRootURL = assets_->ensureAssetsLayout();
        cfgManager.emplace(*assetsRootURL);
        SettingsView::removeKilledWrites(*assetsRootURL + "/" + kSavesFolder);
    }
    statusBarHidden = preferences_.boolean(kPrefStatusBarHidden).value_or(false);
    virtualFire2Mode = preferences_.integer(kPrefVirtualFire2Mode).value_or(1) == 0 ? VirtualFire2Mode::disabled
                                                                                    : VirtualFire2Mode::space;
    virtualAutofireEnabled = preferences_.boolean(kPrefVirtualAutofire).value_or(false);
    virtual_controls_.setFire2Enabled(virtualFire2Mode == VirtualFire2Mode::space);
    applyMappingStateToJoystickOutput();
    virtual_controls_.joystickPort = 1;
    if (controllers_) controllers_->setDelegate(this);
    preferences_.set_boolean(kPrefDirectKeyboardInput, true);
    if (controllers_) {
        controllers_->setupKeyboardMapping();
        controllers_->startDiscovery();
    }
    enforceInputModePolicy();
    initializeEmulator();
    applyUsersDefaultSettings();

    // SID preferences: only values the machine can take are applied.
    bridge_.setShowMeters(preferences_.boolean(kPrefShowSidMeters).value_or(false));
    const int64_t sids = preferences_.integer(kPrefSidCount).value_or(0);
    if (sids == 2 || sids == 3) bridge_.setSidCount(static_cast<int>(sids));
    if (const auto engine = preferences_.boolean(kPrefSidEngineNew)) bridge_.setUsingNewSidEngine(*engine);
    if (const auto simpler = preferences_.boolean(kPrefSidNewSimpler)) bridge_.setUsingNewSidSimpler(*simpler);
    // The preferences were written above: a file that refuses them (a link
    // there, no room) is said where the user looks, not only in the log; so
    // is a later change that cannot be kept, once while it keeps failing.
    const auto sayPreferencesNotSaved = [this](const std::string& reason) {
        setTransientMessage("Preferences not saved: " + reason, kTransientMessageSeconds);
    };
    if (const std::string refused = preferences_.writeRefusal(); !refused.empty()) sayPreferencesNotSaved(refused);
    preferences_.setWriteFailureHandler([this, sayPreferencesNotSaved](const std::string& reason) {
        sayPreferencesNotSaved(reason);
        updateStatusBar();
    });
    updateLayout();
}

void EmulatorScreen::traitCollectionDidChange(std::optional<IDeviceInfo::Idiom> previous) {
    if (!previous || *previous != idiom()) {
        enforceInputModePolicy();
        updateStatusBar();
    }
}

void EmulatorScreen::enforceInputModePolicy() {
    // A phone keeps one player: the touch stick on port 1 or 2 only.
    if (idiom() == IDeviceInfo::Idiom::pad) return;
    if (virtual_controls_.joystickPort > 1) virtual_controls_.joystickPort = 1;
    const std::optional<int64_t> stored = preferences_.integer(kPrefControllerPort);
    if (!stored || (*stored != 0 && *stored != 1)) preferences_.set_integer(kPrefControllerPort, 1);
}

bool EmulatorScreen::initializeEmulator() {
    BridgeError error;
    if (!bridge_.initializeWithError(&error)) {
        ui_log("[Emulator] Failed to initialize: %s", error.message.c_str());
        return false;
    }
    bridge_.start();
    return true;
}

void EmulatorScreen::viewDidAppear() {
    enforceInputModePolicy();
    startEmulation();
}

void EmulatorScreen::viewWillDisappear() { pauseEmulation(false); }

// ---- frame loop ----

void EmulatorScreen::startEmulation() {
    if (isRunning) return;
    isRunning = true;
    isPaused = false;
    bridge_.resetSpeedTracking();
    // The state kept across a suspension is offered once, unless a file is
    // being opened.
    if (currentFileURL) {
        didAttemptAutosuspendRestore = true;
    } else if (!didAttemptAutosuspendRestore) {
        restoreSuspendedSession();
    }
    audio_.start();
    link_started_ = true;
    applyDisplayLinkRate();
}

void EmulatorScreen::applyDisplayLinkRate() {
    if (link_started_) link_.setPreferredFramesPerSecond(bridge_.isPAL() ? 50.0 : 60.0);
}

void EmulatorScreen::setVideoStandard(bool pal) {
    bridge_.setPALMode(pal);
    applyDisplayLinkRate();
    // The picture's aspect follows at the next layout pass.
    updateLayout();
    updateStatusBar();
}

void EmulatorScreen::updateEmulatorFrame() {
    if (virtualAutofireEnabled && virtualFireHeld) {
        if (++autofireFrameCounter >= autofireHalfPeriodFrames) {
            autofireFrameCounter = 0;
            autofirePhaseOn = !autofirePhaseOn;
            applyVirtualFireToJoystick();
        }
    }

    const C64VideoFrame frame = bridge_.runFrame();
    applyMatrixChanges();

    // In warp the core's sound would arrive many times too fast: none is taken.
    if (!bridge_.warpMode()) audio_.queueSamples(bridge_.getAudioSamples());

    showFrame(frame);

    if (++warpFrameCount >= kStatusRefreshTicks) {
        updateStatusBar();
        warpFrameCount = 0;
    }
}

void EmulatorScreen::showFrame(const C64VideoFrame& frame) {
    if (!frame.pixels || !renderer_ || frame.width < 1 || frame.height < 1) return;
    if (!renderer_->hasTexture() || renderer_->textureWidth() != frame.width ||
        renderer_->textureHeight() != frame.height) {
        renderer_->setupTexture(frame.width, frame.height);
    }
    renderer_->replaceRegion(std::min(renderer_->textureWidth(), frame.width),
                             std::min(renderer_->textureHeight(), frame.height), frame.pixels, frame.bytesPerRow);
    keepPresentedPicture(frame);
}


void EmulatorScreen::pauseEmulation(bool requiresManualResume) {
    if (!isRunning) return;
    if (isPaused) {
        // A weaker pause never lowers the flag.
        if (requiresManualResume) {
            pauseRequiresManualResume = true;
            updateStatusBar();
        }
        return;
    }
    isPaused = true;
    pauseOverlayDismissed = false;
    pauseRequiresManualResume = requiresManualResume;
    link_.setPaused(true);
    audio_.setMuted(true);
    if (spaceKeyInjected) {
        bridge_.releaseKeyRow(kMatrixSpace.column, kMatrixSpace.row);
        spaceKeyInjected = false;
    }
    bridge_.pause();
    updateStatusBar();
    ui_log("[Emulator] Paused");
}

void EmulatorScreen::resumeEmulation(bool force) {
    if (!isRunning || !isPaused) return;
    if (bridge_.cpuJamHalted() || (pauseRequiresManualResume && !force)) {
        updateStatusBar();
        return;
    }
    pauseRequiresManualResume = false;
    isPaused = false;
    pauseOverlayDismissed = false;
    link_.setPaused(false);
    audio_.setMuted(false);
    bridge_.resume();
    syncSecondaryFireKeyFromSources();
    updateStatusBar();
    ui_log("[Emulator] Resumed");
}

// ---- input routing ----

void EmulatorScreen::resumeOnFirePress() {
    if (isPaused && !bridge_.cpuJamHalted()) resumeEmulation(true);
}

void EmulatorScreen::virtualControlsJoystickMoved(VirtualControlsView&, float x, float y) {
    if (isPointerControlMapping(currentControlPortMapping)) {
        currentJoystickUp = currentJoystickDown = currentJoystickLeft = currentJoystickRight = false;
    } else {
        currentJoystickUp = y > kStickDeadZone;
        currentJoystickDown = y < -kStickDeadZone;
        currentJoystickLeft = x < -kStickDeadZone;
        currentJoystickRight = x > kStickDeadZone;
    }
    bridge_.setJoystickPort(touchPort(), currentJoystickUp, currentJoystickDown, currentJoystickLeft,
                            currentJoystickRight, currentFirePressed);
}

void EmulatorScreen::virtualControlsPaddleMoved(VirtualControlsView&, float x, float y) {
    if (lowercasedName(currentControlPortMapping) != "paddles") return;
    bridge_.setPointerPositionForPort(touchPort(), std::clamp((x + 1.0f) * 0.5f, 0.0f, 1.0f),
                                      std::clamp((1.0f - y) * 0.5f, 0.0f, 1.0f));
}

void EmulatorScreen::virtualFirePressed(bool pressed, int buttonIndex) {
    if (pressed) resumeOnFirePress();
    if (buttonIndex == 0) {
        virtualFireHeld = pressed;
        if (pressed) {
            autofirePhaseOn = true;
            autofireFrameCounter = 0;
        }
        applyVirtualFireToJoystick();
    } else {
        virtualFire2Held = pressed;
        syncSecondaryFireKeyFromSources();
    }
}

void EmulatorScreen::applyVirtualFireToJoystick() {
    const bool wanted = virtualFireHeld && (virtualAutofireEnabled ? autofirePhaseOn : true);
    if (wanted == currentFirePressed) return;
    currentFirePressed = wanted;
    bridge_.setJoystickPort(touchPort(), currentJoystickUp, currentJoystickDown, currentJoystickLeft,
                            currentJoystickRight, currentFirePressed);
}

void EmulatorScreen::syncSecondaryFireKeyFromSources() {
    const bool wanted =
        (virtualFire2Mode == VirtualFire2Mode::space && virtualFire2Held) || controllerFire2 || kbJoyFire2;
    if (wanted == spaceKeyInjected) return;
    spaceKeyInjected = wanted;
    if (wanted) {
        bridge_.pressKeyRow(kMatrixSpace.column, kMatrixSpace.row);
    } else {
        bridge_.releaseKeyRow(kMatrixSpace.column, kMatrixSpace.row);
    }
}

void EmulatorScreen::updateJoystickFromAllSources() {
    const bool pointer = isPointerControlMapping(currentControlPortMapping);
    const bool touch_up = !pointer && currentJoystickUp;
    const bool touch_down = !pointer && currentJoystickDown;
    const bool touch_left = !pointer && currentJoystickLeft;
    const bool touch_right = !pointer && currentJoystickRight;
    const bool up = !pointer && (controllerY > kStickDeadZone || kbJoyUp);
    const bool down = !pointer && (controllerY < -kStickDeadZone || kbJoyDown);
    const bool left = !pointer && (controllerX < -kStickDeadZone || kbJoyLeft);
    const bool right = !pointer && (controllerX > kStickDeadZone || kbJoyRight);
    const bool fire = controllerFire || kbJoyFire;
    if (touch_up || touch_down || touch_left || touch_right || currentFirePressed) {
        bridge_.setJoystickPort(touchPort(), touch_up, touch_down, touch_left, touch_right, currentFirePressed);
    }
    // Always sent, all released included, so letting go releases the port.
    bridge_.setJoystickPort(controllerPort(), up, down, left, right, fire);
}

void EmulatorScreen::controllerDidConnect(const GameController& controller) {
    ui_log("[Emulator] Controller connected: %s", vendor_or_unknown(controller).c_str());
    updateStatusBar();
}

void EmulatorScreen::controllerDidDisconnect(const GameController& controller) {
    ui_log("[Emulator] Controller disconnected: %s", vendor_or_unknown(controller).c_str());
    controllerX = 0.0f;
    controllerY = 0.0f;
    controllerFire = false;
    controllerFire2 = false;
    updateJoystickFromAllSources();
    syncSecondaryFireKeyFromSources();
    updateStatusBar();
}

void EmulatorScreen::controllerInput(float x, float y, bool fire, bool fire2, int) {
    if ((fire || fire2) && !controllerFire && !controllerFire2) resumeOnFirePress();
    controllerX = x;
    controllerY = y;
    controllerFire = fire;
    controllerFire2 = fire2;
    updateJoystickFromAllSources();
    syncSecondaryFireKeyFromSources();
}

void EmulatorScreen::keyboardJoystickInput(bool up, bool down, bool left, bool right, bool fire, bool fire2) {
    if ((fire || fire2) && !kbJoyFire && !kbJoyFire2) resumeOnFirePress();
    kbJoyUp = up;
    kbJoyDown = down;
    kbJoyLeft = left;
    kbJoyRight = right;
    kbJoyFire = fire;
    kbJoyFire2 = fire2;
    updateJoystickFromAllSources();
    syncSecondaryFireKeyFromSources();
}

void EmulatorScreen::keyboardMatrixInput(int row, int column, bool pressed) {
    // The bridge takes the port-B bit first, the table's column.
    if (pressed) {
        pressMatrixKey(column, row);
    } else {
        releaseMatrixKey(column, row);
    }
}

// The KERNAL reads the keyboard, and STOP, once a jiffy from its interrupt:
// a tap shorter than that (a quick click, a key let go within a frame loop
// pass) could come and go between two scans. Each key stays in the matrix
// for a few emulated frames at least, and a key tapped again stays out for a
// frame first. The keys change in the order the user changed them: a key
// pressed while another one's release waits would be held together with it
// (RUN/STOP tapped, then R: both down, and R seen twice), so it waits too.
void EmulatorScreen::pressMatrixKey(int row, int column) {
    matrix_changes_.push_back({{row, column}, true});
    applyMatrixChanges();
}

void EmulatorScreen::releaseMatrixKey(int row, int column) {
    matrix_changes_.push_back({{row, column}, false});
    applyMatrixChanges();
}

void EmulatorScreen::applyMatrixChanges() {
    const uint64_t now = bridge_.emulatedFrameCount();
    // Typed text (the system keyboard's field, a quick command) goes first:
    // a key pressed after it is typed after it, not into the middle of it.
    // A key let go at the head of the line goes at once, so that no key
    // stays held while the text is typed.
    std::optional<bool> typing;
    while (!matrix_changes_.empty()) {
        const MatrixChange change = matrix_changes_.front();
        if (change.down) {
            if (!typing) typing = bridge_.typeAheadPending();
            if (*typing) return;
        }
        const auto known = matrix_keys_.find(change.key);
        if (known != matrix_keys_.end()) {
            const MatrixKeyState& state = known->second;
            if (state.down == change.down) {
                matrix_changes_.pop_front();  // already there
                continue;
            }
            // A machine started afresh counts from 0 again: nothing to wait for.
            const uint64_t wait = state.down ? kMinimumKeyHoldFrames : kMinimumKeyGapFrames;
            if (now >= state.since && now < state.since + wait) return;
        }
        if (change.down) {
            bridge_.pressKeyRow(change.key.first, change.key.second);
        } else {
            bridge_.releaseKeyRow(change.key.first, change.key.second);
        }
        matrix_keys_[change.key] = {change.down, now};
        matrix_changes_.pop_front();
    }
}

void EmulatorScreen::keyboardRestoreKey(bool pressed) { bridge_.setRestoreKey(pressed); }

void EmulatorScreen::handleSidSwipeLeft() {
    if (bridge_.sidPlayerActive()) bridge_.sidNextSong();
}

void EmulatorScreen::handleSidSwipeRight() {
    if (bridge_.sidPlayerActive()) bridge_.sidPreviousSong();
}

}  // namespace vantrel::app
