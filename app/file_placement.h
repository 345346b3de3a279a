#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace vantrel::app {

enum class Placement { copy, move };

// Puts the file into the folder `folder` of the tree at `base` under `name`;
// when that is taken, under "<stem>-<seconds>.<ext>", then
// "<stem>-<seconds>-2.<ext>", "-3"... (ext: `clashExtension`) until a name
// is free. Nothing is ever replaced and no link is followed: the folder is
// made where missing and must be the tree's own, and a name where a link
// stands is taken. Returns the new path, or empty with `ec` set and `reason`
// (when given) saying why: the folder refused (a link standing for it,
// named), or the system's cause ("No space left on device").
std::string placeFileUnderFreeName(const std::string& source, const std::string& base, const std::string& folder,
                                   const std::string& name, const std::string& clashExtension, int64_t seconds,
                                   Placement how, std::error_code& ec, std::string* reason = nullptr);

// The name of a file the user makes by date and time (screenshots,
// recordings): "<prefix>-YYYYMMDD-HHMMSS<suffix>" in local time for the
// first try, with "-2", "-3"... before the suffix for the later ones.
std::string datedFileName(const std::string& prefix, std::chrono::system_clock::time_point when, int attempt,
                          const std::string& suffix);
// Tries of datedFileName before a second's names count as all taken.
inline constexpr int kMaxDatedNameTries = 1000;

// The name as one safe file-name component: the part after the last "/" or
// "\"; none for "", ".", ".." and for names with control characters.
std::optional<std::string> safeFileNameComponent(const std::string& name);

}  // namespace vantrel::app
