/*
 * Draws the catalogue browser sheet each frame with Dear ImGui from the view model's state, and
 * records what it drew. draw resets the record, then draws a centred, fixed-size window: the
 * title, any bridge error, the search row, a body picked by the model's body(), and Close. A click
 * only stores its action in pending_, and draw runs that action once the whole window is drawn.
 * Each action holds a shared_ptr to the model, so it stays valid after the frame. Catalogue texts
 * go through verbatim_row and text_in, which add them to the draw list as plain text, so "##" or
 * "%" inside them means nothing.
 */
#include "web/ui/cloud_scene_view.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>

#include "app/sdl/imgui_elements.h"
#include "platform/common/main_queue.h"

namespace vantrel::app {

namespace {

// The sheet is 60% of the display's width and 80% of its height, never smaller than these; a
// 1280x720 display gives 768x576, a 500x300 one gives 400x300.
constexpr float kMinWidth = 400.0f;
constexpr float kMinHeight = 300.0f;
// Used only when no headline font is set, as a window font scale that is reset to 1 right after
// the title.
constexpr float kHeadlineScale = 1.3f;
const ImVec4 kErrorColour(1.0f, 0.3f, 0.3f, 1.0f);

constexpr const char* kTitle = "Cloud Scene Browser";
constexpr const char* kPlaceholder = "Search games...";
constexpr const char* kSearch = "Search";
constexpr const char* kCancel = "Cancel";
constexpr const char* kBack = "\xE2\x86\x90 Back to Results";
constexpr const char* kSearchResults = "Search Results";
constexpr const char* kNoResults = "No results found.";
constexpr const char* kClose = "Close";

float text_width(const std::string& text) {
    // Measured as drawn: a "##" inside a catalogue text is ordinary text.
    return ImGui::CalcTextSize(text.data(), text.data() + text.size(), false).x;
}

// Leaves the cursor where a centred item of that width starts.
void centre_next(float width) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // When the item is wider than the room left, the cursor stays put; with 300 free and width 100
    // it moves right by 100.
    if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5f);
}

float button_width(const char* label) {
    // The width ImGui::Button gives this label by default: the text plus the frame padding on both
    // sides.
    return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

void text_in(ImU32 colour, ImVec2 pos, const std::string& text, const ImVec4& clip, float wrap = 0.0f) {
    // Draws at a screen position, clipped to the rectangle; a wrap of 0 means no wrapping.
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), pos, colour, text.data(),
                                        text.data() + text.size(), wrap, &clip);
}

// A full-width list row whose texts come from a catalogue: drawn as text,
// never read as a label. The texts stay inside the list's content area: the
// format and size at the right of the first line, the left text wrapped over
// as many lines as it needs in the room they leave.
bool verbatim_row(int index, const std::string& left, const std::string& format = {},
                  const std::string& size = {}) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float content_left = ImGui::GetCursorScreenPos().x;
    const float content_right = content_left + ImGui::GetContentRegionAvail().x;
    const float gap = style.ItemSpacing.x;
    const float pad = style.FramePadding.x;
    // The right block is the size, plus the format with a gap before the size when both are
    // present.
    float right_width = 0.0f;
    if (!size.empty()) right_width += text_width(size);
    if (!format.empty()) right_width += text_width(format) + (size.empty() ? 0.0f : gap);
    // Example: content 500 wide, padding 4, right block 120, gap 8 leaves 500 - 8 - 128 = 364 for
    // the left text; the width is never less than 1.
    const float left_width = std::max(1.0f, content_right - content_left - 2.0f * pad -
                                                (right_width > 0.0f ? right_width + gap : 0.0f));
    // The row is as tall as the left text wrapped at left_width, and at least one line tall, so an
    // empty title still gives a clickable row.
    const float height = std::max(ImGui::GetTextLineHeight(),
                                  ImGui::CalcTextSize(left.data(), left.data() + left.size(), false, left_width).y);
    // The index keeps the "##row" IDs apart within one list.
    ImGui::PushID(index);
    // The label is empty, so the selectable only supplies the full-width hit area and highlight;
    // the texts are drawn over it afterwards.
    const bool pressed = ImGui::Selectable("##row", false, ImGuiSelectableFlags_None, ImVec2(0.0f, height));
    ImGui::PopID();
    // The texts are placed from the rect where the selectable actually landed, so they follow
    // scrolling.
    const float top = ImGui::GetItemRectMin().y;
    // Clipped to the content width and this row's height, so long texts never spill onto
    // neighbouring rows.
    const ImVec4 clip(content_left, top, content_right, top + height);
    const ImU32 primary = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 secondary = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    // Laid out right to left: the size sits against the right padding, then a gap, then the
    // format.
    float right = content_right - pad;
    if (!size.empty()) {
        right -= text_width(size);
        text_in(secondary, ImVec2(right, top), size, clip);
        right -= gap;
    }
    if (!format.empty()) {
        right -= text_width(format);
        text_in(secondary, ImVec2(right, top), format, clip);
    }
    // Only the left text wraps, at the width the right block leaves it.
    text_in(primary, ImVec2(content_left + pad, top), left, clip, left_width);
    return pressed;
}

}  // namespace

CloudSceneView::CloudSceneView(CloudSceneViewModel::FileDownloaded onFileDownloaded,
                               CloudSceneViewModel::Dismiss onDismiss)
    : CloudSceneView(CloudSceneBridge::shared(), MainQueue::shared(), std::move(onFileDownloaded),
                     std::move(onDismiss)) {}

CloudSceneView::CloudSceneView(CloudSceneBridge& bridge, IMainQueue& main_queue,
                               CloudSceneViewModel::FileDownloaded onFileDownloaded,
                               CloudSceneViewModel::Dismiss onDismiss)
    : model_(CloudSceneViewModel::create(bridge, main_queue, std::move(onFileDownloaded), std::move(onDismiss))) {}

void CloudSceneView::note(const char* kind, std::string text, std::function<void()> press, std::string detail,
                          bool enabled) {
    // Applies to the item just drawn; items scrolled or clipped out are left out of elements, so
    // press cannot reach them.
    if (!ImGui::IsItemVisible()) return;
    drawn_.note(kind, std::move(text), std::move(press), std::move(detail), enabled);
}

void CloudSceneView::draw() {
    // Cleared every frame, so elements and press always reflect only the most recent draw.
    drawn_ = DrawnElements{};
    if (fonts_.body) ImGui::PushFont(fonts_.body);
    drawWindow();
    if (fonts_.body) ImGui::PopFont();
    // A click acts once the sheet is drawn: the lists and the selection the
    // drawing reads stay as they were for the whole frame.
    if (pending_) {
        // The member is cleared before the call, so a click acts exactly once, and the call runs
        // from a local copy rather than the member.
        const std::function<void()> chosen = std::move(pending_);
        pending_ = nullptr;
        chosen();
    }
}

void CloudSceneView::drawWindow() {
    CloudSceneViewModel& m = *model_;
    // The lambdas below capture this copy, so a stored action keeps the model alive.
    const std::shared_ptr<CloudSceneViewModel> self = model_;
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 size(std::max(kMinWidth, io.DisplaySize.x * 0.6f), std::max(kMinHeight, io.DisplaySize.y * 0.8f));
    // Pivot 0.5,0.5 centres the window on the display every frame; together with NoMove and
    // NoResize, its place and size are fixed.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    constexpr ImGuiWindowFlags kSheetFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                             ImGuiWindowFlags_NoSavedSettings;
    // End is needed even when Begin returns false; nothing is then drawn or noted, so elements
    // stays empty.
    if (!ImGui::Begin("##CloudSceneBrowser", nullptr, kSheetFlags)) {
        ImGui::End();
        return;
    }
    drawn_.noteWindow(kTitle);

    if (fonts_.headline) {
        ImGui::PushFont(fonts_.headline);
    } else {
        ImGui::SetWindowFontScale(kHeadlineScale);
    }
    centre_next(ImGui::CalcTextSize(kTitle).x);
    ImGui::TextUnformatted(kTitle);
    note("text", kTitle);
    if (fonts_.headline) {
        ImGui::PopFont();
    } else {
        ImGui::SetWindowFontScale(1.0f);
    }

    // Shown whenever the bridge reports an error, in red and wrapped at the window's edge.
    if (const auto& error = m.bridge().errorMessage()) {
        ImGui::PushStyleColor(ImGuiCol_Text, kErrorColour);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(error->data(), error->data() + error->size());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        note("text", *error);
    }

    // The field stays editable while busy; Return searches even when the
    // button is disabled.
    ImGui::SetNextItemWidth(-(button_width(kSearch) + style.ItemSpacing.x));
    const std::function<void()> search = [self] { self->performSearch(); };
    if (ImGui::InputTextWithHint("##query", kPlaceholder, &m.searchQuery, ImGuiInputTextFlags_EnterReturnsTrue)) {
        pending_ = search;
    }
    // Noted with the current query as its detail and no press action.
    note("field", kPlaceholder, nullptr, m.searchQuery);
    ImGui::SameLine();
    const bool search_enabled = m.searchEnabled();
    ImGui::BeginDisabled(!search_enabled);
    if (ImGui::Button(kSearch)) pending_ = search;
    ImGui::EndDisabled();
    // The enabled flag is recorded, so press skips the Search button while it is disabled.
    note("button", kSearch, search, {}, search_enabled);

    // Room kept below the body for the Close row; the child's negative height fills the rest of
    // the window.
    const float footer = ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y;
    ImGui::BeginChild("##body", ImVec2(0.0f, -footer), false);
    drawBody();
    ImGui::EndChild();

    centre_next(button_width(kClose));
    const std::function<void()> close = [self] { self->close(); };
    if (ImGui::Button(kClose)) pending_ = close;
    note("button", kClose, close);
    ImGui::End();
}

void CloudSceneView::drawBody() {
    CloudSceneViewModel& m = *model_;
    const std::shared_ptr<CloudSceneViewModel> self = model_;
    switch (m.body()) {
        case CloudSceneViewModel::Body::progress: {
            const int64_t percent = m.bridge().progress();
            // The bridge's progress is read as a percent; 45 gives a 0.45 bar, and -FLT_MIN makes
            // the bar fill the width.
            ImGui::ProgressBar(static_cast<float>(percent) / 100.0f, ImVec2(-FLT_MIN, 0.0f));
            note("control", "progress", nullptr, std::to_string(percent));
            centre_next(button_width(kCancel));
            // Cancel calls the bridge directly instead of going through the model's queued
            // actions.
            const std::function<void()> cancel = [self] { self->bridge().cancel(); };
            if (ImGui::Button(kCancel)) pending_ = cancel;
            note("button", kCancel, cancel);
            break;
        }
        case CloudSceneViewModel::Body::files: {
            const std::string header = m.filesHeader();
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(header.data(), header.data() + header.size());
            ImGui::PopTextWrapPos();
            note("text", header);
            ImGui::Separator();
            const std::function<void()> back = [self] { self->backToResults(); };
            if (ImGui::Selectable(kBack)) pending_ = back;
            note("row", kBack, back);
            // body() returns files only when selectedItem holds a value, so dereferencing it is
            // valid here; the copy is what the download actions capture.
            const CloudSceneItem item = *m.selectedItem;
            const std::vector<CloudSceneFile>& files = m.files;
            for (size_t i = 0; i < files.size(); ++i) {
                const CloudSceneFile& f = files[i];
                const std::string size = CloudSceneViewModel::sizeLabel(f.size);
                // The file and item are captured by value, so the action stays valid even if the
                // lists change before it runs.
                const std::function<void()> download = [self, f, item] { self->downloadFile(f, item); };
                if (verbatim_row(static_cast<int>(i), f.name, f.format, size)) pending_ = download;
                // The detail is the format, a space, then the size label, for example "<format>
                // 2048 bytes".
                note("row", f.name, download, f.format + " " + size);
            }
            break;
        }
        // In these three cases items is empty unless the body is results, so notSearched shows
        // only the heading and noResults adds its message.
        case CloudSceneViewModel::Body::notSearched:
        case CloudSceneViewModel::Body::noResults:
        case CloudSceneViewModel::Body::results: {
            ImGui::TextUnformatted(kSearchResults);
            note("text", kSearchResults);
            ImGui::Separator();
            if (m.body() == CloudSceneViewModel::Body::noResults) {
                ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
                ImGui::TextUnformatted(kNoResults);
                ImGui::PopStyleColor();
                note("text", kNoResults);
            }
            const std::vector<CloudSceneItem>& items = m.items;
            for (size_t i = 0; i < items.size(); ++i) {
                // Each row's action holds its own copy of the hit.
                const std::function<void()> pick = [self, item = items[i]] { self->selectItem(item); };
                if (verbatim_row(static_cast<int>(i), items[i].title)) pending_ = pick;
                note("row", items[i].title, pick);
            }
            break;
        }
    }
}

}  // namespace vantrel::app
