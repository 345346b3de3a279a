#include "fuzz/disk_reading.h"

#include "core/cpu/kernal_serial_traps.h"
#include "core/drive/d64_image.h"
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
        if (!image.entries.empty()) read_through_serial_traps(machine.machine(), image.entries.front().name);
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
