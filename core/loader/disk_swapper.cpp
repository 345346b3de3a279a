/*
 * Fills the fifteen slots from the set DiskGuesser finds for a disk. It remembers that disk so the
 * set can be found again when detection is switched back on.
 */
#include "core/loader/disk_swapper.h"

#include <algorithm>
#include <vector>

#include "core/loader/disk_guesser.h"
#include "core/loader/loader_archive.h"

const DiskSwapper::Slot DiskSwapper::kEmptySlot{};

size_t DiskSwapper::populated_count() const {
    return size_t(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.path.empty(); }));
}

void DiskSwapper::clear_slots() {
    slots_.fill(Slot{});
    current_slot = 0;
}

size_t DiskSwapper::auto_populate(const std::string& path, const std::string& archive_member) {
    clear_slots();
    if (path.empty()) return 0;
    remembered_path_ = path;
    remembered_member_ = archive_member;

    const std::vector<DiskCandidate> set = DiskGuesser::find_all_disks(path, archive_member);
    // A lone disk is no set, so the slots stay empty, yet the disk is still remembered for a later
    // rerun.
    if (set.size() < 2) return 0;
    // A set larger than the slot count keeps only its first fifteen disks in disk order.
    const size_t count = std::min(set.size(), kSlotCount);
    for (size_t i = 0; i < count; ++i) {
        const DiskCandidate& disk = set[i];
        Slot& slot = slots_[i];
        slot.path = disk.path;
        slot.archive_entry = disk.archive_entry;
        // The label comes from the display name, or else from the member's file name, or else from
        // the image's file name.
        const std::string shown = !disk.display_name.empty()     ? disk.display_name
                                   : !disk.archive_entry.empty() ? path_file_name(disk.archive_entry)
                                                                 : path_file_name(disk.path);
        slot.label = DiskGuesser::strip_temporary_prefix(shown);
        // A disk of an archive goes in as a copy that keeps no write.
        slot.write_protected = !disk.archive_entry.empty();
    }
    current_slot = 0;
    return count;
}

void DiskSwapper::set_auto_detection_enabled(bool enabled) {
    auto_detection = enabled;
    // The rerun clears the slots first, so the current slot returns to 0.
    if (enabled && !remembered_path_.empty()) auto_populate(remembered_path_, remembered_member_);
}
