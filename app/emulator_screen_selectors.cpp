// The selector sheets of the emulator screen: media, ROM profile, drive and
// datasette, the tape picker, and the confirmation shown before anything
// power-cycles the machine. None pauses the machine itself.
#include "app/cloud_storage_manager.h"
#include "app/emulator_screen.h"

namespace vantrel::app {

namespace {

using Style = AlertAction::Style;

}  // namespace

// Cancel runs onCancel and Reboot runs action; either callback may be empty and is then skipped.
// Each button refreshes the status strip before any resume, and resumes only when its own flag is
// true. The callbacks are moved into the button handlers, so the alert owns them until a button is
// chosen.
void EmulatorScreen::showResetConfirmation(const std::string& title, const std::string& message, bool resumeOnCancel,
                                           bool resumeAfterConfirm, std::function<void()> action,
                                           std::function<void()> onCancel) {
    // Unlike the selector sheets, this alert passes false and no status-centre anchor.
    Alert alert{title, message, false, {}, std::nullopt};
    alert.actions.push_back({"Cancel", Style::cancel, [this, resumeOnCancel, onCancel = std::move(onCancel)] {
                                 if (onCancel) onCancel();
                                 updateStatusBar();
                                 if (resumeOnCancel) resumeEmulation(false);
                             }});
    alert.actions.push_back({"Reboot", Style::destructive, [this, resumeAfterConfirm, action = std::move(action)] {
                                 if (action) action();
                                 updateStatusBar();
                                 if (resumeAfterConfirm) resumeEmulation(false);
                             }});
    presentAlert(std::move(alert));
}

void EmulatorScreen::showMediaStatusSelector() {
    Alert sheet{"Media", "", true, {}, statusCenterAnchor()};
    const std::string profile = bridge_.currentRomProfileCode();
    // The profile row appears only when a current code is known and there are at least two
    // profiles to choose between; with one profile there is nothing to switch to.
    if (!profile.empty() && bridge_.availableRomProfileCodes().size() >= 2) {
        sheet.actions.push_back({"ROM Profile: " + profile, Style::normal, [this] { showRomProfileSelector(); }});
    }
    // Only device 8 is offered here. When the bridge reports no model, the row reads "Drive 8:
    // off".
    sheet.actions.push_back({"Drive 8: " + bridge_.driveModelNameForDevice(8).value_or("off"), Style::normal,
                             [this] { showDriveConfigSelector(8); }});
    sheet.actions.push_back({"Datasette...", Style::normal, [this] { showDatasetteSelector(); }});
    sheet.actions.push_back({"Back", Style::cancel, [this] { resumeEmulation(false); }});
    presentAlert(std::move(sheet));
}

void EmulatorScreen::showRomProfileSelector() {
    std::string current = bridge_.currentRomProfileCode();
    // An empty code is read as "ST", so the profile with code "ST" is still marked as current.
    if (current.empty()) current = "ST";
    Alert sheet{"ROM Profile", "Selecting a different ROM power cycles the C64.", true, {}, statusCenterAnchor()};
    for (const RomProfileRecord& p : bridge_.allRomProfiles()) {
        // Unavailable profiles stay listed with " (not available)" appended, and their
        // availability flag goes into the row.
        const std::string title = markedCurrent(p.code == current, p.name) + (p.available ? "" : " (not available)");
        AlertAction row{title, Style::normal,
                        nullptr, p.available};
        if (p.code == current) {
            // Picking the profile already running starts no reboot and only resumes.
            row.handler = [this] { resumeEmulation(false); };
        } else {
            // The profile is captured by value because the handler outlives the loop. The reboot
            // action keeps only the code.
            row.handler = [this, p] {
                showResetConfirmation("ROM Profile", "Switch ROM to " + p.name + " and power cycle the C64?", true,
                                      true, [this, code = p.code] { bridge_.setRomProfileWithRebootCode(code); });
            };
        }
        sheet.actions.push_back(std::move(row));
    }
    sheet.actions.push_back({"Back", Style::cancel, [this] { resumeEmulation(false); }});
    presentAlert(std::move(sheet));
}

void EmulatorScreen::showDriveConfigSelector(int device) {
    // The drive state is read once, when the sheet is built. Every handler and message works from
    // these values, not from the state when a row is tapped.
    const std::vector<DriveConfigurationRecord> configs = bridge_.availableDriveConfigurationsForDevice(device);
    const bool on = bridge_.isDriveOnForDevice(device);
    const bool inserted = bridge_.hasDiskInsertedForDevice(device);
    const std::string n = std::to_string(device);
    Alert sheet{"Drive " + n, "", true, {}, statusCenterAnchor()};
    // Builds a handler bound to one model, ROM and device. Both the model rows and "Turn drive
    // off", which passes ("soft", ""), use it.
    auto switch_to = [this, device](std::string model, std::string rom) {
        return [this, device, model = std::move(model), rom = std::move(rom)] {
            // A ROM that cannot be loaded leaves the software drive; the
            // status strip shows what runs.
            bridge_.switchDriveModel(model, rom, device);
            updateStatusBar();
        };
    };
    for (const DriveConfigurationRecord& c : configs) {
        // Unlike ROM profiles, unavailable drive configurations are left out entirely.
        if (!c.available) continue;
        // Only the model is compared: every configuration of the running
        // model counts as the one in use.
        const bool current = on && bridge_.driveModelNameForDevice(device) == c.modelName;
        std::function<void()> handler;
        if (current) {
            handler = [this] { resumeEmulation(false); };
        } else {
            // The message depends on whether the drive was on when the sheet was built. For device
            // 8, that gives "Power cycle drive 8?" if it was on and "Power on drive 8?" if it was
            // off.
            handler = [this, n, on, action = switch_to(c.modelName, c.romPath)] {
                showResetConfirmation("Drive " + n, (on ? "Power cycle drive " : "Power on drive ") + n + "?", true,
                                      true, action);
            };
        }
        // A drive that is off marks no row as current, because current requires on, and every row
        // gets " << turn on".
        sheet.actions.push_back({markedCurrent(current, c.label) + (on ? "" : " << turn on"), Style::normal, handler});
    }
    if (on) {
        sheet.actions.push_back({"Turn drive off", Style::destructive, [this, n, action = switch_to("soft", "")] {
                                     showResetConfirmation("Drive " + n, "Power off drive " + n + "?", true, true,
                                                           action);
                                 }});
        // "Insert disk..." is offered only for a powered, empty drive, and it only resumes.
        if (!inserted) sheet.actions.push_back({"Insert disk...", Style::normal, [this] { resumeEmulation(false); }});
    }
    // Eject is offered whenever a disk is inserted, even with the drive off, and it skips the
    // confirmation.
    if (inserted) {
        sheet.actions.push_back({"Eject disk", Style::normal, [this, device] {
                                     bridge_.ejectDiskForDevice(device);
                                     updateStatusBar();
                                     resumeEmulation(false);
                                 }});
    }
    sheet.actions.push_back({"Back", Style::cancel, [this] { resumeEmulation(false); }});
    presentAlert(std::move(sheet));
}

void EmulatorScreen::showDatasetteSelector() {
    const C64TapeStatus tape = bridge_.tapeStatus();
    const std::optional<std::string> name = bridge_.tapeFilename();
    // The message is the tape's filename, or "Tape" when an attached tape has no name.
    Alert sheet{"Datasette", tape.attached ? name.value_or("Tape") : "No tape attached.", true, {},
                statusCenterAnchor()};
    // Wraps a no-argument bridge member function. Each transport row then calls it, refreshes the
    // strip and resumes.
    auto key = [this](void (IEmulatorBridge::*call)()) {
        return [this, call] {
            (bridge_.*call)();
            updateStatusBar();
            resumeEmulation(false);
        };
    };
    sheet.actions.push_back({"Load Tape...", Style::normal, [this] { presentTapePicker(); }});
    if (tape.attached) {
        // Only one of Play and Stop is shown, chosen by the playing state when the sheet was
        // built.
        if (tape.playing) {
            sheet.actions.push_back({"Stop", Style::normal, key(&IEmulatorBridge::datasetteStop)});
        } else {
            sheet.actions.push_back({"Play", Style::normal, key(&IEmulatorBridge::datasettePlay)});
        }
        sheet.actions.push_back({"Rewind", Style::normal, key(&IEmulatorBridge::datasetteRewind)});
        sheet.actions.push_back({"Fast Forward", Style::normal, key(&IEmulatorBridge::datasetteFastForward)});
        sheet.actions.push_back({"Reset Counter", Style::normal, key(&IEmulatorBridge::datasetteResetCounter)});
        sheet.actions.push_back({"Eject Tape", Style::destructive, key(&IEmulatorBridge::detachTape)});
    }
    sheet.actions.push_back({"Back", Style::cancel, [this] { resumeEmulation(false); }});
    presentAlert(std::move(sheet));
}

void EmulatorScreen::presentTapePicker() {
    // The flag is cleared before the early return, so it ends false even when no picker can be
    // shown.
    pendingMagicLoadAndRun = false;
    if (!present_picker_) return;
    std::optional<std::string> start;
    // The picker starts in the assets root's "Tapes" folder; with no root it gets no starting
    // folder.
    if (assetsRootURL) start = *assetsRootURL + "/Tapes";
    auto picker = std::make_unique<DocumentPicker>(FileCategory(FileCategory::tapes).utTypes(), start);
    // The shared picker_delegate_ receives this picker's result.
    picker->delegate = picker_delegate_;
    present_picker_(std::move(picker));
}

}  // namespace vantrel::app
