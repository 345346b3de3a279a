#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// Keyboard matrix position: row and column 0-7 (left SHIFT is row 7, column 1).
struct KeyPosition {
    uint8_t row = 0;
    uint8_t column = 0;
};

// How the machine reads the keyboard matrix, joysticks and pots. The platform
// layer implements it; the machine never owns it.
class IInputSource {
public:
    virtual ~IInputSource() = default;
    // Bits 0-7: control port 1's active-low joystick byte; bits 8-15: port 2's.
    virtual uint16_t get_joystick_state() const = 0;
    // Column 0-7; bit r is 0 while the key at that column and row r is held.
    // $FF for any other column number.
    virtual uint8_t get_keyboard_matrix(int column) const = 0;
    virtual void press_key(KeyPosition key) = 0;
    virtual void release_key(KeyPosition key) = 0;
    virtual void release_all_keys() = 0;
    virtual void set_joystick(int port, uint8_t state) = 0;
    virtual void type_string(const std::string& text) = 0;
    virtual void poll() = 0;
    // Port index 0 or 1: true when a mouse or paddles sit on that port.
    virtual bool pot_device_active_on_port(int port) const = 0;
    // 0-255, $FF without a pot device.
    virtual uint8_t pot_value(int port, bool pot_x) const = 0;
    virtual bool is_active() const = 0;
    // The machine was reset or switched off and on: text still waiting to be
    // typed was meant for the machine before, and goes.
    virtual void forget_typed_text() {}
};

}  // namespace vantrel
