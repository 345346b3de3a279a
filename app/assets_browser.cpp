/*
 * Runs a folder-by-folder file picker rooted at one directory. It lists the current folder,
 * filters and sorts the entries, builds a cell per table row, and answers a row tap by going up,
 * entering a folder or passing a file to a weakly held delegate. currentURL_ and entries_ are the
 * shared state, and each move sets the path first, then the title, then reloads the listing. An
 * optional cloud container marks files that are not yet local and starts their download when one
 * is picked.
 */
#include "app/assets_browser.h"

#include <filesystem>

#include "app/name_order.h"
#include "platform/apple/platform_log.h"

namespace fs = std::filesystem;
using vantrel::apple::system_log;

namespace vantrel::app {

namespace {

// A lone "/" is kept. Stripping trailing slashes lets the currentURL_ == rootURL_ tests work
// whichever form the caller passed.
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Only a to z change, so a d64 file shows "D64" in the detail column and other bytes pass through
// unchanged.
std::string uppercase_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return s;
}

}  // namespace

AssetsBrowserViewController::AssetsBrowserViewController(std::string rootURL, std::optional<std::string> startURL,
                                                         const std::vector<std::string>& visibleRootDirectories,
                                                         ICloudContainer* container)
    : rootURL_(without_trailing_slash(std::move(rootURL))),
      currentURL_(startURL ? without_trailing_slash(*startURL) : rootURL_),
      allowedExtensions_{"prg", "p00", "bas", "d64", "d71", "d81", "g64", "crt", "bin",
                         "tap", "t64", "sid", "psid", "rsid", "tcrt", "zip", "7z", "rar",
                         "tar", "gz", "tgz", "bz2", "tbz2", "xz", "txz"},
      container_(container) {
    // Names are stored lowercased so that the top-level filter in loadEntries ignores case.
    for (const std::string& name : visibleRootDirectories) visibleRootDirectories_.insert(lowercasedName(name));
}

void AssetsBrowserViewController::viewDidLoad() {
    setTitle();
    loadEntries();
}

void AssetsBrowserViewController::setTitle() {
    title_ = currentURL_ == rootURL_ ? kRootTitle : lastPathComponent(currentURL_);
}

std::optional<bool> AssetsBrowserViewController::isDirectory(const std::string& path) const {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A status error or a missing path gives no answer, which callers read as not a folder through
    // value_or(false).
    if (ec && status.type() != fs::file_type::not_found) return std::nullopt;
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    return status.type() == fs::file_type::directory;
}

bool AssetsBrowserViewController::notDownloaded(const std::string& path) const {
    if (!container_) return false;
    const auto status = container_->downloadingStatus(path);
    // Only an explicit not-downloaded status counts. Without a container or a status, the file is
    // treated as local.
    return status && *status == UbiquitousDownloadingStatus::notDownloaded;
}

void AssetsBrowserViewController::loadEntries() {
    std::vector<std::string> listed;
    std::error_code ec;
    // Iteration stops at the first error, and names starting with a dot are skipped.
    for (fs::directory_iterator it(currentURL_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.') listed.push_back(it->path().string());
    }
    // On failure entries_ is left as it was, so the previous listing stays on screen.
    if (ec) {
        system_log("[AssetsBrowser] Failed to read directory %s: %s", currentURL_.c_str(), ec.message().c_str());
        return;
    }
    sortByName(listed);
    const bool at_root = currentURL_ == rootURL_;
    std::vector<std::string> kept;
    for (const std::string& path : listed) {
        const std::string name = lastPathComponent(path);
        if (isDirectory(path).value_or(false)) {
            // At the root, a folder passes only if its lowercased name was allowed, or if no names
            // were given at all. Below the root, every folder passes.
            if (!at_root || visibleRootDirectories_.empty() || visibleRootDirectories_.count(lowercasedName(name))) {
                kept.push_back(path);
            }
        } else if (allowedExtensions_.count(lowercasedName(pathExtension(name)))) {
            kept.push_back(path);
        }
    }
    entries_ = std::move(kept);
}

size_t AssetsBrowserViewController::numberOfRows() const { return entries_.size() + (hasUpRow() ? 1 : 0); }

AssetsBrowserCell AssetsBrowserViewController::cellForRow(size_t row) const {
    AssetsBrowserCell cell;
    // Row 0 is the ".." row whenever the current folder is not the root, and every other row then
    // shifts down by one.
    if (hasUpRow() && row == 0) {
        cell.text = "..";
        cell.detail = "Up";
        cell.image = "arrow.up.left";
        return cell;
    }
    const size_t index = hasUpRow() ? row - 1 : row;
    // A row past the end gives an empty cell rather than failing.
    if (index >= entries_.size()) return cell;
    const std::string& entry = entries_[index];
    cell.text = lastPathComponent(entry);
    const bool folder = isDirectory(entry).value_or(false);
    cell.detail = folder ? "Folder" : uppercase_ascii(pathExtension(entry));
    cell.image = folder ? "folder" : "doc";
    cell.cloudMark = notDownloaded(entry);
    return cell;
}

void AssetsBrowserViewController::didSelectRow(size_t row) {
    if (row >= numberOfRows()) return;
    if (hasUpRow() && row == 0) {
        // Going up replaces the path with its parent, then updates the title and listing in the
        // same order as entering a folder.
        currentURL_ = fs::path(currentURL_).parent_path().string();
        setTitle();
        loadEntries();
        return;
    }
    const std::string entry = entries_[hasUpRow() ? row - 1 : row];
    if (isDirectory(entry).value_or(false)) {
        currentURL_ = entry;
        setTitle();
        loadEntries();
        return;
    }
    // A cloud file is asked to download before the pick is reported. A failed start is only
    // logged, and the delegate still receives the path.
    if (notDownloaded(entry)) {
        std::string error;
        if (!container_->startDownloading(entry, &error)) {
            system_log("[AssetsBrowser] Failed to start download %s: %s", entry.c_str(), error.c_str());
        }
    }
    // The delegate must dismiss the browser. If the delegate is already gone, the pick is dropped.
    if (const auto d = delegate.lock()) d->assetsBrowser(*this, entry);
}

void AssetsBrowserViewController::closeTapped() {
    if (const auto d = delegate.lock()) d->assetsBrowserDidCancel(*this);
}

}  // namespace vantrel::app
