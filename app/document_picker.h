#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {

class DocumentPicker;

// Receives the outcome of a document picker, on the main thread.
class DocumentPickerDelegate {
public:
    virtual ~DocumentPickerDelegate() = default;
    // The chosen files (one: multiple selection is off).
    virtual void documentPicker(DocumentPicker& picker, const std::vector<std::string>& urls) = 0;
    virtual void documentPickerWasCancelled(DocumentPicker& picker) = 0;
};

// A file dialog over the host's folders: it opens a file where it is and
// copies nothing (the one who receives the pick decides that). Folders are
// listed first, then the files whose extension is among the content types;
// "*" among them offers every other file too, on request. Hidden entries
// are not listed.
class DocumentPicker {
public:
    struct Entry {
        std::string path;
        std::string name;
        bool isDirectory = false;
        bool supported = false;  // a file with one of the named extensions
    };

    // `contentTypes`: lower-case extensions, "*" for any file. Without a
    // start folder (or one that cannot be listed) the picker starts in the
    // home folder.
    DocumentPicker(std::vector<std::string> contentTypes, std::optional<std::string> startFolder);

    // Held weakly: a picker whose delegate is gone reports to nobody.
    std::weak_ptr<DocumentPickerDelegate> delegate;
    bool allowsMultipleSelection = false;

    const std::vector<std::string>& contentTypes() const { return contentTypes_; }
    const std::string& directoryURL() const { return directory_; }
    const std::vector<Entry>& entries() const { return entries_; }
    // Why the folder could not be listed; empty when it was.
    const std::string& listingError() const { return listingError_; }

    bool canShowAllFiles() const;
    bool showsAllFiles() const { return showAll_; }
    void setShowsAllFiles(bool all);

    // Shows another folder; false (the folder stays) when it cannot be listed.
    bool openFolder(const std::string& folder);
    void goUp();
    // A folder entry opens it; a file entry becomes the selection.
    void activate(size_t index);
    const std::optional<std::string>& selection() const { return selection_; }

    // "Open": hands the selection to the delegate (nothing without one).
    void openTapped();
    void cancelTapped();

private:
    bool list(const std::string& folder);

    std::vector<std::string> contentTypes_;
    std::string directory_;
    std::vector<Entry> entries_;
    std::string listingError_;
    bool showAll_ = false;
    std::optional<std::string> selection_;
};

}  // namespace vantrel::app
