#pragma once

#include <imgui.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/sheet_element.h"

namespace vantrel::app {

// The app's Dear ImGui look: the dark colours with opaque windows and
// popups, so nothing of the picture shows through a sheet's rows, and
// hovered, pressed or chosen rows and buttons in blues dark enough for
// white text on them.
inline void apply_app_style(ImGuiStyle& style) {
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg].w = 1.0f;
    c[ImGuiCol_PopupBg].w = 1.0f;
    c[ImGuiCol_Header] = ImVec4(0.20f, 0.25f, 0.33f, 1.0f);
    c[ImGuiCol_HeaderHovered] = ImVec4(0.16f, 0.36f, 0.70f, 1.0f);
    c[ImGuiCol_HeaderActive] = ImVec4(0.11f, 0.27f, 0.56f, 1.0f);
    c[ImGuiCol_ButtonHovered] = c[ImGuiCol_HeaderHovered];
    c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive];
}

// A row's title over its hovered or pressed background.
inline constexpr ImU32 kHighlightedRowText = IM_COL32(255, 255, 255, 255);

// The element of the item Dear ImGui drew last, in window pixels.
inline SheetElement last_item_element(const char* kind, std::string text, std::string detail = {},
                                      bool enabled = true) {
    SheetElement e;
    e.kind = kind;
    e.text = std::move(text);
    e.detail = std::move(detail);
    e.enabled = enabled;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    e.x = min.x;
    e.y = min.y;
    e.w = max.x - min.x;
    e.h = max.y - min.y;
    return e;
}

// A sheet's own element: the window being drawn.
inline SheetElement window_element(std::string title) {
    SheetElement e;
    e.kind = "sheet";
    e.text = std::move(title);
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    e.x = pos.x;
    e.y = pos.y;
    e.w = size.x;
    e.h = size.y;
    return e;
}

// Begins a window over the whole work area, without decoration: a sheet or
// a page. End it with ImGui::End().
inline void begin_full_sheet(const char* id) {
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin(id, nullptr, kFlags);
}

// The title centred on the header line, after what stands on it already,
// and a separator under it.
inline void header_title(const std::string& title) {
    const float width = ImGui::CalcTextSize(title.data(), title.data() + title.size()).x;
    ImGui::SameLine(std::max(0.0f, (ImGui::GetWindowContentRegionMax().x - width) * 0.5f));
    ImGui::TextUnformatted(title.data(), title.data() + title.size());
    ImGui::Separator();
}

// What a drawn window showed, each element with what pressing it does (the
// same as a click), for remote inspection.
struct DrawnElements {
    std::vector<SheetElement> elements;
    std::vector<std::function<void()>> presses;

    // The window being drawn, not pressable.
    void noteWindow(std::string title) {
        elements.push_back(window_element(std::move(title)));
        presses.push_back(nullptr);
    }

    // The item Dear ImGui drew last, with its press (none: not pressable).
    void note(const char* kind, std::string text, std::function<void()> press, std::string detail = {},
              bool enabled = true) {
        elements.push_back(last_item_element(kind, std::move(text), std::move(detail), enabled));
        presses.push_back(std::move(press));
    }

    // Presses the first enabled element with that text; false when there is
    // none. The press may end the window: it runs on a copy, and the list is
    // empty until the next drawing.
    bool press(const std::string& text) {
        for (size_t i = 0; i < elements.size(); ++i) {
            if (!presses[i] || !elements[i].enabled || elements[i].text != text) continue;
            const std::function<void()> chosen = presses[i];
            elements.clear();
            presses.clear();
            chosen();
            return true;
        }
        return false;
    }
};

}  // namespace vantrel::app
