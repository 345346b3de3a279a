/*
 * Implements the sheet's model. Each action posts a task to the main queue that holds a shared_ptr
 * to the model, and the task calls the bridge with a completion that updates the model's public
 * fields. A failed result is dropped and nothing changes. body() works out what the sheet shows
 * from the bridge's busy state and these fields, in a fixed order of priority.
 */
#include "web/ui/cloud_scene_view_model.h"

#include "platform/common/main_queue.h"

namespace vantrel::app {

std::shared_ptr<CloudSceneViewModel> CloudSceneViewModel::create(CloudSceneBridge& bridge, IMainQueue& main_queue,
                                                                 FileDownloaded onFileDownloaded,
                                                                 Dismiss onDismiss) {
    // new is used instead of make_shared because the constructor is private.
    return std::shared_ptr<CloudSceneViewModel>(
        new CloudSceneViewModel(bridge, main_queue, std::move(onFileDownloaded), std::move(onDismiss)));
}

CloudSceneViewModel::CloudSceneViewModel(CloudSceneBridge& bridge, IMainQueue& main_queue,
                                         FileDownloaded onFileDownloaded, Dismiss onDismiss)
    : bridge_(bridge),
      main_queue_(main_queue),
      onFileDownloaded_(std::move(onFileDownloaded)),
      onDismiss_(std::move(onDismiss)) {}

void CloudSceneViewModel::performSearch() {
    main_queue_.post([self = shared_from_this()] {
        // The query is read when the task runs, not when the button was clicked.
        self->bridge_.searchGames(self->searchQuery, [self](CloudSceneResult<std::vector<CloudSceneItem>> result) {
            if (!result.ok()) return;
            self->items = std::move(result.value());
            self->searched = true;
            // A successful search clears the selection, so the new results show instead of an old
            // file list.
            self->selectedItem.reset();
        });
    });
}

void CloudSceneViewModel::selectItem(const CloudSceneItem& item) {
    main_queue_.post([self = shared_from_this(), item] {
        self->bridge_.fetchFiles(item.id, [self, item](CloudSceneResult<std::vector<CloudSceneFile>> result) {
            if (!result.ok()) return;
            self->files = std::move(result.value());
            // The selection is set only on success, so a failed fetch leaves the results in view.
            self->selectedItem = item;
        });
    });
}

void CloudSceneViewModel::downloadFile(const CloudSceneFile& file, const CloudSceneItem& item) {
    // Only the file name and item id are captured for the task.
    main_queue_.post([self = shared_from_this(), name = file.name, id = item.id] {
        self->bridge_.downloadFile(id, name, [self, name](CloudSceneResult<std::vector<uint8_t>> result) {
            if (!result.ok()) return;
            if (self->onFileDownloaded_) self->onFileDownloaded_(result.value(), name);
            // The sheet is dismissed only after a successful download; a failure leaves it open.
            self->close();
        });
    });
}

void CloudSceneViewModel::close() const {
    if (onDismiss_) onDismiss_();
}

CloudSceneViewModel::Body CloudSceneViewModel::body() const {
    // Busy comes first, so the progress bar shows even while an item is selected.
    if (bridge_.isBusy()) return Body::progress;
    if (selectedItem) return Body::files;
    if (!items.empty()) return Body::results;
    return searched ? Body::noResults : Body::notSearched;
}

bool CloudSceneViewModel::searchEnabled() const { return !searchQuery.empty() && !bridge_.isBusy(); }

std::string CloudSceneViewModel::filesHeader() const {
    return "Files for " + (selectedItem ? selectedItem->title : std::string());
}

// For example, 1536 becomes "1536 bytes".
std::string CloudSceneViewModel::sizeLabel(int64_t size) { return std::to_string(size) + " bytes"; }

}  // namespace vantrel::app
