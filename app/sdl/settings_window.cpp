/*
 * Draws a settings view as a full-window ImGui sheet and records each drawn element with its press
 * action in drawn_, so that press() can trigger a row by its text just as a click would. present
 * takes the view and installs a dismiss callback that only sets closing_. afterFrame later drops
 * the view and calls onClosed, outside of drawing. Each frame, draw rebuilds drawn_, shows a Back
 * or Close bar and the sections of the top subview or the root, and then runs at most one pending
 * press. escape leaves a subview before it closes the sheet.
 */
#include "app/sdl/settings_window.h"

#include <imgui.h>

#include <algorithm>

#include "app/sdl/imgui_elements.h"

namespace vantrel::app {

namespace {

const ImVec4 kDimmed(0.6f, 0.6f, 0.6f, 1.0f);

using Kind = SettingsRow::Kind;

// A wrap position of 0 wraps at the window's right edge. The pushes are popped in reverse order so
// the ImGui stacks stay balanced.
void text(ImFont* font, const std::string& s, const ImVec4* colour = nullptr) {
    if (font) ImGui::PushFont(font);
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    ImGui::PopTextWrapPos();
    if (colour) ImGui::PopStyleColor();
    if (font) ImGui::PopFont();
}

}  // namespace

void SettingsSheet::present(std::unique_ptr<SettingsView> view, std::function<void()> onClosed) {
    view_ = std::move(view);
    on_closed_ = std::move(onClosed);
    closing_ = false;
    // Dismiss only raises a flag: the view is destroyed later in afterFrame rather than during its
    // own call.
    if (view_) view_->dismiss = [this] { closing_ = true; };
}

void SettingsSheet::drawSections(const std::vector<SettingsSection>& sections, std::function<void()>& pending) {
    ImFont* regular = fonts_.regular15;
    ImFont* bold = fonts_.bold15;
    ImFont* small = fonts_.regular12;
    // The counter runs across all sections, so every row gets a distinct ImGui ID even when labels
    // repeat.
    int id = 0;
    for (const SettingsSection& section : sections) {
        if (!section.header.empty()) {
            ImGui::Spacing();
            text(bold, section.header, &kDimmed);
            drawn_.note("text", section.header, nullptr);
            ImGui::Separator();
        }
        for (const SettingsRow& row : section.rows) {
            ImGui::PushID(id++);
            if (regular) ImGui::PushFont(regular);
            switch (row.kind) {
                case Kind::button:
                case Kind::link: {
                    // Links are always enabled, while buttons are enabled only when they have an
                    // action.
                    const bool enabled = row.kind == Kind::link || row.action != nullptr;
                    std::function<void()> press;
                    if (row.kind == Kind::link) {
                        press = [view = view_.get(), link = row.link] { view->open(link); };
                    } else {
                        press = row.action;
                    }
                    // A row without an action looks it: its label dimmed too.
                    if (!enabled) {
                        ImGui::BeginDisabled();
                        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
                    }
                    // The selectable carries a hidden label; the visible label is drawn after it
                    // on the same line.
                    if (ImGui::Selectable("##row")) pending = press;
                    // This is taken straight after the Selectable, while it is still ImGui's last
                    // item.
                    const SheetElement row_element = last_item_element("button", row.label, {}, enabled);
                    ImGui::SameLine(ImGui::GetStyle().ItemSpacing.x);
                    ImGui::TextUnformatted(row.label.data(), row.label.data() + row.label.size());
                    if (!enabled) {
                        ImGui::PopStyleColor();
                        ImGui::EndDisabled();
                    }
                    // Pushed side by side so that element i pairs with press i.
                    drawn_.elements.push_back(row_element);
                    drawn_.presses.push_back(press);
                    break;
                }
                case Kind::toggle: {
                    // This is a local copy for the checkbox. The row's value changes only through
                    // setOn, and the press captures the current value and sets its opposite: on =
                    // true calls set(false).
                    bool on = row.on;
                    std::function<void()> press;
                    if (row.setOn) press = [set = row.setOn, on = row.on] { set(!on); };
                    // A value the page only shows cannot be switched.
                    if (!row.setOn) ImGui::BeginDisabled();
                    if (ImGui::Checkbox("##toggle", &on) && press) pending = press;
                    if (!row.setOn) ImGui::EndDisabled();
                    ImGui::SameLine();
                    ImGui::TextUnformatted(row.label.data(), row.label.data() + row.label.size());
                    drawn_.note("toggle", row.label, press, {}, row.setOn != nullptr);
                    // back() is the element that note has just added.
                    drawn_.elements.back().on = row.on;
                    break;
                }
                case Kind::picker: {
                    ImGui::TextUnformatted(row.label.data(), row.label.data() + row.label.size());
                    drawn_.note("text", row.label, nullptr);
                    for (size_t i = 0; i < row.choices.size(); ++i) {
                        ImGui::SameLine();
                        ImGui::PushID(static_cast<int>(i));
                        const int index = static_cast<int>(i);
                        std::function<void()> press;
                        if (row.choose) press = [choose = row.choose, index] { choose(index); };
                        // Each choice gets its own press, and clicking the choice already selected
                        // still calls choose.
                        if (ImGui::RadioButton(row.choices[i].c_str(), row.selected == index) && press) {
                            pending = press;
                        }
                        ImGui::PopID();
                        drawn_.note("toggle", row.choices[i], press);
                        drawn_.elements.back().on = row.selected == index;
                    }
                    break;
                }
                case Kind::caption:
                    // The regular font is popped and pushed again around the text so that the pop
                    // after the switch stays balanced.
                    if (regular) ImGui::PopFont();
                    text(small, row.label, &kDimmed);
                    if (regular) ImGui::PushFont(regular);
                    drawn_.note("text", row.label, nullptr);
                    break;
                case Kind::status:
                    if (regular) ImGui::PopFont();
                    text(small, row.label);
                    if (regular) ImGui::PushFont(regular);
                    drawn_.note("text", row.label, nullptr);
                    break;
                case Kind::headline:
                    if (regular) ImGui::PopFont();
                    // The scale applies to the whole window, so it is set back to 1.0 before any
                    // later row is drawn.
                    ImGui::SetWindowFontScale(1.4f);
                    text(bold, row.label);
                    ImGui::SetWindowFontScale(1.0f);
                    if (regular) ImGui::PushFont(regular);
                    drawn_.note("text", row.label, nullptr);
                    break;
            }
            if (regular) ImGui::PopFont();
            ImGui::PopID();
        }
    }
}

void SettingsSheet::draw() {
    // Cleared before the empty check, so with no view, press() finds nothing.
    drawn_ = DrawnElements{};
    if (!view_) return;
    begin_full_sheet("##settings");
    SettingsSubview* sub = view_->topSubview();
    const std::string title = sub ? sub->title() : SettingsView::kTitle;
    drawn_.noteWindow(title);

    std::function<void()> pending;
    if (fonts_.regular15) ImGui::PushFont(fonts_.regular15);
    // The navigation bar: "Close" on the sheet, "Back" on a subview.
    const char* leading = sub ? "Back" : "Close";
    const std::function<void()> leading_press = [this] { escape(); };
    if (ImGui::Button(leading)) pending = leading_press;
    drawn_.note("button", leading, leading_press);
    const float width = ImGui::CalcTextSize(title.data(), title.data() + title.size()).x;
    // Centres the title in the content region; the offset is clamped to 0 when the title is wider
    // than the region.
    ImGui::SameLine(std::max(0.0f, (ImGui::GetWindowContentRegionMax().x - width) * 0.5f));
    ImGui::TextUnformatted(title.data(), title.data() + title.size());
    if (fonts_.regular15) ImGui::PopFont();
    ImGui::Separator();

    ImGui::BeginChild("##list");
    drawSections(sub ? view_->subviewSections() : view_->sections(), pending);
    ImGui::EndChild();
    ImGui::End();
    // Acted on after drawing: an action may build the list again.
    if (pending) pending();
}

// Matches only what the most recent draw recorded.
bool SettingsSheet::press(const std::string& text) { return drawn_.press(text); }

void SettingsSheet::escape() {
    if (!view_) return;
    // This is also the action of the bar's Back/Close button.
    if (view_->topSubview()) {
        view_->back();
    } else {
        view_->close();
    }
}

// Only asks the view to close; the sheet is torn down only if the view then calls dismiss.
void SettingsSheet::close() {
    if (view_) view_->close();
}

void SettingsSheet::afterFrame() {
    if (!closing_) return;
    closing_ = false;
    view_.reset();
    drawn_ = DrawnElements{};
    // The callback is moved out and cleared before it runs, so a callback that presents again
    // keeps its new view and callback.
    std::function<void()> closed = std::move(on_closed_);
    on_closed_ = nullptr;
    if (closed) closed();
}

}  // namespace vantrel::app
