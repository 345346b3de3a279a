#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/assets_browser.h"
#include "app/document_picker.h"
#include "app/program_library.h"
#include "app/sheet_element.h"

namespace vantrel::app {

// What a drawn window showed, each element with what pressing it does (the
// same as a click), for remote inspection.
struct DrawnElements {
    std::vector<SheetElement> elements;
    std::vector<std::function<void()>> presses;
    void note(const char* kind, std::string text, std::function<void()> press, std::string detail = {},
              bool enabled = true);
    // Presses the first enabled element with that text; false when there is
    // none. The press may end the window: it runs on a copy, and the list is
    // empty until the next drawing.
    bool press(const std::string& text);
};

// Each draws its view-model as a window over the whole picture, inside an
// ImGui frame; a click goes to the view-model as a tap would.
void drawAssetsBrowser(AssetsBrowserViewController& browser, DrawnElements* drawn = nullptr);
void drawDocumentPicker(DocumentPicker& picker, DrawnElements* drawn = nullptr);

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
    // The elements of the last drawing, and a press on the first enabled
    // one with that text (false when there is none).
    const std::vector<SheetElement>& elements() const { return drawn_.elements; }
    bool press(const std::string& text);
    // After the frame: dismissed windows go, and what waits for that runs.
    void afterFrame();

private:
    ProgramLibraryPresenter& library_;
    std::unique_ptr<DocumentPicker> picker_;
    bool pickerDismissed_ = false;
    DrawnElements drawn_;
};

}  // namespace vantrel::app
