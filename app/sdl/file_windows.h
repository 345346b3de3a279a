#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/assets_browser.h"
#include "app/document_picker.h"
#include "app/program_library.h"
#include "app/sdl/imgui_elements.h"
#include "app/sdl/overlay_window.h"

namespace vantrel::app {

// Each draws its view-model as a window over the whole picture, inside an
// ImGui frame; a click goes to the view-model as a tap would.
void drawAssetsBrowser(AssetsBrowserViewController& browser, DrawnElements* drawn = nullptr);
void drawDocumentPicker(DocumentPicker& picker, DrawnElements* drawn = nullptr);

// The file windows the app shows over the picture: the program library (its
// presenter decides when) and a document picker while one is presented.
class FileSheets final : public OverlayWindow {
public:
    // `font`: the app's body font the windows are drawn in (none: the
    // context's default).
    explicit FileSheets(ProgramLibraryPresenter& library, ImFont* font = nullptr) : library_(library), font_(font) {}

    // Shows a picker made by createDocumentPicker until it is dismissed
    // (by its delegate, as the library's delegate dismisses the library).
    void presentDocumentPicker(std::unique_ptr<DocumentPicker> picker) { picker_ = std::move(picker); }
    void dismissDocumentPicker() { pickerDismissed_ = true; }

    // Whether a window is up: the picture then gets no keyboard input.
    bool active() const override { return library_.presented() || picker_; }
    void draw();
    const std::vector<SheetElement>& elements() const override { return drawn_.elements; }
    bool press(const std::string& text) override;
    // Escape: the picker (drawn over the library) is cancelled, else the
    // library is closed.
    void escape() override;
    // After the frame: dismissed windows go, and what waits for that runs.
    void afterFrame();

private:
    ProgramLibraryPresenter& library_;
    ImFont* font_;
    std::unique_ptr<DocumentPicker> picker_;
    bool pickerDismissed_ = false;
    DrawnElements drawn_;
};

}  // namespace vantrel::app
