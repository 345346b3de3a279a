/*
 * Holds the input state the emulated machine reads: an 8-by-8 active-low keyboard matrix, two
 * joystick bytes, four pot values and a type-ahead queue that turns text into timed key presses.
 * Host threads store raw joystick and pot values and port mappings in atomics. The keyboard matrix
 * is guarded by keyboard_lock_, the touch state by touch_lock_ and the type-ahead by type_lock_.
 * Each poll combines host and touch input into the effective joystick bytes and then moves the
 * type-ahead by at most one key event. When both locks are held, type_lock_ is taken first and
 * keyboard_lock_ second.
 */
#include "platform/apple/input_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vantrel {

namespace {

// Rows and columns run from 0 to 7. Other positions are ignored by the key methods.
bool valid_position(KeyPosition key) { return key.row < 8 && key.column < 8; }

bool valid_port(int port) { return port == 0 || port == 1; }

struct KeyEntry {
    char c;
    KeyPosition key;
};

// Characters typed without SHIFT. Positions are {row, column}: row is the
// port-B line read back, column the port-A line driven low.
constexpr KeyEntry kUnshifted[] = {
    {'\n', {1, 0}}, {'\r', {1, 0}}, {' ', {4, 7}},
    {'a', {2, 1}},  {'b', {4, 3}},  {'c', {4, 2}},  {'d', {2, 2}},  {'e', {6, 1}},
    {'f', {5, 2}},  {'g', {2, 3}},  {'h', {5, 3}},  {'i', {1, 4}},  {'j', {2, 4}},
    {'k', {5, 4}},  {'l', {2, 5}},  {'m', {4, 4}},  {'n', {7, 4}},  {'o', {6, 4}},
    {'p', {1, 5}},  {'q', {6, 7}},  {'r', {1, 2}},  {'s', {5, 1}},  {'t', {6, 2}},
    {'u', {6, 3}},  {'v', {7, 3}},  {'w', {1, 1}},  {'x', {7, 2}},  {'y', {1, 3}},
    {'z', {4, 1}},
    {'0', {3, 4}},  {'1', {0, 7}},  {'2', {3, 7}},  {'3', {0, 1}},  {'4', {3, 1}},
    {'5', {0, 2}},  {'6', {3, 2}},  {'7', {0, 3}},  {'8', {3, 3}},  {'9', {0, 4}},
    {'+', {0, 5}},  {',', {7, 5}},  {'-', {3, 5}},  {'.', {4, 5}},  {'/', {7, 6}},
    {':', {5, 5}},  {';', {2, 6}},  {'=', {5, 6}},  {'@', {6, 5}},  {'*', {1, 6}},
    // The C64's own signs, typed on a PC keyboard as their nearest ASCII: up
    // arrow (BASIC's power operator), pound and left arrow.
    {'^', {6, 6}},  {'\\', {0, 6}}, {'_', {1, 7}},
};

// Characters printed on the upper half of a key: typed with SHIFT held.
constexpr KeyEntry kShifted[] = {
    {'!', {0, 7}}, {'"', {3, 7}}, {'#', {0, 1}}, {'$', {3, 1}}, {'%', {0, 2}},
    {'&', {3, 2}}, {'\'', {0, 3}}, {'(', {3, 3}}, {')', {0, 4}}, {'<', {7, 5}},
    {'>', {4, 5}}, {'?', {7, 6}}, {'[', {5, 5}}, {']', {2, 6}},
};

}  // namespace

namespace control_port_mapping {

// Only a real device on both ports can clash, so assigning None clears just this port. With Mouse
// on port 1 and Paddles set on port 0, both are pointer devices, so port 1 falls back to None.
// Keypad on port 0 next to Gamepad on port 1 stays as it is.
PortMappings assign_mapping_resolving_conflicts(PortMappings mappings, int port, int32_t id) {
    if (!valid_port(port)) return mappings;
    const int other = 1 - port;
    mappings[port] = id;
    if (id != kMappingNone && mappings[other] != kMappingNone) {
        if (mappings[other] == id || (is_pointer_mapping(id) && is_pointer_mapping(mappings[other]))) {
            mappings[other] = kMappingNone;
        }
    }
    return mappings;
}

}  // namespace control_port_mapping

uint8_t pot_from_unit(float v) {
    // The negated test catches NaN as well as values of zero or below. Rounding is half away from
    // zero: 0.5 * 255 = 127.5 gives 128, and 1.0 gives 255.
    if (!(v > 0.0f)) return 0;  // negative and NaN
    if (v > 1.0f) v = 1.0f;
    return static_cast<uint8_t>(std::lround(v * 255.0f));
}

bool ascii_to_key(char c, KeyPosition& key, bool& shift) {
    shift = false;
    // Letters are folded to lower case first, so 'A' and 'a' give the same key without SHIFT. The
    // shifted table is searched with the character as typed.
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const KeyEntry& e : kUnshifted) {
        if (e.c == lower) {
            key = e.key;
            return true;
        }
    }
    for (const KeyEntry& e : kShifted) {
        if (e.c == c) {
            key = e.key;
            shift = true;
            return true;
        }
    }
    return false;
}

size_t next_typed_key(std::string_view text, KeyPosition& key, bool& shift, bool& found) {
    found = false;
    shift = false;
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    // A single-byte ASCII character uses one byte, whether or not it has a key.
    if (lead < 0x80) {
        found = ascii_to_key(text[0], key, shift);
        return 1;
    }
    // A UTF-8 sequence is one character: the pound sign has its own key, any
    // other is dropped whole rather than byte by byte.
    size_t length = 1;
    // Any other lead byte, such as a stray continuation byte, counts as a single byte and is
    // dropped on its own.
    if ((lead & 0xE0) == 0xC0) length = 2;
    else if ((lead & 0xF0) == 0xE0) length = 3;
    else if ((lead & 0xF8) == 0xF0) length = 4;
    for (size_t i = 1; i < length; ++i) {
        // A sequence that breaks off early, through a bad continuation byte or the end of the
        // text, consumes only the bytes seen so far. The byte that broke it is read again as the
        // next character.
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return i;
    }
    // Only the two bytes C2 A3 have a key, the pound key. Other sequences, such as the two bytes
    // of "é", are consumed without a key.
    if (text.substr(0, length) == kUtf8PoundSign) {
        key = kKeyPound;
        found = true;
    }
    return length;
}

namespace apple {

void append_key_events(std::deque<TypeEvent>& events, KeyPosition key, bool shift) {
    // SHIFT goes down before the key and comes up after it, so the machine sees the key while
    // SHIFT is held.
    if (shift) events.push_back({kKeyLeftShift, true});
    events.push_back({key, true});
    events.push_back({key, false});
    if (shift) events.push_back({kKeyLeftShift, false});
}

AppleInputSource::~AppleInputSource() { stop_controller_discovery(); }

uint16_t AppleInputSource::get_joystick_state() const {
    const uint16_t port1 = effective_joystick_[0].load(std::memory_order_acquire);
    const uint16_t port2 = effective_joystick_[1].load(std::memory_order_acquire);
    // Port index 0 is the low byte and index 1 the high byte.
    return static_cast<uint16_t>(port1 | (port2 << 8));
}

uint8_t AppleInputSource::get_keyboard_matrix(int column) const {
    if (column < 0 || column > 7) return 0xFF;
    std::lock_guard<std::mutex> lock(keyboard_lock_);
    // Reading a column marks all its changes as seen, which is what key_read_since_change reports.
    unread_changes_[column] = 0;
    return matrix_[column];
}

void AppleInputSource::press_key(KeyPosition key) {
    if (!valid_position(key)) return;
    std::lock_guard<std::mutex> lock(keyboard_lock_);
    // Active low: pressing clears the row bit in the key's column, and releasing sets it again.
    // Either way the change is recorded as not yet read.
    matrix_[key.column] = static_cast<uint8_t>(matrix_[key.column] & ~(1u << key.row));
    unread_changes_[key.column] = static_cast<uint8_t>(unread_changes_[key.column] | (1u << key.row));
}

void AppleInputSource::release_key(KeyPosition key) {
    if (!valid_position(key)) return;
    std::lock_guard<std::mutex> lock(keyboard_lock_);
    matrix_[key.column] = static_cast<uint8_t>(matrix_[key.column] | (1u << key.row));
    unread_changes_[key.column] = static_cast<uint8_t>(unread_changes_[key.column] | (1u << key.row));
}

bool AppleInputSource::key_read_since_change(KeyPosition key) const {
    // An invalid position reports true, so a caller waiting on it does not wait.
    if (!valid_position(key)) return true;
    std::lock_guard<std::mutex> lock(keyboard_lock_);
    return (unread_changes_[key.column] & (1u << key.row)) == 0;
}

void AppleInputSource::release_all_keys() {
    std::lock_guard<std::mutex> lock(keyboard_lock_);
    // Sets every column to 0xFF, so no key reads as pressed. The unread-change bits are left as
    // they are.
    matrix_.fill(0xFF);
}

void AppleInputSource::set_joystick(int port, uint8_t state) {
    if (!valid_port(port)) return;
    host_joystick_[port].store(state, std::memory_order_release);
}

void AppleInputSource::type_string(const std::string& text) {
    std::lock_guard<std::mutex> lock(type_lock_);
    pending_text_ += text;
}

void AppleInputSource::forget_typed_text() {
    std::lock_guard<std::mutex> lock(type_lock_);
    // A queued key-up belongs to a key already pressed.
    for (const TypeEvent& event : events_) {
        // Only key-up events are replayed. A queued key-down would press a key that is not yet
        // down.
        if (!event.down) release_key(event.key);
    }
    pending_text_.clear();
    events_.clear();
    wait_counter_ = 0;
}

void AppleInputSource::poll() {
    refresh_joysticks();
    advance_type_ahead();
}

void AppleInputSource::refresh_joysticks() {
    std::lock_guard<std::mutex> lock(touch_lock_);
    for (int port = 0; port < 2; ++port) {
        uint8_t touch = kJoyIdle;
        // A port mapped to a pointer device ignores the touch stick's direction, though the touch
        // fire buttons still apply.
        if (!is_pointer_mapping(mappings_[port].load(std::memory_order_acquire))) {
            touch = touch_to_joystick_state(touch_x_[port], touch_y_[port]);
        }
        if (touch_fire_[port]) touch &= static_cast<uint8_t>(~kJoyFire);
        if (touch_fire2_[port]) touch &= static_cast<uint8_t>(~kJoyFire2);
        const uint8_t host = host_joystick_[port].load(std::memory_order_acquire);
        // Both bytes are active low, so ANDing shows a direction or button held on either source.
        effective_joystick_[port].store(host & touch, std::memory_order_release);
    }
}

void AppleInputSource::advance_type_ahead() {
    std::lock_guard<std::mutex> lock(type_lock_);
    // After an event, wait_counter_ is 2. The next two calls only count it down, and the third
    // issues the next event, so "a" takes three events spaced three polls apart.
    if (wait_counter_ > 0) {
        --wait_counter_;
        return;
    }
    if (events_.empty()) {
        if (pending_text_.empty()) return;
        KeyPosition key;
        bool shift = false;
        bool found = false;
        // Only one character is taken at a time, and only when every queued event has been played.
        const size_t used = next_typed_key(pending_text_, key, shift, found);
        pending_text_.erase(0, used);
        // A character with no key is consumed without an event and without a wait, so the next one
        // is tried on the next call.
        if (!found) return;
        append_key_events(events_, key, shift);
    }
    const TypeEvent event = events_.front();
    events_.pop_front();
    if (event.down) {
        press_key(event.key);
    } else {
        release_key(event.key);
    }
    wait_counter_ = kTypeEventWait;
}

bool AppleInputSource::pot_device_active_on_port(int port) const {
    if (!valid_port(port)) return false;
    const int32_t id = mappings_[port].load(std::memory_order_acquire);
    return id == kMappingMouse || id == kMappingPaddles;
}

uint8_t AppleInputSource::pot_value(int port, bool pot_x) const {
    if (!valid_port(port) || !pot_device_active_on_port(port)) return 255;
    // pots_ holds the X values at 0 and 1 and the Y values at 2 and 3. So pot_x on port 1 reads
    // index 1, and Y on port 0 reads index 2. A port without a mouse or paddles reads 255.
    return pots_[(pot_x ? 0 : 2) + port].load(std::memory_order_acquire);
}

bool AppleInputSource::is_active() const { return active_.load(std::memory_order_acquire); }

void AppleInputSource::set_control_port_mapping(int port, int32_t id) {
    if (!valid_port(port)) return;
    const control_port_mapping::PortMappings current = {mappings_[0].load(std::memory_order_acquire),
                                                        mappings_[1].load(std::memory_order_acquire)};
    const auto next = control_port_mapping::assign_mapping_resolving_conflicts(current, port, id);
    mappings_[0].store(next[0], std::memory_order_release);
    mappings_[1].store(next[1], std::memory_order_release);
}

int32_t AppleInputSource::control_port_mapping(int port) const {
    if (!valid_port(port)) return kMappingNone;
    return mappings_[port].load(std::memory_order_acquire);
}

void AppleInputSource::set_pot_position(float x, float y, int port) {
    if (!valid_port(port)) return;
    pots_[port].store(pot_from_unit(x), std::memory_order_release);
    pots_[2 + port].store(pot_from_unit(y), std::memory_order_release);
}

uint8_t AppleInputSource::touch_to_joystick_state(float x, float y) const {
    const float d = std::sqrt(x * x + y * y);
    // The negated test also treats a NaN distance as centred. Past the dead zone, the distance is
    // rescaled so that the edge of the dead zone gives 0 and a distance of 1 gives 1. For example,
    // x = 0.5, y = 0 gives s = 0.35 / 0.85 ≈ 0.41, which passes 0.3 and presses Right. x = 0.3
    // gives about 0.18, which presses nothing.
    if (!(d >= touch_dead_zone_)) return kJoyIdle;
    const float s = (d - touch_dead_zone_) / (1.0f - touch_dead_zone_);
    const float xs = x / d * s * touch_sensitivity_;
    const float ys = y / d * s * touch_sensitivity_;
    uint8_t state = kJoyIdle;
    // Each axis uses its own 0.3 threshold, so a diagonal push can clear two direction bits at
    // once.
    if (ys < -0.3f) state &= static_cast<uint8_t>(~kJoyUp);
    if (ys > 0.3f) state &= static_cast<uint8_t>(~kJoyDown);
    if (xs < -0.3f) state &= static_cast<uint8_t>(~kJoyLeft);
    if (xs > 0.3f) state &= static_cast<uint8_t>(~kJoyRight);
    return state;
}

void AppleInputSource::stop_controller_discovery() {
    controllers_.clear();
    extended_controllers_.clear();
}

bool AppleInputSource::type_ahead_pending() const {
    std::lock_guard<std::mutex> lock(type_lock_);
    // Stays true until the last queued event has been played, including the final key-up or
    // SHIFT-up.
    return !pending_text_.empty() || !events_.empty();
}

}  // namespace apple
}  // namespace vantrel
