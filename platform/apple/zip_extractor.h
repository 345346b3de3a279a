#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Unpacking a ZIP archive or a GZIP file into a folder for the user
// interface's file management. Separate from the media loader's archive
// handling: it writes plain files and knows nothing of the emulator.

namespace vantrel::apple {

// What one extraction wrote and what went wrong, each in order.
class ZipExtractionResult {
public:
    const std::vector<std::string>& extractedFiles() const { return extracted_files_; }
    const std::vector<std::string>& errors() const { return errors_; }
    // No error and at least one file written.
    bool success() const { return errors_.empty() && !extracted_files_.empty(); }
    void addExtractedFile(std::string path) { extracted_files_.push_back(std::move(path)); }
    void addError(std::string text) { errors_.push_back(std::move(text)); }

private:
    std::vector<std::string> extracted_files_;
    std::vector<std::string> errors_;
};

// Class operations only. Every call returns a result; no call throws. Files
// are never overwritten: a name already present gets "-2", "-3", ... before
// its extension.
class ZipExtractor {
public:
    // Largest GZIP output accepted, all members together.
    static constexpr uint64_t kMaxGzipBytes = 104'857'600;
    static constexpr size_t kMinGzipBytes = 10;

    // Every regular file of the archive, flat into the folder under the last
    // component of its name; folders, names starting with "." or "__MACOSX/"
    // and other entry kinds are skipped. Goes on after a failed entry.
    static ZipExtractionResult extractZip(const std::string& archive, const std::string& directory);
    // The decompressed data of every member, in order, checked against each
    // member's CRC-32 and length, as one file named after the archive
    // without its last extension ("extracted" when that leaves nothing).
    static ZipExtractionResult extractGzip(const std::string& file, const std::string& directory);
    // "PK" then 3 or 5, then 4 or 6.
    static bool isValidZip(const std::string& path);
    // At least 10 bytes starting with 1F 8B.
    static bool isValidGzip(const std::string& path);
};

}  // namespace vantrel::apple
