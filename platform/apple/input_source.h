#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/chips/input_source.h"

namespace vantrel {

// The device on a control port. Ids 5-10 move a pointer and read the SID's pots.
enum ControlPortMapping : int32_t {
    kMappingNone = 0,
    kMappingKeypad = 1,
    kMappingArrows = 2,
    kMappingWasd = 3,
    kMappingGamepad = 4,
    kMappingMouse = 5,
    kMappingPaddles = 6,
    kMappingLightPen = 7,
    kMappingLightGun = 8,
    kMappingMouse1350 = 9,
    kMappingNeosMouse = 10,
};

constexpr bool is_pointer_mapping(int32_t id) { return id >= kMappingMouse && id <= kMappingNeosMouse; }

// Joystick byte bits, active low.
inline constexpr uint8_t kJoyUp = 0x01;
inline constexpr uint8_t kJoyDown = 0x02;
inline constexpr uint8_t kJoyLeft = 0x04;
inline constexpr uint8_t kJoyRight = 0x08;
inline constexpr uint8_t kJoyFire = 0x10;
inline constexpr uint8_t kJoyFire2 = 0x20;
inline constexpr uint8_t kJoyIdle = 0xFF;

// Matrix positions the type-ahead and the tests name. Row is the port-B line,
// column the port-A line.
inline constexpr KeyPosition kKeyReturn{1, 0};
inline constexpr KeyPosition kKeyLeftShift{7, 1};
inline constexpr KeyPosition kKeySpace{4, 7};
inline constexpr KeyPosition kKeyPound{0, 6};

inline constexpr std::string_view kUtf8PoundSign = "\xC2\xA3";

namespace control_port_mapping {

using PortMappings = std::array<int32_t, 2>;

// The port gets the id; the other port falls back to None when it would hold
// the same device, or a second pointer device (the pots can serve only one).
PortMappings assign_mapping_resolving_conflicts(PortMappings mappings, int port, int32_t id);

}  // namespace control_port_mapping

// 0-1 to a pot value 0-255, rounded half away from zero; out-of-range input clamps.
uint8_t pot_from_unit(float v);

// The matrix key for a typed character; `shift` tells whether left SHIFT must be held.
bool ascii_to_key(char c, KeyPosition& key, bool& shift);

// The key of the first character of UTF-8 text (ASCII as ascii_to_key, plus
// the pound sign); returns the bytes that character takes, `found` false when
// it has no key.
size_t next_typed_key(std::string_view text, KeyPosition& key, bool& shift, bool& found);

namespace apple {

struct TypeEvent {
    KeyPosition key;
    bool down = false;
};

// Appends the events that type `key`: down and up, inside SHIFT down and up
// where `shift` asks for it.
void append_key_events(std::deque<TypeEvent>& events, KeyPosition key, bool shift);

// The platform's input state as the machine reads it: keyboard matrix, the two
// joystick bytes, the pots, and a type-ahead queue that presses matrix keys at
// the pace of a human typist (one key event every third host frame).
class AppleInputSource final : public IInputSource {
public:
    static constexpr float kTouchDeadZone = 0.15f;
    static constexpr float kTouchSensitivity = 1.0f;
    // poll calls skipped after each key event.
    static constexpr int kTypeEventWait = 2;

    AppleInputSource() = default;
    AppleInputSource(const AppleInputSource&) = delete;
    AppleInputSource& operator=(const AppleInputSource&) = delete;
    ~AppleInputSource() override;

    uint16_t get_joystick_state() const override;
    uint8_t get_keyboard_matrix(int column) const override;
    void press_key(KeyPosition key) override;
    void release_key(KeyPosition key) override;
    void release_all_keys() override;
    void set_joystick(int port, uint8_t state) override;
    void type_string(const std::string& text) override;
    // Drops the text and key events still queued; a key the type-ahead
    // holds down is let go.
    void forget_typed_text() override;
    // Both halves below, as one host frame.
    void poll() override;
    // The joystick bytes from the host's and the touch controls' state.
    void refresh_joysticks();
    // The type-ahead's next key event, every third call.
    void advance_type_ahead();
    bool pot_device_active_on_port(int port) const override;
    uint8_t pot_value(int port, bool pot_x) const override;
    bool is_active() const override;

    void set_control_port_mapping(int port, int32_t id);
    int32_t control_port_mapping(int port) const;
    void set_pot_position(float x, float y, int port);
    uint8_t touch_to_joystick_state(float x, float y) const;
    // No controller discovery runs on this host; releases the bookkeeping.
    void stop_controller_discovery();

    // True while typed text or queued key events remain.
    bool type_ahead_pending() const;
    // The machine has read the key's column of the matrix since the key
    // last went down or up: it has seen the key as it stands.
    bool key_read_since_change(KeyPosition key) const;

private:
    mutable std::mutex keyboard_lock_;
    std::array<uint8_t, 8> matrix_{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Per column, the keys that went down or up since the machine last read it.
    mutable std::array<uint8_t, 8> unread_changes_{};

    std::array<std::atomic<uint8_t>, 2> effective_joystick_{kJoyIdle, kJoyIdle};
    std::array<std::atomic<uint8_t>, 2> host_joystick_{kJoyIdle, kJoyIdle};

    mutable std::mutex touch_lock_;
    std::array<float, 2> touch_x_{0.0f, 0.0f};
    std::array<float, 2> touch_y_{0.0f, 0.0f};
    std::array<bool, 2> touch_fire_{false, false};
    std::array<bool, 2> touch_fire2_{false, false};
    float touch_dead_zone_ = kTouchDeadZone;
    float touch_sensitivity_ = kTouchSensitivity;

    std::array<std::atomic<int32_t>, 2> mappings_{kMappingNone, kMappingGamepad};
    // X of port 1, X of port 2, Y of port 1, Y of port 2.
    std::array<std::atomic<uint8_t>, 4> pots_{0, 0, 0, 0};

    mutable std::mutex type_lock_;
    std::string pending_text_;
    std::deque<TypeEvent> events_;
    int32_t wait_counter_ = 0;

    std::vector<void*> controllers_;
    std::vector<void*> extended_controllers_;
    std::atomic<bool> active_{true};
};

}  // namespace apple
}  // namespace vantrel
