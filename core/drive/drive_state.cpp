// The drive's state block "DRV15XX1": everything but the disk and the ROM
// image, which is named by its token and path and reloaded on restore.
#include <cstring>
#include <filesystem>
#include <istream>
#include <ostream>

#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/common/rom_folders.h"
#include "core/common/asset_roots.h"
#include "core/common/rom_catalog.h"
#include "core/common/state_stream.h"

namespace fs = std::filesystem;

namespace {

// These eight bytes open the block and must match exactly on load.
constexpr char kMagic[8] = {'D', 'R', 'V', '1', '5', 'X', 'X', '1'};
// Version 2 adds the ROM token and path strings after the version; load still accepts version 1,
// which has neither.
constexpr uint16_t kVersion = 2;
// Bits 4 and 5 of the saved 6502 status byte are forced on.
constexpr uint8_t kStatusAlwaysSet = 0x30;
constexpr int32_t kLowestStepperPosition = 4;
constexpr int32_t kHighestStepperPosition = 284;
// With a highest stepper position of 284 this is track 71; load rejects any track outside 1..71.
constexpr uint8_t kHighestTrack = uint8_t(kHighestStepperPosition / 4);

void set_error(std::string* error_out, const std::string& text) {
    if (error_out) *error_out = text;
}

// These models save an empty token and path, and load clears both for them.
bool names_no_rom(DriveModel model) { return model == DriveModel::Soft || model == DriveModel::Sd2iec; }

// Returns empty on any filesystem error, and the caller treats an empty result as not accepted.
std::string canonical(const fs::path& path) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? std::string() : result.string();
}

}  // namespace

// A state may come from anywhere: the ROM path it carries is opened only when
// it lies in a ROM folder or the catalogue knows the file as a drive ROM.
bool drive_rom::trusted_snapshot_rom_path(const std::string& path) {
    using namespace rom_profiles;
    for (RomImageId id : {kDolphinDos1541, kDolphinDos1571, kJiffyDos1541, kDrive1541, kDrive1571, kDrive1581}) {
        if (validated_rom_path_matches(id, path)) return true;
    }
    const std::string file = canonical(path);
    if (file.empty()) return false;
    // Otherwise the file must lie under a canonical root. The slash added below stops "/roms" from
    // matching "/roms2/x".
    for (const std::string& root : asset_path::rom_search_roots(rom_folders::rom_base_path())) {
        std::string folder = canonical(root);
        if (folder.empty()) continue;
        if (folder.back() != '/') folder += '/';
        if (file.compare(0, folder.size(), folder) == 0) return true;
    }
    return false;
}

// The write order here must match the read order in load_state field for field.
bool Drive15xx::save_state(std::ostream& out) const {
    if (!cpu) return false;
    out.write(kMagic, sizeof kMagic);
    write_u16(out, kVersion);
    const bool no_rom = names_no_rom(model);
    write_string(out, no_rom ? std::string() : rom_token);
    write_string(out, no_rom ? std::string() : rom_path);

    write_u8(out, uint8_t(uint32_t(model) & 0xFF));
    // Only the low byte of the unit number is stored; load keeps the upper byte the drive already
    // has.
    write_u8(out, uint8_t(unit_number & 0xFF));
    for (bool flag : {auto_rom_select, fast_serial, warp_mode, track_cache_stale, disk_mounted}) write_u8(out, flag);
    write_u8(out, current_track);
    write_u8(out, side_select ? 1 : 0);
    for (bool flag : {disk_spinning, motor_bit, led_on, atn_in, clk_in, data_in, clk_out, data_out}) write_u8(out, flag);
    write_u8(out, via1_pb_image);
    write_u32(out, uint32_t(stepper_position));
    write_u32(out, uint32_t(stepper_phase));
    write_u32(out, uint32_t(last_sync_cycle));
    // cycle_offset is cut to 32 bits here and sign-extended on load, so values outside the int32
    // range do not survive.
    write_u32(out, uint32_t(uint64_t(cycle_offset)));
    write_u32(out, uint32_t(state_clock_word));
    write_u8(out, atn_seen ? 1 : 0);
    // Raw RAM of this drive's size; load reads as many bytes as the loading drive's ram holds.
    out.write(reinterpret_cast<const char*>(ram.data()), std::streamsize(ram.size()));
    write_u16(out, cpu->PC);
    for (uint8_t reg : {cpu->SP, cpu->A, cpu->X, cpu->Y}) write_u8(out, reg);
    write_u8(out, uint8_t(cpu->flags() | kStatusAlwaysSet));
    write_u32(out, cpu->cycle_count);

    if (!via1.save_state(out)) return false;
    return via2.save_state(out) && out.good();
}

bool Drive15xx::load_state(std::istream& in, bool allow_missing_rom, std::string* error_out) {
    wake_bus();
    char magic[sizeof kMagic] = {};
    in.read(magic, sizeof magic);
    if (size_t(in.gcount()) != sizeof magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
        set_error(error_out, "invalid drive snapshot header");
        return false;
    }
    uint16_t version = 0;
    if (!read_u16(in, version) || (version != 1 && version != 2)) {
        set_error(error_out, "unsupported drive snapshot version");
        return false;
    }

    if (version == 2) {
        std::string token;
        std::string saved_path;
        if (!load_string(in, token) || !load_string(in, saved_path)) {
            set_error(error_out, "corrupt drive ROM snapshot metadata");
            return false;
        }
        // A ROM is loaded only when the state names a token other than the current one. The token
        // lookup comes first; the saved path is used only when it is readable and accepted by
        // trusted_snapshot_rom_path.
        if (!token.empty() && token != rom_token) {
            std::string file = drive_rom::snapshot_drive_rom_path_for_token(token);
            if (file.empty() && !saved_path.empty() && file_exists_readable(saved_path) &&
                drive_rom::trusted_snapshot_rom_path(saved_path)) {
                file = saved_path;
            }
            if (!file.empty()) {
                if (!load_rom_file(file)) {
                    set_error(error_out, "failed to load drive ROM for snapshot: " + file);
                    return false;
                }
                // The ROM is known by the name the state gave it.
                rom_token = token;
            } else if (!allow_missing_rom) {
                set_error(error_out, "snapshot requires unavailable drive ROM: " + token);
                return false;
            }
        }
    }

    // reset comes after any ROM load and before the fields are read, so the restored values
    // overwrite reset defaults. A read that fails after this returns false with the drive reset
    // and only partly filled.
    reset();

    const auto corrupt = [&] {
        set_error(error_out, "corrupt drive snapshot payload");
        return false;
    };
    uint8_t byte = 0;
    // A short read returns false without error text; only out-of-range values use corrupt().
    if (!read_u8(in, byte)) return false;
    if (byte > uint8_t(DriveModel::Fd4000)) return corrupt();
    model = DriveModel(byte);
    if (names_no_rom(model)) {
        rom_token.clear();
        rom_path.clear();
    }
    if (!read_u8(in, byte)) return false;
    unit_number = uint16_t((unit_number & 0xFF00) | byte);
    for (bool* flag : {&auto_rom_select, &fast_serial, &warp_mode, &track_cache_stale, &disk_mounted}) {
        if (!read_flag(in, *flag)) return false;
    }
    // A saved mounted flag holds only if a disk image is attached now.
    disk_mounted = disk_mounted && d64 != nullptr;
    if (!read_u8(in, current_track)) return false;
    if (current_track < 1 || current_track > kHighestTrack) return corrupt();
    if (!read_u8(in, byte)) return false;
    if (byte > 1) return corrupt();
    side_select = byte != 0;
    for (bool* flag : {&disk_spinning, &motor_bit, &led_on, &atn_in, &clk_in, &data_in, &clk_out, &data_out}) {
        if (!read_flag(in, *flag)) return false;
    }
    if (!read_u8(in, via1_pb_image)) return false;
    uint32_t word = 0;
    if (!load_u32(in, word)) return false;
    stepper_position = int32_t(word);
    if (stepper_position < kLowestStepperPosition || stepper_position > kHighestStepperPosition) return corrupt();
    if (!load_u32(in, word)) return false;
    stepper_phase = int32_t(word);
    if (!load_u32(in, word)) return false;
    last_sync_cycle = word;
    if (!load_u32(in, word)) return false;
    // Sign extension: a stored 0xFFFFFFFF gives -1.
    cycle_offset = int64_t(int32_t(word));
    if (!load_u32(in, word)) return false;
    state_clock_word = word;
    if (!read_flag(in, atn_seen)) return false;
    if (!read_bytes(in, ram.data(), ram.size())) return false;

    // The registers are kept in locals and reach the CPU only after both VIAs have loaded.
    uint16_t pc = 0;
    uint8_t sp = 0, a = 0, x = 0, y = 0, status = 0;
    uint32_t cycles = 0;
    if (!read_u16(in, pc) || !read_u8(in, sp) || !read_u8(in, a) || !read_u8(in, x) || !read_u8(in, y) ||
        !read_u8(in, status) || !load_u32(in, cycles)) {
        return false;
    }

    if (!via1.load_state(in)) {
        set_error(error_out, "failed to restore drive VIA1 state");
        return false;
    }
    if (!via2.load_state(in)) {
        set_error(error_out, "failed to restore drive VIA2 state");
        return false;
    }

    cpu->PC = pc;
    cpu->SP = sp;
    cpu->A = a;
    cpu->X = x;
    cpu->Y = y;
    cpu->flags(status);
    cpu->cycle_count = cycles;
    // The restored model may use another RAM size than the one reset mapped.
    if (rom_size != 0) map_memory_windows();

    // These derive the bus, IRQ, track, motor and stepper state from the restored fields and VIAs,
    // so they run after all of them are in place.
    apply_iec_inputs();
    update_irq_line();
    update_bus_lines(0);
    sync_active_track();
    update_motor_from_via();
    update_stepper_from_via();
    cpu->set_so_line(false);

    // A stream failure anywhere in the payload is reported as corruption here.
    if (!in.good()) return corrupt();
    return true;
}
