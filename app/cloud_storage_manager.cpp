/*
 * Maps file extensions to category folders and resolves the documents root: the cloud container's
 * Documents/rootFolderName when the container URL resolves, else the local documents folder.
 * FileCategory reads its folder name, extensions and picker types from one static table indexed by
 * its case. StorageFile reads size, modification time and download state once, at construction.
 * ensureFolderStructure builds the root, then the category folders, then ROMs/open, and fills in
 * the open ROMs. A container identity change reaches every observer first, then rebuilds the
 * folders through a task guarded by a weak handle, so a task that outlives the manager does
 * nothing.
 */
#include "app/cloud_storage_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/name_order.h"
#include "platform/apple/documents_tree.h"
#include "platform/apple/platform_log.h"

namespace fs = std::filesystem;
using vantrel::apple::system_log;

namespace vantrel::app {

namespace {

struct CategoryInfo {
    const char* folder;
    std::vector<std::string> extensions;
    std::vector<std::string> pickerTypes;
};

// In case order. The picker types stand for the content types a picker
// offers: a plain-text file for BASIC, any file ("*") for the data kinds.
const std::array<CategoryInfo, 11>& category_table() {
    // Rows are indexed by the enum value, so their order must match FileCategory::Case exactly;
    // both have 11 entries.
    static const std::array<CategoryInfo, 11> table = {{
        {"Programs", {"prg", "p00"}, {"prg"}},
        {"Basic", {"bas"}, {"bas", "txt"}},
        {"Disks", {"d64", "d71", "d81", "g64"}, {"d64"}},
        {"Cartridges", {"crt"}, {"crt"}},
        {"Tapes", {"tap", "t64", "tcrt"}, {"tap", "t64", "tcrt"}},
        {"Music", {"sid", "psid"}, {"sid"}},
        {"ROMs", {"bin", "rom"}, {"*"}},
        {"Saves", {"csf", "c64state"}, {"*"}},
        {"Config", {"cfg"}, {"*"}},
        {"Packages", {"rp9"}, {"rp9"}},
        {"Compressed", {"zip", "gz"}, {"zip", "gz"}},
    }};
    return table;
}

std::optional<FileCategory> find_category(std::string_view extension, bool skip_compressed) {
    // Empty returns none at once. Otherwise the extension is lowercased and the first category in
    // case order that lists it wins: "D64" becomes "d64", which is found under disks.
    if (extension.empty()) return std::nullopt;
    const std::string lower = lowercasedName(extension);
    for (const FileCategory c : FileCategory::allCases()) {
        if (skip_compressed && c == FileCategory::compressed) continue;
        const auto& e = c.extensions();
        if (std::find(e.begin(), e.end(), lower) != e.end()) return c;
    }
    return std::nullopt;
}

}  // namespace

// ---- FileCategory ----

const std::array<FileCategory, 11>& FileCategory::allCases() {
    // Same order as the table rows, and this order sets which category wins a search.
    static const std::array<FileCategory, 11> cases = {programs, basic,  disks,  cartridges, tapes,     music,
                                                       roms,     saves,  config, packages,   compressed};
    return cases;
}

std::optional<FileCategory> FileCategory::category(std::string_view extension) {
    return find_category(extension, false);
}

std::optional<FileCategory> FileCategory::categoryForExtractedFile(std::string_view extension) {
    return find_category(extension, true);
}

// `case_` indexes the table directly through its enum value.
const char* FileCategory::rawValue() const { return category_table()[case_].folder; }

const std::vector<std::string>& FileCategory::extensions() const { return category_table()[case_].extensions; }

std::vector<std::string> FileCategory::utTypes() const { return category_table()[case_].pickerTypes; }

// ---- StorageFile ----

StorageFile::StorageFile(const std::string& path, bool inICloud, const ICloudContainer& container)
    : id(path), name(lastPathComponent(path)), url(path), category(FileCategory::category(pathExtension(path))),
      isInICloud(inICloud) {
    struct stat st{};
    // When stat fails the defaults stay: size 0, no date, and counted as downloaded.
    if (::stat(path.c_str(), &st) != 0) return;
    size = int64_t(st.st_size);
    // Seconds and nanoseconds combined into one count: 1 s and 500 ns give 1000000500.
    modificationDate = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + int64_t(st.st_mtim.tv_nsec);
    if (isInICloud) {
        const auto status = container.downloadingStatus(path);
        // A cloud file with no known status counts as downloaded; only a status other than current
        // marks it as not yet local.
        isDownloaded = !status || *status == UbiquitousDownloadingStatus::current;
    }
}

// ---- CloudStorageError ----

std::string CloudStorageError::errorDescription() const {
    switch (kind_) {
        case Kind::unsupportedFileType: return "Unsupported file type: ." + payload_;
        case Kind::fileNotFound: return "File not found: " + lastPathComponent(payload_);
        case Kind::copyFailed: return "Failed to copy file: " + payload_;
        case Kind::extractionFailed: return "Extraction failed: " + payload_;
        case Kind::iCloudUnavailable: return "iCloud is not available. Please sign in to iCloud in Settings.";
        case Kind::fileSystem: return payload_;
    }
    // Reached only for a value outside the enumerated kinds.
    return payload_;
}

// ---- CloudStorageManager: roots and folders ----

CloudStorageManager::CloudStorageManager(ICloudContainer& container, std::string localDocuments,
                                         std::string resources, MainQueuePost post)
    : container_(container), localDocuments_(std::move(localDocuments)), resources_(std::move(resources)),
      post_(std::move(post)), alive_(std::make_shared<CloudStorageManager*>(this)) {
    // The handler captures `this`; the destructor clears it so the container cannot call into a
    // destroyed manager.
    container_.setIdentityChangeHandler([this] { iCloudAvailabilityChanged(); });
}

CloudStorageManager::~CloudStorageManager() { container_.setIdentityChangeHandler(nullptr); }

bool CloudStorageManager::isICloudAvailable() const {
    // Availability is just whether the container reports an identity token, logged on every call.
    const bool available = container_.identityToken().has_value();
    system_log("[CloudStorageManager] isICloudAvailable: %s (token: %s)", available ? "YES" : "NO",
               available ? "present" : "nil");
    return available;
}

std::optional<std::string> CloudStorageManager::iCloudDocumentsURL() const {
    system_log("[CloudStorageManager] Requesting iCloud container: %s", iCloudContainerIdentifier);
    const std::optional<std::string> container = container_.containerURL(iCloudContainerIdentifier);
    if (!container) {
        system_log("[CloudStorageManager] iCloud container URL is nil - container may not exist or user not signed in");
        return std::nullopt;
    }
    const std::string documents = (fs::path(*container) / "Documents").string();
    system_log("[CloudStorageManager] iCloud Documents URL: %s", documents.c_str());
    return documents;
}

std::string CloudStorageManager::primaryStorageURL() const {
    // The cloud root is chosen whenever the container URL resolves, without checking the identity
    // token.
    if (const auto documents = iCloudDocumentsURL()) return (fs::path(*documents) / rootFolderName).string();
    return localDocuments_;
}

std::string CloudStorageManager::folderURL(FileCategory category) const {
    return (fs::path(primaryStorageURL()) / category.rawValue()).string();
}

// The root itself is taken as it is; a folder inside it is made only as a
// folder of its own, never inside one that a link stands for.
void CloudStorageManager::createDirectoryIfNeeded(const std::string& root, const std::string& relative) const {
    const fs::path path = relative.empty() ? fs::path(root) : fs::path(root) / relative;
    std::error_code ec;
    // symlink_status does not follow links, so an existing link, even a dangling one, counts as
    // present and is left alone.
    if (fs::exists(fs::symlink_status(path, ec))) return;
    std::string error;
    if (relative.empty()) {
        // Only the root is made with create_directories, parents included; inner folders go
        // through make_tree_folder.
        fs::create_directories(path, ec);
        error = ec ? ec.message() : std::string();
    } else {
        error = vantrel::apple::make_tree_folder(root, relative);
    }
    if (!error.empty()) {
        system_log("[CloudStorageManager] Failed to create directory %s: %s", path.c_str(), error.c_str());
    } else {
        system_log("[CloudStorageManager] Created directory: %s", path.c_str());
    }
}

std::string CloudStorageManager::ensureFolderStructure() {
    // A legacy root folder is adopted before the root is resolved and created.
    if (const auto documents = iCloudDocumentsURL()) ICloudAssets::adoptLegacyRootFolder(*documents, "CloudStorageManager");
    const std::string root = primaryStorageURL();
    createDirectoryIfNeeded(root, "");
    for (const FileCategory c : FileCategory::allCases()) createDirectoryIfNeeded(root, c.rawValue());
    // Made after the category loop, so "ROMs" already exists.
    createDirectoryIfNeeded(root, "ROMs/open");
    // Older layouts are gathered from inside the root only: the folder above
    // it holds the user's own files, which are not ours to move.
    vantrel::apple::gather_stray_folders(root, "CloudStorageManager");
    vantrel::apple::copy_open_roms(resources_, root, "ROMs/open",
                                   [](const std::string& relative, const std::string& failure) {
                                       const std::string rom = lastPathComponent(relative);
                                       if (failure.empty()) {
                                           system_log("[CloudStorageManager] Copied ROM: %s", rom.c_str());
                                       } else {
                                           system_log("[CloudStorageManager] Failed to copy ROM %s: %s", rom.c_str(),
                                                      failure.c_str());
                                       }
                                   });
    system_log("[CloudStorageManager] Folder structure ensured at: %s", root.c_str());
    return root;
}

// ---- listing ----

std::vector<StorageFile> CloudStorageManager::listFiles(FileCategory category, bool includeICloud,
                                                        bool includeLocal) const {
    std::vector<StorageFile> files;
    const auto& extensions = category.extensions();
    auto take = [&](const fs::path& folder, bool in_cloud) {
        std::error_code ec;
        const std::vector<fs::path> entries = vantrel::apple::visible_entries(folder, ec);
        // The count before this folder's entries are added; for the local pass it marks the end of
        // the cloud entries, which are the only ones checked for duplicate names.
        const size_t cloud_count = files.size();
        for (const fs::path& entry : entries) {
            const std::string extension = lowercasedName(pathExtension(entry.string()));
            if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) continue;
            const std::string name = entry.filename().string();
            // A file in both places is listed once, as its cloud copy.
            if (!in_cloud && std::any_of(files.begin(), files.begin() + std::ptrdiff_t(cloud_count),
                                         [&](const StorageFile& f) { return f.name == name; })) {
                continue;
            }
            files.emplace_back(entry.string(), in_cloud, container_);
        }
    };
    if (includeICloud) {
        if (const auto documents = iCloudDocumentsURL()) {
            take(fs::path(*documents) / rootFolderName / category.rawValue(), true);
        }
    }
    if (includeLocal) take(fs::path(localDocuments_) / category.rawValue(), false);
    // Dated files come before undated ones, newest first; the stable sort keeps cloud-before-local
    // and listing order among equal keys.
    std::stable_sort(files.begin(), files.end(), [](const StorageFile& a, const StorageFile& b) {
        if (!b.modificationDate) return a.modificationDate.has_value();
        return a.modificationDate && *a.modificationDate > *b.modificationDate;
    });
    return files;
}

std::vector<StorageFile> CloudStorageManager::listAllFiles() const {
    std::vector<StorageFile> all;
    for (const FileCategory c : FileCategory::allCases()) {
        // Each category is sorted on its own and the lists are joined in case order, so the whole
        // list is not globally by date.
        std::vector<StorageFile> files = listFiles(c, true, true);
        all.insert(all.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    }
    return all;
}

// ---- identity changes ----

int CloudStorageManager::addAvailabilityObserver(std::function<void(CloudStorageManager&)> observer) {
    observers_.emplace_back(nextObserver_, std::move(observer));
    // Tokens start at 1 and only go up, so a removed token is never handed out again.
    return nextObserver_++;
}

void CloudStorageManager::removeAvailabilityObserver(int token) {
    // An unknown token removes nothing.
    std::erase_if(observers_, [token](const auto& o) { return o.first == token; });
}

void CloudStorageManager::iCloudAvailabilityChanged() {
    system_log("[CloudStorageManager] iCloud availability changed. Available: %s", isICloudAvailable() ? "YES" : "NO");
    // The task holds only a weak handle; once the manager and its `alive_` are destroyed, lock()
    // fails and the task does nothing.
    const std::weak_ptr<CloudStorageManager*> weak = alive_;
    std::function<void()> task = [weak] {
        if (const auto manager = weak.lock()) (*manager)->ensureFolderStructure();
    };
    // Queued before the observers run, but with `post` it runs later on the main thread, so
    // observers still hear first.
    if (post_) post_(std::move(task));
    // Iterating a copy lets an observer add or remove observers during the call.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) observer(*this);
    // Without `post`, the folder work runs right after the observers, keeping the same order.
    if (!post_) task();
}

int64_t CloudStorageManager::now() const {
    // A clock set through setClock overrides the system clock.
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace vantrel::app
