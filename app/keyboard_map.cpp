/*
 * Translates host key codes into places in the C64 keyboard matrix and into keyboard-joystick
 * switches, and turns stored integers into the three setting enums and their labels. The matrix
 * side rests on one table of key and matrix pairs, from which a lookup index is built at compile
 * time, so c64_key answers with two array reads. The joystick side is a separate switch for each
 * layout and does not consult the matrix table. The raw conversions reject values outside each
 * enum's range, and the naming functions fall back to "None", or to the second label, for a value
 * that is no listed enumerator.
 */
#include "app/keyboard_map.h"

#include <array>

namespace vantrel::app {

namespace {

using K = KeyCode;

// Host keys stand in by position, not by legend: within each row the entries follow the C64 keys
// named in its comment, so Backslash is pound, Escape is left-arrow, LeftAlt is C= and Tab is
// RUN/STOP. KeypadEnter, LeftArrow and UpArrow share a place with ReturnOrEnter, RightArrow and
// DownArrow. A KeyCode listed twice would keep only its last index.
constexpr std::array<KeyMapEntry, kC64KeyMapSize> kKeyMap{{
    // Row 0: INST/DEL, RETURN, CRSR left/right, F7, F1, F3, F5, CRSR up/down.
    {K::DeleteOrBackspace, {0, 0}},
    {K::ReturnOrEnter, {0, 1}},
    {K::KeypadEnter, {0, 1}},
    {K::RightArrow, {0, 2}},
    {K::LeftArrow, {0, 2}},
    {K::F7, {0, 3}},
    {K::F1, {0, 4}},
    {K::F3, {0, 5}},
    {K::F5, {0, 6}},
    {K::DownArrow, {0, 7}},
    {K::UpArrow, {0, 7}},
    // Row 1: 3 W A 4 Z S E, left SHIFT.
    {K::Three, {1, 0}},
    {K::KeyW, {1, 1}},
    {K::KeyA, {1, 2}},
    {K::Four, {1, 3}},
    {K::KeyZ, {1, 4}},
    {K::KeyS, {1, 5}},
    {K::KeyE, {1, 6}},
    {K::LeftShift, {1, 7}},
    // Row 2: 5 R D 6 C F T X.
    {K::Five, {2, 0}},
    {K::KeyR, {2, 1}},
    {K::KeyD, {2, 2}},
    {K::Six, {2, 3}},
    {K::KeyC, {2, 4}},
    {K::KeyF, {2, 5}},
    {K::KeyT, {2, 6}},
    {K::KeyX, {2, 7}},
    // Row 3: 7 Y G 8 B H U V.
    {K::Seven, {3, 0}},
    {K::KeyY, {3, 1}},
    {K::KeyG, {3, 2}},
    {K::Eight, {3, 3}},
    {K::KeyB, {3, 4}},
    {K::KeyH, {3, 5}},
    {K::KeyU, {3, 6}},
    {K::KeyV, {3, 7}},
    // Row 4: 9 I J 0 M K O N.
    {K::Nine, {4, 0}},
    {K::KeyI, {4, 1}},
    {K::KeyJ, {4, 2}},
    {K::Zero, {4, 3}},
    {K::KeyM, {4, 4}},
    {K::KeyK, {4, 5}},
    {K::KeyO, {4, 6}},
    {K::KeyN, {4, 7}},
    // Row 5: + P L - . : @ ,
    {K::EqualSign, {5, 0}},
    {K::KeyP, {5, 1}},
    {K::KeyL, {5, 2}},
    {K::Hyphen, {5, 3}},
    {K::Period, {5, 4}},
    {K::Semicolon, {5, 5}},
    {K::OpenBracket, {5, 6}},
    {K::Comma, {5, 7}},
    // Row 6: pound * ; CLR/HOME, right SHIFT, = up-arrow /
    {K::Backslash, {6, 0}},
    {K::CloseBracket, {6, 1}},
    {K::Quote, {6, 2}},
    {K::Home, {6, 3}},
    {K::RightShift, {6, 4}},
    {K::GraveAccentAndTilde, {6, 5}},
    {K::NonUSBackslash, {6, 6}},
    {K::Slash, {6, 7}},
    // Row 7: 1, left-arrow, CTRL, 2, SPACE, C=, Q, RUN/STOP.
    {K::One, {7, 0}},
    {K::Escape, {7, 1}},
    {K::LeftControl, {7, 2}},
    {K::Two, {7, 3}},
    {K::Spacebar, {7, 4}},
    {K::LeftAlt, {7, 5}},
    {K::KeyQ, {7, 6}},
    {K::Tab, {7, 7}},
}};

// Direct lookup by HID usage id; every mapped key lies below 0x100.
struct KeyIndex {
    // The table index for each usage id, or -1 for ids with no entry; int8_t is enough because the
    // table has fewer than 128 entries.
    std::array<int8_t, 256> slot{};
    constexpr KeyIndex() {
        for (auto& s : slot) s = -1;
        // Example: KeyW is 0x1A and entry 12 of the table, so slot[0x1A] becomes 12 and
        // c64_key(KeyW) returns {1, 1}.
        for (size_t i = 0; i < kKeyMap.size(); ++i) slot[static_cast<uint16_t>(kKeyMap[i].key)] = int8_t(i);
    }
};
constexpr KeyIndex kKeyIndex;

}  // namespace

const KeyMapEntry* c64_key_map() { return kKeyMap.data(); }

std::optional<MatrixKey> c64_key(KeyCode key) {
    const auto code = static_cast<uint16_t>(key);
    // The bound check catches a code cast into KeyCode above the enumerators, since the underlying
    // type reaches 0xFFFF; a negative slot means the key types nothing into the matrix.
    if (code >= kKeyIndex.slot.size() || kKeyIndex.slot[code] < 0) return std::nullopt;
    return kKeyMap[static_cast<size_t>(kKeyIndex.slot[code])].matrix;
}

// Accepts exactly the enumerator values 0 to 3 and gives no value for anything else, so no
// out-of-range enum is ever made here.
std::optional<KeyboardJoystickMapping> keyboard_joystick_mapping_from_raw(int64_t raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<KeyboardJoystickMapping>(raw);
}

std::optional<SecondaryFireKey> secondary_fire_key_from_raw(int64_t raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<SecondaryFireKey>(raw);
}

std::optional<KeyboardMappingMode> keyboard_mapping_mode_from_raw(int64_t raw) {
    if (raw < 0 || raw > 1) return std::nullopt;
    return static_cast<KeyboardMappingMode>(raw);
}

std::string_view display_name(KeyboardJoystickMapping m) {
    switch (m) {
        case KeyboardJoystickMapping::none: return "None";
        case KeyboardJoystickMapping::keypad: return "Keypad (8/4/6/2, 0=Fire)";
        // Right Ctrl fires (so does the right Command or Windows key, which
        // desktops mostly keep for themselves).
        case KeyboardJoystickMapping::arrows: return "Arrow Keys (Right Ctrl=Fire)";
        case KeyboardJoystickMapping::awsd: return "WASD (Shift=Fire)";
    }
    // Reached only for a value cast into the enum that names none of its enumerators.
    return "None";
}

std::string_view short_name(KeyboardJoystickMapping m) {
    switch (m) {
        case KeyboardJoystickMapping::none: return "None";
        case KeyboardJoystickMapping::keypad: return "Keypad";
        case KeyboardJoystickMapping::arrows: return "Arrows";
        case KeyboardJoystickMapping::awsd: return "WASD";
    }
    return "None";
}

std::string_view display_name(SecondaryFireKey k) {
    switch (k) {
        case SecondaryFireKey::none: return "None";
        case SecondaryFireKey::space: return "Space Bar";
        case SecondaryFireKey::leftControl: return "Left Control";
        case SecondaryFireKey::rightShift: return "Right Shift";
        case SecondaryFireKey::keypadDecimal: return "Keypad Decimal (.)";
    }
    return "None";
}

std::string_view display_name(KeyboardMappingMode m) {
    return m == KeyboardMappingMode::positional ? "Positional" : "Symbolic";
}

std::string_view short_name(KeyboardMappingMode m) { return m == KeyboardMappingMode::positional ? "POS" : "SYM"; }

// Each case sets only the switches of its key and returns at once, so the other fields stay false;
// a key outside the chosen layout, and every key under none, gives no value.
std::optional<JoystickKeyEffect> joystick_key_effect(KeyboardJoystickMapping mapping, KeyCode key) {
    JoystickKeyEffect e;
    switch (mapping) {
        case KeyboardJoystickMapping::none:
            return std::nullopt;
        case KeyboardJoystickMapping::keypad:
            switch (key) {
                case K::Keypad8: e.up = true; return e;
                case K::Keypad2: e.down = true; return e;
                case K::Keypad4: e.left = true; return e;
                case K::Keypad6: e.right = true; return e;
                // The corner keys of the keypad press two directions together: Keypad7 sets both
                // up and left.
                case K::Keypad7: e.up = e.left = true; return e;
                case K::Keypad9: e.up = e.right = true; return e;
                case K::Keypad1: e.down = e.left = true; return e;
                case K::Keypad3: e.down = e.right = true; return e;
                case K::Keypad0:
                case K::KeypadEnter: e.fire = true; return e;
                default: return std::nullopt;
            }
        case KeyboardJoystickMapping::arrows:
            switch (key) {
                case K::UpArrow: e.up = true; return e;
                case K::DownArrow: e.down = true; return e;
                case K::LeftArrow: e.left = true; return e;
                case K::RightArrow: e.right = true; return e;
                case K::RightGUI:
                case K::RightControl: e.fire = true; return e;
                default: return std::nullopt;
            }
        case KeyboardJoystickMapping::awsd:
            switch (key) {
                case K::KeyW: e.up = true; return e;
                case K::KeyS: e.down = true; return e;
                case K::KeyA: e.left = true; return e;
                case K::KeyD: e.right = true; return e;
                // Only the left Shift fires in this layout; RightShift gives no value.
                case K::LeftShift: e.fire = true; return e;
                default: return std::nullopt;
            }
    }
    return std::nullopt;
}

// Unlike secondary_fire_key_from_raw, which rejects values outside 0 to 4, this maps every input
// to a result: 1, negatives and anything above 4 all land on the space bar.
std::optional<KeyCode> secondary_fire_hardware_key(int64_t stored) {
    switch (stored) {
        case 0: return std::nullopt;
        case 2: return K::LeftControl;
        case 3: return K::RightShift;
        case 4: return K::KeypadPeriod;
        default: return K::Spacebar;
    }
}

}  // namespace vantrel::app
