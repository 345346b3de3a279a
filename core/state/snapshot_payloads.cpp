// The chunk payloads of the saved-state stream: runtime configuration
// ("CFG0"), attached media ("MED0"), drive states ("DRV0") and the SuperCPU
// ("SCP0"), and how stored media paths are written and found again.
#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "core/chips/sid.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/drive/datasette.h"
#include "core/drive/iec_bus.h"
#include "core/drive/tapecart.h"
#include "core/loader/archive_helper.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/cartridge.h"
#include "core/machine/memory.h"
#include "core/state/paged_state.h"
#include "core/state/snapshot.h"
#include "core/common/snapshot_bytes.h"
#include "core/common/snapshot_file_check.h"
#include "core/state/snapshot_devices.h"
#include "core/state/snapshot_internal.h"

namespace fs = std::filesystem;
using snapshot_bytes::ByteReader;
using snapshot_bytes::put_string;
using snapshot_bytes::put_u16;
using snapshot_bytes::put_u32;
using snapshot_bytes::put_u8;

namespace {

// Written as the first field of every "CFG0" payload; the parser accepts versions 1 to 3 and reads
// more fields for each higher version.
constexpr uint16_t kConfigVersion = 3;
// The media parser accepts this exact version and no other.
constexpr uint16_t kMediaVersion = 1;
// The drive parser accepts this exact version and no other.
constexpr uint16_t kDriveVersion = 1;

// Only 1 and 2 pass through; any other byte, such as 5, is stored and applied as 0, so a stray
// value still names a valid model.
uint8_t model_byte(uint8_t model) { return model == 1 || model == 2 ? model : 0; }

// An empty slot writes model 0.
uint8_t sid_model(const Sid* sid) { return sid ? model_byte(uint8_t(sid->getChipModel())) : 0; }

// Any nonzero byte reads as true. When the reader has no byte left, this returns false and leaves
// `out` as it was.
bool read_bool(ByteReader& in, bool& out) {
    uint8_t b = 0;
    if (!in.u8(b)) return false;
    out = b != 0;
    return true;
}

// The layout matches the build loop: one present byte, then the base address (u16) and the model
// byte only when present. An absent SID therefore takes one byte.
bool read_extra_sid(ByteReader& in, ConfigPayload::ExtraSid& sid) {
    if (!read_bool(in, sid.present)) return false;
    if (!sid.present) return true;
    uint8_t model = 0;
    if (!in.u16(sid.base) || !in.u8(model)) return false;
    sid.model = model_byte(model);
    return true;
}

// Stores the path and notes the file as one of this process's own media. A
// copy the loader unpacked from an archive is stored as the member's path
// inside the archive: the copy goes with the run, the archive stays.
bool put_media_path(std::vector<uint8_t>& out, const std::string& path, const Loader* loader) {
    // An empty path is written as the empty string and recorded nowhere.
    if (path.empty()) return put_string(out, path);
    // A file the loader unpacked is stored by its archive member path, and the archive part of
    // that path is remembered. The unpacked copy itself is neither stored nor remembered.
    if (const std::string member = loader ? loader->unpacked_origin(path) : std::string(); !member.empty()) {
        snapshot_media::remember_opened_file(ArchiveHelper::split_path(member).first);
        return put_string(out, member);
    }
    snapshot_media::remember_opened_file(path);
    // Stored in canonical form when that can be worked out. The raw path is remembered, and
    // `remember_opened_file` canonicalizes it in turn.
    return put_string(out, normalize_path_for_snapshot(path));
}

// ---- media trust ----

struct MediaTrust {
    // Folder whose contents `may_open` accepts. It is set by `set_documents_root`.
    std::string documents_root;
    // Canonical paths of files this process has stored in a state. `may_open` accepts them
    // wherever they lie.
    std::set<std::string> opened;
    // The files the last media payload applied was opened from.
    std::vector<std::string> last_load;
};

// One instance per process, built on first use and shared by every function below.
MediaTrust& media_trust() {
    static MediaTrust trust;
    return trust;
}

// Makes the path absolute, then resolves it with `weakly_canonical`, which allows the tail not to
// exist. Any filesystem error gives an empty path, which every caller treats as "unknown".
fs::path canonical_form(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return {};
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? fs::path() : canonical;
}

// Compares whole path components, not text. For a root of /data/st, the file /data/st/a.d64 is
// inside it. The file /data/stx/a.d64 is not, and neither is /data/st itself, because `f` then
// reaches the end.
bool is_inside(const fs::path& file, const std::string& folder) {
    if (folder.empty() || file.empty()) return false;
    const fs::path root = canonical_form(folder);
    if (root.empty()) return false;
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (r->empty()) continue;  // the trailing separator of a folder
        if (f == file.end() || *f != *r) return false;
    }
    // At least one component must follow the root, so a folder is never inside itself.
    return f != file.end();
}

}  // namespace

// ---- CFG0 ---------------------------------------------------------------------

bool parse_config_payload(const std::vector<uint8_t>& payload, ConfigPayload& out) {
    // Reads into a local copy, so `out` changes only when the whole payload parses.
    ByteReader in(payload);
    ConfigPayload c;
    // Versions outside 1 to 3 are refused before any other byte is read.
    if (!in.u16(c.version) || c.version < 1 || c.version > 3) return false;
    uint32_t pan_bits = 0;
    // The field order must match `build_config_payload`. The pan width travels as the raw bit
    // pattern of the float, in a u32.
    if (!read_bool(in, c.warp) || !read_bool(in, c.warp_audio) || !read_bool(in, c.stereo) || !in.u32(pan_bits) ||
        !read_bool(in, c.sid_engine) || !in.u8(c.sid1_model) || !read_extra_sid(in, c.sid2) ||
        !read_extra_sid(in, c.sid3))
        return false;
    // Bit-for-bit, so the exact float value written comes back.
    c.pan_width = std::bit_cast<float>(pan_bits);
    c.sid1_model = model_byte(c.sid1_model);
    // Version 2 added, in this order: ROM profile, NTSC flag, two port mapping bytes and the
    // primary port.
    if (c.version >= 2) {
        uint8_t port1 = 0, port2 = 0;
        if (!in.u8(c.rom_profile) || !read_bool(in, c.ntsc) || !in.u8(port1) || !in.u8(port2) ||
            !in.u8(c.primary_port))
            return false;
        c.port1_mapping = port1;
        c.port2_mapping = port2;
    }
    // Version 3 added four SuperCPU flags after the version 2 fields.
    if (c.version == 3) {
        if (!read_bool(in, c.supercpu_on) || !read_bool(in, c.supercpu_fast) || !read_bool(in, c.supercpu_accurate) ||
            !read_bool(in, c.supercpu_firmware_loaded))
            return false;
    }
    // Every version ends with this flag. `build_config_payload` always writes 0, so only older
    // writers add the bytes below.
    if (!read_bool(in, c.has_extension)) return false;
    if (c.has_extension) {
        // Bytes only older writers filled; what is not applied is skipped.
        std::string ignored;
        // The version 1 extension carries the NTSC flag and the port mappings that later versions
        // keep in the main body, plus the palette. The other bytes and the string are read past.
        if (c.version == 1) {
            uint8_t port1 = 0, port2 = 0;
            if (!in.skip(1) || !read_bool(in, c.ntsc) || !in.skip(1) || !in.u8(c.palette) || !in.skip(1) ||
                !snapshot_bytes::read_length_prefixed_string(in, ignored) || !in.u8(port1) || !in.skip(3) ||
                !in.u8(port2) || !in.skip(3))
                return false;
            c.port1_mapping = port1;
            c.port2_mapping = port2;
        } else if (!in.skip(2) || !in.u8(c.palette) || !in.skip(1) ||
                   !snapshot_bytes::read_length_prefixed_string(in, ignored) || !in.skip(6)) {
            return false;
        }
    }
    // Reached only when every read succeeded.
    out = c;
    return true;
}

// Values of 8 and above map to the stock KERNAL profile; smaller values pass unchanged.
uint8_t config_payload_profile(const ConfigPayload& config) {
    return config.rom_profile >= 8 ? uint8_t(rom_profiles::StockKernal) : config.rom_profile;
}

// Always writes the version 3 layout. Its order must match `parse_config_payload`: flags, pan
// bits, SID engine and models, ROM profile, video, ports, SuperCPU, extension flag.
bool build_config_payload(C64* machine, std::vector<uint8_t>& out) {
    out.clear();
    if (!machine) return false;
    const C64& m = *machine;
    put_u16(out, kConfigVersion);
    put_u8(out, m.warp_mode ? 1 : 0);
    put_u8(out, m.warp_audio_enabled ? 1 : 0);
    put_u8(out, m.stereo_output ? 1 : 0);
    put_u32(out, std::bit_cast<uint32_t>(m.voice_pan_width));
    put_u8(out, m.use_newsid ? 1 : 0);
    put_u8(out, sid_model(m.sid_slots[0].get()));
    // Slots 1 and 2 pair with `sid_base_addresses[0]` and `[1]`; each writes only its present byte
    // when empty.
    for (size_t slot = 1; slot <= 2; ++slot) {
        const Sid* sid = m.sid_slots[slot].get();
        put_u8(out, sid ? 1 : 0);
        if (!sid) continue;
        put_u16(out, m.sid_base_addresses[slot - 1]);
        put_u8(out, sid_model(sid));
    }
    put_u8(out, uint8_t(m.rom_profile));
    // Written as 1 only when a VIC exists and runs NTSC; a missing VIC is written as PAL.
    put_u8(out, m.vic && m.vic->standard == Vic::NTSC ? 1 : 0);
    put_u8(out, uint8_t(m.snapshot_control_port_mapping(0)));
    put_u8(out, uint8_t(m.snapshot_control_port_mapping(1)));
    put_u8(out, uint8_t(m.snapshot_primary_joystick_port));
    // The "SuperCPU on" byte is whether the processor runs the 65816 backend, not a stored
    // setting.
    const bool native = m.cpu && m.cpu->is_65816_backend();
    put_u8(out, native ? 1 : 0);
    // Fast only when the machine flag is set and the processor, if there is one, agrees.
    put_u8(out, m.supercpu_fast_mode && (!m.cpu || m.cpu->supercpu_fast_mode()) ? 1 : 0);
    put_u8(out, m.supercpu_accurate_timing ? 1 : 0);
    put_u8(out, m.supercpu_firmware_loaded ? 1 : 0);
    // No extension bytes follow, so readers of this payload never take the version 1 extension
    // path.
    put_u8(out, 0);  // no extension
    return true;
}

// Settings are applied in order: sound, SIDs, ROM profile and video, SuperCPU, then warp. An early
// failure returns with the settings before it already applied, and warp unchanged.
bool apply_config_payload(C64* machine, const std::vector<uint8_t>& payload, bool allow_rom_fallback,
                          const StateBodies* bodies) {
    ConfigPayload c;
    if (!machine || !parse_config_payload(payload, c)) return false;
    C64& m = *machine;

    m.set_warp_audio_enabled(c.warp_audio);
    m.set_stereo_output(c.stereo);
    m.set_voice_pan_width(c.pan_width);
    // The engine is switched only when it differs, so a matching state leaves the running engine
    // alone.
    if (c.sid_engine != m.use_newsid) m.set_sid_engine(c.sid_engine);
    if (m.sid_slots[0]) m.sid_slots[0]->setChipModel(Sid::ChipModel(c.sid1_model));
    // Absent extra SIDs are switched off, so the machine ends up with exactly the SIDs the state
    // names.
    if (c.sid2.present) m.enable_sid2(c.sid2.base, Sid::ChipModel(c.sid2.model));
    else m.disable_sid2();
    if (c.sid3.present) m.enable_sid3(c.sid3.base, Sid::ChipModel(c.sid3.model));
    else m.disable_sid3();

    // The profile is reloaded only when it differs from the machine's or the memory's current one.
    // If its ROM files are missing, the current ROMs stay only when `allow_rom_fallback` allows
    // it; otherwise the apply fails.
    if (c.version >= 2) {
        const auto profile = rom_profiles::C64RomProfile(config_payload_profile(c));
        const bool same = m.memory && profile == m.rom_profile && profile == m.memory->rom_profile;
        if (!same) {
            if (rom_profiles::rom_profile_assets_available(profile, Memory::rom_base_path(),
                                                           Memory::dolphindos_rom_base_path(),
                                                           Memory::jiffydos_rom_base_path(),
                                                           Memory::maccjiffydos_rom_base_path())) {
                if (!m.restore_rom_profile_for_snapshot(profile)) return false;
            } else if (!allow_rom_fallback) {
                return false;
            }
        }
        m.set_snapshot_control_port_mapping(0, c.port1_mapping);
        m.set_snapshot_control_port_mapping(1, c.port2_mapping);
        // A primary port byte other than 0 or 1 leaves the current choice unchanged.
        if (c.primary_port <= 1) m.set_snapshot_primary_joystick_port(c.primary_port);
        // A failed video switch fails the apply. The ROM and port changes above remain.
        if (!m.set_video_standard(c.ntsc ? Vic::NTSC : Vic::PAL)) return false;
    }
    // With held firmware, the restore is told not to load a firmware file, and the held copy is
    // put in afterwards. Without bodies, the flag from the state decides whether a file is read.
    if (c.version == 3) {
        // A state kept in memory puts its own firmware back; no file is read.
        const SuperCpuFirmware* held = bodies && c.supercpu_on && c.supercpu_firmware_loaded
                                           ? bodies->supercpu_firmware.get()
                                           : nullptr;
        if (!m.restore_supercpu_for_snapshot(c.supercpu_on, c.supercpu_fast, c.supercpu_accurate,
                                             c.supercpu_firmware_loaded && !held, allow_rom_fallback))
            return false;
        if (held) m.take_supercpu_firmware(*held);
    }
    // Reached only when every step above succeeded.
    m.set_warp_mode(c.warp);

    // For a version 1 state, the ports and video come from here. The primary port is derived: a
    // port 1 mapping of 0 makes port 1 primary, any other value port 0. For example, mapping 2
    // gives primary 0.
    if (c.has_extension) {
        if (c.version == 1) {
            m.set_snapshot_control_port_mapping(0, c.port1_mapping);
            m.set_snapshot_control_port_mapping(1, c.port2_mapping);
            m.set_snapshot_primary_joystick_port(c.port1_mapping == 0 ? 1 : 0);
            if (!m.set_video_standard(c.ntsc ? Vic::NTSC : Vic::PAL)) return false;
        }
        // Palette numbers of 8 and above fall back to palette 0.
        if (m.vic) m.vic->set_palette(c.palette >= 8 ? 0 : c.palette);
    }
    return true;
}

// ---- MED0 -------------------------------------------------------------------

bool build_media_payload(C64* machine, std::vector<uint8_t>& out, StateBodies* bodies) {
    // The layout `parse_media_payload` reads: version, then cartridge flag, path and state block,
    // then tape flag, path and block, then tapecart flag and path (no block), then a u16 drive
    // count with slot and path pairs.
    out.clear();
    if (!machine) return false;
    C64& m = *machine;
    Loader* loader = m.loader;
    put_u16(out, kMediaVersion);

    Cartridge* cartridge = loader ? loader->cartridge : nullptr;
    // A cartridge with no path counts as absent, so the parser's rule that a present medium names
    // a file holds.
    const bool cart_present = cartridge && cartridge->loaded && !cartridge->path.empty();
    put_u8(out, cart_present ? 1 : 0);
    // An absent medium still writes an empty path and an empty block, so the reader always finds
    // every field.
    if (!put_media_path(out, cart_present ? cartridge->path : std::string(), loader)) return false;
    std::vector<uint8_t> block;
    // A state kept in memory holds the images by reference.
    if (cart_present && bodies) bodies->cartridge = cartridge->held_image();
    if (cart_present &&
        !snapshot_bytes::stream_bytes(
            block, [&](std::ostream& s) { return snapshot_devices::save_cartridge_state(*cartridge, s); }))
        return false;
    // Written even when empty, so the parser always has a length to read.
    if (!snapshot_bytes::put_block(out, block)) return false;

    const bool tape = loader && loader->tape_mounted;
    put_u8(out, tape ? 1 : 0);
    if (!put_media_path(out, tape ? loader->tape_path : std::string(), loader)) return false;
    block.clear();
    // A state kept in memory holds the pulse list by reference.
    if (tape && m.datasette && bodies) {
        bodies->tape_pulses = m.datasette->pulses.share();
        if (!snapshot_bytes::stream_bytes(block, [&](std::ostream& s) { return m.datasette->save_state_without_pulses(s); }))
            return false;
    } else if (tape && m.datasette &&
               !snapshot_bytes::stream_bytes(block, [&](std::ostream& s) { return m.datasette->save_state(s); })) {
        return false;
    }
    if (!snapshot_bytes::put_block(out, block)) return false;

    // The tapecart has a path but no runtime state block.
    const std::string tapecart = m.tapecart ? snapshot_devices::tapecart_image_path(*m.tapecart) : std::string();
    if (!tapecart.empty() && bodies) bodies->tapecart = m.tapecart->held_image();
    put_u8(out, tapecart.empty() ? 0 : 1);
    if (!put_media_path(out, tapecart, loader)) return false;

    // Only slots holding a drive with a mounted image are listed. Slots are capped at UINT16_MAX
    // so each fits its u16 field.
    std::vector<std::pair<uint16_t, std::string>> drives;
    if (m.iec_bus) {
        for (size_t slot = 0; slot < m.iec_bus->devices.size() && slot <= UINT16_MAX; ++slot) {
            Drive15xx* drive = snapshot_devices::drive_in_slot(*m.iec_bus, slot);
            if (!drive) continue;
            std::string path = snapshot_devices::drive_image_path(*drive);
            if (!path.empty()) drives.emplace_back(uint16_t(slot), std::move(path));
        }
    }
    // Each listed slot is written with its path; an empty drive never appears, and the parser
    // rejects empty drive paths.
    put_u16(out, uint16_t(drives.size()));
    for (const auto& [slot, path] : drives) {
        put_u16(out, slot);
        if (!put_media_path(out, path, loader)) return false;
    }
    return true;
}

namespace {

// The parsed form of a "MED0" payload, field for field in stream order.
struct MediaPayload {
    bool cartridge = false;
    std::string cartridge_path;
    std::vector<uint8_t> cartridge_state;
    bool tape = false;
    std::string tape_path;
    std::vector<uint8_t> datasette_state;
    bool tapecart = false;
    std::string tapecart_path;
    std::vector<DriveMediaPath> drives;
};

// Each failure sets `error` to name the group that broke. Fields parsed before the failure stay in
// `p`.
bool parse_media_payload(const std::vector<uint8_t>& payload, MediaPayload& p, std::string& error) {
    ByteReader in(payload);
    uint16_t version = 0;
    if (!in.u16(version) || version != kMediaVersion) {
        error = "unsupported media payload version";
        return false;
    }
    // Reads one medium: a present byte, a path, and, when `state` is given, a u32 length followed
    // by that many bytes. A present medium with an empty path is refused.
    auto group = [&](bool& present, std::string& path, std::vector<uint8_t>* state, const char* where,
                     const char* where_state) {
        uint32_t length = 0;
        // The writer names the file of every medium it marks present.
        if (!read_bool(in, present) || !snapshot_bytes::read_length_prefixed_string(in, path) ||
            (present && path.empty()) || (state && !in.u32(length))) {
            error = where;
            return false;
        }
        if (state && !in.bytes(length, *state)) {
            error = where_state;
            return false;
        }
        return true;
    };
    if (!group(p.cartridge, p.cartridge_path, &p.cartridge_state, "corrupt media payload (cartridge)",
               "corrupt media payload (cartridge state)") ||
        !group(p.tape, p.tape_path, &p.datasette_state, "corrupt media payload (datasette)",
               "corrupt media payload (datasette state)") ||
        !group(p.tapecart, p.tapecart_path, nullptr, "corrupt media payload (tapecart)", ""))
        return false;
    // Drive entries follow the three media groups. Each needs a slot and a non-empty path.
    uint16_t count = 0;
    if (!in.u16(count)) {
        error = "corrupt media payload (drive count)";
        return false;
    }
    for (uint16_t i = 0; i < count; ++i) {
        DriveMediaPath entry;
        if (!in.u16(entry.slot) || !snapshot_bytes::read_length_prefixed_string(in, entry.path) ||
            entry.path.empty()) {
            error = "corrupt media payload (drive path)";
            return false;
        }
        p.drives.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

// Every medium is brought in line with the payload: loaded, left empty or cleared. Files that
// cannot be found or may not be opened are gathered, so the other media still load. The apply then
// fails with one message listing them all.
bool apply_media_payload(C64* machine, const std::vector<uint8_t>& payload, std::string* error,
                         const StateBodies* bodies) {
    auto failed = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    if (!machine) return failed("failed to restore media configuration");
    MediaPayload p;
    std::string parse_error;
    if (!parse_media_payload(payload, p, parse_error)) return failed(parse_error);
    C64& m = *machine;
    Loader* loader = m.loader;
    // Cleared first, so it lists only the files this payload loaded.
    media_trust().last_load.clear();
    std::vector<std::string> missing;
    // Files that exist but lie where a state may not name a file.
    std::vector<std::string> outside;
    // The path a stored one is opened under; empty (with the item listed as
    // missing or outside) when it is not found or not trusted.
    const auto resolve = [&](const std::string& stored, const std::string& item) {
        // Splits off an archive. For a member, the archive is resolved, and the part of the stored
        // path after the archive is appended to the resolved archive's path to unpack the member.
        bool refused = false;
        std::string path;
        const std::string archive = ArchiveHelper::split_path(stored).first;
        std::string found;
        if (archive != stored) {
            // A member of an archive: the archive is found and trusted as
            // any medium is, and the member unpacked into the private folder.
            found = resolve_path_for_snapshot_load(archive, &refused);
            if (!found.empty() && loader) path = loader->copy_of_member(found + stored.substr(archive.size()));
        } else {
            path = found = resolve_path_for_snapshot_load(stored, &refused);
        }
        // A refused file is listed under `outside` as the item prefix plus the stored path.
        if (refused) outside.push_back(item + stored);
        // Records the file that was found, which is the archive for a member, not the unpacked
        // copy.
        if (!path.empty()) media_trust().last_load.push_back(found);
        return path;
    };
    // The outside entry and this item have the same text, so a refused file is reported once,
    // under `outside`, not again as missing.
    const auto note_missing = [&](const std::string& item) {
        if (std::find(outside.begin(), outside.end(), item) == outside.end()) missing.push_back(item);
    };

    // A held image comes first; only when none is taken is the file loaded. The state block is
    // applied only once an image is in.
    Cartridge* cartridge = loader ? loader->cartridge : nullptr;
    if (p.cartridge) {
        const std::string path = resolve(p.cartridge_path, "cartridge: ");
        // A state kept in memory puts its own image back; no file is read.
        const bool held = cartridge && bodies && bodies->cartridge &&
                          cartridge->take_held_image(bodies->cartridge, path.empty() ? p.cartridge_path : path);
        if (!held && (!cartridge || path.empty() || !cartridge->load(path))) {
            note_missing("cartridge: " + p.cartridge_path);
        } else if (!p.cartridge_state.empty()) {
            snapshot_bytes::MemoryInputStream block(p.cartridge_state);
            if (!snapshot_devices::load_cartridge_state(*cartridge, block))
                return failed("failed to restore cartridge runtime state");
        }
    } else if (cartridge && cartridge->loaded) {
        // The boot jumper is a setting of the port, not of the image.
        const bool jumper = cartridge->easyflash.jumper;
        // `clear()` would drop the jumper, so it is saved before and put back after.
        cartridge->clear();
        cartridge->easyflash.jumper = jumper;
    }

    // A tapecart gets no state block. A tapecart the state does not list is brought up idle.
    if (p.tapecart) {
        const std::string path = resolve(p.tapecart_path, "tapecart: ");
        std::string ignored;
        const bool held = m.tapecart && bodies && bodies->tapecart &&
                          m.tapecart->take_held_image(bodies->tapecart, path.empty() ? p.tapecart_path : path);
        if (!held && (!m.tapecart || path.empty() || !snapshot_devices::load_tapecart_image(*m.tapecart, path, &ignored)))
            note_missing("tapecart: " + p.tapecart_path);
    } else if (m.tapecart) {
        snapshot_devices::tapecart_come_up_idle(*m.tapecart);
    }

    // Bodies present with a non-empty block means the block was written without pulses, as
    // `build_media_payload` does when given bodies.
    const bool pulses_held = bodies && !p.datasette_state.empty();
    if (p.tape && pulses_held) {
        // A state kept in memory holds the tape's pulses: the deck takes them
        // back and no file is read. As an attach does, the loader's tape
        // start begins afresh.
        snapshot_bytes::MemoryInputStream block(p.datasette_state);
        if (!loader || !m.datasette) return failed("datasette device unavailable");
        if (!m.datasette->load_state(block, bodies->tape_pulses ? bodies->tape_pulses
                                                               : std::make_shared<const std::vector<uint32_t>>()))
            return failed("failed to restore datasette runtime state");
        loader->tape_mounted = true;
        // The tape path here only names the tape. The resolved path is used when it is found and
        // may be opened; otherwise the stored text is kept. Neither is added to `last_load`.
        const std::string resolved = resolve_path_for_snapshot_load(p.tape_path);
        loader->tape_path = resolved.empty() ? p.tape_path : resolved;
        // Resets the loader's tape start, as a fresh attach does.
        loader->tape_autostart = {};
    } else if (p.tape) {
        const std::string path = resolve(p.tape_path, "datasette tape: ");
        // The state block is loaded only after the attach, so it applies to the attached tape.
        if (!loader || path.empty() || !loader->attach_tap(path)) {
            note_missing("datasette tape: " + p.tape_path);
        } else if (!p.datasette_state.empty()) {
            if (!m.datasette) {
                // A missing deck is reported among the missing media rather than failing the apply
                // at once.
                missing.push_back("datasette device unavailable");
            } else {
                snapshot_bytes::MemoryInputStream block(p.datasette_state);
                if (!m.datasette->load_state(block)) return failed("failed to restore datasette runtime state");
            }
        }
    } else if (loader) {
        // A state without a tape leaves no tape mounted.
        loader->detach_tap();
    }

    // A drive holding an image in a slot the payload does not list is ejected, so the drives end
    // up as the state left them.
    if (m.iec_bus) {
        IecBus& bus = *m.iec_bus;
        for (size_t slot = 0; slot < bus.devices.size(); ++slot) {
            const bool listed = std::any_of(p.drives.begin(), p.drives.end(),
                                            [&](const DriveMediaPath& d) { return d.slot == slot; });
            Drive15xx* drive = snapshot_devices::drive_in_slot(bus, slot);
            if (!listed && drive && !snapshot_devices::drive_image_path(*drive).empty())
                snapshot_devices::drive_eject_image(*drive);
        }
    }
    // A slot beyond the bus, a missing drive or a failed mount is reported as missing media.
    for (const DriveMediaPath& entry : p.drives) {
        Drive15xx* drive = m.iec_bus && entry.slot < m.iec_bus->devices.size()
                               ? snapshot_devices::drive_in_slot(*m.iec_bus, entry.slot)
                               : nullptr;
        const std::string item = "drive[" + std::to_string(entry.slot) + "]: ";
        const std::string path = entry.path.empty() ? std::string() : resolve(entry.path, item);
        if (!drive || path.empty() || !snapshot_devices::drive_mount_image(*drive, path)) note_missing(item + entry.path);
    }
    // The loader serves drive 8's disk from its own copy: it takes the disk
    // the state put in (or none).
    if (loader) loader->follow_primary_drive_disk();

    // A cartridge that came or went changes the lines the map banks by.
    if (m.memory) m.memory->update_memory_banks_from_port();

    // On failure, the media that did load stay in place, and the text lists the missing files,
    // then the refused ones.
    if (missing.empty() && outside.empty()) return true;
    std::string text;
    // Each non-empty group becomes its heading followed by one "- item" line per entry; groups are
    // separated by a newline.
    const auto list = [&](const char* heading, const std::vector<std::string>& items) {
        if (items.empty()) return;
        if (!text.empty()) text += "\n";
        text += heading;
        for (const std::string& item : items) text += "\n- " + item;
    };
    list("missing required media:", missing);
    list("media outside the folders a state may name (the data folder and the state's own):", outside);
    return failed(text);
}

// ---- DRV0 ---------------------------------------------------------------------

bool parse_drive_payload(const std::vector<uint8_t>& payload, std::vector<DrivePayloadEntry>& out) {
    // Layout: version, u16 count, then for each entry a slot, a u32 length and that many bytes.
    // `out` is replaced only when every entry reads.
    ByteReader in(payload);
    uint16_t version = 0, count = 0;
    if (!in.u16(version) || version != kDriveVersion || !in.u16(count)) return false;
    std::vector<DrivePayloadEntry> entries;
    for (uint16_t i = 0; i < count; ++i) {
        DrivePayloadEntry e;
        uint32_t length = 0;
        if (!in.u16(e.slot) || !in.u32(length) || !in.bytes(length, e.block)) return false;
        entries.push_back(std::move(e));
    }
    out = std::move(entries);
    return true;
}

// Every block is saved before anything is written, so a failed drive save returns with `out` still
// empty.
bool build_drive_payload(C64* machine, std::vector<uint8_t>& out) {
    out.clear();
    if (!machine) return false;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint16_t> slots;
    if (IecBus* bus = machine->iec_bus) {
        // Slots without a drive are skipped; their absence on load leaves those slots as they are.
        for (size_t slot = 0; slot < bus->devices.size() && slot <= UINT16_MAX; ++slot) {
            Drive15xx* drive = snapshot_devices::drive_in_slot(*bus, slot);
            if (!drive) continue;
            std::vector<uint8_t> block;
            const auto save = [&](std::ostream& s) { return snapshot_devices::drive_save_state(*drive, s); };
            if (!snapshot_bytes::stream_bytes(block, save))
                return false;
            slots.push_back(uint16_t(slot));
            blocks.push_back(std::move(block));
        }
    }
    put_u16(out, kDriveVersion);
    put_u16(out, uint16_t(blocks.size()));
    for (size_t i = 0; i < blocks.size(); ++i) {
        put_u16(out, slots[i]);
        if (!snapshot_bytes::put_block(out, blocks[i])) return false;
    }
    return true;
}

// The version is checked first, so an unknown version gets its own message rather than "corrupt".
bool apply_drive_payload(C64* machine, const std::vector<uint8_t>& payload, bool allow_rom_fallback,
                         std::string* error) {
    auto failed = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    ByteReader head(payload);
    uint16_t version = 0;
    if (!head.u16(version) || version != kDriveVersion) return failed("unsupported drive snapshot payload version");
    std::vector<DrivePayloadEntry> entries;
    if (!parse_drive_payload(payload, entries)) return failed("corrupt drive snapshot payload");
    if (!machine) return failed("failed to restore drive/device state");
    // Entries are applied in order. Entries whose slot has no drive are skipped, and a failure
    // returns with the drives before it already restored.
    for (const DrivePayloadEntry& entry : entries) {
        IecBus* bus = machine->iec_bus;
        Drive15xx* drive =
            bus && entry.slot < bus->devices.size() ? snapshot_devices::drive_in_slot(*bus, entry.slot) : nullptr;
        if (!drive) continue;
        snapshot_bytes::MemoryInputStream block(entry.block);
        std::string drive_error;
        if (snapshot_devices::drive_load_state(*drive, block, allow_rom_fallback, &drive_error)) continue;
        // A first-version block the drive no longer takes starts the drive afresh.
        const bool first_version = entry.block.size() > 9 &&
                                   std::equal(kDriveStateMagic, kDriveStateMagic + 8, entry.block.begin()) &&
                                   snapshot_bytes::get_u16(entry.block.data() + 8) == 1;
        if (first_version) {
            snapshot_devices::drive_reset(*drive);
            continue;
        }
        return failed(drive_error.empty() ? "failed to restore drive state at IEC slot " + std::to_string(entry.slot)
                                          : drive_error);
    }
    return true;
}

// ---- SCP0 -----------------------------------------------------------------------

bool build_supercpu_payload(C64* machine, std::vector<uint8_t>& out) {
    out.clear();
    // Without a 65816 backend the payload is empty and the call still succeeds;
    // `apply_supercpu_payload` treats an empty payload as nothing to restore.
    if (!machine || !machine->memory || !machine->cpu || !machine->cpu->is_65816_backend()) return true;
    return snapshot_bytes::stream_bytes(out, [&](std::ostream& s) { return machine->memory->save_supercpu_state(s); });
}

bool apply_supercpu_payload(C64* machine, const std::vector<uint8_t>& payload) {
    if (!machine || !machine->memory) return false;
    // An empty payload leaves the SuperCPU state as it is.
    if (payload.empty()) return true;
    snapshot_bytes::MemoryInputStream in(payload);
    return machine->memory->load_supercpu_state(in);
}

// ---- paths ------------------------------------------------------------------------

std::string normalize_path_for_snapshot(const std::string& path) {
    // Falls back to the path as given when it cannot be canonicalized.
    if (path.empty()) return path;
    const fs::path canonical = canonical_form(path);
    return canonical.empty() ? path : canonical.string();
}

// Tries the stored path first, then a file beside the state. `outside` is set when a file exists
// but `may_open` refuses it. An empty result means the file was not found or not allowed.
std::string resolve_path_for_snapshot_load(const std::string& path, bool* outside) {
    if (outside) *outside = false;
    if (path.empty()) return path;
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (exists && snapshot_media::may_open(path)) return path;
    // Beside the state: a relative path (older states stored them so) under
    // its folder, an absolute one by its file name. A state moved with its
    // media finds them there, and a copy put beside a state whose media lie
    // where it may not name them stands in for them.
    const std::string& folder = Snapshot::csf_directory;
    if (!folder.empty()) {
        // The folder and path are joined as strings with no separator added, so the folder must
        // end in one. For folder /states/, a stored /media/a.d64 becomes /states/a.d64, and a
        // stored disks/a.d64 becomes /states/disks/a.d64.
        const std::string beside = fs::path(path).is_absolute() ? folder + fs::path(path).filename().string()
                                                                : folder + path;
        if (fs::exists(beside, ec)) {
            if (snapshot_media::may_open(beside)) return beside;
            if (outside) *outside = true;
        }
    }
    // A stored path that exists but was refused marks `outside` even when nothing was found beside
    // the state.
    if (outside && exists) *outside = true;
    return {};
}

namespace snapshot_media {

void set_documents_root(const std::string& folder) { media_trust().documents_root = folder; }

const std::string& documents_root() { return media_trust().documents_root; }

// A path that cannot be canonicalized is not recorded.
void remember_opened_file(const std::string& path) {
    const fs::path canonical = canonical_form(path);
    if (!canonical.empty()) media_trust().opened.insert(canonical.string());
}

// Allowed when the canonical path was stored by this process, or lies below the documents root or
// the state folder.
bool may_open(const std::string& path) {
    const fs::path canonical = canonical_form(path);
    if (canonical.empty()) return false;
    const MediaTrust& trust = media_trust();
    return trust.opened.count(canonical.string()) != 0 || is_inside(canonical, trust.documents_root) ||
           is_inside(canonical, Snapshot::csf_directory);
}

// After this, only files inside the two folders may be opened.
void forget_opened_files() { media_trust().opened.clear(); }

const std::vector<std::string>& last_load_files() { return media_trust().last_load; }

// Lists, in order of first appearance and without repeats, the files a state's media payload names
// that lie outside the documents root and the given state folder. The opened-file set is not
// consulted. A state without a readable "MED0" chunk gives an empty list.
std::vector<std::string> files_outside(const std::vector<uint8_t>& state, const std::string& state_folder) {
    std::vector<uint8_t> chunk;
    MediaPayload p;
    std::string ignored;
    if (!find_snapshot_chunk(state, "MED0", chunk) || !parse_media_payload(chunk, p, ignored)) return {};
    std::vector<std::string> stored;
    if (p.cartridge) stored.push_back(p.cartridge_path);
    if (p.tape) stored.push_back(p.tape_path);
    if (p.tapecart) stored.push_back(p.tapecart_path);
    for (const DriveMediaPath& drive : p.drives) stored.push_back(drive.path);
    std::vector<std::string> outside;
    for (const std::string& path : stored) {
        // A member of an archive is found through its archive.
        const std::string file = ArchiveHelper::split_path(path).first;
        // A relative stored path is taken relative to `state_folder`, joined with "/".
        const fs::path canonical = canonical_form(fs::path(file).is_absolute() ? file : state_folder + "/" + file);
        if (file.empty() || canonical.empty() || is_inside(canonical, media_trust().documents_root) ||
            is_inside(canonical, state_folder))
            continue;
        if (std::find(outside.begin(), outside.end(), file) == outside.end()) outside.push_back(file);
    }
    return outside;
}

}  // namespace snapshot_media
