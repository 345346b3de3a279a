#include "app/cfg_manager.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <vector>

#include "app/app_log.h"
#include "app/name_order.h"
#include "core/common/image_file_io.h"
#include "core/state/config_file.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vantrel::app {

namespace {

// Far above what a settings file of a few steps holds.
constexpr uint64_t kMaxFileBytes = 1 << 20;

// Types are matched without regard to case, "-" or "_": controlPort,
// control_port and CONTROL-PORT are one type.
std::string normalized_type(const json& step) {
    const auto it = step.find("type");
    if (it == step.end() || !it->is_string()) return {};
    std::string type;
    for (const char c : it->get<std::string>()) {
        if (c == '-' || c == '_') continue;
        type += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return type;
}

// The step types this record writes; an old step of any of them is replaced.
bool written_type(const std::string& type) {
    return type == "controlport" || type == "warp" || type == "videomode" || type == "iosvirtualcontrols";
}

const json* member(const json& step, const char* key) {
    const auto it = step.find(key);
    return it == step.end() ? nullptr : &*it;
}

std::string lowered_text(const json& value) { return lowercasedName(value.get<std::string>()); }

// The whole file as parsed JSON; none, with a reason, when it cannot be read
// or is not JSON, and with none when there is no file.
std::optional<json> read_json(const std::string& path, std::string& error) {
    // Only a regular file of the folder's own is read: a pipe at the path
    // never blocks, and a link is not followed.
    const image_file_io::FileProbe found = image_file_io::probe(path);
    if (found.regular() && found.size > kMaxFileBytes) {
        error = image_file_io::too_large_reason(found.size, "settings file", kMaxFileBytes);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    if (image_file_io::read_own(path, kMaxFileBytes, bytes, &error) != image_file_io::ReadResult::Ok) {
        return std::nullopt;
    }
    const std::string text(bytes.begin(), bytes.end());
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}


}  // namespace

CFGManager::Config::Config(const json& object) {
    const json* steps = object.is_object() ? member(object, "steps") : nullptr;
    if (!steps || !steps->is_array()) return;
    // A list with anything but objects in it is not a list of steps.
    if (!std::all_of(steps->begin(), steps->end(), [](const json& s) { return s.is_object(); })) return;
    for (const json& step : *steps) {
        const std::string type = normalized_type(step);
        if (type == "controlport") {
            // A port other than 1 or 2 names no control port.
            if (const json* port = member(step, "port"); port && port->is_number_integer()) {
                const auto value = port->get<int64_t>();
                if (value == 1 || value == 2) joystickPort = int(value);
            }
            if (const json* mapping = member(step, "mapping"); mapping && mapping->is_string()) {
                if (!mapping->get<std::string>().empty()) controlPortMapping = lowered_text(*mapping);
            }
        } else if (type == "warp") {
            if (const json* enabled = member(step, "enabled"); enabled && enabled->is_boolean()) {
                warpMode = enabled->get<bool>();
            }
        } else if (type == "videomode") {
            if (const json* mode = member(step, "mode"); mode && mode->is_string()) videoMode = lowered_text(*mode);
        } else if (type == "iosvirtualcontrols") {
            if (const json* autofire = member(step, "autofire"); autofire && autofire->is_boolean()) {
                virtualAutofire = autofire->get<bool>();
            }
            if (const json* fire2 = member(step, "fire2Mode"); fire2 && fire2->is_string()) {
                virtualFire2Mode = lowered_text(*fire2);
            }
        } else if (type == "romconfig") {
            hasExplicitRomConfig = true;
        }
    }
}

json CFGManager::Config::toJSON() const {
    return cfg::envelope(json::array({
        {{"type", "controlPort"}, {"port", joystickPort}, {"mapping", controlPortMapping}},
        {{"type", "warp"}, {"enabled", warpMode}},
        {{"type", "videoMode"}, {"mode", videoMode}},
        {{"type", "iosVirtualControls"}, {"autofire", virtualAutofire}, {"fire2Mode", virtualFire2Mode}},
    }));
}

std::string CFGManager::configPath(const std::string& programPath) const {
    return (fs::path(assetsRoot_) / kFolder / configName(programPath)).string();
}

std::string CFGManager::configName(const std::string& programPath) {
    return lastPathComponent(programPath) + ".cfg";
}

std::optional<CFGManager::Config> CFGManager::loadConfig(const std::string& programPath) const {
    const std::string path = configPath(programPath);
    std::string error;
    const std::optional<json> parsed = read_json(path, error);
    if (!parsed) {
        if (!error.empty()) ui_log("[CFGManager] Failed to load config from %s: %s", path.c_str(), error.c_str());
        return std::nullopt;
    }
    if (!parsed->is_object()) return std::nullopt;
    return Config(*parsed);
}

bool CFGManager::saveConfig(const Config& config, const std::string& programPath, std::string* reason) const {
    // The folder is made by the assets tree's own rule: a link there is
    // refused, never written through.
    if (const std::string refused = image_file_io::make_own_folder(assetsRoot_, kFolder); !refused.empty()) {
        ui_log("[CFGManager] Failed to create cfg directory: %s", refused.c_str());
        if (reason) *reason = refused;
        return false;
    }
    const std::string path = configPath(programPath);
    json content = config.toJSON();
    std::string ignored;
    if (const std::optional<json> old = read_json(path, ignored); old && old->is_object()) {
        for (const auto& [key, value] : old->items()) {
            if (key != "steps") content[key] = value;
        }
        // Steps this record does not write (a "romconfig" step, types of
        // newer versions) are kept after the four, in their order.
        if (const json* steps = member(*old, "steps"); steps && steps->is_array()) {
            for (const json& step : *steps) {
                if (step.is_object() && !written_type(normalized_type(step))) content["steps"].push_back(step);
            }
        }
    }
    std::string text;
    try {
        // Objects keep their keys sorted, so the file lists them in order.
        text = content.dump(2) + "\n";
    } catch (const json::exception& e) {
        ui_log("[CFGManager] Failed to save config to %s: %s", path.c_str(), e.what());
        if (reason) *reason = e.what();
        return false;
    }
    // Written beside the file and put in place whole, so a reader sees the
    // old file or the new one, never a part; what stands at the path and is
    // not a regular file of the folder's own is left alone.
    std::string error;
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (image_file_io::write_own_file(assetsRoot_, std::string(kFolder) + "/" + configName(programPath), bytes,
                                      &error) != image_file_io::WriteResult::Ok) {
        ui_log("[CFGManager] Failed to save config to %s: %s", path.c_str(), error.c_str());
        if (reason) *reason = error;
        return false;
    }
    ui_log("[CFGManager] Saved config to %s", path.c_str());
    return true;
}

}  // namespace vantrel::app
