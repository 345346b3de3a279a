#pragma once

#include <optional>
#include <string>

namespace vantrel::app {

// The app's name wherever it shows one: the menu's title, About, the
// settings sheet and the documents root folder.
inline constexpr const char* kAppDisplayName = "vantrel";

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
