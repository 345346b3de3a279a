// Rewind, A/V recording and the configuration file of the platform core.
#include <memory>

#include "core/machine/c64.h"
#include "core/common/asset_roots.h"
#include "core/state/av_recorder.h"
#include "core/state/config_file.h"
#include "core/state/time_travel.h"
#include "platform/apple/platform_core.h"

namespace vantrel::apple {

namespace {

constexpr int kRecordingSampleRate = 44100;
constexpr int kPalFrameRate = 50;
constexpr int kNtscFrameRate = 60;
constexpr char kDefaultConfigName[] = "default";
constexpr char kFallbackAssetsRoot[] = "assets/";

}  // namespace

// ---------------------------------------------------------------------------
// Rewind

bool ApplePlatformCore::triggerTimeTravelRewind() {
    C64* c64 = machine();
    if (!c64 || !c64->time_travel) return false;
    c64->time_travel->trigger_hotkey_rewind(c64);
    return true;
}

bool ApplePlatformCore::triggerTimeTravelForward() {
    C64* c64 = machine();
    return c64 && c64->time_travel && c64->time_travel->forward_step(c64, 1);
}

bool ApplePlatformCore::startAnimatedTimeTravel(uint64_t target_index, bool pause_on_completion) {
    C64* c64 = machine();
    if (!c64 || !c64->time_travel) return false;
    c64->time_travel->start_animated_time_travel(c64, target_index, pause_on_completion);
    return true;
}

void ApplePlatformCore::stepTimeTravelDelta(float delta) {
    C64* c64 = machine();
    if (c64 && c64->time_travel) c64->time_travel->step_delta(c64, delta);
}

bool ApplePlatformCore::isTimeTravelAnimating() const {
    const C64* c64 = machine();
    return c64 && c64->time_travel && c64->time_travel->animating;
}

uint64_t ApplePlatformCore::timeTravelMemoryBudget() const {
    const C64* c64 = machine();
    return c64 && c64->time_travel ? c64->time_travel->memory_budget : TimeTravelManager::kDefaultMemoryBudget;
}

void ApplePlatformCore::setTimeTravelMemoryBudget(uint64_t bytes) {
    C64* c64 = machine();
    if (!c64 || !c64->time_travel || bytes == 0) return;
    c64->time_travel->memory_budget = bytes;
    c64->time_travel->trim_to_budget();
}

// ---------------------------------------------------------------------------
// A/V recording

bool ApplePlatformCore::startAVRecording(const std::string& path) {
    if (path.empty()) return false;
    if (recorder_ && recorder_->is_recording()) recorder_->stop();
    // A recorder whose start failed stays, idle, until the next attempt.
    recorder_ = std::make_unique<AvRecorder>();
    if (recorder_->start(path, frame_width_, frame_height_, video_standard_ == 0 ? kPalFrameRate : kNtscFrameRate,
                         kRecordingSampleRate)) {
        return true;
    }
    last_operation_error_ = "cannot record to " + path + ": " + recorder_->error();
    return false;
}

bool ApplePlatformCore::stopAVRecording() {
    if (!recorder_ || !recorder_->is_recording()) return false;
    const bool ok = recorder_->stop();
    if (!ok) last_operation_error_ = "cannot write the recording: " + recorder_->error();
    recorder_.reset();
    return ok;
}

void ApplePlatformCore::cancelAVRecording() {
    if (recorder_) recorder_->cancel();
    recorder_.reset();
}

bool ApplePlatformCore::isAVRecording() const { return recorder_ && recorder_->is_recording(); }

// The file's sound is mono: a stereo block goes in as (left + right) / 2.
void ApplePlatformCore::record_audio(const float* samples, int frames) {
    if (getAudioChannels() != 2) {
        recorder_->on_audio_samples(samples, size_t(frames));
        return;
    }
    recorder_mono_.resize(size_t(frames));
    for (size_t i = 0; i < size_t(frames); ++i) recorder_mono_[i] = 0.5f * (samples[2 * i] + samples[2 * i + 1]);
    recorder_->on_audio_samples(recorder_mono_.data(), recorder_mono_.size());
}

// ---------------------------------------------------------------------------
// Configuration file

bool ApplePlatformCore::saveConfiguration(const std::string& name) {
    // Without a name the mounted disk's is taken. Either may come from a
    // disk image: only a file name of it is used.
    std::string stem = cfg::file_stem(name.empty() ? getDiskName() : name);
    if (stem.empty()) stem = kDefaultConfigName;
    const std::vector<std::string>& roots = AssetRoots::instance().roots();
    const std::string base = roots.empty() ? std::string(kFallbackAssetsRoot) : roots.front();
    return cfg::save_cfg(base, stem, {});
}

}  // namespace vantrel::apple
