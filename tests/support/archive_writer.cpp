/*
 * Builds test archives through libarchive, and single gzip members through zlib. write_archive
 * sets the format and any filter through set_kind, opens the output file, then writes each
 * member's header and data in order before closing. A failure to create, configure or open the
 * archive ends the test at once, while a failed member header or close is recorded and writing
 * goes on. Members given as a zero count are streamed from one shared block of zeros.
 */
#include "support/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace vantrel::test {

namespace {

// Every tar kind uses the restricted pax format, and each compressed kind adds one filter on top;
// through && the first failing call makes the result false and skips the rest.
bool set_kind(archive* a, ArchiveKind kind) {
    switch (kind) {
        case ArchiveKind::Zip:
            return archive_write_set_format_zip(a) == ARCHIVE_OK;
        case ArchiveKind::SevenZip:
            return archive_write_set_format_7zip(a) == ARCHIVE_OK;
        case ArchiveKind::Tar:
            return archive_write_set_format_pax_restricted(a) == ARCHIVE_OK;
        case ArchiveKind::TarGz:
            return archive_write_set_format_pax_restricted(a) == ARCHIVE_OK && archive_write_add_filter_gzip(a) == ARCHIVE_OK;
        case ArchiveKind::TarBz2:
            return archive_write_set_format_pax_restricted(a) == ARCHIVE_OK &&
                   archive_write_add_filter_bzip2(a) == ARCHIVE_OK;
        case ArchiveKind::TarXz:
            return archive_write_set_format_pax_restricted(a) == ARCHIVE_OK && archive_write_add_filter_xz(a) == ARCHIVE_OK;
    }
    // Reached only for a value outside the enumeration, which makes the caller's assertion fail.
    return false;
}

}  // namespace

void write_archive(const std::string& path, ArchiveKind kind, const std::vector<ArchiveMember>& members) {
    archive* a = archive_write_new();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(set_kind(a, kind)) << archive_error_string(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
    // One 64 KiB block of zeros is reused for every zero-filled member, however large.
    const std::string zero_block(65536, '\0');
    for (const ArchiveMember& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_filetype(e, m.folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(e, m.folder ? 0755 : 0644);
        // The declared size must match the bytes written below: the zero count when set, otherwise
        // the data's length, and 0 for a folder.
        archive_entry_set_size(e, m.folder ? 0 : la_int64_t(m.zeros != 0 ? m.zeros : m.data.size()));
        EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << m.name << ": " << archive_error_string(a);
        if (m.zeros != 0) {
            for (uint64_t left = m.zeros; left > 0;) {
                // Zeros go out in block-sized pieces, for example 150000 zeros as 65536, 65536 and
                // 18928.
                const size_t n = size_t(std::min<uint64_t>(left, zero_block.size()));
                archive_write_data(a, zero_block.data(), n);
                left -= n;
            }
        } else if (!m.data.empty()) {
            archive_write_data(a, m.data.data(), m.data.size());
        }
        archive_entry_free(e);
    }
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
    archive_write_free(a);
}

std::string gzip_bytes(const std::string& data) {
    z_stream s{};
    // 16 + MAX_WBITS makes zlib write a gzip wrapper instead of a zlib one.
    EXPECT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The buffer is at least deflateBound plus 32 bytes, so the single Z_FINISH call below can
    // finish the stream in one go.
    std::string out(deflateBound(&s, uLong(data.size())) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to the bytes deflate actually produced.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

}  // namespace vantrel::test
