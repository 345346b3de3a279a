#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The per-program configuration file: one JSON object in "cfg/<name>.cfg"
// below a base folder, an envelope of "steps" (the settings, in order),
// "timebase": "emulated" and "version": "1.0". The user interface reads and
// writes the same envelope with its own steps.
namespace cfg {

// The envelope around a JSON array of steps; its keys print sorted.
nlohmann::json envelope(nlohmann::json steps);

// The base followed by "cfg" ("/" inserted when the base lacks one); empty
// for an empty base.
std::string cfg_directory(const std::string& base);

// A program name as one file-name component: every "/", "\" and NUL removed,
// then leading dots. A disk name read from an image can thus never name a
// file outside the configuration folder. Empty when nothing remains.
std::string file_stem(const std::string& name);

// Writes the envelope of the steps, indented by two spaces and without a
// final newline, to "cfg/<name>.cfg" below the base, creating the folder. The
// file is replaced whole or not at all; a symbolic link at the folder or the
// file is refused, never written through. False for an empty base or a name
// with nothing usable in it, or when the folder or the file cannot be
// written (`reason`, when given, then says why where a file was refused);
// written_path (when given) receives the path only on success.
bool save_cfg(const std::string& base, const std::string& name, const std::vector<nlohmann::json>& steps,
              std::string* written_path = nullptr, std::string* reason = nullptr);

}  // namespace cfg
