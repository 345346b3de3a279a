#pragma once

#include "app/sdl/file_windows.h"
#include "app/universal_menu.h"

namespace vantrel::app {

// Draws a generic menu page over the whole window: its title, "Done"
// (which calls the page's onDismiss), and its groups of rows, with labels
// and descriptions chosen by the window's width class. A tapped row runs
// its action and nothing else. The app opens no such page itself.
void drawUniversalMenu(const UniversalMenuView& page, DrawnElements* drawn = nullptr);

}  // namespace vantrel::app
