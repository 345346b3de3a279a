// The disk in the drive: mounting sector and raw GCR images, ejecting, the
// GCR track cache the rotating surface reads, and the disk's label.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/g64_image.h"
#include "core/drive/gcr_sector_index.h"
#include "core/drive/iec_bus.h"
#include "core/common/core_log.h"
#include "core/common/image_file_io.h"
#include "core/common/private_folder.h"

namespace {

constexpr size_t kWeakRunLength = 8;
constexpr uint32_t kWeakSeedBase = 0xDEAD0000;
constexpr uint8_t kDirectoryTrack = 18;

// DOS variables the 1541 keeps about the disk in the drive.
constexpr uint16_t kHeaderId1 = 0x12;
constexpr uint16_t kHeaderId2 = 0x13;
constexpr uint16_t kDiskId1 = 0x16;
constexpr uint16_t kDiskId2 = 0x17;
constexpr uint16_t kHeaderTrack = 0x18;
constexpr uint16_t kHeaderSector = 0x19;
constexpr uint16_t kDriveTrack = 0x22;
constexpr uint16_t kStackBottom1 = 0x0101;
constexpr uint16_t kStackBottom2 = 0x0102;

std::string lower_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// Directory entries whose file data reads back in full.
size_t readable_files(const D64Image& image) {
    size_t score = 0;
    std::vector<bool> doomed;  // blocks of chains already found broken
    for (size_t i = 0; i < image.entries.size(); ++i) {
        if (image.loadFileData(i, doomed)) ++score;
    }
    return score;
}

void log_drive_failure(const std::string& text) {
    std::FILE* out = g_c64_log_file != nullptr ? g_c64_log_file : stderr;
    std::fprintf(out, "[DRIVE] %s\n", text.c_str());
    std::fflush(out);
}

}  // namespace

// Writes made through the drive would be lost with the image: a changed
// sector image goes back to its file first, the same way the DOS saves it
// (atomic, header and trailing bytes kept). A raw GCR image is never written.
bool Drive15xx::save_changed_image(std::string* error) {
    if (!d64 || !d64->modified || g64 || d64->decoded_from_gcr || write_protect || image_path.empty()) return true;
    return write_back(*d64, image_path, image_identity, error);
}

// A failed write leaves the image changed, so the next write-back carries
// its changes; the file stays whole. A file that changed since the disk was
// read from it is never written over: the disk goes to a file of its own,
// which it then belongs to.
bool Drive15xx::write_back(D64Image& image, std::string& path, image_file_io::FileIdentity& identity,
                           std::string* error) {
    using image_file_io::WriteBackResult;
    const std::string from = path;
    std::string cause;
    const WriteBackResult result =
        image_file_io::write_back_or_keep(path, identity, image.file_parts(), "Disks", &cause);
    if (result != WriteBackResult::Failed) {
        image.modified = false;
        if (last_write_back_failure.path == from) last_write_back_failure = {};
        note_written(write_back_failures, from);
        if (result == WriteBackResult::Kept) {
            log_drive_failure("changes to the disk kept in " + path + ", not written to " + from + ": " + cause);
            note_write_back_failure(write_back_failures, {"disk", from, cause, path});
        }
        return true;
    }
    if (error != nullptr) *error = cause;
    // Tried again at each write, change of disk and quit: the log has it
    // once until it changes or a write-back of that file succeeds.
    WriteBackFailure failure = write_back_failure("disk", path, cause);
    if (!(failure == last_write_back_failure)) {
        log_drive_failure("could not write the changed disk back to " + path + ": " + cause);
        last_write_back_failure = failure;
    }
    note_write_back_failure(write_back_failures, std::move(failure));
    return false;
}

void Drive15xx::write_back_changed_image() {
    std::string error;
    save_changed_image(&error);
}

void Drive15xx::write_back_changes() {
    write_back_changed_image();
    unwritten_disks.write_back(held_write_back());
}

void Drive15xx::give_up_unwritten_changes() {
    if (d64) d64->modified = false;
    unwritten_disks.clear();
}

bool Drive15xx::write_back_after_dos(std::string* error_out) {
    if (!dos_status::is_success(soft_backend.status)) return true;
    std::string error;
    if (save_changed_image(&error)) return true;
    soft_backend.status = dos_status::kDriveError;
    if (error_out) *error_out = error;
    return false;
}

void Drive15xx::drop_medium(const image_file_io::FileIdentity& coming) {
    unwritten_disks.write_back(held_write_back(), coming);
    std::string error;
    if (!save_changed_image(&error)) {
        // Its changes are not lost with the disk: they wait for a later write.
        unwritten_disks.hold(image_path, image_identity, std::move(d64));
    }
    d64.reset();
    g64.reset();
    track_controller.g64 = nullptr;
    refresh_speed_zone();
    track_controller.sector_index = nullptr;
    sector_index.reset();
}

bool Drive15xx::mount_image(const std::string& path, bool protect) {
    wake_bus();
    const bool same_disk = disk_mounted && path == image_path && cpu && cpu->cycle_count > 100;
    // A write-back cut short by a killed process is finished before anything
    // of the file is read, so the disk is read as that process left it and a
    // later write keeps its work; one that may not go in any more is kept in
    // a file of its own, said.
    if (!same_disk) {
        for (const WriteBackFailure& f :
             finish_cut_short_writes(write_back_failures, "disk", path, "Disks", D64Image::copy_size_refusal)) {
            const std::string whole = f.whole.empty() ? std::string() : image_file_io::kept_copy_words(f.whole);
            log_drive_failure(f.half_written       ? path + " may be half-written: " + f.cause
                              : f.kept_as.empty() ? "changes to the disk not written to " + path + ": " + f.cause + whole
                                                  : "changes to the disk kept in " + f.kept_as + ", not written to " +
                                                        path + ": " + f.cause);
        }
    }
    // Nothing is reported saved that is not saved: a raw GCR image is never
    // written back, a file the user may not write stays as it is, and the
    // copy the run made of an archive's member is gone when the run ends.
    const bool raw_image = D64Image::has_gcr_signature(path);
    if (raw_image || !image_file_io::user_may_write(path) || private_folder::holds(path)) protect = true;

    if (same_disk) {
        write_protect = protect;
        if (d64) d64->write_protected = protect;
        sync_active_track();
        return true;
    }

    // The disk going out is written back under its own protection, not the
    // new disk's; one held for this file waits to come back in.
    drop_medium(image_file_io::identity_of(path));
    write_protect = protect;
    const auto fail = [this] {
        disk_mounted = false;
        image_path.clear();
        image_identity = {};
        // The old disk's tracks must not keep turning under the head.
        drop_track_cache();
        rotation_cycles = 0;
        disk_spinning = false;
        return false;
    };

    // Noted before the file is read: a change made while it is read shows
    // as a change, never the other way round.
    const image_file_io::FileIdentity found = image_file_io::identity_of(path);
    const std::string ext = lower_extension(path);
    if (!raw_image) {
        if (ext == ".g64" || ext == ".g71") return fail();
        // A disk whose changes its file has not taken yet comes back with
        // them, unless it goes in protected: they then stay due for the file.
        std::unique_ptr<D64Image> image;
        if (!protect) unwritten_disks.take(path, found, held_write_back(), image);
        if (!image) {
            image = std::make_unique<D64Image>();
            if (!image->loadFromFile(path, nullptr)) return fail();
        }
        d64 = std::move(image);
    } else {
        auto raw = std::make_unique<G64Image>();
        if (!raw->load(path, nullptr)) return fail();
        g64 = std::move(raw);
        track_controller.g64 = g64.get();
        refresh_speed_zone();

        auto index = std::make_unique<GcrSectorIndex>();
        if (index->build_from_image(*g64, nullptr)) sector_index = std::move(index);
        track_controller.sector_index = sector_index.get();

        // The sector view: the sectors decoded in place (A), or the DOS shadow
        // rebuilt from the files found (B), whichever reads more files.
        auto decoded = std::make_unique<D64Image>();
        if (!decoded->loadFromFile(path, nullptr)) {
            d64 = std::make_unique<D64Image>();
        } else {
            auto shadow = std::make_unique<D64Image>();
            if (!gcr_dos_shadow::build_from_raw_gcr(*g64, shadow.get(), nullptr)) {
                d64 = std::move(decoded);
            } else {
                const size_t score_a = readable_files(*decoded);
                const size_t score_b = readable_files(*shadow);
                const bool take_shadow = score_b > score_a ||
                                         (score_b == score_a && shadow->entries.size() > decoded->entries.size());
                d64 = take_shadow ? std::move(shadow) : std::move(decoded);
            }
        }
    }

    disk_mounted = true;
    image_path = path;
    image_identity = found;
    d64->write_protected = write_protect;

    if (auto_rom_select) select_rom_for_image();

    if (!has_d81_view()) {
        rebuild_track_cache();
    } else {
        // No GCR surface on a D81; the previous disk's tracks go.
        drop_track_cache();
    }
    if (g64) g64->extract_bam_info();

    // A DOS that has enabled its ATN interrupt after the machine asserted
    // ATN is running: it keeps its RAM and sees the disk change.
    if (model != DriveModel::Soft && (via1.ier & Via6522::kIrqCa1) && atn_seen) {
        sync_active_track();
    } else {
        reset();
    }
    // The light shows the disk going in, after a reset that put it out.
    atn_activity_cycles = std::max(atn_activity_cycles, kMountActivityCycles);
    place_disk_id_in_ram(g64 ? g64->bam_id : d64->id_bytes);
    ram[kStackBottom1] = 0;
    ram[kStackBottom2] = 0;
    if (model == DriveModel::D1581) disk_changed = true;

    if (bus) bus->set_drive_output(bus_slot, iec_get_output(), 0);
    return true;
}

// The image's format picks the model: D71 a 1571, D81 a 1581, anything else
// a 1541; without a ROM for it the drive becomes SOFT. The model is set before
// a ROM loads so that the ROM's token names the model it runs on.
void Drive15xx::select_rom_for_image() {
    const DriveModel wanted = has_d71_view()   ? DriveModel::D1571
                              : has_d81_view() ? DriveModel::D1581
                                               : DriveModel::D1541;
    const std::string path = resolve_rom_path(wanted);
    if (path.empty()) {
        model = DriveModel::Soft;
    } else if (wanted != model || rom_size == 0) {
        model = wanted;
        if (load_rom_file(path)) {
            side_select = false;
        } else {
            model = DriveModel::Soft;
        }
    }
    if (has_d71_view() && model != DriveModel::D1571) {
        if (rom_size >= kRom32k) {
            model = DriveModel::D1571;
            side_select = false;
        } else if (const std::string path71 = resolve_rom_path(DriveModel::D1571); !path71.empty()) {
            const DriveModel before = model;
            model = DriveModel::D1571;
            if (load_rom_file(path71)) {
                side_select = false;
            } else {
                model = before;
            }
        }
    }
}

void Drive15xx::place_disk_id_in_ram(const std::array<uint8_t, 2>& id) {
    ram[kHeaderId1] = ram[kDiskId1] = id[0];
    ram[kHeaderId2] = ram[kDiskId2] = id[1];
    ram[kHeaderTrack] = kDirectoryTrack;
    ram[kHeaderSector] = 0;
    ram[kDriveTrack] = kDirectoryTrack;
}

void Drive15xx::eject_image() {
    wake_bus();
    drop_medium();
    disk_mounted = false;
    image_path.clear();
    image_identity = {};
    drop_track_cache();
    rotation_cycles = 0;
    disk_spinning = false;
    track_cache_stale = true;
    atn_activity_cycles = std::max(atn_activity_cycles, kEjectActivityCycles);
}

void Drive15xx::drop_track_cache() {
    track_cache.clear();
    track_bit_positions.clear();
    track_controller.track_cache = nullptr;
    track_controller.bit_cursors = nullptr;
}

bool Drive15xx::rebuild_track_cache() {
    wake_bus();
    drop_track_cache();
    if (!d64 && !g64) return false;

    track_cache.assign(DriveSoftTrackController::kHalfTracks, gcr::TrackData());
    track_bit_positions.assign(DriveSoftTrackController::kHalfTracks, 0);
    track_controller.weak_regions.clear();
    track_controller.unencodable_half_track = 0;
    rotation_cycles = 0;
    track_controller.track_cache = &track_cache;
    track_controller.bit_cursors = &track_bit_positions;

    if (g64) {
        track_controller.preload_attached_image_half_tracks(nullptr, nullptr);
        for (const auto& region : track_controller.detect_weak_regions_in_attached_cache(kWeakRunLength)) {
            track_controller.set_runtime_weak_region(region.half_track, region.start, region.length,
                                                     kWeakSeedBase | region.half_track);
        }
    }
    sync_active_track();
    track_cache_stale = false;
    return true;
}

std::string Drive15xx::disk_label() const {
    if (g64 && g64->loaded) {
        g64->extract_bam_info();
        if (!g64->bam_name.empty()) return g64->bam_name;
    }
    if (!d64 || !disk_mounted) return std::string();
    return d64->disk_name.empty() ? std::string("DISK") : d64->disk_name;
}
