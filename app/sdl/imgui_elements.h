#pragma once

#include <imgui.h>

#include <string>

#include "app/sheet_element.h"

namespace vantrel::app {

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

}  // namespace vantrel::app
