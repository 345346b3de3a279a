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

enum class WriteResult { Ok, OpenFailed, WriteFailed };

// Writes the parts one after another into a new file beside `path` (beside
// the file a symbolic link names), flushes it to disk and renames it over the
// target, which keeps its permissions. On failure the old file is untouched
// and no temporary file is left.
WriteResult write_atomically(const std::string& path, std::span<const std::span<const uint8_t>> parts);
// The same with the file's bytes in one piece.
WriteResult write_atomically(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace image_file_io
