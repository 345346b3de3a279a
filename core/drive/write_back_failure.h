#pragma once

#include <string>
#include <vector>

// A medium's changes that did not reach its file (a disk's sectors, the
// tapecart's flash). Either they stay in memory, due for the next
// write-back, or, where the file changed since they were read from it (or
// another file now stands at its name), they went to a new file of their
// own instead (`kept_as`). The front end says each one.
struct WriteBackFailure {
    std::string medium;  // "disk", "tapecart"
    std::string path;
    std::string cause;  // as the system gave it ("No space left on device")
    // Where the changes were kept instead of `path`; empty while they wait
    // in memory.
    std::string kept_as = {};

    bool operator==(const WriteBackFailure&) const = default;
};

// Keeps a failure to be said; the same failure again, not yet taken, is
// said once.
inline void note_write_back_failure(std::vector<WriteBackFailure>& failures, WriteBackFailure failure) {
    if (failures.empty() || !(failures.back() == failure)) failures.push_back(std::move(failure));
}
