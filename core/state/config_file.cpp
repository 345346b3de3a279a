/*
 * Builds the configuration envelope and writes it as "cfg/<stem>.cfg" below a base folder.
 * save_cfg derives the folder and a cleaned-up stem, serializes the steps inside the envelope, and
 * hands the bytes to image_file_io::write_own_file with the base and a relative name. Creating the
 * folder and refusing links happen inside that call.
 */
#include "core/state/config_file.h"

#include <span>

#include "core/common/image_file_io.h"

namespace cfg {

namespace {

constexpr char kFolderName[] = "cfg";
constexpr char kExtension[] = ".cfg";
constexpr char kTimebase[] = "emulated";
constexpr char kVersion[] = "1.0";

}  // namespace

nlohmann::json envelope(nlohmann::json steps) {
    return nlohmann::json{{"steps", std::move(steps)}, {"timebase", kTimebase}, {"version", kVersion}};
}

std::string cfg_directory(const std::string& base) {
    if (base.empty()) return std::string();
    return base.back() == '/' ? base + kFolderName : base + "/" + kFolderName;
}

std::string file_stem(const std::string& name) {
    std::string stem;
    stem.reserve(name.size());
    for (const char c : name) {
        if (c == '/' || c == '\\' || c == '\0') continue;
        // Dots are dropped only while the stem is still empty, so every leading dot goes: "..x"
        // becomes "x" and ".." becomes empty. A dot after the first kept character stays, as in
        // "a.b".
        if (c == '.' && stem.empty()) continue;
        stem += c;
    }
    return stem;
}

bool save_cfg(const std::string& base, const std::string& name, const std::vector<nlohmann::json>& steps,
              std::string* written_path, std::string* reason) {
    const std::string folder = cfg_directory(base);
    if (folder.empty()) return false;
    const std::string stem = file_stem(name);
    if (stem.empty()) return false;

    std::string text;
    try {
        // A step holding text that is not UTF-8 cannot be printed.
        text = envelope(nlohmann::json(steps)).dump(2);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    // The folder and the file are the base's own: a link at either is
    // refused, never written through.
    const std::string file = stem + kExtension;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (image_file_io::write_own_file(base, std::string(kFolderName) + "/" + file,
                                      std::span<const uint8_t>(bytes, text.size()), reason) !=
        image_file_io::WriteResult::Ok) {
        return false;
    }
    // The reported path is built from cfg_directory, so a base "dir/" gives "dir/cfg/x.cfg" with
    // no doubled slash.
    const std::string path = folder + "/" + file;
    if (written_path) *written_path = path;
    return true;
}

}  // namespace cfg
