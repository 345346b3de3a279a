#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/document_picker.h"
#include "app/icloud_assets.h"
#include "app/icloud_container.h"

namespace vantrel::app {

// The category folders of the documents root, with the extensions of the
// files each takes. Used like an enumeration: FileCategory::programs.
class FileCategory {
public:
    enum Case : uint8_t { programs, basic, disks, cartridges, tapes, music, roms, saves, config, packages, compressed };

    constexpr FileCategory(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    // Every case, in the order every search uses.
    static const std::array<FileCategory, 11>& allCases();
    // The first category, in case order, taking the extension (any case, no dot).
    static std::optional<FileCategory> category(std::string_view extension);
    // The same without `compressed`: an unpacked archive is never filed as one.
    static std::optional<FileCategory> categoryForExtractedFile(std::string_view extension);

    // The folder name.
    const char* rawValue() const;
    // Lower-case extensions of the category's files.
    const std::vector<std::string>& extensions() const;
    // What a picker offers for the category: extensions, "*" for any file.
    std::vector<std::string> utTypes() const;

private:
    Case case_;
};

// One listed file.
struct StorageFile {
    std::string id;    // the full path
    std::string name;  // its last component
    std::string url;
    std::optional<FileCategory> category;
    bool isInICloud = false;
    bool isDownloaded = true;  // false only for a cloud file whose local copy is not current
    int64_t size = 0;
    std::optional<int64_t> modificationDate;  // nanoseconds of the file clock

    // Reads the file's attributes: size 0 and no date when they cannot be read.
    StorageFile(const std::string& url, bool isInICloud, const ICloudContainer& container);
};

// The errors of the document storage, import and unpacking.
class CloudStorageError {
public:
    enum class Kind { unsupportedFileType, fileNotFound, copyFailed, extractionFailed, iCloudUnavailable, fileSystem };

    static CloudStorageError unsupportedFileType(std::string extension) {
        return {Kind::unsupportedFileType, std::move(extension)};
    }
    static CloudStorageError fileNotFound(std::string url) { return {Kind::fileNotFound, std::move(url)}; }
    static CloudStorageError copyFailed(std::string reason) { return {Kind::copyFailed, std::move(reason)}; }
    static CloudStorageError extractionFailed(std::string message) {
        return {Kind::extractionFailed, std::move(message)};
    }
    static CloudStorageError iCloudUnavailable() { return {Kind::iCloudUnavailable, {}}; }
    // A file-system failure passed on as the system describes it.
    static CloudStorageError fileSystem(std::string description) { return {Kind::fileSystem, std::move(description)}; }

    Kind kind() const { return kind_; }
    // The text shown to the user.
    std::string errorDescription() const;

private:
    CloudStorageError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

// The outcome of unpacking one archive.
struct ExtractionResult {
    std::vector<std::string> extractedFiles;  // final places, in the order moved
    std::string sourceArchive;
    std::vector<std::string> errors;  // one text per problem, in the order met
};

// The documents root and its category folders: in a cloud container's
// "Documents" folder under kRootFolderName when one resolves, else the
// private data folder itself. Lists, imports and unpacks the user's files.
// Nothing is cached: each call asks the container again. Main thread only.
class CloudStorageManager {
public:
    static constexpr const char* iCloudContainerIdentifier = "iCloud.vantrel";
    static constexpr const char* rootFolderName = ICloudAssets::kRootFolderName;

    // Runs a task later on the main thread.
    using MainQueuePost = std::function<void(std::function<void()>)>;

    // `localDocuments` is the private data folder; `resources` the shipped
    // resources (may be empty). Without `post` the work queued on an
    // identity change runs as soon as the observers have heard of it.
    CloudStorageManager(ICloudContainer& container, std::string localDocuments, std::string resources,
                        MainQueuePost post = {});
    ~CloudStorageManager();
    CloudStorageManager(const CloudStorageManager&) = delete;
    CloudStorageManager& operator=(const CloudStorageManager&) = delete;

    bool isICloudAvailable() const;
    std::optional<std::string> iCloudDocumentsURL() const;
    std::string localDocumentsURL() const { return localDocuments_; }
    std::string primaryStorageURL() const;
    std::string folderURL(FileCategory category) const;

    // Makes the root, the category folders and "ROMs/open", gathers older
    // folders inside the root, copies the missing open ROMs; returns the root.
    std::string ensureFolderStructure();

    // The category's files from the cloud root and the local root (a name in
    // both listed once, as its cloud copy), newest first, undated last.
    std::vector<StorageFile> listFiles(FileCategory category, bool includeICloud, bool includeLocal) const;
    std::vector<StorageFile> listAllFiles() const;

    // Copies a file into its category folder (cloud or local as asked, by
    // availability when not asked); a taken name gets "-<seconds>". Returns
    // the copy, or none with the error.
    std::optional<std::string> importFile(const std::string& source, std::optional<bool> copyToICloud,
                                          CloudStorageError* error);
    // Asks the container to fetch a cloud file.
    bool downloadFile(const std::string& path, CloudStorageError* error);
    // Unpacks every downloaded archive of "Compressed" (starting the download
    // of the others); failures are logged and skipped.
    std::vector<ExtractionResult> processCompressedFiles();
    // Unpacks a ZIP or GZIP file into the category folders of its files; the
    // archive is removed once at least one file arrived. None, with the
    // error, when the archive as a whole cannot be unpacked.
    std::optional<ExtractionResult> extractCompressedFile(const std::string& archive, CloudStorageError* error);

    // The extensions a document picker offers, "*" (any file) last.
    static std::vector<std::string> allSupportedUTTypes();
    // A picker for one file, not yet shown, starting at the cloud root when
    // there is one.
    std::unique_ptr<DocumentPicker> createDocumentPicker(std::weak_ptr<DocumentPickerDelegate> delegate) const;

    // The "CloudStorageAvailabilityChanged" notification: observers hear of
    // each identity change before the folders of the new root are made.
    int addAvailabilityObserver(std::function<void(CloudStorageManager&)> observer);
    void removeAvailabilityObserver(int token);

    // The clock of clash names (seconds since 1970).
    void setClock(std::function<int64_t()> unixSeconds) { clock_ = std::move(unixSeconds); }

private:
    // The folder `relative` below the root ("" for the root), logged.
    void createDirectoryIfNeeded(const std::string& root, const std::string& relative) const;
    void iCloudAvailabilityChanged();
    // False, with the error, when the unpacker failed as a whole.
    static bool extractZipFile(const std::string& archive, const std::string& folder,
                               std::vector<std::string>& files, std::vector<std::string>& errors,
                               CloudStorageError* error);
    static bool extractGzipFile(const std::string& archive, const std::string& folder,
                                std::vector<std::string>& files, CloudStorageError* error);
    int64_t now() const;

    ICloudContainer& container_;
    std::string localDocuments_;
    std::string resources_;
    MainQueuePost post_;
    std::function<int64_t()> clock_;
    std::vector<std::pair<int, std::function<void(CloudStorageManager&)>>> observers_;
    int nextObserver_ = 1;
    // Work queued for later holds this weakly, and does nothing once the manager is gone.
    std::shared_ptr<CloudStorageManager*> alive_;
};

}  // namespace vantrel::app
