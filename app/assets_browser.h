#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/icloud_container.h"

namespace vantrel::app {

class AssetsBrowserViewController;

// Receives the browser's outcome on the main thread. The browser never
// closes itself: both operations must dismiss it.
class AssetsBrowserDelegate {
public:
    virtual ~AssetsBrowserDelegate() = default;
    virtual void assetsBrowser(AssetsBrowserViewController& browser, const std::string& file) = 0;
    virtual void assetsBrowserDidCancel(AssetsBrowserViewController& browser) = 0;
};

// One row as the window draws it.
struct AssetsBrowserCell {
    std::string text;
    std::string detail;
    std::string image;  // "arrow.up.left", "folder" or "doc"
    bool cloudMark = false;  // a cloud file not downloaded yet
};

// The program library: one folder of the assets tree at a time, sorted by
// name, with folders and loadable files only; at the top level only the
// given category folders. A folder row opens it, the ".." row goes up, a
// file row goes to the delegate. The window that shows it is a view of this.
class AssetsBrowserViewController {
public:
    static constexpr const char* kRootTitle = "Program Library";

    // `visibleRootDirectories`: folder names allowed at the top level (any
    // case); empty allows every folder. `container` reports cloud files (may
    // be null: no cloud).
    AssetsBrowserViewController(std::string rootURL, std::optional<std::string> startURL,
                                const std::vector<std::string>& visibleRootDirectories,
                                ICloudContainer* container = nullptr);

    // Held weakly: with the delegate gone a pick or a close does nothing.
    std::weak_ptr<AssetsBrowserDelegate> delegate;

    void viewDidLoad();
    const std::string& title() const { return title_; }
    const std::string& rootURL() const { return rootURL_; }
    const std::string& currentURL() const { return currentURL_; }
    const std::vector<std::string>& entries() const { return entries_; }
    const std::set<std::string>& allowedExtensions() const { return allowedExtensions_; }

    // Lists the current folder; an unreadable folder is logged and the
    // listing stays as it was.
    void loadEntries();

    // The table: the entries, after the ".." row below the root.
    size_t numberOfRows() const;
    bool hasUpRow() const { return currentURL_ != rootURL_; }
    // Built afresh each time: a cell reads its entry's state again.
    AssetsBrowserCell cellForRow(size_t row) const;
    void didSelectRow(size_t row);
    void closeTapped();

private:
    void setTitle();
    std::optional<bool> isDirectory(const std::string& path) const;
    bool notDownloaded(const std::string& path) const;

    std::string rootURL_;
    std::string currentURL_;
    std::vector<std::string> entries_;
    std::set<std::string> visibleRootDirectories_;
    std::set<std::string> allowedExtensions_;
    ICloudContainer* container_;
    std::string title_;
};

}  // namespace vantrel::app
