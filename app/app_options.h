#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/keyboard_map.h"

namespace vantrel::app {

struct AppOptions {
    std::string file;
    std::string data_dir;
    bool ntsc = false;
    int window_width = 0;   // 0: twice the picture
    int window_height = 0;
    std::optional<KeyboardJoystickMapping> keyboard_joystick;
    bool remote = false;
    bool phone = false;  // --idiom phone: the phone's rules (one player port)
    // --quick-action: the desktop entry's action as its type ("vantrel.app.setup").
    std::optional<std::string> quick_action;
    bool help = false;
};

struct AppOptionsResult {
    bool ok = false;
    AppOptions options;
    std::string error;  // one line, without the program name
};

AppOptionsResult parse_app_options(const std::vector<std::string>& args);
std::string app_usage_text();

// A command of the remote control (one line on standard input).
struct RemoteCommand {
    enum class Kind {
        Invalid, WaitReady, WaitText, Keys, Type, Screenshot, Frame, ScreenText, Resize, Pause, Resume, Quit,
        Library, Ui, UiPress, UiType, Touch, Open, Menu, Minimize, Click, Tap
    };
    enum class TouchPhase { Down, Move, Up };
    Kind kind = Kind::Invalid;
    std::string argument;               // path, the text waited for or typed, a row's or element's text
    std::vector<std::string> key_names;  // Keys, Tap: SDL key names, '_' standing for a space
    int milliseconds = 0;                // Tap: how long the key is held
    int width = 0;                       // Resize
    int height = 0;
    TouchPhase touch_phase = TouchPhase::Down;  // Touch: phase, finger and window point (Click: the point)
    int64_t touch_id = 0;
    double x = 0.0;
    double y = 0.0;
    std::string error;
};

RemoteCommand parse_remote_command(const std::string& line);

// True when a line of the screen reads "READY." (trailing spaces ignored).
bool screen_shows_ready(const std::string& screen_text);

}  // namespace vantrel::app
