#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Whole-file reading and crash-safe writing of media image files.
namespace image_file_io {

enum class ReadResult { Ok, OpenFailed, ReadFailed };

// Reads a regular file whole. Anything else (a folder, a pipe, a device) does
// not open, so a stray path can never block or read without end.
ReadResult read_whole(const std::string& path, std::vector<uint8_t>& out);
// The same for at most the first `limit` bytes, so an outsized file costs no
// more than the limit.
ReadResult read_up_to(const std::string& path, size_t limit, std::vector<uint8_t>& out);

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

}  // namespace image_file_io
