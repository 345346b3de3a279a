#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/screen_layout.h"

namespace vantrel::app {

// A dialog of the screen: an alert or an action sheet with a title, a
// message and actions, each closing it before its handler runs. Texts are
// shown as they are: names from files, disks or catalogues may be part of
// them.
struct AlertAction {
    enum class Style { normal, cancel, destructive };
    AlertAction(std::string title, Style style = Style::normal, std::function<void()> handler = nullptr,
                bool enabled = true)
        : title(std::move(title)), style(style), handler(std::move(handler)), enabled(enabled) {}
    std::string title;
    Style style = Style::normal;
    std::function<void()> handler;
    // A disabled action is shown greyed and cannot be chosen.
    bool enabled = true;
};

struct Alert {
    Alert() = default;
    Alert(std::string title, std::string message, bool actionSheet = false, std::vector<AlertAction> actions = {},
          std::optional<Rect> anchor = std::nullopt)
        : title(std::move(title)),
          message(std::move(message)),
          actionSheet(actionSheet),
          actions(std::move(actions)),
          anchor(std::move(anchor)) {}

    std::string title;
    std::string message;
    bool actionSheet = false;
    std::vector<AlertAction> actions;
    // Where an action sheet points on a large screen (window points): a
    // popover there, closed by a click outside it, which runs the cancel
    // action. None: the screen's centre.
    std::optional<Rect> anchor;
};

}  // namespace vantrel::app
