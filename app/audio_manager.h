#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/apple/emulator_bridge.h"

namespace vantrel::app {

// The host's audio output as the manager sees it: an engine that, once built
// for a rate and a channel count, pulls interleaved float frames through the
// render callback on its own thread and applies the output volume itself.
class AudioEngine {
public:
    // Fills `frames` frames of `channels` interleaved samples.
    using Render = std::function<void(float* out, int frames)>;

    virtual ~AudioEngine() = default;
    // Makes the engine and its source; false (with the reason) when the host
    // has no usable output. The render callback is called only while started.
    virtual bool build(double sample_rate, int channels, Render render, std::string* error) = 0;
    // Drops the engine; no render call runs after this returns.
    virtual void destroy() = 0;
    virtual bool start(std::string* error) = 0;
    virtual void stop() = 0;
    // False when the engine was stopped, by us or by the host.
    virtual bool running() const = 0;
    virtual void set_output_volume(float volume) = 0;
};

// Plays the emulated sound: the frame loop queues each tick's samples into a
// ring on the main thread and the engine's thread drains it. The ring has a
// latency cap (oldest samples dropped when the producer runs ahead), a DC
// blocker with a soft clamp per channel, and lets the last level decay on an
// underrun instead of clicking to silence.
class AudioManager {
public:
    static constexpr int kRingSize = 32768;
    static constexpr int kRingMask = kRingSize - 1;
    static constexpr int kMonoLatencyCap = 1 << 11;
    static constexpr int kStereoLatencyCap = 2 << 12;
    static constexpr float kUnderrunDecay = 0.995f;
    static constexpr float kDcPole = 0.995f;
    static constexpr float kClamp = 0.985f;

    explicit AudioManager(std::unique_ptr<AudioEngine> engine);
    AudioManager(const AudioManager&) = delete;
    AudioManager& operator=(const AudioManager&) = delete;
    ~AudioManager();

    void start();
    void stop();
    void setMuted(bool muted);
    void ensureRunning();
    void queueSamples(const float* samples, int count);
    void queueSamples(const C64AudioBuffer& buffer);
    void reset();

    float volume() const { return volume_; }
    void setVolume(float volume);
    uint32_t channelCounts() const { return channel_counts_; }
    void setChannelCounts(uint32_t channels) { channel_counts_ = channels; }

    bool isRunning() const { return is_running_; }
    bool isMuted() const { return is_muted_; }
    double sampleRate() const { return sample_rate_; }
    bool hasEngine() const { return engine_built_; }

    // The engine thread's pull: `frames` frames of `channels` interleaved
    // samples (the channel count the engine was built with).
    void render(float* out, int frames, int channels);

    // Samples stored in the ring.
    int storedSamples() const;

private:
    void setupEngine();
    void reconfigureEngine(double sample_rate, uint32_t channels);
    float conditionSample(float x, int channel);
    void apply_volume();

    std::unique_ptr<AudioEngine> engine_;
    bool engine_built_ = false;
    bool is_running_ = false;
    bool is_muted_ = false;
    double sample_rate_ = 44100.0;
    uint32_t channel_counts_ = 1;
    float volume_ = 1.0f;
    bool told_no_output_ = false;

    mutable std::mutex buffer_lock_;
    std::array<float, kRingSize> audio_buffer_{};
    int buffer_read_index_ = 0;
    int buffer_write_index_ = 0;
    std::array<float, 2> last_output_sample_{};
    std::array<float, 2> dc_prev_input_{};
    std::array<float, 2> dc_prev_output_{};
    // Reserved filter and limiter state: cleared with the rest, never read.
    std::array<float, 2> lp_state_{};
    std::array<float, 2> limiter_env_{};
};

}  // namespace vantrel::app
