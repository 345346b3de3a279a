/*
 * Turns the program's arguments into AppOptions, turns one line of the remote-control protocol
 * into a RemoteCommand, and spots the BASIC prompt in screen text. Argument parsing leaves the
 * splitting into options, values and the trailing file to the shared command-line splitter, then
 * checks each known option's value. The first bad value ends parsing with a one-line error. A
 * remote line is split at its first space into a verb and the rest, which each verb parses its own
 * way. A failure leaves the kind Invalid and sets error.
 */
#include "app/app_options.h"

#include <sstream>

#include "platform/common/command_line.h"

namespace vantrel::app {

namespace {

// Accepts only digits on both sides of one 'x', such as "640x400". A second 'x' fails the digit
// check. The 11-byte limit leaves at most nine digits per side, so std::stoi cannot overflow. w
// and h are written before the range check, so a false result may still have changed them.
bool parse_size(const std::string& text, int& w, int& h) {
    const size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 >= text.size() || text.size() > 11) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != x && (text[i] < '0' || text[i] > '9')) return false;
    }
    w = std::stoi(text.substr(0, x));
    h = std::stoi(text.substr(x + 1));
    return w >= 64 && h >= 64 && w <= 16384 && h <= 16384;
}

// Removes trailing spaces, CR and LF, so a CRLF-ended command or a padded screen row compares
// equal to its plain text.
std::string trim_right(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

// A key's SDL name as a remote command writes it: '_' for a space.
std::string key_name(std::string word) {
    // Turns "Left_Shift" into "Left Shift", so a key name with a space survives the whitespace
    // split in parse_remote_command.
    for (char& ch : word) {
        if (ch == '_') ch = ' ';
    }
    return word;
}

}  // namespace

std::string app_usage_text() {
    return "Usage: vantrel [options] [FILE]\n"
           "Runs the C64 in a window. With no ROM images it boots the built-in KERNAL and BASIC.\n"
           "\n"
           "  --data-dir DIR           documents root (default: the private data folder)\n"
           "  --ntsc                   NTSC machine (default PAL)\n"
           "  --window-size WxH        initial window size in pixels (default: twice the picture)\n"
           "  --keyboard-joystick M    keys that drive the joystick: none, keypad, arrows or wasd\n"
           "                           (kept for later runs)\n"
           "  --remote                 take commands on standard input (automated tests)\n"
           "  --idiom pad|phone        the device rules to follow (default pad; phone keeps\n"
           "                           one player port)\n"
           "  --quick-action A         start with an action: bootmenu or setup (the action\n"
           "                           menu), loadfile (the file dialog)\n"
           "  --help                   show this text\n"
           "\n"
           "Keys: the PC keyboard types on the C64 keyboard by position. Tab is RUN/STOP,\n"
           "F12 or Page Up is RESTORE, left Alt is C=, left Ctrl is CTRL, Esc is the left-arrow\n"
           "key, the key left of 1 is =, Home is CLR/HOME, F1/F3/F5/F7 are the function keys\n"
           "(hold Shift for F2/F4/F6/F8). Pause pauses and resumes the machine.\n"
           "\n"
           "FILE is a program or media file to start: the machine is switched on afresh and\n"
           "loads and runs it once BASIC is ready. Without FILE, a state saved when the app\n"
           "was last minimised or closed is restored when it starts again within five minutes.\n";
}

AppOptionsResult parse_app_options(const std::vector<std::string>& args) {
    AppOptionsResult result;
    AppOptions& o = result.options;
    // Records the error and returns a copy of result, so each branch can write return fail(...).
    // Options parsed before the failure stay in that copy.
    auto fail = [&](std::string message) {
        result.ok = false;
        result.error = std::move(message);
        return result;
    };
    // The first list names the options that take a value and the second those that stand alone.
    // The splitter separates out FILE and reports its own errors, which are passed on unchanged.
    const auto line = vantrel::cli::split_command_line(
        args, {"--data-dir", "--window-size", "--keyboard-joystick", "--idiom", "--quick-action"},
        {"--ntsc", "--remote", "--help", "-h"});
    if (!line.ok) return fail(line.error);
    o.file = line.file;
    for (const auto& [arg, value] : line.options) {
        if (arg == "--data-dir") {
            if (value.empty()) return fail("--data-dir needs a folder");
            o.data_dir = value;
        } else if (arg == "--window-size") {
            if (!parse_size(value, o.window_width, o.window_height)) {
                return fail("--window-size needs WIDTHxHEIGHT between 64 and 16384, not '" + value + "'");
            }
        } else if (arg == "--keyboard-joystick") {
            if (value == "none") {
                o.keyboard_joystick = KeyboardJoystickMapping::none;
            } else if (value == "keypad") {
                o.keyboard_joystick = KeyboardJoystickMapping::keypad;
            } else if (value == "arrows") {
                o.keyboard_joystick = KeyboardJoystickMapping::arrows;
            } else if (value == "wasd") {
                // The command-line word "wasd" maps to the enumerator spelled awsd.
                o.keyboard_joystick = KeyboardJoystickMapping::awsd;
            } else {
                return fail("--keyboard-joystick needs none, keypad, arrows or wasd, not '" + value + "'");
            }
        } else if (arg == "--idiom") {
            if (value != "pad" && value != "phone") return fail("--idiom needs pad or phone, not '" + value + "'");
            o.phone = value == "phone";
        } else if (arg == "--quick-action") {
            if (value != "bootmenu" && value != "setup" && value != "loadfile") {
                return fail("--quick-action needs bootmenu, setup or loadfile, not '" + value + "'");
            }
            // Stored as a type string, so "setup" becomes "vantrel.app.setup".
            o.quick_action = "vantrel.app." + value;
        } else if (arg == "--ntsc") {
            o.ntsc = true;
        } else if (arg == "--remote") {
            o.remote = true;
        } else {
            o.help = true;
        }
    }
    // A quick action opens a sheet; it does not open a file as well.
    if (o.quick_action && !o.file.empty()) return fail("FILE and --quick-action exclude each other");
    result.ok = true;
    return result;
}

RemoteCommand parse_remote_command(const std::string& raw) {
    RemoteCommand c;
    // The verb runs up to the first space, and rest keeps everything after it, inner spaces
    // included, so "type 10 PRINT" gives the argument "10 PRINT". A verb on its own gives an empty
    // rest.
    const std::string line = trim_right(raw);
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    using K = RemoteCommand::Kind;
    // Handles every verb whose whole rest is one free-text argument. An empty rest sets an error
    // and leaves the kind Invalid.
    auto needs_argument = [&](K kind) {
        if (rest.empty()) {
            c.error = verb + " needs an argument";
            return c;
        }
        c.kind = kind;
        c.argument = rest;
        return c;
    };
    if (verb == "wait-ready") {
        c.kind = K::WaitReady;
    } else if (verb == "wait-text") {
        return needs_argument(K::WaitText);
    } else if (verb == "type") {
        return needs_argument(K::Type);
    } else if (verb == "screenshot") {
        return needs_argument(K::Screenshot);
    } else if (verb == "frame") {
        return needs_argument(K::Frame);
    } else if (verb == "keys") {
        // Each whitespace-separated word names one key, with its underscores turned into spaces;
        // at least one word is needed.
        std::istringstream names(rest);
        for (std::string name; names >> name;) c.key_names.push_back(key_name(name));
        if (c.key_names.empty()) {
            c.error = "keys needs key names";
            return c;
        }
        c.kind = K::Keys;
    } else if (verb == "tap") {
        std::istringstream words(rest);
        std::string name, extra;
        int ms = 0;
        // Needs exactly a key and a non-negative integer. "tap Return 50" passes, while "tap
        // Return 50 x", "tap Return -5" and "tap Return" fail.
        if (!(words >> name >> ms) || (words >> extra) || ms < 0) {
            c.error = "tap needs KEY MILLISECONDS";
            return c;
        }
        c.kind = K::Tap;
        c.key_names = {key_name(name)};
        c.milliseconds = ms;
    } else if (verb == "click") {
        std::istringstream words(rest);
        double x = 0.0, y = 0.0;
        std::string extra;
        // Coordinates are read as doubles, so fractional window points are accepted. Any further
        // word rejects the line.
        if (!(words >> x >> y) || (words >> extra)) {
            c.error = "click needs X Y";
            return c;
        }
        c.kind = K::Click;
        c.x = x;
        c.y = y;
    } else if (verb == "resize") {
        // Follows the same rules as --window-size: digits only, 64 to 16384 per side.
        if (!parse_size(rest, c.width, c.height)) {
            c.error = "resize needs WIDTHxHEIGHT";
            return c;
        }
        c.kind = K::Resize;
    } else if (verb == "screen-text") {
        c.kind = K::ScreenText;
    } else if (verb == "pause") {
        c.kind = K::Pause;
    } else if (verb == "resume") {
        c.kind = K::Resume;
    } else if (verb == "quit") {
        c.kind = K::Quit;
    } else if (verb == "library") {
        c.kind = K::Library;
    } else if (verb == "ui") {
        c.kind = K::Ui;
    } else if (verb == "ui-press") {
        return needs_argument(K::UiPress);
    } else if (verb == "ui-type") {
        return needs_argument(K::UiType);
    } else if (verb == "open") {
        return needs_argument(K::Open);
    } else if (verb == "menu") {
        c.kind = K::Menu;
    } else if (verb == "minimize") {
        c.kind = K::Minimize;
    } else if (verb == "touch") {
        std::istringstream words(rest);
        std::string phase;
        // Read as long long so the full range fits the 64-bit touch_id.
        long long id = 0;
        double x = 0.0, y = 0.0;
        std::string extra;
        if (!(words >> phase >> id >> x >> y) || (words >> extra) ||
            (phase != "down" && phase != "move" && phase != "up")) {
            c.error = "touch needs down|move|up ID X Y";
            return c;
        }
        c.kind = K::Touch;
        c.touch_phase = phase == "down" ? RemoteCommand::TouchPhase::Down
                        : phase == "move" ? RemoteCommand::TouchPhase::Move
                                          : RemoteCommand::TouchPhase::Up;
        c.touch_id = id;
        c.x = x;
        c.y = y;
    } else {
        // The verb is quoted as it stands. An empty or all-blank line gives an empty verb and ends
        // up here.
        c.error = "unknown command '" + verb + "'";
    }
    return c;
}

// A line counts only when, after trailing blanks are removed, it is exactly READY. Leading spaces
// or other text on the same line do not count.
bool screen_shows_ready(const std::string& screen_text) {
    std::istringstream lines(screen_text);
    for (std::string line; std::getline(lines, line);) {
        if (trim_right(line) == "READY.") return true;
    }
    return false;
}

}  // namespace vantrel::app
