/*
 * Builds one refresh of the status bar from the emulator bridge and the screen's state, then
 * places its labels on the strip. build_status_bar uses left_label for the port and input runs and
 * media_summary for the ROM profile, cartridge, drive and tape runs, then fills the speed,
 * SuperCPU and pause labels and the button and overlay fields. layout_status_strip takes that
 * content and a text-width callback. It drops right-hand labels until the left label, a minimal
 * centre and the rest fit. It then shortens runs marked as names with shortened_in_the_middle
 * until the centre fits its room; a centre message is left whole.
 */
#include "app/status_bar.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/name_order.h"
#include "platform/common/utf8.h"

namespace vantrel::app {

namespace {

using C = UiColour;

// Indexed 0 to 8 by a voice's level times eight, so index 0, a blank, covers levels below one
// eighth.
constexpr std::array<const char*, 9> kMeterGlyphs = {
    " ", "\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};

// Values of C64JoystickStatus::portMapping that left_label compares when picking the port glyph;
// the screen's mapping name is checked alongside them.
constexpr int kMappingMouse = 5;
constexpr int kMappingPaddles = 6;
constexpr int kMappingLightPen = 7;
constexpr int kMappingLightGun = 8;

// Both overloads print one value into a 32-byte buffer; snprintf cuts anything longer, so the
// formats used here must stay short.
std::string format(const char* f, double v) {
    char text[32];
    std::snprintf(text, sizeof text, f, v);
    return text;
}

std::string format(const char* f, int v) {
    char text[32];
    std::snprintf(text, sizeof text, f, v);
    return text;
}

// Appends a run with name left false, so layout never shortens it.
void add(std::vector<StatusRun>& runs, std::string text, C colour) { runs.push_back({std::move(text), colour}); }

std::vector<StatusRun> left_label(IEmulatorBridge& bridge, const StatusBarScreenState& s) {
    std::vector<StatusRun> runs;
    // The screen keeps the port 0-based while the bridge and the label count from 1: joystickPort
    // 1 asks for port 2 and shows "2".
    const int port = s.joystickPort + 1;
    const C64JoystickStatus status = bridge.joystickStatusForPort(port);
    const std::string key = lowercasedName(s.currentControlPortMapping);
    const char* glyph = "\U0001F579\uFE0F";
    // Either the screen's mapping name or the mapping the bridge reports selects the glyph;
    // paddles are checked before light pen or gun, and mouse is taken from the bridge only.
    if (key == "paddles" || status.portMapping == kMappingPaddles) {
        glyph = "\U0001F39B\uFE0F";
    } else if (key == "lightpen" || key == "lightgun" || status.portMapping == kMappingLightPen ||
               status.portMapping == kMappingLightGun) {
        glyph = "\U0001F3AF";
    } else if (status.portMapping == kMappingMouse) {
        glyph = "\U0001F5B1\uFE0F";
    }
    add(runs, glyph + std::to_string(port), C::lightGray);
    static constexpr const char* kArrows[4] = {"\u2191", "\u2193", "\u2190", "\u2192"};
    // Bit i of directions lights kArrows[i] green; for example, directions 0b0101 lights the first
    // and third arrows.
    for (int bit = 0; bit < 4; ++bit) add(runs, kArrows[bit], (status.directions >> bit) & 1 ? C::green : C::darkGray);
    // Bit 4 is the bridge's fire; a gamepad or keyboard-joystick fire lights the same dot whatever
    // the bridge reports.
    const bool fire = ((status.directions >> 4) & 1) || s.controllerFire || s.kbJoyFire;
    add(runs, "\u25CF", fire ? C::green : C::darkGray);
    // The virtual second fire counts only while virtualFire2Space is set.
    const bool fire2 = (s.virtualFire2Space && s.virtualFire2Held) || s.controllerFire2 || s.kbJoyFire2;
    add(runs, "\u25CF", fire2 ? C::green : C::darkGray);
    if (s.virtualAutofireEnabled) add(runs, " AF", C::green);

    if (bridge.showMeters()) {
        add(runs, " \U0001F3B5", C::lightGray);
        const int n = bridge.activeSidCount();
        std::array<C64SidVoiceMeter, 9> meters{};
        // Nine entries: three voices of at most three SIDs.
        bridge.getSidVoiceMeters(meters.data(), std::min(n, 3));
        static constexpr C kSidColours[3] = {C::green, C::cyan, C::yellow};
        // At least one SID is drawn even when the count is 0, and never more than three; for
        // example, n = 2 draws six voice glyphs with one separator between the SIDs.
        const int sids = n >= 3 ? 3 : (n >= 2 ? 2 : 1);
        for (int sid = 0; sid < sids; ++sid) {
            if (sid > 0) add(runs, "\u2502", C::darkGray);
            for (int voice = 0; voice < 3; ++voice) {
                const C64SidVoiceMeter& m = meters[size_t(sid * 3 + voice)];
                const float level = std::clamp(m.level, 0.0f, 1.0f);
                // The level is clamped to 0..1 and scaled by eight, so 0.5 gives index 4, 0.99
                // gives 7 and 1.0 gives 8; a voice with its gate off draws dark grey whatever its
                // level.
                const int index = std::min(8, static_cast<int>(8.0f * level));
                add(runs, kMeterGlyphs[size_t(index)], m.gate ? kSidColours[sid] : C::darkGray);
            }
        }
    }
    return runs;
}

std::vector<StatusRun> media_summary(IEmulatorBridge& bridge, const StatusBarScreenState& s) {
    std::vector<StatusRun> runs;
    std::string profile = bridge.currentRomProfileCode();
    // Fallback label when the bridge gives no profile code.
    if (profile.empty()) profile = "ST";
    add(runs, profile + " ", C::lightGray);
    if (bridge.cartridgeLoaded()) {
        // The name whole (the strip shortens it where it lacks the room),
        // set apart from the drive that follows.
        add(runs, "\U0001F3AE", C::lightGray);
        // Marked as a name so layout may shorten it; with no type name only the glyph and the
        // following space remain.
        if (const auto name = bridge.cartridgeTypeName()) runs.push_back({*name, C::lightGray, true});
        add(runs, " ", C::lightGray);
    }
    const C64DriveStatus drive = bridge.driveStatusAtIndex(0);
    // A write-protected disk shows its own glyph in place of the activity dot, even while busy;
    // busy still colours the glyph green.
    const char* glyph = (drive.hasDisk && drive.writeProtected) ? "\U0001F512 " : (drive.busy ? "\u25CF " : "\u25CB ");
    add(runs, glyph, drive.busy ? C::green : C::lightGray);
    add(runs, std::to_string(drive.device) + ":", C::lightGray);
    // The disk name follows the device number only when the drive is present or holds a disk and
    // the screen has a name for it.
    if ((drive.present || drive.hasDisk) && s.mountedDiskName) runs.push_back({*s.mountedDiskName, C::lightGray, true});
    const C64TapecartStatus tapecart = bridge.tapecartStatus();
    const C64TapeStatus tape = bridge.tapeStatus();
    // A loaded tapecart takes the tape slot; an attached tape is shown only when no tapecart is
    // loaded.
    if (tapecart.loaded) {
        add(runs, "  \U0001F4FC", C::lightGray);
        if (tapecart.active) add(runs, "\u25CF", C::yellow);
        if (const auto name = bridge.tapecartImageName()) runs.push_back({*name, C::lightGray, true});
    } else if (tape.attached) {
        add(runs, "  \U0001F4FC", C::lightGray);
        const std::string name = bridge.tapeFilename().value_or("");
        if (!name.empty()) {
            runs.push_back({name, C::lightGray, true});
            add(runs, " ", C::lightGray);
        }
        if (tape.playing) {
            add(runs, "\u25B6", C::green);
        } else if (tape.recording) {
            add(runs, "\u23FA", C::red);
        }
        // The counter is zero-padded to three digits, so 7 shows as "007"; larger values print all
        // their digits.
        add(runs, format("%03d", tape.counter), C::lightGray);
    }
    return runs;
}

}  // namespace

// Counts and cuts in UTF-8 code points, not bytes, so no character is split. With fewer than three
// characters kept there is no room for an ellipsis and both ends, so only a prefix is kept.
std::string shortened_in_the_middle(const std::string& name, size_t keep) {
    const size_t length = text::utf8_length(name);
    if (length <= keep) return name;
    if (keep < 3) return text::utf8_prefix(name, keep);
    // One character goes to the ellipsis; the end keeps the extension.
    const size_t tail = (keep - 1) / 2;
    // For example, with keep 8: tail 3 and head 4, so "hello_world.tap" (15 characters) becomes
    // "hell…tap".
    const size_t head = keep - 1 - tail;
    std::string end;
    // Walks every code point, with i counting code points while pos advances by bytes, and copies
    // the bytes of each code point from index length - tail onwards.
    for (size_t skip = length - tail, i = 0, pos = 0; pos < name.size(); ++i) {
        const size_t start = pos;
        char32_t cp = 0;
        text::decode_utf8(name, pos, cp);
        if (i >= skip) end += name.substr(start, pos - start);
    }
    return text::utf8_prefix(name, head) + "\u2026" + end;
}

StatusStrip layout_status_strip(const StatusBarContent& c, double width, double height,
                                const StatusTextWidth& textWidth) {
    constexpr double kPadding = 4.0;
    constexpr double kGap = 10.0;
    // The least room a message keeps before a right-hand label goes.
    constexpr double kSmallestCentre = 60.0;
    // As many characters of a file name as the strip gives a disk's name.
    constexpr size_t kReadableName = 8;
    // Measures the runs as one joined string, the way they are drawn side by side.
    auto measure = [&](const std::vector<StatusRun>& runs) { return textWidth(runs_text(runs)); };
    StatusStrip strip;
    strip.center = c.center;
    double w[kStatusLabels] = {};
    w[kStatusLeft] = measure(c.left);
    w[kStatusSpeed] = measure(c.speed);
    w[kStatusScpu] = measure(c.scpu);
    w[kStatusPause] = textWidth(c.pauseLabel.text);
    // A right-hand label starts shown only if its text has width, so an empty one is never placed.
    bool shown[kStatusLabels] = {true, true, false, w[kStatusSpeed] > 0.0, w[kStatusScpu] > 0.0,
                                 w[kStatusPause] > 0.0};
    // Total width of the right-hand labels still shown, each with its gap.
    auto right_width = [&] {
        double sum = 0.0;
        for (const int i : {kStatusSpeed, kStatusScpu, kStatusPause}) {
            if (shown[i]) sum += w[i] + kGap;
        }
        return sum;
    };
    // The clock, the SuperCPU and the speed give way before a file name is
    // cut below a readable length; shorter still only once all three have gone.
    double smallest_centre = kSmallestCentre;
    // For a media summary, the minimal centre is its width with every name cut to eight
    // characters; a message keeps the fixed 60 points.
    if (!c.centerIsMessage) {
        std::vector<StatusRun> readable = c.center;
        for (StatusRun& run : readable) {
            if (run.name) run.text = shortened_in_the_middle(run.text, kReadableName);
        }
        smallest_centre = measure(readable);
    }
    const double inner = std::max(0.0, width - 2.0 * kPadding);
    // Drops the pause label, then the SuperCPU, then the speed, and stops as soon as everything
    // fits. For example, with inner 300, left 80, minimal centre 120, speed 40, SuperCPU 30 and
    // pause 50, the total is 360; dropping the pause label gives exactly 300, which fits.
    for (const int drop : {kStatusPause, kStatusScpu, kStatusSpeed}) {
        if (w[kStatusLeft] + kGap + smallest_centre + right_width() <= inner) break;
        shown[drop] = false;
    }
    // Places the shown right labels from the right edge inwards, pause outermost; right ends one
    // gap left of the innermost label.
    double right = width - kPadding;
    for (const int i : {kStatusPause, kStatusScpu, kStatusSpeed}) {
        if (!shown[i]) continue;
        strip.labels[size_t(i)] = {right - w[i], 0.0, w[i], height};
        right -= w[i] + kGap;
    }
    // The left label is never dropped, only clipped to the inner width.
    const double left = std::min(w[kStatusLeft], inner);
    strip.labels[kStatusLeft] = {kPadding, 0.0, left, height};
    const double centre_x = kPadding + left + kGap;
    // The room is 0 when the left label already reaches the right-hand ones.
    const double room = std::max(0.0, right - centre_x);
    strip.labels[kStatusCenter] = {centre_x, 0.0, room, height};
    if (c.centerIsMessage) return strip;
    // Names shortened in their middle, the longest first, a character at a time.
    for (;;) {
        // Each pass remeasures the whole centre and cuts the longest name by one code point. The
        // loop stops when the centre fits, when no name is left, or when the longest name is down
        // to three characters, so a summary can still overflow its room.
        if (measure(strip.center) <= room) break;
        StatusRun* longest = nullptr;
        for (StatusRun& run : strip.center) {
            if (run.name && (!longest || text::utf8_length(run.text) > text::utf8_length(longest->text))) longest = &run;
        }
        const size_t length = longest ? text::utf8_length(longest->text) : 0;
        // With no name run the length is 0, so the loop ends before longest is used.
        if (length <= 3) break;
        // The original name, shortened one character further.
        longest->text = shortened_in_the_middle(longest->text, length - 1);
    }
    return strip;
}

std::string runs_text(const std::vector<StatusRun>& runs) {
    std::string text;
    for (const StatusRun& r : runs) text += r.text;
    return text;
}

StatusBarContent build_status_bar(IEmulatorBridge& bridge, const StatusBarScreenState& s) {
    StatusBarContent c;
    // Warp, jam and speed are read once at the start so every label of this refresh agrees on
    // them.
    const bool warp = bridge.warpMode();
    const bool jammed = bridge.cpuJamHalted();
    const int speed = bridge.warpSpeedPercent();

    c.left = left_label(bridge, s);

    // Built before the loader message is read, whether or not it will be shown, so the bridge is
    // always read in the same order.
    const std::vector<StatusRun> summary = media_summary(bridge, s);
    const std::optional<std::string> loaderMessage = bridge.loaderStatusMessage();
    // The screen's active message wins over the loader message; either one marks the centre as a
    // message, so layout leaves it whole.
    c.centerIsMessage = (s.transientMessage && s.transientMessageActive) || loaderMessage.has_value();
    if (s.transientMessage && s.transientMessageActive) {
        add(c.center, *s.transientMessage, C::yellow);
    } else if (loaderMessage) {
        add(c.center, *loaderMessage, bridge.loaderStatusIsError() ? C::red : C::yellow);
    } else {
        // Asks the screen to drop a transient message that is no longer active, and only when the
        // summary takes the centre.
        c.clearTransientMessage = s.transientMessage.has_value();
        c.center = summary;
    }

    c.title = bridge.isPAL() ? "vantrel (PAL)" : "vantrel (NTSC)";

    if (bridge.isAVRecording()) {
        // Blinks the record mark in half-second steps: at 3.2 s, 6 is even and the mark shows; at
        // 3.7 s, 7 is odd and it is hidden.
        if (static_cast<long long>(2.0 * s.wallSeconds) % 2 == 0) add(c.speed, "\u23FA", C::red);
        add(c.speed, "REC ", C::red);
    }
    if (s.isPaused && !jammed) {
        // A machine that stands still has no speed: a figure measured over
        // the pause would only sink towards 0 %. Warp stays marked.
        add(c.speed, std::string(warp ? "\u26A1" : "") + "paused", C::lightGray);
    } else if (warp) {
        // Under warp, 106 % or more is yellow and anything below is red.
        add(c.speed, "\u26A1" + format("%d%%", speed), speed >= 106 ? C::yellow : C::red);
    } else {
        add(c.speed, format("%d%%", speed), C::lightGray);
    }

    if (bridge.superCpuAvailable()) {
        if (bridge.superCpuActive()) {
            add(c.scpu, std::to_string(bridge.superCpuMHz()) + "MHz", C::green);
        } else {
            add(c.scpu, "SCPU", bridge.superCpuEnabled() ? C::lightGray : C::darkGray);
        }
    }

    // Jam takes priority over pause for the button title, the tint and the label.
    if (jammed) {
        c.pauseButtonTitle = "\u26D4\uFE0E";
        c.pauseButtonTint = C::red;
        c.pauseLabel = {"JAM", C::red};
    } else if (s.isPaused) {
        c.pauseButtonTitle = "\u25B6";
        c.pauseButtonTint = C::red;
        c.pauseLabel = {"\u23F8", C::red};
    } else {
        c.pauseButtonTitle = "\u23F8";
        c.pauseButtonTint = C::green;
        c.pauseLabel = {format("%.3fMHz", bridge.currentCpuMHz()), C::green};
    }
    if (jammed) {
        c.pauseOverlayText = bridge.cpuJamStatusText().value_or("CPU JAM - reset/power cycle");
    }
    // The overlay appears for a jam or a pause unless the screen has dismissed it.
    c.pauseOverlayVisible = (jammed || s.isPaused) && !s.pauseOverlayDismissed;

    c.warpTint = warp ? C::yellow : C::gray;
    c.autofireTint = s.virtualAutofireEnabled ? C::green : C::gray;
    c.autofireState = s.virtualAutofireEnabled ? StatusRun{"ON", C::green} : StatusRun{"OFF", C::lightGray};
    c.autofireTitleColour = s.virtualAutofireEnabled ? C::green : C::lightGray;
    c.autofireTrackOn = s.virtualAutofireEnabled;
    return c;
}

}  // namespace vantrel::app
