#pragma once

#include <string>

#include "app/icloud_container.h"

namespace vantrel::app {

// The assets tree: where it lives, its folders, the gathering of older
// layouts inside it, and the content the program ships (open replacement
// ROMs, "cfg", "fonts" and the sample files of "bundled"). Nothing in the
// tree is ever overwritten, so every call only adds what is missing.
class ICloudAssets {
public:
    // Folder name of the root inside a cloud container's "Documents".
    static constexpr const char* kRootFolderName = "Commodore 64\u2122 Mirovante";

    // `localRoot` is the private data folder, the root when no cloud
    // container resolves; `resources` the shipped resources (may be empty).
    ICloudAssets(const ICloudContainer& container, std::string localRoot, std::string resources)
        : container_(container), localRoot_(std::move(localRoot)), resources_(std::move(resources)) {}

    // The root; nothing is created.
    std::string assetsRootURL() const;
    // Makes the tree, gathers older folders, copies the shipped content and
    // returns the root. Failures are logged and the work goes on.
    std::string ensureAssetsLayout() const;

    // The tree's folder for a kind of file, by extension ("imports" for
    // anything unknown); the file system is not looked at.
    static std::string preferredSubdirectory(const std::string& path);

private:
    void migrateLegacyDirectories(const std::string& root) const;
    void copyBundledOpenRomsIfNeeded(const std::string& root) const;
    void copyBundledFolderIfNeeded(const std::string& folder, const std::string& root) const;
    void copyBundledPlayableAssetsIfNeeded(const std::string& root) const;

    const ICloudContainer& container_;
    std::string localRoot_;
    std::string resources_;
};

}  // namespace vantrel::app
