/*
 * Turns host controller and keyboard events into reports for the one delegate, keeping the last
 * stick, fire and keyboard-joystick state in public fields between events. A controller gets a
 * slot index and a profile when it is set up, at discovery or on connection. Each element change
 * is then looked up by controller id in handlers_, mapped to a stick move or a fire button, and
 * reported with that slot's stored state. Keyboard input goes through a key handler that
 * setupKeyboardMapping rebuilds from the stored preferences after discovery, a keyboard
 * connection, and changes of the mapping, secondary fire key or direct-input switch. Preferences
 * are read from the store on each use, never cached.
 */
#include "app/game_controller_manager.h"

#include <algorithm>

#include "app/app_log.h"

namespace vantrel::app {

namespace {

std::string vendor_or_unknown(const GameController& c) { return c.vendorName.empty() ? "Unknown" : c.vendorName; }

const char* yes_no(bool b) { return b ? "YES" : "NO"; }

}  // namespace

GameControllerManager::GameControllerManager(GameControllerHost& host, PreferencesStore& preferences)
    : host_(host), preferences_(preferences) {
    // Controllers and the keyboard joystick default to control port 2.
    if (!preferences_.contains(kPrefControllerPort)) preferences_.set_integer(kPrefControllerPort, 1);
}

// ---- preferences ----

int64_t GameControllerManager::controllerPort() const { return preferences_.integer(kPrefControllerPort).value_or(0); }

void GameControllerManager::setControllerPort(int64_t port) { preferences_.set_integer(kPrefControllerPort, port); }

// No stored value and a stored value that names no mapping both read as none.
KeyboardJoystickMapping GameControllerManager::keyboardMapping() const {
    const auto stored = preferences_.integer(kPrefKeyboardMapping);
    if (!stored) return KeyboardJoystickMapping::none;
    return keyboard_joystick_mapping_from_raw(*stored).value_or(KeyboardJoystickMapping::none);
}

// Rebuilds the key handler at once, so the new mapping applies from the next key press.
void GameControllerManager::setKeyboardMapping(KeyboardJoystickMapping mapping) {
    preferences_.set_integer(kPrefKeyboardMapping, static_cast<int64_t>(mapping));
    setupKeyboardMapping();
}

// Only a stored 0 gives positional; no value or any other number gives symbolic.
KeyboardMappingMode GameControllerManager::keyboardMappingMode() const {
    const auto stored = preferences_.integer(kPrefKeyboardMappingMode);
    return stored && *stored == 0 ? KeyboardMappingMode::positional : KeyboardMappingMode::symbolic;
}

// No handler rebuild is needed here, because handleKeyPress reads the mode from the store on every
// key.
void GameControllerManager::setKeyboardMappingMode(KeyboardMappingMode mode) {
    preferences_.set_integer(kPrefKeyboardMappingMode, static_cast<int64_t>(mode));
}

// An absent value reads as none, but a stored value that names no key falls back to space.
SecondaryFireKey GameControllerManager::secondaryFireKey() const {
    const auto stored = preferences_.integer(kPrefSecondaryFireKey);
    if (!stored) return SecondaryFireKey::none;
    return secondary_fire_key_from_raw(*stored).value_or(SecondaryFireKey::space);
}

void GameControllerManager::setSecondaryFireKey(SecondaryFireKey key) {
    preferences_.set_integer(kPrefSecondaryFireKey, static_cast<int64_t>(key));
    setupKeyboardMapping();
}

bool GameControllerManager::directKeyboardInput() const {
    return preferences_.boolean(kPrefDirectKeyboardInput).value_or(false);
}

void GameControllerManager::setDirectKeyboardInput(bool on) {
    preferences_.set_boolean(kPrefDirectKeyboardInput, on);
    setupKeyboardMapping();
}

// ---- discovery ----

void GameControllerManager::startDiscovery() {
    host_.startWirelessDiscovery();
    // Each controller is set up before it is appended, so its index is its position in the list:
    // the first gets 0, the second 1.
    for (const GameController& c : host_.controllers()) {
        setupController(c);
        connected_controllers_.push_back(c);
    }
    setupKeyboardMapping();
    ui_log("[GameControllerManager] Started discovery. Controllers: %d, Keyboard: %s",
           static_cast<int>(connected_controllers_.size()), yes_no(host_.hasKeyboard()));
}

void GameControllerManager::stopDiscovery() { host_.stopWirelessDiscovery(); }

// The slot index is the list's size at this moment, so the caller must append the controller after
// this call; a third controller with two listed gets 2. Indices are not renumbered when an earlier
// controller leaves. A controller with neither profile gets no handler, and its element changes
// are ignored.
void GameControllerManager::setupController(const GameController& controller) {
    const int index = static_cast<int>(connected_controllers_.size());
    if (controller.extendedGamepad) {
        handlers_[controller.id] = Handlers{index, Profile::Extended};
    } else if (controller.microGamepad) {
        handlers_[controller.id] = Handlers{index, Profile::Micro};
    }
    ui_log("[GameControllerManager] Setup controller: %s (extended: %s, micro: %s)",
           vendor_or_unknown(controller).c_str(), yes_no(controller.extendedGamepad), yes_no(controller.microGamepad));
}

bool GameControllerManager::listed(const GameController& controller) const {
    return std::any_of(connected_controllers_.begin(), connected_controllers_.end(),
                       [&](const GameController& c) { return c.id == controller.id; });
}

// A repeated connection of a listed id is not set up or listed again, but it is still logged and
// passed to the delegate.
void GameControllerManager::controllerDidConnect(const GameController& controller) {
    if (!listed(controller)) {
        setupController(controller);
        connected_controllers_.push_back(controller);
    }
    ui_log("[GameControllerManager] Controller connected: %s (total: %d)", vendor_or_unknown(controller).c_str(),
           static_cast<int>(connected_controllers_.size()));
    if (delegate_) delegate_->controllerDidConnect(controller);
}

// Only the list entry goes: the id's handler and its stored stick and fire state stay, so element
// changes that still arrive for it are still reported.
void GameControllerManager::controllerDidDisconnect(const GameController& controller) {
    std::erase_if(connected_controllers_, [&](const GameController& c) { return c.id == controller.id; });
    ui_log("[GameControllerManager] Controller disconnected: %s (remaining: %d)",
           vendor_or_unknown(controller).c_str(), static_cast<int>(connected_controllers_.size()));
    if (delegate_) delegate_->controllerDidDisconnect(controller);
}

void GameControllerManager::keyboardDidConnect() {
    ui_log("[GameControllerManager] Keyboard connected");
    setupKeyboardMapping();
}

void GameControllerManager::keyboardDidDisconnect() {
    ui_log("[GameControllerManager] Keyboard disconnected");
    // The flags are cleared without a report to the delegate, so the next joystick report starts
    // from all released.
    kbUp = kbDown = kbLeft = kbRight = kbFire = kbFire2 = false;
}

std::string GameControllerManager::statusString() {
    std::vector<std::string> parts;
    // Two controllers and no keyboard give "2 controller(s)"; the keyboard part appears only for a
    // stored mapping of 1 to 3, and with nothing to show the result is "No controllers".
    if (!connected_controllers_.empty()) parts.push_back(std::to_string(connected_controllers_.size()) + " controller(s)");
    if (host_.hasKeyboard()) {
        const auto stored = preferences_.integer(kPrefKeyboardMapping);
        if (stored && *stored >= 1 && *stored <= 3) {
            parts.push_back("KB:" + std::string(short_name(static_cast<KeyboardJoystickMapping>(*stored))));
        }
    }
    if (parts.empty()) return "No controllers";
    std::string out = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) out += ", " + parts[i];
    return out;
}

// ---- controller elements ----

void GameControllerManager::directionChanged(int controller_id, ControllerElement element, float x, float y) {
    // Changes from an id with no handler (never set up, or with neither profile) are dropped.
    const auto it = handlers_.find(controller_id);
    if (it == handlers_.end()) return;
    // The d-pad drives the stick on both profiles, the left thumbstick only on an extended
    // gamepad; any other directional element is ignored.
    const bool has_handler = element == ControllerElement::Dpad ||
                             (it->second.profile == Profile::Extended && element == ControllerElement::LeftThumbstick);
    if (has_handler) handleControllerInput(x, y, it->second.index);
}

void GameControllerManager::buttonChanged(int controller_id, ControllerElement element, bool pressed) {
    const auto it = handlers_.find(controller_id);
    if (it == handlers_.end()) return;
    int button = -1;
    // Button 0 is fire and 1 is second fire. On an extended gamepad A, X, right shoulder and right
    // trigger all fire, B and left shoulder give second fire, and Y and the left trigger do
    // nothing.
    if (it->second.profile == Profile::Extended) {
        switch (element) {
            case ControllerElement::ButtonA:
            case ControllerElement::ButtonX:
            case ControllerElement::RightShoulder:
            case ControllerElement::RightTrigger: button = 0; break;
            case ControllerElement::ButtonB:
            case ControllerElement::LeftShoulder: button = 1; break;
            default: break;
        }
    } else {
        // On a micro gamepad A fires and X gives second fire.
        if (element == ControllerElement::ButtonA) button = 0;
        if (element == ControllerElement::ButtonX) button = 1;
    }
    if (button >= 0) handleFireButton(pressed, button, it->second.index);
}

void GameControllerManager::handleControllerInput(float x, float y, int index) {
    controllerX[index] = x;
    controllerY[index] = y;
    // count() is checked first because operator[] would insert a false entry for a slot that never
    // pressed a button.
    const bool fire = controllerFireState.count(index) ? controllerFireState[index] : false;
    const bool fire2 = controllerFire2State.count(index) ? controllerFire2State[index] : false;
    if (delegate_) delegate_->controllerInput(x, y, fire, fire2, index);
}

void GameControllerManager::handleFireButton(bool pressed, int button_index, int controller_index) {
    if (button_index == 0) {
        controllerFireState[controller_index] = pressed;
    } else {
        controllerFire2State[controller_index] = pressed;
    }
    // Lookups go through find, so a slot with no entry yet reads as the fallback without adding
    // one: a button pressed before any stick move reports x and y as 0.
    const auto read = [controller_index](const auto& map, auto fallback) {
        const auto it = map.find(controller_index);
        return it == map.end() ? fallback : it->second;
    };
    if (delegate_) {
        delegate_->controllerInput(read(controllerX, 0.0f), read(controllerY, 0.0f), read(controllerFireState, false),
                                   read(controllerFire2State, false), controller_index);
    }
}

// ---- hardware keyboard ----

void GameControllerManager::setupKeyboardMapping() {
    // Without a keyboard, the current handler, if any, is left in place and no preference is read.
    if (!host_.hasKeyboard()) return;
    key_handler_.reset();
    const int64_t stored = preferences_.integer(kPrefKeyboardMapping).value_or(0);
    const bool direct = preferences_.boolean(kPrefDirectKeyboardInput).value_or(false);
    // A handler is installed only for a stored mapping of 1 to 3 or with direct input on. A stored
    // 0 with direct input on gives a handler with mapping none, which passes keys to the matrix
    // only.
    if ((stored < 1 || stored > 3) && !direct) return;
    const KeyboardJoystickMapping mapping =
        keyboard_joystick_mapping_from_raw(stored).value_or(KeyboardJoystickMapping::none);
    key_handler_ = KeyHandler{mapping, direct};
    ui_log("[GameControllerManager] Keyboard setup - joystick: %s, direct C64: %s",
           std::string(display_name(mapping)).c_str(), yes_no(direct));
}

void GameControllerManager::keyChanged(KeyCode key, bool pressed) {
    if (!key_handler_) return;
    const KeyHandler handler = *key_handler_;
    handleKeyPress(key, pressed, handler.mapping, handler.direct_input);
}

void GameControllerManager::handleKeyPress(KeyCode key, bool pressed, KeyboardJoystickMapping mapping,
                                           bool directInput) {
    bool joystick_key = false;
    // The joystick part runs only with a mapping. The secondary fire key is looked up in the store
    // on every key, so a changed preference applies without a rebuild.
    if (mapping != KeyboardJoystickMapping::none) {
        if (const auto effect = joystick_key_effect(mapping, key)) {
            if (effect->up) kbUp = pressed;
            if (effect->down) kbDown = pressed;
            if (effect->left) kbLeft = pressed;
            if (effect->right) kbRight = pressed;
            if (effect->fire) kbFire = pressed;
            joystick_key = true;
        }
        const int64_t stored = preferences_.integer(kPrefSecondaryFireKey).value_or(0);
        if (const auto fire2_key = secondary_fire_hardware_key(stored); fire2_key && *fire2_key == key) {
            kbFire2 = pressed;
            joystick_key = true;
        }
    }
    // Each joystick key sends the whole keyboard-joystick state, and other keys send none. With
    // direct input on, a joystick key also reaches the matrix below.
    if (joystick_key && delegate_) delegate_->keyboardJoystickInput(kbUp, kbDown, kbLeft, kbRight, kbFire, kbFire2);

    if (!directInput) return;
    // F12 and Page Up both give the restore report, which is sent on its own and never reaches the
    // matrix.
    if (key == KeyCode::F12 || key == KeyCode::PageUp) {
        if (delegate_) delegate_->keyboardRestoreKey(pressed);
        return;
    }
    // The C64 has cursor up and left only as SHIFT with cursor down and right.
    const bool shift_wrap = keyboardMappingMode() == KeyboardMappingMode::symbolic &&
                            (key == KeyCode::UpArrow || key == KeyCode::LeftArrow);
    if (!delegate_) return;
    // The order matters: SHIFT goes down before the key and comes up after it, so the shifted key
    // is seen throughout. SHIFT is pressed and released even for a key c64_key does not map.
    if (shift_wrap && pressed) delegate_->keyboardMatrixInput(kMatrixLeftShift.row, kMatrixLeftShift.column, true);
    if (const auto matrix = c64_key(key)) delegate_->keyboardMatrixInput(matrix->row, matrix->column, pressed);
    if (shift_wrap && !pressed) delegate_->keyboardMatrixInput(kMatrixLeftShift.row, kMatrixLeftShift.column, false);
}

}  // namespace vantrel::app
