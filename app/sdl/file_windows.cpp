/*
 * Draws the program library browser and the document picker as full-window ImGui sheets, rebuilt
 * each frame from their view-models. Rows come from symbol_row, and its icons from draw_symbol.
 * Each draw function records clicks while drawing and calls the view-model only after ImGui::End.
 * When given a DrawnElements, it also notes each button, toggle and visible row, with a callback
 * that does what a click would. FileSheets draws whatever is presented, the picker after the
 * library, and destroys a dismissed picker only in afterFrame().
 */
#include "app/sdl/file_windows.h"

#include <imgui.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "app/sdl/imgui_elements.h"

namespace vantrel::app {

namespace {

const ImU32 kIconColour = IM_COL32(120, 170, 255, 255);
const ImU32 kDetailColour = IM_COL32(150, 150, 150, 255);

// Small line drawings standing for the symbols a row names.
void draw_symbol(ImDrawList* d, ImVec2 at, float s, const std::string& symbol, ImU32 colour) {
    // The drawings use a 12-unit grid scaled by t; for example, s = 24 gives 2 px per unit.
    const float t = s / 12.0f;
    auto p = [&](float x, float y) { return ImVec2(at.x + x * t, at.y + y * t); };
    // Any other symbol name draws nothing.
    if (symbol == "folder") {
        d->AddRectFilled(p(1, 3), p(5, 5), colour, t);
        d->AddRectFilled(p(1, 4), p(11, 10), colour, t);
    } else if (symbol == "doc") {
        // std::data of the braced list gives AddPolyline the five points. The closed outline and
        // the two lines after it make the folded corner.
        d->AddPolyline(std::data({p(3, 1), p(7, 1), p(10, 4), p(10, 11), p(3, 11)}), 5, colour, ImDrawFlags_Closed, t);
        d->AddLine(p(7, 1), p(7, 4), colour, t);
        d->AddLine(p(7, 4), p(10, 4), colour, t);
    } else if (symbol == "arrow.up.left") {
        d->AddLine(p(10, 10), p(2, 2), colour, 1.5f * t);
        d->AddLine(p(2, 2), p(7, 2), colour, 1.5f * t);
        d->AddLine(p(2, 2), p(2, 7), colour, 1.5f * t);
    } else if (symbol == "icloud.and.arrow.down") {
        d->AddCircle(p(4.5f, 5), 2.5f * t, colour, 12, t);
        d->AddCircle(p(7.5f, 4.5f), 3.0f * t, colour, 12, t);
        d->AddLine(p(6, 6), p(6, 11.5f), colour, t);
        d->AddTriangleFilled(p(4, 9.5f), p(8, 9.5f), p(6, 11.5f), colour);
    }
}

// What a click on a row was. The second click of a double-click belongs to
// the row its first click chose, whatever lies under the pointer now: after
// a folder's first click another listing stands there. It is never a click
// on a row of its own.
enum class RowClick { none, first, second };

// A two-line row (text, detail) with a symbol in front and an optional
// accessory behind; names are drawn as text, never as format strings or
// labels.
RowClick symbol_row(int id, const std::string& symbol, const std::string& text, const std::string& detail,
                    bool selected, const char* accessory) {
    // The ID is the row index, so rows with equal names stay distinct widgets.
    ImGui::PushID(id);
    const float line = ImGui::GetTextLineHeight();
    // For example, with a 15 px line: 21 px for a row without detail, 38 px with detail.
    const float height = detail.empty() ? line + 6.0f : 2.0f * line + 8.0f;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // Width 0 spans the window. AllowDoubleClick makes the double-click's second click report as a
    // click too.
    const bool clicked = ImGui::Selectable("##row", selected, ImGuiSelectableFlags_AllowDoubleClick,
                                           ImVec2(0.0f, height));
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImDrawList* d = ImGui::GetWindowDrawList();
    const float icon = line * 1.2f;
    draw_symbol(d, ImVec2(top.x + 4.0f, top.y + (height - icon) * 0.5f), icon, symbol, kIconColour);
    // Text starts after the 4 px inset, the icon and an 8 px gap.
    const float text_x = top.x + icon + 12.0f;
    d->AddText(ImVec2(text_x, top.y + 3.0f), ImGui::GetColorU32(ImGuiCol_Text), text.c_str(),
               text.c_str() + text.size());
    if (!detail.empty()) {
        d->AddText(ImVec2(text_x, top.y + line + 5.0f), kDetailColour, detail.c_str(), detail.c_str() + detail.size());
    }
    if (accessory) {
        // The content region's right edge in screen x, less the icon and 8 px.
        const float right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x - icon - 8.0f;
        draw_symbol(d, ImVec2(right, top.y + (height - icon) * 0.5f), icon, accessory, kDetailColour);
    }
    ImGui::SetCursorScreenPos(after);
    ImGui::PopID();
    if (!clicked) return RowClick::none;
    // IsMouseDoubleClicked separates a double-click's second click from a single click.
    return ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) ? RowClick::second : RowClick::first;
}

}  // namespace

void drawAssetsBrowser(AssetsBrowserViewController& browser, DrawnElements* drawn) {
    // Paired with the ImGui::End after the row list.
    begin_full_sheet("##program-library");
    if (drawn) drawn->noteWindow(browser.title());
    const bool close = ImGui::Button("Close");
    // Noted callbacks capture the browser by reference, so they must not run once it is gone.
    if (drawn) drawn->note("button", "Close", [&browser] { browser.closeTapped(); });
    header_title(browser.title());
    std::optional<size_t> tapped;
    ImGui::BeginChild("##rows");
    for (size_t row = 0; row < browser.numberOfRows(); ++row) {
        const AssetsBrowserCell cell = browser.cellForRow(row);
        // A tap acts at once, so a double-click's second click has nothing left to do.
        if (symbol_row(int(row), cell.image, cell.text, cell.detail, false,
                       cell.cloudMark ? "icloud.and.arrow.down" : nullptr) == RowClick::first) {
            tapped = row;
        }
        // Only rows ImGui reports visible are noted, so press() cannot reach rows scrolled out of
        // view.
        if (drawn && ImGui::IsItemVisible()) {
            drawn->note("row", cell.text, [&browser, row] { browser.didSelectRow(row); }, cell.detail);
        }
    }
    ImGui::EndChild();
    ImGui::End();
    // Acted on after drawing: a tap may change the listing or end the browser.
    if (close) {
        browser.closeTapped();
    } else if (tapped) {
        browser.didSelectRow(*tapped);
    }
}

void drawDocumentPicker(DocumentPicker& picker, DrawnElements* drawn) {
    begin_full_sheet("##document-picker");
    if (drawn) drawn->noteWindow("Open");
    const bool cancel = ImGui::Button("Cancel");
    if (drawn) drawn->note("button", "Cancel", [&picker] { picker.cancelTapped(); });
    header_title("Open");
    const bool up = ImGui::Button("Up");
    if (drawn) drawn->note("button", "Up", [&picker] { picker.goUp(); });
    ImGui::SameLine();
    const std::string& folder = picker.directoryURL();
    ImGui::TextUnformatted(folder.c_str(), folder.c_str() + folder.size());
    // Holds the checkbox's new value only in a frame where it was clicked.
    std::optional<bool> show_all;
    if (picker.canShowAllFiles()) {
        bool all = picker.showsAllFiles();
        if (ImGui::Checkbox("Show all files", &all)) show_all = all;
        if (drawn) {
            drawn->note("toggle", "Show all files",
                        [&picker] { picker.setShowsAllFiles(!picker.showsAllFiles()); });
            // Gives the toggle element just noted the picker's current state.
            drawn->elements.back().on = picker.showsAllFiles();
        }
    }
    if (!picker.listingError().empty()) {
        const std::string& why = picker.listingError();
        // Passed through %s, so the message is never read as a format.
        ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "%s", why.c_str());
    }
    ImGui::Separator();

    std::optional<size_t> tapped;
    bool open_now = false;
    // The negative height leaves room at the bottom for the separator and the Open button.
    const float footer = ImGui::GetFrameHeightWithSpacing() + 4.0f;
    ImGui::BeginChild("##entries", ImVec2(0.0f, -footer));
    const auto& entries = picker.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const DocumentPicker::Entry& e = entries[i];
        // Only files show as selected, matched by path.
        const bool selected = !e.isDirectory && picker.selection() == e.path;
        // A double-click's second click opens the file its first click chose.
        const RowClick click = symbol_row(int(i), e.isDirectory ? "folder" : "doc", e.name, {}, selected, nullptr);
        if (click == RowClick::first) {
            tapped = i;
        } else if (click == RowClick::second && selected) {
            open_now = true;
        }
        if (drawn && ImGui::IsItemVisible()) drawn->note("row", e.name, [&picker, i] { picker.activate(i); });
    }
    ImGui::EndChild();
    ImGui::Separator();
    const bool has_selection = picker.selection().has_value();
    // Open is greyed out and unclickable until a file is selected.
    if (!has_selection) ImGui::BeginDisabled();
    const bool open = ImGui::Button("Open");
    if (!has_selection) ImGui::EndDisabled();
    if (drawn) drawn->note("button", "Open", [&picker] { picker.openTapped(); }, {}, has_selection);
    ImGui::End();

    // Cancel ends the picker's handling for this frame; any other clicks from the frame are
    // dropped.
    if (cancel) {
        picker.cancelTapped();
        return;
    }
    // The remaining actions run in this order, Open last, so it sees a selection made by a tap in
    // the same frame.
    if (up) picker.goUp();
    if (show_all) picker.setShowsAllFiles(*show_all);
    if (tapped) picker.activate(*tapped);
    if (open || open_now) picker.openTapped();
}

// The picker is drawn after the library, so it lies on top, and both note into the same drawn_.
void FileSheets::draw() {
    drawn_ = DrawnElements{};
    if (font_) ImGui::PushFont(font_);
    if (AssetsBrowserViewController* browser = library_.presented()) drawAssetsBrowser(*browser, &drawn_);
    if (picker_) drawDocumentPicker(*picker_, &drawn_);
    if (font_) ImGui::PopFont();
}

bool FileSheets::press(const std::string& text) { return drawn_.press(text); }

void FileSheets::escape() {
    if (picker_) {
        // A picker already answered waits only for the end of the frame.
        if (!pickerDismissed_) picker_->cancelTapped();
    } else if (AssetsBrowserViewController* browser = library_.presented()) {
        browser->closeTapped();
    }
}

// Must run after the ImGui frame. Dismissal only sets a flag, so a picker dismissed from its own
// callbacks stays alive until here.
void FileSheets::afterFrame() {
    library_.finishDismissal();
    if (pickerDismissed_) {
        pickerDismissed_ = false;
        picker_.reset();
    }
}

}  // namespace vantrel::app
