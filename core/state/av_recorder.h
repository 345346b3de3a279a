#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/image_file_io.h"

// Records pictures and sound into an AVI file: uncompressed 32-bit frames
// ("00db") and 16-bit mono PCM ("01wb") in one RIFF file with an "idx1"
// index. The emulation thread only copies; a worker thread of the recorder
// writes the file, fed through a queue. The sizes and counts in the header
// are filled in by stop().
class AvRecorder {
public:
    // At most this many pictures wait for the worker (about 63 MB at 384 x
    // 272); later ones are dropped until it catches up.
    static constexpr size_t kMaxQueuedFrames = 150;
    // Sizes inside the file are 32-bit: nothing is written that would take
    // it past 2 GiB, so the file stays valid when stopped.
    static constexpr uint64_t kMaxFileBytes = uint64_t(1) << 31;

    struct Limits {
        size_t max_queued_frames = kMaxQueuedFrames;
        uint64_t max_file_bytes = kMaxFileBytes;
        // A picture that finds the queue full waits for room instead of
        // being dropped, so that no picture is lost against its sound.
        bool wait_for_room = false;
        // A write that fails (a full disk) ends the file at its last whole
        // picture, which stop() puts in the path's place, instead of leaving
        // nothing.
        bool keep_what_fitted = false;
        // Runs on the worker before it writes each picture (tests stall it).
        std::function<void()> before_frame_write;
    };

    // Pictures a second as the header's rate / scale: a frame lasts scale /
    // rate seconds, which need not be a whole fraction of a second.
    struct FrameRate {
        uint32_t rate = 50;
        uint32_t scale = 1;
    };

    AvRecorder() = default;
    explicit AvRecorder(Limits limits) : limits_(std::move(limits)) {}
    AvRecorder(const AvRecorder&) = delete;
    AvRecorder& operator=(const AvRecorder&) = delete;
    // Stops a running recording.
    ~AvRecorder();

    // Makes the file (beside the path, image_file_io::OutputFile), writes
    // the header and starts the worker. False when already recording, for an
    // empty path or a number below 1, or when the path is refused or the
    // file cannot be made or written (error() says why). With `own_base`
    // the path lies below it and the file is one of the program's own there
    // (OutputFile::open_own): a link on the way or at the name is refused.
    bool start(const std::string& path, int width, int height, FrameRate frame_rate, int sample_rate,
               const std::string& own_base = {});
    // The same at a whole number of pictures a second.
    bool start(const std::string& path, int width, int height, int frame_rate, int sample_rate);
    // Queues a copy of a picture of the recording's size; other sizes (a
    // switch of the video standard) are dropped.
    void on_video_frame(const uint32_t* pixels, int width, int height);
    // Appends mono samples, each clamped to +-1 and turned into 16 bits
    // (non-finite values become silence).
    void on_audio_samples(const float* samples, size_t count);
    // Writes what is still queued, the remaining sound and the index, fills
    // in the header and puts the file in the path's place. False when not
    // recording or when any write failed: nothing is then left at the path
    // but what stood there before (error() says why). With keep_what_fitted,
    // a failed write leaves the whole pictures that fit with their sound and
    // index (true, cut_short() set), or nothing where not one fits (false).
    bool stop();
    // Ends the recording and drops the file; the path stays as it was.
    void cancel();
    // Why the last start or stop failed, or what cut the recording short.
    const std::string& error() const { return error_; }
    // A write failed: nothing more goes into the file (error() says why).
    bool cut_short() const { return cut_short_.load(); }

    bool is_recording() const { return recording_; }
    const std::string& path() const { return path_; }
    // The recording reached its size limit: what came after is not in it.
    bool reached_size_limit() const { return full_.load(); }
    // The length of the pictures written, at the recording's frame rate.
    double seconds_written() const {
        return double(video_frames_written_.load()) * frame_rate_.scale / frame_rate_.rate;
    }
    int32_t video_frames_written() const { return video_frames_written_.load(); }
    int32_t audio_samples_written() const { return audio_samples_written_.load(); }

    // One sample as the file holds it: 32,767 for 1, halves rounded to even.
    static int16_t to_pcm(float value);

private:
    struct QueuedWrite {
        int32_t kind = 0;  // kVideoFrame
        std::vector<uint32_t> pixels;
        // The sound received before the picture, written just before it.
        std::vector<int16_t> sound;
    };
    struct IndexEntry {
        std::array<char, 4> id{};
        uint32_t flags = 0;
        uint32_t offset = 0;
        uint32_t size = 0;
    };
    static constexpr int32_t kVideoFrame = 0;

    void worker_loop();
    void stop_worker();
    // Writes sound as one chunk (the worker, or stop after it). With a
    // picture of `picture_after` bytes to follow: false when the two do not
    // fit the size limit together (the sound is then dropped).
    bool write_sound_locked(const std::vector<int16_t>& samples, uint32_t picture_after);
    // Chunks of these sizes fit the size limit after what is written.
    bool fits(std::initializer_list<uint32_t> chunk_sizes) const;
    // One chunk and its index entry; false when nothing was written. Once a
    // chunk would take the file past its size limit nothing more is written,
    // so that sound and pictures end together.
    bool write_chunk_locked(const char* id, const void* data, uint32_t size, uint32_t flags);
    void patch_u32(uint64_t position, uint32_t value);
    void write_raw(const void* data, size_t size);
    // Notes a failed write: its cause, and that nothing more is written.
    void fail();
    // Writes the index and fills in the header; false when a write failed.
    bool finish_file();
    // Cuts the file back to the end of its last whole picture but `dropped`,
    // with the index and counts to match, and clears the failure; false
    // when there is no such picture or the file cannot be cut.
    bool cut_to_picture(size_t dropped);

    Limits limits_;
    bool recording_ = false;
    std::string path_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    FrameRate frame_rate_;
    int32_t sample_rate_ = 44100;

    // Only the worker writes while recording; start and stop around it.
    image_file_io::OutputFile output_;
    std::FILE* file_ = nullptr;
    std::string error_;
    bool failed_ = false;
    std::atomic<bool> cut_short_{false};
    std::atomic<bool> full_{false};  // the size limit is reached
    uint64_t end_ = 0;  // bytes in the file

    std::mutex audio_mutex_;
    std::vector<int16_t> audio_buffer_;
    std::atomic<int32_t> audio_samples_written_{0};

    std::vector<IndexEntry> index_;
    std::atomic<int32_t> video_frames_written_{0};

    // Where stop fills in the header.
    uint64_t riff_size_at_ = 0;
    uint64_t hdrl_size_at_ = 0;
    uint64_t total_frames_at_ = 0;
    uint64_t video_length_at_ = 0;
    uint64_t audio_length_at_ = 0;
    uint64_t movi_list_at_ = 0;
    uint64_t movi_size_at_ = 0;
    uint64_t movi_data_at_ = 0;

    std::thread worker_;
    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::condition_variable queue_room_;
    std::deque<QueuedWrite> queue_;
    std::atomic<bool> accepting_{false};
};
