#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/ui/cloud_scene_bridge.h"

namespace vantrel::app {

// The catalogue browser sheet without its drawing: the sheet's own values,
// its three actions and what its body shows. Each action runs as a task on
// the main queue that holds the model, so a closed sheet's task still ends
// and, for a download, still hands the file on. Main thread only.
class CloudSceneViewModel : public std::enable_shared_from_this<CloudSceneViewModel> {
public:
    using FileDownloaded = std::function<void(const std::vector<uint8_t>& bytes, const std::string& name)>;
    using Dismiss = std::function<void()>;

    // What the body shows; before this sheet's first search, neither
    // results nor "No results found.".
    enum class Body { progress, files, notSearched, noResults, results };

    static std::shared_ptr<CloudSceneViewModel> create(CloudSceneBridge& bridge, IMainQueue& main_queue,
                                                       FileDownloaded onFileDownloaded, Dismiss onDismiss);

    // Searches for the field's text as it reads when the task runs.
    void performSearch();
    void selectItem(const CloudSceneItem& item);
    void downloadFile(const CloudSceneFile& file, const CloudSceneItem& item);
    // "← Back to Results": the results show again; the file list is kept.
    void backToResults() { selectedItem.reset(); }
    // "Close": asks the owner to close the sheet; nothing is cancelled.
    void close() const;

    Body body() const;
    // Disabled for an empty field (blanks count as text) and while busy.
    bool searchEnabled() const;
    // "Files for " and the hit's title.
    std::string filesHeader() const;
    // The size in decimal without grouping, then " bytes".
    static std::string sizeLabel(int64_t size);

    CloudSceneBridge& bridge() const { return bridge_; }

    std::string searchQuery;
    std::vector<CloudSceneItem> items;
    std::optional<CloudSceneItem> selectedItem;
    std::vector<CloudSceneFile> files;
    // A search of this sheet has succeeded.
    bool searched = false;

private:
    CloudSceneViewModel(CloudSceneBridge& bridge, IMainQueue& main_queue, FileDownloaded onFileDownloaded,
                        Dismiss onDismiss);

    CloudSceneBridge& bridge_;
    IMainQueue& main_queue_;
    FileDownloaded onFileDownloaded_;
    Dismiss onDismiss_;
};

}  // namespace vantrel::app
