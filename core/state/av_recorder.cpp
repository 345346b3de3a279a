#include "core/state/av_recorder.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <unistd.h>

#include "core/common/snapshot_bytes.h"

using snapshot_bytes::put_u16;
using snapshot_bytes::put_u32;

namespace {

constexpr uint32_t kAvihHasIndex = 0x10;
constexpr uint32_t kAvihInterleaved = 0x100;
constexpr uint32_t kIndexKeyFrame = 0x10;
constexpr uint32_t kQualityDefault = 0xFFFFFFFFu;
constexpr uint16_t kWaveFormatPcm = 1;

void put_id(std::vector<uint8_t>& out, const char* id) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(id[i]));
}

// A list or chunk whose size is filled in when it is complete; returns the
// position of its size field.
size_t open_sized(std::vector<uint8_t>& out, const char* id) {
    put_id(out, id);
    const size_t at = out.size();
    put_u32(out, 0);
    return at;
}

void close_sized(std::vector<uint8_t>& out, size_t size_at) {
    const uint32_t size = uint32_t(out.size() - size_at - 4);
    for (int i = 0; i < 4; ++i) out[size_at + size_t(i)] = uint8_t(size >> (8 * i));
}

}  // namespace

AvRecorder::~AvRecorder() {
    if (recording_) stop();
}

int16_t AvRecorder::to_pcm(float value) {
    if (!std::isfinite(value)) return 0;
    if (value < -1.0f) return -32767;
    // nearbyint rounds halves to even under the default rounding mode.
    return int16_t(std::nearbyint(double(std::min(value, 1.0f)) * 32767.0));
}

void AvRecorder::write_raw(const void* data, size_t size) {
    if (failed_ || size == 0) return;
    if (std::fwrite(data, 1, size, file_) != size) {
        fail();
        return;
    }
    end_ += size;
}

void AvRecorder::patch_u32(uint64_t position, uint32_t value) {
    if (failed_) return;
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(value >> (8 * i));
    if (std::fseek(file_, long(position), SEEK_SET) != 0 || std::fwrite(bytes, 1, 4, file_) != 4 ||
        std::fseek(file_, long(end_), SEEK_SET) != 0) {
        fail();
    }
}

void AvRecorder::fail() {
    // The first cause is the one said.
    if (error_.empty()) error_ = std::strerror(errno);
    failed_ = true;
    cut_short_ = true;
}

bool AvRecorder::start(const std::string& path, int width, int height, int frame_rate, int sample_rate) {
    if (frame_rate < 1) return false;
    return start(path, width, height, FrameRate{uint32_t(frame_rate), 1}, sample_rate);
}

bool AvRecorder::start(const std::string& path, int width, int height, FrameRate frame_rate, int sample_rate,
                       const std::string& own_base) {
    if (recording_ || path.empty() || width < 1 || height < 1 || frame_rate.rate < 1 || frame_rate.scale < 1 ||
        sample_rate < 1) {
        return false;
    }
    // One frame's bytes must fit a chunk's 32-bit size.
    if (uint64_t(width) * uint64_t(height) * 4 > 0xFFFFFFFEu) return false;

    path_ = path;
    width_ = width;
    height_ = height;
    frame_rate_ = frame_rate;
    sample_rate_ = sample_rate;
    {
        std::lock_guard<std::mutex> lock(audio_mutex_);
        audio_buffer_.clear();
    }
    index_.clear();
    audio_samples_written_ = 0;
    video_frames_written_ = 0;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        queue_.clear();
    }

    error_.clear();
    const bool opened = own_base.empty()
                            ? output_.open(path, &error_)
                            : output_.open_own(own_base, image_file_io::relative_below(own_base, path), &error_);
    if (!opened) return false;
    file_ = output_.file();
    // Unbuffered: a failed write leaves nothing held back, so the file can
    // be cut back to its last whole picture and finished from there.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    failed_ = false;
    cut_short_ = false;
    full_ = false;
    end_ = 0;

    const uint32_t frame_bytes = uint32_t(width) * uint32_t(height) * 4;
    std::vector<uint8_t> h;
    put_id(h, "RIFF");
    riff_size_at_ = h.size();
    put_u32(h, 0);
    put_id(h, "AVI ");
    hdrl_size_at_ = open_sized(h, "LIST");
    put_id(h, "hdrl");

    const size_t avih = open_sized(h, "avih");
    put_u32(h, uint32_t(uint64_t(1000000) * frame_rate.scale / frame_rate.rate));
    put_u32(h, 0);  // max bytes per second
    put_u32(h, 0);  // padding granularity
    put_u32(h, kAvihHasIndex | kAvihInterleaved);
    total_frames_at_ = h.size();
    put_u32(h, 0);
    put_u32(h, 0);  // initial frames
    put_u32(h, 2);  // streams
    put_u32(h, 0);  // suggested buffer size
    put_u32(h, uint32_t(width));
    put_u32(h, uint32_t(height));
    for (int i = 0; i < 4; ++i) put_u32(h, 0);
    close_sized(h, avih);

    // Video: rows top to bottom (a negative height), 32 bits a pixel.
    const size_t video_list = open_sized(h, "LIST");
    put_id(h, "strl");
    const size_t video_strh = open_sized(h, "strh");
    put_id(h, "vids");
    put_id(h, "DIB ");
    put_u32(h, 0);  // flags
    put_u16(h, 0);  // priority
    put_u16(h, 0);  // language
    put_u32(h, 0);  // initial frames
    put_u32(h, frame_rate.scale);
    put_u32(h, frame_rate.rate);
    put_u32(h, 0);  // start
    video_length_at_ = h.size();
    put_u32(h, 0);
    put_u32(h, frame_bytes);
    put_u32(h, kQualityDefault);
    put_u32(h, 0);  // sample size
    put_u16(h, 0);
    put_u16(h, 0);
    put_u16(h, uint16_t(width));
    put_u16(h, uint16_t(height));
    close_sized(h, video_strh);
    const size_t video_strf = open_sized(h, "strf");
    put_u32(h, 40);
    put_u32(h, uint32_t(width));
    put_u32(h, uint32_t(-height));
    put_u16(h, 1);   // planes
    put_u16(h, 32);  // bits per pixel
    put_u32(h, 0);   // uncompressed RGB
    put_u32(h, frame_bytes);
    for (int i = 0; i < 4; ++i) put_u32(h, 0);
    close_sized(h, video_strf);
    close_sized(h, video_list);

    // Sound: 16-bit mono PCM.
    const size_t audio_list = open_sized(h, "LIST");
    put_id(h, "strl");
    const size_t audio_strh = open_sized(h, "strh");
    put_id(h, "auds");
    put_u32(h, 0);  // handler
    put_u32(h, 0);  // flags
    put_u16(h, 0);  // priority
    put_u16(h, 0);  // language
    put_u32(h, 0);  // initial frames
    put_u32(h, 2);  // scale
    put_u32(h, uint32_t(2 * sample_rate));
    put_u32(h, 0);  // start
    audio_length_at_ = h.size();
    put_u32(h, 0);
    put_u32(h, uint32_t(2 * sample_rate));
    put_u32(h, kQualityDefault);
    put_u32(h, 2);  // sample size
    put_u32(h, 0);
    put_u32(h, 0);
    close_sized(h, audio_strh);
    const size_t audio_strf = open_sized(h, "strf");
    put_u16(h, kWaveFormatPcm);
    put_u16(h, 1);  // channels
    put_u32(h, uint32_t(sample_rate));
    put_u32(h, uint32_t(2 * sample_rate));
    put_u16(h, 2);   // block align
    put_u16(h, 16);  // bits per sample
    close_sized(h, audio_strf);
    close_sized(h, audio_list);

    movi_list_at_ = h.size();
    movi_size_at_ = open_sized(h, "LIST");
    put_id(h, "movi");
    movi_data_at_ = h.size();

    write_raw(h.data(), h.size());
    if (failed_) {
        output_.discard();
        file_ = nullptr;
        return false;
    }

    recording_ = true;
    accepting_ = true;
    worker_ = std::thread([this] { worker_loop(); });
    return true;
}

void AvRecorder::on_video_frame(const uint32_t* pixels, int width, int height) {
    if (!pixels || !recording_ || width != width_ || height != height_) return;
    {
        std::unique_lock<std::mutex> lock(queue_mutex_);
        if (limits_.wait_for_room) {
            queue_room_.wait(lock, [this] { return !accepting_ || queue_.size() < limits_.max_queued_frames; });
        }
        if (!accepting_ || queue_.size() >= limits_.max_queued_frames) return;
    }
    // Copied outside the lock; only this thread adds, so the room stays.
    QueuedWrite write;
    write.kind = kVideoFrame;
    write.pixels.assign(pixels, pixels + size_t(width) * size_t(height));
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (!accepting_) return;
        // The picture takes the sound received so far along, so the file
        // holds each picture after its own sound; a dropped picture leaves
        // it for the next.
        {
            std::lock_guard<std::mutex> audio_lock(audio_mutex_);
            write.sound.swap(audio_buffer_);
        }
        queue_.push_back(std::move(write));
    }
    queue_changed_.notify_one();
}

void AvRecorder::on_audio_samples(const float* samples, size_t count) {
    if (count == 0 || !samples || !recording_) return;
    std::lock_guard<std::mutex> lock(audio_mutex_);
    audio_buffer_.reserve(audio_buffer_.size() + count);
    for (size_t i = 0; i < count; ++i) audio_buffer_.push_back(to_pcm(samples[i]));
}

void AvRecorder::worker_loop() {
    for (;;) {
        QueuedWrite write;
        {
            std::unique_lock<std::mutex> lock(queue_mutex_);
            queue_changed_.wait(lock, [this] { return !queue_.empty() || !accepting_; });
            if (queue_.empty()) return;
            write = std::move(queue_.front());
            queue_.pop_front();
        }
        queue_room_.notify_one();
        if (write.kind != kVideoFrame) continue;
        if (limits_.before_frame_write) limits_.before_frame_write();
        const uint32_t size = uint32_t(write.pixels.size() * 4);
        const bool last = !write_sound_locked(write.sound, size);
        bool written;
        if constexpr (std::endian::native == std::endian::little) {
            written = write_chunk_locked("00db", write.pixels.data(), size, kIndexKeyFrame);
        } else {
            std::vector<uint8_t> bytes;
            bytes.reserve(size);
            for (uint32_t p : write.pixels) put_u32(bytes, p);
            written = write_chunk_locked("00db", bytes.data(), size, kIndexKeyFrame);
        }
        if (written) ++video_frames_written_;
        if (last) full_ = true;
    }
}

bool AvRecorder::write_sound_locked(const std::vector<int16_t>& samples, uint32_t picture_after) {
    if (samples.empty()) return true;
    std::vector<uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (int16_t s : samples) put_u16(bytes, uint16_t(s));
    // Sound without its picture would outlast the pictures: at the size
    // limit it is dropped and the picture, if it fits alone, ends the file.
    if (picture_after > 0 && !fits({uint32_t(bytes.size()), picture_after})) return false;
    if (write_chunk_locked("01wb", bytes.data(), uint32_t(bytes.size()), 0)) {
        audio_samples_written_ += int32_t(samples.size());
    }
    return true;
}

bool AvRecorder::fits(std::initializer_list<uint32_t> chunk_sizes) const {
    // The file as stop would leave it with these chunks: their index
    // entries and the "idx1" header included.
    uint64_t size = end_ + 8 + 16 * uint64_t(index_.size());
    for (uint32_t chunk : chunk_sizes) size += 8 + uint64_t(chunk) + (chunk & 1) + 16;
    return size <= limits_.max_file_bytes;
}

bool AvRecorder::write_chunk_locked(const char* id, const void* data, uint32_t size, uint32_t flags) {
    if (failed_ || full_) return false;
    if (!fits({size})) {
        full_ = true;
        return false;
    }

    IndexEntry entry;
    std::memcpy(entry.id.data(), id, 4);
    entry.flags = flags;
    entry.offset = uint32_t(end_ - movi_data_at_);
    entry.size = size;

    std::vector<uint8_t> head;
    put_id(head, id);
    put_u32(head, size);
    write_raw(head.data(), head.size());
    write_raw(data, size);
    if (size & 1) {
        const uint8_t pad = 0;
        write_raw(&pad, 1);
    }
    if (failed_) return false;
    index_.push_back(entry);
    return true;
}

void AvRecorder::stop_worker() {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        accepting_ = false;
    }
    queue_changed_.notify_all();
    queue_room_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool AvRecorder::stop() {
    if (!recording_) return false;
    stop_worker();

    // The sound received after the last picture; after a failed write it
    // would outlast the pictures.
    std::vector<int16_t> rest;
    {
        std::lock_guard<std::mutex> lock(audio_mutex_);
        rest.swap(audio_buffer_);
    }
    write_sound_locked(rest, 0);
    bool finished = !failed_ && finish_file();
    // What fitted is kept: the file ends at a whole picture, and where its
    // index finds no room after it, pictures go from the end (one, then two
    // more, four more...) until it does.
    for (size_t dropped = 0; !finished && limits_.keep_what_fitted && cut_to_picture(dropped);
         dropped = dropped == 0 ? 1 : 2 * dropped) {
        finished = finish_file();
    }

    // Only a whole file takes the path's place; a failed one (a full disk)
    // leaves nothing behind.
    if (!finished && error_.empty()) error_ = std::strerror(errno);
    file_ = nullptr;
    const bool kept = finished && output_.commit(&error_);
    if (!kept) output_.discard();
    recording_ = false;
    return kept;
}

bool AvRecorder::finish_file() {
    std::vector<uint8_t> idx;
    put_id(idx, "idx1");
    put_u32(idx, uint32_t(16 * index_.size()));
    for (const IndexEntry& e : index_) {
        idx.insert(idx.end(), e.id.begin(), e.id.end());
        put_u32(idx, e.flags);
        put_u32(idx, e.offset);
        put_u32(idx, e.size);
    }
    const uint64_t idx1_at = end_;
    write_raw(idx.data(), idx.size());

    patch_u32(movi_size_at_, uint32_t(idx1_at - movi_size_at_ - 4));
    patch_u32(hdrl_size_at_, uint32_t(movi_list_at_ - hdrl_size_at_ - 4));
    patch_u32(riff_size_at_, uint32_t(end_ - 8));
    patch_u32(total_frames_at_, uint32_t(video_frames_written_.load()));
    patch_u32(video_length_at_, uint32_t(video_frames_written_.load()));
    patch_u32(audio_length_at_, uint32_t(audio_samples_written_.load()));
    return !failed_;
}

bool AvRecorder::cut_to_picture(size_t dropped) {
    const auto picture = [](const IndexEntry& e) { return std::memcmp(e.id.data(), "00db", 4) == 0; };
    size_t kept = index_.size();
    for (; kept > 0; --kept) {
        if (!picture(index_[kept - 1])) continue;
        if (dropped == 0) break;
        --dropped;
    }
    if (kept == 0) return false;
    const IndexEntry& last = index_[kept - 1];
    const uint64_t end = movi_data_at_ + last.offset + 8 + last.size + (last.size & 1);
    std::clearerr(file_);
    if (::ftruncate(::fileno(file_), off_t(end)) != 0 || std::fseek(file_, long(end), SEEK_SET) != 0) return false;
    index_.resize(kept);
    int32_t frames = 0;
    int32_t samples = 0;
    for (const IndexEntry& e : index_) {
        if (picture(e)) ++frames;
        else samples += int32_t(e.size / 2);
    }
    video_frames_written_ = frames;
    audio_samples_written_ = samples;
    end_ = end;
    failed_ = false;
    return true;
}

void AvRecorder::cancel() {
    if (!recording_) return;
    stop_worker();
    file_ = nullptr;
    output_.discard();
    recording_ = false;
}
