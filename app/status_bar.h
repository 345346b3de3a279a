#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge_port.h"
#include "app/screen_layout.h"

namespace vantrel::app {

// The named colours of the screen's texts and tints.
enum class UiColour { darkGray, lightGray, gray, green, cyan, yellow, red, white, blue };

// A piece of status text in one colour; a file name may be shortened in
// its middle where the strip has no room for it whole.
struct StatusRun {
    std::string text;
    UiColour colour = UiColour::lightGray;
    bool name = false;
    bool operator==(const StatusRun&) const = default;
};
std::string runs_text(const std::vector<StatusRun>& runs);

// What the status bar reads of the screen besides the bridge.
struct StatusBarScreenState {
    int joystickPort = 1;  // touch port, 0-based
    std::string currentControlPortMapping = "gamepad";
    bool controllerFire = false;
    bool controllerFire2 = false;
    bool kbJoyFire = false;
    bool kbJoyFire2 = false;
    bool virtualFire2Space = true;
    bool virtualFire2Held = false;
    bool virtualAutofireEnabled = false;
    bool isPaused = false;
    bool pauseOverlayDismissed = false;
    std::optional<std::string> mountedDiskName;
    // The screen's own centre message while it lasts.
    std::optional<std::string> transientMessage;
    bool transientMessageActive = false;
    double wallSeconds = 0.0;  // for the recording mark's blink
};

// Everything one refresh puts on the strip, the buttons and the overlay.
struct StatusBarContent {
    std::vector<StatusRun> left;
    std::vector<StatusRun> center;
    // The centre holds a message, not the media summary: one too long for
    // its label is shown whole beside the strip.
    bool centerIsMessage = false;
    std::vector<StatusRun> speed;
    std::vector<StatusRun> scpu;
    StatusRun pauseLabel;
    // Before the first refresh: the button as the screen builds it.
    std::string pauseButtonTitle = "\u23F8";
    UiColour pauseButtonTint = UiColour::gray;
    UiColour warpTint = UiColour::gray;
    UiColour autofireTint = UiColour::gray;
    StatusRun autofireState{"OFF", UiColour::lightGray};
    UiColour autofireTitleColour = UiColour::lightGray;
    bool autofireTrackOn = false;
    std::string pauseOverlayText = "Emulator in pause";
    bool pauseOverlayVisible = false;
    std::string title;
    // The screen's centre message ended and nothing else is shown: forget it.
    bool clearTransientMessage = false;
};

// One refresh, reading the bridge in the status bar's order.
StatusBarContent build_status_bar(IEmulatorBridge& bridge, const StatusBarScreenState& s);

// The width a text takes on the strip, in points.
using StatusTextWidth = std::function<double(const std::string&)>;

// Where the strip's labels go, from the widths of their texts: the port and
// input state at the left, speed, SuperCPU and clock at the right, the media
// in the room between; no two overlap. The media's file names are
// shortened in their middle ("hel….tap") until the summary fits, but not
// below eight characters while the clock, then the SuperCPU, then the speed
// can give way for them; a message is left whole (the painter shows a long
// one under the strip).
struct StatusStrip {
    std::array<Rect, kStatusLabels> labels;  // inside the strip; empty: not shown
    std::vector<StatusRun> center;           // the centre as shown
};
StatusStrip layout_status_strip(const StatusBarContent& content, double width, double height,
                                const StatusTextWidth& textWidth);
// A name shortened to at most `keep` characters: its start, "…", its end.
std::string shortened_in_the_middle(const std::string& name, size_t keep);

}  // namespace vantrel::app
