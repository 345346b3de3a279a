// The machine on the serial bus: connecting the bus the platform layer
// built, and what the drives on it reach of the machine directly (the file
// name the KERNAL asks for, a SAVE's bytes, the serial lines let go after a
// transfer the drive short-circuited, a program placed into memory).
#include <algorithm>

#include "core/chips/cia.h"
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"

namespace {

// KERNAL and BASIC cells.
constexpr uint16_t kBasicStart = 0x002B;
constexpr uint16_t kBasicVariables = 0x002D;
constexpr uint16_t kBasicArrays = 0x002F;
constexpr uint16_t kBasicArraysEnd = 0x0031;
constexpr uint16_t kStatus = 0x0090;
constexpr uint16_t kEndAddress = 0x00AE;
constexpr uint16_t kStartAddress = 0x00C1;

constexpr uint16_t kBasicProgram = 0x0801;
constexpr uint16_t kPetBasicProgram = 0x0401;  // a BASIC program saved on a PET
constexpr uint8_t kPetToC64LinkPages = 0x04;

constexpr uint8_t kStatusEnd = 0x40;
constexpr uint8_t kStatusDeviceNotPresent = 0x80;
constexpr uint8_t kStatusErrorBits = 0xC0;

// CIA 2 port A: ATN, CLK and DATA out.
constexpr uint8_t kCia2PortA = 0x0;
constexpr uint8_t kCia2DirectionA = 0x2;
constexpr uint8_t kSerialOutputs = 0x38;

constexpr int kFirstDriveDevice = 8;
constexpr int kLastDriveDevice = 11;

uint16_t read_word(const Memory& m, uint16_t address) {
    return uint16_t(m.read_byte_no_io(address) | (m.read_byte_no_io(uint16_t(address + 1)) << 8));
}

void write_word(Memory& m, uint16_t address, uint16_t value) {
    m.write_byte_no_io(address, uint8_t(value));
    m.write_byte_no_io(uint16_t(address + 1), uint8_t(value >> 8));
}

// A PET program moved up to $0801: each line's link high byte follows.
void relink_moved_basic(std::vector<uint8_t>& program) {
    size_t link = 2;
    size_t text = 6;
    while (link + 1 < program.size() && (program[link] | program[link + 1]) != 0) {
        program[link + 1] = uint8_t(program[link + 1] + kPetToC64LinkPages);
        const auto end = std::find(program.begin() + long(std::min(text, program.size())), program.end(), 0);
        if (end == program.end()) return;
        link = size_t(end - program.begin()) + 1;
        text = link + 4;
        if (text > program.size()) return;
    }
}

}  // namespace

void C64::clear_drive_fast_serial() {
    if (!iec_bus) return;
    for (IIecDevice* device : iec_bus->devices) {
        if (auto* drive = dynamic_cast<Drive15xx*>(device)) drive->fast_serial = false;
    }
}

// The bus is the platform layer's; the machine points the clock and CIA 2 at
// it, lets it read the clock's count, and gives every drive on it the host
// bridge and its sound channel.
void C64::set_iec_bus(IecBus* bus) {
    iec_bus = bus;
    // The host's fast-serial path needs a machine type that is never built.
    clear_drive_fast_serial();
    if (master_clock) {
        // A bus let go keeps its own count from here and no pointer to ours.
        if (IecBus* old = master_clock->iec_bus; old && old != bus) {
            old->current_cycle = std::max(old->current_cycle, master_clock->cycle);
            old->clock = nullptr;
        }
        master_clock->iec_bus = bus;
        if (bus) {
            bus->clock = &master_clock->cycle;
            bus->sync_to_cycle(master_clock->cycle);
        }
    }
    if (cia2) {
        cia2->iec_bus = bus;
        cia2->forget_bus_sample();
    }
    if (!loader) return;
    // The first drive on the bus, in slot order, serves the loader.
    Drive15xx* primary = nullptr;
    if (bus) {
        for (IIecDevice* device : bus->devices) {
            auto* drive = dynamic_cast<Drive15xx*>(device);
            if (!drive) continue;
            install_drive_host_bridge(*drive);
            const int number = drive->device_number();
            if (number >= kFirstDriveDevice && number <= kLastDriveDevice)
                drive->drive_sound = &audio.drive_sounds[size_t(number - kFirstDriveDevice)];
            if (!primary) primary = drive;
        }
    }
    loader->primary_drive = primary;
    loader->active_serial_device = nullptr;
}

void C64::install_drive_host_bridge(Drive15xx& drive) {
    if (std::find(bridged_drives_.begin(), bridged_drives_.end(), &drive) == bridged_drives_.end())
        bridged_drives_.push_back(&drive);
    drive.filename_request = [this] { return memory ? memory->current_iec_filename_request() : std::string(); };
    drive.save_payload = [this] { return drive_save_payload(); };
    drive.release_iec_lines = [this] { release_iec_lines(); };
    drive.deliver_program = [this](const std::vector<uint8_t>& program) { deliver_program(program); };
}

// The drives keep nothing of a machine that goes: no callbacks into it and
// no sound channel of its audio mix. Only the drives it bridged are
// touched, so other devices may go before it.
void C64::detach_bus_drives() {
    for (Drive15xx* drive : bridged_drives_) {
        drive->filename_request = nullptr;
        drive->save_payload = nullptr;
        drive->release_iec_lines = nullptr;
        drive->deliver_program = nullptr;
        const auto& sounds = audio.drive_sounds;
        if (drive->drive_sound >= sounds.data() && drive->drive_sound < sounds.data() + sounds.size())
            drive->drive_sound = nullptr;
    }
}

std::vector<uint8_t> C64::drive_save_payload() const {
    if (!memory) return {};
    const Memory& m = *memory;
    // Nothing below $0200: zero page and the stack are never a program.
    if (m.read_byte_no_io(kStartAddress + 1) < 2) return {};
    const uint16_t start = read_word(m, kStartAddress);
    const uint16_t end = read_word(m, kEndAddress);
    if (end <= start) return {};
    std::vector<uint8_t> program;
    program.reserve(size_t(end - start) + 2);
    program.push_back(uint8_t(start));
    program.push_back(uint8_t(start >> 8));
    for (uint32_t a = start; a < end; ++a) program.push_back(m.read_byte_no_io(uint16_t(a)));
    return program;
}

void C64::release_iec_lines() {
    if (!memory) return;
    const uint8_t status = memory->read_byte_no_io(kStatus);
    // A time-out or missing device, or the end of the file alone, is over
    // once the drive answered; other combinations stay for the program.
    if ((status & kStatusDeviceNotPresent) || status == kStatusEnd)
        memory->write_byte_no_io(kStatus, uint8_t(status & ~kStatusErrorBits));
    if (!cia2) return;
    // Inputs first: setting the data bits while they are outputs would
    // assert ATN, CLK and DATA for an instant.
    const uint8_t data = cia2->port_a_data();
    const uint8_t direction = cia2->port_a_ddr();
    cia2->write_register(kCia2DirectionA, uint8_t(direction & ~kSerialOutputs));
    cia2->write_register(kCia2PortA, uint8_t(data | kSerialOutputs));
}

void C64::deliver_program(const std::vector<uint8_t>& bytes) {
    if (!memory || bytes.size() < 2) return;
    Memory& m = *memory;
    const uint16_t load = uint16_t(bytes[0] | (bytes[1] << 8));
    const uint16_t target = load == kPetBasicProgram ? kBasicProgram : load;
    std::vector<uint8_t> program = bytes;
    if (load == kPetBasicProgram && program.size() >= 6) relink_moved_basic(program);
    uint16_t at = target;
    for (size_t i = 2; i < program.size(); ++i) m.write_byte_no_io(at++, program[i]);
    write_word(m, kStartAddress, target);
    write_word(m, kEndAddress, at);
    if (target != kBasicProgram) return;
    // BASIC sees the program, with empty variable and array areas.
    write_word(m, kBasicStart, kBasicProgram);
    for (const uint16_t pointer : {kBasicVariables, kBasicArrays, kBasicArraysEnd}) write_word(m, pointer, at);
}
