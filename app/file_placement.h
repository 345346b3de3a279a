#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace vantrel::app {

enum class Placement { copy, move };

// Puts the file into the folder under `name`; when that is taken, under
// "<stem>-<seconds>.<ext>", then "<stem>-<seconds>-2.<ext>", "-3"... (ext:
// `clashExtension`) until a name is free. Nothing is ever replaced and no
// link at the destination is followed. Returns the new path, or empty with
// `ec` set.
std::string placeFileUnderFreeName(const std::string& source, const std::string& folder, const std::string& name,
                                   const std::string& clashExtension, int64_t seconds, Placement how,
                                   std::error_code& ec);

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
