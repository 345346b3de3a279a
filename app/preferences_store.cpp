#include "app/preferences_store.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/app_log.h"

namespace vantrel::app {

std::optional<int64_t> MemoryPreferences::integer(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (const auto* i = std::get_if<int64_t>(&it->second)) return *i;
    return std::get<bool>(it->second) ? 1 : 0;
}

std::optional<bool> MemoryPreferences::boolean(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&it->second)) return *b;
    return std::get<int64_t>(it->second) != 0;
}

void MemoryPreferences::set_integer(const std::string& key, int64_t value) { values_[key] = value; }
void MemoryPreferences::set_boolean(const std::string& key, bool value) { values_[key] = value; }

FilePreferences::FilePreferences(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) {
        ui_log("[Preferences] Ignoring unreadable preferences file %s", path_.c_str());
        return;
    }
    for (const auto& [key, value] : doc.items()) {
        if (value.is_boolean()) {
            values_[key] = value.get<bool>();
        } else if (value.is_number_integer()) {
            values_[key] = value.get<int64_t>();
        }
    }
}

void FilePreferences::set_integer(const std::string& key, int64_t value) {
    MemoryPreferences::set_integer(key, value);
    save();
}

void FilePreferences::set_boolean(const std::string& key, bool value) {
    MemoryPreferences::set_boolean(key, value);
    save();
}

void FilePreferences::save() const {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, value] : values_) {
        if (const auto* b = std::get_if<bool>(&value)) {
            doc[key] = *b;
        } else {
            doc[key] = std::get<int64_t>(value);
        }
    }
    // A crash mid-write must not leave a half file in place of the old one.
    const std::string temp = path_ + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out || !(out << doc.dump(2) << '\n')) {
            ui_log("[Preferences] Cannot write %s", temp.c_str());
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path_, ec);
    if (ec) ui_log("[Preferences] Cannot replace %s: %s", path_.c_str(), ec.message().c_str());
}

}  // namespace vantrel::app
