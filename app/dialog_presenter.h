#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/alert.h"

namespace vantrel::app {

// The dialogs on screen, newest last: every sheet and confirmation of the
// screen is presented here, and the window draws the newest one. A choice
// (a click, a remote press, a test's press by title) closes the dialog, then
// runs the action's handler, which may present the next dialog.
class DialogPresenter {
public:
    void present(Alert dialog);

    bool empty() const { return dialogs_.empty(); }
    const std::vector<Alert>& dialogs() const { return dialogs_; }
    // The newest dialog, and a number that changes with every presentation
    // (a drawn window keeps its identity while its dialog stays).
    const Alert* top() const { return dialogs_.empty() ? nullptr : &dialogs_.back(); }
    uint64_t topId() const { return ids_.empty() ? 0 : ids_.back(); }

    // Chooses the newest dialog's enabled action with that title; false
    // when there is none.
    bool press(const std::string& title);
    // Chooses the action at that position of the newest dialog's list.
    bool pressIndex(size_t index);
    // A click outside a popover: the newest dialog's cancel action runs;
    // false (the dialog stays) when it has none.
    bool cancel();
    // Escape: the cancel action, or else the only button of an alert (an
    // alert that only informs goes as its "OK" does). False when the dialog
    // has neither: it stays until answered.
    bool escape();
    // Return: the only button of an alert; false for any other dialog.
    bool confirm();
    // Removes every dialog without running a handler.
    void clear();

private:
    std::vector<Alert> dialogs_;
    std::vector<uint64_t> ids_;
    uint64_t next_id_ = 1;
};

}  // namespace vantrel::app
