#pragma once

#include <SDL.h>

#include <functional>
#include <map>

#include "app/game_controller_manager.h"

namespace vantrel::app {

// SDL's game-controller API as the manager's host. SDL reports controllers
// present at start with added events too; those already opened here are not
// reported again, as a controller framework lists them without notifying.
class SdlControllerHost final : public GameControllerHost {
public:
    SdlControllerHost() = default;
    ~SdlControllerHost() override;

    std::vector<GameController> controllers() override;
    // Desktop machines always have a keyboard.
    bool hasKeyboard() override { return true; }

    // Controller events; false for any other event.
    bool handle(const SDL_Event& event);
    void setManager(GameControllerManager* manager) { manager_ = manager; }
    // Told of every connection and disconnection first (the application's log).
    void setObserver(std::function<void(const GameController&, bool connected)> observer) {
        observer_ = std::move(observer);
    }

private:
    struct Open {
        SDL_GameController* handle = nullptr;
        GameController info;
        bool dpad_up = false, dpad_down = false, dpad_left = false, dpad_right = false;
        float stick_x = 0.0f, stick_y = 0.0f;
        bool right_trigger = false, left_trigger = false;
    };

    Open* open_device(int device_index, bool* was_open);
    void report_dpad(Open& c);

    GameControllerManager* manager_ = nullptr;
    std::function<void(const GameController&, bool)> observer_;
    std::map<SDL_JoystickID, Open> open_;
};

}  // namespace vantrel::app
