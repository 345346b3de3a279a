/*
 * Tests CloudSceneViewModel's states and CloudSceneView's Dear ImGui drawing, with FakeCatalogue
 * answering the bridge's calls by hand. The view model keeps a body state, the query, items and
 * files. Actions such as performSearch, selectItem and downloadFile post work to the main queue,
 * so tests call runPending before the catalogue sees anything, then answer it. Rig::sheet creates
 * a view model whose download and dismiss callbacks append to events. The drawing fixture renders
 * frames without a window and finds buttons, rows and fields by text in view->elements(), clicking
 * them through the mouse state or pressing them with view->press.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/common/main_queue.h"
#include "tests/web/ui/fake_catalogue.h"
#include "web/ui/cloud_scene_view.h"

using nlohmann::json;
using vantrel::MainQueue;
using vantrel::app::CloudSceneBridge;
using vantrel::app::CloudSceneView;
using vantrel::app::CloudSceneViewModel;
using vantrel::app::SheetElement;
using vantrel::test::FakeCatalogue;
using vantrel::test::file_entry;
using vantrel::test::hit;
using Body = CloudSceneViewModel::Body;

namespace {

struct Rig {
    FakeCatalogue catalogue;
    MainQueue main;
    CloudSceneBridge bridge{catalogue, main};
    std::vector<std::string> events;

    // Each call creates a new sheet on the same bridge and main queue, which is what lets later
    // tests check what sheets share and what they keep apart.
    std::shared_ptr<CloudSceneViewModel> sheet() {
        return CloudSceneViewModel::create(
            bridge, main,
            [this](const std::vector<uint8_t>& bytes, const std::string& name) {
                // Records the name and the bytes as text, so one string shows both what arrived
                // and in which order.
                events.push_back("downloaded " + name + " " + std::string(bytes.begin(), bytes.end()));
            },
            [this] { events.push_back("dismiss"); });
    }
};

}  // namespace

TEST(CloudSceneViewModel, FreshSheetAndTheSearchButton) {
    Rig rig;
    auto sheet = rig.sheet();
    EXPECT_EQ(sheet->body(), Body::notSearched);
    // With an empty query the button is off. Any non-empty text, even a blank, turns it on.
    EXPECT_FALSE(sheet->searchEnabled());
    sheet->searchQuery = " ";
    EXPECT_TRUE(sheet->searchEnabled());  // blanks count
    // A bridge operation started elsewhere also disables searching and shows progress, since the
    // busy state lives in the bridge.
    rig.bridge.searchGames("elsewhere", nullptr);
    EXPECT_FALSE(sheet->searchEnabled());
    EXPECT_EQ(sheet->body(), Body::progress);
    EXPECT_EQ(CloudSceneViewModel::sizeLabel(174848), "174848 bytes");
}

TEST(CloudSceneViewModel, SearchTakesTheFieldAsItReadsWhenTheTaskRuns) {
    Rig rig;
    auto sheet = rig.sheet();
    sheet->searchQuery = "first";
    // The search is only posted here. The query is read when the queue runs it, so the later "" is
    // what gets sent.
    sheet->performSearch();
    sheet->searchQuery = "";
    EXPECT_TRUE(rig.catalogue.searches.empty());
    rig.main.runPending();
    EXPECT_EQ(rig.catalogue.searches, (std::vector<std::string>{""}));
}

TEST(CloudSceneViewModel, ResultsFilesAndBack) {
    Rig rig;
    auto sheet = rig.sheet();
    sheet->performSearch();
    rig.main.runPending();
    rig.catalogue.answer_search(json::array({hit("archive:a", "A"), hit("csdb:1", "B")}));
    ASSERT_EQ(sheet->body(), Body::results);
    ASSERT_EQ(sheet->items.size(), 2u);

    // Selecting a hit requests the listing for its identifier through the main queue.
    sheet->selectItem(sheet->items[1]);
    rig.main.runPending();
    EXPECT_EQ(rig.catalogue.listings, (std::vector<std::string>{"csdb:1"}));
    EXPECT_EQ(sheet->body(), Body::progress);
    rig.catalogue.answer_listing(json::array({file_entry("eod.prg", "prg", 0)}));
    EXPECT_EQ(sheet->body(), Body::files);
    EXPECT_EQ(sheet->filesHeader(), "Files for B");

    // Going back keeps the last file list, so only the body changes.
    sheet->backToResults();
    EXPECT_EQ(sheet->body(), Body::results);
    EXPECT_EQ(sheet->files.size(), 1u);  // kept

    // A failed listing leaves the sheet as it was, the text under the title.
    sheet->selectItem(sheet->items[0]);
    rig.main.runPending();
    rig.catalogue.fail_listing("HTTP error 500");
    EXPECT_EQ(sheet->body(), Body::results);
    EXPECT_EQ(rig.bridge.errorMessage(), "HTTP error 500");

    // A new search from the file list goes back to the new results.
    sheet->selectItem(sheet->items[1]);
    rig.main.runPending();
    rig.catalogue.answer_listing(json::array());
    // The search starts from the file list, and its answer switches the body back to results.
    sheet->performSearch();
    rig.main.runPending();
    rig.catalogue.answer_search(json::array({hit("hvsc:x.sid", "C")}));
    EXPECT_EQ(sheet->body(), Body::results);
    EXPECT_EQ(sheet->items.size(), 1u);
}

TEST(CloudSceneViewModel, DownloadHandsTheFileOnThenDismisses) {
    Rig rig;
    auto sheet = rig.sheet();
    const vantrel::app::CloudSceneItem item{"archive:giana_sisters", "[Game] Giana Sisters"};
    const vantrel::app::CloudSceneFile file{"id", "Giana Sisters (1987).prg", "C64 Program", 12};
    // A failed download neither delivers bytes nor dismisses.
    sheet->downloadFile(file, item);
    rig.main.runPending();
    rig.catalogue.fail_download("HTTP error 404");
    EXPECT_TRUE(rig.events.empty());

    sheet->downloadFile(file, item);
    rig.main.runPending();
    EXPECT_EQ(rig.catalogue.downloads.back(),
              (std::pair<std::string, std::string>{"archive:giana_sisters", "Giana Sisters (1987).prg"}));
    // The download still completes after the last shared_ptr to the sheet is released, and then
    // calls download before dismiss.
    sheet.reset();  // the sheet is closed while the download runs
    rig.catalogue.answer_download("PRG");
    EXPECT_EQ(rig.events, (std::vector<std::string>{"downloaded Giana Sisters (1987).prg PRG", "dismiss"}));
}

TEST(CloudSceneViewModel, ANewSheetSharesTheBusyStateButNotTheResults) {
    Rig rig;
    auto old_sheet = rig.sheet();
    old_sheet->performSearch();
    rig.main.runPending();
    old_sheet.reset();
    auto new_sheet = rig.sheet();
    // The new sheet reads the bridge's busy flag, so it shows progress for a search it did not
    // start.
    EXPECT_EQ(new_sheet->body(), Body::progress);
    rig.catalogue.answer_search(json::array({hit("archive:a", "A")}));
    // The old sheet's answer is not adopted, so the new sheet goes back to notSearched.
    EXPECT_EQ(new_sheet->body(), Body::notSearched);
    // Its own search that finds nothing says so.
    new_sheet->performSearch();
    rig.main.runPending();
    rig.catalogue.answer_search(json::array());
    EXPECT_EQ(new_sheet->body(), Body::noResults);
}

// The sheet drawn by Dear ImGui without a window: frames are built and
// rendered to draw lists, and the mouse is moved and clicked through the IO.
class CloudSceneViewDrawing : public testing::Test {
protected:
    // Each test gets a fresh context with an 800x600 display and one frame already drawn, so
    // elements() is filled before the first find.
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 600);
        // A null ini name keeps ImGui from saving window settings to a file.
        io.IniFilename = nullptr;
        // Enter is mapped to key slot 13, which the test later sets through KeysDown.
        io.KeyMap[ImGuiKey_Enter] = kEnterKey;
        unsigned char* pixels;
        int w, h;
        // Builds the font atlas, which ImGui requires before the first NewFrame. The pixels
        // themselves are unused.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        view = std::make_unique<CloudSceneView>(
            rig.bridge, rig.main,
            [this](const std::vector<uint8_t>&, const std::string& name) { rig.events.push_back("got " + name); },
            [this] { rig.events.push_back("dismiss"); });
        frame();
    }
    void TearDown() override {
        // The view goes before the context, so nothing it owns outlives ImGui.
        view.reset();
        ImGui::DestroyContext();
    }

    void frame() {
        ImGuiIO& io = ImGui::GetIO();
        // ImGui needs a positive time step on every frame.
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        view->draw();
        ImGui::Render();
    }
    // Returns the first element drawn with exactly this text. The pointer is only good until the
    // next frame rebuilds the list.
    const SheetElement* find(const std::string& text) const {
        for (const auto& e : view->elements()) {
            if (e.text == text) return &e;
        }
        return nullptr;
    }
    // Hover, press and release each take a frame, so the widget sees the mouse over it before the
    // button goes down.
    void click(const std::string& text) {
        const SheetElement* e = find(text);
        ASSERT_TRUE(e) << "no element " << text;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(e->x + e->w / 2, e->y + e->h / 2);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        frame();  // shows what the click changed
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        // Renders each element as its kind and text, then the detail in brackets when present and
        // " disabled" when off, so a whole sheet compares as one list.
        for (const auto& e : view->elements()) {
            out.push_back(e.kind + " " + e.text + (e.detail.empty() ? "" : " [" + e.detail + "]") +
                          (e.enabled ? "" : " disabled"));
        }
        return out;
    }

    static constexpr int kEnterKey = 13;
    Rig rig;
    std::unique_ptr<CloudSceneView> view;
};

TEST_F(CloudSceneViewDrawing, FreshSheet) {
    // Elements in draw order: the sheet frame and title, then the search row, the body and the
    // close button.
    EXPECT_EQ(listing(), (std::vector<std::string>{
                             "sheet Cloud Scene Browser",
                             "text Cloud Scene Browser",
                             "field Search games...",
                             "button Search disabled",
                             "text Search Results",
                             "button Close",
                         }));
    const SheetElement* sheet = find("Cloud Scene Browser");
    EXPECT_GE(sheet->w, 400.0f);
    EXPECT_GE(sheet->h, 300.0f);
}

TEST_F(CloudSceneViewDrawing, ReturnSearchesEvenAnEmptyField) {
    // Clicking the field gives it focus, so the Enter below goes to it.
    click("Search games...");
    ImGui::GetIO().KeysDown[kEnterKey] = true;
    frame();
    ImGui::GetIO().KeysDown[kEnterKey] = false;
    frame();
    rig.main.runPending();
    // Enter in the field searches even with an empty query, though the button would be disabled.
    EXPECT_EQ(rig.catalogue.searches, (std::vector<std::string>{""}));
}

TEST_F(CloudSceneViewDrawing, CatalogueTextsAreDrawnVerbatimAndRowsAct) {
    view->model().searchQuery = "giana";
    frame();
    click("Search");
    rig.main.runPending();
    ASSERT_EQ(rig.catalogue.searches, (std::vector<std::string>{"giana"}));
    frame();
    // While the search runs the body shows progress with Cancel.
    EXPECT_TRUE(find("Cancel"));
    EXPECT_TRUE(find("progress"));
    EXPECT_TRUE(find("Search games..."));  // still editable while busy

    // The title carries printf and ImGui ID markers ("%s", "##", "###"). It must still be drawn
    // and matched as written.
    rig.catalogue.answer_search(json::array({hit("archive:a", "100%s done ##x ###y"), hit("csdb:1", "Other")}));
    frame();
    ASSERT_TRUE(find("100%s done ##x ###y"));
    click("100%s done ##x ###y");
    rig.main.runPending();
    ASSERT_EQ(rig.catalogue.listings, (std::vector<std::string>{"archive:a"}));
    rig.catalogue.answer_listing(json::array({file_entry("%n.prg", "C64 Program", 174848)}));
    frame();
    EXPECT_TRUE(find("Files for 100%s done ##x ###y"));
    const SheetElement* row = find("%n.prg");
    ASSERT_TRUE(row);
    // The row detail is the format followed by sizeLabel's text.
    EXPECT_EQ(row->detail, "C64 Program 174848 bytes");

    click("%n.prg");
    rig.main.runPending();
    rig.catalogue.answer_download("bytes");
    // Clicking a file downloads it, hands the bytes on and dismisses.
    EXPECT_EQ(rig.events, (std::vector<std::string>{"got %n.prg", "dismiss"}));

    // The file list stays on screen after the dismiss callback, so the back button can still be
    // clicked.
    click("\xE2\x86\x90 Back to Results");
    EXPECT_TRUE(find("Other"));
}

// "Back to Results" clicked on a file list: the frame of the click still
// draws every file of the hit it lists (the selection changes after the
// frame, never under the loop that reads it), the next frame the results.
TEST_F(CloudSceneViewDrawing, BackToResultsActsAfterTheFrameThatDrewTheFiles) {
    view->model().searchQuery = "giana";
    frame();
    click("Search");
    rig.main.runPending();
    const std::string title = "[Game] The Great Giana Sisters (1987)(Rainbow Arts)";
    rig.catalogue.answer_search(json::array({hit("archive:the_great_giana_sisters_1987_rainbow_arts", title)}));
    frame();
    click(title);
    rig.main.runPending();
    rig.catalogue.answer_listing(json::array({file_entry("The Great Giana Sisters side one.d64", "Disk Image", 174848),
                                              file_entry("The Great Giana Sisters side two.d64", "Disk Image", 174848),
                                              file_entry("The Great Giana Sisters manual.txt", "Text", 9000)}));
    frame();
    ASSERT_TRUE(find("Files for " + title));

    const SheetElement* back = find("\xE2\x86\x90 Back to Results");
    ASSERT_TRUE(back);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(back->x + back->w / 2, back->y + back->h / 2);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();  // the click
    int files_drawn = 0;
    // rfind with position 0 only matches at the start, so this counts rows whose text begins with
    // the prefix.
    for (const auto& e : view->elements()) files_drawn += e.kind == "row" && e.text.rfind("The Great Giana", 0) == 0;
    EXPECT_EQ(files_drawn, 3);
    // The model has switched already, even though this frame's draw still listed the files.
    EXPECT_EQ(view->model().body(), Body::results);
    frame();
    EXPECT_TRUE(find(title));
    EXPECT_FALSE(find("The Great Giana Sisters side one.d64"));
}

TEST_F(CloudSceneViewDrawing, CancelAndClose) {
    // A download started on the bridge directly still shows in the sheet with a Cancel button.
    rig.bridge.downloadFile("id", "f", nullptr);
    frame();
    click("Cancel");
    // Cancel only asks the catalogue to stop, and the failure arrives when the test sends it.
    EXPECT_EQ(rig.catalogue.cancels, 1);
    rig.catalogue.fail_download("Request cancelled by user");
    frame();
    // The failure text is drawn in the sheet.
    EXPECT_TRUE(find("Request cancelled by user"));
    click("Close");
    EXPECT_EQ(rig.events, (std::vector<std::string>{"dismiss"}));
}

// The remote's presses act as clicks on what the last draw showed; a
// disabled button or a field is not pressed.
TEST_F(CloudSceneViewDrawing, PressesByTextActAsClicks) {
    // With an empty query the Search button is disabled, so pressing it fails. The field is not
    // pressable either.
    EXPECT_FALSE(view->press("Search"));
    EXPECT_FALSE(view->press("Search games..."));
    // Typed text is appended, so two calls build "giana".
    view->type("gia");
    view->type("na");
    frame();
    EXPECT_EQ(find("Search games...")->detail, "giana");
    ASSERT_TRUE(view->press("Search"));
    rig.main.runPending();
    ASSERT_EQ(rig.catalogue.searches, (std::vector<std::string>{"giana"}));
    rig.catalogue.answer_search(json::array({hit("archive:a", "Same"), hit("csdb:1", "Same")}));
    frame();
    ASSERT_TRUE(view->press("Same"));  // the first of equal rows
    EXPECT_FALSE(view->press("Same"));  // nothing until the next draw
    rig.main.runPending();
    ASSERT_EQ(rig.catalogue.listings, (std::vector<std::string>{"archive:a"}));
    rig.catalogue.answer_listing(json::array({file_entry("a.prg", "C64 Program", 3)}));
    frame();
    ASSERT_TRUE(view->press("a.prg"));
    rig.main.runPending();
    EXPECT_EQ(rig.catalogue.downloads.back(), (std::pair<std::string, std::string>{"archive:a", "a.prg"}));
    frame();
    // The Cancel button appears again while the download runs.
    ASSERT_TRUE(view->press("Cancel"));
    EXPECT_EQ(rig.catalogue.cancels, 1);
    rig.catalogue.fail_download("Request cancelled by user");
    frame();
    ASSERT_TRUE(view->press("\xE2\x86\x90 Back to Results"));
    frame();
    ASSERT_TRUE(view->press("Close"));
    EXPECT_EQ(rig.events, (std::vector<std::string>{"dismiss"}));
}
