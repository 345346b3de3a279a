#pragma once

#include <memory>

#include "app/assets_browser.h"
#include "app/document_picker.h"
#include "app/program_library.h"

namespace vantrel::app {

// Each draws its view-model as a window over the whole picture, inside an
// ImGui frame; a click goes to the view-model as a tap would.
void drawAssetsBrowser(AssetsBrowserViewController& browser);
void drawDocumentPicker(DocumentPicker& picker);

// The file windows the app shows over the picture: the program library (its
// presenter decides when) and a document picker while one is presented.
class FileSheets {
public:
    explicit FileSheets(ProgramLibraryPresenter& library) : library_(library) {}

    // Shows a picker made by createDocumentPicker until it is dismissed
    // (by its delegate, as the library's delegate dismisses the library).
    void presentDocumentPicker(std::unique_ptr<DocumentPicker> picker) { picker_ = std::move(picker); }
    void dismissDocumentPicker() { pickerDismissed_ = true; }

    // Whether a window is up: the picture then gets no keyboard input.
    bool active() const { return library_.presented() || picker_; }
    void draw();
    // After the frame: dismissed windows go, and what waits for that runs.
    void afterFrame();

private:
    ProgramLibraryPresenter& library_;
    std::unique_ptr<DocumentPicker> picker_;
    bool pickerDismissed_ = false;
};

}  // namespace vantrel::app
