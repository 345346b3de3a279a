#pragma once

#include <SDL.h>

#include <atomic>

#include "app/audio_manager.h"

namespace vantrel::app {

// SDL audio as the manager's engine: a float device at the asked rate and
// channel count (SDL converts to whatever the hardware takes); the output
// volume is applied after the manager's render, as a mixer would.
class SdlAudioEngine final : public AudioEngine {
public:
    SdlAudioEngine() = default;
    ~SdlAudioEngine() override;

    bool build(double sample_rate, int channels, Render render, std::string* error) override;
    void destroy() override;
    bool start(std::string* error) override;
    void stop() override;
    bool running() const override;
    void set_output_volume(float volume) override { volume_.store(volume, std::memory_order_relaxed); }

private:
    static void callback(void* self, Uint8* stream, int length);

    SDL_AudioDeviceID device_ = 0;
    int channels_ = 1;
    Render render_;
    std::atomic<float> volume_{1.0f};
};

}  // namespace vantrel::app
