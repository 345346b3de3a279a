// What the loader and the soft KERNAL reach without line-level traffic: the
// host-direct DOS channels, the KERNAL serial traps, the fast-serial answer
// and the sector reader of the drive's job handling.
#include <algorithm>

#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/common/image_file_io.h"
#include "core/drive/drive15xx.h"
#include "core/drive/g64_image.h"
#include "core/drive/gcr_sector_index.h"
#include "core/drive/iec_bus.h"
#include "core/drive/iec_commands.h"

namespace {

using namespace iec_command;

// DOS variables of the drive ROMs: the secondary address being served ($53)
// and its channel ($52); the 1581's bit 0 of $76 flags a byte waiting.
constexpr uint16_t kRamSecondary = 0x53;
constexpr uint16_t kRamChannel = 0x52;
constexpr uint16_t kRam1581Flags = 0x76;
// Where the 1581 ROM's talk loop ends a transfer.
constexpr uint16_t k1581TalkEnd1 = 0xAEE4;
constexpr uint16_t k1581TalkEnd2 = 0xAEDF;

constexpr const char* kNoImageForSave = "No mounted writable image or empty PRG data";

}  // namespace

void Drive15xx::reset_soft_dos() { soft_backend.reset(); }

bool Drive15xx::soft_dos_talk_active() const { return soft_backend.talk_active; }

// ---------------------------------------------------------------------------
// Host-direct operations

// Command and OPEN bytes go to the DOS as a listen phase would bring them,
// with the drive busy for the length of the call. The caller's name is the
// whole name: nothing stands in for it.
void Drive15xx::run_host_listen_phase(uint8_t secondary, const std::string& bytes) {
    listening = listen_secondary_seen = true;
    if (is_open(secondary)) soft_backend.handle_open_secondary(secondary);
    else soft_backend.handle_listen_secondary(secondary);
    for (char c : bytes) soft_backend.handle_data_byte(uint8_t(c));
    soft_unlisten_with_name_as_given();
    listening = listen_secondary_seen = false;
}

bool Drive15xx::execute_host_dos_command_direct(const std::string& command) {
    wake_bus();
    if (command.empty() || !d64) return false;
    run_host_listen_phase(uint8_t(kSecondary | DriveSoftBackend::kCommandChannel), command);
    if (!dos_status::is_success(soft_backend.status)) return false;
    if (image_path.empty()) return true;
    d64->parseDirectory();
    const bool written = write_back_after_dos(nullptr);
    if (has_d81_view()) {
        disk_changed = true;
    } else if (rebuild_track_cache()) {
        sync_active_track();
    }
    place_disk_id_in_ram(d64->id_bytes);
    return written;
}

bool Drive15xx::open_host_status_channel_direct(const std::string& command, std::string* status_out) {
    wake_bus();
    if (!command.empty()) execute_host_dos_command_direct(command);
    // As a TALK to channel 15 does: the channel then reads the status.
    soft_backend.prepare_status_read();
    if (status_out) *status_out = soft_backend.status;
    return true;
}

bool Drive15xx::open_host_channel_direct(uint8_t secondary, const std::string& name) {
    wake_bus();
    if (!d64) return false;
    run_host_listen_phase(uint8_t(kOpen | secondary), name);
    // A command carried by the OPEN of channel 15 may have changed the disk.
    write_back_after_dos(nullptr);
    return soft_backend.status.starts_with("00") || secondary == DriveSoftBackend::kCommandChannel;
}

bool Drive15xx::open_host_file_channel_direct(uint8_t channel, const std::string& name) {
    wake_bus();
    return open_host_channel_direct(channel, name);
}

bool Drive15xx::read_host_file_channel_byte_direct(uint8_t channel, uint8_t* byte_out, bool* end_out) {
    wake_bus();
    if (!byte_out || !end_out) return false;
    return soft_backend.take_channel_byte(channel, byte_out, end_out);
}

bool Drive15xx::write_host_channel_byte_direct(uint8_t channel, uint8_t byte) {
    wake_bus();
    return soft_backend.write_channel_byte(channel, byte);
}

bool Drive15xx::write_host_file_channel_byte_direct(uint8_t channel, uint8_t byte) {
    wake_bus();
    return write_host_channel_byte_direct(channel, byte);
}

bool Drive15xx::close_host_channel_direct(uint8_t channel) {
    wake_bus();
    DriveSoftBackend::ChannelState* ch = soft_backend.channel(channel);
    if (!ch) return false;
    const bool writing = ch->is_write;
    soft_backend.handle_close_secondary(uint8_t(kClose | channel), d64.get());
    const bool written = write_back_after_dos(nullptr);
    return !writing || (written && dos_status::is_success(soft_backend.status));
}

bool Drive15xx::save_host_file_direct(const std::string& name, const std::vector<uint8_t>& data,
                                      std::string* error_out) {
    wake_bus();
    if (!d64 || data.size() < 2) {
        // The reason a SAVE without a disk failed is on channel 15.
        if (!d64) soft_backend.status = dos_status::kDriveError;
        if (error_out) *error_out = kNoImageForSave;
        return false;
    }
    // No fallback that writes behind the BAM: a failed save says why.
    if (!soft_backend.save_named_file(*d64, sanitize_filename_request(name), data, error_out)) return false;
    d64->parseDirectory();
    if (!write_back_after_dos(error_out)) return false;
    if (!g64 && !d64->decoded_from_gcr && !image_path.empty() &&
        image_file_io::identity_of(image_path) == image_identity) {
        // The file as written, read back: what the drive holds is what is
        // stored. Taken only while the file read is the one written: a file
        // another program put at the name is never taken on as the disk.
        D64Image stored;
        stored.write_protected = d64->write_protected;
        std::string error;
        if (!stored.loadFromFile(image_path, &error)) {
            if (error_out) *error_out = error;
            return false;
        }
        if (image_file_io::identity_of(image_path) == image_identity) *d64 = std::move(stored);
    }
    if (rebuild_track_cache()) sync_active_track();
    return true;
}

// ---------------------------------------------------------------------------
// KERNAL serial traps

Drive15xx::TrapHandling Drive15xx::trap_handling() const {
    if (soft_serial() || (model != DriveModel::D1581 && device_number() != 8)) return TrapHandling::Soft;
    return model == DriveModel::D1581 ? TrapHandling::Drive1581 : TrapHandling::Minimal;
}

void Drive15xx::note_trapped_secondary(uint8_t byte) {
    ram[kRamSecondary] = byte;
    ram[kRamChannel] = byte & 0x0F;
}

void Drive15xx::trap_unlisten() {
    if (listening) {
        soft_handle_unlisten();
        write_back_after_dos(nullptr);
    }
    listening = listen_secondary_seen = false;
}

void Drive15xx::inject_serial_trap_byte(uint8_t byte) {
    wake_bus();
    log_command_byte(byte);
    switch (trap_handling()) {
    case TrapHandling::Soft: trap_soft_byte(byte); break;
    case TrapHandling::Drive1581: trap_1581_byte(byte); break;
    case TrapHandling::Minimal: trap_minimal_byte(byte); break;
    }
}

// Shared by the soft and 1581 handling: the bus roles and the DOS's view of
// OPEN, CLOSE and LISTEN.
bool Drive15xx::trap_common_byte(uint8_t byte) {
    if (is_listen(byte)) {
        listen_secondary_seen = false;
        listening = addresses_drive(byte);
        if (listening) {
            soft_backend.last_secondary = byte;
            command_activity = kCommandActivityCycles;
        }
    } else if (is_talk(byte)) {
        talking = addresses_drive(byte);
        if (!talking) burst_command_open = false;
    } else if (is_open(byte)) {
        note_trapped_secondary(byte);
        soft_backend.handle_open_secondary(byte);
        listen_secondary_seen = true;
    } else if (is_close(byte)) {
        note_trapped_secondary(byte);
        soft_backend.handle_close_secondary(byte, d64.get());
        write_back_after_dos(nullptr);
    } else if (is_secondary(byte) && listening) {
        note_trapped_secondary(byte);
        soft_backend.handle_listen_secondary(byte);
        listen_secondary_seen = true;
    } else {
        return false;
    }
    return true;
}

// UNLISTEN and UNTALK as the soft DOS ends a conversation; false for any
// other byte.
bool Drive15xx::trap_soft_conversation_end(uint8_t byte) {
    if (byte == kUnlisten) {
        trap_unlisten();
        soft_listener_to_idle();
    } else if (byte == kUntalk) {
        talking = burst_command_open = false;
        soft_handle_untalk();
    } else {
        return false;
    }
    return true;
}

void Drive15xx::trap_soft_byte(uint8_t byte) {
    if (trap_common_byte(byte) || trap_soft_conversation_end(byte) || !is_secondary(byte)) return;
    note_trapped_secondary(byte);
    if (!talking) return;
    soft_handle_talk_secondary(byte);
    burst_command_open = true;
    if (model == DriveModel::Soft && soft_backend.talk_active && talk_state == 0 && talk_bytes_total == 0) {
        soft_start_talk_transfer(machine_now());
    }
}

// The 1581's DOS runs in its own processor and takes the bytes from its
// CIA's serial port; the soft DOS follows along for the trap path's reads.
void Drive15xx::trap_1581_byte(uint8_t byte) {
    if (!trap_common_byte(byte)) {
        if (byte == kUnlisten) {
            trap_unlisten();
        } else if (byte == kUntalk) {
            talking = false;
            soft_handle_untalk();
        } else if (is_secondary(byte)) {
            note_trapped_secondary(byte);
            if (talking) soft_handle_talk_secondary(byte);
        }
    }
    fast_serial_queue.push_back(byte);
    burst_byte_pending = true;
    if (byte != kUnlisten && byte != kUntalk && !is_talk(byte) && !is_secondary(byte)) ram[kRam1581Flags] |= 0x01;
    if (is_secondary(byte)) burst_command_open = true;
    if (byte == kUnlisten || byte == kUntalk) burst_command_open = false;
}

void Drive15xx::trap_minimal_byte(uint8_t byte) {
    if (model == DriveModel::D1571 && fast_serial) {
        if (is_listen(byte)) {
            listening = addresses_drive(byte);
            listen_secondary_seen = false;
        } else if (byte == kUnlisten) {
            listening = listen_secondary_seen = false;
        } else if (is_talk(byte)) {
            talking = addresses_drive(byte);
            if (!talking) burst_command_open = false;
        } else if (byte == kUntalk) {
            talking = burst_command_open = false;
        }
    } else if (model == DriveModel::D1541) {
        trap_soft_conversation_end(byte);
    }
}

void Drive15xx::inject_serial_trap_data(uint8_t byte) {
    wake_bus();
    switch (trap_handling()) {
    case TrapHandling::Soft: soft_backend.handle_data_byte(byte); break;
    case TrapHandling::Drive1581:
        soft_backend.handle_data_byte(byte);
        fast_serial_queue.push_back(byte);
        break;
    case TrapHandling::Minimal: break;
    }
}

bool Drive15xx::get_serial_trap_talk_byte(uint8_t* byte_out, bool* end_out) {
    wake_bus();
    if (!byte_out || !end_out) return false;
    if (talk_started && talk_state != 0) {
        // The byte the talker has loaded; in its turnaround it has none yet.
        const bool delivered = talk_state != 1;
        if (delivered) {
            *byte_out = talk_byte;
            *end_out = talk_last_byte;
        }
        talk_state = 0;
        talk_started = false;
        clk_out = data_out = true;
        update_bus_lines(cpu ? cpu->cycle_count : 0);
        if (delivered) return true;
    }
    if (listing_active && listing_position < listing_buffer.size()) {
        *byte_out = listing_buffer[listing_position++];
        *end_out = listing_position >= listing_buffer.size();
        return true;
    }
    if (!soft_backend.talk_active) return false;
    const uint8_t channel = trap_handling() == TrapHandling::Soft ? soft_backend.current_channel : ram[kRamChannel] & 0x0F;
    return soft_backend.take_channel_byte(channel, byte_out, end_out);
}

bool Drive15xx::spin_for_talk_byte(uint8_t* byte_out, bool* end_out, uint32_t limit, uint32_t* spent_out) {
    wake_bus();
    if (spent_out) *spent_out = 0;
    if (model == DriveModel::Soft) return get_serial_trap_talk_byte(byte_out, end_out);
    if (!byte_out || !end_out || !cpu) return false;
    uint8_t value = 0;
    int bits = 0;
    bool clk_was_released = clk_out;
    uint64_t spent = 0;
    auto report = [&](bool result) {
        if (spent_out) *spent_out = uint32_t(std::min<uint64_t>(spent, limit));
        return result;
    };
    while (spent < limit) {
        // Each step turns the surface by its cycles, at least one.
        const uint32_t cycles = uint32_t(std::max(iec_step_cpu(), 1));
        tick_mechanics(cycles);
        spent += cycles;
        if (!clk_was_released && clk_out) {
            // The listener samples DATA on each CLK release: pulled is a 1.
            if (!data_out) value = uint8_t(value | (1u << bits));
            if (++bits == 8) {
                *byte_out = value;
                *end_out = false;
                return report(true);
            }
        } else if (cpu->PC == k1581TalkEnd1 || cpu->PC == k1581TalkEnd2) {
            *end_out = true;
            *byte_out = value;
            return report(bits > 0);
        }
        clk_was_released = clk_out;
    }
    return report(false);
}

bool Drive15xx::iec_accepts_fast_serial_byte() const {
    if (!atn_in || !fast_serial) return false;
    const bool fast_model = model == DriveModel::D1571 || model == DriveModel::D1581 ||
                            (model == DriveModel::Soft && (has_d71_view() || has_d81_view()));
    if (!fast_model) return false;
    if (bus && bus->attached_device_count() >= 2) return listening;
    return true;
}

// ---------------------------------------------------------------------------
// Sectors for the job handling

bool Drive15xx::read_sector_with_track_scan_fallback(uint8_t track, uint8_t sector, uint8_t* out,
                                                     uint8_t* sector_out, uint64_t* extra_out) {
    if (!out) return false;
    auto deliver = [&](const uint8_t* bytes, uint8_t number, uint64_t extra) {
        std::copy_n(bytes, D64Image::kSectorSize, out);
        if (sector_out) *sector_out = number;
        if (extra_out) *extra_out = extra;
        return true;
    };
    const bool indexed_track = sector_index && track >= 1 && track <= GcrSectorIndex::kMaxTracks;
    const bool scanned = indexed_track && sector_index->tracks[track].track_kind == GcrSectorIndex::kScanned;
    auto track_scan_answer = [&]() {
        std::optional<uint8_t> found;
        uint64_t extra = 0;
        if (half_track / 2 == track) {
            if (const auto entry = next_scanned_sector_under_head(&track_controller)) {
                found = entry->sector;
                extra = entry->extra;
            }
        }
        const GcrSectorIndex::Track& scan = sector_index->tracks[track];
        if (!found && scan.order_count > 0) found = scan.order[scan.order_count - 1];
        if (!found || *found >= GcrSectorIndex::kMaxSectors) return false;
        const uint8_t* bytes = sector_index->sector_data(track, *found);
        return bytes && deliver(bytes, *found, extra);
    };
    if (disk_mounted && indexed_track) {
        if (const uint8_t* bytes = sector_index->sector_data(track, sector)) return deliver(bytes, sector, 0);
        if (scanned) return track_scan_answer();
    }
    uint8_t bytes[D64Image::kSectorSize];
    if (disk_mounted && d64 && d64->read_sector(track, sector, bytes)) return deliver(bytes, sector, 0);
    return scanned && track_scan_answer();
}
