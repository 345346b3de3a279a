#include "app/settings_view.h"

#include <unistd.h>

#include <filesystem>

#include "app/about_text.h"
#include "app/file_placement.h"
#include "core/common/image_file_io.h"
#include "core/common/rom_profiles.h"

namespace vantrel::app {

namespace {

using Kind = SettingsRow::Kind;
using Link = SettingsRow::Link;

// The 20 bytes of a TAP image without pulses: the signature, version 0,
// three reserved bytes and a data length of 0 (32 bits, little-endian).
const std::vector<uint8_t> kBlankTap = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W',
                                        0,   0,   0,   0,   0,   0,   0,   0};

// The one recorder writes AVI, whichever row started it.
constexpr const char* kRecordingExtension = "avi";
constexpr const char* kRecordingPrefix = "recording";

const std::vector<std::string> kFirmwareChoices = {"auto", "dos204", "dos14", "scpu64"};
// Characters per line of the ROM file names under the ROM section.
constexpr size_t kRomNamesWidth = 72;
// The rewind history's memory budgets offered, in megabytes.
const std::vector<int64_t> kHistoryBudgets = {32, 64, 128, 256};
const std::vector<std::string> kSidCountChoices = {"1 SID (Mono)", "2 SIDs (Stereo)", "3 SIDs (Triple)"};

SettingsRow text(Kind kind, std::string label) {
    SettingsRow r;
    r.kind = kind;
    r.label = std::move(label);
    return r;
}

SettingsRow button(std::string label, std::function<void()> action = nullptr) {
    SettingsRow r = text(Kind::button, std::move(label));
    r.action = std::move(action);
    return r;
}

SettingsRow link(std::string label, Link target) {
    SettingsRow r = text(Kind::link, std::move(label));
    r.link = target;
    return r;
}

// A choice among `choices`; `selected` -1 selects none.
SettingsRow picker(std::string label, std::vector<std::string> choices, int selected,
                   std::function<void(int)> choose) {
    SettingsRow r = text(Kind::picker, std::move(label));
    r.choices = std::move(choices);
    r.selected = selected;
    r.choose = std::move(choose);
    return r;
}

SettingsRow fixed_toggle(std::string label, bool on) {
    SettingsRow r = text(Kind::toggle, std::move(label));
    r.on = on;
    return r;
}

}  // namespace

// ---- subviews ----

std::vector<SettingsSection> SIDSettingsView::build(IEmulatorBridge& bridge) {
    SettingsRow picker;
    picker.kind = Kind::picker;
    picker.label = "SID Count";
    picker.choices = kSidCountChoices;
    // A count outside 1 to 3 (no machine) selects nothing.
    picker.selected = count >= 1 && count <= 3 ? count - 1 : -1;
    picker.choose = [this](int index) {
        count = index + 1;
        changed = true;
    };
    return {{"SID Settings", {std::move(picker), fixed_toggle("Show SID Meters", bridge.showMeters())}}};
}

std::vector<SettingsSection> BasicOptionsView::build(IEmulatorBridge& bridge) {
    return {{"BASIC Options",
             {fixed_toggle("Enable Simons' BASIC", bridge.simonsBasicEnabled()),
              fixed_toggle("Host Speed (Warp mode)", bridge.hostSpeedEnabled()),
              fixed_toggle("Fix BASIC Quirks", bridge.fixBasicQuirksEnabled()),
              fixed_toggle("Patch Multiply Bug", bridge.patchMultiplyBugEnabled())}}};
}

std::vector<SettingsSection> AboutView::build(IEmulatorBridge&) {
    return {{"",
             {text(Kind::headline, kAppDisplayName),
              text(Kind::caption, "High Scores cloud, APNG/GIF recording, and full F10 menu parity.")}}};
}

// ---- the sheet ----

SettingsView::SettingsView(IEmulatorBridge& bridge, PrivateTempFolder& temp, SettingsActions actions)
    : warp(bridge.warpMode()),
      diskSounds(bridge.diskSoundsEnabled()),
      autoWarp(bridge.autoWarpEnabled()),
      simons(bridge.simonsBasicEnabled()),
      hostSpeed(bridge.hostSpeedEnabled()),
      fixQuirks(bridge.fixBasicQuirksEnabled()),
      patchMul(bridge.patchMultiplyBugEnabled()),
      firmware(bridge.superCpuFirmwareSelector()),
      historyMB(bridge.timeTravelMemoryBudgetMB()),
      bridge_(bridge),
      temp_(temp),
      actions_(std::move(actions)) {}

SettingsRow SettingsView::toggle(const std::string& label, bool SettingsView::*value,
                                 void (IEmulatorBridge::*setter)(bool)) {
    SettingsRow r = fixed_toggle(label, this->*value);
    r.setOn = [this, value, setter](bool on) {
        // The switch follows even when the bridge cannot apply the value.
        this->*value = on;
        (bridge_.*setter)(on);
        dirty_ = true;
    };
    return r;
}

const std::vector<SettingsSection>& SettingsView::sections() {
    if (dirty_) build();
    return sections_;
}

void SettingsView::build() {
    dirty_ = false;
    ++builds_;
    IEmulatorBridge& b = bridge_;
    sid_count_ = b.activeSidCount();

    int firmware_index = -1;
    for (size_t i = 0; i < kFirmwareChoices.size(); ++i) {
        if (kFirmwareChoices[i] == firmware) firmware_index = static_cast<int>(i);
    }
    SettingsRow firmware_picker = picker("SuperCPU Firmware", kFirmwareChoices, firmware_index, [this](int index) {
        if (index < 0 || index >= static_cast<int>(kFirmwareChoices.size())) return;
        firmware = kFirmwareChoices[size_t(index)];
        bridge_.setSuperCpuFirmwareSelector(firmware);
        dirty_ = true;
    });

    // A budget set elsewhere that is none of the choices selects nothing.
    std::vector<std::string> history_choices;
    int history_index = -1;
    for (size_t i = 0; i < kHistoryBudgets.size(); ++i) {
        history_choices.push_back(std::to_string(kHistoryBudgets[i]) + " MB");
        if (kHistoryBudgets[i] == historyMB) history_index = static_cast<int>(i);
    }
    const auto choose_history = [this](int index) {
        if (index < 0 || index >= static_cast<int>(kHistoryBudgets.size())) return;
        historyMB = kHistoryBudgets[size_t(index)];
        bridge_.setTimeTravelMemoryBudgetMB(historyMB);
        dirty_ = true;
    };
    SettingsRow history_picker =
        picker("Rewind History Memory", std::move(history_choices), history_index, choose_history);

    // The firmware text is read before its availability, as the line shows them.
    const std::string firmware_line = "SuperCPU Firmware: " + b.superCpuFirmwareSelector();
    const std::string firmware_status = firmware_line + " available=" + (b.superCpuFirmwareAvailable() ? "yes" : "no");
    const std::string forensic_status = std::string("Forensic image: ") + (b.hasForensicImage() ? "present" : "none");

    sections_ = {
        {kMagicTitle,
         {button(std::string(kMagicTitle) + "...", actions_.loadAndRun),
          text(Kind::caption, "Detaches disk/tape/cartridge/tapecart, power cycles, then boots with preferred ROM.")}},
        {"Disk Options",
         {button("Attach Disk Image", actions_.attachDisk),
          // LOAD"$" only replaces the program: LIST shows it.
          button("Show Directory ($)", [&b] { b.typeString("LOAD\"$\",8\nLIST\n"); }),
          button("Load First File (*)", [&b] { b.typeString("LOAD\"*\",8,1\nRUN\n"); }),
          button("Browse Disk Content", actions_.browseDisk),
          button("Detach Disk", [&b] { b.ejectDiskForDevice(8); }),
          button("Next Disk in Folder", [&b] { b.attachNextDiskImageForDevice(8); }),
          button("Map Host Directory"),
          toggle("Toggle Disk Sounds", &SettingsView::diskSounds, &IEmulatorBridge::setDiskSoundsEnabled),
          toggle("Toggle Auto-Warp", &SettingsView::autoWarp, &IEmulatorBridge::setAutoWarpEnabled),
          button("Forensic & BAM Hex Editor")}},
        {"Datasette Options",
         {button("Attach TAP (Cassette)", actions_.attachTape),
          button("Press PLAY", [&b] { b.datasettePlay(); }),
          button("Press STOP", [&b] { b.datasetteStop(); }),
          button("Press RECORD (blank tape only)", [&b] { b.datasetteRecord(); }),
          button("Rewind", [&b] { b.datasetteRewind(); }),
          button("Fast Forward", [&b] { b.datasetteFastForward(); }),
          button("Reset Counter", [&b] { b.datasetteResetCounter(); }),
          button("Detach TAP", [&b] { b.detachTape(); }),
          button("Toggle Picture Popup"),
          button("Create & Insert Blank TAP", [this] { createBlank(); }),
          button("Swap Tape in Archive")}},
        {"Control Ports",
         {button("Control Ports >", actions_.controlPorts),
          text(Kind::caption,
               "Port 1 / Port 2: none, keypad, arrows, awsd, gamepad, mouse, paddles, lightpen, lightgun, c1350, "
               "neos")}},
        {"Snapshots Management",
         {button("Save Snapshot (CSF)", actions_.saveSnapshot), button("Load Snapshot", actions_.loadSnapshot),
          button("Rewind (Time Travel)", [&b] { b.triggerTimeTravelRewind(); }), std::move(history_picker)}},
        {"Emulator Reset",
         {button("Soft Reset", [&b] { b.softReset(); }), button("Hard Reset (Power Cycle)", [&b] { b.hardReset(); })}},
        // The one recorder writes AVI: every row records into a new .avi
        // file, so no file named .gif or .apng ever holds an AVI stream.
        {"Audio/Video Recording",
         {button("Start AVI Recording", [this] { startRec(kRecordingExtension); }),
          button("Start GIF Recording", [this] { startRec(kRecordingExtension); }),
          button("Start APNG Recording", [this] { startRec(kRecordingExtension); }),
          button("Stop Recording", [&b] { b.stopAVRecording(); })}},
        {"Autoinput",
         {button("Record Autoinput Script", [this] { startAutoRec(); }),
          button("Stop Recording Script", [&b] { b.stopAutoinputRecording(); }),
          button("Replay Autoinput Script"),
          button("Stop Replay", [&b] { b.stopAutoinputReplay(); }),
          button("Paste Text (Auto-Type)", actions_.pasteText),
          button("Copy Screen Text", actions_.copyScreenText)}},
        {"Save Configuration",
         {button("Save in CFG", actions_.saveConfiguration),
          text(Kind::caption, "Persists full F10 options, joystick ports, and active machine state.")}},
        {"Quick Actions",
         {toggle("WARP Mode", &SettingsView::warp, &IEmulatorBridge::setWarpMode),
          button("Pause Emulation",
                 [&b] {
                     if (b.state() == EmulatorBridge::kPaused) {
                         b.resume();
                     } else {
                         b.pause();
                     }
                 }),
          button("Take Screenshot", actions_.takeScreenshot),
          button("Virtual C64 Keyboard", actions_.virtualKeyboard), button("Datasette Picture Popup"),
          button("CRT Scanlines"), link("SID Settings >", Link::sidSettings),
          link("BASIC Options >", Link::basicOptions), button("ROM Profile: Cycle", actions_.romProfiles), std::move(firmware_picker),
          button("Toggle SuperCPU (Reboot)", [&b] { b.setSuperCpuEnabledWithReboot(!b.superCpuEnabled()); }),
          button("Cloud High Scores >"), link("About >", Link::about)}},
        {"BASIC Options",
         {toggle("Enable Simons' BASIC", &SettingsView::simons, &IEmulatorBridge::setSimonsBasicEnabled),
          toggle("Host Speed (Warp mode)", &SettingsView::hostSpeed, &IEmulatorBridge::setHostSpeedEnabled),
          toggle("Fix BASIC Quirks", &SettingsView::fixQuirks, &IEmulatorBridge::setFixBasicQuirksEnabled),
          toggle("Patch Multiply Bug", &SettingsView::patchMul, &IEmulatorBridge::setPatchMultiplyBugEnabled)}},
        {"ROM Profile & SuperCPU",
         {text(Kind::status, firmware_status), text(Kind::status, forensic_status),
          text(Kind::caption, rom_profiles::rom_file_names_text(kRomNamesWidth))}},
    };
}

void SettingsView::open(Link target) {
    std::unique_ptr<SettingsSubview> view;
    switch (target) {
        case Link::sidSettings: view = std::make_unique<SIDSettingsView>(sid_count_); break;
        case Link::basicOptions: view = std::make_unique<BasicOptionsView>(); break;
        case Link::about: view = std::make_unique<AboutView>(); break;
        case Link::none: return;
    }
    std::vector<SettingsSection> built = view->build(bridge_);
    stack_.push_back({std::move(view), std::move(built)});
}

void SettingsView::back() {
    // Leaving a subview drops what was chosen in it.
    if (!stack_.empty()) stack_.pop_back();
}

const std::vector<SettingsSection>& SettingsView::subviewSections() {
    static const std::vector<SettingsSection> none;
    if (stack_.empty()) return none;
    Pushed& top = stack_.back();
    if (top.view->changed) {
        top.view->changed = false;
        top.sections = top.view->build(bridge_);
    }
    return top.sections;
}

// ---- files ----

void SettingsView::createBlank() {
    std::string error;
    const std::string url = temp_.writeFile(kBlankTapeName, kBlankTap, /*replace=*/true, &error);
    if (!url.empty()) {
        bridge_.loadTape(url, nullptr);
    } else if (sayNotWritten) {
        // Nothing is inserted: the tape that was there stays.
        sayNotWritten("Blank tape not made: " + error);
    }
}

void SettingsView::startRec(const std::string& ext) {
    // The running recording is closed first: its file then takes its name,
    // which the new one passes over.
    if (bridge_.isAVRecording()) bridge_.stopAVRecording();
    const std::string folder = recordingsFolder.empty() ? temp_.path() : recordingsFolder;
    if (folder.empty()) return;
    // The folder is the tree's own (or the private temporary one), made
    // where missing. One that a link stands for is refused when the
    // recording starts, which the strip then says.
    const std::filesystem::path at(folder);
    const std::string base = at.parent_path().string();
    image_file_io::make_own_folder(base, at.filename().string());
    // Named by date and time as screenshots are; a name where anything
    // stands (a link to nothing too) gets "-2", "-3"..., so no recording
    // replaces a file.
    const std::chrono::system_clock::time_point now = wallClock ? wallClock() : std::chrono::system_clock::now();
    for (int n = 1; n < kMaxDatedNameTries; ++n) {
        const std::string path = folder + "/" + datedFileName(kRecordingPrefix, now, n, "." + ext);
        std::error_code ec;
        if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) continue;
        bridge_.startOwnAVRecording(base, path, nullptr);
        return;
    }
}

void SettingsView::removeKilledWrites(const std::string& folder) {
    // Only the tree's own folder is looked into: one that a link stands for
    // gets no recordings or screenshots, so it holds nothing of theirs to
    // remove, and a link at a file's name is never followed. Nothing outside
    // is touched. A killed screenshot's dated name is never written again,
    // so no later writer of it would clean up after it.
    const std::filesystem::path at(folder);
    const int dir = image_file_io::open_own_dir(at.parent_path().string(), at.filename().string(), nullptr);
    if (dir < 0) return;
    image_file_io::remove_own_stale_temporaries(dir);
    ::close(dir);
}

void SettingsView::startAutoRec() {
    const std::string url = temp_.fileURL("rec.inp");
    if (!url.empty()) bridge_.startAutoinputRecording(url, nullptr);
}

}  // namespace vantrel::app
