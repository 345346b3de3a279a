// The host's keyboard while the system keyboard's field has the focus: the
// typed characters reach the machine as typed text only, and the physical
// keys that made them (Shift held for a quote) never touch the matrix.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/emulator_screen.h"
#include "app/game_controller_manager.h"
#include "tests/app/app_test_support.h"
#include "tests/app/machine_screen.h"

using namespace vantrel::app;
using vantrel::test::MachineScreen;

namespace {

// The screen over a fake bridge with a keyboard host.
struct KeyRig : vantrel::test::ScreenServices {
    vantrel::test::FakeBridge bridge;
    vantrel::test::FakeControllerHost host;
    GameControllerManager controllers{host, prefs};
    EmulatorScreen screen{bridge, audio, link, prefs, &controllers};
};

struct Typed {
    char c;
    KeyCode key;
    bool shifted;
};

}  // namespace

TEST(SystemKeyboardTyping, QuotesTypedWithAPhysicalShiftReachTheScreenExactly) {
    MachineScreen m;
    ASSERT_TRUE(m.tick_until("READY.", 600)) << m.bridge->getScreenText();
    m.screen->showSystemKeyboard();
    // load"$",8 then print "a";"b" on a US keyboard: " is Shift+' and $ Shift+4.
    const Typed line1[] = {{'l', KeyCode::KeyL, false}, {'o', KeyCode::KeyO, false}, {'a', KeyCode::KeyA, false},
                           {'d', KeyCode::KeyD, false}, {'"', KeyCode::Quote, true},  {'$', KeyCode::Four, true},
                           {'"', KeyCode::Quote, true},  {',', KeyCode::Comma, false}, {'8', KeyCode::Eight, false}};
    for (const Typed& t : line1) m.type_physically(t.c, t.key, t.shifted);
    m.screen->hardwareKeyChanged(KeyCode::ReturnOrEnter, true);
    m.screen->hardwareKeyChanged(KeyCode::ReturnOrEnter, false);
    EXPECT_FALSE(m.screen->systemKeyboardActive);  // Return ends the field
    ASSERT_TRUE(m.tick_until("LOAD\"$\",8\n", 600)) << m.bridge->getScreenText();
    ASSERT_TRUE(m.tick_until("READY.\n", 2000)) << m.bridge->getScreenText();

    m.screen->showSystemKeyboard();
    const std::string line2 = "print \"a\";\"b\"";
    for (const char c : line2) {
        KeyCode key = KeyCode::Spacebar;
        if (c >= 'a' && c <= 'z') key = static_cast<KeyCode>(static_cast<int>(KeyCode::KeyA) + (c - 'a'));
        if (c == '"') key = KeyCode::Quote;
        if (c == ';') key = KeyCode::Semicolon;
        m.type_physically(c, key, c == '"');
    }
    m.screen->hardwareKeyChanged(KeyCode::ReturnOrEnter, true);
    m.screen->hardwareKeyChanged(KeyCode::ReturnOrEnter, false);
    ASSERT_TRUE(m.tick_until("PRINT \"A\";\"B\"\nAB\n", 600)) << m.bridge->getScreenText();
}

TEST(SystemKeyboardTyping, TheFieldTakesKeysAndAKeyHeldBeforeItIsLetGo) {
    KeyRig s;
    EmulatorScreen& screen = s.screen;
    screen.viewDidLoad();
    screen.viewDidAppear();

    // A held key goes down into the matrix; the field opens; the key still
    // comes up there, and nothing the field takes reaches the matrix.
    screen.hardwareKeyChanged(KeyCode::KeyA, true);
    ASSERT_EQ(s.bridge.pressed.size(), 1u);
    screen.showSystemKeyboard();
    screen.hardwareKeyChanged(KeyCode::LeftShift, true);
    screen.hardwareKeyChanged(KeyCode::KeyA, false);
    screen.hardwareKeyChanged(KeyCode::LeftShift, false);
    for (uint64_t frame = 0; frame < EmulatorScreen::kMinimumKeyHoldFrames; ++frame) screen.updateEmulatorFrame();
    EXPECT_EQ(s.bridge.pressed.size(), 1u);
    EXPECT_EQ(s.bridge.released, s.bridge.pressed);
    // Escape leaves the field without a line feed; Return sends one.
    screen.hardwareKeyChanged(KeyCode::Escape, true);
    EXPECT_FALSE(screen.systemKeyboardActive);
    EXPECT_EQ(s.bridge.count("type \n"), 0);
    screen.showSystemKeyboard();
    screen.hardwareKeyChanged(KeyCode::KeypadEnter, true);
    EXPECT_EQ(s.bridge.count("type \n"), 1);
    EXPECT_EQ(s.bridge.pressed.size(), 1u);
}

// Typed at 150 ms a key, faster than the field types into the machine on a
// host whose ticks come 40 ms apart (each runs two frames and types one key
// event): the keys reach the machine in the order typed, and keys pressed
// after Return, which go to the machine's keyboard once the field has
// closed, wait behind the line.
TEST(SystemKeyboardTyping, AFastTypistsKeysReachTheMachineInTheOrderTyped) {
    MachineScreen m;
    m.port->setAutoWarpEnabled(false);
    ASSERT_TRUE(m.tick_until("READY.", 600)) << m.bridge->getScreenText();
    auto late_tick = [&m] {
        m.clock.advance_ms(40);
        m.queue.runPending();
        m.screen->updateEmulatorFrame();
    };
    m.screen->showSystemKeyboard();
    int keys = 0;
    // Down, the field's text while it has the focus, up 80 ms later; three
    // or four ticks in all.
    auto press = [&](KeyCode key, char c) {
        m.screen->hardwareKeyChanged(key, true);
        if (c != 0 && m.screen->systemKeyboardActive) m.screen->textFieldDidChange(std::string(1, c));
        late_tick();
        late_tick();
        m.screen->hardwareKeyChanged(key, false);
        late_tick();
        if (++keys % 2 == 0) late_tick();
    };
    auto key_for = [](char c) {
        if (c >= 'a' && c <= 'z') return static_cast<KeyCode>(static_cast<int>(KeyCode::KeyA) + (c - 'a'));
        if (c == '0') return KeyCode::Zero;
        if (c >= '1' && c <= '9') return static_cast<KeyCode>(static_cast<int>(KeyCode::One) + (c - '1'));
        return KeyCode::Spacebar;
    };
    for (const char c : std::string("print 1234567890")) press(key_for(c), c);
    press(KeyCode::ReturnOrEnter, 0);
    EXPECT_FALSE(m.screen->systemKeyboardActive);
    for (const char c : std::string("xyz")) press(key_for(c), c);
    ASSERT_TRUE(m.tick_until("XYZ", 600)) << m.bridge->getScreenText();
    const std::string text = m.bridge->getScreenText();
    const size_t line = text.find("PRINT 1234567890\n 1.23456789E+09\n");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_GT(text.find("\nXYZ"), line) << text;
}
