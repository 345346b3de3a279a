#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// One member of a test archive. A folder has no data; a member with `zeros`
// set holds that many zero bytes, written in pieces (large members without
// a large buffer).
struct ArchiveMember {
    std::string name;
    std::string data;
    bool folder = false;
    uint64_t zeros = 0;
};

enum class ArchiveKind { Zip, SevenZip, Tar, TarGz, TarBz2, TarXz };

// Writes the members in order as an archive of that kind; fails the current
// test when the archive cannot be written.
void write_archive(const std::string& path, ArchiveKind kind, const std::vector<ArchiveMember>& members);

// One GZIP member of the bytes, as gzip writes it.
std::string gzip_bytes(const std::string& data);

}  // namespace vantrel::test
