#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vantrel::app {

// An alert or action sheet of the screen: a title, a message and actions,
// each closing it before its handler runs.
struct AlertAction {
    enum class Style { normal, cancel, destructive };
    std::string title;
    Style style = Style::normal;
    std::function<void()> handler;
};

struct Alert {
    std::string title;
    std::string message;
    bool actionSheet = false;
    std::vector<AlertAction> actions;
};

}  // namespace vantrel::app
