#include "web/ui/cloud_scene_view.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>

#include "app/sdl/imgui_elements.h"
#include "platform/common/main_queue.h"

namespace vantrel::app {

namespace {

constexpr float kMinWidth = 400.0f;
constexpr float kMinHeight = 300.0f;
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
    if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5f);
}

float button_width(const char* label) {
    return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

void text_in(ImU32 colour, ImVec2 pos, const std::string& text, const ImVec4& clip) {
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), pos, colour, text.data(),
                                        text.data() + text.size(), 0.0f, &clip);
}

// A full-width list row whose texts come from a catalogue: drawn as text,
// never read as a label. The left text is clipped where the right ones begin.
bool verbatim_row(int index, const std::string& left, const std::string& format = {},
                  const std::string& size = {}) {
    ImGui::PushID(index);
    const bool pressed = ImGui::Selectable("##row");
    ImGui::PopID();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImU32 primary = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 secondary = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    float right = max.x;
    if (!size.empty()) {
        right -= text_width(size);
        text_in(secondary, ImVec2(right, min.y), size, ImVec4(min.x, min.y, max.x, max.y));
        right -= gap;
    }
    if (!format.empty()) {
        right -= text_width(format);
        text_in(secondary, ImVec2(right, min.y), format, ImVec4(min.x, min.y, max.x, max.y));
        right -= gap;
    }
    text_in(primary, min, left, ImVec4(min.x, min.y, std::max(min.x, right), max.y));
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
    if (!ImGui::IsItemVisible()) return;
    drawn_.note(kind, std::move(text), std::move(press), std::move(detail), enabled);
}

void CloudSceneView::draw() {
    drawn_ = DrawnElements{};
    CloudSceneViewModel& m = *model_;
    const std::shared_ptr<CloudSceneViewModel> self = model_;
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 size(std::max(kMinWidth, io.DisplaySize.x * 0.6f), std::max(kMinHeight, io.DisplaySize.y * 0.8f));
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    constexpr ImGuiWindowFlags kSheetFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                             ImGuiWindowFlags_NoSavedSettings;
    if (!ImGui::Begin("##CloudSceneBrowser", nullptr, kSheetFlags)) {
        ImGui::End();
        return;
    }
    drawn_.noteWindow(kTitle);

    ImGui::SetWindowFontScale(kHeadlineScale);
    centre_next(ImGui::CalcTextSize(kTitle).x);
    ImGui::TextUnformatted(kTitle);
    note("text", kTitle);
    ImGui::SetWindowFontScale(1.0f);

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
    if (ImGui::InputTextWithHint("##query", kPlaceholder, &m.searchQuery, ImGuiInputTextFlags_EnterReturnsTrue)) {
        m.performSearch();
    }
    note("field", kPlaceholder, nullptr, m.searchQuery);
    ImGui::SameLine();
    const bool search_enabled = m.searchEnabled();
    ImGui::BeginDisabled(!search_enabled);
    const std::function<void()> search = [self] { self->performSearch(); };
    if (ImGui::Button(kSearch)) search();
    ImGui::EndDisabled();
    note("button", kSearch, search, {}, search_enabled);

    const float footer = ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y;
    ImGui::BeginChild("##body", ImVec2(0.0f, -footer), false);
    drawBody();
    ImGui::EndChild();

    centre_next(button_width(kClose));
    const std::function<void()> close = [self] { self->close(); };
    if (ImGui::Button(kClose)) close();
    note("button", kClose, close);
    ImGui::End();
}

void CloudSceneView::drawBody() {
    CloudSceneViewModel& m = *model_;
    const std::shared_ptr<CloudSceneViewModel> self = model_;
    switch (m.body()) {
        case CloudSceneViewModel::Body::progress: {
            const int64_t percent = m.bridge().progress();
            ImGui::ProgressBar(static_cast<float>(percent) / 100.0f, ImVec2(-FLT_MIN, 0.0f));
            note("control", "progress", nullptr, std::to_string(percent));
            centre_next(button_width(kCancel));
            const std::function<void()> cancel = [self] { self->bridge().cancel(); };
            if (ImGui::Button(kCancel)) cancel();
            note("button", kCancel, cancel);
            break;
        }
        case CloudSceneViewModel::Body::files: {
            const std::string header = m.filesHeader();
            ImGui::TextUnformatted(header.data(), header.data() + header.size());
            note("text", header);
            ImGui::Separator();
            const std::function<void()> back = [self] { self->backToResults(); };
            if (ImGui::Selectable(kBack)) back();
            note("row", kBack, back);
            // Actions only post their tasks, so the lists stay as they are
            // while they are drawn.
            const std::vector<CloudSceneFile>& files = m.files;
            for (size_t i = 0; i < files.size(); ++i) {
                const CloudSceneFile& f = files[i];
                const std::string size = CloudSceneViewModel::sizeLabel(f.size);
                const std::function<void()> download = [self, f, item = *m.selectedItem] {
                    self->downloadFile(f, item);
                };
                if (verbatim_row(static_cast<int>(i), f.name, f.format, size)) download();
                note("row", f.name, download, f.format + " " + size);
            }
            break;
        }
        case CloudSceneViewModel::Body::noResults:
        case CloudSceneViewModel::Body::results: {
            ImGui::TextUnformatted(kSearchResults);
            note("text", kSearchResults);
            ImGui::Separator();
            if (m.items.empty()) {
                ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
                ImGui::TextUnformatted(kNoResults);
                ImGui::PopStyleColor();
                note("text", kNoResults);
            }
            const std::vector<CloudSceneItem>& items = m.items;
            for (size_t i = 0; i < items.size(); ++i) {
                const std::function<void()> pick = [self, item = items[i]] { self->selectItem(item); };
                if (verbatim_row(static_cast<int>(i), items[i].title)) pick();
                note("row", items[i].title, pick);
            }
            break;
        }
    }
}

}  // namespace vantrel::app
