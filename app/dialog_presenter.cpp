/*
 * Keeps presented alerts as a stack, each with an id in the parallel `ids_` list; every press,
 * cancel or confirm acts only on the top dialog, popping it and its id before running the chosen
 * action's handler.
 */
#include "app/dialog_presenter.h"

#include <functional>

namespace vantrel::app {

void DialogPresenter::present(Alert dialog) {
    dialogs_.push_back(std::move(dialog));
    ids_.push_back(next_id_++);
}

bool DialogPresenter::pressIndex(size_t index) {
    if (dialogs_.empty() || index >= dialogs_.back().actions.size()) return false;
    const AlertAction& action = dialogs_.back().actions[index];
    if (!action.enabled) return false;
    // The handler outlives the dialog it came from.
    std::function<void()> handler = action.handler;
    dialogs_.pop_back();
    ids_.pop_back();
    if (handler) handler();
    return true;
}

bool DialogPresenter::press(const std::string& title) {
    if (dialogs_.empty()) return false;
    const std::vector<AlertAction>& actions = dialogs_.back().actions;
    for (size_t i = 0; i < actions.size(); ++i) {
        if (actions[i].enabled && actions[i].title == title) return pressIndex(i);
    }
    return false;
}

bool DialogPresenter::cancel() {
    if (dialogs_.empty()) return false;
    const std::vector<AlertAction>& actions = dialogs_.back().actions;
    for (size_t i = 0; i < actions.size(); ++i) {
        if (actions[i].style == AlertAction::Style::cancel) return pressIndex(i);
    }
    return false;
}

bool DialogPresenter::escape() {
    // Escape prefers a cancel-style action and otherwise falls back to a lone plain button.
    return cancel() || confirm();
}

bool DialogPresenter::confirm() {
    if (dialogs_.empty()) return false;
    const Alert& top = dialogs_.back();
    // Only an alert that is not an action sheet and has exactly one action can be confirmed.
    return !top.actionSheet && top.actions.size() == 1 && pressIndex(0);
}

void DialogPresenter::clear() {
    dialogs_.clear();
    ids_.clear();
}

}  // namespace vantrel::app
