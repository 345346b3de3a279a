// The drive's state block ("DRV15XX1"), loaded into a drive as a saved state
// restores it, and the drive then run on from it. The first byte's bit 0
// lets the state name a missing ROM, bit 1 puts a disk in the drive first.
#include <sstream>

#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "drive/disk_fixtures.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vantrel::fuzz;

constexpr uint8_t kAllowMissingRom = 0x01;
constexpr uint8_t kDiskInside = 0x02;
// Processor steps and mechanics ticks run on a restored drive.
constexpr int kStepsAfterLoad = 200;
constexpr uint32_t kTicksAfterLoad = 2000;

bool run(const uint8_t* data, size_t size) {
    use_empty_rom_folders();
    const Selected in = select_first_byte(data, size);
    Drive15xx drive;
    drive.model = DriveModel::Soft;
    if (in.selector & kDiskInside) {
        drive.d64 = std::make_unique<D64Image>(disktest::formatted(D64Image::DiskFormat::D64));
        drive.disk_mounted = true;
    }
    std::istringstream stream(std::string(reinterpret_cast<const char*>(in.data), in.size));
    std::string error;
    if (!drive.load_state(stream, (in.selector & kAllowMissingRom) != 0, &error)) return false;
    for (int i = 0; i < kStepsAfterLoad; ++i) drive.iec_step_cpu();
    drive.handle_drive_tick(kTicksAfterLoad);
    drive.rebuild_track_cache();
    return true;
}

std::vector<uint8_t> saved(const Drive15xx& drive) {
    std::ostringstream out;
    drive.save_state(out);
    const std::string bytes = out.str();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<Seed> seeds() {
    use_empty_rom_folders();
    std::vector<Seed> out;
    Drive15xx soft;
    soft.model = DriveModel::Soft;
    const std::vector<uint8_t> soft_state = saved(soft);
    out.push_back({"soft", with_selector(0, soft_state)});

    // A running 1541 (no ROM named) with a disk in, its head moved and a
    // program in its RAM, and the same state read with the disk out.
    Drive15xx busy;
    busy.model = DriveModel::D1541;
    busy.d64 = std::make_unique<D64Image>(disktest::formatted(D64Image::DiskFormat::D64));
    busy.disk_mounted = true;
    busy.stepper_position = 100;
    busy.current_track = 25;
    busy.disk_spinning = true;
    busy.ram[0x300] = 0xE6;  // INC $10; JMP $0300
    busy.ram[0x301] = 0x10;
    busy.ram[0x302] = 0x4C;
    busy.ram[0x303] = 0x00;
    busy.ram[0x304] = 0x03;
    busy.cpu->PC = 0x300;
    const std::vector<uint8_t> busy_state = saved(busy);
    out.push_back({"1541-disk-in", with_selector(kDiskInside | kAllowMissingRom, busy_state)});
    out.push_back({"1541-disk-out", with_selector(kAllowMissingRom, busy_state)});
    Drive15xx d1581;
    d1581.model = DriveModel::D1581;
    out.push_back({"1581", with_selector(kAllowMissingRom, saved(d1581))});

    // Version 1: no ROM names after the version.
    std::vector<uint8_t> v1 = soft_state;
    v1[8] = 1;
    v1.erase(v1.begin() + 10, v1.begin() + 14);
    out.push_back({"soft-version-1", with_selector(0, v1)});

    // A ROM the state names that no folder holds: the ROM token and path
    // (empty in the saved block, which ends its header at 14) filled in.
    constexpr size_t kHeaderWithoutNames = 14;
    std::vector<uint8_t> named(busy_state.begin(), busy_state.begin() + 10);
    for (const char c : std::string("\x04\x00" "1541" "\x0c\x00" "/no/1541.bin", 20)) named.push_back(uint8_t(c));
    named.insert(named.end(), busy_state.begin() + kHeaderWithoutNames, busy_state.end());
    out.push_back({"rom-missing", with_selector(0, named), false});
    out.push_back({"rom-missing-allowed", with_selector(kAllowMissingRom, named)});

    // Refused: cut in half, head past the last track, another magic.
    out.push_back({"cut-in-half", with_selector(0, std::vector<uint8_t>(soft_state.begin(),
                                                                       soft_state.begin() + soft_state.size() / 2)),
                   false});
    std::vector<uint8_t> magic = soft_state;
    magic[7] = '2';
    out.push_back({"other-magic", with_selector(0, magic), false});
    return out;
}

}  // namespace

VANTREL_FUZZ_TARGET(drive_state, run, seeds);
