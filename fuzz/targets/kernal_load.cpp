// The KERNAL's LOAD served by the loader's trap: a medium is inserted (a
// sector disk, a raw GCR disk whose boot chains the directory may not list,
// or a tape) and a program asks for a file by name, as SETNAM and SETLFS
// leave it in zero page. Input: the first byte picks the medium (bits 0-1),
// a load to the BASIC start (bit 2) and BASIC's VERIFY (bit 3); the second
// byte is the name's length, the name follows, the medium's file after it.
#include "core/cpu/cpu.h"
#include "core/drive/d64_image.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "drive/disk_fixtures.h"
#include "fuzz/disk_reading.h"
#include "fuzz/fuzz_support.h"
#include "support/tape_builder.h"

namespace {

using namespace vantrel::fuzz;
using Bytes = std::vector<uint8_t>;
using Format = D64Image::DiskFormat;

constexpr uint8_t kSectorDisk = 0, kRawDisk = 1, kTape = 2, kD81 = 3;
constexpr uint8_t kRelocate = 0x04;
constexpr uint8_t kVerify = 0x08;
constexpr const char* kFiles[] = {"disk.d64", "disk.g64", "tape.tap", "disk.d81"};

// Where SETNAM's name lies, and the zero page the KERNAL's LOAD reads.
constexpr uint16_t kNameAddress = 0xCF00;
constexpr uint16_t kVerifyFlag = 0x0A;
constexpr uint16_t kNameLength = 0xB7;
constexpr uint16_t kSecondaryAddress = 0xB9;
constexpr uint16_t kDeviceNumber = 0xBA;
constexpr uint16_t kNamePointer = 0xBB;
constexpr uint8_t kLoaded = 1;

bool run(const uint8_t* data, size_t size) {
    if (size < 2) return false;
    const uint8_t selector = data[0];
    const size_t name_length = std::min<size_t>(data[1], size - 2);
    const std::string name(reinterpret_cast<const char*>(data + 2), name_length);
    const uint8_t kind = selector & 3;
    const std::string path =
        Scratch::instance().input(kFiles[kind], data + 2 + name_length, size - 2 - name_length);

    FuzzMachine& machine = FuzzMachine::for_input();
    Loader& loader = *machine.machine().loader;
    if (kind == kTape) {
        loader.attach_tap(path);
    } else {
        loader.attach_disk_image(path.c_str(), true);
    }
    uint8_t* ram = machine.machine().memory->ram();
    std::copy(name.begin(), name.end(), ram + kNameAddress);
    ram[kNameLength] = uint8_t(name.size());
    ram[kNamePointer] = uint8_t(kNameAddress);
    ram[kNamePointer + 1] = uint8_t(kNameAddress >> 8);
    ram[kSecondaryAddress] = (selector & kRelocate) ? 0 : 1;
    ram[kDeviceNumber] = kind == kTape ? 1 : 8;
    ram[kVerifyFlag] = (selector & kVerify) ? 1 : 0;
    machine.machine().cpu->x(0x01);
    machine.machine().cpu->y(0x08);
    return loader.handle_kernal_load() == kLoaded;
}

Bytes request(uint8_t selector, const std::string& name, const Bytes& medium) {
    Bytes bytes(2 + name.size());
    bytes[0] = selector;
    bytes[1] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), bytes.begin() + 2);
    bytes.insert(bytes.end(), medium.begin(), medium.end());
    return bytes;
}

// A disk with no file listed whose track 1 holds a one-sector boot chain
// loading at $C000, as a raw image.
Bytes raw_boot_disk() {
    D64Image image = disktest::formatted(Format::D64);
    uint8_t* sector = image.data.data() + image.sectorOffset(1, 0);
    const Bytes chain = {0x00, 0x08, 0x00, 0xC0, 0xEE, 0x20, 0xD0, 0x60};
    std::copy(chain.begin(), chain.end(), sector);
    return disktest::g64_file(false, 84, {{0, disktest::encode_all(image)[0]}, {34, disktest::encode_all(image)[34]}});
}

std::vector<Seed> seeds() {
    using namespace vantrel::test;
    const Bytes d64 = disk_with_files(int(Format::D64));
    KernalTapeBuilder tape;
    tape.program(0x0801, basic_print_program("4"), false);
    const Bytes tap = tap_file_bytes(tap_v1_data(tape.pulses));
    return {
        {"by-name", request(kSectorDisk, "PROGRAM", d64)},
        {"pattern-to-basic", request(kSectorDisk | kRelocate, "PRO*", d64)},
        {"question-mark", request(kSectorDisk, "PROGRA?", d64)},
        {"directory", request(kSectorDisk, "$", d64)},
        {"verify", request(kSectorDisk | kVerify, "*", d64)},
        {"d81", request(kD81, "*", disk_with_files(int(Format::D81)))},
        {"raw-boot-chain", request(kRawDisk, "*", raw_boot_disk())},
        {"tape", request(kTape | kRelocate, "", tap)},
        {"not-on-the-disk", request(kSectorDisk, "NOSUCH", d64), false},
        {"no-disk", request(kSectorDisk, "*", Bytes(100, 0)), false},
        {"every-sector-listed", request(kSectorDisk, "*", disktest::every_sector_listed(Format::D64).data), false},
    };
}

}  // namespace

VANTREL_FUZZ_TARGET(kernal_load, run, seeds);
