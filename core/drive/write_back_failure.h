#pragma once

#include <string>
#include <vector>

// A medium's changes that did not reach its file (a disk's sectors, the
// tapecart's flash): they stay in memory, due for the next write-back, and
// the failure waits here for the front end to say it.
struct WriteBackFailure {
    std::string medium;  // "disk", "tapecart"
    std::string path;
    std::string cause;  // as the system gave it ("No space left on device")

    bool operator==(const WriteBackFailure&) const = default;
};

// Keeps a failure to be said; the same failure again, not yet taken, is
// said once.
inline void note_write_back_failure(std::vector<WriteBackFailure>& failures, WriteBackFailure failure) {
    if (failures.empty() || !(failures.back() == failure)) failures.push_back(std::move(failure));
}
