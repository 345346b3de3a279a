#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::app {

// The run's own temporary folder, where the sheets write the files they make
// (the blank tape, catalogue downloads): the run's folder in the data
// folder's private folder (private_folder.h), which only this user can
// enter, removed when the program ends and, after a killed run, at the next
// start. Its path is logged when first used.
class PrivateTempFolder {
public:
    // `folder`: a folder to use as it is (tests); empty for the run's folder.
    explicit PrivateTempFolder(std::string folder = {}) : folder_(std::move(folder)) {}
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    static PrivateTempFolder& shared();

    // The folder's path; empty when it cannot be made: the reason (naming
    // the folder that failed and the system's cause) is logged and given in
    // `why`, and it is tried again next time.
    std::string path(std::string* why = nullptr);
    // The path a file of that name has in the folder (empty without one).
    std::string fileURL(const std::string& name);

    // Writes the bytes to the file `name` in the folder, never through a
    // link. With `replace` a file of that name is overwritten; without, an
    // existing file stays and the bytes go to the first free name of
    // "NAME-2.EXT", "NAME-3.EXT"... The written file's path, or empty with
    // the reason ("no temporary folder (.private: Read-only file system)").
    std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes, bool replace,
                          std::string* error);

private:
    std::string folder_;
    std::string logged_;
};

// The name a downloaded file is saved under: the last component of the
// catalogue's name after "/" or "\"; "download.bin" in place of an empty
// name, "." or "..", and of any name holding a control character.
std::string safeDownloadName(const std::string& name);

}  // namespace vantrel::app
