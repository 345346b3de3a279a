#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel::app {

// Hardware key codes: the USB HID keyboard usage ids, which are also SDL's
// scancode numbers, so a scancode converts by value.
enum class KeyCode : uint16_t {
    KeyA = 0x04, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
    KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
    One = 0x1E, Two, Three, Four, Five, Six, Seven, Eight, Nine, Zero,
    ReturnOrEnter = 0x28,
    Escape = 0x29,
    DeleteOrBackspace = 0x2A,
    Tab = 0x2B,
    Spacebar = 0x2C,
    Hyphen = 0x2D,
    EqualSign = 0x2E,
    OpenBracket = 0x2F,
    CloseBracket = 0x30,
    Backslash = 0x31,
    NonUSPound = 0x32,
    Semicolon = 0x33,
    Quote = 0x34,
    GraveAccentAndTilde = 0x35,
    Comma = 0x36,
    Period = 0x37,
    Slash = 0x38,
    CapsLock = 0x39,
    F1 = 0x3A, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    PrintScreen = 0x46,
    ScrollLock = 0x47,
    Pause = 0x48,
    Insert = 0x49,
    Home = 0x4A,
    PageUp = 0x4B,
    DeleteForward = 0x4C,
    End = 0x4D,
    PageDown = 0x4E,
    RightArrow = 0x4F,
    LeftArrow = 0x50,
    DownArrow = 0x51,
    UpArrow = 0x52,
    KeypadNumLock = 0x53,
    KeypadSlash = 0x54,
    KeypadAsterisk = 0x55,
    KeypadHyphen = 0x56,
    KeypadPlus = 0x57,
    KeypadEnter = 0x58,
    Keypad1 = 0x59, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9, Keypad0,
    KeypadPeriod = 0x63,
    NonUSBackslash = 0x64,
    LeftControl = 0xE0,
    LeftShift = 0xE1,
    LeftAlt = 0xE2,
    LeftGUI = 0xE3,
    RightControl = 0xE4,
    RightShift = 0xE5,
    RightAlt = 0xE6,
    RightGUI = 0xE7,
};

// A place in the customary C64 keyboard-matrix table: row is the line driven
// through CIA 1 port A, column the bit read back on port B. RETURN is (0, 1),
// left SHIFT (1, 7), SPACE (7, 4). The bridge takes them the other way round.
struct MatrixKey {
    int row = 0;
    int column = 0;
    bool operator==(const MatrixKey&) const = default;
};

inline constexpr MatrixKey kMatrixLeftShift{1, 7};
inline constexpr MatrixKey kMatrixSpace{7, 4};

struct KeyMapEntry {
    KeyCode key;
    MatrixKey matrix;
};

// The 67 hardware keys typed into the C64 matrix, each key once: all 64
// positions plus a second key for RETURN and the two cursor keys.
inline constexpr int kC64KeyMapSize = 67;
const KeyMapEntry* c64_key_map();
std::optional<MatrixKey> c64_key(KeyCode key);

// Which keys drive the keyboard joystick.
enum class KeyboardJoystickMapping : int { none = 0, keypad = 1, arrows = 2, awsd = 3 };
// The hardware key that is FIRE 2 of the keyboard joystick.
enum class SecondaryFireKey : int { none = 0, space = 1, leftControl = 2, rightShift = 3, keypadDecimal = 4 };
// How keys are typed into the matrix.
enum class KeyboardMappingMode : int { positional = 0, symbolic = 1 };

std::optional<KeyboardJoystickMapping> keyboard_joystick_mapping_from_raw(int64_t raw);
std::optional<SecondaryFireKey> secondary_fire_key_from_raw(int64_t raw);
std::optional<KeyboardMappingMode> keyboard_mapping_mode_from_raw(int64_t raw);

std::string_view display_name(KeyboardJoystickMapping m);
std::string_view short_name(KeyboardJoystickMapping m);
std::string_view display_name(SecondaryFireKey k);
std::string_view display_name(KeyboardMappingMode m);
std::string_view short_name(KeyboardMappingMode m);

// The joystick switches one key of a keyboard-joystick layout drives.
struct JoystickKeyEffect {
    bool up = false;
    bool down = false;
    bool left = false;
    bool right = false;
    bool fire = false;
};

// What the key does in the layout, or nothing when it is not one of its keys.
std::optional<JoystickKeyEffect> joystick_key_effect(KeyboardJoystickMapping mapping, KeyCode key);

// The key of a stored secondary-fire value: 0 none, 2 left Control, 3 right
// Shift, 4 keypad period, anything else the space bar.
std::optional<KeyCode> secondary_fire_hardware_key(int64_t stored);

}  // namespace vantrel::app
