/*
 * Draws a generic menu page as a full-window ImGui sheet: "Done", the title, then each group's
 * title and rows, each row drawn by hand over an invisible selectable. A tap only stores the
 * chosen callback in `pending`, which runs after the window ends, so an action that replaces or
 * closes the page never runs mid-draw. With `drawn`, each element is also noted for later presses.
 */
#include "app/sdl/universal_menu_window.h"

#include <imgui.h>

#include <algorithm>
#include <functional>

#include "app/sdl/imgui_elements.h"

namespace vantrel::app {

namespace {

constexpr float kSymbolWidth = 24.0f;
constexpr float kSpacing = 14.0f;
const ImU32 kAccent = IM_COL32(10, 132, 255, 255);

}  // namespace

void drawUniversalMenu(const UniversalMenuView& page, DrawnElements* drawn) {
    begin_full_sheet("##universal-menu");
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    if (drawn) drawn->noteWindow(page.pageTitle);
    // The width class chooses each row's label and whether its description is shown.
    const std::optional<SizeClass> size = horizontalSizeClass(viewport->WorkSize.x);
    std::function<void()> pending;
    // "Done" asks the owner to close the page; the page never closes itself.
    if (ImGui::Button("Done")) pending = page.onDismiss;
    if (drawn) drawn->note("button", "Done", page.onDismiss);
    header_title(page.pageTitle);

    ImGui::BeginChild("##groups");
    const ImU32 primary = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 secondary = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    // Counts across all groups, so every row's "##item" gets a distinct ID; restarting per group
    // would clash.
    int id = 0;
    for (const UniversalMenuGroup& group : page.groups) {
        ImGui::TextDisabled("%s", group.title.c_str());
        if (drawn) drawn->note("text", group.title, nullptr);
        for (const UniversalMenuItem& item : group.items) {
            const std::string& label = item.label(size);
            const bool describe = item.showsDescription(size);
            const float line = ImGui::GetTextLineHeight();
            // With a line height of 13, a described row is 32 high, a plain one 19.
            const float height = describe ? 2.0f * line + 6.0f : line + 6.0f;
            ImGui::PushID(id++);
            // The whole row takes the tap.
            if (ImGui::Selectable("##item", false, ImGuiSelectableFlags_None, ImVec2(0.0f, height))) {
                pending = item.action;
            }
            ImGui::PopID();
            // The selectable's rectangle: the symbol, texts and arrow are painted inside it.
            const ImVec2 min = ImGui::GetItemRectMin();
            const ImVec2 max = ImGui::GetItemRectMax();
            ImDrawList* d = ImGui::GetWindowDrawList();
            // No system symbols here: a mark in the accent colour stands for the row's symbol.
            d->AddCircleFilled(ImVec2(min.x + kSymbolWidth * 0.5f, (min.y + max.y) * 0.5f), line * 0.3f, kAccent);
            // Texts start after the symbol column and the gap, at min.x + 38.
            const float x = min.x + kSymbolWidth + kSpacing;
            d->AddText(ImVec2(x, min.y + 2.0f), primary, label.data(), label.data() + label.size());
            if (describe) {
                d->AddText(ImVec2(x, min.y + line + 4.0f), secondary, item.description.data(),
                           item.description.data() + item.description.size());
            }
            if (item.isSubmenu) d->AddText(ImVec2(max.x - line, (min.y + max.y - line) * 0.5f), secondary, ">");
            if (drawn) drawn->note("row", label, item.action, describe ? item.description : std::string());
        }
    }
    ImGui::EndChild();
    ImGui::End();
    // Only the last action tapped this frame runs.
    if (pending) pending();
}

}  // namespace vantrel::app
