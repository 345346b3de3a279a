#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/sdl/imgui_elements.h"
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

    // The fonts the sheet draws with (none: the context's default): the
    // body text and the title. The body font must carry the arrows and
    // symbols of the sheet's own texts ("\u2190 Back to Results").
    struct Fonts {
        ImFont* body = nullptr;
        ImFont* headline = nullptr;
    };
    void setFonts(Fonts fonts) { fonts_ = fonts; }
    const Fonts& fonts() const { return fonts_; }

    CloudSceneViewModel& model() { return *model_; }
    // What the last draw showed, in drawing order.
    const std::vector<SheetElement>& elements() const { return drawn_.elements; }
    // As a click on the first enabled element of the last draw with that
    // text; false when there is none.
    bool press(const std::string& text) { return drawn_.press(text); }
    // As typing into the search field.
    void type(const std::string& text) { model_->searchQuery += text; }

private:
    void note(const char* kind, std::string text, std::function<void()> press = nullptr, std::string detail = {},
              bool enabled = true);
    void drawWindow();
    void drawBody();

    std::shared_ptr<CloudSceneViewModel> model_;
    DrawnElements drawn_;
    // What a click of this frame chose, run after the drawing.
    std::function<void()> pending_;
    Fonts fonts_;
};

}  // namespace vantrel::app
