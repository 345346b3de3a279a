/*
 * Holds two fixed rows of seven (title, text) commands and lays out their buttons. A tapped
 * button's text goes to onCommand, and commands() joins the rows in the same order as
 * buttonFrames.
 */
#include "app/c64_quick_command_bar.h"

namespace vantrel::app {

// STOP carries the kRunStopRestore marker instead of BASIC.
C64QuickCommandBar::C64QuickCommandBar()
    : row1_{{"LOAD\xF0\x9F\x92\xBE", "LOAD\"*\",8,1\n"},
            {"DIR", "LOAD\"$\",8\nLIST\n"},
            {"LIST", "LIST\n"},
            {"RUN", "RUN\n"},
            {"SYS", "SYS "},
            {"POKE", "POKE "},
            {"NEW", "NEW\n"}},
      row2_{{"LOAD\xF0\x9F\x93\xBC", "LOAD\n"},
            {"TIME", "?TI$\n"},
            {"STOP", kRunStopRestore},
            {"PRINT", "PRINT "},
            {"PEEK", "PEEK("},
            {"GOTO", "GOTO "},
            {"CLR", "CLR\n"}} {}

std::vector<C64QuickCommandBar::Command> C64QuickCommandBar::commands() const {
    std::vector<Command> all = row1_;
    all.insert(all.end(), row2_.begin(), row2_.end());
    return all;
}

// Example: a bar at (0, 0), 402 by 60, gives buttons 50 by 24; the second row starts at y 32, and
// the last button spans x 344 to 394.
std::vector<Rect> C64QuickCommandBar::buttonFrames(const Rect& bar) {
    // A column of two rows (insets 8 at the sides, 4 above and below, 4
    // apart), each of seven equal buttons 6 apart.
    constexpr int kPerRow = 7;
    const double inner_w = bar.width - 16.0;
    const double row_h = (bar.height - 8.0 - 4.0) / 2.0;
    const double button_w = (inner_w - 6.0 * (kPerRow - 1)) / kPerRow;
    std::vector<Rect> frames;
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < kPerRow; ++i) {
            frames.push_back({bar.x + 8.0 + i * (button_w + 6.0), bar.y + 4.0 + row * (row_h + 4.0), button_w, row_h});
        }
    }
    return frames;
}

void C64QuickCommandBar::commandTapped(int index) {
    const std::vector<Command> all = commands();
    if (index < 0 || index >= static_cast<int>(all.size())) return;
    if (onCommand) onCommand(all[size_t(index)].second);
}

}  // namespace vantrel::app
