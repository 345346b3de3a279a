#include "fuzz/disk_reading.h"

#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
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

// The DOS's changes to a disk, on a writable copy that never reaches a file.
void change_copy(const D64Image& image) {
    D64Image copy = image;
    copy.write_protected = false;
    std::string error;
    copy.save_prg_file("FUZZ", {0x01, 0x08, 0x00, 0x00, 0x00}, &error);
    if (!copy.entries.empty()) copy.rename_file(copy.entries.front().name, "RENAMED", &error);
    copy.scratch_files("*", &error);
    copy.refresh_directory_metadata();
    copy.free_blocks();
}

}  // namespace

bool open_and_read_disk(const std::string& path) {
    FuzzMachine machine;
    machine.load_file(path);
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
        change_copy(image);
        machine.load_file("$");
    }
    return inserted;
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
