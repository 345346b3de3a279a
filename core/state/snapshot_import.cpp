// VICE (".vsf") and Frodo (".fss") snapshots. Only the core of the machine is
// taken over: RAM, processor port, colour RAM, processor registers, and the
// registers of the VIC-II and both CIAs, written as the processor would.
#include "core/state/snapshot_import.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <iterator>

#include "core/chips/cia.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"
#include "core/common/snapshot_bytes.h"

namespace {

constexpr size_t kRamSize = 0x10000;
constexpr size_t kColorRamSize = 1024;
constexpr uint16_t kKernalStatus = 0x90;

// VICE file layout.
constexpr char kViceVersionSignature[] = "VICE Version\x1A";
constexpr size_t kViceVersionSignatureSize = 13;
constexpr size_t kViceVersionOffset = 37;
constexpr size_t kViceFirstModule = 58;
constexpr size_t kViceMinimumFile = 80;
constexpr size_t kModuleHeaderSize = 22;
constexpr size_t kModuleNameSize = 16;
constexpr uint64_t kMainCpuSize = 15;
constexpr uint64_t kC64MemSize = 65540;
constexpr uint64_t kVicIISize = 1183;
constexpr size_t kVicColorRam = 43;
constexpr size_t kVicRegisters = 1119;
constexpr size_t kCiaShort = 16;
constexpr size_t kCiaLong = 77;

// VIC-II registers a restore skips: the interrupt latch and the collision
// registers, which only the chip itself sets.
constexpr uint8_t kVicIrqLatch = 25;
constexpr uint8_t kVicSpriteCollision = 30;
constexpr uint8_t kVicBackgroundCollision = 31;
constexpr uint8_t kVicLastRestored = 46;

// CIA registers.
constexpr uint8_t kCiaPortA = 0, kCiaPortB = 1, kCiaDdrA = 2, kCiaDdrB = 3;
constexpr uint8_t kCiaTimerALow = 4;
constexpr uint8_t kCiaTodTenths = 8, kCiaSerialData = 12, kCiaInterrupt = 13;
constexpr uint8_t kCiaControlA = 14, kCiaControlB = 15;
constexpr uint8_t kCrbAlarm = 0x80;  // time-of-day writes set the alarm
constexpr uint8_t kIcrSet = 0x80;
constexpr uint8_t kIcrSources = 0x1F;

// Frodo file layout (absolute offsets in a 69,286-byte file).
constexpr size_t kFssRam = 274;
constexpr size_t kFssColorRam = 65810;
constexpr size_t kFssCycles = 68882;
constexpr size_t kFssA = 68886, kFssX = 68887, kFssY = 68888, kFssStatus = 68889;
constexpr size_t kFssPc = 68890, kFssSp = 68892, kFssDdr = 68894, kFssPort = 68895;
constexpr size_t kFssVicLow = 68916, kFssVicHigh = 68948;
constexpr size_t kFssRaster = 68964, kFssHorizontal = 69018;
constexpr size_t kFssCia1 = 69079;
constexpr size_t kFssCiaDistance = 48;
// Beyond these no PAL or NTSC chip counts: the file's words are the other way round.
constexpr uint16_t kFssLinesLimit = 313;
constexpr uint16_t kFssHorizontalLimit = 504;

// What a CIA restore writes, from either file format.
struct CiaRegisters {
    uint8_t port_a = 0, port_b = 0, ddr_a = 0, ddr_b = 0;
    uint16_t timer_a = 0, timer_b = 0;
    uint8_t tod[4] = {};    // tenths, seconds, minutes, hours
    uint8_t serial = 0;
    uint8_t alarm[4] = {};  // the same order
    uint8_t mask = 0;
    uint8_t control_a = 0, control_b = 0;
};

// The registers in an order that leaves each in place: timers stopped first,
// the alarm set through CRB bit 7, the time of day, interrupts masked before
// the mask is set, the control registers (which may start the timers) last.
template <typename Cia>
void write_cia_registers(Cia& cia, const CiaRegisters& r) {
    cia.write_register(kCiaControlA, 0);
    cia.write_register(kCiaControlB, 0);
    cia.write_register(kCiaDdrA, r.ddr_a);
    cia.write_register(kCiaDdrB, r.ddr_b);
    cia.write_register(kCiaPortA, r.port_a);
    cia.write_register(kCiaPortB, r.port_b);
    cia.write_register(kCiaTimerALow, uint8_t(r.timer_a));
    cia.write_register(kCiaTimerALow + 1, uint8_t(r.timer_a >> 8));
    cia.write_register(kCiaTimerALow + 2, uint8_t(r.timer_b));
    cia.write_register(kCiaTimerALow + 3, uint8_t(r.timer_b >> 8));
    cia.write_register(kCiaControlB, uint8_t(r.control_b | kCrbAlarm));
    for (uint8_t i = 0; i < 4; ++i) cia.write_register(uint8_t(kCiaTodTenths + i), r.alarm[i]);
    cia.write_register(kCiaControlB, uint8_t(r.control_b & ~kCrbAlarm));
    // Hours first and tenths last, as a program sets the clock: an hours
    // write stops the time of day until tenths are written.
    for (int i = 3; i >= 0; --i) cia.write_register(uint8_t(kCiaTodTenths + i), r.tod[size_t(i)]);
    cia.write_register(kCiaSerialData, r.serial);
    cia.write_register(kCiaInterrupt, kIcrSources);
    cia.write_register(kCiaInterrupt, uint8_t((r.mask & kIcrSources) | kIcrSet));
    cia.write_register(kCiaControlA, r.control_a);
    cia.write_register(kCiaControlB, r.control_b);
}

template <typename Cia>
bool restore_cia_from_vsf(Cia& cia, const std::vector<uint8_t>& file, size_t offset, size_t length) {
    if (length < kCiaShort || offset > file.size() || file.size() - offset < length) return false;
    const uint8_t* d = file.data() + offset;
    const bool full = length >= kCiaLong;
    CiaRegisters r;
    r.port_a = d[0];
    r.port_b = d[1];
    r.ddr_a = d[2];
    r.ddr_b = d[3];
    r.timer_a = snapshot_bytes::get_u16(d + (full ? 16 : 4));
    r.timer_b = snapshot_bytes::get_u16(d + (full ? 18 : 6));
    std::copy(d + 8, d + 12, r.tod);
    r.serial = d[12];
    if (full) std::copy(d + 23, d + 27, r.alarm);
    r.mask = full ? d[47] : d[13];
    r.control_a = d[14];
    r.control_b = d[15];
    write_cia_registers(cia, r);
    return true;
}

// The RAM image, then the port registers the file keeps apart from it.
void restore_ram(Memory& memory, const uint8_t* ram, uint8_t ddr, uint8_t port) {
    restore_ram_image(memory, ram);
    memory.write_byte_no_io(0, ddr);
    memory.write_byte_no_io(1, port);
}

void restore_registers(C64& machine, uint8_t a, uint8_t x, uint8_t y, uint8_t sp, uint16_t pc, uint8_t status) {
    Cpu& cpu = *machine.cpu;
    cpu.a(a);
    cpu.x(x);
    cpu.y(y);
    cpu.SP = sp;
    cpu.PC = pc;
    cpu.flags(status);
    settle_processor_after_restore(machine);
}

bool vsf_failed(std::string* error) {
    if (error) *error = "failed to load VSF snapshot";
    return false;
}

}  // namespace

bool snapshot_parts_present(const C64* m) { return m && m->cpu && m->memory && m->cia1 && m->cia2 && m->vic; }

void restore_ram_image(Memory& memory, const uint8_t* ram) {
    for (size_t a = 0; a < kRamSize; ++a) memory.write_byte_no_io(uint16_t(a), ram[a]);
    // The map filters what the KERNAL stores in its status byte; a restore
    // puts back what was there.
    memory.ram()[kKernalStatus] = ram[kKernalStatus];
}

const VsfModule* find_vsf_module(const std::vector<VsfModule>& modules, const std::string& name) {
    for (const VsfModule& module : modules) {
        if (module.name == name) return &module;
    }
    return nullptr;
}

bool restore_vsf_cia(Cia1* cia, const std::vector<uint8_t>& file, size_t data_offset, size_t data_length) {
    return cia && restore_cia_from_vsf(*cia, file, data_offset, data_length);
}

bool restore_vsf_cia(Cia2* cia, const std::vector<uint8_t>& file, size_t data_offset, size_t data_length) {
    if (!cia) return true;
    return restore_cia_from_vsf(*cia, file, data_offset, data_length);
}

bool restore_vsf_vic(Vic* vic, Memory* memory, const std::vector<uint8_t>& file, const VsfModule& module) {
    if (!vic || !memory || module.data_size < kVicIISize || module.data_offset > file.size() ||
        file.size() - module.data_offset < kVicIISize)
        return false;
    const uint8_t* d = file.data() + module.data_offset;
    for (size_t i = 0; i < kColorRamSize; ++i) memory->color_ram()[i] = uint8_t(d[kVicColorRam + i] & 0x0F);
    for (uint8_t reg = 0; reg <= kVicLastRestored; ++reg) {
        if (reg == kVicIrqLatch || reg == kVicSpriteCollision || reg == kVicBackgroundCollision) continue;
        vic->write_register(reg, d[kVicRegisters + reg], false);
    }
    return true;
}

void update_interrupt_lines_after_import(C64& machine) {
    const bool irq = machine.vic->irq_asserted() || machine.cia1->interrupt_asserted();
    machine.cpu->set_irq_line(irq);
    machine.cpu->set_nmi_line(machine.cia2->interrupt_asserted());
}

bool import_vice_snapshot(C64* machine, std::istream& in, std::string* error) {
    in.clear();
    in.seekg(0, std::ios_base::beg);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.empty()) {
        if (error) *error = "VSF snapshot is empty";
        return false;
    }
    if (!snapshot_parts_present(machine) || file.size() < kViceFirstModule ||
        std::memcmp(file.data(), kViceSnapshotSignature, kViceSnapshotSignatureSize) != 0 ||
        std::memcmp(file.data() + kViceVersionOffset, kViceVersionSignature, kViceVersionSignatureSize) != 0 ||
        file.size() < kViceMinimumFile)
        return vsf_failed(error);

    // Module sizes are 32-bit numbers from the file: summed in 64 bits and
    // held against the file's length before anything is read.
    std::vector<VsfModule> modules;
    uint64_t offset = kViceFirstModule;
    for (;;) {
        if (file.size() - offset < kModuleHeaderSize) return vsf_failed(error);
        const uint8_t* h = file.data() + offset;
        VsfModule module;
        const size_t name_length = size_t(std::find(h, h + kModuleNameSize, 0) - h);
        module.name.assign(reinterpret_cast<const char*>(h), name_length);
        module.major = h[16];
        module.minor = h[17];
        module.size = snapshot_bytes::get_u32(h + 18);
        if (module.size < kModuleHeaderSize || module.size > file.size() - offset) return vsf_failed(error);
        module.offset = size_t(offset);
        module.data_offset = size_t(offset + kModuleHeaderSize);
        module.data_size = module.size - kModuleHeaderSize;
        modules.push_back(module);
        offset += module.size;
        // A few bytes of padding may follow the last module, never a header's worth.
        if (file.size() - offset < kModuleHeaderSize) break;
    }

    C64& m = *machine;
    const VsfModule* cpu = find_vsf_module(modules, "MAINCPU");
    const VsfModule* mem = find_vsf_module(modules, "C64MEM");
    if (!cpu || !mem || mem->data_size < kC64MemSize) return vsf_failed(error);
    const uint8_t* md = file.data() + mem->data_offset;
    restore_ram(*m.memory, md + 4, md[1], md[0]);

    if (cpu->data_size < kMainCpuSize) return vsf_failed(error);
    const uint8_t* cd = file.data() + cpu->data_offset;
    const uint64_t cycles = snapshot_bytes::get_u64(cd);
    m.cpu->cycle_count = uint32_t(cycles);
    restore_registers(m, cd[8], cd[9], cd[10], cd[11], snapshot_bytes::get_u16(cd + 12), cd[14]);
    if (m.master_clock) m.master_clock->set_current_cycle(cycles);

    if (const VsfModule* vic = find_vsf_module(modules, "VIC-II"); vic && !restore_vsf_vic(m.vic.get(), m.memory.get(), file, *vic))
        return vsf_failed(error);
    if (const VsfModule* cia = find_vsf_module(modules, "CIA1");
        cia && !restore_vsf_cia(m.cia1.get(), file, cia->data_offset, size_t(cia->data_size)))
        return vsf_failed(error);
    if (const VsfModule* cia = find_vsf_module(modules, "CIA2");
        cia && !restore_vsf_cia(m.cia2.get(), file, cia->data_offset, size_t(cia->data_size)))
        return vsf_failed(error);

    update_interrupt_lines_after_import(m);
    m.kept_outside_snapshot = file;
    return true;
}

namespace vantrel::fss {

bool load_fss_snapshot(C64* machine, const std::vector<uint8_t>& file, std::string* error) {
    if (!machine) {
        if (error) *error = "machine is null";
        return false;
    }
    if (file.size() != kFssSnapshotSize) {
        if (error) *error = "FSS snapshot size mismatch (expected 32-bit struct dump)";
        return false;
    }
    if (!snapshot_parts_present(machine)) {
        if (error) *error = "snapshot subsystems are unavailable";
        return false;
    }
    C64& m = *machine;
    const uint8_t* f = file.data();

    // The file is a structure dump in its writer's byte order: a raster line
    // or horizontal count no chip can have, which makes sense swapped, tells.
    const uint16_t raster = snapshot_bytes::get_u16(f + kFssRaster);
    const uint16_t horizontal = snapshot_bytes::get_u16(f + kFssHorizontal);
    const uint16_t raster_swapped = uint16_t((raster >> 8) | (raster << 8));
    const bool big_endian =
        (horizontal > kFssHorizontalLimit || raster >= kFssLinesLimit) && raster_swapped < kFssLinesLimit;
    auto u16 = [&](size_t at) {
        return big_endian ? uint16_t((f[at] << 8) | f[at + 1]) : snapshot_bytes::get_u16(f + at);
    };
    auto u32 = [&](size_t at) {
        return big_endian ? (uint32_t(f[at]) << 24) | (uint32_t(f[at + 1]) << 16) | (uint32_t(f[at + 2]) << 8) | f[at + 3]
                          : snapshot_bytes::get_u32(f + at);
    };

    Memory& memory = *m.memory;
    restore_ram_image(memory, f + kFssRam);
    for (size_t i = 0; i < kColorRamSize; ++i) memory.color_ram()[i] = uint8_t(f[kFssColorRam + i] & 0x0F);
    memory.write_byte_no_io(0, f[kFssDdr]);
    memory.write_byte_no_io(1, f[kFssPort]);

    restore_registers(m, f[kFssA], f[kFssX], f[kFssY], uint8_t(u16(kFssSp)), u16(kFssPc), f[kFssStatus]);

    auto cia_fields = [&](size_t base) {
        CiaRegisters r;
        r.port_a = f[base + 0];
        r.ddr_a = f[base + 1];
        r.port_b = f[base + 2];
        r.ddr_b = f[base + 3];
        std::copy(f + base + 8, f + base + 12, r.tod);
        r.serial = f[base + 12];
        r.control_a = f[base + 14];
        r.control_b = f[base + 15];
        r.timer_a = u16(base + 16);
        r.timer_b = u16(base + 18);
        std::copy(f + base + 26, f + base + 30, r.alarm);
        r.mask = f[base + 30];
        return r;
    };
    write_cia_registers(*m.cia1, cia_fields(kFssCia1));
    write_cia_registers(*m.cia2, cia_fields(kFssCia1 + kFssCiaDistance));

    for (uint8_t reg = 0; reg < 30; ++reg) m.vic->write_register(reg, f[kFssVicLow + reg], false);
    for (uint8_t reg = 32; reg <= kVicLastRestored; ++reg) m.vic->write_register(reg, f[kFssVicHigh + reg - 32], false);

    update_interrupt_lines_after_import(m);
    if (m.master_clock) m.master_clock->set_current_cycle(u32(kFssCycles));
    return true;
}

}  // namespace vantrel::fss
