// The assets tree: its folders, the gathering of older layouts inside it,
// the shipped content that never replaces the user's, and the folder for
// each kind of file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/cloud_storage_manager.h"
#include "app/icloud_assets.h"
#include "platform/apple/documents_tree.h"
#include "support/paths.h"
#include "tests/app/app_test_support.h"
#include "tests/app/fake_icloud_container.h"
#include "tests/platform/platform_test_support.h"

using vantrel::app::ICloudAssets;
using vantrel::app::UnavailableICloudContainer;
using vantrel::test::FolderICloudContainer;
using vantrel::test::ScratchDir;
using vantrel::test::SystemLogCapture;
namespace fs = std::filesystem;

namespace {

using vantrel::test::read_text;

// Every path below the folder with its size and change time.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const auto time = fs::last_write_time(e.path()).time_since_epoch().count();
        tree[e.path().lexically_relative(folder).string()] =
            (e.is_directory() ? std::string("dir") : std::to_string(e.file_size())) + "@" + std::to_string(time);
    }
    return tree;
}

}  // namespace

TEST(ICloudAssets, PreferredSubdirectoryByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"GAME.PRG", "Programs"}, {"x.p00", "Programs"},        {"a.bas", "Basic"},       {"x.g71", "Disks"},
        {"x.D81", "Disks"},       {"x.tcrt", "Tapes"},          {"tune.bin", "Cartridges"}, {"x.crt", "Cartridges"},
        {"x.psid", "Music"},      {"state.C64STATE", "csf"},    {"x.csf", "csf"},         {"a.tar.gz", "Compressed"},
        {"x.txz", "Compressed"},  {"x.rsid", "imports"},        {"x.rp9", "imports"},     {"README", "imports"},
        {".prg", "imports"},
    };
    for (const auto& [name, folder] : cases) {
        EXPECT_EQ(ICloudAssets::preferredSubdirectory(std::string("/some/where/") + name), folder) << name;
    }
}

TEST(ICloudAssets, LaysOutNineteenFoldersAtTheRoot) {
    ScratchDir data;
    UnavailableICloudContainer none;
    const ICloudAssets local(none, data.path(), "");
    EXPECT_EQ(local.ensureAssetsLayout(), data.path());
    const char* folders[] = {"roms/open", "roms/dolphindos", "roms/jiffydos", "roms/macjiffydos", "cfg", "fonts",
                             "Programs",  "Basic",           "Disks",         "Cartridges",       "Music", "Tapes",
                             "Compressed", "Saves",          "Snapshots",     "Config",           "csf", "inp",
                             "imports"};
    for (const char* f : folders) EXPECT_TRUE(fs::is_directory(data / f)) << f;
    // Nothing else: 16 top-level folders ("roms" holds four).
    EXPECT_EQ(std::distance(fs::directory_iterator(data.path()), fs::directory_iterator()), 16);

    ScratchDir cloud;
    FolderICloudContainer container(cloud.path());
    const ICloudAssets in_cloud(container, data.path(), "");
    const std::string root = cloud / "Documents/vantrel";
    EXPECT_EQ(in_cloud.assetsRootURL(), root);
    EXPECT_EQ(in_cloud.ensureAssetsLayout(), root);
    EXPECT_TRUE(fs::is_directory(root + "/roms/macjiffydos"));
}

// The root folder once carried the app's former name: the user's folder of
// that name becomes the root as it is; with both present neither is touched.
TEST(ICloudAssets, ARootFolderUnderTheFormerNameIsTakenOverWhole) {
    ScratchDir data;
    ScratchDir cloud;
    FolderICloudContainer container(cloud.path());
    cloud.write("Documents/Commodore 64\u2122 Mirovante/Disks/mine.d64", "my disk");
    {
        SystemLogCapture log;
        const ICloudAssets assets(container, data.path(), "");
        EXPECT_EQ(assets.ensureAssetsLayout(), cloud / "Documents/vantrel");
        EXPECT_TRUE(log.has("[ICloudAssets] Renamed root folder " + (cloud / "Documents/Commodore 64\u2122 Mirovante") +
                            " to " + (cloud / "Documents/vantrel")));
    }
    EXPECT_EQ(read_text(cloud / "Documents/vantrel/Disks/mine.d64"), "my disk");
    EXPECT_FALSE(fs::exists(cloud / "Documents/Commodore 64\u2122 Mirovante"));

    // Made again under the old name beside the new one: both stay as they are.
    cloud.write("Documents/Commodore 64\u2122 Mirovante/Disks/other.d64", "other");
    vantrel::app::CloudStorageManager storage(container, data.path(), "");
    EXPECT_EQ(storage.ensureFolderStructure(), cloud / "Documents/vantrel");
    EXPECT_EQ(read_text(cloud / "Documents/Commodore 64\u2122 Mirovante/Disks/other.d64"), "other");
    EXPECT_EQ(read_text(cloud / "Documents/vantrel/Disks/mine.d64"), "my disk");
    EXPECT_FALSE(fs::exists(cloud / "Documents/vantrel/Disks/other.d64"));
}

TEST(ICloudAssets, ShippedContentNeverReplacesTheUsersAndASecondCallDoesNothing) {
    ScratchDir resources;
    resources.write("roms/open/mega65-kernal.bin", "shipped kernal");
    resources.write("open/mega65-basic.bin", "shipped basic");
    resources.write("cfg/game.prg.cfg", "shipped cfg");
    resources.write("cfg/.hidden.cfg", "hidden too");
    resources.write("fonts/c64.ttf", "font");
    resources.write("bundled/Programs/demo.prg", "demo");
    resources.write("bundled/extra/sub/x.sid", "tune");
    resources.write("bundled/.git/config", "not copied");
    ScratchDir data;
    UnavailableICloudContainer none;
    const ICloudAssets assets(none, data.path(), resources.path());
    {
        SystemLogCapture log;
        assets.ensureAssetsLayout();
        EXPECT_TRUE(log.has("[ICloudAssets] Copied ROM roms/open/mega65-kernal.bin -> " +
                            (data / "roms/open/mega65-kernal.bin")));
        EXPECT_TRUE(log.has("[ICloudAssets] Copied bundled asset extra/sub/x.sid -> " +
                                            (data / "extra/sub/x.sid")));
    }
    EXPECT_EQ(read_text(data / "roms/open/mega65-basic.bin"), "shipped basic");
    EXPECT_EQ(read_text(data / "cfg/.hidden.cfg"), "hidden too");
    EXPECT_EQ(read_text(data / "fonts/c64.ttf"), "font");
    EXPECT_EQ(read_text(data / "Programs/demo.prg"), "demo");
    EXPECT_FALSE(fs::exists(data / ".git"));

    // The user edits a settings file and replaces a ROM.
    data.write("cfg/game.prg.cfg", "mine");
    data.write("roms/open/mega65-kernal.bin", "my kernal");
    const auto before = snapshot(data.path());
    SystemLogCapture log;
    assets.ensureAssetsLayout();
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    EXPECT_EQ(snapshot(data.path()), before);
    EXPECT_EQ(read_text(data / "cfg/game.prg.cfg"), "mine");
    EXPECT_EQ(read_text(data / "roms/open/mega65-kernal.bin"), "my kernal");
}

TEST(ICloudAssets, OlderLayoutsInsideTheRootAreGathered) {
    ScratchDir outside;
    const std::string data = outside / "data";
    outside.write("data/d64/x.d64", "x");
    outside.write("data/prg/a.prg", "old");
    outside.write("data/Programs/a.prg", "new");
    outside.write("data/tap/.DS_Store", "hidden");
    outside.write("data/vantrel/Disks/inner.d64");
    outside.write("data/vantrel/b.prg", "b");
    // Folders beside the private data folder are the user's, never ours.
    outside.write("Disks/mine.d64", "mine");
    UnavailableICloudContainer none;
    SystemLogCapture log;
    ICloudAssets(none, data, "").ensureAssetsLayout();

    EXPECT_EQ(read_text(data + "/Disks/x.d64"), "x");
    EXPECT_TRUE(log.has("[ICloudAssets] Migrated x.d64 -> Disks/x.d64"));
    EXPECT_TRUE(log.has("[ICloudAssets] Removed empty legacy directory: d64"));
    EXPECT_FALSE(fs::exists(data + "/d64"));
    // A taken name stays, and keeps its folder alive.
    EXPECT_EQ(read_text(data + "/prg/a.prg"), "old");
    EXPECT_EQ(read_text(data + "/Programs/a.prg"), "new");
    // Hidden files alone count as empty.
    EXPECT_FALSE(fs::exists(data + "/tap"));
    // "vantrel" is flattened into the root; its Disks folder meets the
    // root's and stays, and so does the folder.
    EXPECT_EQ(read_text(data + "/b.prg"), "b");
    EXPECT_TRUE(fs::exists(data + "/vantrel/Disks/inner.d64"));
    EXPECT_TRUE(fs::exists(outside / "Disks/mine.d64"));
    EXPECT_FALSE(fs::exists(data + "/Disks/mine.d64"));
}

TEST(ICloudAssets, FailuresAreLoggedAndTheRestGoesOn) {
    ScratchDir data;
    data.write("Tapes", "a plain file where a folder belongs");
    data.write("tap/game.tap");
    UnavailableICloudContainer none;
    SystemLogCapture log;
    ICloudAssets(none, data.path(), "").ensureAssetsLayout();
    bool create_failed = false;
    bool move_failed = false;
    for (const std::string& l : log.lines) {
        create_failed |= l.rfind("[ICloudAssets] Failed to create directory " + (data / "Tapes") + ": ", 0) == 0;
        move_failed |= l.rfind("[ICloudAssets] Migration error for tap: ", 0) == 0;
    }
    EXPECT_TRUE(create_failed);
    EXPECT_TRUE(move_failed);
    EXPECT_TRUE(fs::exists(data / "tap/game.tap"));
    EXPECT_TRUE(fs::is_directory(data / "imports"));
}

// Each start of the tree (the app's, the document storage's and the one the
// platform layer makes, the runner's too) keeps what it makes, copies and
// moves inside the data folder: a link standing for a folder on the way,
// to a folder outside, is refused and logged by name, the outside folder
// stays as it was and the rest goes on.
TEST(AssetsTree, NothingIsMadeCopiedOrMovedThroughALinkedFolder) {
    enum Start { app = 1, storage = 2, platform = 4 };
    const struct {
        const char* link;    // in the data folder, to the outside folder
        const char* inside;  // a file of the data folder before the start
        int starts;          // the starts that meet the link
    } cases[] = {
        // The layout's folders and the open ROMs copied into them.
        {"roms", "", app | platform},
        {"ROMs", "", storage},
        // Shipped folders, and a folder on the way of a bundled file.
        {"fonts", "", app | platform},
        {"extra/sub", "", app},
        // Older layouts: moved out of a linked folder, or into one.
        {"prg", "", app},
        {"Programs", "prg/a.prg", app | platform},
        {"vantrel", "", app | storage | platform},
    };
    ScratchDir resources;
    resources.write("roms/open/mega65-kernal.bin", "shipped kernal");
    resources.write("fonts/c64.ttf", "font");
    resources.write("bundled/extra/sub/x.sid", "tune");
    resources.write("bundled/Programs/demo.prg", "demo");
    UnavailableICloudContainer none;
    const std::pair<Start, std::function<void(const std::string&)>> starts[] = {
        {app, [&](const std::string& data) { ICloudAssets(none, data, resources.path()).ensureAssetsLayout(); }},
        {storage,
         [&](const std::string& data) {
             vantrel::app::CloudStorageManager(none, data, resources.path()).ensureFolderStructure();
         }},
        {platform,
         [&](const std::string& data) {
             vantrel::apple::make_documents_tree(data);
             vantrel::apple::migrate_legacy_folders(data, data);
             vantrel::apple::copy_shipped_assets(resources.path(), data);
         }},
    };
    for (const auto& c : cases) {
        for (const auto& [start, run] : starts) {
            if (!(c.starts & start)) continue;
            SCOPED_TRACE(std::string(c.link) + ", start " + std::to_string(start));
            ScratchDir data;
            ScratchDir outside;
            outside.write("notes.txt", "mine");
            outside.write("old/a.prg", "mine too");
            if (*c.inside) data.write(c.inside, "the user's");
            fs::create_directories(fs::path(data / c.link).parent_path());
            fs::create_symlink(outside.path(), data / c.link);
            const auto before = snapshot(outside.path());
            SystemLogCapture log;
            run(data.path());
            EXPECT_EQ(snapshot(outside.path()), before);
            EXPECT_TRUE(fs::is_symlink(data / c.link));
            if (*c.inside) {
                EXPECT_EQ(read_text(data / c.inside), "the user's");
            }
            const std::string refused =
                fs::path(c.link).filename().string() + ": a symbolic link, never written through";
            EXPECT_NE(std::find_if(log.lines.begin(), log.lines.end(),
                                   [&](const std::string& l) { return l.find(refused) != std::string::npos; }),
                      log.lines.end());
            EXPECT_TRUE(fs::is_directory(data / "Disks"));
        }
    }
}
