// The platform core's saved-state operations: states as byte arrays and the
// numbered snapshot slots.
#include "core/chips/vic.h"
#include "core/loader/sid_player.h"
#include "core/machine/c64.h"
#include "core/state/snapshot.h"
#include "platform/apple/image_audio_files.h"
#include "platform/apple/input_source.h"
#include "platform/apple/platform_core.h"
#include "platform/apple/platform_log.h"

namespace vantrel::apple {

// States pass as bytes in memory, never through a file: nothing of a state
// is written anywhere the caller did not name.
bool ApplePlatformCore::saveState(std::vector<uint8_t>& out, const std::vector<uint8_t>* preview) {
    last_operation_error_.clear();
    C64* c64 = machine();
    if (!initialized_ || c64 == nullptr) {
        last_operation_error_ = "emulator is not initialized";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!Snapshot::save_to_memory(c64, bytes, preview)) {
        last_operation_error_ = "failed to save snapshot state";
        return false;
    }
    out = std::move(bytes);
    return true;
}

bool ApplePlatformCore::loadState(const std::vector<uint8_t>& data, bool allow_rom_fallback,
                                  const std::string& media_folder) {
    last_operation_error_.clear();
    last_operation_requires_confirmation_ = false;
    last_operation_notice_.clear();
    C64* c64 = machine();
    if (!initialized_ || data.empty() || c64 == nullptr) {
        last_operation_error_ = "invalid or empty snapshot state";
        return false;
    }
    // Without a folder of origin, relative media paths are taken from the
    // slot folder.
    if (!Snapshot::load_state_bytes(c64, data, allow_rom_fallback, media_folder)) {
        last_operation_error_ = Snapshot::last_error().empty() ? "failed to load snapshot state" : Snapshot::last_error();
        last_operation_requires_confirmation_ = Snapshot::last_error_requires_confirmation();
        return false;
    }
    adopt_loaded_state(data);
    return true;
}

void ApplePlatformCore::adopt_loaded_state(const std::vector<uint8_t>& state) {
    C64& c64 = *machine();
    // The state brings its own machine; a tune the player played before
    // is not part of it.
    if (c64.sid_player) c64.sid_player->forget();
    // Text still queued to be typed was meant for the machine the state
    // replaced.
    c64.forget_typed_text();
    port_mappings_[0] = c64.snapshot_control_port_mapping(0);
    port_mappings_[1] = c64.snapshot_control_port_mapping(1);
    const int32_t primary = c64.snapshot_primary_joystick_port;
    if (port_mappings_[0] == kMappingNone && port_mappings_[1] == kMappingNone && (primary == 0 || primary == 1)) {
        port_mappings_[size_t(primary)] = kMappingGamepad;
    }
    pass_mappings_to_input();

    // A state brings the sound-during-warp flag of the machine that saved it;
    // sound the host asked for (to record it) must not go silent with it.
    if (warp_audio_) c64.set_warp_audio_enabled(true);

    // A state of the other video standard brings its frame size along.
    follow_machine_video_standard();
    show_state_picture(state);
}

void ApplePlatformCore::show_state_picture(const std::vector<uint8_t>& state) {
    std::vector<uint8_t> png;
    if (!Snapshot::embedded_picture(state, png)) return;
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    std::string why;
    if (decode_state_picture(png, pixels, width, height, &why) && (width != frame_width_ || height != frame_height_)) {
        // A frame of the other standard: this machine's frame is not its size.
        why = std::to_string(width) + " x " + std::to_string(height) + " is not the size of this state's frame (" +
              std::to_string(frame_width_) + " x " + std::to_string(frame_height_) + ")";
    }
    if (!why.empty()) {
        last_operation_notice_ = "its picture is not shown: " + why;
        system_log("[ApplePlatformCore] State picture refused: %s", why.c_str());
        machine()->set_status_message("State loaded without its picture: " + why, true);
        return;
    }
    show_picture(pixels, width, height);
}

void ApplePlatformCore::show_picture(const std::vector<uint32_t>& pixels, int width, int height) {
    if (width != frame_width_ || height != frame_height_ || !frame_buffer_ || pixels.size() > frame_buffer_size_) {
        return;
    }
    // The chip's buffer gets its rows back before the shown one is replaced.
    return_exchanged_rows();
    std::copy(pixels.begin(), pixels.end(), frame_buffer_.get());
    // Rows the chip does not draw again before its frame ends (a state saved
    // or a power cycle mid-frame) keep this picture too; with the filter on,
    // the picture is the filtered one and the chip keeps its own.
    C64& c64 = *machine();
    if (!crt_filter_ && c64.vic && width == Vic::kFrameWidth && height <= Vic::kFrameHeight) {
        std::copy(pixels.begin(), pixels.end(), c64.vic->frame_buffer.get());
    }
}

std::string ApplePlatformCore::makeNextSnapshotPath(std::string* passedOver) {
    if (machine() == nullptr) return std::string();
    const std::string name = Snapshot::make_next_name(passedOver);
    return name.empty() ? std::string() : Snapshot::csf_directory + name;
}

std::string ApplePlatformCore::findLatestSnapshotPath() {
    if (machine() == nullptr) return std::string();
    const std::string name = Snapshot::find_latest_snapshot();
    return name.empty() ? std::string() : Snapshot::csf_directory + name;
}

std::vector<Snapshot::Entry> ApplePlatformCore::listSnapshots(size_t max_count) {
    if (machine() == nullptr) return {};
    return Snapshot::list_snapshots(max_count);
}

bool ApplePlatformCore::deleteSnapshot(const std::string& path) {
    last_operation_error_.clear();
    if (machine() == nullptr) {
        last_operation_error_ = "emulator is not initialized";
        return false;
    }
    if (Snapshot::delete_snapshot(path)) return true;
    last_operation_error_ = "failed to delete snapshot: " + path;
    return false;
}

}  // namespace vantrel::apple
