/*
 * Tests the picture and sound file helpers. PNG pixels must be written and read back exactly, and
 * failures must come back false with a cause in the error string. A file reader's cause must equal
 * the memory decoder's cause plus the path in parentheses. State pictures are accepted only at two
 * frame sizes, and a header claiming a huge size must be refused before any buffer for it is made,
 * which is checked in a forked child under a limited address space. WAV output clamps samples,
 * turns NaN into silence and round-trips as 16-bit.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "platform/apple/image_audio_files.h"
#include "support/png_fixture.h"

using namespace vantrel::apple;

TEST(ImageAudioFiles, PngRoundTripKeepsEveryPixel) {
    const int w = 384, h = 272;
    // Rows padded past the picture, as a caller's stride may be.
    const int stride_pixels = w + 8;
    // The padding keeps this fill value, so a writer that ignored the stride would carry it into
    // the picture and fail the comparison.
    std::vector<uint32_t> frame(size_t(stride_pixels) * h, 0xDEADBEEF);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Each pixel has a full top byte and lower bytes taken from its position, so rows and
            // columns differ; at x=40, y=10 the lower bytes are 24, 30 and 34 (280 mod 256, 30,
            // and 40 xor 10).
            frame[size_t(y) * stride_pixels + x] =
                0xFF000000u | uint32_t(x * 7 % 256) << 16 | uint32_t(y * 3 % 256) << 8 | uint32_t((x ^ y) & 0xFF);
        }
    }
    const std::string path = testing::TempDir() + "roundtrip.png";
    std::string error;
    // The stride is passed in bytes, four per pixel.
    ASSERT_TRUE(write_png_rgba(path, frame.data(), w, h, stride_pixels * 4, &error)) << error;

    std::vector<uint32_t> back;
    int bw = 0, bh = 0;
    ASSERT_TRUE(read_png_rgba(path, back, bw, bh, &error)) << error;
    ASSERT_EQ(bw, w);
    ASSERT_EQ(bh, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The reader returns tightly packed rows of w pixels each, while the source keeps its
            // padded stride.
            ASSERT_EQ(back[size_t(y) * w + x], frame[size_t(y) * stride_pixels + x]) << x << "," << y;
        }
    }
    std::remove(path.c_str());
}

TEST(ImageAudioFiles, PngFailuresSayWhy) {
    std::vector<uint32_t> frame(4, 0xFF000000);
    std::string error;
    // A directory that does not exist makes the write fail, and the cause must name the path.
    EXPECT_FALSE(write_png_rgba("/nonexistent-dir/x.png", frame.data(), 2, 2, 8, &error));
    EXPECT_NE(error.find("/nonexistent-dir/x.png"), std::string::npos);
    // Null pixels are refused; only the result is checked here.
    EXPECT_FALSE(write_png_rgba(testing::TempDir() + "never.png", nullptr, 2, 2, 8, &error));

    const std::string junk = testing::TempDir() + "junk.png";
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("not a picture at all", f);
    std::fclose(f);
    std::vector<uint32_t> back;
    int w = 0, h = 0;
    // A file without a PNG signature is refused.
    EXPECT_FALSE(read_png_rgba(junk, back, w, h, &error));
    std::remove(junk.c_str());
}

// A damaged picture is refused with libpng's cause, from a file as from
// memory (one reader): the buffers made for its rows are freed on the way out.
TEST(ImageAudioFiles, ADamagedPngIsRefusedWithItsCause) {
    std::vector<uint32_t> frame(64 * 48);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    std::vector<uint8_t> good;
    ASSERT_TRUE(encode_png_rgba(frame.data(), 64, 48, 64 * 4, good, nullptr));
    // Subtracting one from std::end drops the literal's terminating NUL, so only the four
    // chunk-type bytes are searched; idat is the offset of that type, or good.size() if it is
    // absent, which the next assertion catches.
    const auto idat = size_t(std::search(good.begin(), good.end(), std::begin("IDAT"), std::end("IDAT") - 1) - good.begin());
    ASSERT_LT(idat, good.size());
    // Each case gets its own copy of the good bytes with one change applied.
    const auto with = [&](auto change) {
        std::vector<uint8_t> bytes = good;
        change(bytes);
        return bytes;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* cause;  // libpng's words, or how they begin
    } cases[] = {
        // zlib finds the damage before the chunk's checksum is reached.
        {"a flipped byte in the rows", with([&](auto& b) { b[idat + 4 + 20] ^= 0x5A; }), "IDAT: "},
        {"cut in its rows", with([&](auto& b) { b.resize(idat + 30); }), "picture data ends early"},
        {"a header of 20000 rows", with([&](auto& b) {
             // In the PNG layout the IHDR data starts at offset 16, so bytes 22 and 23 are the low
             // half of the height field.
             b[22] = 0x4E;
             b[23] = 0x20;
             // Its checksum made anew, so the header itself reads.
             const uLong crc = crc32(0, b.data() + 12, 17);
             for (int i = 0; i < 4; ++i) b[29 + i] = uint8_t(crc >> (24 - 8 * i));
         }),
         "unsupported picture size or format"},
        {"no signature", with([&](auto& b) { b[1] = 'X'; }), "Not a PNG file"},
    };
    const std::string path = testing::TempDir() + "damaged.png";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> back;
        int w = 0, h = 0;
        std::string error;
        // Only the start of the error is compared, since libpng's words may go on after the cause.
        const std::string said = std::string("cannot read picture: ") + c.cause;
        // The memory decoder runs first, and its error is kept to compare with the file reader's.
        EXPECT_FALSE(decode_png_rgba(c.bytes, back, w, h, &error));
        EXPECT_EQ(error.substr(0, said.size()), said);
        const std::string cause = error;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::fclose(f);
        EXPECT_FALSE(read_png_rgba(path, back, w, h, &error));
        // The file reader reports exactly the same cause with the path appended.
        EXPECT_EQ(error, cause + " (" + path + ")");
        // A refused picture leaves no pixels behind.
        EXPECT_TRUE(back.empty());
    }
    std::remove(path.c_str());
}

TEST(ImageAudioFiles, WavRoundTrip) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const std::string path = testing::TempDir() + "roundtrip.wav";
        WavWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open(path, 44100, channels, &error)) << error;
        std::vector<float> chunk;
        // This makes 300 frames of interleaved samples, a sine at 0.8 of full scale.
        for (int i = 0; i < 300 * channels; ++i) chunk.push_back(std::sin(i * 0.05f) * 0.8f);
        chunk[0] = 2.0f;    // clamps to full scale
        chunk[1] = -3.0f;
        chunk[2] = NAN;     // silence, never noise
        // write counts frames, not samples; the second call repeats the first 100 frames, giving
        // 400 in all.
        ASSERT_TRUE(writer.write(chunk.data(), 300));
        ASSERT_TRUE(writer.write(chunk.data(), 100));
        EXPECT_EQ(writer.frames_written(), 400u);
        ASSERT_TRUE(writer.close(&error)) << error;

        WavContents wav;
        ASSERT_TRUE(read_wav(path, wav, &error)) << error;
        EXPECT_EQ(wav.sample_rate, 44100);
        EXPECT_EQ(wav.channels, channels);
        EXPECT_EQ(wav.bits_per_sample, 16);
        // The samples hold every channel interleaved, so 400 frames give 400 * channels values.
        ASSERT_EQ(wav.samples.size(), size_t(400 * channels));
        EXPECT_EQ(wav.samples[0], 32767);
        // Negative overload clamps to -32767, not -32768, so the scale is symmetric.
        EXPECT_EQ(wav.samples[1], -32767);
        EXPECT_EQ(wav.samples[2], 0);
        // Only the first 300 * channels samples are checked against the source, starting at 3
        // where the special values end, and within 1 to allow for rounding.
        for (size_t i = 3; i < size_t(300 * channels); ++i) {
            EXPECT_NEAR(wav.samples[i], chunk[i] * 32767.0f, 1.0) << i;
        }
        std::remove(path.c_str());
    }
}

TEST(ImageAudioFiles, EmptyWavIsStillValid) {
    const std::string path = testing::TempDir() + "empty.wav";
    WavWriter writer;
    // A null error pointer is accepted by open and close.
    ASSERT_TRUE(writer.open(path, 44100, 1, nullptr));
    ASSERT_TRUE(writer.close(nullptr));
    WavContents wav;
    std::string error;
    ASSERT_TRUE(read_wav(path, wav, &error)) << error;
    // A file closed with no frames still has a header the reader accepts.
    EXPECT_TRUE(wav.samples.empty());
    std::remove(path.c_str());
}

// A state's picture is one of the machine's frames, PAL or NTSC; any other
// size is refused with its cause from the header, before the rows (the
// claimed pictures hold one row only), from a file as from memory. Other
// pictures read as ever.
TEST(ImageAudioFiles, AStatePictureIsReadOnlyAtAFrameSize) {
    // The lambda returns both the pixels and their encoding; it uses EXPECT because gtest's ASSERT
    // only works in functions returning void.
    const auto picture = [](int w, int h) {
        std::vector<uint32_t> pixels(size_t(w) * size_t(h));
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        std::vector<uint8_t> png;
        EXPECT_TRUE(encode_png_rgba(pixels.data(), w, h, w * 4, png, nullptr));
        return std::make_pair(pixels, png);
    };
    const std::string path = testing::TempDir() + "state-picture.png";
    const auto write = [&](const std::vector<uint8_t>& bytes) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    // These are the two accepted sizes, both 384 wide.
    for (const auto& [w, h] : {std::pair{384, 272}, std::pair{384, 248}}) {
        SCOPED_TRACE(h);
        const auto [pixels, png] = picture(w, h);
        std::vector<uint32_t> back;
        int bw = 0, bh = 0;
        std::string error;
        ASSERT_TRUE(decode_state_picture(png, back, bw, bh, &error)) << error;
        EXPECT_EQ(back, pixels);
        EXPECT_EQ(std::pair(bw, bh), std::pair(w, h));
        write(png);
        // Reading from a file must give the same pixels as the memory decoder.
        ASSERT_TRUE(read_state_picture(path, back, bw, bh, &error)) << error;
        EXPECT_EQ(back, pixels);
    }
    const struct {
        const char* name;
        std::vector<uint8_t> png;
        const char* size;
    } refused[] = {
        {"a claimed 16384 x 16384", vantrel::test::png_claiming(16384, 16384), "16384 x 16384"},
        {"a claimed 385 x 272", vantrel::test::png_claiming(385, 272), "385 x 272"},
        {"a whole 3 x 2", picture(3, 2).second, "3 x 2"},
        {"a whole 384 x 271", picture(384, 271).second, "384 x 271"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // The refusal names the claimed size and both accepted sizes; the file reader gives the
        // same text with the path added.
        const std::string said = std::string("cannot read picture: ") + c.size +
                                 " is not a size the machine draws (384 x 272 or 384 x 248)";
        std::vector<uint32_t> back;
        int w = 0, h = 0;
        std::string error;
        EXPECT_FALSE(decode_state_picture(c.png, back, w, h, &error));
        EXPECT_EQ(error, said);
        write(c.png);
        EXPECT_FALSE(read_state_picture(path, back, w, h, &error));
        EXPECT_EQ(error, said + " (" + path + ")");
        EXPECT_TRUE(back.empty());
    }
    std::vector<uint32_t> back;
    int w = 0, h = 0;
    // The size rule belongs only to the state-picture readers, so the plain decoder still takes a
    // 3 x 2 picture.
    EXPECT_TRUE(decode_png_rgba(picture(3, 2).second, back, w, h, nullptr));
    std::remove(path.c_str());
}

// A picture that claims 16384 x 16384 (1 GiB of pixels) in a few hundred
// bytes is refused without room being made for it: read in a child whose
// address space has 256 MB to spare.
TEST(ImageAudioFiles, AnOutsizedStatePictureIsRefusedWithoutRoomForIt) {
    // The first field of statm is the process's total size in pages.
    long pages = 0;
    {
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        // Without /proc the current size is unknown and no meaningful limit can be set, so the
        // test is skipped.
        if (!statm) GTEST_SKIP() << "no /proc/self/statm";
        const int read = std::fscanf(statm, "%ld", &pages);
        std::fclose(statm);
        if (read != 1) GTEST_SKIP() << "no address space size";
    }
    const std::vector<uint8_t> png = vantrel::test::png_claiming(16384, 16384);
    // The limit is set in a child so the test process keeps its own address space.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The limit is the current size plus 256 MiB; with 100000 pages of 4096 bytes that is
        // about 391 MiB plus 256 MiB, well below the 1 GiB of pixels the header claims.
        const rlim_t room = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
        const rlimit limit{room, room};
        // Exit code 4 means the limit could not be set, which the parent reports as a failure.
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
        // An allocation beyond the limit throws, and the catch below turns that into code 1.
        try {
            std::vector<uint32_t> pixels;
            int w = 0, h = 0;
            std::string error;
            // _exit ends the child without running exit handlers or flushing stdio buffers copied
            // from the parent; code 3 means the picture was accepted.
            if (decode_state_picture(png, pixels, w, h, &error)) ::_exit(3);
            ::_exit(error.find("16384 x 16384 is not a size") == std::string::npos ? 2 : 0);
        } catch (...) {
            ::_exit(1);  // the room could not be had
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal fails here, and the raw status is shown.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the room was asked for; 2: another cause; 3: read";
}
