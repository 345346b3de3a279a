// The KERNAL LOAD trap: the file a program or a typed LOAD asks for, found on
// the drive's disk, the attached disk, a drive's host channel or the tape,
// and placed in RAM exactly where the KERNAL would have put it.
#include "core/loader/loader_kernal_load.h"

#include <algorithm>
#include <array>

#include "core/cpu/cpu.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/drive_directory.h"
#include "core/drive/drive_soft_backend.h"
#include "core/drive/filename_pattern.h"
#include "core/drive/iec_device.h"
#include "core/loader/loader.h"
#include "core/loader/loader_basic_pointers.h"
#include "core/loader/loader_directory.h"
#include "core/loader/loader_fake_load.h"
#include "core/machine/memory.h"

namespace {

using namespace loader_basic;

constexpr uint8_t kTapeDevice = 1;
constexpr uint8_t kFirstDiskDevice = 8;
// Files loading below $0200 (zero page, stack) keep their address.
constexpr uint8_t kLowestRelocatedPage = 0x02;

// A link chain longer than this is taken for a loop: the 1541 directory
// track has 19 sectors, the 1581's 40.
constexpr int kMaxDirectoryLinks = 39;

uint8_t file_kind(const D64Image::FileEntry& entry) { return entry.type & D64Image::kFileTypeMask; }

struct Link {
    uint8_t track;
    uint8_t sector;
};

Link first_directory_sector(const D64Image& image) {
    return image.format == D64Image::DiskFormat::D81 ? Link{40, 3} : Link{18, 1};
}

// Whether the entry's first block is one of the directory chain's sectors:
// some disks hide a boot file's data in the directory blocks themselves.
bool starts_on_directory_chain(const D64Image& image, const D64Image::FileEntry& entry) {
    Link link = first_directory_sector(image);
    if (entry.track != link.track) return false;
    std::array<uint8_t, D64Image::kSectorSize> block{};
    for (int links = 0; link.track != 0 && links < kMaxDirectoryLinks; ++links) {
        if (!image.read_sector(link.track, link.sector, block.data())) return false;
        if (link.track == entry.track && link.sector == entry.sector) return true;
        link = Link{block[0], block[1]};
    }
    return false;
}

void log_kernal(const char* format, auto... args) {
    if (g_log_level < 1) return;
    std::FILE* out = begin_core_log_line("[KERNAL] ");
    std::fprintf(out, format, args...);
    std::fflush(out);
}

// Clears the busy flag on every way out of a load served from an image.
class BusyScope {
public:
    explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

std::optional<std::vector<uint8_t>> loader_resolve_file_request(const D64Image& image, const std::string& request,
                                                                bool* first_block_on_directory_chain,
                                                                D64Image::NameForm form) {
    const bool stored = form == D64Image::NameForm::Stored;
    const auto matches_pattern = stored ? dos_filename_matches_pattern : loader_filename_matches_pattern;
    if (first_block_on_directory_chain != nullptr) *first_block_on_directory_chain = false;
    const bool wildcard = is_filename_pattern(request);
    log_kernal("loader_resolve_file_request: request='%s', num_entries=%zu\n", request.c_str(), image.entries.size());
    std::vector<bool> doomed;  // blocks of chains already found broken
    for (size_t i = 0; i < image.entries.size(); ++i) {
        const D64Image::FileEntry& entry = image.entries[i];
        if (file_kind(entry) == D64Image::kFileTypeDel) continue;
        const std::string& name = stored ? entry.stored_name : entry.name;
        bool matches = false;
        if (wildcard) {
            if (file_kind(entry) != D64Image::kFileTypePrg || loader_is_divider_name(name)) continue;
            matches = matches_pattern(request, name);
        } else {
            matches = matches_pattern(name, request);
        }
        log_kernal("  checking entry '%s' (len=%zu), matches=%d\n", entry.name.c_str(), entry.name.size(),
                   int(matches));
        if (!matches) continue;

        const bool on_chain = starts_on_directory_chain(image, entry);
        std::optional<std::vector<uint8_t>> data = image.loadFileData(i, doomed);
        if (data && data->size() >= 2) {
            if (first_block_on_directory_chain != nullptr) *first_block_on_directory_chain = on_chain;
            return data;
        }
        log_kernal("skipping malformed directory match '%s' for request '%s' "
                   "(size=%zu dirchain=%u type=%u start=%u/%u)\n",
                   entry.name.c_str(), request.c_str(), data ? data->size() : size_t(0), unsigned(on_chain),
                   unsigned(entry.type), unsigned(entry.track), unsigned(entry.sector));
    }
    log_kernal("loader_resolve_file_request: no match found\n");
    return std::nullopt;
}

bool inject_prg_for_kernal_load(Memory* memory, const std::vector<uint8_t>& program,
                                std::optional<uint16_t> load_address) {
    if (memory == nullptr || program.size() < 2) return false;
    const uint16_t start = load_address.value_or(uint16_t(program[0] | program[1] << 8));
    uint16_t address = start;
    for (size_t i = 2; i < program.size(); ++i) loader_store_byte(*memory, address++, program[i]);
    const uint16_t end = uint16_t(start + (program.size() - 2));
    loader_store_word(*memory, kLoadStartPointer, start);
    loader_store_word(*memory, kLoadEndPointer, end);
    if (start == kBasicStart) {
        loader_store_word(*memory, kBasicTextPointer, kBasicStart);
        for (const uint16_t pointer : {kVariablesPointer, kArraysPointer, kArraysEndPointer}) {
            loader_store_word(*memory, pointer, end);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The trap

int Loader::handle_kernal_load() {
    if (!ensure_machine_parts()) return 3;
    Memory& m = *memory;
    const bool soft_kernal = m.rom_profile == rom_profiles::SoftKernal;
    // A true drive serves the ROM's load on the bus itself.
    if (using_real_drive() && !soft_kernal) return 0;

    const uint8_t device = m.ram()[kDeviceNumber];
    Drive15xx* drive = disk_drive_at_number(device);
    IIecDevice* bus_device = host_channel_device(device);

    const D64Image* image = nullptr;
    if (drive != nullptr && drive->disk_mounted && drive->d64 && (drive->model == DriveModel::Soft || soft_kernal)) {
        image = drive->d64.get();
    } else if (device == kFirstDiskDevice && disk_attached) {
        image = &attached_image;
    }

    // The name as the KERNAL holds it: raw PETSCII straight from RAM.
    std::string name;
    const uint16_t name_address = m.read_word_no_io(kFileNamePointer);
    for (uint16_t i = 0; i < m.ram()[kFileNameLength]; ++i) {
        name.push_back(char(m.read_byte_no_io(uint16_t(name_address + i))));
    }

    // Secondary address 0 loads to X/Y (BASIC passes its text start there);
    // with both 0 the load goes to the BASIC start, never below $0801.
    const uint8_t secondary = m.ram()[kSecondaryAddress];
    std::optional<uint16_t> relocation;
    if (secondary != kAbsoluteLoad && secondary != kAbsoluteLoadAlt) {
        const uint16_t registers = cpu != nullptr ? uint16_t(cpu->x() | cpu->y() << 8) : 0;
        relocation = registers != 0 ? registers : std::max(m.read_word_no_io(kBasicTextPointer), kBasicStart);
    }

    // a. A drive's host channel 0, as the soft KERNAL's own serial LOAD.
    if (image == nullptr && soft_kernal && bus_device != nullptr && bus_device->needs_serial_traps()) {
        if (!bus_device->open_host_file_channel_direct(0, name)) {
            report_basic_error("FILE NOT FOUND");
            return 2;
        }
        std::vector<uint8_t> program;
        uint8_t byte = 0;
        bool last = false;
        while (!last && bus_device->read_host_file_channel_byte_direct(0, &byte, &last)) program.push_back(byte);
        if (program.size() < 2 || !inject_prg_for_kernal_load(memory, program, relocation)) {
            report_basic_error("FILE NOT FOUND");
            return 2;
        }
        boot_loaded = true;
        return 1;
    }

    if (image != nullptr) {
        const BusyScope busy(loader_busy);
        // The drive's status tells how the load went, as after a 1541's; a
        // name for drive 1 finds no drive there.
        bool other_drive = false;
        const auto answer = [&](bool found) {
            if (drive != nullptr && image == drive->d64.get()) {
                drive->soft_backend.status = found         ? dos_status::kOk
                                             : other_drive ? dos_status::kDriveNotReady
                                                           : dos_status::kFileNotFound;
            }
            return found ? 1 : 2;
        };
        // b. The directory as the BASIC program LIST shows, of the entries
        // the name asks for ("$0:A*", "$:*=P").
        if (name.starts_with('$')) {
            const drive_directory::ListingRequest listing = drive_directory::parse_listing_request(name);
            other_drive = listing.drive != 0;
            if (other_drive || !write_basic_directory_program(memory, *image, nullptr, listing)) {
                report_basic_error("FILE NOT FOUND");
                return answer(false);
            }
            boot_loaded = true;
            return answer(true);
        }
        // c. A file of the disk, named as the DOS reads it ("0:NAME"); on a
        // raw disk a wildcard may find a boot chain the directory does not
        // list.
        const DosFileName request = parse_dos_file_name(name);
        other_drive = request.drive != 0;
        bool on_directory_chain = false;
        std::optional<std::vector<uint8_t>> file;
        if (request.drive == 0) {
            file = loader_resolve_file_request(*image, request.name, &on_directory_chain, D64Image::NameForm::Stored);
        }
        // A directory match comes first (an empty directory has none), then
        // a chain from track 1, then one from anywhere; the searches answer
        // only wildcards on a raw disk's decoded sectors. Asking the last
        // with the empty-directory rule and then without it gives what
        // asking once without it gives.
        bool from_boot_chain = false;
        if (!file && drive != nullptr) {
            file = loader_resolve_raw_track1_boot_chain_request(*drive, name, false);
            if (!file) file = loader_resolve_raw_boot_chain_request(*drive, name, false);
            from_boot_chain = file.has_value();
        }
        if (!file) {
            report_basic_error("FILE NOT FOUND");
            return answer(false);
        }
        const bool relocate = relocation && !from_boot_chain && (*file)[1] >= kLowestRelocatedPage;
        if (!inject_prg_for_kernal_load(memory, *file, relocate ? relocation : std::nullopt)) {
            report_basic_error("FILE NOT FOUND");
            return answer(false);
        }
        boot_loaded = true;
        return answer(true);
    }

    // d. The tape, under the soft KERNAL, which has no tape routines.
    if (device == kTapeDevice) return soft_kernal && tape_mounted ? kernal_load_from_tape(relocation) : 0;

    // e. A disk device with no disk.
    if (device == kFirstDiskDevice || (drive != nullptr && drive->model == DriveModel::Soft)) {
        report_basic_error("DEVICE NOT PRESENT");
        return 2;
    }
    return 0;
}
