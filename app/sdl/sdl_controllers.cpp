/*
 * Turns SDL's game-controller events into calls on the manager. Each device is opened once and
 * kept in open_, keyed by joystick instance ID, along with the last known d-pad, stick and trigger
 * state. controllers() and the added event both go through open_device, so whichever comes first
 * opens the device and the other finds it already open. Only an open triggered by an added event
 * notifies the observer and the manager. Axis and button events for unknown IDs, or those arriving
 * while no manager is set, are consumed and go nowhere.
 */
#include "app/sdl/sdl_controllers.h"

#include <algorithm>

namespace vantrel::app {

namespace {

// Scaled to [-1, 1]. For example, 16384 gives about 0.5, and -32768 falls just below -1 and is
// clamped to -1.
float axis_unit(Sint16 value) { return std::clamp(static_cast<float>(value) / 32767.0f, -1.0f, 1.0f); }

// An analogue trigger counts as pressed past half travel.
constexpr Sint16 kTriggerPressed = 16384;

}  // namespace

SdlControllerHost::~SdlControllerHost() {
    for (auto& [id, c] : open_) SDL_GameControllerClose(c.handle);
}

SdlControllerHost::Open* SdlControllerHost::open_device(int device_index, bool* was_open) {
    // Device indices shift as devices come and go, but instance IDs do not, so the lookup is done
    // by instance ID before anything is opened.
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    if (const auto it = open_.find(id); it != open_.end()) {
        *was_open = true;
        return &it->second;
    }
    *was_open = false;
    SDL_GameController* handle = SDL_GameControllerOpen(device_index);
    // When the open fails, the function returns null with was_open false, and callers simply skip
    // the device.
    if (!handle) return nullptr;
    Open c;
    c.handle = handle;
    c.info.id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(handle));
    if (const char* name = SDL_GameControllerName(handle)) c.info.vendorName = name;
    // Every SDL game controller has sticks, a d-pad, face buttons and shoulders.
    c.info.extendedGamepad = true;
    // The entry is keyed by the ID read from the opened handle, which is the ID that later axis,
    // button and removed events carry.
    return &(open_[c.info.id] = c);
}

std::vector<GameController> SdlControllerHost::controllers() {
    std::vector<GameController> list;
    // Joysticks that SDL cannot map as game controllers are left out of the list.
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (!SDL_IsGameController(i)) continue;
        bool was_open = false;
        if (Open* c = open_device(i, &was_open)) list.push_back(c->info);
    }
    return list;
}

void SdlControllerHost::report_dpad(Open& c) {
    // Opposite directions cancel out: holding left and right gives x = 0, and up alone gives (0,
    // 1).
    const float x = (c.dpad_right ? 1.0f : 0.0f) - (c.dpad_left ? 1.0f : 0.0f);
    const float y = (c.dpad_up ? 1.0f : 0.0f) - (c.dpad_down ? 1.0f : 0.0f);
    if (manager_) manager_->directionChanged(c.info.id, ControllerElement::Dpad, x, y);
}

bool SdlControllerHost::handle(const SDL_Event& event) {
    switch (event.type) {
        case SDL_CONTROLLERDEVICEADDED: {
            bool was_open = false;
            Open* c = open_device(event.cdevice.which, &was_open);
            // A failed open and an already open device are both still reported as handled, but
            // neither is announced.
            if (!c || was_open) return true;
            if (observer_) observer_(c->info, true);
            if (manager_) manager_->controllerDidConnect(c->info);
            return true;
        }
        case SDL_CONTROLLERDEVICEREMOVED: {
            // For removed events, which holds the instance ID, whereas for added events it holds a
            // device index.
            const auto it = open_.find(event.cdevice.which);
            if (it == open_.end()) return true;
            // The info is copied before erasing so that the observer and manager can still be
            // given it once the entry is gone.
            const GameController info = it->second.info;
            SDL_GameControllerClose(it->second.handle);
            open_.erase(it);
            if (observer_) observer_(info, false);
            if (manager_) manager_->controllerDidDisconnect(info);
            return true;
        }
        case SDL_CONTROLLERAXISMOTION: {
            const auto it = open_.find(event.caxis.which);
            if (it == open_.end() || !manager_) return true;
            Open& c = it->second;
            switch (event.caxis.axis) {
                case SDL_CONTROLLER_AXIS_LEFTX:
                    c.stick_x = axis_unit(event.caxis.value);
                    // Both axes are sent every time, the other one from its stored value, so the
                    // manager always receives the whole stick position.
                    manager_->directionChanged(c.info.id, ControllerElement::LeftThumbstick, c.stick_x, c.stick_y);
                    break;
                case SDL_CONTROLLER_AXIS_LEFTY:
                    // SDL's y grows downwards; the manager's upwards.
                    c.stick_y = -axis_unit(event.caxis.value);
                    manager_->directionChanged(c.info.id, ControllerElement::LeftThumbstick, c.stick_x, c.stick_y);
                    break;
                case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
                case SDL_CONTROLLER_AXIS_TRIGGERLEFT: {
                    const bool right = event.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
                    bool& state = right ? c.right_trigger : c.left_trigger;
                    // Only crossings of the threshold are reported: a value moving from 20000 to
                    // 25000 sends nothing.
                    const bool pressed = event.caxis.value >= kTriggerPressed;
                    if (pressed != state) {
                        state = pressed;
                        manager_->buttonChanged(c.info.id,
                                                right ? ControllerElement::RightTrigger : ControllerElement::LeftTrigger,
                                                pressed);
                    }
                    break;
                }
                default:
                    break;
            }
            return true;
        }
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            const auto it = open_.find(event.cbutton.which);
            if (it == open_.end() || !manager_) return true;
            Open& c = it->second;
            const bool pressed = event.cbutton.state == SDL_PRESSED;
            ControllerElement element = ControllerElement::Other;
            switch (event.cbutton.button) {
                // D-pad buttons update the stored state and report a direction, not a button
                // press.
                case SDL_CONTROLLER_BUTTON_DPAD_UP: c.dpad_up = pressed; report_dpad(c); return true;
                case SDL_CONTROLLER_BUTTON_DPAD_DOWN: c.dpad_down = pressed; report_dpad(c); return true;
                case SDL_CONTROLLER_BUTTON_DPAD_LEFT: c.dpad_left = pressed; report_dpad(c); return true;
                case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: c.dpad_right = pressed; report_dpad(c); return true;
                case SDL_CONTROLLER_BUTTON_A: element = ControllerElement::ButtonA; break;
                case SDL_CONTROLLER_BUTTON_B: element = ControllerElement::ButtonB; break;
                case SDL_CONTROLLER_BUTTON_X: element = ControllerElement::ButtonX; break;
                case SDL_CONTROLLER_BUTTON_Y: element = ControllerElement::ButtonY; break;
                case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: element = ControllerElement::LeftShoulder; break;
                case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: element = ControllerElement::RightShoulder; break;
                default: break;
            }
            // Buttons without a mapping are still passed on, as Other, together with their pressed
            // state.
            manager_->buttonChanged(c.info.id, element, pressed);
            return true;
        }
        default:
            // Not a controller event, so the caller handles it.
            return false;
    }
}

}  // namespace vantrel::app
