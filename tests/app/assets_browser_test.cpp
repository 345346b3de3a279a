// The program library: name order, what a folder shows, rows and taps, the
// presenter's hand-over to the screen; and the document picker.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/assets_browser.h"
#include "app/document_picker.h"
#include "app/emulator_screen.h"
#include "app/name_order.h"
#include "app/program_library.h"
#include "tests/app/app_test_support.h"
#include "tests/app/fake_icloud_container.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::app;
using vantrel::test::FolderICloudContainer;
using vantrel::test::ScratchDir;
using vantrel::test::SystemLogCapture;
namespace fs = std::filesystem;

namespace {

// Everything the browser tells its delegate.
class RecordingBrowserDelegate final : public AssetsBrowserDelegate {
public:
    // Each delegate call is appended in arrival order, as "pick <path>" or "cancel", so a test
    // checks both which calls came and their order with a single vector comparison.
    std::vector<std::string> events;
    void assetsBrowser(AssetsBrowserViewController&, const std::string& file) override {
        events.push_back("pick " + file);
    }
    void assetsBrowserDidCancel(AssetsBrowserViewController&) override { events.push_back("cancel"); }
};

// Reads every row through cellForRow, including the ".." up row when one is shown, so a whole
// listing compares as one vector.
std::vector<std::string> row_texts(const AssetsBrowserViewController& b) {
    std::vector<std::string> texts;
    for (size_t row = 0; row < b.numberOfRows(); ++row) texts.push_back(b.cellForRow(row).text);
    return texts;
}

// Returns the first row whose text matches exactly; with no match it records a non-fatal failure
// and returns numberOfRows(), one past the last row, so the test keeps running and the missing
// name shows in its output.
size_t row_of(const AssetsBrowserViewController& b, const std::string& text) {
    for (size_t row = 0; row < b.numberOfRows(); ++row) {
        if (b.cellForRow(row).text == text) return row;
    }
    ADD_FAILURE() << "no row " << text;
    return b.numberOfRows();
}

}  // namespace

TEST(NameOrder, LowerCaseCodePointOrderWithoutNumbersOrLocale) {
    // "Game 10" must sort before "Game 2": '1' is below '2' by code point, and runs of digits are
    // not read as numbers.
    std::vector<std::string> paths = {"/x/Game 2", "/x/b", "/x/A", "/x/Game 10", "/x/a", "/x/\xC3\x89t\xC3\xA9",
                                      "/x/Z"};
    sortByName(paths);
    // "A" before "a" as listed; É sorts by its code point, after ASCII.
    EXPECT_EQ(paths, (std::vector<std::string>{"/x/A", "/x/a", "/x/b", "/x/Game 10", "/x/Game 2", "/x/Z",
                                               "/x/\xC3\x89t\xC3\xA9"}));
    // Composed and decomposed forms of one name share a key; case does not count.
    EXPECT_EQ(nameSortKey("\xC3\x89T\xC3\x89"), nameSortKey("e\xCC\x81t\xC3\xA9"));
    // For valid UTF-8 the non-ASCII leading letter is lowered along with the ASCII ones, unlike
    // the invalid input checked next.
    EXPECT_EQ(lowercasedName("\xC3\x84" "BC"), "\xC3\xA4" "bc");
    // Not UTF-8: only ASCII letters change.
    EXPECT_EQ(lowercasedName("AB\xFF"), "ab\xFF");
    // pathExtension keeps only the text after the last dot, in its own case; a name that merely
    // starts with a dot has no extension, and lastPathComponent ignores a trailing slash.
    EXPECT_EQ(pathExtension("/a/b.tar.GZ"), "GZ");
    EXPECT_EQ(pathExtension("/a/.hidden"), "");
    EXPECT_EQ(lastPathComponent("/a/Disks/"), "Disks");
}

TEST(AssetsBrowser, TheTopLevelShowsOnlyTheGivenFoldersAndLoadableFiles) {
    ScratchDir root;
    for (const char* f : {"programs/", "ROMs/", "Disks/", ".Trash/"}) fs::create_directories(root / f);
    // Of these files only game.PRG and tune.rsid should be listed: the text file, the hidden file
    // and the .g71 and .csf files are left out.
    for (const char* f : {"game.PRG", "notes.txt", ".hidden.prg", "z.g71", "s.csf", "tune.rsid"}) root.write(f);
    // The third argument names the top-level folders to show; "programs" on disk still matches
    // "Programs", while "ROMs" and ".Trash" are dropped.
    AssetsBrowserViewController browser(root.path(), std::nullopt, {"Programs", "Disks"});
    browser.viewDidLoad();
    EXPECT_EQ(browser.title(), "Program Library");
    EXPECT_EQ(row_texts(browser), (std::vector<std::string>{"Disks", "game.PRG", "programs", "tune.rsid"}));
    EXPECT_FALSE(browser.hasUpRow());
    // Without an up row, rows map one to one onto entries; inside a folder there is one extra row,
    // as checked below.
    EXPECT_EQ(browser.numberOfRows(), browser.entries().size());
    const AssetsBrowserCell folder = browser.cellForRow(0);
    EXPECT_EQ(folder.detail, "Folder");
    EXPECT_EQ(folder.image, "folder");
    EXPECT_EQ(browser.cellForRow(1).detail, "PRG");
    EXPECT_EQ(browser.cellForRow(1).image, "doc");
    // The count pins the list of accepted extensions, so adding or removing one must change this
    // number too.
    EXPECT_EQ(browser.allowedExtensions().size(), 25u);
}

// Below the top level every subfolder is shown, including an empty one, while files still pass
// only by extension, which drops readme.txt and noext.
TEST(AssetsBrowser, FoldersOpenGoUpAndShowEveryLoadableKind) {
    ScratchDir root;
    fs::create_directories(root / "Disks/any name");
    fs::create_directories(root / "Disks/empty");
    for (const char* f : {"a.D64", "x.d71", "y.rsid", "z.g71", "s.csf", "readme.txt", "noext"}) {
        root.write(std::string("Disks/") + f);
    }
    AssetsBrowserViewController browser(root.path(), std::nullopt, {"Disks"});
    browser.viewDidLoad();
    browser.didSelectRow(row_of(browser, "Disks"));
    EXPECT_EQ(browser.title(), "Disks");
    EXPECT_EQ(row_texts(browser), (std::vector<std::string>{"..", "a.D64", "any name", "empty", "x.d71", "y.rsid"}));
    EXPECT_EQ(browser.numberOfRows(), browser.entries().size() + 1);
    const AssetsBrowserCell up = browser.cellForRow(0);
    EXPECT_EQ(up.detail, "Up");
    EXPECT_EQ(up.image, "arrow.up.left");
    EXPECT_EQ(browser.cellForRow(1).detail, "D64");

    browser.didSelectRow(row_of(browser, "empty"));
    EXPECT_EQ(row_texts(browser), std::vector<std::string>{".."});
    // The first tap on the up row returns from "empty" to "Disks", the second from "Disks" to the
    // top level.
    browser.didSelectRow(0);
    browser.didSelectRow(0);
    EXPECT_EQ(browser.title(), "Program Library");
    EXPECT_FALSE(browser.hasUpRow());
    EXPECT_EQ(row_texts(browser), std::vector<std::string>{"Disks"});
}

TEST(AssetsBrowser, APickGoesToTheDelegateAndACloudFileIsFetchedOnTheWay) {
    ScratchDir dir;
    FolderICloudContainer cloud(dir / "cloud");
    const std::string root = dir / "cloud/Documents/library";
    dir.write("cloud/Documents/library/Programs/far.prg");
    dir.write("cloud/Documents/library/Programs/near.prg");
    // far.prg is marked as not yet downloaded and every download is set to fail, so the pick must
    // reach the delegate even when the fetch cannot start.
    cloud.notDownloaded.insert(root + "/Programs/far.prg");
    cloud.failDownloads = true;
    // The second argument opens the browser straight in Programs; row 0 is "..", so rows 1 and 2
    // are far.prg and near.prg.
    AssetsBrowserViewController browser(root, root + "/Programs", {}, &cloud);
    auto delegate = std::make_shared<RecordingBrowserDelegate>();
    browser.delegate = delegate;
    browser.viewDidLoad();
    EXPECT_EQ(browser.title(), "Programs");
    EXPECT_TRUE(browser.cellForRow(1).cloudMark);
    EXPECT_FALSE(browser.cellForRow(2).cloudMark);

    SystemLogCapture log;
    browser.didSelectRow(1);
    browser.didSelectRow(2);
    browser.closeTapped();
    // Only the file marked as not downloaded is fetched; near.prg needs no download.
    EXPECT_EQ(cloud.downloadLog, std::vector<std::string>{root + "/Programs/far.prg"});
    EXPECT_TRUE(log.has("[AssetsBrowser] Failed to start download " + root +
                        "/Programs/far.prg: The operation couldn't be completed."));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"pick " + root + "/Programs/far.prg",
                                                          "pick " + root + "/Programs/near.prg", "cancel"}));
    // The browser never closes itself, and without a delegate nothing happens.
    delegate.reset();
    // With the delegate released, a pick and a close change nothing, and the browser stays in the
    // folder it showed.
    browser.didSelectRow(2);
    browser.closeTapped();
    EXPECT_EQ(browser.currentURL(), root + "/Programs");
}

TEST(AssetsBrowser, AnUnreadableFolderKeepsTheListing) {
    ScratchDir root;
    fs::create_directories(root / "Disks/gone");
    root.write("Disks/a.d64");
    AssetsBrowserViewController browser(root.path(), root / "Disks", {});
    browser.viewDidLoad();
    // The folder is removed after it was listed, so its row is stale when it is tapped.
    fs::remove(root / "Disks/gone");
    SystemLogCapture log;
    browser.didSelectRow(row_of(browser, "gone"));
    EXPECT_EQ(browser.title(), "Disks");  // a file now: handed on, not opened
    // Writing b.prg makes "gone" a folder again, so the next tap opens it.
    root.write("Disks/gone/b.prg");
    browser.didSelectRow(row_of(browser, "gone"));
    EXPECT_EQ(browser.title(), "gone");
    fs::remove_all(root / "Disks/gone");
    // Reloading a folder that has vanished logs one failure and leaves the previous entries in
    // place.
    browser.loadEntries();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].rfind("[AssetsBrowser] Failed to read directory " + (root / "Disks/gone") + ": ", 0), 0u);
    EXPECT_EQ(browser.entries(), std::vector<std::string>{root / "Disks/gone/b.prg"});
}

TEST(ProgramLibrary, PresentedAtTheAssetsRootAndHandedOnAfterDismissal) {
    ScratchDir data;
    vantrel::test::ScreenRig rig;
    EmulatorScreen& screen = rig.screen;
    std::vector<std::string> loads;
    // The callback records each load as it is handed over, prefixed with "magic " when the
    // fresh-start flag is set.
    auto library = std::make_shared<ProgramLibraryPresenter>(
        screen, nullptr, [&](const std::string& path, bool magic) { loads.push_back((magic ? "magic " : "") + path); });

    // No assets tree: nothing is shown.
    screen.viewDidLoad();
    // Before any assets tree is set, presenting fails and nothing is shown.
    EXPECT_FALSE(library->presentProgramLibrary());

    // With no cloud container available, the local data folder becomes the assets root.
    UnavailableICloudContainer none;
    const ICloudAssets assets(none, data.path(), "");
    screen.setAssets(&assets);
    screen.viewDidLoad();
    ASSERT_EQ(screen.assetsRootURL, data.path());
    ASSERT_TRUE(screen.cfgManager.has_value());
    EXPECT_EQ(screen.cfgManager->assetsRoot(), data.path());
    screen.viewDidAppear();
    data.write("Programs/hello.prg");
    data.write("roms/open/x.bin");

    // Presenting pauses the screen and marks a fresh start as pending.
    ASSERT_TRUE(library->presentProgramLibrary());
    AssetsBrowserViewController* browser = library->presented();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(screen.isPaused);
    EXPECT_TRUE(screen.pendingMagicLoadAndRun);
    // Only these seven folders are listed at the root; the "roms" folder is left out although it
    // now holds a file.
    EXPECT_EQ(row_texts(*browser), (std::vector<std::string>{"Basic", "Cartridges", "Compressed", "Disks", "Music",
                                                             "Programs", "Tapes"}));
    browser->didSelectRow(row_of(*browser, "Programs"));
    browser->didSelectRow(row_of(*browser, "hello.prg"));
    // A pick clears the pending flag, but the load itself waits for finishDismissal.
    EXPECT_FALSE(screen.pendingMagicLoadAndRun);
    // The file is loaded once the browser is gone.
    EXPECT_TRUE(loads.empty());
    EXPECT_NE(library->presented(), nullptr);
    library->finishDismissal();
    EXPECT_EQ(library->presented(), nullptr);
    EXPECT_EQ(loads, std::vector<std::string>{"magic " + (data / "Programs/hello.prg")});
    // The fresh start took over: the screen did not resume by itself.
    EXPECT_TRUE(screen.isPaused);

    // A cancel clears the flag and resumes once the browser is gone.
    screen.resumeEmulation(true);
    ASSERT_TRUE(library->presentProgramLibrary());
    library->presented()->closeTapped();
    // A cancel clears the flag too, yet the screen stays paused until the browser has been
    // dismissed.
    EXPECT_FALSE(screen.pendingMagicLoadAndRun);
    EXPECT_TRUE(screen.isPaused);
    library->finishDismissal();
    EXPECT_FALSE(screen.isPaused);
    EXPECT_EQ(loads.size(), 1u);
}

TEST(DocumentPicker, FoldersFirstThenOfferedFilesAndOnePick) {
    ScratchDir dir;
    fs::create_directories(dir / "start/zeta");
    fs::create_directories(dir / "start/Alpha");
    for (const char* f : {"b.PRG", "a.d64", "notes.txt", ".hidden.prg"}) dir.write(std::string("start/") + f);

    class Recorder final : public DocumentPickerDelegate {
    public:
        std::vector<std::string> events;
        void documentPicker(DocumentPicker&, const std::vector<std::string>& urls) override {
            for (const std::string& u : urls) events.push_back("pick " + u);
        }
        void documentPickerWasCancelled(DocumentPicker&) override { events.push_back("cancel"); }
    };
    auto recorder = std::make_shared<Recorder>();
    // The "*" entry makes a show-all switch available; the picker below, built without it, cannot
    // show all files.
    DocumentPicker picker({"prg", "d64", "*"}, dir / "start");
    picker.delegate = recorder;
    auto names = [&] {
        std::vector<std::string> n;
        for (const auto& e : picker.entries()) n.push_back(e.name);
        return n;
    };
    // Folders come first and files after them, each group in name order; the text file and the
    // hidden file are not offered.
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "zeta", "a.d64", "b.PRG"}));
    picker.setShowsAllFiles(true);
    // Showing all files adds notes.txt but still leaves out the hidden file.
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "zeta", "a.d64", "b.PRG", "notes.txt"}));

    // With nothing selected, Open sends nothing, so only one pick reaches the recorder.
    picker.openTapped();  // nothing chosen yet
    // Index 3 is b.PRG once the two folders are counted, so activating it selects the file without
    // opening anything.
    picker.activate(3);
    EXPECT_EQ(picker.selection(), dir / "start/b.PRG");
    picker.openTapped();
    // Activating a folder opens it and clears the earlier selection.
    picker.activate(1);
    EXPECT_EQ(picker.directoryURL(), dir / "start/zeta");
    EXPECT_FALSE(picker.selection());
    picker.goUp();
    EXPECT_EQ(picker.directoryURL(), dir / "start");
    picker.cancelTapped();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"pick " + (dir / "start/b.PRG"), "cancel"}));

    // A folder that cannot be listed leaves the picker where it was.
    EXPECT_FALSE(picker.openFolder(dir / "missing"));
    EXPECT_EQ(picker.directoryURL(), dir / "start");
    DocumentPicker only_programs({"prg"}, dir / "missing");
    EXPECT_FALSE(only_programs.canShowAllFiles());
    // A start folder that cannot be listed is not kept as the current folder.
    EXPECT_NE(only_programs.directoryURL(), dir / "missing");
}
