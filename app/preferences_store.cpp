#include "app/preferences_store.h"

#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_log.h"
#include "core/common/image_file_io.h"

namespace vantrel::app {

namespace {

// Far above the few dozen settings the file holds.
constexpr size_t kMaxFileBytes = 1 << 20;

}  // namespace

std::optional<int64_t> MemoryPreferences::integer(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (const auto* i = std::get_if<int64_t>(&it->second)) return *i;
    if (const auto* b = std::get_if<bool>(&it->second)) return *b ? 1 : 0;
    return std::nullopt;
}

std::optional<bool> MemoryPreferences::boolean(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&it->second)) return *b;
    if (const auto* i = std::get_if<int64_t>(&it->second)) return *i != 0;
    return std::nullopt;
}

std::optional<std::string> MemoryPreferences::text(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (const auto* t = std::get_if<std::string>(&it->second)) return *t;
    return std::nullopt;
}

void MemoryPreferences::set_integer(const std::string& key, int64_t value) { values_[key] = value; }
void MemoryPreferences::set_boolean(const std::string& key, bool value) { values_[key] = value; }
void MemoryPreferences::set_text(const std::string& key, const std::string& value) { values_[key] = value; }

FilePreferences::FilePreferences(std::string path) : path_(std::move(path)) {
    // Only a regular file of the folder's own is read: a pipe or device at
    // the path never blocks the start, and a link is not followed.
    std::vector<uint8_t> bytes;
    std::string refused;
    if (image_file_io::read_own(path_, kMaxFileBytes, bytes, &refused) != image_file_io::ReadResult::Ok) {
        if (!refused.empty()) ui_log("[Preferences] Not read: %s", refused.c_str());
        return;
    }
    const nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) {
        ui_log("[Preferences] Ignoring unreadable preferences file %s", path_.c_str());
        return;
    }
    for (const auto& [key, value] : doc.items()) {
        if (value.is_boolean()) {
            values_[key] = value.get<bool>();
        } else if (value.is_number_integer()) {
            values_[key] = value.get<int64_t>();
        } else if (value.is_string()) {
            values_[key] = value.get<std::string>();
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

void FilePreferences::set_text(const std::string& key, const std::string& value) {
    MemoryPreferences::set_text(key, value);
    save();
}

void FilePreferences::save() const {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, value] : values_) {
        // A structured binding is captured by a name of its own: clang before
        // 16 takes no binding in a capture.
        std::visit([&doc, &name = key](const auto& v) { doc[name] = v; }, value);
    }
    // Written whole beside the file before it takes its place: a crash
    // leaves the old settings. Only a regular file in the data folder is
    // replaced: a link there is refused, never written through, and no
    // device at the path is opened. A text that is not UTF-8 is kept with its
    // faulty bytes replaced, not lost with every other setting.
    const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
    const std::filesystem::path path(path_);
    std::string reason;
    if (image_file_io::write_own_file(path.parent_path().string(), path.filename().string(),
                                      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                      &reason) != image_file_io::WriteResult::Ok) {
        ui_log("[Preferences] Cannot write %s: %s", path_.c_str(), reason.c_str());
        const bool news = reason != write_refusal_;
        write_refusal_ = reason;
        if (news && write_failed_) write_failed_(reason);
    } else {
        write_refusal_.clear();
    }
}

}  // namespace vantrel::app
