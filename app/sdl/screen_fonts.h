#pragma once

#include <string>

struct ImFont;

namespace vantrel::app {

// The fonts of the emulator screen in the Dear ImGui atlas: DejaVu Sans and
// DejaVu Sans Mono at the sizes the screen uses, each with the app's own
// icon glyphs for the symbols the fonts lack. The default font stays first,
// for the file windows. Without the DejaVu files every role uses the default
// font (still with the icons).
struct ScreenFonts {
    ImFont* mono15 = nullptr;   // status strip, as large as the sheets' body text
    ImFont* bold8 = nullptr;    // autofire state
    ImFont* bold9 = nullptr;    // autofire title
    ImFont* bold10 = nullptr;   // WARP, state buttons
    ImFont* bold11 = nullptr;   // DELETE
    ImFont* bold14 = nullptr;   // pause button
    ImFont* bold16 = nullptr;   // pause overlay
    ImFont* regular7 = nullptr;   // key labels of a small keyboard
    ImFont* regular9 = nullptr;
    ImFont* regular11 = nullptr;  // quick commands, key labels
    ImFont* regular12 = nullptr;  // carousel
    ImFont* regular15 = nullptr;  // dialogs and sheets
    ImFont* bold15 = nullptr;     // their titles and headers

    // Adds the fonts and icons to the current ImGui context's atlas and
    // builds it; call before the first frame. A reason when DejaVu is missing.
    bool build(std::string* warning);
};

}  // namespace vantrel::app
