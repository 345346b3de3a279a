// The settings sheet of the emulator screen: opening it, and the rows that
// act through the screen (file pickers that attach without
// starting, the disk's directory, the carousel, the clipboard). Each such
// row closes the sheet and acts once it has gone, as the action menu does.
#include <algorithm>

#include "app/app_log.h"
#include "app/emulator_screen.h"
#include "app/name_order.h"

namespace vantrel::app {

namespace {

// A picker whose pick is attached, not opened.
class AttachPickerDelegate final : public DocumentPickerDelegate {
public:
    using Picked = std::function<void(const std::string&)>;
    AttachPickerDelegate(Picked picked, std::function<void()> cancelled)
        : picked_(std::move(picked)), cancelled_(std::move(cancelled)) {}
    void documentPicker(DocumentPicker&, const std::vector<std::string>& urls) override {
        if (urls.empty()) {
            cancelled_();
        } else {
            picked_(urls.front());
        }
    }
    void documentPickerWasCancelled(DocumentPicker&) override { cancelled_(); }

private:
    Picked picked_;
    std::function<void()> cancelled_;
};

}  // namespace

void EmulatorScreen::showSettings() {
    // The sheet covers the screen; the machine stands still under it.
    pauseEmulation(false);
    if (!settings_presenter_) {
        resumeEmulation(false);
        return;
    }
    // A row's step runs once the sheet is gone (settingsSheetClosed).
    auto then = [this](std::function<void()> step) {
        return [this, step = std::move(step)] {
            settings_after_close_ = step;
            if (settings_view_) settings_view_->close();
        };
    };
    SettingsActions a;
    a.loadAndRun = then([this] { showLoadAndRunSourcePicker(); });
    a.attachDisk = then([this] { presentAttachPicker(FileCategory::disks); });
    a.browseDisk = then([this] { showDiskContent(); });
    a.attachTape = then([this] { presentAttachPicker(FileCategory::tapes); });
    a.controlPorts = then([this] { showJoystickPortSelector(); });
    a.saveSnapshot = then([this] { saveStateTapped(); });
    a.loadSnapshot = then([this] { showSnapshotCarousel(); });
    a.takeScreenshot = then([this] { takeScreenshot(); });
    a.virtualKeyboard = then([this] {
        if (!keyboardVisible) toggleKeyboard();
        resumeEmulation(false);
    });
    a.romProfiles = then([this] { showRomProfileSelector(); });
    // Written at once; the sheet then goes, so that what the strip says of
    // it shows where the user looks instead of under the sheet.
    a.saveConfiguration = [this] {
        saveProgramConfiguration();
        settings_after_close_ = [this] { resumeEmulation(false); };
        if (settings_view_) settings_view_->close();
    };
    if (clipboard_get_) {
        a.pasteText = then([this] {
            const std::string text = clipboard_get_();
            if (!text.empty()) bridge_.typeString(text);
            resumeEmulation(false);
        });
    }
    if (clipboard_set_) {
        a.copyScreenText = then([this] {
            clipboard_set_(bridge_.getScreenText());
            setTransientMessage("Screen text copied", kTransientMessageSeconds);
            updateStatusBar();
            resumeEmulation(false);
        });
    }
    auto view = std::make_unique<SettingsView>(bridge_, *temp_folder_, std::move(a));
    // A recording is the user's file: it goes beside the screenshots.
    if (assetsRootURL) view->recordingsFolder = *assetsRootURL + "/" + kSavesFolder;
    view->wallClock = wall_clock_;
    view->sayNotWritten = [this](const std::string& text) {
        sayNotWritten(text);
        updateStatusBar();
    };
    settings_view_ = view.get();
    settings_presenter_(std::move(view));
}

void EmulatorScreen::settingsSheetClosed() {
    settings_view_ = nullptr;
    viewDidAppear();
    // The sheet's rows changed what the strip shows (a recording stopped, a
    // tape taken out), and the machine may stay paused: shown now.
    updateStatusBar();
    std::function<void()> step = std::move(settings_after_close_);
    settings_after_close_ = nullptr;
    if (step) step();
}

void EmulatorScreen::presentAttachPicker(FileCategory category) {
    if (!present_picker_) {
        resumeEmulation(false);
        return;
    }
    std::optional<std::string> start;
    if (assetsRootURL) start = *assetsRootURL + "/" + category.rawValue();
    const bool disk = category == FileCategory::disks;
    auto finish = [this] {
        if (dismiss_picker_) dismiss_picker_();
        resumeEmulation(false);
    };
    attach_delegate_ = std::make_shared<AttachPickerDelegate>(
        [this, disk, finish](const std::string& path) {
            BridgeError error;
            const bool attached = disk ? bridge_.loadDisk(path, 8, &error) : bridge_.attachTape(path, &error);
            if (attached) {
                if (disk) noteMountedDisk(path);
                setTransientMessage("Attached " + lastPathComponent(path), kTransientMessageSeconds);
                ui_log("[Emulator] Attached %s: %s", disk ? "disk" : "tape", lastPathComponent(path).c_str());
                updateStatusBar();
                finish();
                return;
            }
            if (dismiss_picker_) dismiss_picker_();
            presentAlert({"Attach Failed", error.message, false, {{"OK", AlertAction::Style::normal, [this] {
                              resumeEmulation(false);
                          }}}});
        },
        finish);
    auto picker = std::make_unique<DocumentPicker>(category.utTypes(), start);
    picker->delegate = attach_delegate_;
    present_picker_(std::move(picker));
}

void EmulatorScreen::showDiskContent() {
    using Style = AlertAction::Style;
    const std::optional<std::vector<DiskDirectoryRecord>> directory =
        bridge_.hasDiskMounted() ? bridge_.diskDirectory() : std::nullopt;
    if (!directory) {
        presentAlert({"Disk Content", "No disk attached.", false,
                      {{"OK", Style::normal, [this] { resumeEmulation(false); }}}});
        return;
    }
    Alert sheet{"Disk Content", mountedDiskName.value_or("Disk"), true, {}};
    // A program starts from the disk as the directory names it; other
    // files are listed for what they are.
    for (const DiskDirectoryRecord& entry : *directory) {
        const bool program = entry.type == "PRG" && !entry.name.empty();
        AlertAction row{entry.name + "  " + entry.type, Style::normal, nullptr};
        if (program) {
            row.handler = [this, name = entry.name] {
                bridge_.loadFromDiskFile(name, true);
                resumeEmulation(false);
            };
        } else {
            row.enabled = false;
        }
        sheet.actions.push_back(std::move(row));
    }
    if (directory->empty()) sheet.message += "\nThe disk is empty.";
    sheet.actions.push_back({"Back", Style::cancel, [this] { resumeEmulation(false); }});
    presentAlert(std::move(sheet));
}

}  // namespace vantrel::app
