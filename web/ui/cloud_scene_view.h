#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/sheet_element.h"
#include "web/ui/cloud_scene_view_model.h"

namespace vantrel::app {

// The catalogue browser sheet, drawn with Dear ImGui over CloudSceneViewModel.
// The owner (the menu's catalogue dialog) makes it with its two callbacks,
// calls draw once per frame between ImGui::NewFrame and ImGui::Render while it
// is shown, and closes it when onDismiss asks. Texts from the catalogues are
// drawn verbatim, never as labels or format strings.
class CloudSceneView {
public:
    // Over the shared catalogue model and main queue.
    CloudSceneView(CloudSceneViewModel::FileDownloaded onFileDownloaded, CloudSceneViewModel::Dismiss onDismiss);
    CloudSceneView(CloudSceneBridge& bridge, IMainQueue& main_queue,
                   CloudSceneViewModel::FileDownloaded onFileDownloaded, CloudSceneViewModel::Dismiss onDismiss);

    void draw();

    CloudSceneViewModel& model() { return *model_; }
    // What the last draw showed, in drawing order.
    const std::vector<SheetElement>& elements() const { return elements_; }

private:
    void note(const char* kind, std::string text, std::string detail = {}, bool enabled = true);
    void drawBody();

    std::shared_ptr<CloudSceneViewModel> model_;
    std::vector<SheetElement> elements_;
};

}  // namespace vantrel::app
