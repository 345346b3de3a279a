/*
 * Browses one host folder at a time for a picker: `list` is the only step that changes the shown
 * folder, its entries, the selection and the listing error, and every navigation (construction,
 * show-all toggle, opening, going up, activating a folder) goes through it. Entries are folders
 * first, then files, each group sorted by name key, with dot-named entries hidden. A file entry
 * becomes the selection, which "Open" hands to the delegate if it is still alive.
 */
#include "app/document_picker.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/name_order.h"

namespace fs = std::filesystem;

namespace vantrel::app {

namespace {

std::string home_folder() {
    const char* home = std::getenv("HOME");
    // An unset or relative HOME falls back to the root folder.
    return home && home[0] == '/' ? std::string(home) : std::string("/");
}

}  // namespace

DocumentPicker::DocumentPicker(std::vector<std::string> contentTypes, std::optional<std::string> startFolder)
    : contentTypes_(std::move(contentTypes)) {
    // If the home folder cannot be listed either, the directory stays empty and listingError holds
    // the cause.
    if (!startFolder || !list(*startFolder)) list(home_folder());
}

bool DocumentPicker::canShowAllFiles() const {
    return std::find(contentTypes_.begin(), contentTypes_.end(), "*") != contentTypes_.end();
}

void DocumentPicker::setShowsAllFiles(bool all) {
    // Show-all is only kept when "*" is among the content types; otherwise it is forced off.
    showAll_ = all && canShowAllFiles();
    list(directory_);
}

bool DocumentPicker::openFolder(const std::string& folder) { return list(folder); }

void DocumentPicker::goUp() {
    const fs::path parent = fs::path(directory_).parent_path();
    // The root's parent is itself, so going up from "/" does nothing.
    if (!parent.empty() && parent != fs::path(directory_)) list(parent.string());
}

void DocumentPicker::activate(size_t index) {
    if (index >= entries_.size()) return;
    // A copy, since listing the folder replaces entries_ while the path is still in use.
    const Entry entry = entries_[index];
    if (entry.isDirectory) {
        list(entry.path);
    } else {
        selection_ = entry.path;
    }
}

void DocumentPicker::openTapped() {
    if (!selection_) return;
    if (const auto d = delegate.lock()) d->documentPicker(*this, {*selection_});
}

void DocumentPicker::cancelTapped() {
    if (const auto d = delegate.lock()) d->documentPickerWasCancelled(*this);
}

bool DocumentPicker::list(const std::string& folder) {
    std::vector<Entry> folders;
    std::vector<Entry> files;
    std::error_code ec;
    // A failed open or step ends the loop with `ec` set.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        Entry entry;
        entry.path = it->path().string();
        entry.name = it->path().filename().string();
        if (entry.name.empty() || entry.name[0] == '.') continue;
        std::error_code type_ec;
        // An entry whose type cannot be read is treated as a file.
        entry.isDirectory = it->is_directory(type_ec);
        if (entry.isDirectory) {
            folders.push_back(std::move(entry));
            continue;
        }
        // Matching ignores case: "GAME.PRG" matches "prg"; a name without an extension never
        // matches.
        const std::string extension = lowercasedName(pathExtension(entry.name));
        entry.supported = !extension.empty() &&
                          std::find(contentTypes_.begin(), contentTypes_.end(), extension) != contentTypes_.end();
        if (entry.supported || showAll_) files.push_back(std::move(entry));
    }
    // On failure the previous folder, entries and selection stay as they were.
    if (ec) {
        listingError_ = ec.message();
        return false;
    }
    const auto by_name = [](const Entry& a, const Entry& b) { return nameSortKey(a.name) < nameSortKey(b.name); };
    std::stable_sort(folders.begin(), folders.end(), by_name);
    std::stable_sort(files.begin(), files.end(), by_name);
    folders.insert(folders.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    entries_ = std::move(folders);
    std::string normalized = fs::path(folder).lexically_normal().string();
    // "/home/u/" becomes "/home/u"; "/" stays.
    if (normalized.size() > 1 && normalized.back() == '/') normalized.pop_back();
    // A selection belongs to the folder it was made in.
    if (normalized != directory_) selection_.reset();
    directory_ = std::move(normalized);
    listingError_.clear();
    return true;
}

}  // namespace vantrel::app
