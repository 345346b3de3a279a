// Bringing outside files into the documents root: import, download requests,
// unpacking archives into the category folders, and the document picker.
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/cloud_storage_manager.h"
#include "app/file_placement.h"
#include "app/name_order.h"
#include "core/loader/loader_temp_files.h"
#include "platform/apple/platform_log.h"
#include "platform/apple/zip_extractor.h"

namespace fs = std::filesystem;
using vantrel::apple::system_log;
using vantrel::apple::ZipExtractionResult;
using vantrel::apple::ZipExtractor;

namespace vantrel::app {

namespace {

// A working folder of its own inside the run's private temporary folder
// (mode 0700, removed at exit); empty with `why` set when none can be made.
std::string make_working_folder(std::string& why) {
    // `cause` carries the reason from either step: the private folder lookup or the failed mkdtemp
    // call.
    std::string cause;
    std::string pattern = loader_private_folder(&cause);
    if (!pattern.empty()) {
        pattern += "/extract-XXXXXX";
        // mkdtemp rewrites the trailing X's of the buffer in place and creates the folder, so the
        // edited `pattern` is the new folder's path.
        if (::mkdtemp(pattern.data()) != nullptr) return pattern;
        // errno is read right after the failed call, before anything else can change it.
        cause = std::strerror(errno);
    }
    why = "no temporary folder (" + cause + ")";
    return {};
}

// Removes the working folder, whatever is left in it, when it goes out of scope.
struct WorkingFolder {
    std::string path;
    ~WorkingFolder() {
        std::error_code ec;
        // An empty path means no folder was made, so nothing is removed; the error_code overload
        // keeps the destructor from throwing.
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// A name as the user may see it in a message: control characters as "?".
std::string printable(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        // The cast keeps bytes of 0x80 and above, so multibyte UTF-8 names stay whole; "a\nb"
        // becomes "a?b".
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

}  // namespace

std::optional<std::string> CloudStorageManager::importFile(const std::string& source,
                                                           std::optional<bool> copyToICloud,
                                                           CloudStorageError* error) {
    const std::string extension = pathExtension(source);
    const std::optional<FileCategory> category = FileCategory::category(extension);
    // The category depends only on the source's extension, so an unknown or missing extension
    // fails before anything is copied.
    if (!category) {
        if (error) *error = CloudStorageError::unsupportedFileType(extension);
        return std::nullopt;
    }
    // With no explicit choice, the destination follows whether an identity token is present.
    const bool to_cloud = copyToICloud.value_or(isICloudAvailable());
    std::string base = localDocuments_;
    if (to_cloud) {
        // When the cloud is wanted but the container does not resolve, `base` stays the local
        // documents folder and the import goes there instead.
        if (const auto documents = iCloudDocumentsURL()) base = (fs::path(*documents) / rootFolderName).string();
    }
    std::error_code ec;
    std::string why;
    // Placement::copy leaves the source where it is; an empty result means failure, with the
    // reason in `why`.
    const std::string destination = placeFileUnderFreeName(source, base, category->rawValue(), lastPathComponent(source),
                                                           extension, now(), Placement::copy, ec, &why);
    if (destination.empty()) {
        if (error) *error = CloudStorageError::fileSystem(why);
        return std::nullopt;
    }
    system_log("[CloudStorageManager] Imported file: %s", destination.c_str());
    return destination;
}

bool CloudStorageManager::downloadFile(const std::string& path, CloudStorageError* error) {
    std::string reason;
    if (!container_.startDownloading(path, &reason)) {
        if (error) *error = CloudStorageError::fileSystem(reason);
        return false;
    }
    system_log("[CloudStorageManager] Started downloading: %s", lastPathComponent(path).c_str());
    return true;
}

std::vector<ExtractionResult> CloudStorageManager::processCompressedFiles() {
    std::vector<ExtractionResult> results;
    for (const StorageFile& file : listFiles(FileCategory::compressed, true, true)) {
        // A file not yet local only has its download started; it is picked up by a later call once
        // downloaded, and a failed request is ignored here.
        if (!file.isDownloaded) {
            downloadFile(file.url, nullptr);
            continue;
        }
        // Preset so that the log line has an extraction error even if the failure path leaves
        // `error` untouched.
        CloudStorageError error = CloudStorageError::extractionFailed({});
        if (std::optional<ExtractionResult> result = extractCompressedFile(file.url, &error)) {
            results.push_back(std::move(*result));
        } else {
            system_log("[CloudStorageManager] Failed to extract %s: %s", file.name.c_str(),
                       error.errorDescription().c_str());
        }
    }
    return results;
}

bool CloudStorageManager::extractZipFile(const std::string& archive, const std::string& folder,
                                         std::vector<std::string>& files, std::vector<std::string>& errors,
                                         CloudStorageError* error) {
    const ZipExtractionResult result = ZipExtractor::extractZip(archive, folder);
    // Per-entry errors are passed on whether or not the archive as a whole succeeds.
    errors.insert(errors.end(), result.errors().begin(), result.errors().end());
    // The ZIP counts as failed only when nothing came out and something went wrong; an archive
    // with neither files nor errors succeeds with an empty list.
    if (result.extractedFiles().empty() && !result.errors().empty()) {
        if (error) *error = CloudStorageError::extractionFailed(result.errors().front());
        return false;
    }
    files = result.extractedFiles();
    return true;
}

bool CloudStorageManager::extractGzipFile(const std::string& archive, const std::string& folder,
                                          std::vector<std::string>& files, CloudStorageError* error) {
    const ZipExtractionResult result = ZipExtractor::extractGzip(archive, folder);
    if (!result.success()) {
        if (error) {
            *error = CloudStorageError::extractionFailed(result.errors().empty() ? "Failed to extract GZIP"
                                                                                : result.errors().front());
        }
        return false;
    }
    // Only the first extracted path is passed on.
    files.assign(result.extractedFiles().begin(), result.extractedFiles().begin() + 1);
    return true;
}

std::optional<ExtractionResult> CloudStorageManager::extractCompressedFile(const std::string& archive,
                                                                           CloudStorageError* error) {
    // Lowercased so "ZIP" and "Gz" take the same branches as "zip" and "gz".
    const std::string extension = lowercasedName(pathExtension(archive));
    ExtractionResult result;
    result.sourceArchive = archive;

    std::string no_folder;
    // Owning the folder here means it and any leftovers, such as refused or unplaced files, are
    // removed on every return path.
    WorkingFolder work{make_working_folder(no_folder)};
    if (work.path.empty()) {
        if (error) *error = CloudStorageError::fileSystem(no_folder);
        return std::nullopt;
    }
    std::error_code ec;

    std::vector<std::string> unpacked;
    // Any other extension leaves `unpacked` empty, so the result has no files and no errors and
    // the archive is kept.
    if (extension == "zip") {
        if (!extractZipFile(archive, work.path, unpacked, result.errors, error)) return std::nullopt;
    } else if (extension == "gz") {
        if (!extractGzipFile(archive, work.path, unpacked, error)) return std::nullopt;
    }

    // Files go to the current primary root, the cloud root when it resolves, whichever root the
    // archive itself came from.
    const std::string root = primaryStorageURL();
    for (const std::string& file : unpacked) {
        // Only the last component is used, so folders inside the archive are flattened.
        const std::string raw_name = lastPathComponent(file);
        // Names come from the archive: one plain component, or nothing.
        const std::optional<std::string> name = safeFileNameComponent(raw_name);
        if (!name) {
            result.errors.push_back("Refused unsafe file name: " + printable(raw_name));
            continue;
        }
        const std::string file_extension = lowercasedName(pathExtension(*name));
        // Compressed is skipped, so an archive nested inside another is reported as an unknown
        // type rather than filed.
        const std::optional<FileCategory> category = FileCategory::categoryForExtractedFile(file_extension);
        if (!category) {
            result.errors.push_back("Unknown file type: " + *name);
            continue;
        }
        std::string why;
        // Placement::move takes the file out of the working folder, so whatever is left there is
        // only what was refused.
        const std::string destination = placeFileUnderFreeName(file, root, category->rawValue(), *name, file_extension,
                                                               now(), Placement::move, ec, &why);
        if (destination.empty()) {
            result.errors.push_back("Failed to move " + *name + ": " + why);
            continue;
        }
        result.extractedFiles.push_back(destination);
        system_log("[CloudStorageManager] Extracted %s to %s", name->c_str(), category->rawValue());
    }

    // The archive is kept when no file arrived, so it can be tried again on a later pass.
    if (!result.extractedFiles.empty()) {
        if (fs::remove(archive, ec)) {
            system_log("[CloudStorageManager] Deleted archive: %s", lastPathComponent(archive).c_str());
        } else {
            // fs::remove returns false without setting `ec` when the file was already gone, hence
            // the fixed text for that case.
            result.errors.push_back("Failed to delete archive: " +
                                    (ec ? ec.message() : std::string("No such file or directory")));
        }
    }
    return result;
}

std::vector<std::string> CloudStorageManager::allSupportedUTTypes() {
    // The program's own kinds, then the archive kinds, then any file at all.
    return {"prg", "d64", "d71", "d81", "g64", "g71", "g41", "x64", "d2m", "crt", "tap", "t64",
            "tcrt", "sid", "vsf", "csf", "fss", "snp", "zip", "gz", "*"};
}

std::unique_ptr<DocumentPicker> CloudStorageManager::createDocumentPicker(
    std::weak_ptr<DocumentPickerDelegate> delegate) const {
    std::optional<std::string> start;
    // Without a resolving container the picker gets no starting folder.
    if (const auto documents = iCloudDocumentsURL()) start = (fs::path(*documents) / rootFolderName).string();
    auto picker = std::make_unique<DocumentPicker>(allSupportedUTTypes(), start);
    picker->delegate = std::move(delegate);
    picker->allowsMultipleSelection = false;
    return picker;
}

}  // namespace vantrel::app
