#pragma once

#include <optional>
#include <string>

namespace vantrel::app {

// The app's name wherever it shows one: the menu's title, About, the
// settings sheet and the documents root folder.
inline constexpr const char* kAppDisplayName = "vantrel";

// The fresh start (a power cycle with the right ROMs, then the file loaded
// and run) as the user sees it: its name in the menu and the settings
// sheet, the sheet that asks for the program, and the confirmation before
// it power-cycles the machine.
inline constexpr const char* kMagicTitle = "Fresh Start and Run";
inline constexpr const char* kMagicSourceMessage =
    "Choose a program: the C64 is switched off and on with the right ROMs, then loads and runs it";
inline constexpr const char* kMagicMessage =
    "Fresh Start and Run switches the C64 off and on, then loads and runs the file. Continue?";

// The program's version texts: a version for people ("0.1.0") and a build
// number; none when the build gave none.
struct BundleInfo {
    std::optional<std::string> shortVersion;
    std::optional<std::string> version;
};
// What this build was given (VANTREL_VERSION and VANTREL_BUILD at compile time).
BundleInfo mainBundleInfo();

// The About notice's message: the app's name, "Version X (Build Y)" with
// "0.1.0" and "1" standing in for missing texts, then the credits.
std::string aboutMessage(const BundleInfo& bundle);
// The licence notice: one block per library and font the program uses.
std::string licensesText();

}  // namespace vantrel::app
