// The status strip's texts and colours, built from the bridge's status and
// the screen's own state.
#include <gtest/gtest.h>

#include "app/icon_glyphs.h"
#include "app/status_bar.h"
#include "platform/common/utf8.h"
#include "tests/app/app_test_support.h"

using namespace vantrel::app;
using vantrel::test::FakeBridge;
using C = UiColour;

namespace {

StatusBarContent build(FakeBridge& bridge, StatusBarScreenState s = {}) { return build_status_bar(bridge, s); }

}  // namespace

TEST(StatusBar, PortGlyphArrowsAndFireMarks) {
    FakeBridge bridge;
    StatusBarContent c = build(bridge);
    EXPECT_EQ(c.left, (std::vector<StatusRun>{{"\U0001F579\uFE0F2", C::lightGray},
                                              {"\u2191", C::darkGray},
                                              {"\u2193", C::darkGray},
                                              {"\u2190", C::darkGray},
                                              {"\u2192", C::darkGray},
                                              {"\u25CF", C::darkGray},
                                              {"\u25CF", C::darkGray}}));
    // Up and fire pressed on the port; fire 2 held on the touch button.
    bridge.port_status[1].directions = 0x11;
    StatusBarScreenState s;
    s.virtualFire2Held = true;
    s.virtualAutofireEnabled = true;
    c = build(bridge, s);
    EXPECT_EQ(c.left[1], (StatusRun{"\u2191", C::green}));
    EXPECT_EQ(c.left[2].colour, C::darkGray);
    EXPECT_EQ(c.left[5], (StatusRun{"\u25CF", C::green}));
    EXPECT_EQ(c.left[6], (StatusRun{"\u25CF", C::green}));
    EXPECT_EQ(c.left[7], (StatusRun{" AF", C::green}));

    const struct {
        int mapping;
        const char* key;
        const char* glyph;
    } glyphs[] = {{5, "mouse", "\U0001F5B1\uFE0F1"},
                  {6, "gamepad", "\U0001F39B\uFE0F1"},
                  {0, "Paddles", "\U0001F39B\uFE0F1"},
                  {0, "lightgun", "\U0001F3AF1"},
                  {7, "gamepad", "\U0001F3AF1"}};
    for (const auto& g : glyphs) {
        bridge.port_status[0].portMapping = g.mapping;
        s = {};
        s.joystickPort = 0;
        s.currentControlPortMapping = g.key;
        EXPECT_EQ(build(bridge, s).left[0].text, g.glyph) << g.key;
    }
}

TEST(StatusBar, VoiceMeters) {
    FakeBridge bridge;
    bridge.meters = true;
    bridge.voice_meters[0] = {0.5f, true};
    bridge.voice_meters[1] = {0.1f, true};
    bridge.voice_meters[2] = {1.7f, false};
    bridge.voice_meters[3] = {0.5f, true};
    StatusBarContent c = build(bridge);
    ASSERT_EQ(c.left.size(), 11u);
    EXPECT_EQ(c.left[7], (StatusRun{" \U0001F3B5", C::lightGray}));
    EXPECT_EQ(c.left[8], (StatusRun{"\u2584", C::green}));
    EXPECT_EQ(c.left[9], (StatusRun{" ", C::green}));
    EXPECT_EQ(c.left[10], (StatusRun{"\u2588", C::darkGray}));
    // A second SID after a bar, in cyan; a third in yellow.
    bridge.sid_count = 3;
    bridge.voice_meters[6] = {0.25f, true};
    c = build(bridge);
    ASSERT_EQ(c.left.size(), 19u);
    EXPECT_EQ(c.left[11], (StatusRun{"\u2502", C::darkGray}));
    EXPECT_EQ(c.left[12], (StatusRun{"\u2584", C::cyan}));
    EXPECT_EQ(c.left[15], (StatusRun{"\u2502", C::darkGray}));
    EXPECT_EQ(c.left[16], (StatusRun{"\u2582", C::yellow}));
}

TEST(StatusBar, MediaSummaryAndMessages) {
    FakeBridge bridge;
    EXPECT_EQ(runs_text(build(bridge).center), "ST \u25CB 8:");

    bridge.profile_code = "";
    bridge.cartridge_type = "Action Replay";
    bridge.drive = {true, 8, false, true, true, false, false};
    bridge.tape = {true, true, false, 7, false, false};
    bridge.tape_name = "longtapename.tap";
    StatusBarScreenState s;
    s.mountedDiskName = "GAMEDISK01";
    StatusBarContent c = build(bridge, s);
    // Names whole, the cartridge's too, set apart from the drive: the strip
    // shortens them only where it lacks the room.
    EXPECT_EQ(runs_text(c.center),
              "ST \U0001F3AEAction Replay \U0001F512 8:GAMEDISK01  \U0001F4FClongtapename.tap \u25B6007");
    EXPECT_EQ(c.center[2], (StatusRun{"Action Replay", C::lightGray, true}));
    EXPECT_EQ(c.center.back(), (StatusRun{"007", C::lightGray}));
    EXPECT_EQ(c.center[c.center.size() - 2], (StatusRun{"\u25B6", C::green}));

    // A busy drive shows a green dot; a recording tape a red mark.
    bridge.drive = {true, 8, false, true, false, true, false};
    bridge.tape = {true, false, true, 1000, false, false};
    bridge.tape_name = "short.tap";
    c = build(bridge, s);
    EXPECT_EQ(c.center[4], (StatusRun{"\u25CF ", C::green}));
    EXPECT_EQ(runs_text(c.center).substr(runs_text(c.center).find("\U0001F4FC")),
              "\U0001F4FCshort.tap \u23FA1000");

    // A tapecart takes the tape's place.
    bridge.tapecart = {true, true, false};
    bridge.tapecart_name = "cartridge-image";
    c = build(bridge, s);
    EXPECT_EQ(runs_text(c.center).substr(runs_text(c.center).find("  ")), "  \U0001F4FC\u25CFcartridge-image");

    // A loader error replaces the summary in red; the screen's own message
    // hides it while it lasts, and is forgotten once it ended.
    bridge.loader_message = "Failed to load";
    bridge.loader_error = true;
    EXPECT_EQ(build(bridge, s).center, (std::vector<StatusRun>{{"Failed to load", C::red}}));
    s.transientMessage = "Loading GAME";
    s.transientMessageActive = true;
    EXPECT_EQ(build(bridge, s).center, (std::vector<StatusRun>{{"Loading GAME", C::yellow}}));
    s.transientMessageActive = false;
    c = build(bridge, s);
    EXPECT_EQ(c.center, (std::vector<StatusRun>{{"Failed to load", C::red}}));
    EXPECT_FALSE(c.clearTransientMessage);
    bridge.loader_message.reset();
    EXPECT_TRUE(build(bridge, s).clearTransientMessage);
}

TEST(StatusBar, SpeedSuperCpuPauseAndButtons) {
    FakeBridge bridge;
    StatusBarContent c = build(bridge);
    EXPECT_EQ(c.speed, (std::vector<StatusRun>{{"100%", C::lightGray}}));
    EXPECT_EQ(c.pauseLabel, (StatusRun{"0.985MHz", C::green}));
    EXPECT_EQ(c.pauseButtonTitle, "\u23F8");
    EXPECT_TRUE(c.scpu.empty());
    EXPECT_EQ(c.title, "vantrel (PAL)");
    EXPECT_FALSE(c.pauseOverlayVisible);

    bridge.warp = true;
    for (const auto& [percent, colour] : {std::pair{104, C::red}, {105, C::red}, {106, C::yellow}, {500, C::yellow}}) {
        bridge.speed_percent = percent;
        EXPECT_EQ(build(bridge).speed,
                  (std::vector<StatusRun>{{"\u26A1" + std::to_string(percent) + "%", colour}}));
    }
    EXPECT_EQ(build(bridge).warpTint, C::yellow);
    bridge.recording = true;
    StatusBarScreenState s;
    s.wallSeconds = 10.2;
    EXPECT_EQ(runs_text(build(bridge, s).speed), "\u23FAREC \u26A1500%");
    s.wallSeconds = 10.6;  // the mark blinks with a one-second period
    EXPECT_EQ(runs_text(build(bridge, s).speed), "REC \u26A1500%");

    bridge.scpu_available = true;
    EXPECT_EQ(build(bridge).scpu, (std::vector<StatusRun>{{"SCPU", C::darkGray}}));
    bridge.scpu_active = true;
    EXPECT_EQ(build(bridge).scpu, (std::vector<StatusRun>{{"20MHz", C::green}}));

    s = {};
    s.isPaused = true;
    c = build(bridge, s);
    EXPECT_EQ(c.pauseLabel, (StatusRun{"\u23F8", C::red}));
    EXPECT_EQ(c.pauseButtonTitle, "\u25B6");
    EXPECT_TRUE(c.pauseOverlayVisible);
    EXPECT_EQ(c.pauseOverlayText, "Emulator in pause");
    s.pauseOverlayDismissed = true;
    EXPECT_FALSE(build(bridge, s).pauseOverlayVisible);

    bridge.jammed = true;
    s = {};
    c = build(bridge, s);
    EXPECT_EQ(c.pauseLabel, (StatusRun{"JAM", C::red}));
    EXPECT_EQ(c.pauseButtonTitle, "\u26D4\uFE0E");
    EXPECT_EQ(c.pauseButtonTint, C::red);
    EXPECT_EQ(c.pauseOverlayText, "CPU JAM - reset/power cycle");
    bridge.jam_text = "CPU JAM $02 @ $C000";
    EXPECT_EQ(build(bridge, s).pauseOverlayText, "CPU JAM $02 @ $C000");

    s.virtualAutofireEnabled = true;
    c = build(bridge, s);
    EXPECT_EQ(c.autofireState, (StatusRun{"ON", C::green}));
    EXPECT_EQ(c.autofireTint, C::green);
    EXPECT_TRUE(c.autofireTrackOn);
    bridge.pal = false;
    EXPECT_EQ(build(bridge).title, "vantrel (NTSC)");
}

// A paused machine runs at no speed: the strip says paused instead of a
// figure that sinks towards 0 % while the pause lasts.
TEST(StatusBar, APausedMachineShowsPausedForItsSpeed) {
    FakeBridge bridge;
    bridge.speed_percent = 7;
    StatusBarScreenState s;
    s.isPaused = true;
    EXPECT_EQ(build(bridge, s).speed, (std::vector<StatusRun>{{"paused", C::lightGray}}));
    bridge.warp = true;
    bridge.recording = true;
    s.wallSeconds = 10.6;
    EXPECT_EQ(runs_text(build(bridge, s).speed), "REC \u26A1paused");
    s.isPaused = false;
    EXPECT_EQ(runs_text(build(bridge, s).speed), "REC \u26A17%");
}

// The strip's labels are as wide as their texts and never overlap; where
// the room is short the clock, the SuperCPU and the speed give way before a
// file name is cut below eight characters, and names are shortened in their
// middle only then.
TEST(StatusBar, StripLabelsTakeTheirTextsWidthAndNamesShortenInTheMiddle) {
    EXPECT_EQ(shortened_in_the_middle("hello.tap", 9), "hello.tap");
    EXPECT_EQ(shortened_in_the_middle("hello.tap", 7), "hel\u2026tap");
    EXPECT_EQ(shortened_in_the_middle("trial", 4), "tr\u2026l");

    FakeBridge bridge;
    bridge.drive = {true, 8, false, true, false, false, false};
    bridge.tape = {true, false, false, 0, false, false};
    bridge.tape_name = "hello.tap";
    StatusBarScreenState s;
    s.mountedDiskName = "trial";
    const StatusBarContent c = build(bridge, s);
    const StatusTextWidth width = [](const std::string& t) { return 9.0 * double(vantrel::text::utf8_length(t)); };
    auto overlap = [](const Rect& a, const Rect& b) {
        return !a.empty() && !b.empty() && a.x < b.maxX() && b.x < a.maxX();
    };
    for (const double strip_width : {560.0, 511.0, 300.0, 200.0}) {
        SCOPED_TRACE(strip_width);
        const StatusStrip strip = layout_status_strip(c, strip_width, 22.0, width);
        for (int i = 0; i < kStatusLabels; ++i) {
            const Rect& r = strip.labels[size_t(i)];
            if (r.empty()) continue;
            EXPECT_GE(r.x, 0.0);
            EXPECT_LE(r.maxX(), strip_width);
            for (int j = i + 1; j < kStatusLabels; ++j) EXPECT_FALSE(overlap(r, strip.labels[size_t(j)])) << i << j;
        }
        EXPECT_DOUBLE_EQ(strip.labels[kStatusLeft].width, width(runs_text(c.left)));
        // Below a certain width even the shortest summary is cut at its edges.
        if (strip_width >= 300.0) {
            EXPECT_LE(width(runs_text(strip.center)), strip.labels[kStatusCenter].width);
        }
    }
    // Room for everything: the names whole.
    EXPECT_NE(runs_text(layout_status_strip(c, 511.0, 22.0, width).center).find("8:trial  \U0001F4FChello.tap "),
              std::string::npos);
    // Short of room for both names whole, the clock and the speed give way.
    const StatusStrip tight = layout_status_strip(c, 361.0, 22.0, width);
    EXPECT_TRUE(tight.labels[kStatusPause].empty());
    EXPECT_TRUE(tight.labels[kStatusSpeed].empty());
    EXPECT_NE(runs_text(tight.center).find("8:trial  \U0001F4FChello.tap "), std::string::npos)
        << runs_text(tight.center);
    // Less: names are shortened too.
    const StatusStrip narrow = layout_status_strip(c, 300.0, 22.0, width);
    EXPECT_TRUE(narrow.labels[kStatusPause].empty());
    EXPECT_NE(runs_text(narrow.center).find("\u2026"), std::string::npos) << runs_text(narrow.center);
}

TEST(IconGlyphs, DrawableTextMovesEmojiAndDropsSelectors) {
    // Emoji above U+FFFF go to their private-use characters, the selectors go.
    EXPECT_EQ(drawable_text("\U0001F579\uFE0F2\u2191"), "\uE0002\u2191");
    EXPECT_EQ(drawable_text("\u26D4\uFE0E"), "\u26D4");
    EXPECT_EQ(drawable_text("LOAD\U0001F4BE"), "LOAD\uE008");
    // Anything else beyond 16 bits, and malformed bytes, show as U+FFFD.
    EXPECT_EQ(drawable_text("a\U0001F600b\xFF"), "a\uFFFDb\uFFFD");
}
