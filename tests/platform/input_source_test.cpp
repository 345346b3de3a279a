#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/apple/input_source.h"

using vantrel::KeyPosition;
using vantrel::apple::AppleInputSource;

namespace {

// The matrix as the machine sees it after each poll: one entry per change.
struct MatrixEvent {
    KeyPosition key;
    bool down;
    int poll;
};

std::vector<MatrixEvent> drain_type_ahead(AppleInputSource& input, int polls) {
    std::vector<MatrixEvent> events;
    std::array<uint8_t, 8> before{};
    for (int c = 0; c < 8; ++c) before[c] = input.get_keyboard_matrix(c);
    for (int p = 0; p < polls; ++p) {
        input.poll();
        for (int c = 0; c < 8; ++c) {
            const uint8_t now = input.get_keyboard_matrix(c);
            const uint8_t changed = now ^ before[c];
            for (int r = 0; r < 8; ++r) {
                if (changed & (1 << r)) {
                    events.push_back({KeyPosition{uint8_t(r), uint8_t(c)}, (now & (1 << r)) == 0, p});
                }
            }
            before[c] = now;
        }
    }
    return events;
}

bool same_key(KeyPosition a, KeyPosition b) { return a.row == b.row && a.column == b.column; }

}  // namespace

TEST(InputSource, KeyMatrixIsActiveLowAndIgnoresPositionsOutsideIt) {
    AppleInputSource input;
    input.press_key({1, 0});  // RETURN
    input.press_key({7, 1});  // left SHIFT
    EXPECT_EQ(input.get_keyboard_matrix(0), 0xFD);
    EXPECT_EQ(input.get_keyboard_matrix(1), 0x7F);
    input.press_key({8, 0});
    input.press_key({0, 8});
    input.press_key({uint8_t(-1), 0});
    EXPECT_EQ(input.get_keyboard_matrix(0), 0xFD);
    EXPECT_EQ(input.get_keyboard_matrix(8), 0xFF);
    EXPECT_EQ(input.get_keyboard_matrix(-1), 0xFF);
    input.release_key({1, 0});
    EXPECT_EQ(input.get_keyboard_matrix(0), 0xFF);
    input.release_all_keys();
    EXPECT_EQ(input.get_keyboard_matrix(1), 0xFF);
}

TEST(InputSource, JoystickBytesTakeEffectAtPollAndIgnoreOtherPorts) {
    AppleInputSource input;
    input.set_joystick(0, 0xEF);  // fire on port 1
    input.set_joystick(1, 0xFE);  // up on port 2
    input.set_joystick(2, 0x00);
    EXPECT_EQ(input.get_joystick_state(), 0xFFFF);
    input.poll();
    EXPECT_EQ(input.get_joystick_state(), 0xFEEF);
}

TEST(InputSource, TypeAheadPressesOneKeyEventEveryThirdPoll) {
    AppleInputSource input;
    input.type_string("a!");
    const auto events = drain_type_ahead(input, 40);
    const KeyPosition a{2, 1}, shift{7, 1}, one{0, 7};
    const std::vector<std::pair<KeyPosition, bool>> expected = {
        {a, true}, {a, false}, {shift, true}, {one, true}, {one, false}, {shift, false}};
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_TRUE(same_key(events[i].key, expected[i].first)) << "event " << i;
        EXPECT_EQ(events[i].down, expected[i].second) << "event " << i;
        EXPECT_EQ(events[i].poll, int(i) * 3) << "event " << i;
    }
    EXPECT_FALSE(input.type_ahead_pending());
}

// Forgotten mid-key (SHIFT and 1 held for "!"), the type-ahead lets go of
// what it pressed, types nothing more, and takes new text at once.
TEST(InputSource, ForgottenTextLeavesNoKeyHeld) {
    AppleInputSource input;
    input.type_string("!abc");
    for (int i = 0; i < 4; ++i) input.advance_type_ahead();
    ASSERT_NE(input.get_keyboard_matrix(7), 0xFF);  // SHIFT and 1 are down
    input.forget_typed_text();
    EXPECT_FALSE(input.type_ahead_pending());
    for (int column = 0; column < 8; ++column) EXPECT_EQ(input.get_keyboard_matrix(column), 0xFF) << column;
    input.type_string("a");
    input.advance_type_ahead();
    EXPECT_NE(input.get_keyboard_matrix(1), 0xFF);
}

TEST(InputSource, CharactersWithoutKeyAreDroppedWithoutDelay) {
    // '{' has no key; an e with acute accent is one UTF-8 character of two bytes.
    for (const std::string& text : {std::string("{a"), std::string("\xC3\xA9" "a")}) {
        AppleInputSource input;
        input.type_string(text);
        const auto events = drain_type_ahead(input, 10);
        ASSERT_EQ(events.size(), 2u) << text;
        // The dropped character costs one poll, not a wait of three.
        EXPECT_EQ(events[0].poll, 1) << text;
        EXPECT_TRUE(events[0].down);
        EXPECT_EQ(events[1].poll, 4);
    }
}

// Typed text and pasted text share this mapping: the C64's own signs are typed
// with their keys, so an operator like ^ is never silently lost.
TEST(InputSource, TypedTextReachesEveryKeyTheC64Has) {
    struct Case {
        std::string text;
        KeyPosition key;
        bool shift;
        size_t used;
    };
    const KeyPosition up_arrow{6, 6}, pound{0, 6}, left_arrow{1, 7};
    const Case cases[] = {
        {"^", up_arrow, false, 1},      {"\\", pound, false, 1},    {"\xC2\xA3", pound, false, 2},
        {"_", left_arrow, false, 1},    {"!", {0, 7}, true, 1},       {"[", {5, 5}, true, 1},
        {"A", {2, 1}, false, 1},        {"\xC2\xA3" "x", pound, false, 2},
    };
    for (const Case& c : cases) {
        KeyPosition key{9, 9};
        bool shift = !c.shift;
        bool found = false;
        EXPECT_EQ(vantrel::next_typed_key(c.text, key, shift, found), c.used) << c.text;
        EXPECT_TRUE(found) << c.text;
        EXPECT_TRUE(same_key(key, c.key)) << c.text;
        EXPECT_EQ(shift, c.shift) << c.text;
    }
    // No key: a sign the C64 lacks, another UTF-8 character, a cut-off sequence.
    for (const std::string& text : {std::string("}"), std::string("\xE2\x82\xAC"), std::string("\xC2")}) {
        KeyPosition key;
        bool shift = true, found = true;
        EXPECT_GE(vantrel::next_typed_key(text, key, shift, found), 1u);
        EXPECT_FALSE(found);
        EXPECT_FALSE(shift);
    }

    AppleInputSource input;
    input.type_string("2^3");
    const auto events = drain_type_ahead(input, 40);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_TRUE(same_key(events[2].key, up_arrow));
}

TEST(InputSource, AsciiToKeyCoversLettersDigitsSignsAndReturn) {
    struct Case {
        char c;
        KeyPosition key;
        bool shift;
    };
    const Case cases[] = {
        {'\n', {1, 0}, false}, {'\r', {1, 0}, false}, {' ', {4, 7}, false}, {'A', {2, 1}, false},
        {'q', {6, 7}, false},  {'0', {3, 4}, false},  {'*', {1, 6}, false}, {'@', {6, 5}, false},
        {'"', {3, 7}, true},   {'?', {7, 6}, true},   {'[', {5, 5}, true},  {']', {2, 6}, true},
        {'$', {3, 1}, true},   {'<', {7, 5}, true},
    };
    for (const Case& c : cases) {
        KeyPosition key{9, 9};
        bool shift = !c.shift;
        ASSERT_TRUE(vantrel::ascii_to_key(c.c, key, shift)) << int(c.c);
        EXPECT_TRUE(same_key(key, c.key)) << c.c;
        EXPECT_EQ(shift, c.shift) << c.c;
    }
    for (char c : {'\t', '{', '}', '~', '\x7F'}) {
        KeyPosition key;
        bool shift = true;
        EXPECT_FALSE(vantrel::ascii_to_key(c, key, shift)) << int(c);
        EXPECT_FALSE(shift);
    }
}

TEST(InputSource, MappingConflicts) {
    using vantrel::control_port_mapping::assign_mapping_resolving_conflicts;
    struct Case {
        std::array<int32_t, 2> before;
        int port;
        int32_t id;
        std::array<int32_t, 2> after;
    };
    const Case cases[] = {
        {{6, 4}, 1, 5, {0, 5}},   // a second pointer device pushes the first out
        {{0, 4}, 0, 4, {4, 0}},   // the same device on both ports
        {{5, 4}, 1, 0, {5, 0}},   // None never changes the other port
        {{1, 4}, 0, 4, {4, 0}},
        {{2, 4}, 0, 3, {3, 4}},   // different joystick kinds share happily
        {{7, 4}, 1, 8, {0, 8}},   // light pen and light gun are both pointer devices
        {{6, 4}, 2, 5, {6, 4}},   // no such port
    };
    for (const Case& c : cases) {
        EXPECT_EQ(assign_mapping_resolving_conflicts(c.before, c.port, c.id), c.after)
            << c.before[0] << "," << c.before[1] << " port " << c.port << " id " << c.id;
    }
}

TEST(InputSource, PotsAnswerOnlyForMouseOrPaddles) {
    EXPECT_EQ(vantrel::pot_from_unit(0.5f), 128);
    EXPECT_EQ(vantrel::pot_from_unit(-3.0f), 0);
    EXPECT_EQ(vantrel::pot_from_unit(2.0f), 255);

    AppleInputSource input;
    input.set_pot_position(0.25f, 1.0f, 1);
    EXPECT_FALSE(input.pot_device_active_on_port(1));  // port 2 starts as Gamepad
    EXPECT_EQ(input.pot_value(1, true), 255);
    input.set_control_port_mapping(1, vantrel::kMappingPaddles);
    EXPECT_TRUE(input.pot_device_active_on_port(1));
    EXPECT_EQ(input.pot_value(1, true), 64);
    EXPECT_EQ(input.pot_value(1, false), 255);
    EXPECT_EQ(input.pot_value(0, true), 255);
    EXPECT_EQ(input.pot_value(5, true), 255);
}

TEST(InputSource, TouchStickDirections) {
    AppleInputSource input;
    EXPECT_EQ(input.touch_to_joystick_state(0.1f, 0.0f), 0xFF);         // inside the dead zone
    EXPECT_EQ(input.touch_to_joystick_state(0.0f, -1.0f), 0xFF & ~0x01);  // up
    EXPECT_EQ(input.touch_to_joystick_state(1.0f, 1.0f), 0xFF & ~0x0A);   // down and right
    EXPECT_EQ(input.touch_to_joystick_state(-0.3f, 0.0f), 0xFF);        // past the dead zone, below 0.3
}
