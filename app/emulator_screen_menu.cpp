// The action menu of the emulator screen and the dialogs its rows lead to:
// toggles, the port, SID, keyboard-joystick and controller sheets, the
// SuperCPU confirmation, the notices, the catalogue sheet and the three
// ways into Fresh Start and Run.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "app/about_text.h"
#include "app/app_log.h"
#include "app/app_options.h"
#include "app/emulator_screen.h"
#include "app/keyboard_map.h"
#include "app/name_order.h"

namespace vantrel::app {

namespace {

using Style = AlertAction::Style;

constexpr double kScpuFailureSeconds = 2.0;
constexpr double kMountedDiskFailureSeconds = 2.5;
constexpr double kMountedDiskLoadingSeconds = 2.0;
// RUN follows LOAD"*",8,1 after this long.
constexpr auto kRunAfterLoadDelay = std::chrono::milliseconds(800);
// A start after a power cycle waits for READY, looking this often, for at
// most 15 s (the stock KERNAL's RAM test takes about 3 s).
constexpr auto kReadyPollInterval = std::chrono::milliseconds(100);
static_assert(EmulatorScreen::kReadyPollAttempts * kReadyPollInterval == std::chrono::seconds(15));

// The system's causes of a write that more room would let through.
constexpr int kNoRoomErrors[] = {ENOSPC, EFBIG, EDQUOT};

const char* const kSeparator =
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";

// Any value stored that names no mapping shows as "None".
std::string keyboard_joystick_name(int64_t mapping) {
    return std::string(short_name(keyboard_joystick_mapping_from_raw(mapping).value_or(KeyboardJoystickMapping::none)));
}

}  // namespace

// ---- the action menu ----

void EmulatorScreen::showMenu() {
    pauseEmulation(false);
    Alert menu;
    menu.title = kAppDisplayName;
    menu.actionSheet = true;
    menu.anchor = menuAnchor();
    auto row = [&menu](std::string title, std::function<void()> handler, Style style = Style::normal) {
        menu.actions.push_back({std::move(title), style, std::move(handler)});
    };
    // A row that changes a setting lets the machine run on afterwards.
    auto setting = [this, &row](std::string title, std::function<void()> change) {
        row(std::move(title), [this, change = std::move(change)] {
            change();
            resumeEmulation(false);
        });
    };
    const bool keyboard = controllers_ && controllers_->hasPhysicalKeyboard();

    row(std::string(kMagicTitle) + "...", [this] { showLoadAndRunSourcePicker(); });
    row("Cloud Scene Browser...", [this] { showCloudSceneBrowser(); });
    row("High Scores", [this] { showHighScores(); });
    setting(statusBarHidden ? "Show Status Bar" : "Hide Status Bar", [this] {
        statusBarHidden = !statusBarHidden;
        preferences_.set_boolean(kPrefStatusBarHidden, statusBarHidden);
        updateLayout();
    });
    setting(keyboardVisible ? "Hide Virtual Keyboard" : "Show Virtual Keyboard", [this] { toggleKeyboard(); });
    if (keyboard) {
        // The row switches to the mode its title names (absent counts as symbolic).
        const bool symbolic = controllers_->keyboardMappingMode() == KeyboardMappingMode::symbolic;
        setting(symbolic ? "Keyboard: Positional" : "Keyboard: Symbolic", [this, symbolic] {
            preferences_.set_integer(kPrefKeyboardMappingMode, symbolic ? int64_t(KeyboardMappingMode::positional)
                                                                        : int64_t(KeyboardMappingMode::symbolic));
        });
    }
    const int sids = bridge_.activeSidCount();
    row("SID Settings (" + std::to_string(sids) + " SID" + (sids >= 2 ? "s" : "") + ")...",
        [this] { showSidSettings(); });
    const std::string profile = bridge_.currentRomProfileCode();
    if (!profile.empty() && bridge_.availableRomProfileCodes().size() >= 2) {
        row("ROM Profile: " + profile, [this] { showRomProfileSelector(); });
    }
    row("Drive 8: " + bridge_.driveModelNameForDevice(8).value_or("off"), [this] { showDriveConfigSelector(8); });
    row("Press Reset Button", [this] {
        showResetConfirmation("Reset", "Press Reset Button and reboot the C64?", true, true,
                              [this] { bridge_.softReset(); });
    });
    row("Power Cycle", [this] {
        showResetConfirmation("Power Cycle", "Power cycle the C64?", true, true, [this] { bridge_.hardReset(); });
    });
    setting(virtualControlsVisible ? "Hide Controls" : "Show Controls", [this] { toggleVirtualControls(); });
    if (idiom() == IDeviceInfo::Idiom::pad) {
        row("Joystick: Port " + std::to_string(virtual_controls_.joystickPort + 1),
            [this] { showJoystickPortSelector(); });
    }
    setting("Control Mapping: " + controlPortMappingDisplayName(currentControlPortMapping), [this] {
        cycleCurrentPortMapping();
        persistCurrentProgramControlConfig();
        applyMappingStateToJoystickOutput();
        updateStatusBar();
    });
    setting(virtualFire2Mode == VirtualFire2Mode::space ? "Virtual Fire 2: Space Bar" : "Virtual Fire 2: Disabled",
            [this] { toggleVirtualFire2Mode(); });
    setting(virtualAutofireEnabled ? "Autofire (FIRE): On" : "Autofire (FIRE): Off",
            [this] { toggleAutofireFromOverlay(); });
    if (keyboard) {
        row("Keyboard Joystick: " +
                keyboard_joystick_name(preferences_.integer(kPrefKeyboardMapping).value_or(0)),
            [this] { showKeyboardMappingSelector(); });
    }
    if (controllers_ && !controllers_->connectedControllers().empty()) {
        row("Controllers: " + std::to_string(controllers_->connectedControllers().size()) + " connected",
            [this] { showControllerInfo(); });
    }
    if (bounds_.width > bounds_.height) {
        setting(landscapeMode == LandscapeMode::sideControls ? "Overlay Controls" : "Side Controls",
                [this] { toggleLandscapeMode(); });
    }
    setting(bridge_.isPAL() ? "Video Mode: PAL" : "Video Mode: NTSC", [this] { statusBarVideoTapped(); });
    setting("Warp Mode", [this] {
        bridge_.setWarpMode(!bridge_.warpMode());
        audio_.reset();
    });
    if (bridge_.superCpuAvailable()) {
        const bool enabled = bridge_.superCpuEnabled();
        row(enabled ? "Disable SuperCPU (Reboot)" : "Enable SuperCPU (Reboot)",
            [this, enabled] { showSuperCpuToggleConfirmation(!enabled); });
    }
    // The save resumes only a machine that ran when it began, and the menu
    // paused it; the other two leave the machine paused for a manual resume.
    row("Save State", [this] { saveStateTapped(); });
    row("Load Last State", [this] { loadLastStateTapped(); });
    row("Load State...", [this] { showSnapshotCarousel(); });
    row("Screenshot", [this] { takeScreenshot(); });
    row("About vantrel", [this] { showAbout(); });
    row("Settings... (F10 Menu)", [this] { showSettings(); });
    row("Exit", [this] { exitApp(); }, Style::destructive);
    row("Back", [this] { resumeEmulation(false); }, Style::cancel);
    presentAlert(std::move(menu));
}

void EmulatorScreen::openBootMenuOrSettings() {
    after(std::chrono::nanoseconds(0), [this] { showMenu(); });
}

void EmulatorScreen::openFilePicker() {
    // No fresh start: the picked file opens normally.
    after(std::chrono::nanoseconds(0), [this] {
        if (make_picker_ && present_picker_) present_picker_(make_picker_(picker_delegate_));
    });
}

void EmulatorScreen::toggleVirtualControls() {
    virtualControlsVisible = !virtualControlsVisible;
    updateLayout();
}

void EmulatorScreen::exitApp() {
    // The session is kept as closing the window keeps it, and a recording is
    // closed so that its file is whole.
    pauseEmulation(true);
    if (quitAfterWrites([this] { makeQuitWrites([this] { saveQuickState(); }); })) endApp();
}

void EmulatorScreen::makeQuitWrites(const std::function<void()>& saveState) {
    writeBackMedia();
    saveState();
    closeRecording();
}

// ---- quitting ----

bool EmulatorScreen::quitAfterWrites(std::function<void()> writes) {
    if (quit_alert_up_) return false;
    pauseEmulation(true);
    // Failures found before the quit are said as ever; the alert names what
    // the quit's own writes could not write.
    sayWriteBackFailures();
    quit_failures_.emplace();
    writes();
    const bool written = quit_failures_->empty();
    if (!written) presentQuitAlert(std::move(writes));
    quit_failures_.reset();
    return written;
}

void EmulatorScreen::noteQuitFailure(const std::string& said, bool again, const std::string& lost) {
    if (!quit_failures_) return;
    // A write made twice in one quit (the state, minimised and then hidden)
    // is named once.
    for (const QuitFailure& f : *quit_failures_) {
        if (f.said == said) return;
    }
    // Room is what a full disk, a file size limit or a quota lacks.
    const bool room = std::any_of(std::begin(kNoRoomErrors), std::end(kNoRoomErrors),
                                  [&said](int error) { return said.find(std::strerror(error)) != std::string::npos; });
    quit_failures_->push_back({said, again, lost, room});
}

void EmulatorScreen::presentQuitAlert(std::function<void()> writes) {
    Alert alert;
    alert.title = "Not Everything Was Written";
    bool again = false;
    bool room = false;
    for (const QuitFailure& f : *quit_failures_) {
        if (!alert.message.empty()) alert.message += "\n";
        alert.message += f.said;
        again = again || f.again;
        room = room || (f.again && f.room);
    }
    quit_alert_up_ = true;
    if (!again) {
        // Nothing left to try: what was kept is said above.
        alert.actions.push_back({"Quit", Style::normal, [this] { endApp(); }});
        presentAlert(std::move(alert));
        return;
    }
    // The advice fits the causes: room is asked for only where one is room.
    alert.message += std::string(room ? "\n\nMake room and choose Try Again" : "\n\nChoose Try Again") +
                     ", or Quit Without Them: changes not written are lost, unless a line above says where they are "
                     "kept.";
    for (const QuitFailure& f : *quit_failures_) {
        if (!f.lost.empty() && alert.message.find(f.lost) == std::string::npos) alert.message += " " + f.lost;
    }
    alert.actions.push_back({"Try Again", Style::normal, [this, writes] {
                                 quit_alert_up_ = false;
                                 if (quitAfterWrites(writes)) endApp();
                             }});
    alert.actions.push_back({"Quit Without Them", Style::destructive, [this] { endApp(); }});
    presentAlert(std::move(alert));
}

void EmulatorScreen::closeRecording() {
    if (!bridge_.isAVRecording() || bridge_.stopAVRecording()) return;
    // The bridge has said why in the strip and the log; the alert says it too.
    noteQuitFailure(bridge_.loaderStatusMessage().value_or("Recording not kept whole"), false);
}

void EmulatorScreen::endApp() {
    quit_alert_up_ = false;
    // The quit's writes are made, and what they could not write was said
    // and left by the user's answer: the app's end writes nothing more, so
    // that a whole new file the alert named stays where it said.
    bridge_.giveUpUnwrittenMedia();
    ui_log("[Emulator] Exit");
    if (exit_handler_) {
        exit_handler_(0);
    } else {
        std::exit(0);
    }
}

// ---- toggles ----

void EmulatorScreen::toggleLandscapeMode() {
    landscapeMode =
        landscapeMode == LandscapeMode::sideControls ? LandscapeMode::overlayControls : LandscapeMode::sideControls;
    virtual_controls_.setControlOpacity(landscapeMode == LandscapeMode::sideControls ? 0.6 : 0.4);
    updateLayout();
}

void EmulatorScreen::toggleVirtualFire2Mode() {
    virtualFire2Mode = virtualFire2Mode == VirtualFire2Mode::disabled ? VirtualFire2Mode::space
                                                                      : VirtualFire2Mode::disabled;
    // A program's fire 2 is kept in its own file, never as the user's.
    if (usersOwnSettingsInForce()) preferences_.set_integer(kPrefVirtualFire2Mode, static_cast<int64_t>(virtualFire2Mode));
    virtual_controls_.setFire2Enabled(virtualFire2Mode == VirtualFire2Mode::space);
    if (virtualFire2Mode == VirtualFire2Mode::disabled) {
        // An injected SPACE goes up with the button.
        virtualFire2Held = false;
        syncSecondaryFireKeyFromSources();
    }
    persistCurrentProgramControlConfig();
    updateStatusBar();
}

// ---- input sheets ----

void EmulatorScreen::showJoystickPortSelector() {
    if (idiom() != IDeviceInfo::Idiom::pad) {
        enforceInputModePolicy();
        resumeEmulation(false);
        return;
    }
    Alert sheet{"Joystick Port", "Select which port the virtual joystick controls", true, {}, std::nullopt};
    auto select = [this](int port) {
        virtual_controls_.joystickPort = port;
        persistCurrentProgramControlConfig();
        resumeEmulation(false);
    };
    const int port = virtual_controls_.joystickPort;
    sheet.actions.push_back({markedCurrent(port == 0, "Port 1"), Style::normal, [select] { select(0); }});
    sheet.actions.push_back({markedCurrent(port == 1, "Port 2"), Style::normal, [select] { select(1); }});
    sheet.actions.push_back({"Swap Ports", Style::normal, [this, select] {
                                 select(virtual_controls_.joystickPort == 0 ? 1 : 0);
                             }});
    sheet.actions.push_back({"Back", Style::cancel, [this] { resumeEmulation(false); }});
    presentAlert(std::move(sheet));
}

void EmulatorScreen::showSidSettings() {
    const int count = bridge_.activeSidCount();
    const bool meters = bridge_.showMeters();
    const bool resid = bridge_.canUseResidEngine();
    const bool engine_new = bridge_.usingNewSidEngine();
    const bool simpler = bridge_.usingNewSidSimpler();

    Alert sheet{"SID Settings", "Configure SID chip emulation", true, {}, std::nullopt};
    auto add = [&sheet](std::string title, std::function<void()> handler) {
        sheet.actions.push_back({std::move(title), Style::normal, std::move(handler)});
    };
    auto resume = [this] { resumeEmulation(false); };
    static const char* const kCounts[] = {"1 SID (Mono)", "2 SIDs (Stereo)", "3 SIDs (Triple)"};
    for (int n = 1; n <= 3; ++n) {
        add(markedCurrent(count == n, kCounts[n - 1]), [this, n] {
            bridge_.setSidCount(n);
            preferences_.set_integer(kPrefSidCount, n);
            updateStatusBar();
            resumeEmulation(false);
        });
    }
    // The separators close the sheet and leave the machine paused.
    add(kSeparator, nullptr);
    if (resid) {
        for (const bool choice : {true, false}) {
            const char* title = choice ? "SID Engine: NewSID" : "SID Engine: reSID";
            add(markedCurrent(engine_new == choice, title), [this, choice] {
                if (bridge_.setUsingNewSidEngine(choice)) preferences_.set_boolean(kPrefSidEngineNew, choice);
                resumeEmulation(false);
            });
        }
    } else {
        add("SID Engine: NewSID (reSID unavailable)", resume);
    }
    if (engine_new) {
        for (const bool choice : {false, true}) {
            const char* title = choice ? "SID Sampler: Simple" : "SID Sampler: Accurate";
            add(markedCurrent(simpler == choice, title), [this, choice] {
                bridge_.setUsingNewSidSimpler(choice);
                preferences_.set_boolean(kPrefSidNewSimpler, choice);
                resumeEmulation(false);
            });
        }
    } else {
        add("SID Sampler: NewSID only", resume);
    }
    add(kSeparator, nullptr);
    add(markedCurrent(meters, "Show SID Meters"), [this, meters] {
        bridge_.setShowMeters(!meters);
        preferences_.set_boolean(kPrefShowSidMeters, !meters);
        updateStatusBar();
        resumeEmulation(false);
    });
    sheet.actions.push_back({"Back", Style::cancel, [this] { showMenu(); }});
    presentAlert(std::move(sheet));
}

void EmulatorScreen::showKeyboardMappingSelector() {
    int64_t current = preferences_.integer(kPrefKeyboardMapping).value_or(0);
    if (current < 0 || current > 3) current = 0;
    Alert sheet{"Keyboard Joystick", "Map physical keyboard keys to joystick", true, {}, std::nullopt};
    for (int64_t mapping = 0; mapping <= 3; ++mapping) {
        const std::string title(display_name(static_cast<KeyboardJoystickMapping>(mapping)));
        sheet.actions.push_back({markedCurrent(mapping == current, title), Style::normal, [this, mapping] {
                                     preferences_.set_integer(kPrefKeyboardMapping, mapping);
                                     // The key handler follows at once.
                                     if (controllers_) controllers_->setupKeyboardMapping();
                                     updateStatusBar();
                                     resumeEmulation(false);
                                 }});
    }
    sheet.actions.push_back({"Back", Style::cancel, [this] { showMenu(); }});
    presentAlert(std::move(sheet));
}

void EmulatorScreen::showControllerInfo() {
    const std::vector<GameController> connected =
        controllers_ ? controllers_->connectedControllers() : std::vector<GameController>{};
    Alert sheet{"Game Controllers", std::to_string(connected.size()) + " controller(s) connected", true, {},
                std::nullopt};
    for (size_t i = 0; i < connected.size(); ++i) {
        const GameController& c = connected[i];
        const std::string name = c.vendorName.empty() ? "Controller " + std::to_string(i + 1) : c.vendorName;
        const char* profile = c.extendedGamepad ? "Extended" : c.microGamepad ? "Micro" : "Basic";
        // Information only: the sheet closes and the machine stays paused.
        sheet.actions.push_back({name + " (" + profile + ")", Style::normal, nullptr});
    }
    if (idiom() == IDeviceInfo::Idiom::pad) {
        const int64_t port = preferences_.integer(kPrefControllerPort).value_or(1);
        sheet.actions.push_back({"Output to Port: " + std::to_string(port + 1), Style::normal, [this, port] {
                                     preferences_.set_integer(kPrefControllerPort, port == 0 ? 1 : 0);
                                     showControllerInfo();
                                 }});
    } else {
        sheet.actions.push_back({"Output Port: 2 (fixed on phone)", Style::normal, nullptr});
    }
    sheet.actions.push_back({"Back", Style::cancel, [this] { showMenu(); }});
    presentAlert(std::move(sheet));
}

// ---- confirmations and notices ----

void EmulatorScreen::showSuperCpuToggleConfirmation(bool enable) {
    Alert alert{"SuperCPU",
                std::string("This will ") + (enable ? "enable" : "disable") + " SuperCPU and reboot the C64. Continue?",
                false,
                {},
                std::nullopt};
    alert.actions.push_back({"Cancel", Style::cancel, [this] { resumeEmulation(false); }});
    alert.actions.push_back({"Reboot", Style::destructive, [this, enable] {
                                 if (!bridge_.setSuperCpuEnabledWithReboot(enable)) {
                                     setTransientMessage("SCPU toggle failed", kScpuFailureSeconds);
                                     updateStatusBar();
                                 }
                                 updateStatusBar();
                                 resumeEmulation(false);
                             }});
    presentAlert(std::move(alert));
}

void EmulatorScreen::showHighScores() {
    Alert alert{"High Scores", "High Scores feature coming soon!\n\nTrack your best scores across games.", false, {},
                std::nullopt};
    alert.actions.push_back({"Refresh", Style::normal, [this] { showHighScores(); }});
    alert.actions.push_back({"Back", Style::cancel, [this] { showMenu(); }});
    presentAlert(std::move(alert));
}

void EmulatorScreen::showAbout() {
    Alert alert{"About vantrel", aboutMessage(mainBundleInfo()), false, {}, std::nullopt};
    alert.actions.push_back({"View Full Licenses", Style::normal, [this] { showFullLicenses(); }});
    alert.actions.push_back({"OK", Style::cancel, [this] { resumeEmulation(false); }});
    presentAlert(std::move(alert));
}

void EmulatorScreen::showFullLicenses() {
    Alert sheet{"Third-Party Licenses", licensesText(), true, {}, std::nullopt};
    sheet.actions.push_back({"Done", Style::cancel, [this] { resumeEmulation(false); }});
    presentAlert(std::move(sheet));
}

// ---- the catalogue sheet ----

void EmulatorScreen::showCloudSceneBrowser() {
    if (!catalogue_present_) {
        // No window to show it in: the machine is not left paused.
        resumeEmulation(false);
        return;
    }
    std::weak_ptr<int> alive = alive_;
    catalogue_present_(
        [this, alive](const std::vector<uint8_t>& bytes, const std::string& name) {
            if (!alive.expired()) catalogueFileDownloaded(bytes, name);
        },
        [this, alive] {
            if (!alive.expired()) catalogueSheetDismissed();
        });
}

void EmulatorScreen::catalogueFileDownloaded(const std::vector<uint8_t>& bytes, const std::string& name) {
    // The catalogue's name never becomes a path: one safe component in the
    // private folder, and an earlier download there is never replaced.
    std::string error;
    const std::string path = temp_folder_->writeFile(safeDownloadName(name), bytes, /*replace=*/false, &error);
    if (path.empty()) {
        ui_log("Failed to save downloaded file: %s", error.c_str());
        return;
    }
    after(std::chrono::nanoseconds(0), [this, path] {
        ui_log("[Emulator] Loading file: %s", lastPathComponent(path).c_str());
        performMagicLoadAndRun(path);
        resumeEmulation(false);
    });
}

void EmulatorScreen::catalogueSheetDismissed() {
    if (!catalogue_dismiss_) {
        resumeEmulation(false);
        return;
    }
    std::weak_ptr<int> alive = alive_;
    catalogue_dismiss_([this, alive] {
        if (!alive.expired()) resumeEmulation(false);
    });
}

// ---- Fresh Start and Run ----

void EmulatorScreen::showLoadAndRunSourcePicker() {
    Alert sheet{kMagicTitle, kMagicSourceMessage, true, {}, menuAnchor()};
    if (bridge_.hasDiskMounted()) {
        sheet.actions.push_back({"Mounted Disk (" + mountedDiskName.value_or("Mounted Disk") + ")", Style::normal,
                                 [this] { runMagicFromMountedDisk(); }});
    }
    sheet.actions.push_back({"Program Library", Style::normal, [this] {
                                 pendingMagicLoadAndRun = true;
                                 showAssetsBrowser();
                             }});
    sheet.actions.push_back({"Files App...", Style::normal, [this] {
                                 pendingMagicLoadAndRun = true;
                                 if (make_picker_ && present_picker_) present_picker_(make_picker_(picker_delegate_));
                             }});
    sheet.actions.push_back({"Cancel", Style::cancel, [this] { resumeEmulation(false); }});
    presentAlert(std::move(sheet));
}

void EmulatorScreen::runMagicFromMountedDisk() {
    if (!bridge_.hasDiskMounted()) {
        setTransientMessage("Failed to load a valid program", kMountedDiskFailureSeconds);
        updateStatusBar();
        resumeEmulation(false);
        return;
    }
    showResetConfirmation(kMagicTitle, kMagicMessage, /*resumeOnCancel=*/false, /*resumeAfterConfirm=*/true, [this] {
        // The clean-up ejects the disk, so its file and first program are
        // taken first; the disk goes back in after the power cycle.
        std::optional<std::string> first;
        if (const auto directory = bridge_.diskDirectory()) {
            for (const DiskDirectoryRecord& e : *directory) {
                if (e.type != "PRG") continue;
                if (!e.name.empty()) first = e.name;
                break;
            }
        }
        const std::optional<std::string> image = mountedDiskURL;
        const std::string disk = mountedDiskName.value_or("mounted disk");
        bridge_.prepareMagicLoadAndRun();
        bridge_.hardReset();
        setTransientMessage(first ? "Loading " + *first + " from " + disk : "Loading first program from " + disk,
                            kMountedDiskLoadingSeconds);
        updateStatusBar();
        whenReadyAfterPowerCycle([this, image, first] { finishMagicFromMountedDisk(image, first); });
    });
}

void EmulatorScreen::whenReadyAfterPowerCycle(std::function<void()> job, int attemptsLeft) {
    // Looked at only after the machine has run: until then the screen still
    // shows what it showed before the power cycle. A paused machine does not
    // start, so its wait does not count.
    after(kReadyPollInterval, [this, job = std::move(job), attemptsLeft]() mutable {
        // Typed or placed before BASIC's cold start, a program would be lost:
        // the power cycle clears the screen, so READY there means the start is over.
        if (attemptsLeft > 0 && !screen_shows_ready(bridge_.getScreenText())) {
            whenReadyAfterPowerCycle(std::move(job), isPaused ? attemptsLeft : attemptsLeft - 1);
            return;
        }
        job();
    });
}

void EmulatorScreen::finishMagicFromMountedDisk(const std::optional<std::string>& image,
                                                const std::optional<std::string>& firstProgram) {
    if (image) {
        BridgeError error;
        if (!bridge_.loadDisk(*image, 8, &error)) ui_log("[Emulator] Load error: %s", error.message.c_str());
    }
    if (firstProgram) {
        bridge_.loadFromDiskFile(*firstProgram, true);
        return;
    }
    bridge_.typeString("LOAD\"*\",8,1\n");
    after(kRunAfterLoadDelay, [this] { bridge_.typeString("RUN\n"); });
}

void EmulatorScreen::showAssetsBrowser() {
    if (!assetsRootURL || !library_presenter_) return;
    library_presenter_();
}

}  // namespace vantrel::app
