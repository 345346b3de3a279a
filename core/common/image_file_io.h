#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Whole-file reading and crash-safe writing of media image files.
namespace image_file_io {

enum class ReadResult { Ok, OpenFailed, ReadFailed };

// What stands at a path, learnt without opening it: a pipe is never opened,
// so asking never blocks.
struct FileProbe {
    enum class Kind { Regular, Missing, Unreadable, Folder, Special };
    Kind kind = Kind::Missing;
    uint64_t size = 0;  // of a regular file
    bool regular() const { return kind == Kind::Regular; }
};
FileProbe probe(const std::string& path);

// Why a probed path cannot be read as a file, worded to follow "NAME: ";
// empty for a readable regular file.
std::string unreadable_reason(const FileProbe& probe);

// The reason a file of `size` bytes is refused as larger than any `what`.
std::string too_large_reason(uint64_t size, const char* what, uint64_t max_size);

// The file name of a path (the last part), for messages that name a file.
std::string file_name(const std::string& path);

// "NAME: reason" for the file at `path`: one line that says which file and why.
std::string named(const std::string& path, const std::string& reason);

// Empty when the path is a readable regular file of at most `max_size`
// bytes; else the reason, as above.
std::string refusal(const std::string& path, uint64_t max_size, const char* what);

// Reads a regular file whole. Anything else (a folder, a pipe, a device) does
// not open, so a stray path can never block or read without end.
ReadResult read_whole(const std::string& path, std::vector<uint8_t>& out);
// The same for at most the first `limit` bytes, so an outsized file costs no
// more than the limit.
ReadResult read_up_to(const std::string& path, size_t limit, std::vector<uint8_t>& out);
// At most `limit` bytes from `offset` on (none when the file ends before
// it), from a regular file opened as above. `out` is left as it was on
// failure; an empty `out` lends its capacity to the bytes read.
ReadResult read_at(const std::string& path, uint64_t offset, size_t limit, std::vector<uint8_t>& out);

// Whether the user may change the file at `path` (through a symbolic link,
// the file it names): the file must be writable for the user, and its
// folder must take the new file that an atomic write renames over it. Mode
// bits count for root too: root passes every permission check, but a file
// or folder that no one may write was made read-only on purpose.
bool user_may_write(const std::string& path);

enum class WriteResult { Ok, OpenFailed, WriteFailed };

// Writes the parts one after another into a new file beside `path` (beside
// the file a symbolic link names), flushes it to disk and renames it over the
// target, which keeps its permissions. A target the user may not write is
// never replaced (OpenFailed). On failure the old file is untouched and no
// temporary file is left.
WriteResult write_atomically(const std::string& path, std::span<const std::span<const uint8_t>> parts);
// The same with the file's bytes in one piece.
WriteResult write_atomically(const std::string& path, std::span<const uint8_t> bytes);

// Removes the temporary files a write of `path` left behind when its process
// was killed mid-write ("NAME.tmp-PID-N" beside the file, PID no longer
// running); returns how many went. A live process's are left alone.
size_t remove_stale_temporaries(const std::string& path);

}  // namespace image_file_io
