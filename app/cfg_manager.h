#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantrel::app {

// Per-program settings: one JSON file per program, "cfg/<file name>.cfg"
// under the assets root. Only the file name counts, so programs of the same
// name in different folders share one file.
class CFGManager {
public:
    // The settings one file holds, with the values used where it gives none.
    struct Config {
        int joystickPort = 2;
        std::string controlPortMapping = "gamepad";
        bool warpMode = false;
        std::string videoMode = "pal";
        bool virtualAutofire = false;
        std::string virtualFire2Mode = "space";
        bool hasExplicitRomConfig = false;

        Config() = default;
        // Reads the steps of a parsed file, tolerating whatever does not fit:
        // an unknown step, a step without a text "type" or a member of the
        // wrong JSON type is skipped; a later step overrides an earlier one.
        explicit Config(const nlohmann::json& object);
        // "version", "timebase" and the four steps this record fills.
        nlohmann::json toJSON() const;

        bool operator==(const Config&) const = default;
    };

    explicit CFGManager(std::string assetsRoot) : assetsRoot_(std::move(assetsRoot)) {}

    // The program's settings; none when there is no usable file (a file that
    // cannot be read or parsed is reported on standard output).
    std::optional<Config> loadConfig(const std::string& programPath) const;
    // Writes the record's four steps, then the old file's other steps and
    // top-level members; the file is replaced whole or not at all. The folder
    // and the file are the assets tree's own: a symbolic link at either is
    // refused, never written through. On failure `reason` (when given) says
    // why: the link named, or the system's cause ("No space left on device").
    bool saveConfig(const Config& config, const std::string& programPath, std::string* reason = nullptr) const;

    // Where the program's file lives (it may not exist).
    std::string configPath(const std::string& programPath) const;
    const std::string& assetsRoot() const { return assetsRoot_; }

private:
    static constexpr const char* kFolder = "cfg";
    // The file's name in the folder: the program's file name and ".cfg".
    static std::string configName(const std::string& programPath);

    std::string assetsRoot_;
};

}  // namespace vantrel::app
