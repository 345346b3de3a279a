// The hardware keyboard: the positional C64 key map, the keyboard joystick
// layouts, RESTORE, and the two cursor keys that need SHIFT on a C64.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/emulator_screen.h"
#include "app/game_controller_manager.h"
#include "app/keyboard_map.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "tests/app/app_test_support.h"
#include "tests/app/machine_screen.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::app;
using vantrel::test::RecordingDelegate;
using Reports = std::vector<std::string>;

namespace {

// Pairs one host key with the C64 matrix row and column it is expected to reach.
struct MapCase {
    KeyCode key;
    int row;
    int column;
};

// The whole map as the customary matrix table lays it out.
const MapCase kMap[] = {
    {KeyCode::DeleteOrBackspace, 0, 0}, {KeyCode::ReturnOrEnter, 0, 1}, {KeyCode::KeypadEnter, 0, 1},
    {KeyCode::RightArrow, 0, 2},        {KeyCode::LeftArrow, 0, 2},     {KeyCode::F7, 0, 3},
    {KeyCode::F1, 0, 4},                {KeyCode::F3, 0, 5},            {KeyCode::F5, 0, 6},
    {KeyCode::DownArrow, 0, 7},         {KeyCode::UpArrow, 0, 7},       {KeyCode::Three, 1, 0},
    {KeyCode::KeyW, 1, 1},              {KeyCode::KeyA, 1, 2},          {KeyCode::Four, 1, 3},
    {KeyCode::KeyZ, 1, 4},              {KeyCode::KeyS, 1, 5},          {KeyCode::KeyE, 1, 6},
    {KeyCode::LeftShift, 1, 7},         {KeyCode::Five, 2, 0},          {KeyCode::KeyR, 2, 1},
    {KeyCode::KeyD, 2, 2},              {KeyCode::Six, 2, 3},           {KeyCode::KeyC, 2, 4},
    {KeyCode::KeyF, 2, 5},              {KeyCode::KeyT, 2, 6},          {KeyCode::KeyX, 2, 7},
    {KeyCode::Seven, 3, 0},             {KeyCode::KeyY, 3, 1},          {KeyCode::KeyG, 3, 2},
    {KeyCode::Eight, 3, 3},             {KeyCode::KeyB, 3, 4},          {KeyCode::KeyH, 3, 5},
    {KeyCode::KeyU, 3, 6},              {KeyCode::KeyV, 3, 7},          {KeyCode::Nine, 4, 0},
    {KeyCode::KeyI, 4, 1},              {KeyCode::KeyJ, 4, 2},          {KeyCode::Zero, 4, 3},
    {KeyCode::KeyM, 4, 4},              {KeyCode::KeyK, 4, 5},          {KeyCode::KeyO, 4, 6},
    {KeyCode::KeyN, 4, 7},              {KeyCode::EqualSign, 5, 0},     {KeyCode::KeyP, 5, 1},
    {KeyCode::KeyL, 5, 2},              {KeyCode::Hyphen, 5, 3},        {KeyCode::Period, 5, 4},
    {KeyCode::Semicolon, 5, 5},         {KeyCode::OpenBracket, 5, 6},   {KeyCode::Comma, 5, 7},
    {KeyCode::Backslash, 6, 0},         {KeyCode::CloseBracket, 6, 1},  {KeyCode::Quote, 6, 2},
    {KeyCode::Home, 6, 3},              {KeyCode::RightShift, 6, 4},    {KeyCode::GraveAccentAndTilde, 6, 5},
    {KeyCode::NonUSBackslash, 6, 6},    {KeyCode::Slash, 6, 7},         {KeyCode::One, 7, 0},
    {KeyCode::Escape, 7, 1},            {KeyCode::LeftControl, 7, 2},   {KeyCode::Two, 7, 3},
    {KeyCode::Spacebar, 7, 4},          {KeyCode::LeftAlt, 7, 5},       {KeyCode::KeyQ, 7, 6},
    {KeyCode::Tab, 7, 7},
};

// Formats a report the way the recording delegate writes it. For example, key(1, 2, true) gives
// "key 1,2 down".
std::string key(int row, int column, bool down) {
    return "key " + std::to_string(row) + "," + std::to_string(column) + (down ? " down" : " up");
}

// A manager over a keyboard, with its preferences and a recording delegate.
struct Keyboard {
    // The mode preference is written only when given, so tests can cover a missing value.
    // setupKeyboardMapping runs last, after the preferences and the delegate are in place, so it
    // sees the mapping, direct-input flag and mode set here.
    explicit Keyboard(int64_t mapping = 0, bool direct = true, std::optional<int64_t> mode = std::nullopt) {
        prefs.set_integer(kPrefKeyboardMapping, mapping);
        prefs.set_boolean(kPrefDirectKeyboardInput, direct);
        if (mode) prefs.set_integer(kPrefKeyboardMappingMode, *mode);
        manager.setDelegate(&delegate);
        manager.setupKeyboardMapping();
    }
    // Reports are cleared first, so the return value holds only this key's press and release
    // reports, in order.
    Reports tap(KeyCode k) {
        delegate.reports.clear();
        manager.keyChanged(k, true);
        manager.keyChanged(k, false);
        return delegate.reports;
    }
    // Sends a single edge, which lets a test hold a modifier across other taps.
    Reports press(KeyCode k, bool down) {
        delegate.reports.clear();
        manager.keyChanged(k, down);
        return delegate.reports;
    }

    // Declaration order builds the preferences and host before the manager that is constructed
    // from them.
    MemoryPreferences prefs;
    vantrel::test::FakeControllerHost host;
    GameControllerManager manager{host, prefs};
    RecordingDelegate delegate;
};

}  // namespace

// The map puts 67 host keys on 64 matrix positions because three pairs share a position: Return
// and keypad Enter at 0,1, left and right arrows at 0,2, and down and up arrows at 0,7. In
// positional mode every key taps as a plain down and up at its position, with no added SHIFT.
TEST(KeyMap, EveryHardwareKeyTypesItsMatrixPosition) {
    ASSERT_EQ(std::size(kMap), size_t(kC64KeyMapSize));
    Keyboard kb(0, true, /*positional*/ 0);
    std::set<std::pair<int, int>> positions;
    std::set<KeyCode> keys;
    for (const MapCase& c : kMap) {
        SCOPED_TRACE(int(c.key));
        const auto m = c64_key(c.key);
        ASSERT_TRUE(m);
        EXPECT_EQ(*m, (MatrixKey{c.row, c.column}));
        EXPECT_EQ(kb.tap(c.key), (Reports{key(c.row, c.column, true), key(c.row, c.column, false)}));
        positions.insert({c.row, c.column});
        keys.insert(c.key);
    }
    EXPECT_EQ(positions.size(), 64u);
    EXPECT_EQ(keys.size(), 67u);
    // The table the code uses holds exactly these keys.
    for (int i = 0; i < kC64KeyMapSize; ++i) EXPECT_TRUE(keys.count(c64_key_map()[i].key));
}

// The default Keyboard has mapping 0, direct input and no stored mode. Keys outside the map have
// no matrix position and produce no report at all.
TEST(KeyMap, KeysOutsideTheMapAreNeverTyped) {
    Keyboard kb;
    for (const KeyCode k : {KeyCode::F2, KeyCode::F4, KeyCode::F6, KeyCode::F8, KeyCode::Keypad5, KeyCode::Keypad0,
                            KeyCode::RightGUI, KeyCode::RightAlt, KeyCode::RightControl, KeyCode::PageDown,
                            KeyCode::Pause}) {
        SCOPED_TRACE(int(k));
        EXPECT_FALSE(c64_key(k));
        EXPECT_TRUE(kb.tap(k).empty());
    }
}

// keyboardMatrixInput takes the row first, but the bridge records column then row, so SPACE at 7,4
// arrives as {4,7}. RESTORE goes through its own bridge calls, not the matrix.
TEST(KeyMap, MatrixKeysReachTheBridgeColumnFirst) {
    vantrel::test::ScreenRig s;
    s.screen.keyboardMatrixInput(7, 4, true);   // SPACE
    s.screen.keyboardMatrixInput(1, 7, false);  // left SHIFT
    EXPECT_EQ(s.bridge.pressed, (std::vector<std::pair<int, int>>{{4, 7}}));
    EXPECT_EQ(s.bridge.released, (std::vector<std::pair<int, int>>{{7, 1}}));
    s.screen.keyboardRestoreKey(true);
    s.screen.keyboardRestoreKey(false);
    EXPECT_EQ(s.bridge.calls, (std::vector<std::string>{"restore-down", "restore-up"}));
}

// The KERNAL looks at the keyboard (and STOP) once a jiffy: a key let go
// sooner stays down until a few frames have run with it, so a quick tap of
// RUN/STOP is never lost; a longer press comes up at once. The keys change
// in the order they were pressed and let go: a key pressed meanwhile waits,
// and a key tapped again stays up for a frame first.
TEST(KeyMap, AQuickTapStaysInTheMatrixForAFewFramesAndKeysKeepTheirOrder) {
    using Keys = std::vector<std::pair<int, int>>;
    vantrel::test::ScreenRig s;
    // RUN/STOP sits at row 7, column 7, and R at row 2, column 1. The bridge records both column
    // first.
    const std::pair<int, int> run_stop{7, 7}, r{1, 2};
    auto frames = [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) s.screen.updateEmulatorFrame();
    };
    // RUN/STOP is pressed and released with no frame between, the quickest possible tap.
    s.screen.keyboardMatrixInput(7, 7, true);
    s.screen.keyboardMatrixInput(7, 7, false);
    // R goes down after RUN/STOP came up, as the user pressed them.
    s.screen.keyboardMatrixInput(2, 1, true);
    // For the whole hold window only RUN/STOP is down and nothing is released. R waits behind it
    // in the queue.
    for (uint64_t frame = 0; frame < EmulatorScreen::kMinimumKeyHoldFrames; ++frame) {
        EXPECT_TRUE(s.bridge.released.empty()) << frame;
        EXPECT_EQ(s.bridge.pressed, Keys{run_stop}) << frame;
        s.screen.updateEmulatorFrame();
    }
    // The frame that ends the hold releases RUN/STOP and presses the waiting R in the same update.
    EXPECT_EQ(s.bridge.released, Keys{run_stop});
    EXPECT_EQ(s.bridge.pressed, (Keys{run_stop, r}));

    // Held longer than that, R comes up at once.
    frames(EmulatorScreen::kMinimumKeyHoldFrames);
    s.screen.keyboardMatrixInput(2, 1, false);
    EXPECT_EQ(s.bridge.released, (Keys{run_stop, r}));

    // Tapped twice within a few frames: two taps, apart.
    s.bridge.pressed.clear();
    s.bridge.released.clear();
    // Two taps queue up. The second press must wait for the first release plus the gap frames, so
    // the two taps stay apart.
    for (int tap = 0; tap < 2; ++tap) {
        s.screen.keyboardMatrixInput(7, 7, true);
        s.screen.keyboardMatrixInput(7, 7, false);
    }
    frames(EmulatorScreen::kMinimumKeyHoldFrames);
    EXPECT_EQ(s.bridge.pressed, Keys{run_stop});
    EXPECT_EQ(s.bridge.released, Keys{run_stop});
    frames(EmulatorScreen::kMinimumKeyGapFrames);
    EXPECT_EQ(s.bridge.pressed, (Keys{run_stop, run_stop}));
    frames(EmulatorScreen::kMinimumKeyHoldFrames);
    EXPECT_EQ(s.bridge.released, (Keys{run_stop, run_stop}));
}

// RUN/STOP tapped as quickly as a key can be, and RUN typed the moment READY
// shows: the program stops, and each key typed after it appears once.
TEST(KeyMap, KeysTypedRightAfterAQuickRunStopTapAppearOnce) {
    // Runs a whole machine. tick_until fails if the text does not appear within the given number
    // of ticks.
    vantrel::test::MachineScreen m;
    ASSERT_TRUE(m.tick_until("READY.", 300)) << m.bridge->getScreenText();
    // The program loops forever, so only RUN/STOP can return to READY.
    m.bridge->typeString("10 GOTO 10\nRUN\n");
    ASSERT_TRUE(m.tick_until("RUN\n", 300)) << m.bridge->getScreenText();
    for (int i = 0; i < 10; ++i) m.tick();
    // Tab is the host's RUN/STOP. It is pressed and released without a tick between.
    m.screen->hardwareKeyChanged(KeyCode::Tab, true);
    m.screen->hardwareKeyChanged(KeyCode::Tab, false);
    ASSERT_TRUE(m.tick_until("BREAK IN 10\nREADY.\n", 20)) << m.bridge->getScreenText();
    // Each of R, U and N is pressed for one tick and released for one tick.
    for (const KeyCode key : {KeyCode::KeyR, KeyCode::KeyU, KeyCode::KeyN}) {
        m.screen->hardwareKeyChanged(key, true);
        m.tick();
        m.screen->hardwareKeyChanged(key, false);
        m.tick();
    }
    for (int i = 0; i < 10; ++i) m.tick();
    const std::string text = m.bridge->getScreenText();
    // RUN must follow the break message directly. A doubled or lost letter would break this match.
    EXPECT_NE(text.find("BREAK IN 10\nREADY.\nRUN"), std::string::npos) << text;
}

// A missing mode, 1 and the out-of-range 7 all read as symbolic. Only a stored 0 selects
// positional.
TEST(KeyMap, ShiftedCursorKeysInSymbolicMode) {
    // The C64 has cursor up and left only as SHIFT with cursor down and right.
    for (const std::optional<int64_t> mode : {std::optional<int64_t>(), std::optional<int64_t>(1),
                                              std::optional<int64_t>(7)}) {
        SCOPED_TRACE(mode ? std::to_string(*mode) : "absent");
        Keyboard kb(0, true, mode);
        EXPECT_EQ(kb.manager.keyboardMappingMode(), KeyboardMappingMode::symbolic);
        // Up is typed as left SHIFT at 1,7 wrapped around cursor down at 0,7. Left is SHIFT
        // wrapped around cursor right at 0,2.
        EXPECT_EQ(kb.tap(KeyCode::UpArrow),
                  (Reports{key(1, 7, true), key(0, 7, true), key(0, 7, false), key(1, 7, false)}));
        EXPECT_EQ(kb.tap(KeyCode::LeftArrow),
                  (Reports{key(1, 7, true), key(0, 2, true), key(0, 2, false), key(1, 7, false)}));
        // The other cursor keys and every other key stay unshifted.
        EXPECT_EQ(kb.tap(KeyCode::DownArrow), (Reports{key(0, 7, true), key(0, 7, false)}));
        EXPECT_EQ(kb.tap(KeyCode::RightArrow), (Reports{key(0, 2, true), key(0, 2, false)}));
    }
    Keyboard positional(0, true, 0);
    EXPECT_EQ(positional.manager.keyboardMappingMode(), KeyboardMappingMode::positional);
    // Positional mode sends the shared position without SHIFT.
    EXPECT_EQ(positional.tap(KeyCode::UpArrow), (Reports{key(0, 7, true), key(0, 7, false)}));
}

// With left SHIFT already down, the cursor key sends SHIFT down again before the cursor position.
// On release it lets SHIFT up as well, although the host Shift key is still held.
TEST(KeyMap, SymbolicCursorReleasesShiftEvenWhileTheShiftKeyIsHeld) {
    Keyboard kb;
    EXPECT_EQ(kb.press(KeyCode::LeftShift, true), (Reports{key(1, 7, true)}));
    EXPECT_EQ(kb.press(KeyCode::UpArrow, true), (Reports{key(1, 7, true), key(0, 7, true)}));
    EXPECT_EQ(kb.press(KeyCode::UpArrow, false), (Reports{key(0, 7, false), key(1, 7, false)}));
}

// The held modifier reaches the matrix before the key and is released after it. Left Alt uses
// position 7,5, as in the map.
TEST(KeyMap, ShiftedKeysAreTypedWithTheShiftKeysHeld) {
    // A held Shift reaches the matrix as the C64's own SHIFT: Shift+F1 is F2,
    // Shift+2 the double quote, right Shift the right SHIFT.
    Keyboard kb;
    const struct {
        KeyCode shift;
        KeyCode key;
        Reports expected;
    } cases[] = {
        {KeyCode::LeftShift, KeyCode::F1, {key(1, 7, true), key(0, 4, true), key(0, 4, false), key(1, 7, false)}},
        {KeyCode::LeftShift, KeyCode::Two, {key(1, 7, true), key(7, 3, true), key(7, 3, false), key(1, 7, false)}},
        {KeyCode::RightShift, KeyCode::F7, {key(6, 4, true), key(0, 3, true), key(0, 3, false), key(6, 4, false)}},
        {KeyCode::LeftAlt, KeyCode::KeyQ, {key(7, 5, true), key(7, 6, true), key(7, 6, false), key(7, 5, false)}},
    };
    for (const auto& c : cases) {
        // The reports from holding the modifier, tapping the key and letting the modifier go are
        // joined into one sequence for comparison.
        Reports got = kb.press(c.shift, true);
        for (const std::string& r : kb.tap(c.key)) got.push_back(r);
        for (const std::string& r : kb.press(c.shift, false)) got.push_back(r);
        EXPECT_EQ(got, c.expected);
    }
}

// With direct input, F12 and PageUp each give a RESTORE down and up and no matrix key. With only a
// joystick layout (2) and no direct input, they report nothing.
TEST(KeyMap, RestoreKeysAreNeverTyped) {
    for (const KeyCode k : {KeyCode::F12, KeyCode::PageUp}) {
        Keyboard direct;
        EXPECT_EQ(direct.tap(k), (Reports{"restore down", "restore up"}));
        Keyboard joystick_only(2, false);
        EXPECT_TRUE(joystick_only.tap(k).empty());
    }
}

// Mapping 4 is out of range and reads as none. With direct input off as well, no handler is
// installed and taps report nothing.
TEST(KeyMap, NoHandlerWithoutJoystickOrDirectInput) {
    Keyboard kb(4, false);  // 4 is no layout
    EXPECT_FALSE(kb.manager.keyHandlerInstalled());
    EXPECT_TRUE(kb.tap(KeyCode::KeyA).empty());
    // Turning direct input on installs the handler at once, without calling setupKeyboardMapping
    // again.
    kb.manager.setDirectKeyboardInput(true);
    EXPECT_TRUE(kb.manager.keyHandlerInstalled());
    EXPECT_EQ(kb.tap(KeyCode::KeyA), (Reports{key(1, 2, true), key(1, 2, false)}));
}

// The host's left Control, left Alt and Tab are the C64's CTRL, C= and
// RUN/STOP, F12 its RESTORE: CTRL 3 then a letter types it in red, C= A its
// graphic, SHIFT let go before 8 gives "(" alone, and RUN/STOP with RESTORE
// brings back the default screen at READY, from a running program too.
TEST(KeyMap, HostKeysTypeTheC64sControlAndCommodoreCodesAndRestore) {
    // The chords below are held for 4 ticks and released for 4 ticks, so the running machine sees
    // each change.
    vantrel::test::MachineScreen m;
    ASSERT_TRUE(m.tick_until("READY.", 600)) << m.bridge->getScreenText();
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) m.tick();
    };
    auto keys = [&](std::initializer_list<KeyCode> chord) {
        for (const KeyCode k : chord) m.screen->hardwareKeyChanged(k, true);
        ticks(4);
        for (const KeyCode k : chord) m.screen->hardwareKeyChanged(k, false);
        ticks(4);
    };
    Memory& memory = *m.core->machine()->memory;
    // The row is read once, before typing, so every cell checked lies in that row. Screen memory
    // starts at 0x0400 with 40 cells per row, and the colour is the low four bits of colour RAM.
    const int row = memory.ram()[0xD6];
    auto cell = [&](int column) { return memory.ram()[0x0400 + row * 40 + column]; };
    auto colour = [&](int column) { return memory.color_ram()[row * 40 + column] & 0x0F; };

    // CTRL 3 selects red for the A typed next. The C= A graphic that follows keeps that colour.
    keys({KeyCode::LeftControl, KeyCode::Three});
    keys({KeyCode::KeyA});
    keys({KeyCode::LeftAlt, KeyCode::KeyA});
    // CTRL 1 changes the colour for B, so B gets colour 0.
    keys({KeyCode::LeftControl, KeyCode::One});
    keys({KeyCode::KeyB});
    // SHIFT is let go while 8 is still held. The expected cell is "(" alone, so the character was
    // taken while SHIFT was down and the later release types nothing more.
    m.screen->hardwareKeyChanged(KeyCode::LeftShift, true);
    m.screen->hardwareKeyChanged(KeyCode::Eight, true);
    ticks(4);
    m.screen->hardwareKeyChanged(KeyCode::LeftShift, false);
    ticks(10);
    m.screen->hardwareKeyChanged(KeyCode::Eight, false);
    ticks(4);
    EXPECT_EQ(memory.ram()[0xD3], 4);
    EXPECT_EQ(cell(0), 0x01);  // A in red
    EXPECT_EQ(colour(0), 2);
    EXPECT_EQ(cell(1), 0x70);  // C= A's graphic
    EXPECT_EQ(colour(1), 2);
    EXPECT_EQ(cell(2), 0x02);  // B in black
    EXPECT_EQ(colour(2), 0);
    EXPECT_EQ(cell(3), 0x28);  // (

    // Tab is held while F12 is pressed and released, with ticks between so each change is seen,
    // and then 10 ticks let the machine settle.
    auto run_stop_restore = [&] {
        m.screen->hardwareKeyChanged(KeyCode::Tab, true);
        ticks(2);
        m.screen->hardwareKeyChanged(KeyCode::F12, true);
        ticks(2);
        m.screen->hardwareKeyChanged(KeyCode::F12, false);
        m.screen->hardwareKeyChanged(KeyCode::Tab, false);
        ticks(10);
    };
    // The values the test changed must be back at 14 and 6. The 0xD018 check ignores bit 0. The
    // text must start with READY. and hold it only once, so the screen was cleared.
    auto expect_default_screen = [&] {
        EXPECT_EQ(memory.read_byte(0xD020) & 0x0F, 14);
        EXPECT_EQ(memory.read_byte(0xD021) & 0x0F, 6);
        EXPECT_EQ(memory.read_byte(0xD018) & 0xFE, 0x14);  // upper case
        EXPECT_EQ(memory.ram()[0x0286], 14);
        const std::string text = m.bridge->getScreenText();
        EXPECT_EQ(text.find_first_not_of(" \n"), text.find("READY.")) << text;
        EXPECT_EQ(text.find("READY."), text.rfind("READY.")) << text;
    };
    // CTRL N switches to lower case, so the restore below must bring upper case back.
    keys({KeyCode::LeftControl, KeyCode::KeyN});  // lower case
    memory.write_byte(0xD020, 0);
    memory.write_byte(0xD021, 1);
    run_stop_restore();
    expect_default_screen();

    m.bridge->typeString("10 POKE 53280,0:GOTO 10\nRUN\n");
    ASSERT_TRUE(m.tick_until("RUN\n", 600)) << m.bridge->getScreenText();
    ticks(10);
    ASSERT_EQ(memory.read_byte(0xD020) & 0x0F, 0);
    run_stop_restore();
    expect_default_screen();
}

// Mapping 1 is the keypad, 2 the arrows and 3 WASD. Reports list the switches up, down, left,
// right, fire and fire2. Keypad diagonals set two switches at once, and the first two layouts each
// have two fire keys. Direct input is off, so only joystick reports appear.
TEST(KeyboardJoystick, LayoutsDriveTheSwitches) {
    const struct {
        int64_t mapping;
        KeyCode key;
        const char* held;
    } cases[] = {
        {1, KeyCode::Keypad8, "joy U-----"}, {1, KeyCode::Keypad2, "joy -D----"}, {1, KeyCode::Keypad4, "joy --L---"},
        {1, KeyCode::Keypad6, "joy ---R--"}, {1, KeyCode::Keypad7, "joy U-L---"}, {1, KeyCode::Keypad9, "joy U--R--"},
        {1, KeyCode::Keypad1, "joy -DL---"}, {1, KeyCode::Keypad3, "joy -D-R--"}, {1, KeyCode::Keypad0, "joy ----F-"},
        {1, KeyCode::KeypadEnter, "joy ----F-"}, {2, KeyCode::UpArrow, "joy U-----"},
        {2, KeyCode::DownArrow, "joy -D----"}, {2, KeyCode::LeftArrow, "joy --L---"},
        {2, KeyCode::RightArrow, "joy ---R--"}, {2, KeyCode::RightGUI, "joy ----F-"},
        {2, KeyCode::RightControl, "joy ----F-"}, {3, KeyCode::KeyW, "joy U-----"}, {3, KeyCode::KeyS, "joy -D----"},
        {3, KeyCode::KeyA, "joy --L---"}, {3, KeyCode::KeyD, "joy ---R--"}, {3, KeyCode::LeftShift, "joy ----F-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mapping) + " key " + std::to_string(int(c.key)));
        Keyboard kb(c.mapping, false);
        EXPECT_EQ(kb.tap(c.key), (Reports{c.held, "joy ------"}));
    }
    Keyboard arrows(2, false);
    // Left GUI is not a fire key under the arrows layout, and without direct input it reports
    // nothing.
    EXPECT_TRUE(arrows.tap(KeyCode::LeftGUI).empty());
}

// With direct input, each edge sends the joystick report before the matrix report. Keypad Enter is
// also typed as Return at 0,1. Keypad 0 has no matrix position, so it only moves the joystick.
TEST(KeyboardJoystick, JoystickKeysAreAlsoTypedWithDirectInput) {
    Keyboard keypad(1, true, 0);
    EXPECT_EQ(keypad.tap(KeyCode::KeypadEnter),
              (Reports{"joy ----F-", key(0, 1, true), "joy ------", key(0, 1, false)}));
    EXPECT_EQ(keypad.tap(KeyCode::Keypad0), (Reports{"joy ----F-", "joy ------"}));
    Keyboard wasd(3, true);
    EXPECT_EQ(wasd.tap(KeyCode::KeyW), (Reports{"joy U-----", key(1, 1, true), "joy ------", key(1, 1, false)}));
    // Under WASD, left Shift is fire and is also typed as SHIFT.
    EXPECT_EQ(wasd.press(KeyCode::LeftShift, true), (Reports{"joy ----F-", key(1, 7, true)}));
}

// Releasing keypad 7 clears both up and left, even though keypad 8 is still held. Up returns only
// when keypad 8 is pressed again.
TEST(KeyboardJoystick, DiagonalReleaseClearsBothSwitches) {
    Keyboard kb(1, false);
    kb.press(KeyCode::Keypad8, true);
    EXPECT_EQ(kb.press(KeyCode::Keypad7, true), (Reports{"joy U-L---"}));
    EXPECT_EQ(kb.press(KeyCode::Keypad7, false), (Reports{"joy ------"}));
    EXPECT_EQ(kb.press(KeyCode::Keypad8, true), (Reports{"joy U-----"}));
}

// Stored 1 to 4 choose Space, left Control, right Shift and keypad period. 9 and -1 fall back to
// Space. The preference is written after the constructor ran setupKeyboardMapping and still takes
// effect.
TEST(KeyboardJoystick, SecondaryFireKey) {
    const struct {
        std::optional<int64_t> stored;
        KeyCode key;
    } fire2_keys[] = {{1, KeyCode::Spacebar}, {2, KeyCode::LeftControl}, {3, KeyCode::RightShift},
                      {4, KeyCode::KeypadPeriod}, {9, KeyCode::Spacebar}, {-1, KeyCode::Spacebar}};
    for (const auto& c : fire2_keys) {
        // Every case in the table stores a value, so dereferencing the optional is fine here.
        SCOPED_TRACE(*c.stored);
        Keyboard kb(2, false);
        kb.prefs.set_integer(kPrefSecondaryFireKey, *c.stored);
        EXPECT_EQ(kb.tap(c.key), (Reports{"joy -----2", "joy ------"}));
    }
    // Right Shift as FIRE 2 is also typed as the right SHIFT.
    Keyboard typed(2, true);
    typed.prefs.set_integer(kPrefSecondaryFireKey, 3);
    EXPECT_EQ(typed.tap(KeyCode::RightShift),
              (Reports{"joy -----2", key(6, 4, true), "joy ------", key(6, 4, false)}));
    // Without a layout the secondary-fire key is only typed.
    Keyboard none(0, true);
    none.prefs.set_integer(kPrefSecondaryFireKey, 1);
    EXPECT_EQ(none.tap(KeyCode::Spacebar), (Reports{key(7, 4, true), key(7, 4, false)}));
    // Stored 0 (or nothing): no key is FIRE 2.
    Keyboard off(2, false);
    // Nothing is stored for the secondary fire key, so Space is neither fire2 nor typed, as direct
    // input is off.
    EXPECT_TRUE(off.tap(KeyCode::Spacebar).empty());
}

TEST(KeyboardPreferences, StoredValuesAndTheirReadings) {
    MemoryPreferences prefs;
    vantrel::test::FakeControllerHost host;
    GameControllerManager manager(host, prefs);
    // Constructing the manager writes port 1 into the empty preferences. The other readings fall
    // back to none, none and false.
    EXPECT_EQ(prefs.integer(kPrefControllerPort), 1);  // made on first start
    EXPECT_EQ(manager.keyboardMapping(), KeyboardJoystickMapping::none);
    EXPECT_EQ(manager.secondaryFireKey(), SecondaryFireKey::none);
    EXPECT_FALSE(manager.directKeyboardInput());
    // The out-of-range mapping 4 reads as none, while the out-of-range secondary fire key 9 reads
    // as Space.
    prefs.set_integer(kPrefKeyboardMapping, 4);
    EXPECT_EQ(manager.keyboardMapping(), KeyboardJoystickMapping::none);
    prefs.set_integer(kPrefKeyboardMapping, 3);
    EXPECT_EQ(manager.keyboardMapping(), KeyboardJoystickMapping::awsd);
    prefs.set_integer(kPrefSecondaryFireKey, 9);
    EXPECT_EQ(manager.secondaryFireKey(), SecondaryFireKey::space);
    // Setting positional mode stores 0, the value that the symbolic-mode test shows selects
    // positional.
    manager.setKeyboardMappingMode(KeyboardMappingMode::positional);
    EXPECT_EQ(prefs.integer(kPrefKeyboardMappingMode), 0);

    EXPECT_EQ(display_name(KeyboardJoystickMapping::keypad), "Keypad (8/4/6/2, 0=Fire)");
    EXPECT_EQ(display_name(KeyboardJoystickMapping::arrows), "Arrow Keys (Right Ctrl=Fire)");
    EXPECT_EQ(display_name(KeyboardJoystickMapping::awsd), "WASD (Shift=Fire)");
    EXPECT_EQ(display_name(SecondaryFireKey::keypadDecimal), "Keypad Decimal (.)");
    EXPECT_EQ(short_name(KeyboardMappingMode::symbolic), "SYM");
    // Parsing rejects raw values just past each range: 4 for the mapping, 5 for the secondary fire
    // key and 2 for the mode.
    EXPECT_FALSE(keyboard_joystick_mapping_from_raw(4));
    EXPECT_FALSE(secondary_fire_key_from_raw(5));
    EXPECT_FALSE(keyboard_mapping_mode_from_raw(2));
}
