// Rewind, A/V recording and the configuration file of the platform core.
#include <cstdio>
#include <memory>
#include <numeric>

#include "core/machine/c64.h"
#include "core/chips/vic.h"
#include "core/common/asset_roots.h"
#include "core/common/machine_timing.h"
#include "core/state/av_recorder.h"
#include "core/state/config_file.h"
#include "core/state/time_travel.h"
#include "platform/apple/platform_core.h"
#include "platform/apple/platform_log.h"

namespace vantrel::apple {

namespace {

constexpr int kRecordingSampleRate = 44100;
// About a fifth of a second: what a host that takes no sound (the app in
// warp) leaves held.
constexpr size_t kMaxHeldSoundFrames = 8192;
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

std::optional<RewindCount> ApplePlatformCore::rewindCount() const {
    const C64* c64 = machine();
    if (!c64 || !c64->time_travel) return std::nullopt;
    const TimeTravelManager& travel = *c64->time_travel;
    return RewindCount{travel.counted_frames, travel.restores, travel.restored_at, travel.animating};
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

bool ApplePlatformCore::startAVRecording(const std::string& path) { return start_recording(path, {}); }

bool ApplePlatformCore::startOwnAVRecording(const std::string& own_base, const std::string& path) {
    return start_recording(path, own_base);
}

bool ApplePlatformCore::start_recording(const std::string& path, const std::string& own_base) {
    if (path.empty()) return false;
    if (recorder_ && recorder_->is_recording()) recorder_->stop();
    // A recorder whose start failed stays, idle, until the next attempt.
    // A picture waits for the file rather than go missing against its sound.
    AvRecorder::Limits limits;
    limits.wait_for_room = true;
    // A recording of the app's own, under a new name, keeps what fitted when
    // the disk fills up; the runner's leaves its path as it was.
    own_recording_ = !own_base.empty();
    limits.keep_what_fitted = own_recording_;
    recorder_ = std::make_unique<AvRecorder>(std::move(limits));
    recording_sound_owed_ = 0.0;
    recorded_pictures_ = 0;
    recording_cut_note_.clear();
    // A frame lasts its cycles over the clock: 19,656 / 985,248 s on PAL.
    const machine_timing::Standard& timing = machine_timing::of(video_standard_ != 0);
    const uint32_t common = std::gcd(timing.clock_hz, timing.cycles_per_frame);
    const AvRecorder::FrameRate rate{timing.clock_hz / common, timing.cycles_per_frame / common};
    if (recorder_->start(path, frame_width_, frame_height_, rate, kRecordingSampleRate, own_base)) return true;
    last_operation_error_ = "cannot record to " + path + ": " + recorder_->error();
    system_log("[ApplePlatformCore] %s", last_operation_error_.c_str());
    // A recording of the app's own starts from a sheet or a menu that shows
    // no message of its own: the machine's strip says why, whatever started it.
    if (C64* c64 = machine(); c64 && !own_base.empty()) {
        c64->set_status_message("Recording not started: " + recorder_->error(), true);
    }
    return false;
}

bool ApplePlatformCore::stopAVRecording() {
    if (!recorder_ || !recorder_->is_recording()) {
        // One that a failed write ended by itself: Stop says again why.
        if (!recording_cut_note_.empty()) say_recording_note();
        return false;
    }
    const bool kept = recorder_->stop();
    const bool whole = kept && !recorder_->cut_short();
    if (!whole) {
        last_operation_error_ = "cannot write the recording: " + recorder_->error();
        if (own_recording_) say_recording_cut_short(kept);
    }
    recording_cut_at_.reset();
    if (kept && recorder_->reached_size_limit()) recording_cut_at_ = recorder_->seconds_written();
    recorder_.reset();
    return whole;
}

void ApplePlatformCore::say_recording_cut_short(bool kept) {
    std::string text;
    if (kept) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", recorder_->seconds_written());
        text = "Recording stopped: " + recorder_->error() + "; its first " + seconds + " are kept in " +
               image_file_io::file_name(recorder_->path());
    } else {
        text = "Recording not kept: " + recorder_->error();
    }
    recording_cut_note_ = text;
    say_recording_note();
}

void ApplePlatformCore::say_recording_note() {
    system_log("[ApplePlatformCore] %s", recording_cut_note_.c_str());
    if (C64* c64 = machine()) c64->set_status_message(recording_cut_note_, true);
    // Said once more at most, by the Stop that finds the recording ended.
    if (!recorder_) recording_cut_note_.clear();
}

void ApplePlatformCore::cancelAVRecording() {
    if (recorder_) recorder_->cancel();
    recorder_.reset();
}

bool ApplePlatformCore::isAVRecording() const { return recorder_ && recorder_->is_recording(); }

// The frame's share of the sound at the frame's own length, read from the
// machine whatever the chip made: one making none (warp without sound, a
// jammed processor) gives silence. The file's sound is mono: a stereo frame
// goes in as (left + right) / 2.
void ApplePlatformCore::record_frame_sound(C64& c64) {
    recording_sound_owed_ +=
        machine_timing::samples_per_frame(c64.vic && c64.vic->standard == Vic::NTSC, kRecordingSampleRate);
    const size_t frames = size_t(recording_sound_owed_);
    recording_sound_owed_ -= double(frames);
    const int channels = getAudioChannels();
    if (channels != held_sound_channels_) held_sound_.clear();
    held_sound_channels_ = channels;
    const size_t at = held_sound_.size();
    held_sound_.resize(at + frames * size_t(channels), 0.0f);
    float* sound = held_sound_.data() + at;
    if (c64.sid_slots[0]) c64.read_audio_samples(sound, frames);
    if (channels == 2) {
        recorder_mono_.resize(frames);
        for (size_t i = 0; i < frames; ++i) recorder_mono_[i] = 0.5f * (sound[2 * i] + sound[2 * i + 1]);
        sound = recorder_mono_.data();
    }
    recorder_->on_audio_samples(sound, frames);
    const size_t max_held = kMaxHeldSoundFrames * size_t(channels);
    if (held_sound_.size() > max_held) {
        held_sound_.erase(held_sound_.begin(), held_sound_.end() - std::ptrdiff_t(max_held));
    }
}

void ApplePlatformCore::record_frame_picture() {
    recorder_->on_video_frame(frame_buffer_.get(), frame_width_, frame_height_);
    ++recorded_pictures_;
    // A write failed (a full disk): the app's recording ends now, saying
    // what it keeps, rather than showing REC over a file that grows no more.
    if (own_recording_ && recorder_->cut_short()) stopAVRecording();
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
    std::string reason;
    if (cfg::save_cfg(base, stem, {}, nullptr, &reason)) return true;
    if (!reason.empty()) system_log("[ApplePlatformCore] Configuration not saved: %s", reason.c_str());
    return false;
}

}  // namespace vantrel::apple
