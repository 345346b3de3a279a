/*
 * Buffers emulator audio in a mutex-guarded ring and feeds it to a platform engine's render
 * callback, rebuilding the engine whenever the delivered sample rate or channel count changes.
 * queueSamples is the producer side and drops the oldest samples to keep latency under a cap.
 * render runs on the engine's thread: it reads frames, removes DC offset, clamps, and fades the
 * last value on underrun. setupEngine must succeed before start can run the engine; with no output
 * device the manager stays silent and tells the interface only once.
 */
#include "app/audio_manager.h"

#include <algorithm>

#include "app/app_log.h"
#include "platform/apple/platform_log.h"

using vantrel::apple::system_log;

namespace vantrel::app {

AudioManager::AudioManager(std::unique_ptr<AudioEngine> engine) : engine_(std::move(engine)) {}

AudioManager::~AudioManager() {
    // The engine's thread calls back into this object until the engine is gone.
    if (engine_) engine_->destroy();
}

void AudioManager::setupEngine() {
    // Builds at most once until reconfigureEngine clears the flag. The callback captures this
    // object and the channel count chosen now.
    if (engine_built_) return;
    std::string error;
    const int channels = static_cast<int>(channel_counts_);
    if (!engine_ || !engine_->build(sample_rate_, channels,
                                    [this, channels](float* out, int frames) { render(out, frames, channels); },
                                    &error)) {
        system_log("[AudioManager] Failed to create audio engine");
        // Every failure goes to the system log, but the interface line appears only on the first
        // one.
        if (!told_no_output_) {
            // Servers and virtual displays have no sound card: run silently.
            told_no_output_ = true;
            ui_log("[AudioManager] No audio output (%s); running without sound",
                   error.empty() ? "no device" : error.c_str());
        }
        return;
    }
    engine_built_ = true;
    apply_volume();
    system_log("[AudioManager] Audio engine configured at %g Hz", sample_rate_);
}

void AudioManager::start() {
    if (is_running_) return;
    setupEngine();
    if (!engine_built_) {
        system_log("[AudioManager] Cannot start - no audio engine");
        return;
    }
    std::string error;
    if (engine_->start(&error)) {
        is_running_ = true;
        system_log("[AudioManager] Audio engine started");
    } else {
        system_log("[AudioManager] Failed to start audio engine: %s", error.c_str());
    }
}

void AudioManager::stop() {
    if (!is_running_) return;
    // Rewinding both indices empties the ring, so a later start does not play stale audio. The
    // stored sample values stay in memory.
    engine_->stop();
    is_running_ = false;
    {
        std::lock_guard<std::mutex> lock(buffer_lock_);
        buffer_read_index_ = 0;
        buffer_write_index_ = 0;
    }
    system_log("[AudioManager] Audio engine stopped");
}

void AudioManager::apply_volume() {
    if (engine_built_) engine_->set_output_volume(is_muted_ ? 0.0f : volume_);
}

void AudioManager::setMuted(bool muted) {
    is_muted_ = muted;
    // Unmuting also restarts an engine the system has stopped; muting only sets the output volume
    // to zero.
    if (!muted) ensureRunning();
    apply_volume();
}

void AudioManager::setVolume(float volume) {
    volume_ = volume;
    apply_volume();
}

void AudioManager::ensureRunning() {
    // No audio session to re-activate on this host; only a stopped engine matters.
    if (!is_running_ || !engine_built_ || engine_->running()) return;
    system_log("[AudioManager] Audio engine was stopped by system, restarting");
    std::string error;
    if (engine_->start(&error)) {
        system_log("[AudioManager] Audio engine restarted successfully");
    } else {
        system_log("[AudioManager] Failed to restart audio engine: %s", error.c_str());
    }
}

// Stops the engine, destroys it and starts again with the new format. If the manager was not
// running, only the format is recorded, and the next start builds the engine.
void AudioManager::reconfigureEngine(double sample_rate, uint32_t channels) {
    const bool was_running = is_running_;
    if (was_running) stop();
    sample_rate_ = sample_rate;
    channel_counts_ = channels;
    if (engine_built_) engine_->destroy();
    engine_built_ = false;
    if (was_running) start();
}

void AudioManager::queueSamples(const C64AudioBuffer& buffer) {
    if (buffer.frameCount <= 0 || !buffer.samples) return;
    // Fewer than two channels is treated as mono and anything else as stereo.
    const uint32_t wanted = buffer.channels < 2 ? 1u : 2u;
    // The engine is built at the delivered rate, so a rate other than
    // 44,100 Hz rebuilds it once rather than on every call.
    if (static_cast<double>(buffer.sampleRate) != sample_rate_ || wanted != channel_counts_) {
        reconfigureEngine(static_cast<double>(buffer.sampleRate), wanted);
    }
    queueSamples(buffer.samples, buffer.frameCount * std::max(buffer.channels, 1));
}

void AudioManager::queueSamples(const float* samples, int n) {
    if (n <= 0) return;
    const int cap = channel_counts_ == 1 ? kMonoLatencyCap : kStereoLatencyCap;
    std::lock_guard<std::mutex> lock(buffer_lock_);
    // Occupancy is computed from the two indices. One slot is always left empty (see the checks
    // below), so a full ring and an empty ring look different.
    int used = (buffer_write_index_ - buffer_read_index_ + kRingSize) & kRingMask;
    // Drops the oldest samples so the stored count plus the new batch stays within the cap. With
    // cap C, 100 samples stored and n equal to C, excess is 100, so the 100 oldest samples go and
    // the batch fills the ring exactly to C.
    const int64_t excess = int64_t(std::min(used, cap)) + n - cap;
    if (excess > 0) {
        buffer_read_index_ = (buffer_read_index_ + static_cast<int>(std::min<int64_t>(excess, used))) & kRingMask;
    }
    used = (buffer_write_index_ - buffer_read_index_ + kRingSize) & kRingMask;
    // The ring is already full, so the whole batch is dropped.
    if (used == kRingSize - 1) return;
    // A batch larger than the free space keeps its newest samples.
    int64_t source = std::max<int64_t>(0, int64_t(used) + n - (kRingSize - 1));
    // Copies until the write index would meet the read index, always leaving one slot free.
    for (; source < n; ++source) {
        const int next = (buffer_write_index_ + 1) & kRingMask;
        if (next == buffer_read_index_) break;
        audio_buffer_[static_cast<size_t>(buffer_write_index_)] = samples[source];
        buffer_write_index_ = next;
    }
}

void AudioManager::reset() {
    std::lock_guard<std::mutex> lock(buffer_lock_);
    buffer_read_index_ = 0;
    buffer_write_index_ = 0;
    audio_buffer_.fill(0.0f);
    last_output_sample_ = {0.0f, 0.0f};
    dc_prev_input_ = {0.0f, 0.0f};
    dc_prev_output_ = {0.0f, 0.0f};
    lp_state_ = {0.0f, 0.0f};
    limiter_env_ = {0.0f, 0.0f};
}

int AudioManager::storedSamples() const {
    std::lock_guard<std::mutex> lock(buffer_lock_);
    return (buffer_write_index_ - buffer_read_index_ + kRingSize) & kRingMask;
}

float AudioManager::conditionSample(float x, int channel) {
    // Channel 0 uses the left filter state; any positive channel uses the right one.
    const size_t ch = channel > 0 ? 1 : 0;
    // One-pole high-pass: the SID's output carries a large DC offset.
    const float y = x - dc_prev_input_[ch] + kDcPole * dc_prev_output_[ch];
    dc_prev_input_[ch] = x;
    dc_prev_output_[ch] = y;
    // kClamp bounds the filtered value first, then the result is held within the engine's range of
    // -1.0 to 1.0.
    return std::clamp(std::clamp(y, -kClamp, kClamp), -1.0f, 1.0f);
}

void AudioManager::render(float* out, int frames, int channels) {
    std::lock_guard<std::mutex> lock(buffer_lock_);
    const int c = channels == 2 ? 2 : 1;
    for (int i = 0; i < frames; ++i) {
        const int available = (buffer_write_index_ - buffer_read_index_ + kRingSize) & kRingMask;
        float* frame = out + static_cast<ptrdiff_t>(i) * c;
        // Stereo needs two stored samples per frame. A single leftover sample falls through to the
        // underrun branch, so a pair is never split.
        if (c == 2 && available >= 2) {
            const float left = audio_buffer_[static_cast<size_t>(buffer_read_index_)];
            const float right = audio_buffer_[static_cast<size_t>((buffer_read_index_ + 1) & kRingMask)];
            buffer_read_index_ = (buffer_read_index_ + 2) & kRingMask;
            last_output_sample_[0] = conditionSample(left, 0);
            last_output_sample_[1] = conditionSample(right, 1);
            frame[0] = last_output_sample_[0];
            frame[1] = last_output_sample_[1];
        } else if (available < c) {
            last_output_sample_[0] *= kUnderrunDecay;
            last_output_sample_[1] *= kUnderrunDecay;
            frame[0] = last_output_sample_[0];
            if (c == 2) frame[1] = last_output_sample_[1];
        } else {
            const float s = conditionSample(audio_buffer_[static_cast<size_t>(buffer_read_index_)], 0);
            buffer_read_index_ = (buffer_read_index_ + 1) & kRingMask;
            last_output_sample_[0] = s;
            last_output_sample_[1] = s;
            frame[0] = s;
        }
    }
}

}  // namespace vantrel::app
