/*
 * Opens an SDL playback device in 32-bit floats and fills each buffer SDL asks for through the
 * manager's render function, then scales the samples by the atomic output volume. Calling build
 * again first tears down any earlier device, so it can be used to change the rate or channel
 * count. SDL opens the device paused: no sound plays until start succeeds. destroy, which the
 * destructor calls, closes the device and drops the render function.
 */
#include "app/sdl/sdl_audio_engine.h"

namespace vantrel::app {

SdlAudioEngine::~SdlAudioEngine() { destroy(); }

bool SdlAudioEngine::build(double sample_rate, int channels, Render render, std::string* error) {
    destroy();
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (error) *error = SDL_GetError();
        return false;
    }
    render_ = std::move(render);
    // Any count other than 2 becomes mono, so the frame arithmetic in callback only ever sees 1 or
    // 2.
    channels_ = channels == 2 ? 2 : 1;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(sample_rate);
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(channels_);
    // 512 frames: 11.6 ms per pull at 44,100 Hz, well inside the ring's latency cap.
    want.samples = 512;
    want.callback = &SdlAudioEngine::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        if (error) *error = SDL_GetError();
        // The render function is dropped on failure so that no callback state remains without a
        // device.
        render_ = nullptr;
        return false;
    }
    return true;
}

void SdlAudioEngine::destroy() {
    if (device_ == 0) return;
    // Closing waits for a callback in progress, so none runs afterwards.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    render_ = nullptr;
}

bool SdlAudioEngine::start(std::string* error) {
    if (device_ == 0) {
        if (error) *error = "no audio device";
        return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlAudioEngine::stop() {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
}

bool SdlAudioEngine::running() const {
    return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
}

void SdlAudioEngine::callback(void* self, Uint8* stream, int length) {
    auto* engine = static_cast<SdlAudioEngine*>(self);
    float* out = reinterpret_cast<float*>(stream);
    // Frames are counted from bytes: for example, 4096 bytes of stereo gives 4096 / 4 / 2 = 512
    // frames.
    const int frames = length / static_cast<int>(sizeof(float)) / engine->channels_;
    engine->render_(out, frames);
    const float volume = engine->volume_.load(std::memory_order_relaxed);
    // At unity volume the scaling loop is skipped.
    if (volume != 1.0f) {
        for (int i = 0; i < frames * engine->channels_; ++i) out[i] *= volume;
    }
}

}  // namespace vantrel::app
