#pragma once

#include <string>

#include "app/about_text.h"
#include "app/icloud_container.h"

namespace vantrel::app {

// The assets tree: where it lives, its folders, the gathering of older
// layouts inside it, and the content the program ships (open replacement
// ROMs, "cfg", "fonts" and the sample files of "bundled"). Nothing in the
// tree is ever overwritten, so every call only adds what is missing.
class ICloudAssets {
public:
    // Folder name of the root inside a cloud container's "Documents".
    static constexpr const char* kRootFolderName = kAppDisplayName;
    // The root's name before the app took its own; a folder of that name is
    // taken over at launch (adoptLegacyRootFolder).
    static constexpr const char* kLegacyRootFolderName = "Commodore 64\u2122 Mirovante";

    // Renames "Documents/<legacy name>" to "Documents/<name>" when only the
    // old one exists, so the user's files keep their place and nothing is
    // copied; with both present the new one is used and the old one is left
    // as it is. Logged under `tag`.
    static void adoptLegacyRootFolder(const std::string& documents, const char* tag);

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
    // The open ROMs, "cfg", "fonts" and "bundled", what is missing of them.
    void copyShippedContent(const std::string& root) const;

    const ICloudContainer& container_;
    std::string localRoot_;
    std::string resources_;
};

}  // namespace vantrel::app
