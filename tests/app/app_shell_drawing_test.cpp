// The windows the app draws with Dear ImGui, drawn without a window: frames
// are built into draw lists, whose vertices carry the colours that reach the
// screen, and the mouse is moved through the IO.
#ifdef VANTREL_HAVE_APP_SHELL

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/dialog_presenter.h"
#include "app/emulator_screen.h"
#include "app/sdl/dialog_windows.h"
#include "app/sdl/file_windows.h"
#include "app/sdl/imgui_elements.h"
#include "app/sdl/screen_fonts.h"
#include "app/sdl/screen_painter.h"
#include "platform/common/main_queue.h"
#include "tests/app/app_test_support.h"
#include "tests/web/ui/fake_catalogue.h"
#include "web/ui/cloud_scene_view.h"

using namespace vantrel::app;

namespace {

// An ImGui context with the app's style and fonts, 768 by 544 like the
// default window.
class Drawing : public testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(768, 544);
        io.IniFilename = nullptr;
        apply_app_style(ImGui::GetStyle());
        have_dejavu = fonts.build(nullptr);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    template <typename Draw>
    void frame(Draw draw) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }

    // The colours of the triangles lying wholly inside the rectangle.
    static std::set<ImU32> colours_in(const SheetElement& r) {
        std::set<ImU32> out;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const ImDrawList* list = data->CmdLists[l];
            for (int i = 0; i + 2 < list->IdxBuffer.Size; i += 3) {
                bool inside = true;
                for (int k = 0; k < 3; ++k) {
                    const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[i + k]];
                    inside = inside && v.pos.x >= r.x - 0.5f && v.pos.x <= r.x + r.w + 0.5f && v.pos.y >= r.y - 0.5f &&
                             v.pos.y <= r.y + r.h + 0.5f;
                }
                if (inside) out.insert(list->VtxBuffer[list->IdxBuffer[i]].col);
            }
        }
        return out;
    }

    // The contrast ratio of two opaque colours (relative luminance).
    static double contrast(ImU32 a, ImU32 b) {
        auto luminance = [](ImU32 c) {
            const ImVec4 f = ImGui::ColorConvertU32ToFloat4(c);
            auto lin = [](float v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * lin(f.x) + 0.7152 * lin(f.y) + 0.0722 * lin(f.z);
        };
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }

    ScreenFonts fonts;
    bool have_dejavu = false;
};

const SheetElement* find(const std::vector<SheetElement>& elements, const std::string& text) {
    for (const SheetElement& e : elements) {
        if (e.text == text) return &e;
    }
    return nullptr;
}

}  // namespace

// The action menu's hovered row: its background and its title in colours
// that stand apart (no blue on blue), on an opaque sheet.
TEST_F(Drawing, HoveredMenuRowIsReadableOnAnOpaqueSheet) {
    DialogPresenter presenter;
    presenter.present({"vantrel", "", true, {{"Fresh Start and Run..."}, {"High Scores"}, {"Exit", AlertAction::Style::destructive}}});
    DialogWindows dialogs(presenter, fonts, [] { return false; });
    // An auto-sized window takes its place over the first frames.
    for (int i = 0; i < 3; ++i) frame([&] { dialogs.draw(); });
    const SheetElement* sheet = find(dialogs.elements(), "vantrel");
    ASSERT_TRUE(sheet);
    const ImU32 sheet_bg = ImGui::GetColorU32(ImGuiCol_PopupBg);
    EXPECT_EQ(sheet_bg >> IM_COL32_A_SHIFT, 255u);
    for (const char* title : {"High Scores", "Exit"}) {
        SCOPED_TRACE(title);
        const SheetElement row = *find(dialogs.elements(), title);
        ImGui::GetIO().MousePos = ImVec2(row.x + row.w / 2, row.y + row.h / 2);
        frame([&] { dialogs.draw(); });
        frame([&] { dialogs.draw(); });
        const ImU32 hover = ImGui::GetColorU32(ImGuiCol_HeaderHovered);
        const std::set<ImU32> colours = colours_in(row);
        ASSERT_TRUE(colours.count(hover)) << "the row is not drawn hovered";
        ASSERT_GE(colours.size(), 2u);
        for (const ImU32 c : colours) {
            if (c == hover) continue;
            EXPECT_GE(contrast(c, hover), 4.5) << std::hex << c;
        }
    }
}

// A popover goes as a popover does: a click outside it (its own button
// included) or Escape runs its cancel row; an alert stays until answered.
TEST_F(Drawing, APopoverIsDismissedByAClickOutsideOrEscape) {
    ImGuiIO& io = ImGui::GetIO();
    DialogPresenter presenter;
    int backs = 0;
    const Rect anchor{708, 16, 44, 44};
    auto present_menu = [&] {
        presenter.present({"vantrel", "", true,
                           {{"High Scores"}, {"Back", AlertAction::Style::cancel, [&backs] { ++backs; }}}, anchor});
    };
    DialogWindows dialogs(presenter, fonts, [] { return true; });
    auto settle = [&] {
        for (int i = 0; i < 3; ++i) frame([&] { dialogs.draw(); });
    };
    auto click = [&](float x, float y) {
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = true;
        frame([&] { dialogs.draw(); });
        io.MouseDown[0] = false;
        settle();
    };

    present_menu();
    settle();
    const SheetElement* sheet = find(dialogs.elements(), "vantrel");
    ASSERT_TRUE(sheet);
    // A click on the popover itself (its title) keeps it.
    click(sheet->x + sheet->w / 2, sheet->y + 8);
    EXPECT_FALSE(presenter.empty());
    click(100, 300);
    EXPECT_TRUE(presenter.empty());
    EXPECT_EQ(backs, 1);

    present_menu();
    settle();
    click(float(anchor.midX()), float(anchor.midY()));
    EXPECT_TRUE(presenter.empty());
    EXPECT_EQ(backs, 2);

    present_menu();
    settle();
    dialogs.escape();
    settle();
    EXPECT_TRUE(presenter.empty());
    EXPECT_EQ(backs, 3);

    // An alert is no popover: a click beside it changes nothing.
    presenter.present({"Power Cycle", "Power cycle the C64?", false,
                       {{"Cancel", AlertAction::Style::cancel}, {"Reboot", AlertAction::Style::destructive}}});
    settle();
    click(10, 10);
    ASSERT_FALSE(presenter.empty());
    EXPECT_EQ(presenter.top()->title, "Power Cycle");
}

// A double-click on a folder enters it and does nothing more: the second
// click lands on whatever the new listing put under the pointer. In the
// document picker a double-click on a file opens that file; the program
// library opens a file at the first click.
TEST_F(Drawing, DoubleClickOnAFolderOnlyEntersIt) {
    vantrel::test::ScratchDir home;
    // Files above the folder, and in it enough that one lies under the
    // pointer once it is entered.
    for (char c = 'a'; c <= 'c'; ++c) home.write(std::string("1") + c + ".prg", "\x01\x08");
    for (char c = 'a'; c <= 'j'; ++c) home.write(std::string("games/") + c + ".prg", "\x01\x08");
    std::function<void(DrawnElements*)> draw_window;
    DrawnElements drawn;
    auto draw = [&] {
        drawn = DrawnElements{};
        draw_window(&drawn);
    };
    ImGuiIO& io = ImGui::GetIO();
    auto double_click = [&](const std::string& row_text) {
        // Half a second since any earlier click.
        for (int idle = 0; idle < 30; ++idle) frame(draw);
        const SheetElement* row = find(drawn.elements, row_text);
        ASSERT_TRUE(row) << row_text;
        io.MousePos = ImVec2(row->x + row->w / 2, row->y + row->h / 2);
        for (int click = 0; click < 2; ++click) {
            io.MouseDown[0] = true;
            frame(draw);
            io.MouseDown[0] = false;
            frame(draw);
        }
    };

    struct Picks final : DocumentPickerDelegate {
        std::vector<std::string> picked;
        void documentPicker(DocumentPicker&, const std::vector<std::string>& urls) override {
            picked.insert(picked.end(), urls.begin(), urls.end());
        }
        void documentPickerWasCancelled(DocumentPicker&) override {}
    };
    auto picks = std::make_shared<Picks>();
    DocumentPicker picker({"prg"}, home.path());
    picker.delegate = picks;
    draw_window = [&](DrawnElements* d) { drawDocumentPicker(picker, d); };
    double_click("games");
    EXPECT_EQ(picker.directoryURL(), home / "games");
    EXPECT_FALSE(picker.selection());
    EXPECT_TRUE(picks->picked.empty());
    double_click("a.prg");
    EXPECT_EQ(picks->picked, (std::vector<std::string>{home / "games/a.prg"}));

    struct Chosen final : AssetsBrowserDelegate {
        std::vector<std::string> files;
        void assetsBrowser(AssetsBrowserViewController&, const std::string& file) override { files.push_back(file); }
        void assetsBrowserDidCancel(AssetsBrowserViewController&) override {}
    };
    auto chosen = std::make_shared<Chosen>();
    AssetsBrowserViewController library(home.path(), std::nullopt, {});
    library.delegate = chosen;
    library.viewDidLoad();
    draw_window = [&](DrawnElements* d) { drawAssetsBrowser(library, d); };
    double_click("games");
    EXPECT_EQ(library.currentURL(), home / "games");
    EXPECT_TRUE(chosen->files.empty());
    double_click("..");
    EXPECT_EQ(library.currentURL(), home.path());
    EXPECT_TRUE(chosen->files.empty());
}

// The catalogue sheet's texts, its arrow included, are all in the font it
// draws with.
TEST_F(Drawing, CatalogueSheetFontCarriesEveryCharacterItShows) {
    if (!have_dejavu) GTEST_SKIP() << "DejaVu fonts are not installed (scripts/deps installs them)";
    vantrel::test::FakeCatalogue catalogue;
    vantrel::MainQueue main;
    CloudSceneBridge bridge(catalogue, main);
    CloudSceneView view(bridge, main, nullptr, nullptr);
    view.setFonts({fonts.regular15, fonts.bold15});
    view.model().searchQuery = "giana";
    view.model().performSearch();
    main.runPending();
    catalogue.answer_search(nlohmann::json::array({vantrel::test::hit("archive:g", "Giana \u2013 Sisters")}));
    view.model().selectItem(view.model().items[0]);
    main.runPending();
    catalogue.answer_listing(nlohmann::json::array({vantrel::test::file_entry("giana.d64", "Disk Image", 174848)}));
    frame([&] { view.draw(); });
    ASSERT_TRUE(find(view.elements(), "\u2190 Back to Results"));
    for (const SheetElement& e : view.elements()) {
        const char* p = e.text.c_str();
        const char* end = p + e.text.size();
        while (p < end) {
            unsigned int c = 0;
            p += ImTextCharFromUtf8(&c, p, end);
            EXPECT_TRUE(fonts.regular15->FindGlyphNoFallback(static_cast<ImWchar>(c)))
                << "U+" << std::hex << c << " in \"" << e.text << "\"";
        }
    }
}

// A status message longer than the strip's centre is shown whole, wrapped
// under the strip and inside the window, in the body text's size.
TEST_F(Drawing, LongStatusMessageIsShownWholeInsideTheWindow) {
    vantrel::test::TimedScreen s;
    vantrel::test::FakeRenderer renderer;
    vantrel::test::ScratchDir root;
    s.screen.setRenderer(&renderer);
    s.screen.setViewBounds({0, 0, 768, 544}, {});
    s.start();
    s.screen.assetsRootURL = root.path();
    s.screen.updateEmulatorFrame();
    s.screen.takeScreenshot();
    ASSERT_EQ(runs_text(s.screen.statusBar().center).rfind("Screenshot saved: screenshot-", 0), 0u);
    EXPECT_GE(fonts.mono15->FontSize, 15.0f);
    ScreenPainter painter(fonts);
    frame([&] { painter.paint(s.screen); });
    const Rect box = painter.statusMessageBox();
    ASSERT_FALSE(box.empty());
    EXPECT_GE(box.x, 0.0);
    EXPECT_GE(box.y, 0.0);
    EXPECT_LE(box.maxX(), 768.0);
    EXPECT_LE(box.maxY(), 544.0);
    const std::string message = runs_text(s.screen.statusBar().center);
    const float one_line = fonts.mono15->CalcTextSizeA(fonts.mono15->FontSize, 1e9f, 0.0f, message.c_str()).x;
    const double lines = std::ceil(one_line / (box.width - 8.0));
    EXPECT_GE(box.height, lines * fonts.mono15->FontSize * 1.2);
}

// The keys' labels are drawn from a face no larger than they are: a face
// scaled below its size loses a thin stroke between the pixels, and the "-"
// key's cap showed nothing. Its hyphen is found among the vertices by the
// glyph's place in the font atlas; its height on screen shows the scale.
TEST_F(Drawing, TheMinusKeysLabelIsNeverAShrunkenGlyph) {
    if (!have_dejavu) GTEST_SKIP() << "the app's fonts are not installed";
    for (const Rect bounds : {Rect{0, 0, 768, 544}, Rect{0, 0, 400, 300}, Rect{0, 0, 1200, 900}}) {
        SCOPED_TRACE(bounds.width);
        ImGui::GetIO().DisplaySize = ImVec2(float(bounds.width), float(bounds.height));
        vantrel::test::TimedScreen s;
        s.screen.setViewBounds(bounds, {});
        s.start();
        s.screen.toggleKeyboard();
        const C64KeyboardView& k = s.screen.keyboardView();
        const auto minus = std::find_if(k.keyRegions().begin(), k.keyRegions().end(),
                                        [](const C64KeyboardView::KeyRegion& r) { return r.label == "-"; });
        ASSERT_NE(minus, k.keyRegions().end());
        const Rect key = k.keyFrames()[size_t(minus - k.keyRegions().begin())];
        ScreenPainter painter(fonts);
        frame([&] { painter.paint(s.screen); });

        int found = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        for (const ImFont* font : {fonts.regular7, fonts.regular9, fonts.regular11, fonts.regular12}) {
            const ImFontGlyph* hyphen = font->FindGlyphNoFallback('-');
            ASSERT_NE(hyphen, nullptr);
            for (int l = 0; l < data->CmdListsCount; ++l) {
                const ImVector<ImDrawVert>& vtx = data->CmdLists[l]->VtxBuffer;
                // A glyph is four vertices: top left, top right, bottom right, bottom left.
                for (int i = 0; i + 3 < vtx.Size; ++i) {
                    const ImDrawVert& top = vtx[i];
                    const ImDrawVert& bottom = vtx[i + 2];
                    if (top.uv.x != hyphen->U0 || top.uv.y != hyphen->V0 || bottom.uv.x != hyphen->U1 ||
                        bottom.uv.y != hyphen->V1 || !key.contains(top.pos.x, top.pos.y)) {
                        continue;
                    }
                    ++found;
                    EXPECT_GE(bottom.pos.y - top.pos.y, (hyphen->Y1 - hyphen->Y0) * 0.999f)
                        << "a " << font->FontSize << "-point face drawn smaller";
                }
            }
        }
        EXPECT_EQ(found, 1);
    }
}

#endif  // VANTREL_HAVE_APP_SHELL
