#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/screen_layout.h"

namespace vantrel::app {

// Two rows of seven buttons over the on-screen keyboard, each typing a fixed
// piece of BASIC; it only reports the chosen text through onCommand.
class C64QuickCommandBar {
public:
    using Command = std::pair<std::string, std::string>;  // title, text

    // The marker of the command that presses RUN/STOP with RESTORE.
    static constexpr const char* kRunStopRestore = "@RUNSTOP_RESTORE";

    C64QuickCommandBar();

    std::function<void(const std::string& text)> onCommand;
    const std::vector<Command>& row1Commands() const { return row1_; }
    const std::vector<Command>& row2Commands() const { return row2_; }

    // Both rows, upper first.
    std::vector<Command> commands() const;
    // The buttons' frames for the bar's frame, in the order of commands().
    static std::vector<Rect> buttonFrames(const Rect& bar);

    // A button's touch-up-inside: index into commands(); outside the table
    // nothing happens.
    void commandTapped(int index);

private:
    std::vector<Command> row1_;
    std::vector<Command> row2_;
};

}  // namespace vantrel::app
