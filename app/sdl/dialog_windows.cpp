/*
 * Draws the presenter's top dialog each frame as a Dear ImGui popup: a modal in the middle of the
 * work area, or a popover placed beside its anchor. Every title, message and button it draws is
 * recorded in drawn_, so press() can act on them by text. draw() keeps open_id_ in step with the
 * presenter's topId(). It closes a popup whose dialog is gone, treats a popup that ImGui closed as
 * a cancel, and reopens the popup while the dialog stays. A clicked button is passed to the
 * presenter only after EndPopup. press() tries the recorded elements first, then a popover's
 * hidden cancel row by its title.
 */
#include "app/sdl/dialog_windows.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>

#include "app/sdl/imgui_elements.h"

namespace vantrel::app {

namespace {

// Alert and action-sheet widths; draw() shrinks them when the work area minus both margins is
// narrower.
constexpr float kAlertWidth = 320.0f;
constexpr float kSheetWidth = 360.0f;
// Kept free between a dialog and each edge of the viewport's work area.
constexpr float kMargin = 8.0f;
// Space between the anchor rectangle and the popover's near edge.
constexpr float kAnchorGap = 6.0f;
// A popover with less room than this beside its anchor goes to the middle.
constexpr float kMinPopoverHeight = 160.0f;
// Height follows the content, while draw() pins the width through size constraints.
constexpr ImGuiWindowFlags kDialogFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                          ImGuiWindowFlags_NoSavedSettings;

const ImU32 kDestructive = IM_COL32(255, 69, 58, 255);
const ImU32 kAccent = IM_COL32(10, 132, 255, 255);
const ImU32 kDisabled = IM_COL32(128, 128, 128, 255);

void centred_text(ImFont* font, const std::string& text, float width) {
    ImGui::PushFont(font);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    // Measured in the pushed font with the same wrap width, so w is the block's widest line. For
    // example, 100 px of text in a 288 px column moves the cursor right by (288 - 100) / 2 = 94.
    const float w = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, width).x;
    // One line is centred; wrapped text starts at the left edge.
    if (w < width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - w) * 0.5f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
}

// A row for one action: its title centred, in the action's colour. True
// when clicked.
bool action_row(size_t index, const AlertAction& a, ImFont* regular, ImFont* bold, float width) {
    // The ID is the action's index, so rows with equal titles stay distinct widgets.
    ImGui::PushID(static_cast<int>(index));
    // Cancel rows are bold. The font stays pushed so the title below is measured and drawn in it.
    ImGui::PushFont(a.style == AlertAction::Style::cancel ? bold : regular);
    const float height = ImGui::GetTextLineHeight() + 14.0f;
    if (!a.enabled) ImGui::BeginDisabled();
    // The label is empty, and the title is drawn separately below so it can be coloured and
    // centred.
    const bool clicked = ImGui::Selectable("##action", false, ImGuiSelectableFlags_None, ImVec2(width, height));
    if (!a.enabled) ImGui::EndDisabled();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // On the hovered or pressed row's blue the title turns white.
    const bool highlighted = a.enabled && (ImGui::IsItemHovered() || ImGui::IsItemActive());
    const ImU32 colour = !a.enabled                                   ? kDisabled
                         : highlighted                                ? kHighlightedRowText
                         : a.style == AlertAction::Style::destructive ? kDestructive
                                                                      : kAccent;
    const ImVec2 size = ImGui::CalcTextSize(a.title.data(), a.title.data() + a.title.size());
    const ImVec4 clip(min.x, min.y, max.x, max.y);
    // Centred in the row. The max with min.x keeps a title wider than the row at its left edge,
    // and clip cuts it at the row's edges. For example, a row from 100 to 300 with an 80 px title
    // puts the title at x = (400 - 80) / 2 = 160.
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                                        ImVec2(std::max(min.x, (min.x + max.x - size.x) * 0.5f),
                                               (min.y + max.y - size.y) * 0.5f),
                                        colour, a.title.data(), a.title.data() + a.title.size(), 0.0f, &clip);
    ImGui::PopFont();
    ImGui::PopID();
    // A disabled row never reports a click.
    return clicked && a.enabled;
}

}  // namespace

void DialogWindows::draw() {
    // Elements are rebuilt from scratch each frame, so press() only sees what this frame drew.
    drawn_ = DrawnElements{};
    const Alert* top = presenter_.top();
    const uint64_t id = presenter_.topId();
    if (open_id_ != 0 && open_id_ != id) {
        // The dialog went (a press from outside the frame, or a newer one
        // on top): its popup goes with it.
        if (ImGui::IsPopupOpen(("##dialog" + std::to_string(open_id_)).c_str())) ImGui::ClosePopupToLevel(0, true);
        open_id_ = 0;
    }
    if (!top) return;

    const std::string name = "##dialog" + std::to_string(id);
    if (open_id_ == id && !ImGui::IsPopupOpen(name.c_str())) {
        // Dear ImGui closed the popover it showed (a click outside it, on
        // its button too): it is dismissed, which runs its cancel action. A
        // dialog without one stays and is shown again.
        open_id_ = 0;
        // When cancel() returns false, execution falls through and the popup is opened again
        // below.
        if (presenter_.cancel()) return;
    }
    // Opened only when not already open, so an open popup is left as it is.
    if (!ImGui::IsPopupOpen(name.c_str())) ImGui::OpenPopup(name.c_str());
    open_id_ = id;

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const bool is_popover = popover(*top);
    // For example, a 300 px wide work area gives an alert width of min(320, 300 - 16) = 284.
    const float width = std::min(top->actionSheet ? kSheetWidth : kAlertWidth, vp->WorkSize.x - 2.0f * kMargin);
    float max_height = vp->WorkSize.y - 2.0f * kMargin;
    // The default is the centre of the work area with a centred pivot. A popover without
    // kMinPopoverHeight of room above or below its anchor keeps it.
    ImVec2 pos(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f);
    ImVec2 pivot(0.5f, 0.5f);
    if (is_popover && top->anchor && !top->anchor->empty()) {
        const Rect& a = *top->anchor;
        // Clamped so the popover stays kMargin inside the work area horizontally. Pivot x is 0, so
        // x is its left edge.
        const float x = std::clamp(float(a.midX()) - width * 0.5f, vp->WorkPos.x + kMargin,
                                   vp->WorkPos.x + vp->WorkSize.x - width - kMargin);
        const float below = vp->WorkPos.y + vp->WorkSize.y - float(a.maxY()) - kAnchorGap - kMargin;
        const float above = float(a.y) - kAnchorGap - kMargin - vp->WorkPos.y;
        if (std::max(below, above) >= kMinPopoverHeight) {
            // Ties go below. For example, 200 px below and 150 above places the popover at maxY +
            // 6, hanging down, with a height of at most 200.
            const bool down = below >= above;
            pos = ImVec2(x, down ? float(a.maxY()) + kAnchorGap : float(a.y) - kAnchorGap);
            pivot = ImVec2(0.0f, down ? 0.0f : 1.0f);
            max_height = down ? below : above;
        }
    }
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always, pivot);
    const float padding = ImGui::GetStyle().WindowPadding.x;
    // Minimum and maximum width are equal, so the width is fixed; the height grows with content up
    // to max_height.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, max_height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
    // A popover is a plain popup, which ImGui closes on a click outside it. Other dialogs are
    // modal and have no close button.
    const bool open = is_popover ? ImGui::BeginPopup(name.c_str(), kDialogFlags)
                                 : ImGui::BeginPopupModal(name.c_str(), nullptr, kDialogFlags);
    ImGui::PopStyleVar();
    if (!open) {
        // A popover closed by a click outside it: its cancel action runs.
        open_id_ = 0;
        presenter_.cancel();
        return;
    }

    drawn_.noteWindow(top->title);
    // Content width inside the window padding on both sides.
    const float inner = width - 2.0f * padding;
    ImFont* regular = fonts_.regular15 ? fonts_.regular15 : ImGui::GetFont();
    ImFont* bold = fonts_.bold15 ? fonts_.bold15 : ImGui::GetFont();
    if (!top->title.empty()) centred_text(bold, top->title, inner);
    if (!top->message.empty()) {
        ImGui::Spacing();
        centred_text(fonts_.regular12 ? fonts_.regular12 : regular, top->message, inner);
        drawn_.note("text", top->message, nullptr);
    }
    ImGui::Separator();

    std::optional<size_t> chosen;
    // A two-button alert puts them side by side.
    const bool side_by_side = !top->actionSheet && top->actions.size() == 2;
    const float row_width = side_by_side ? (inner - ImGui::GetStyle().ItemSpacing.x) * 0.5f : inner;
    bool first = true;
    for (size_t i = 0; i < top->actions.size(); ++i) {
        const AlertAction& a = top->actions[i];
        // A popover skips its cancel row; press() still accepts that row's title.
        if (is_popover && a.style == AlertAction::Style::cancel) continue;
        if (side_by_side && !first) ImGui::SameLine();
        first = false;
        if (action_row(i, a, regular, bold, row_width)) chosen = i;
        // Each drawn row is noted with its enabled flag. The callback presses by index, as a click
        // does.
        drawn_.note("button", a.title, [this, i] { presenter_.pressIndex(i); }, {}, a.enabled);
    }
    if (chosen) {
        ImGui::CloseCurrentPopup();
        // Reset so the next frame's check for a closed popup does not mistake this close for a
        // dismissal and run cancel.
        open_id_ = 0;
    }
    ImGui::EndPopup();
    // Acted on after drawing: a handler may present the next dialog.
    if (chosen) presenter_.pressIndex(*chosen);
}

bool DialogWindows::press(const std::string& text) {
    if (drawn_.press(text)) return true;
    const Alert* top = presenter_.top();
    if (!top || !popover(*top)) return false;
    for (const AlertAction& a : top->actions) {
        if (a.style == AlertAction::Style::cancel && a.title == text) {
            // Cleared so later presses cannot reach the cancelled dialog's rows before the next
            // draw rebuilds them.
            drawn_ = DrawnElements{};
            return presenter_.cancel();
        }
    }
    return false;
}

}  // namespace vantrel::app
