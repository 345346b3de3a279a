#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/state/av_recorder.h"
#include "support/avi_reader.h"
#include "support/file_size_limit.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace {

using vantrel::test::AviFile;

std::vector<uint32_t> picture(uint32_t seed, size_t n = 12) {
    std::vector<uint32_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = 0xFF000000u | (seed * 0x010203u + uint32_t(i));
    return p;
}

// Holds the worker at its first picture until released, so that the
// pictures given meanwhile wait in the queue.
struct StalledWorker {
    StalledWorker() {
        limits.before_frame_write = [this] {
            if (!first) return;
            first = false;
            entered.set_value();
            go.wait();
        };
    }
    void wait_until_held() { entered.get_future().wait(); }
    void release() { let_go.set_value(); }

    AvRecorder::Limits limits;
    std::promise<void> entered, let_go;
    std::shared_future<void> go = let_go.get_future().share();
    bool first = true;
};

}  // namespace

TEST(AvRecorder, WritesPicturesSoundHeaderAndIndex) {
    vantrel::test::TempDir dir;
    const std::string path = dir.file("run.avi");
    AvRecorder rec;
    ASSERT_TRUE(rec.start(path, 4, 3, 50, 44100));
    EXPECT_TRUE(rec.is_recording());

    const std::vector<float> first = {0.0f, 0.25f, -0.25f, 1.0f, -1.0f};
    const std::vector<float> second = {0.5f, 0.5f, 0.5f};
    const std::vector<uint32_t> p0 = picture(1), p1 = picture(2), p2 = picture(3);
    rec.on_audio_samples(first.data(), first.size());
    rec.on_video_frame(p0.data(), 4, 3);
    rec.on_audio_samples(second.data(), second.size());
    rec.on_video_frame(p1.data(), 4, 3);
    rec.on_video_frame(p2.data(), 4, 3);
    ASSERT_TRUE(rec.stop());
    EXPECT_FALSE(rec.is_recording());
    EXPECT_EQ(rec.video_frames_written(), 3);
    EXPECT_EQ(rec.audio_samples_written(), 8);

    const AviFile avi(path);
        EXPECT_EQ(avi.id(0), "RIFF");
    EXPECT_EQ(avi.u32(4), avi.bytes.size() - 8);
    EXPECT_EQ(avi.id(8), "AVI ");
    const struct {
        size_t at;
        uint32_t value;
    } fields[] = {
        {16, 292},   {28, 56},     {32, 20000}, {44, 0x110},   {48, 3},   {56, 2},   {64, 4},
        {68, 3},     {92, 116},    {104, 56},   {128, 1},      {132, 50}, {140, 3},  {144, 48},
        {148, 0xFFFFFFFFu},        {168, 40},   {172, 40},     {176, 4},  {180, uint32_t(-3)},
        {192, 48},   {216, 92},    {228, 56},   {252, 2},      {256, 88200},         {264, 8},
        {268, 88200}, {276, 2},    {292, 16},   {300, 44100},  {304, 88200},
    };
    for (const auto& f : fields) EXPECT_EQ(avi.u32(f.at), f.value) << "offset " << f.at;
    EXPECT_EQ(avi.id(108), "vids");
    EXPECT_EQ(avi.id(112), "DIB ");
    EXPECT_EQ(avi.u16(160), 4);   // frame rectangle right
    EXPECT_EQ(avi.u16(162), 3);   // and bottom
    EXPECT_EQ(avi.u16(186), 32);  // bits per pixel
    EXPECT_EQ(avi.id(232), "auds");
    EXPECT_EQ(avi.u16(296), 1);   // PCM
    EXPECT_EQ(avi.u16(298), 1);   // mono
    EXPECT_EQ(avi.u16(310), 16);
    EXPECT_EQ(avi.id(312), "LIST");
    EXPECT_EQ(avi.id(320), "movi");
    EXPECT_EQ(avi.u32(316), avi.idx1_at - 320);

    // Sound received before a picture comes before it; all of it, in order.
    ASSERT_FALSE(avi.chunks.empty());
    EXPECT_EQ(avi.chunks.front().id, "01wb");
    EXPECT_EQ(avi.count("00db"), 3u);
    EXPECT_EQ(avi.samples(), (std::vector<int16_t>{0, 8192, -8192, 32767, -32767, 16384, 16384, 16384}));
    // The pictures' pixels as in memory: blue, green, red, alpha.
    EXPECT_EQ(avi.picture(0), p0);
    EXPECT_EQ(avi.picture(1), p1);
    EXPECT_EQ(avi.picture(2), p2);
    const AviFile::Chunk& first_picture = avi.chunks[1];
    ASSERT_EQ(first_picture.id, "00db");
    EXPECT_EQ(avi.bytes[first_picture.at + 8], uint8_t(p0[0]));
    EXPECT_EQ(avi.bytes[first_picture.at + 11], 0xFF);

    // The index: one entry per chunk, offsets from the first byte after "movi".
    ASSERT_EQ(avi.id(avi.idx1_at), "idx1");
    ASSERT_EQ(avi.u32(avi.idx1_at + 4), 16 * avi.chunks.size());
    for (size_t i = 0; i < avi.chunks.size(); ++i) {
        const size_t e = avi.idx1_at + 8 + 16 * i;
        EXPECT_EQ(avi.id(e), avi.chunks[i].id);
        EXPECT_EQ(avi.u32(e + 4), avi.chunks[i].id == "00db" ? 0x10u : 0u);
        EXPECT_EQ(avi.u32(e + 8), avi.chunks[i].at - 324);
        EXPECT_EQ(avi.u32(e + 12), avi.chunks[i].size);
    }
    EXPECT_EQ(avi.idx1_at + 8 + 16 * avi.chunks.size(), avi.bytes.size());
}

TEST(AvRecorder, AnEmptyRecordingIsAValidFile) {
    vantrel::test::TempDir dir;
    AvRecorder rec;
    ASSERT_TRUE(rec.start(dir.file("empty.avi"), 384, 248, 60, 44100));
    ASSERT_TRUE(rec.stop());
    const AviFile avi(dir.file("empty.avi"));
    EXPECT_EQ(avi.bytes.size(), 332u);
    EXPECT_EQ(avi.u32(4), 324u);
    EXPECT_EQ(avi.u32(32), 16666u) << "NTSC";
    EXPECT_EQ(avi.u32(48), 0u);
    EXPECT_EQ(avi.u32(316), 4u) << "an empty movi list";
    EXPECT_EQ(avi.idx1_at, 324u);
    EXPECT_EQ(avi.u32(328), 0u);
}

TEST(AvRecorder, IgnoresWhatDoesNotFit) {
    vantrel::test::TempDir dir;
    AvRecorder rec;
    const std::vector<uint32_t> p = picture(1, 384 * 272);
    const float sample = 0.5f;
    rec.on_video_frame(p.data(), 4, 3);  // not recording
    rec.on_audio_samples(&sample, 1);
    EXPECT_FALSE(rec.stop());

    EXPECT_FALSE(rec.start("", 4, 3, 50, 44100));
    for (const auto& [w, h, fps, rate] : {std::array{0, 3, 50, 44100}, std::array{4, 0, 50, 44100},
                                          std::array{4, 3, 0, 44100}, std::array{4, 3, 50, 0}}) {
        EXPECT_FALSE(rec.start(dir.file("x.avi"), w, h, fps, rate)) << w << " " << h << " " << fps << " " << rate;
    }
    EXPECT_FALSE(rec.start(dir.file("no/such/folder/x.avi"), 4, 3, 50, 44100));

    ASSERT_TRUE(rec.start(dir.file("x.avi"), 4, 3, 50, 44100));
    EXPECT_FALSE(rec.start(dir.file("y.avi"), 4, 3, 50, 44100)) << "already recording";
    rec.on_video_frame(p.data(), 384, 272);  // another size: a switch of the video standard
    rec.on_video_frame(nullptr, 4, 3);
    rec.on_audio_samples(nullptr, 4);
    rec.on_audio_samples(&sample, 0);
    rec.on_video_frame(p.data(), 4, 3);
    ASSERT_TRUE(rec.stop());
    EXPECT_EQ(rec.video_frames_written(), 1);
    EXPECT_EQ(rec.audio_samples_written(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("y.avi")));
}

TEST(AvRecorder, SamplesClampAndRoundHalvesToEven) {
    const struct {
        float in;
        int16_t out;
    } cases[] = {
        {1.5f, 32767},
        {-1.5f, -32767},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
        {0.5f, 16384},  // 16,383.5
        {-0.5f, -16384},
        {-1.0f, -32767},
        {0.0f, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(AvRecorder::to_pcm(c.in), c.out) << c.in;
}

TEST(AvRecorder, AStalledWorkerLetsAtMost150PicturesWait) {
    vantrel::test::TempDir dir;
    StalledWorker stall;
    AvRecorder rec(stall.limits);
    ASSERT_TRUE(rec.start(dir.file("q.avi"), 4, 3, 50, 44100));
    const std::vector<uint32_t> p = picture(7);
    rec.on_video_frame(p.data(), 4, 3);
    stall.wait_until_held();  // the worker holds the first picture
    for (int i = 0; i < 200; ++i) rec.on_video_frame(p.data(), 4, 3);
    stall.release();
    ASSERT_TRUE(rec.stop());
    EXPECT_EQ(rec.video_frames_written(), 151);
    EXPECT_EQ(AviFile(dir.file("q.avi")).count("00db"), 151u);
}

TEST(AvRecorder, NothingGoesPastTheSizeLimit) {
    vantrel::test::TempDir dir;
    // The header, one 48-byte picture with its index entry, and "idx1".
    AvRecorder::Limits limits;
    limits.max_file_bytes = 324 + 8 + 48 + 8 + 16;
    AvRecorder rec(limits);
    ASSERT_TRUE(rec.start(dir.file("big.avi"), 4, 3, 50, 44100));
    const std::vector<uint32_t> p = picture(3);
    const std::vector<float> sound(100, 0.1f);
    for (int i = 0; i < 3; ++i) {
        rec.on_video_frame(p.data(), 4, 3);
        rec.on_audio_samples(sound.data(), sound.size());
    }
    ASSERT_TRUE(rec.stop());
    const AviFile avi(dir.file("big.avi"));
    EXPECT_LE(avi.bytes.size(), limits.max_file_bytes);
    EXPECT_EQ(avi.u32(4), avi.bytes.size() - 8);
    EXPECT_EQ(avi.count("00db"), 1u);
    EXPECT_EQ(avi.u32(48), 1u);
    EXPECT_EQ(avi.u32(264), 0u) << "the sound that did not fit is not counted";
}

// A recording tells whether its size limit ended it, and how long its
// pictures last.
TEST(AvRecorder, ItTellsWhetherTheSizeLimitEndedIt) {
    vantrel::test::TempDir dir;
    for (const bool limited : {false, true}) {
        AvRecorder::Limits limits;
        if (limited) limits.max_file_bytes = 324 + 2 * (8 + 48 + 16) + 8;
        AvRecorder rec(limits);
        ASSERT_TRUE(rec.start(dir.file("cut.avi"), 4, 3, AvRecorder::FrameRate{13684, 273}, 44100));
        const std::vector<uint32_t> p = picture(5);
        for (int i = 0; i < 5; ++i) rec.on_video_frame(p.data(), 4, 3);
        ASSERT_TRUE(rec.stop());
        EXPECT_EQ(rec.reached_size_limit(), limited);
        EXPECT_DOUBLE_EQ(rec.seconds_written(), (limited ? 2 : 5) * 273.0 / 13684.0);
    }
}

// A disk that fills up mid-recording: stop fails and says why, and the
// path holds what it held before, with no partial file beside it.
TEST(AvRecorder, AFullDiskLeavesNothingBehind) {
    vantrel::test::TempDir dir;
    const std::string path = dir.file("full.avi");
    vantrel::test::write_file(path, {'o', 'l', 'd'});
    AvRecorder rec;
    {
        vantrel::test::FileSizeLimit full(64 * 1024);
        ASSERT_TRUE(rec.start(path, 64, 64, 50, 44100));
        const std::vector<uint32_t> p = picture(1, 64 * 64);
        for (int i = 0; i < 8; ++i) rec.on_video_frame(p.data(), 64, 64);
        EXPECT_FALSE(rec.stop());
    }
    EXPECT_FALSE(rec.is_recording());
    EXPECT_EQ(rec.error(), std::strerror(EFBIG));
    EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Asked to keep what fitted, a recording whose disk fills up ends at its
// last whole picture with the sound before it, and an index and header to
// match; where the index finds no room there, pictures go from the end.
// Where not one picture fits, nothing is left. The cause is said either way.
TEST(AvRecorder, AFullDiskKeepsTheWholePicturesThatFitWhenAsked) {
    constexpr uint64_t kHeader = 324;
    constexpr uint64_t kFrame = (8 + 64 * 64 * 4) + (8 + 2 * 10);  // a picture and its sound
    constexpr uint64_t kIndex = 8 + 3 * 2 * 16;                    // three of them
    const struct {
        uint64_t limit;
        int kept;  // pictures
    } cases[] = {
        {kHeader + 3 * kFrame + kIndex + 100, 3},
        {kHeader + 3 * kFrame + 50, 2},  // the index of three has no room
        {kHeader + 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        vantrel::test::TempDir dir;
        const std::string path = dir.file("cut.avi");
        AvRecorder::Limits limits;
        limits.keep_what_fitted = true;
        AvRecorder rec(limits);
        const std::vector<uint32_t> p = picture(1, 64 * 64);
        const std::vector<float> sound(10, 0.25f);
        bool kept = false;
        {
            vantrel::test::FileSizeLimit full(c.limit);
            ASSERT_TRUE(rec.start(path, 64, 64, 50, 44100));
            for (int i = 0; i < 8; ++i) {
                rec.on_audio_samples(sound.data(), sound.size());
                rec.on_video_frame(p.data(), 64, 64);
            }
            rec.on_audio_samples(sound.data(), sound.size());
            kept = rec.stop();
        }
        EXPECT_TRUE(rec.cut_short());
        EXPECT_EQ(rec.error(), std::strerror(EFBIG));
        EXPECT_EQ(kept, c.kept > 0);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), c.kept > 0 ? 1 : 0);
        if (!kept) continue;
        EXPECT_EQ(rec.video_frames_written(), c.kept);
        EXPECT_DOUBLE_EQ(rec.seconds_written(), c.kept / 50.0);
        const AviFile avi(path);
        EXPECT_EQ(avi.u32(4), avi.bytes.size() - 8);
        EXPECT_EQ(avi.count("00db"), size_t(c.kept));
        EXPECT_EQ(avi.samples().size(), size_t(10 * c.kept));
        ASSERT_FALSE(avi.chunks.empty());
        EXPECT_EQ(avi.chunks.back().id, "00db");
        ASSERT_EQ(avi.id(avi.idx1_at), "idx1");
        EXPECT_EQ(avi.idx1_at + 8 + 16 * avi.chunks.size(), avi.bytes.size());
        const vantrel::test::AviLengths l = vantrel::test::avi_lengths(path);
        EXPECT_EQ(l.frames, uint32_t(c.kept));
        EXPECT_EQ(l.samples, uint32_t(10 * c.kept));
    }
}

// Neither a device nor a pipe is ever written, nor a folder replaced; a
// cancelled recording leaves the path as it was.
TEST(AvRecorder, OnlyARegularFileOrNothingIsReplaced) {
    vantrel::test::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("pipe", dir.file("link").c_str()), 0);
    std::filesystem::create_directory(dir.file("folder"));
    for (const std::string name : {"pipe", "link", "folder"}) {
        AvRecorder rec;
        EXPECT_FALSE(rec.start(dir.file(name), 4, 3, 50, 44100)) << name;
        EXPECT_NE(rec.error(), "") << name;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("pipe")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder")));

    AvRecorder rec;
    ASSERT_TRUE(rec.start(dir.file("new.avi"), 4, 3, 50, 44100));
    rec.cancel();
    EXPECT_FALSE(rec.is_recording());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

// A PAL frame lasts 19,656 cycles of 985,248 Hz: the header says so with a
// rate and a scale, and microseconds per frame to match.
TEST(AvRecorder, AFrameRateThatIsNoWholeNumber) {
    vantrel::test::TempDir dir;
    AvRecorder rec;
    ASSERT_TRUE(rec.start(dir.file("pal.avi"), 4, 3, AvRecorder::FrameRate{13684, 273}, 44100));
    ASSERT_TRUE(rec.stop());
    const vantrel::test::AviLengths l = vantrel::test::avi_lengths(dir.file("pal.avi"));
    EXPECT_EQ(l.rate, 13684u);
    EXPECT_EQ(l.scale, 273u);
    EXPECT_EQ(l.us_per_frame, 19950u);
    AvRecorder refused;
    EXPECT_FALSE(refused.start(dir.file("x.avi"), 4, 3, AvRecorder::FrameRate{50, 0}, 44100));
    EXPECT_FALSE(refused.start(dir.file("x.avi"), 4, 3, AvRecorder::FrameRate{0, 1}, 44100));
}

// Each picture follows its own sound in the file even when the worker lags
// far behind: the sound given after a picture is not written before it.
TEST(AvRecorder, EachPictureFollowsItsOwnSound) {
    vantrel::test::TempDir dir;
    StalledWorker stall;
    AvRecorder rec(stall.limits);
    ASSERT_TRUE(rec.start(dir.file("s.avi"), 4, 3, 50, 44100));
    const std::vector<uint32_t> p = picture(1);
    const std::vector<float> sound(10, 0.25f);
    rec.on_audio_samples(sound.data(), 1);
    rec.on_video_frame(p.data(), 4, 3);
    stall.wait_until_held();
    for (size_t n = 2; n <= 4; ++n) {
        rec.on_audio_samples(sound.data(), n);
        rec.on_video_frame(p.data(), 4, 3);
    }
    stall.release();
    ASSERT_TRUE(rec.stop());
    const AviFile avi(dir.file("s.avi"));
    std::vector<std::pair<std::string, uint32_t>> chunks;
    for (const AviFile::Chunk& c : avi.chunks) chunks.emplace_back(c.id, c.size);
    EXPECT_EQ(chunks, (std::vector<std::pair<std::string, uint32_t>>{
                          {"01wb", 2}, {"00db", 48}, {"01wb", 4}, {"00db", 48},
                          {"01wb", 6}, {"00db", 48}, {"01wb", 8}, {"00db", 48}}));
}

// Asked to wait for room, a full queue holds the picture back until the
// worker has written one: none is lost, however slow the file.
TEST(AvRecorder, APictureCanWaitForRoomInsteadOfBeingDropped) {
    vantrel::test::TempDir dir;
    AvRecorder::Limits limits;
    limits.max_queued_frames = 2;
    limits.wait_for_room = true;
    limits.before_frame_write = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    AvRecorder rec(limits);
    ASSERT_TRUE(rec.start(dir.file("w.avi"), 4, 3, 50, 44100));
    const std::vector<uint32_t> p = picture(5);
    for (int i = 0; i < 40; ++i) rec.on_video_frame(p.data(), 4, 3);
    ASSERT_TRUE(rec.stop());
    EXPECT_EQ(rec.video_frames_written(), 40);
}

// At the file's size limit sound and pictures end together: the sound of a
// picture that does not fit is not written either.
TEST(AvRecorder, SoundAndPicturesEndTogetherAtTheSizeLimit) {
    vantrel::test::TempDir dir;
    AvRecorder::Limits limits;
    // Room for the header, "idx1", five frames of 20 samples of sound and a
    // 48-byte picture (each chunk with its index entry), and a picture more.
    limits.max_file_bytes = 324 + 8 + 5 * (8 + 40 + 16 + 8 + 48 + 16) + 80;
    AvRecorder rec(limits);
    ASSERT_TRUE(rec.start(dir.file("l.avi"), 4, 3, 50, 44100));
    const std::vector<uint32_t> p = picture(2);
    const std::vector<float> sound(20, 0.5f);
    for (int i = 0; i < 12; ++i) {
        rec.on_audio_samples(sound.data(), sound.size());
        rec.on_video_frame(p.data(), 4, 3);
    }
    ASSERT_TRUE(rec.stop());
    EXPECT_EQ(rec.video_frames_written(), 6) << "the sixth picture fits without its sound";
    EXPECT_EQ(rec.audio_samples_written(), 5 * 20);
    const AviFile avi(dir.file("l.avi"));
    EXPECT_LE(avi.bytes.size(), limits.max_file_bytes);
    EXPECT_EQ(avi.u32(4), avi.bytes.size() - 8);
}
