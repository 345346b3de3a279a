#pragma once

#include <string>
#include <utility>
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
    // The whole new file a copy in place cut short left beside `path`, for
    // the next start to put in; each front end names it in its own way.
    std::string whole = {};
    // What a killed write left beside the file may not go in, and could not
    // be kept elsewhere: its changes stay there (the cause or `whole` says
    // where), and no later write-back of the file makes that good.
    bool left_beside = false;
    // No failure of this run: another process that still runs is writing
    // the file in place, or was cut short doing so (the cause names it), so
    // the file as it was read may be half-written. Said, nothing more.
    bool half_written = false;
    // The file may be half-written, for the whole new file a killed write
    // left beside it could not go in now (the file may not be written, or
    // the copy failed): it waits beside it for a start that can write the
    // file. Said as half-written, and fails the run that found it.
    bool unrepaired = false;

    // The changes wait in memory for a later write-back of `path`.
    bool waits() const { return kept_as.empty() && !left_beside && !half_written; }

    bool operator==(const WriteBackFailure&) const = default;
};

// The failure of a write-back whose reason (as write_back_or_keep gave it)
// may end by naming the whole new file of a copy in place cut short: that
// file goes to `whole`, the rest is the cause.
inline WriteBackFailure write_back_failure(std::string medium, std::string path, const std::string& reason) {
    return {std::move(medium), std::move(path), image_file_io::without_kept_copy_words(reason), {},
            image_file_io::kept_copy_named(reason)};
}

// Keeps a failure to be said; the same failure again, not yet taken, is
// said once. Changes that still wait are said as they stand now: a newer
// failure of the same medium's file stands for the earlier ones not yet
// taken (a whole new file one of those named may be gone).
inline void note_write_back_failure(std::vector<WriteBackFailure>& failures, WriteBackFailure failure) {
    if (failure.waits()) {
        std::erase_if(failures, [&failure](const WriteBackFailure& f) {
            return f.waits() && f.medium == failure.medium && f.path == failure.path;
        });
    }
    if (failures.empty() || !(failures.back() == failure)) failures.push_back(std::move(failure));
}

// A write-back of the file at `path` got its changes in, or kept them: the
// whole new files that earlier failures of it named are gone with that, and
// those failures no longer name them.
inline void note_written(std::vector<WriteBackFailure>& failures, const std::string& path) {
    for (WriteBackFailure& f : failures) {
        if (f.path == path && f.waits()) f.whole.clear();
    }
}

// The failures to be said, taken. What is said is what is true now: a
// failure whose changes no longer wait (a later write-back of them got in,
// or kept them elsewhere) is not said; its log line at the time stays.
// `waiting(path)`: the medium still holds changes for the file at `path`
// that it has not written.
template <class Waiting>
std::vector<WriteBackFailure> take_standing_failures(std::vector<WriteBackFailure>& failures, Waiting&& waiting) {
    std::erase_if(failures, [&waiting](const WriteBackFailure& f) { return f.waits() && !waiting(f.path); });
    return std::exchange(failures, {});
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
        const bool half_written = copy.live || copy.later;
        noted.push_back({medium, path, copy.cause, copy.kept_as, copy.whole, copy.kept_as.empty() && !half_written,
                         half_written, copy.later});
        note_write_back_failure(failures, noted.back());
    }
    return noted;
}
