#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/bridge_port.h"
#include "app/private_temp_folder.h"

namespace vantrel::app {

// A row of the settings sheet or of one of its subviews, as the window
// draws it and a press finds it.
struct SettingsRow {
    enum class Kind {
        button,    // runs `action` when tapped (none: a label without action, shown greyed)
        toggle,    // a switch showing `on`; `setOn` takes a change (none: the value is fixed)
        picker,    // a choice among `choices`; `selected` is -1 for none
        link,      // pushes the subview `link` onto the sheet's navigation stack
        caption,   // small dimmed text
        status,    // small text read from the machine when the list was built
        headline,  // large bold text
    };
    enum class Link { none, sidSettings, basicOptions, about };

    Kind kind = Kind::button;
    std::string label;
    std::function<void()> action;
    bool on = false;
    std::function<void(bool)> setOn;
    std::vector<std::string> choices;
    int selected = -1;
    std::function<void(int)> choose;
    Link link = Link::none;
};

struct SettingsSection {
    std::string header;  // empty: none
    std::vector<SettingsRow> rows;
};

// A page pushed onto the settings sheet: its title and its list, built
// from the machine when the page is opened and again after a value of its
// own changed.
class SettingsSubview {
public:
    virtual ~SettingsSubview() = default;
    virtual std::string title() const = 0;
    virtual std::vector<SettingsSection> build(IEmulatorBridge& bridge) = 0;
    // Set by the page's own controls; the sheet then builds it again.
    bool changed = false;
};

// The SID count the machine reported, as a picker that changes only the
// page's own count, and the meters switch with its value fixed.
class SIDSettingsView final : public SettingsSubview {
public:
    explicit SIDSettingsView(int count) : count(count) {}
    std::string title() const override { return "SID Settings"; }
    std::vector<SettingsSection> build(IEmulatorBridge& bridge) override;
    int count;
};

// The soft KERNAL's BASIC switches, each with its value fixed.
class BasicOptionsView final : public SettingsSubview {
public:
    std::string title() const override { return "BASIC Options"; }
    std::vector<SettingsSection> build(IEmulatorBridge& bridge) override;
};

// The app's name and a line about it.
class AboutView final : public SettingsSubview {
public:
    std::string title() const override { return "About"; }
    std::vector<SettingsSection> build(IEmulatorBridge& bridge) override;
};

// What the sheet's rows that reach beyond the bridge do: the emulator
// screen's pickers, sheets and carousel. A row whose action is
// missing is drawn disabled.
struct SettingsActions {
    std::function<void()> loadAndRun;       // "Fresh Start and Run..."
    std::function<void()> attachDisk;       // "Attach Disk Image"
    std::function<void()> browseDisk;       // "Browse Disk Content"
    std::function<void()> attachTape;       // "Attach TAP (Cassette)"
    std::function<void()> controlPorts;     // "Control Ports >"
    std::function<void()> saveSnapshot;     // "Save Snapshot (CSF)"
    std::function<void()> loadSnapshot;     // "Load Snapshot"
    std::function<void()> pasteText;        // "Paste Text (Auto-Type)"
    std::function<void()> copyScreenText;   // "Copy Screen Text"
    std::function<void()> takeScreenshot;   // "Take Screenshot"
    std::function<void()> virtualKeyboard;  // "Virtual C64 Keyboard"
    std::function<void()> romProfiles;      // "ROM Profile: Cycle"
    std::function<void()> saveConfiguration;  // "Save in CFG"
};

// The settings sheet without its window: twelve sections of machine
// switches, media actions, recording and status lines. The switches start
// from the bridge's answers when the sheet is made and send every change
// to the bridge at once; nothing is stored and nothing happens on closing.
// The list is built when first asked for and again after one of the
// sheet's values changed, so the status lines are as fresh as that.
class SettingsView {
public:
    static constexpr const char* kTitle = "vantrel Settings \u2014 F10 Menu";
    static constexpr const char* kBlankTapeName = "blank.tap";

    SettingsView(IEmulatorBridge& bridge, PrivateTempFolder& temp, SettingsActions actions = {});

    // The sheet's values (its view state).
    bool warp;
    bool diskSounds;
    bool autoWarp;
    bool simons;
    bool hostSpeed;
    bool fixQuirks;
    bool patchMul;
    std::string firmware;
    // The rewind history's memory budget in megabytes.
    int64_t historyMB;

    const std::vector<SettingsSection>& sections();
    int buildCount() const { return builds_; }

    // The navigation stack: the links' subviews, the newest last.
    void open(SettingsRow::Link link);
    void back();
    SettingsSubview* topSubview() const { return stack_.empty() ? nullptr : stack_.back().view.get(); }
    // The newest subview's list (empty without one).
    const std::vector<SettingsSection>& subviewSections();

    // "Close": asks the window to remove the sheet.
    std::function<void()> dismiss;
    void close() {
        if (dismiss) dismiss();
    }

    // Where a recording goes (the documents' Saves folder): it is written
    // beside its name and appears there whole when stopped. Empty: the
    // temporary folder, dropped when the program ends.
    std::string recordingsFolder;
    // Local date and time, which name the recordings (none: the system's).
    std::function<std::chrono::system_clock::time_point()> wallClock;
    // Says a file the sheet could not make in the strip and the log.
    std::function<void(const std::string&)> sayNotWritten;
    // Removes what recordings and screenshots into the folder left when
    // their run was killed.
    static void removeKilledWrites(const std::string& folder);

    // The files the sheet makes: the blank tape and the script in the
    // temporary folder, a recording in the recordings folder.
    void createBlank();
    void startRec(const std::string& ext);
    void startAutoRec();

private:
    struct Pushed {
        std::unique_ptr<SettingsSubview> view;
        std::vector<SettingsSection> sections;
    };
    void build();
    SettingsRow toggle(const std::string& label, bool SettingsView::*value, void (IEmulatorBridge::*setter)(bool));

    IEmulatorBridge& bridge_;
    PrivateTempFolder& temp_;
    SettingsActions actions_;
    std::vector<SettingsSection> sections_;
    bool dirty_ = true;
    int builds_ = 0;
    // The SID count when the list was last built, for the link's subview.
    int sid_count_ = 0;
    std::vector<Pushed> stack_;
};

}  // namespace vantrel::app
