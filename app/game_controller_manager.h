#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/keyboard_map.h"
#include "app/preferences_store.h"

namespace vantrel::app {

// A game controller as the host reports it: its id stays the same from its
// connection to its disconnection.
struct GameController {
    int id = 0;
    std::string vendorName;  // empty when the host has none
    bool extendedGamepad = true;
    bool microGamepad = false;
};

// The elements that carry handlers.
enum class ControllerElement {
    LeftThumbstick,
    Dpad,
    ButtonA,
    ButtonB,
    ButtonX,
    ButtonY,
    LeftShoulder,
    RightShoulder,
    LeftTrigger,
    RightTrigger,
    Other,
};

// The host's controller framework: what is present, and wireless discovery.
class GameControllerHost {
public:
    virtual ~GameControllerHost() = default;
    virtual std::vector<GameController> controllers() = 0;
    virtual bool hasKeyboard() = 0;
    virtual void startWirelessDiscovery() {}
    virtual void stopWirelessDiscovery() {}
};

// Receives every report of the manager (the emulator screen).
class GameControllerManagerDelegate {
public:
    virtual ~GameControllerManagerDelegate() = default;
    virtual void controllerDidConnect(const GameController& controller) = 0;
    virtual void controllerDidDisconnect(const GameController& controller) = 0;
    // Stick floats -1..1, x to the right, y upwards.
    virtual void controllerInput(float x, float y, bool fire, bool fire2, int controllerIndex) = 0;
    virtual void keyboardJoystickInput(bool up, bool down, bool left, bool right, bool fire, bool fire2) = 0;
    // A key in the customary matrix table order (RETURN 0, 1; SPACE 7, 4).
    virtual void keyboardMatrixInput(int row, int column, bool pressed) = 0;
    virtual void keyboardRestoreKey(bool pressed) = 0;
};

inline constexpr const char* kPrefControllerPort = "vantrel.controllerPort";
inline constexpr const char* kPrefKeyboardMapping = "vantrel.keyboardMapping";
inline constexpr const char* kPrefKeyboardMappingMode = "vantrel.keyboardMappingMode";
inline constexpr const char* kPrefSecondaryFireKey = "vantrel.secondaryFireKey";
inline constexpr const char* kPrefDirectKeyboardInput = "vantrel.directKeyboardInput";

// Takes input from game controllers and the hardware keyboard, keeps the last
// state of each controller and of the keyboard joystick, and reports to one
// delegate. It never talks to the emulator.
class GameControllerManager {
public:
    GameControllerManager(GameControllerHost& host, PreferencesStore& preferences);

    GameControllerManagerDelegate* delegate() const { return delegate_; }
    void setDelegate(GameControllerManagerDelegate* delegate) { delegate_ = delegate; }

    void startDiscovery();
    void stopDiscovery();
    void setupKeyboardMapping();
    bool hasPhysicalKeyboard() { return host_.hasKeyboard(); }
    std::string statusString();

    // Preferences, read from the store on every access.
    int64_t controllerPort() const;
    void setControllerPort(int64_t port);
    KeyboardJoystickMapping keyboardMapping() const;
    void setKeyboardMapping(KeyboardJoystickMapping mapping);
    KeyboardMappingMode keyboardMappingMode() const;
    void setKeyboardMappingMode(KeyboardMappingMode mode);
    SecondaryFireKey secondaryFireKey() const;
    void setSecondaryFireKey(SecondaryFireKey key);
    bool directKeyboardInput() const;
    void setDirectKeyboardInput(bool on);

    // Host notifications.
    void controllerDidConnect(const GameController& controller);
    void controllerDidDisconnect(const GameController& controller);
    void keyboardDidConnect();
    void keyboardDidDisconnect();

    // Host element changes of a controller: a directional element's value, a button's pressed flag.
    void directionChanged(int controller_id, ControllerElement element, float x, float y);
    void buttonChanged(int controller_id, ControllerElement element, bool pressed);
    // A hardware key went down or up; seen only while a key handler is installed.
    void keyChanged(KeyCode key, bool pressed);

    void handleKeyPress(KeyCode key, bool pressed, KeyboardJoystickMapping mapping, bool directInput);

    const std::vector<GameController>& connectedControllers() const { return connected_controllers_; }
    bool keyHandlerInstalled() const { return key_handler_.has_value(); }

    bool kbUp = false;
    bool kbDown = false;
    bool kbLeft = false;
    bool kbRight = false;
    bool kbFire = false;
    bool kbFire2 = false;
    std::map<int, bool> controllerFireState;
    std::map<int, bool> controllerFire2State;
    std::map<int, float> controllerX;
    std::map<int, float> controllerY;

private:
    struct KeyHandler {
        KeyboardJoystickMapping mapping;
        bool direct_input;
    };
    enum class Profile { Extended, Micro };
    struct Handlers {
        int index;
        Profile profile;
    };

    void setupController(const GameController& controller);
    void handleControllerInput(float x, float y, int index);
    void handleFireButton(bool pressed, int button_index, int controller_index);
    bool listed(const GameController& controller) const;

    GameControllerHost& host_;
    PreferencesStore& preferences_;
    GameControllerManagerDelegate* delegate_ = nullptr;
    std::vector<GameController> connected_controllers_;
    // Handlers stay attached to a controller id for the life of the manager.
    std::map<int, Handlers> handlers_;
    std::optional<KeyHandler> key_handler_;
};

}  // namespace vantrel::app
