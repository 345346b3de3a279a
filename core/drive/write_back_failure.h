#pragma once

#include <string>
#include <vector>

#include "core/common/image_file_io.h"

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
// said once. Changes that still wait are said as they stand now: a newer
// failure of the same medium's file stands for the earlier ones not yet
// taken (a whole new file one of those named may be gone).
inline void note_write_back_failure(std::vector<WriteBackFailure>& failures, WriteBackFailure failure) {
    if (failure.kept_as.empty()) {
        std::erase_if(failures, [&failure](const WriteBackFailure& f) {
            return f.kept_as.empty() && f.medium == failure.medium && f.path == failure.path;
        });
    }
    if (failures.empty() || !(failures.back() == failure)) failures.push_back(std::move(failure));
}

// A write-back of the file at `path` got its changes in, or kept them: the
// whole new files that earlier failures of it named are gone with that, and
// those failures no longer name them.
inline void note_written(std::vector<WriteBackFailure>& failures, const std::string& path) {
    for (WriteBackFailure& f : failures) {
        if (f.path == path && f.kept_as.empty()) f.cause = image_file_io::without_kept_copy_note(f.cause);
    }
}

// What killed or cut-short write-backs left beside the file at `path` is put
// right before the medium is read (image_file_io::remove_stale_temporaries);
// changes that may not go in any more go to a file of their own (in the
// data folder's `folder` where needed), each noted to be said; so is a copy
// that `rule` refuses for its size, left as it is. The failures noted.
inline std::vector<WriteBackFailure> finish_cut_short_writes(std::vector<WriteBackFailure>& failures,
                                                             const std::string& medium, const std::string& path,
                                                             const std::string& folder,
                                                             image_file_io::CopySizeRule rule) {
    std::vector<image_file_io::VoidCopy> kept;
    image_file_io::remove_stale_temporaries(path, rule, folder, &kept);
    std::vector<WriteBackFailure> noted;
    for (const image_file_io::VoidCopy& copy : kept) {
        if (copy.live) continue;
        noted.push_back({medium, path, copy.cause, copy.kept_as});
        note_write_back_failure(failures, noted.back());
    }
    return noted;
}
