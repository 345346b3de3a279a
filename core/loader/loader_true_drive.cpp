// Loads on a true drive, whose own DOS must deliver the program over the
// bus: the LOAD and start commands a user would type, the shortcut that
// injects a file the ROM has asked for, and DOS commands sent straight to
// the drive.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/drive_soft_backend.h"
#include "core/drive/gcr_sector_index.h"
#include "core/drive/iec_bus.h"
#include "core/loader/loader.h"
#include "core/loader/loader_basic_pointers.h"
#include "core/loader/loader_directory.h"
#include "core/loader/loader_fake_load.h"
#include "core/loader/loader_kernal_load.h"
#include "core/machine/memory.h"

namespace {

using namespace loader_basic;

constexpr uint8_t kFirstDiskDevice = 8;

constexpr uint8_t kTokenLoad = 0x93;
constexpr uint16_t kHighestLowLoad = 0x0800;
// A line link past the first line's end at $0801: a stub saved from below
// BASIC that still carries BASIC's own links.
constexpr uint16_t kHighestLinkOfNoStub = 0x0804;
constexpr uint8_t kMaxLineNumberHigh = 0x9F;
// Only the start of a file is searched for a stub's LOAD and what follows it.
constexpr size_t kStubWindow = 134;
constexpr size_t kStubTextStart = 6;
constexpr size_t kMinStubFile = 10;
constexpr size_t kMinNameRunFile = 12;
constexpr size_t kMaxNameRun = 16;

uint16_t word_at(const std::vector<uint8_t>& p, size_t index) { return uint16_t(p[index] | (p[index + 1] << 8)); }

bool is_name_run_byte(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '"' || c == '\'' ||
           c == '-' || c == '.' || c == '_';
}

bool fast_loader_profile(rom_profiles::C64RomProfile profile) {
    return profile == rom_profiles::DolphinDOS || profile == rom_profiles::JiffyDOS ||
           profile == rom_profiles::MaccJiffyDOS || profile == rom_profiles::SuperCPU;
}

// After a stub's program end: a short name (the file it loaded, as the
// stub's author left it behind) and then code. The address after the name.
std::optional<uint16_t> entry_after_name_run(const std::vector<uint8_t>& p) {
    const size_t window = std::min(p.size(), kStubWindow);
    size_t i = kStubTextStart;
    bool load_token = false;
    for (; i < window && p[i] != 0; ++i) load_token = load_token || p[i] == kTokenLoad;
    if (i >= window || !load_token || i == window - 1) return std::nullopt;
    while (i < window && p[i] == 0) ++i;
    if (i >= window) return std::nullopt;
    const size_t run = i;
    while (i < window && is_name_run_byte(p[i])) ++i;
    if (i >= window || i - run > kMaxNameRun) return std::nullopt;
    return uint16_t(word_at(p, 0) + i - 2);
}

// Where machine code starts: a title run's end, else a first data word
// pointing into the file.
std::optional<uint16_t> machine_code_entry(const std::vector<uint8_t>& p) {
    if (const auto tail = loader_low_machine_tail_entry(p)) return tail;
    return loader_low_entry_pointer(p);
}

}  // namespace

std::optional<std::string> loader_low_basic_load_target(const std::vector<uint8_t>& p) {
    if (p.size() < kMinStubFile || word_at(p, 0) > kHighestLowLoad || p[3] > kMaxLineNumberHigh ||
        word_at(p, 2) <= kHighestLinkOfNoStub) {
        return std::nullopt;
    }
    const size_t window = std::min(p.size(), kStubWindow);
    const auto end = p.begin() + std::ptrdiff_t(window);
    const auto token = std::find(p.begin() + kStubTextStart, end, kTokenLoad);
    if (token == end) return std::nullopt;
    const auto open = std::find(token + 1, end, uint8_t('"'));
    if (open == end) return std::nullopt;
    const auto close = std::find(open + 1, end, uint8_t('"'));
    if (close == end) return std::nullopt;
    return std::string(open + 1, close);
}

bool Loader::queue_real_drive_load(const std::string& name, const std::vector<uint8_t>& p) {
    if (!using_real_drive()) return false;
    if (!hooks.type_text && !ensure_machine_parts()) return false;
    std::string upper = name;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }

    bool run = false;
    std::optional<uint16_t> sys;
    bool relocate_to_basic = false;
    if (p.size() >= 2) {
        const uint16_t load = word_at(p, 0);
        const bool high = load > kHighestLowLoad;
        const bool embedded = loader_prg_contains_embedded_basic_start(p);
        const bool basic = loader_prg_looks_like_basic(p) || embedded;
        const std::optional<std::string> stub = loader_low_basic_load_target(p);
        std::optional<uint16_t> after_name;
        if (p.size() >= kMinNameRunFile && !high && stub) after_name = entry_after_name_run(p);

        // A stub that loads its own file is started by RUN; one that loads
        // another file hands over to the code behind its name.
        const auto compare_names = [&] {
            if (loader_normalize_directory_name(*stub) == loader_normalize_directory_name(name)) run = true;
            else sys = after_name;
        };
        const auto machine_code_rule = [&] {
            sys = machine_code_entry(p);
            if (!sys && load != 0) sys = load;
        };
        if (basic && !embedded && !high) {
            if (!stub) {
                // BASIC text below $0801 with no sign of code behind it is
                // started by RUN after the KERNAL relocated it: a SYS to its
                // load address would run its line links.
                sys = machine_code_entry(p);
                run = !sys;
            } else if (!after_name) {
                run = true;
            } else {
                compare_names();
            }
        } else if (basic) {
            if (stub && after_name) compare_names();
            else run = true;
        } else {
            machine_code_rule();
        }
        relocate_to_basic = run && !embedded && load <= kHighestLowLoad;
    }

    std::vector<std::string> lines{"LOAD\"" + upper + "\"" + (relocate_to_basic ? ",8" : ",8,1") + "\n"};
    if (run) lines.push_back("RUN\n");
    else if (sys) lines.push_back("SYS" + std::to_string(*sys) + "\n");
    if (hooks.type_text) {
        if (hooks.before_typing) hooks.before_typing();
        for (const std::string& line : lines) hooks.type_text(line);
        return true;
    }
    for (const std::string& line : lines) {
        if (!queue_basic_command(line)) return false;
    }
    return true;
}

int Loader::handle_fast_host_real_drive_load(bool force) {
    if (!ensure_machine_parts() || !using_real_drive()) return 0;
    Memory& m = *memory;
    const rom_profiles::C64RomProfile profile = m.rom_profile;
    if (profile != rom_profiles::StockKernal && !fast_loader_profile(profile)) return 0;
    const uint8_t device = m.ram()[kDeviceNumber];
    const uint8_t secondary = m.ram()[kSecondaryAddress];
    const std::string name = m.current_iec_filename_request();
    if (name.empty()) return 0;
    Drive15xx* drive = disk_drive_at_number(device);
    if (drive == nullptr) return 0;

    // A fast loader's own transfer is left to it unless it cannot talk to
    // this drive (DolphinDOS needs its parallel cable, which a 1541 alone
    // or a second device rules out) or the disk is a raw image.
    if (fast_loader_profile(profile) && device == kFirstDiskDevice) {
        const IecBus* bus = serial_bus();
        const bool dolphin_cannot =
            profile == rom_profiles::DolphinDOS &&
            ((bus != nullptr && bus->attached_device_count() > 1) || drive->model == DriveModel::D1541);
        const bool raw_disk = drive->sector_index != nullptr && drive->sector_index->sector_count > 0;
        if (!force && !dolphin_cannot && !raw_disk) return 0;
    }
    if (!drive->disk_mounted || !drive->d64) return 0;

    if (name.starts_with('$')) {
        if (profile == rom_profiles::StockKernal) return 0;
        // Drive 1 is the drive's to refuse.
        const drive_directory::ListingRequest listing = drive_directory::parse_listing_request(name);
        if (listing.drive != 0) return 0;
        uint16_t end = 0;
        if (!write_basic_directory_program(memory, *drive->d64, &end, listing)) return 3;
        write_loaded_word_no_io_coherent(memory, kLoadStartPointer, kBasicStart);
        write_loaded_word_no_io_coherent(memory, kLoadEndPointer, end);
        boot_loaded = true;
        return 1;
    }

    const DosFileName request = parse_dos_file_name(name);
    bool on_directory_chain = false;
    std::optional<std::vector<uint8_t>> file;
    if (request.drive == 0) {
        file = loader_resolve_file_request(*drive->d64, request.name, &on_directory_chain, D64Image::NameForm::Stored);
    }
    // The stock DOS loads what its directory lists; only raw-disk boot chains
    // need the shortcut.
    if (file && profile == rom_profiles::StockKernal) return 0;
    if (!file) file = loader_resolve_raw_boot_chain_request(*drive, name, false);
    if (!file) return 0;
    if (file->size() <= 2) return 3;
    std::optional<uint16_t> load_address;
    if (on_directory_chain && secondary != kAbsoluteLoad && secondary != kAbsoluteLoadAlt &&
        word_at(*file, 0) <= kHighestLowLoad) {
        load_address = std::max(m.read_word_no_io(kBasicTextPointer), kBasicStart);
    }
    if (!inject_prg_for_kernal_load(memory, *file, load_address)) return 3;
    boot_loaded = true;
    return 1;
}

bool Loader::execute_fast_host_real_drive_command(const std::string& command) {
    if (!ensure_machine_parts()) return false;
    if (!using_real_drive() || command.empty() || !fast_loader_profile(memory->rom_profile)) return false;
    const uint8_t device = selected_fast_host_device_number();
    Drive15xx* drive = disk_drive_at_number(device);
    if (drive == nullptr || !drive->execute_host_dos_command_direct(command)) return false;
    memory->write_byte_no_io(kDeviceNumber, device);
    return true;
}
