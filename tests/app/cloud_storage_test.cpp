// The documents root: categories, folders, listing with a cloud container,
// import, and unpacking archives into the category folders.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/cloud_storage_manager.h"
#include "core/loader/loader_temp_files.h"
#include "support/archive_writer.h"
#include "support/paths.h"
#include "support/small_file_system.h"
#include "tests/app/app_test_support.h"
#include "tests/app/fake_icloud_container.h"
#include "tests/platform/platform_test_support.h"

using vantrel::app::CloudStorageError;
using vantrel::app::CloudStorageManager;
using vantrel::app::ExtractionResult;
using vantrel::app::FileCategory;
using vantrel::app::StorageFile;
using vantrel::app::UnavailableICloudContainer;
using vantrel::test::ArchiveKind;
using vantrel::test::FolderICloudContainer;
using vantrel::test::ScratchDir;
using vantrel::test::SystemLogCapture;
namespace fs = std::filesystem;

namespace {

// Path of the manager's root inside the cloud container; tests build the expected cloud root as
// the scratch folder's "cloud/" followed by this.
const std::string kCloudRootName = "Documents/vantrel";

using vantrel::test::read_text;

// Sets both the access and the modification time to whole seconds, so listing order can be forced.
// A failed utimes ends only this helper with a fatal failure; the calling test goes on.
void set_mtime(const std::string& path, time_t seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// Keeps the listing's order, so an ordering expectation can be checked against plain name strings.
std::vector<std::string> names(const std::vector<StorageFile>& files) {
    std::vector<std::string> n;
    for (const StorageFile& f : files) n.push_back(f.name);
    return n;
}

// Extraction folders left in the run's private folder.
int working_folders_left() {
    // Counts entries whose names begin with "extract-". rfind(prefix, 0) == 0 is a prefix test,
    // and the bool adds 0 or 1. The error_code form keeps a missing folder from throwing: the
    // iterator is then empty and the count is 0.
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(loader_private_folder(), ec)) {
        n += e.path().filename().string().rfind("extract-", 0) == 0;
    }
    return n;
}

// A local root (the private data folder) and a cloud container beside it.
struct Storage {
    // Members are built in declaration order. dir must come first because local, cloud and
    // cloudRoot are paths inside it. cloud and local must exist before manager, which is given
    // both.
    ScratchDir dir;
    std::string local = dir / "data";
    FolderICloudContainer cloud{dir / "cloud"};
    std::string cloudRoot = dir / ("cloud/" + kCloudRootName);
    // The empty third argument stands where the folder-structure test passes a resources folder,
    // from which the shipped ROMs are copied.
    CloudStorageManager manager{cloud, local, ""};
    // A fixed clock of 1000 makes every taken name gain "-1000", for example Game.D64 becoming
    // Game-1000.D64.
    Storage() { manager.setClock([] { return int64_t(1000); }); }
};

}  // namespace

TEST(FileCategory, ClassifiesByExtension) {
    // Matching ignores case ("PRG", "PSID" and "C64STATE" all match). An empty or unknown
    // extension gives no category.
    const std::pair<const char*, std::optional<FileCategory>> cases[] = {
        {"PRG", FileCategory::programs}, {"p00", FileCategory::programs}, {"PSID", FileCategory::music},
        {"bin", FileCategory::roms},     {"rom", FileCategory::roms},     {"C64STATE", FileCategory::saves},
        {"rp9", FileCategory::packages}, {"gz", FileCategory::compressed}, {"txt", std::nullopt},
        {"", std::nullopt},              {"g71", std::nullopt},
    };
    for (const auto& [extension, expected] : cases) EXPECT_EQ(FileCategory::category(extension), expected) << extension;
    // "zip" counts as compressed for import, but categoryForExtractedFile gives it no category. So
    // an archive found inside an archive is reported, not placed.
    EXPECT_EQ(FileCategory::category("zip"), FileCategory::compressed);
    EXPECT_EQ(FileCategory::categoryForExtractedFile("zip"), std::nullopt);
    EXPECT_EQ(FileCategory::categoryForExtractedFile("Prg"), FileCategory::programs);

    std::vector<std::string> folders;
    // allCases order is the folder order, and rawValue is the folder name.
    for (const FileCategory c : FileCategory::allCases()) folders.push_back(c.rawValue());
    EXPECT_EQ(folders, (std::vector<std::string>{"Programs", "Basic", "Disks", "Cartridges", "Tapes", "Music", "ROMs",
                                                 "Saves", "Config", "Packages", "Compressed"}));
    EXPECT_EQ(FileCategory(FileCategory::tapes).utTypes(), (std::vector<std::string>{"tap", "t64", "tcrt"}));
}

TEST(CloudStorageManager, ErrorTexts) {
    // An empty extension still yields the trailing "." text. fileNotFound keeps only the last path
    // component.
    EXPECT_EQ(CloudStorageError::unsupportedFileType("").errorDescription(), "Unsupported file type: .");
    EXPECT_EQ(CloudStorageError::fileNotFound("/a/b/Game.d64").errorDescription(), "File not found: Game.d64");
    EXPECT_EQ(CloudStorageError::copyFailed("disk full").errorDescription(), "Failed to copy file: disk full");
    EXPECT_EQ(CloudStorageError::extractionFailed("x").errorDescription(), "Extraction failed: x");
    EXPECT_EQ(CloudStorageError::iCloudUnavailable().errorDescription(),
              "iCloud is not available. Please sign in to iCloud in Settings.");
}

TEST(CloudStorageManager, FolderStructureAtTheLocalRootAndInTheCloud) {
    ScratchDir resources;
    resources.write("mega65-chargen.bin", "shipped chargen");
    resources.write("roms/open/mega65-kernal.bin", "shipped kernal");
    ScratchDir dir;
    const std::string local = dir / "data";
    dir.write("data/ROMs/open/mega65-kernal.bin", "my kernal");
    // A plain file stands at the Music folder's name, so Music is skipped in the directory check
    // below.
    dir.write("data/Music", "a plain file");
    dir.write("data/vantrel/Disks/x.d64");
    dir.write("data/vantrel/b.prg", "b");
    dir.write("data/assets/.hidden");
    // This entry lies beside the local root, not inside it; it must stay where it is.
    dir.write("Disks/outside.d64");
    UnavailableICloudContainer none;
    // Built over an unavailable container, so ensureFolderStructure returns the local root.
    CloudStorageManager manager(none, local, resources.path());
    SystemLogCapture log;
    EXPECT_EQ(manager.ensureFolderStructure(), local);
    for (const FileCategory c : FileCategory::allCases()) {
        if (c == FileCategory::music) continue;
        EXPECT_TRUE(fs::is_directory(local + "/" + c.rawValue())) << c.rawValue();
    }
    // A plain file where a folder belongs is left alone.
    EXPECT_EQ(read_text(local + "/Music"), "a plain file");
    // Open ROMs: copied when missing, never over the user's.
    EXPECT_EQ(read_text(local + "/ROMs/open/mega65-chargen.bin"), "shipped chargen");
    EXPECT_EQ(read_text(local + "/ROMs/open/mega65-kernal.bin"), "my kernal");
    EXPECT_TRUE(log.has("[CloudStorageManager] Copied ROM: mega65-chargen.bin"));
    // Stray folders inside the root are gathered; entries are moved whole.
    EXPECT_EQ(read_text(local + "/b.prg"), "b");
    // x.d64 is still found under vantrel/Disks, while b.prg from the same stray folder now sits at
    // the root.
    EXPECT_TRUE(fs::exists(local + "/vantrel/Disks/x.d64"));
    EXPECT_FALSE(fs::exists(local + "/assets"));
    EXPECT_TRUE(log.has("[CloudStorageManager] Removed empty stray root directory: assets"));
    EXPECT_TRUE(fs::exists(dir / "Disks/outside.d64"));
    EXPECT_TRUE(log.has("[CloudStorageManager] Folder structure ensured at: " + local));

    FolderICloudContainer cloud(dir / "cloud");
    CloudStorageManager in_cloud(cloud, local, "");
    const std::string root = dir / ("cloud/" + kCloudRootName);
    // With a resolving container the root moves into the cloud, and the category folders,
    // including ROMs/open, are made there.
    EXPECT_EQ(in_cloud.ensureFolderStructure(), root);
    EXPECT_TRUE(fs::is_directory(root + "/ROMs/open"));
    EXPECT_EQ(in_cloud.folderURL(FileCategory::disks), root + "/Disks");
}

TEST(CloudStorageManager, ListsCloudAndLocalFilesOnceNewestFirst) {
    Storage s;
    s.manager.ensureFolderStructure();
    s.dir.write("data/Disks/a.d64", "local copy");
    s.dir.write("cloud/" + kCloudRootName + "/Disks/a.d64", "cloud copy");
    s.dir.write("cloud/" + kCloudRootName + "/Disks/b.D64", "bb");
    s.dir.write("data/Disks/c.d64");
    s.dir.write("data/Disks/notes.txt");
    s.dir.write("data/Disks/.hidden.d64");
    // A dangling link has no readable attributes. It is still listed, with no date and size 0.
    fs::create_symlink(s.dir / "nowhere", s.local + "/Disks/dangling.d64");
    set_mtime(s.cloudRoot + "/Disks/a.d64", 2000);
    set_mtime(s.cloudRoot + "/Disks/b.D64", 3000);
    set_mtime(s.local + "/Disks/c.d64", 2000);
    // Marked as not downloaded, b.D64 is still listed, with its size of 2 from the two bytes
    // written.
    s.cloud.notDownloaded.insert(s.cloudRoot + "/Disks/b.D64");

    // b.D64 (3000) is newest. a.d64 appears once: the cloud copy wins over the local one of the
    // same name. It sorts before local c.d64 at the equal time of 2000. notes.txt is dropped by
    // extension and .hidden.d64 for its leading dot.
    const std::vector<StorageFile> files = s.manager.listFiles(FileCategory::disks, true, true);
    // Equal dates keep cloud before local; a file without readable
    // attributes has no date and comes last.
    EXPECT_EQ(names(files), (std::vector<std::string>{"b.D64", "a.d64", "c.d64", "dangling.d64"}));
    ASSERT_EQ(files.size(), 4u);
    EXPECT_TRUE(files[0].isInICloud);
    EXPECT_FALSE(files[0].isDownloaded);
    EXPECT_EQ(files[0].size, 2);
    EXPECT_TRUE(files[1].isInICloud);
    EXPECT_TRUE(files[1].isDownloaded);
    EXPECT_EQ(files[1].category, FileCategory::disks);
    EXPECT_FALSE(files[2].isInICloud);
    EXPECT_FALSE(files[3].modificationDate.has_value());
    EXPECT_EQ(files[3].size, 0);

    // With the first flag off, cloud files are left out, so the local a.d64 shows.
    EXPECT_EQ(names(s.manager.listFiles(FileCategory::disks, false, true)),
              (std::vector<std::string>{"a.d64", "c.d64", "dangling.d64"}));
    // Without the container no cloud file is found.
    s.cloud.resolves = false;
    // With the container not resolving and the second flag off, no file comes from either side.
    EXPECT_TRUE(s.manager.listFiles(FileCategory::disks, true, false).empty());
    // All categories together: the three local disk entries, a.d64, c.d64 and dangling.d64.
    EXPECT_EQ(s.manager.listAllFiles().size(), 3u);
}

TEST(CloudStorageManager, TheRootFollowsTheSignedInIdentity) {
    ScratchDir dir;
    FolderICloudContainer cloud(dir / "cloud");
    std::vector<std::function<void()>> main_queue;
    auto manager = std::make_unique<CloudStorageManager>(
        cloud, dir / "data", "", [&](std::function<void()> task) { main_queue.push_back(std::move(task)); });
    const std::string cloud_root = dir / ("cloud/" + kCloudRootName);
    std::vector<std::string> heard;
    manager->addAvailabilityObserver([&](CloudStorageManager& m) {
        // Observers hear first; the new root's folders come afterwards.
        heard.push_back(m.primaryStorageURL());
        EXPECT_FALSE(fs::exists(m.primaryStorageURL() + "/Programs"));
    });
    SystemLogCapture log;
    cloud.setSignedIn(false);
    // The observer runs at once, inside setSignedIn, and sees the local root. The folder work
    // waits in the queue.
    EXPECT_EQ(heard, std::vector<std::string>{dir / "data"});
    EXPECT_TRUE(log.has("[CloudStorageManager] iCloud availability changed. Available: NO"));
    ASSERT_EQ(main_queue.size(), 1u);
    main_queue[0]();
    EXPECT_TRUE(fs::is_directory(dir / "data/Programs"));

    cloud.setSignedIn(true);
    EXPECT_EQ(heard.back(), cloud_root);
    ASSERT_EQ(main_queue.size(), 2u);
    // Work queued for a manager that is gone does nothing.
    manager.reset();
    main_queue[1]();
    EXPECT_FALSE(fs::exists(cloud_root));
    // A destroyed manager posts no more work when the identity changes again, so the queue stays
    // at two.
    cloud.setSignedIn(false);
    EXPECT_EQ(main_queue.size(), 2u);
}

TEST(CloudStorageManager, ImportCopiesIntoTheCategoryFolderUnderAFreeName) {
    Storage s;
    s.dir.write("picked/Game.D64", "disk");
    const std::string source = s.dir / "picked/Game.D64";
    // Preset to another kind, so each failure below is seen to overwrite it.
    CloudStorageError error = CloudStorageError::iCloudUnavailable();
    // Signed in: the cloud root by default.
    EXPECT_EQ(s.manager.importFile(source, std::nullopt, &error), s.cloudRoot + "/Disks/Game.D64");
    // Taken names get the time, and then a count, until one is free.
    EXPECT_EQ(s.manager.importFile(source, true, &error), s.cloudRoot + "/Disks/Game-1000.D64");
    // Game.D64 and Game-1000.D64 are both taken, so the count starts at 2: Game-1000-2.D64.
    EXPECT_EQ(s.manager.importFile(source, true, &error), s.cloudRoot + "/Disks/Game-1000-2.D64");
    EXPECT_EQ(read_text(s.cloudRoot + "/Disks/Game-1000-2.D64"), "disk");
    // The source is copied, not moved.
    EXPECT_EQ(read_text(source), "disk");
    EXPECT_EQ(s.manager.importFile(source, false, &error), s.local + "/Disks/Game.D64");
    // Asked for the cloud while the container does not resolve: local.
    s.cloud.resolves = false;
    // Game.D64 already exists locally from the import above, so the time suffix is added.
    EXPECT_EQ(s.manager.importFile(source, true, &error), s.local + "/Disks/Game-1000.D64");

    s.dir.write("picked/README");
    EXPECT_FALSE(s.manager.importFile(s.dir / "picked/README", false, &error));
    EXPECT_EQ(error.errorDescription(), "Unsupported file type: .");
    // An unsupported type is refused before any folder is made.
    EXPECT_FALSE(fs::exists(s.local + "/imports"));
    EXPECT_FALSE(s.manager.importFile(s.dir / "picked/missing.prg", false, &error));
    // A missing source is a file-system error, not fileNotFound, and it still carries a
    // description.
    EXPECT_EQ(error.kind(), CloudStorageError::Kind::fileSystem);
    EXPECT_FALSE(error.errorDescription().empty());
}

TEST(CloudStorageManager, UnpacksKnownFilesIntoTheirFoldersAndReportsTheRest) {
    Storage s;
    s.cloud.setSignedIn(false);
    s.manager.ensureFolderStructure();
    s.dir.write("data/Programs/GAME.prg", "already here");
    const std::string zip = s.local + "/Compressed/set.zip";
    // Entries cover a direct hit, unknown types, a nested archive, a path prefix, a
    // backslash-separated path and a name with a control character.
    vantrel::test::write_archive(zip, ArchiveKind::Zip,
                                 {{"game.PRG", "program"},
                                  {"notes.txt", "text"},
                                  {"inner.zip", "zip"},
                                  {"sub/GAME.prg", "second"},
                                  {"dir\\tune.sid", "tune"},
                                  {"bad\x01name.prg", "control"}});
    SystemLogCapture log;
    CloudStorageError error = CloudStorageError::iCloudUnavailable();
    const std::optional<ExtractionResult> r = s.manager.extractCompressedFile(zip, &error);
    ASSERT_TRUE(r.has_value()) << error.errorDescription();
    EXPECT_EQ(r->sourceArchive, zip);
    // A taken name gets the time, with the extension in lower case.
    EXPECT_EQ(r->extractedFiles, (std::vector<std::string>{s.local + "/Programs/game.PRG",
                                                          s.local + "/Programs/GAME-1000.prg",
                                                          s.local + "/Music/tune.sid"}));
    EXPECT_EQ(r->errors, (std::vector<std::string>{"Unknown file type: notes.txt", "Unknown file type: inner.zip",
                                                   "Refused unsafe file name: bad?name.prg"}));
    EXPECT_EQ(read_text(s.local + "/Programs/game.PRG"), "program");
    EXPECT_EQ(read_text(s.local + "/Programs/GAME.prg"), "already here");
    EXPECT_EQ(read_text(s.local + "/Programs/GAME-1000.prg"), "second");
    // The archive is deleted once at least one file came out.
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_TRUE(log.has("[CloudStorageManager] Extracted game.PRG to Programs"));
    EXPECT_TRUE(log.has("[CloudStorageManager] Deleted archive: set.zip"));
    // No extract- working folder is left behind.
    EXPECT_EQ(working_folders_left(), 0);
}

TEST(CloudStorageManager, ArchivesThatYieldNothingStay) {
    Storage s;
    s.cloud.setSignedIn(false);
    s.manager.ensureFolderStructure();
    CloudStorageError error = CloudStorageError::iCloudUnavailable();

    const std::string unknown = s.local + "/Compressed/docs.zip";
    vantrel::test::write_archive(unknown, ArchiveKind::Zip, {{"a.txt", "a"}, {"b.doc", "b"}});
    // Nothing placeable: extraction still succeeds, each entry is reported, and the archive is
    // kept.
    auto r = s.manager.extractCompressedFile(unknown, &error);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->extractedFiles.empty());
    EXPECT_EQ(r->errors.size(), 2u);
    EXPECT_TRUE(fs::exists(unknown));

    // Only the outer layer is unpacked: the TAR inside has no category.
    const std::string tgz = s.local + "/Compressed/x.tar.gz";
    // A gzip stream named x.tar.gz unpacks to a single x.tar. That has no category, so the tar is
    // never opened.
    const std::string tar_gz = vantrel::test::gzip_bytes("tar data");
    vantrel::test::write_file(tgz, std::vector<uint8_t>(tar_gz.begin(), tar_gz.end()));
    r = s.manager.extractCompressedFile(tgz, &error);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->errors, std::vector<std::string>{"Unknown file type: x.tar"});
    EXPECT_TRUE(fs::exists(tgz));

    s.dir.write("data/Compressed/x.rar", "rar");
    // A .rar is neither extracted nor reported and is left untouched.
    r = s.manager.extractCompressedFile(s.local + "/Compressed/x.rar", &error);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->extractedFiles.empty());
    EXPECT_TRUE(r->errors.empty());
    EXPECT_EQ(read_text(s.local + "/Compressed/x.rar"), "rar");

    s.dir.write("data/Compressed/broken.zip", "not a zip at all");
    // A failed open returns nothing and sets an error naming only the file. The archive stays.
    EXPECT_FALSE(s.manager.extractCompressedFile(s.local + "/Compressed/broken.zip", &error));
    EXPECT_EQ(error.errorDescription(), "Extraction failed: Failed to open ZIP: broken.zip");
    EXPECT_TRUE(fs::exists(s.local + "/Compressed/broken.zip"));

    s.dir.write("data/Compressed/bad.gz", "\x1F\x8B but nothing else");
    // A .gz whose content cannot be inflated is an extractionFailed error, and its working folder
    // is still removed.
    EXPECT_FALSE(s.manager.extractCompressedFile(s.local + "/Compressed/bad.gz", &error));
    EXPECT_EQ(error.kind(), CloudStorageError::Kind::extractionFailed);
    EXPECT_EQ(working_folders_left(), 0);
}

// With the data folder on a read-only file system there is no folder to
// unpack into: the cause is said, whether the data folder's private folder
// was made before or cannot be made now.
TEST(CloudStorageManager, AReadOnlyDataFolderSaysWhyNothingIsUnpacked) {
    Storage s;
    s.cloud.setSignedIn(false);
    fs::create_directories(s.local);
    const std::string zip = s.dir / "set.zip";
    vantrel::test::write_archive(zip, ArchiveKind::Zip, {{"game.prg", "program"}});
    // Runs the call with the data folder read-only. It returns nothing when no such file system
    // can be mounted, which skips the test.
    const auto seen = vantrel::test::in_read_only_data_folder(s.local, [&] {
        CloudStorageError error = CloudStorageError::iCloudUnavailable();
        return s.manager.extractCompressedFile(zip, &error) ? std::string("unpacked") : error.errorDescription();
    });
    if (!seen) GTEST_SKIP() << "no file system of the test's own can be mounted here";
    // The expected text names the private folder and the system's message for a read-only file
    // system.
    const std::string said = std::string("no temporary folder (.private: ") + std::strerror(EROFS) + ")";
    EXPECT_EQ(*seen, vantrel::test::Seen(2, said));
    EXPECT_TRUE(fs::exists(zip));
}

TEST(CloudStorageManager, ProcessingUnpacksDownloadedArchivesIntoTheCurrentRoot) {
    Storage s;
    s.manager.ensureFolderStructure();
    // A local archive while signed in: its files go to the cloud root.
    fs::create_directories(s.local + "/Compressed");
    // A local archive unpacks into the current root, here the cloud one, since the container
    // resolves.
    vantrel::test::write_archive(s.local + "/Compressed/local.zip", ArchiveKind::Zip, {{"a.prg", "a"}});
    // Stripping .gz leaves tune.sid, which is placed in Music.
    const std::string gz = s.cloudRoot + "/Compressed/tune.sid.gz";
    const std::string gz_bytes = vantrel::test::gzip_bytes("sid");
    vantrel::test::write_file(gz, std::vector<uint8_t>(gz_bytes.begin(), gz_bytes.end()));
    const std::string waiting = s.cloudRoot + "/Compressed/waiting.zip";
    vantrel::test::write_archive(waiting, ArchiveKind::Zip, {{"w.prg", "w"}});
    // Not downloaded: a download is requested, and the archive stays unopened.
    s.cloud.notDownloaded.insert(waiting);
    s.dir.write("cloud/" + kCloudRootName + "/Compressed/broken.zip", "broken");

    SystemLogCapture log;
    const std::vector<ExtractionResult> results = s.manager.processCompressedFiles();
    // Only local.zip and tune.sid.gz give results. waiting.zip is deferred, and broken.zip is only
    // logged.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(read_text(s.cloudRoot + "/Programs/a.prg"), "a");
    EXPECT_EQ(read_text(s.cloudRoot + "/Music/tune.sid"), "sid");
    EXPECT_FALSE(fs::exists(s.local + "/Compressed/local.zip"));
    EXPECT_FALSE(fs::exists(gz));
    // Not downloaded: its download is asked for instead.
    EXPECT_EQ(s.cloud.downloadLog, std::vector<std::string>{waiting});
    EXPECT_TRUE(fs::exists(waiting));
    EXPECT_TRUE(log.has("[CloudStorageManager] Started downloading: waiting.zip"));
    EXPECT_TRUE(log.has("[CloudStorageManager] Failed to extract broken.zip: Extraction failed: Failed to open ZIP: "
                        "broken.zip"));
}

TEST(CloudStorageManager, DocumentPickerStartsAtTheCloudRootAndOffersAnyFile) {
    Storage s;
    const auto types = CloudStorageManager::allSupportedUTTypes();
    ASSERT_FALSE(types.empty());
    // The catch-all type comes last, so any file can be picked.
    EXPECT_EQ(types.back(), "*");
    // Each extension is offered once, though it may belong to more than one category.
    EXPECT_EQ(std::count(types.begin(), types.end(), "d64"), 1);
    s.manager.ensureFolderStructure();
    const auto picker = s.manager.createDocumentPicker({});
    // The picker opens at the cloud root after ensureFolderStructure has made it.
    EXPECT_EQ(picker->directoryURL(), s.cloudRoot);
    EXPECT_FALSE(picker->allowsMultipleSelection);
    EXPECT_TRUE(picker->canShowAllFiles());

    s.cloud.resolves = false;
    // With the container not resolving, the picker opens somewhere other than the cloud root.
    const auto local = s.manager.createDocumentPicker({});
    EXPECT_NE(local->directoryURL(), s.cloudRoot);
}
