#include "fuzz/disk_reading.h"

#include <bitset>

#include "core/traps/kernal_serial_traps.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive_directory.h"
#include "core/drive/drive15xx.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "drive/disk_fixtures.h"
#include "fuzz/fuzz_support.h"

namespace vantrel::fuzz {

namespace {

// Files read by name: enough to reach every kind of entry on a seed disk
// without turning a disk of many long files into a slow input.
constexpr size_t kFilesReadByName = 4;
// A channel never holds more than a whole disk's bytes.
constexpr size_t kMaxChannelBytes = size_t(1) << 24;

void read_channel(Drive15xx& drive, uint8_t channel, const std::string& name) {
    if (!drive.open_host_file_channel_direct(channel, name)) return;
    uint8_t byte = 0;
    bool end = false;
    for (size_t n = 0; n < kMaxChannelBytes && drive.read_host_file_channel_byte_direct(channel, &byte, &end) && !end;
         ++n) {
    }
    drive.close_host_channel_direct(channel);
}

// A file read as a program reads it through the KERNAL's serial routines,
// each served by its trap at the stock KERNAL's address: OPEN with the name,
// bytes until the end, CLOSE; then the status channel.
void read_through_serial_traps(C64& machine, const std::string& name) {
    using namespace kernal_traps;
    const auto call = [&](SerialTrapClass routine, uint8_t a) {
        SerialTrapCall trap;
        trap.loader = machine.loader;
        trap.memory = machine.memory.get();
        for (const TrapEntry& e : kStockEntries) {
            if (e.trap == routine) trap.pc = e.address;
        }
        trap.a = a;
        return serve_serial_class_trap(trap);
    };
    constexpr uint8_t kDevice = 8, kChannel = 2, kCommandChannel = 15;
    constexpr uint8_t kOpen = 0xF0, kClose = 0xE0, kData = 0x60;
    const auto read_channel_bytes = [&](uint8_t channel) {
        if (!call(kTalk, kDevice) || !call(kSecond, uint8_t(kData | channel))) return;
        for (size_t n = 0; n < kMaxChannelBytes; ++n) {
            const std::optional<SerialTrapResult> byte = call(kReceive, 0);
            if (!byte || !byte->accumulator || (machine.memory->read_byte_no_io(kStatus) & kStatusEnd)) break;
        }
        call(kUntalk, 0);
    };

    if (!call(kListen, kDevice) || !call(kSecond, uint8_t(kOpen | kChannel))) return;
    for (const char c : name) call(kSendByte, uint8_t(c));
    call(kUnlisten, 0);
    read_channel_bytes(kChannel);
    if (call(kListen, kDevice)) {
        call(kSecond, uint8_t(kClose | kChannel));
        call(kUnlisten, 0);
    }
    read_channel_bytes(kCommandChannel);
}

// The DOS's changes to a disk in memory, made writable; they never reach a file.
void change(D64Image& image) {
    image.write_protected = false;
    std::string error;
    image.save_prg_file("FUZZ", {0x01, 0x08, 0x00, 0x00, 0x00}, &error);
    if (!image.entries.empty()) image.rename_file(image.entries.front().name, "RENAMED", &error);
    image.scratch_files("*", &error);
    image.refresh_directory_metadata();
    image.free_blocks();
}

constexpr const char* kSectorDiskExtensions[] = {"d64", "d71", "d81", "d2m", "d4m", "x64", "img"};
constexpr uint8_t kD64 = 0, kD71 = 1, kD81 = 2, kD2m = 3, kX64 = 5, kImg = 6;
using Format = D64Image::DiskFormat;

}  // namespace

std::string sector_disk_name(uint8_t selector) {
    return std::string("disk.") + kSectorDiskExtensions[selector % std::size(kSectorDiskExtensions)];
}

bool read_disk_image(const std::string& path) {
    // One image loaded again and again, as a drive loads each disk: a raw
    // GCR file's sectors go into the buffer the last disk had.
    static D64Image image;
    std::string error;
    // Emptied, so a sector image's bytes go into that buffer too.
    image.data.clear();
    if (!image.loadFromFile(path, &error)) return false;
    drive_directory::build_listing(image, image.free_blocks());
    std::vector<bool> doomed;
    // A file that starts where another did reads the same: a directory of
    // many entries for one long chain would copy it once per entry.
    std::bitset<256 * 256> read;
    for (size_t i = 0; i < image.entries.size(); ++i) {
        const size_t start = size_t(image.entries[i].track) << 8 | image.entries[i].sector;
        if (!read[start]) image.loadFileData(i, doomed);
        read[start] = true;
    }
    // The image is this reader's own: no copy for the changes.
    change(image);
    return true;
}

bool open_and_read_disk(const std::string& path) {
    FuzzMachine& machine = FuzzMachine::for_input();
    // Attached as --attach puts a disk in (any name the size tells), then
    // started as a disk opened as a file is.
    if (machine.machine().loader->attach_disk_image(path.c_str(), false)) machine.load_file("*");
    Drive15xx& drive = machine.drive();
    const bool inserted = drive.disk_mounted && drive.d64;
    if (inserted) {
        const D64Image& image = *drive.d64;
        drive.disk_label();
        read_channel(drive, 0, "$");
        read_channel(drive, 0, "*");
        for (size_t i = 0; i < image.entries.size() && i < kFilesReadByName; ++i) {
            read_channel(drive, 2, image.entries[i].name);
        }
        if (!image.entries.empty()) read_through_serial_traps(machine.machine(), image.entries.front().name);
        // The drive's disk stays as it is: the changes go on a copy.
        D64Image copy = image;
        change(copy);
        machine.load_file("$");
    }
    return inserted;
}

namespace {

// The byte offset of a sector in a D64's bytes.
size_t offset(uint8_t track, uint8_t sector) {
    D64Image geometry;
    geometry.format = Format::D64;
    return geometry.sectorOffset(track, sector);
}

}  // namespace

std::vector<Seed> sector_disk_seeds() {
    const std::vector<uint8_t> d64 = disk_with_files(int(Format::D64));
    std::vector<Seed> out = {
        {"d64", with_selector(kD64, d64)},
        {"d71", with_selector(kD71, disk_with_files(int(Format::D71)))},
        {"d81", with_selector(kD81, disk_with_files(int(Format::D81)))},
        {"d2m", with_selector(kD2m, disk_with_files(int(Format::D2M)))},
        {"77x27", with_selector(kImg, disk_with_files(int(Format::Tracks77x27)))},
    };

    // An X64: its 64-byte header, then the sectors.
    std::vector<uint8_t> x64 = {0x43, 0x15, 0x41, 0x64, 0x01, 0x02, 0x01, 35};
    x64.resize(D64Image::kX64HeaderSize);
    x64.insert(x64.end(), d64.begin(), d64.end());
    out.push_back({"x64", with_selector(kX64, x64)});

    // Error bytes after the sectors; five more tracks of a 40-track disk.
    std::vector<uint8_t> errors = d64;
    errors.resize(d64.size() + 683, 0x01);
    out.push_back({"d64-error-bytes", with_selector(kD64, errors)});
    std::vector<uint8_t> forty = d64;
    forty.resize(d64.size() + 5 * 17 * 256);
    out.push_back({"d64-40-tracks", with_selector(kD64, forty)});

    // A directory sector and a file's first block that each link to themselves.
    std::vector<uint8_t> loops = d64;
    const size_t directory = offset(18, 1);
    loops[directory] = 18;
    loops[directory + 1] = 1;
    const uint8_t file_track = loops[directory + 3], file_sector = loops[directory + 4];
    const size_t file = offset(file_track, file_sector);
    loops[file] = file_track;
    loops[file + 1] = file_sector;
    out.push_back({"d64-looping-chains", with_selector(kD64, loops)});

    // A directory through every sector of the disk, each file a loop.
    out.push_back({"d64-every-sector-listed", with_selector(kD64, disktest::every_sector_listed(Format::D64).data)});

    // A chain into a track the disk does not have.
    std::vector<uint8_t> far = d64;
    far[offset(file_track, file_sector)] = 99;
    out.push_back({"d64-chain-past-the-disk", with_selector(kD64, far)});

    // Refused: cut short, a D64 name on another size, and an X64 whose header is wrong.
    out.push_back({"d64-named-77x27", with_selector(kD64, disk_with_files(int(Format::Tracks77x27))), false});
    out.push_back({"d64-truncated", with_selector(kD64, std::vector<uint8_t>(d64.begin(), d64.begin() + 100000)), false});
    std::vector<uint8_t> bad_x64 = x64;
    bad_x64[0] = 'X';
    out.push_back({"x64-bad-magic", with_selector(kX64, bad_x64), false});
    out.push_back({"empty", {}, false});
    return out;
}

std::vector<uint8_t> disk_with_files(int format) {
    D64Image image = disktest::formatted(D64Image::DiskFormat(format), "fuzz seed", "fz");
    std::string error;
    image.save_prg_file("PROGRAM", disktest::pattern(1, 700), &error);
    image.save_prg_file("NOTES", disktest::pattern(2, 300), &error, D64Image::kFileTypeSeq);
    image.save_prg_file("USER", disktest::pattern(3, 40), &error, D64Image::kFileTypeUsr);
    return image.data;
}

}  // namespace vantrel::fuzz
