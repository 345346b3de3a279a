#pragma once

#include <array>
#include <cstddef>
#include <string>

// The disks of one multi-disk set, up to 15, and which of them is in the
// drive. Slots in use always form a block from slot 0 upward.
class DiskSwapper {
public:
    static constexpr size_t kSlotCount = 15;

    struct Slot {
        // The image file, or the archive that holds it; empty for a free slot.
        std::string path;
        // The member inside that archive; empty for a plain file.
        std::string archive_entry;
        std::string label;
        bool write_protected = false;
    };
    // What get_slot answers past the last slot.
    static const Slot kEmptySlot;

    DiskSwapper() = default;

    const Slot& get_slot(size_t index) const { return index < kSlotCount ? slots_[index] : kEmptySlot; }
    size_t populated_count() const;
    // Fills the slots with the set the disk belongs to and makes slot 0
    // current; a disk that is no set (one candidate or none) leaves them
    // empty. Returns the number of slots filled.
    size_t auto_populate(const std::string& path, const std::string& archive_member);
    // Switching detection on runs it again for the disk remembered last;
    // switching it off keeps the slots.
    void set_auto_detection_enabled(bool enabled);
    // Empties every slot and makes slot 0 current; the switch and the
    // remembered disk stay.
    void clear_slots();

    const std::string& remembered_path() const { return remembered_path_; }

    // Read and written by the loader and read by the front end.
    size_t current_slot = 0;
    bool auto_detection = true;

private:
    std::array<Slot, kSlotCount> slots_{};
    std::string remembered_path_;
    std::string remembered_member_;
};
