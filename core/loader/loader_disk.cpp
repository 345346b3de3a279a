// The attached disk: attaching it to the loader and the primary drive,
// keeping the disk swapper in step, swapping, its label and detaching.
#include <utility>

#include "core/common/image_file_io.h"
#include "core/drive/drive15xx.h"
#include "core/loader/archive_helper.h"
#include "core/loader/disk_guesser.h"
#include "core/loader/loader.h"
#include "core/loader/loader_archive.h"
#include "core/loader/loader_text.h"

namespace {

constexpr const char* kSwapPrefix = "tmp_loader_swap_";

}  // namespace

bool Loader::attach_disk_image(const char* path, bool write_protected) {
    if (path == nullptr) return false;
    const std::string p = path;
    // A write-back cut short by a killed process is finished before the disk
    // is read, here and by the drive.
    image_file_io::remove_stale_temporaries(p, D64Image::copy_size_refusal);
    // Read into a copy of its own: until the drive has the new disk too, the
    // loader keeps the one it had, so loader and drive never disagree.
    D64Image image;
    std::string error;
    if (!image.loadFromFile(p, &error)) {
        // The reader says why; the file is named for the user.
        last_error = named_refusal(p, error);
        return false;
    }
    image.write_protected = write_protected;

    Drive15xx* drive = primary_disk_drive();
    if (drive == nullptr) return false;
    if (!drive->mount_image(p, write_protected)) {
        // The drive let go of its disk before it tried the new one.
        if (disk_attached) drive->mount_image(attached_image_path, attached_image.write_protected);
        return false;
    }
    take_attached_disk(std::move(image), p, *drive);
    return true;
}

void Loader::take_attached_disk(D64Image image, const std::string& path, const Drive15xx& drive) {
    // A disk that came back with changes its file has not taken yet is
    // served as the drive holds it.
    if (drive.d64 && drive.d64->modified && !drive.g64) image = *drive.d64;
    // The drive may have protected it further: a raw image or a file the
    // user may not write.
    image.write_protected = drive.write_protect;
    attached_image = std::move(image);
    attached_image_path = path;
    disk_attached = true;
    if (swapper.auto_detection) sync_swapper_with(path);
}

void Loader::forget_attached_disk() {
    disk_attached = false;
    attached_image = D64Image();
    attached_image_path.clear();
    pending_program_name.clear();
}

void Loader::sync_swapper_with(const std::string& path) {
    // The match key makes a disk extracted from an archive member compare
    // equal to that member.
    const std::string key = DiskGuesser::strip_temporary_prefix(path);
    for (size_t i = 0; i < DiskSwapper::kSlotCount; ++i) {
        const DiskSwapper::Slot& slot = swapper.get_slot(i);
        if (slot.path.empty()) continue;
        bool match = slot.path == path || key == slot.label || key == DiskGuesser::strip_temporary_prefix(slot.path);
        if (!match && !slot.archive_entry.empty()) match = key == DiskGuesser::strip_temporary_prefix(slot.archive_entry);
        if (match) {
            swapper.current_slot = i;
            return;
        }
    }
    if (!media_archive_path.empty() && ArchiveHelper::detect_format(media_archive_path) != kArchiveNone) {
        swapper.auto_populate(media_archive_path, media_archive_member);
    } else if (!DiskGuesser::is_temporary_file(path)) {
        swapper.auto_populate(path, media_archive_member);
    }
}

bool Loader::load_disk_image_and_autorun(const char* path) {
    return attach_disk_image(path, false) && fake_load_from_attached_disk();
}

bool Loader::swap_to_disk_slot(size_t index) {
    if (index >= DiskSwapper::kSlotCount) return false;
    // A copy: the attach below may fill the slots afresh.
    const DiskSwapper::Slot slot = swapper.get_slot(index);
    if (slot.path.empty()) return false;
    swapper.current_slot = index;
    if (!slot.archive_entry.empty() && ArchiveHelper::detect_format(slot.path) != kArchiveNone) {
        const std::string temp = unpack_member(slot.path, slot.archive_entry, kSwapPrefix);
        if (!temp.empty()) return attach_disk_image(temp.c_str(), slot.write_protected);
    }
    return attach_disk_image(slot.path.c_str(), slot.write_protected);
}

bool Loader::swap_to_next_disk() {
    const size_t count = swapper.populated_count();
    if (count == 0) return false;
    return swap_to_disk_slot((swapper.current_slot + 1) % count);
}

bool Loader::swap_to_prev_disk() {
    const size_t count = swapper.populated_count();
    if (count == 0) return false;
    return swap_to_disk_slot((count + swapper.current_slot - 1) % count);
}

std::string Loader::disk_label() const {
    if (!disk_attached) return {};
    if (!attached_image.disk_name.empty()) return attached_image.disk_name;
    const size_t slash = attached_image_path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? attached_image_path : attached_image_path.substr(slash + 1);
    if (name.size() >= 5 && lower_ascii(name.substr(name.size() - 4)) == ".d64") name.erase(name.size() - 4);
    return name;
}

std::string Loader::disk_file_name() const {
    return disk_attached ? DiskGuesser::strip_temporary_prefix(attached_image_path) : std::string();
}

void Loader::follow_primary_drive_disk() {
    const Drive15xx* drive = primary_disk_drive();
    D64Image image;
    if (drive == nullptr || !drive->disk_mounted || !image.loadFromFile(drive->image_path, nullptr)) {
        forget_attached_disk();
        return;
    }
    take_attached_disk(std::move(image), drive->image_path, *drive);
}

void Loader::detach_disk() {
    if (Drive15xx* drive = primary_disk_drive(); drive != nullptr && drive->disk_mounted) drive->eject_image();
    if (disk_attached) forget_attached_disk();
    swapper.clear_slots();
}
