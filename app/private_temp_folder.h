#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::app {

// The process's own temporary folder, where the sheets write the files they
// make (the blank tape, recordings, catalogue downloads): made on first use
// with mkdtemp, so only this user can enter it and no other process can
// plant a file or link there, under $TMPDIR (else /tmp). Its path is logged
// when it is made; it stays after the program ends, with what it holds.
class PrivateTempFolder {
public:
    // `base`: the folder to make it in; empty for the system's temporary folder.
    explicit PrivateTempFolder(std::string base = {}) : base_(std::move(base)) {}
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    static PrivateTempFolder& shared();

    // The folder's path; empty when it cannot be made (the reason is logged
    // and it is tried again next time).
    const std::string& path();
    // The path a file of that name has in the folder (empty without one).
    std::string fileURL(const std::string& name);

    // Writes the bytes to the file `name` in the folder, never through a
    // link. With `replace` a file of that name is overwritten; without, an
    // existing file stays and the bytes go to the first free name of
    // "NAME-2.EXT", "NAME-3.EXT"... The written file's path, or empty with
    // the reason.
    std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes, bool replace,
                          std::string* error);

private:
    std::string base_;
    std::string path_;
};

// The name a downloaded file is saved under: the last component of the
// catalogue's name after "/" or "\"; "download.bin" in place of an empty
// name, "." or "..", and of any name holding a control character.
std::string safeDownloadName(const std::string& name);

}  // namespace vantrel::app
