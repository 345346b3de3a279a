#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/common/image_file_io.h"
#include "support/paths.h"
#include "support/temp_dir.h"

using vantrel::test::TempDir;
using vantrel::test::write_file;
using image_file_io::ReadResult;

TEST(ImageFileRead, RangesAndRefusalsLeaveTheBufferAsItWas) {
    TempDir dir;
    const std::string file = dir.path() + "/image.bin";
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    write_file(file, bytes);
    const std::string fifo = dir.path() + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    std::vector<uint8_t> out;
    ASSERT_EQ(image_file_io::read_at(file, 990, 100, out), ReadResult::Ok);
    EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin() + 990, bytes.end()));
    ASSERT_EQ(image_file_io::read_at(file, 2000, 100, out), ReadResult::Ok);
    EXPECT_TRUE(out.empty());

    const std::vector<uint8_t> kept = {1, 2, 3};
    for (const std::string& path : {fifo, dir.path(), dir.path() + "/missing"}) {
        out = kept;
        EXPECT_EQ(image_file_io::read_up_to(path, 100, out), ReadResult::OpenFailed) << path;
        EXPECT_EQ(out, kept);
    }
}

// A reader that loads image after image into one emptied buffer must not
// allocate a new one each time.
TEST(ImageFileRead, AnEmptyBufferIsReusedForTheBytes) {
    TempDir dir;
    const std::string file = dir.path() + "/image.bin";
    write_file(file, std::vector<uint8_t>(4096, 0xA5));
    std::vector<uint8_t> out;
    out.reserve(8192);
    const uint8_t* buffer = out.data();
    ASSERT_EQ(image_file_io::read_whole(file, out), ReadResult::Ok);
    EXPECT_EQ(out.data(), buffer);
    EXPECT_EQ(out, std::vector<uint8_t>(4096, 0xA5));
}
