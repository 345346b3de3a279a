// The saved-state stream: the fixed block, the chunk framing, the versions the
// reader accepts and the order in which a state is applied.
#include <algorithm>
#include <array>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>

#include "core/chips/cia.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/cpu/opcode_dispatch.h"
#include "core/drive/iec_bus.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/cartridge.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_runtime_snapshot.h"
#include "core/state/paged_state.h"
#include "core/state/snapshot.h"
#include "core/common/snapshot_bytes.h"
#include "core/state/snapshot_devices.h"
#include "core/state/snapshot_import.h"
#include "core/state/time_travel.h"
#include "core/common/state_stream.h"

using snapshot_bytes::MemoryInputStream;

namespace {

constexpr size_t kTagSize = 4;
constexpr size_t kRamSize = 0x10000;
constexpr size_t kColorRamSize = 1024;
constexpr size_t kCiaBlockSize = Cia1::kStateBlockSize;

// Backend byte and the 65816 mode byte.
constexpr uint8_t kBackend6510 = 0;
constexpr uint8_t kBackend65816 = 1;
constexpr uint8_t kModeEmulation = 0x01;
constexpr uint8_t kModeAccumulator8 = 0x02;
constexpr uint8_t kModeIndex8 = 0x04;

enum TagIndex { kMagic = 0, kCfg, kMed, kDrv, kScp, kPng, kVsf, kEnd };

std::string tag_at(int index) {
    return index == kMagic ? std::string(kSnapshotMagic, 8) : std::string(kSnapshotMagic + 4 + 4 * index, kTagSize);
}

bool read_exact(std::istream& in, void* out, size_t count) {
    return read_bytes(in, static_cast<uint8_t*>(out), count);
}

// A payload of `length` bytes. Its length was read from the file, so it is
// held against what the stream still has before anything is allocated.
bool read_payload(std::istream& in, uint32_t length, std::vector<uint8_t>& out) {
    uint64_t left = 0;
    if (snapshot_bytes::bytes_left(in, left)) {
        if (length > left) return false;
        out.resize(length);
        return read_exact(in, out.data(), length);
    }
    // A stream that cannot tell its end grows the payload as bytes arrive.
    out.clear();
    constexpr size_t kPiece = 1 << 20;
    while (out.size() < length) {
        const size_t piece = std::min<size_t>(kPiece, length - out.size());
        const size_t at = out.size();
        out.resize(at + piece);
        if (!read_exact(in, out.data() + at, piece)) return false;
    }
    return true;
}

bool fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

// The stored status byte: bit 5 always set, bit 4 the break flag. The
// processor keeps no break flag of its own, so it is stored set, as a
// PHP pushes it.
uint8_t status_byte(const Cpu& cpu) { return cpu.flags(); }

void apply_status_byte(Cpu& cpu, uint8_t status) { cpu.flags(status); }

void write_registers(std::ostream& out, Cpu& cpu) {
    const bool native = cpu.is_65816_backend();
    write_u8(out, native ? kBackend65816 : kBackend6510);
    write_u16(out, cpu.PC);
    write_u8(out, cpu.SP);
    write_u8(out, cpu.a());
    write_u8(out, cpu.x());
    write_u8(out, cpu.y());
    write_u8(out, status_byte(cpu));
    if (!native) return;
    write_u8(out, cpu.debug_program_bank());
    write_u8(out, cpu.debug_data_bank());
    write_u16(out, cpu.debug_direct_page());
    write_u16(out, cpu.debug_accumulator());
    write_u16(out, cpu.debug_x_index());
    write_u16(out, cpu.debug_y_index());
    write_u16(out, cpu.debug_stack_pointer16());
    write_u8(out, uint8_t((cpu.debug_emulation_mode() ? kModeEmulation : 0) |
                     (cpu.debug_accumulator_is_8bit() ? kModeAccumulator8 : 0) |
                     (cpu.debug_index_is_8bit() ? kModeIndex8 : 0)));
}

// The chunks kept for applying, by tag (a later chunk replaces an earlier one).
struct KeptChunks {
    std::vector<uint8_t> cfg, med, drv, scp, vsf, soft, timing, sid, loader;
    bool has_cfg = false, has_med = false, has_drv = false, has_scp = false, has_vsf = false, has_soft = false,
         has_timing = false, has_sid = false, has_loader = false;
};

constexpr uint8_t kLoaderStartedDirectly = 0x01;

// "LDR0"'s payload; empty when no flag is set, and the chunk is then left out.
std::vector<uint8_t> build_loader_payload(const C64& m) {
    if (!m.loader || !m.loader->program_started_directly) return {};
    return {kLoaderStartedDirectly};
}

bool soft_kernal_runs(const C64& m) { return m.rom_profile == rom_profiles::SoftKernal; }

// Cycles run at most to bring the processor to a boundary before a state is
// written: an instruction or interrupt entry takes at most 8 cycles, and the
// VIC-II may hold the bus for some more. Cycles a trap charged and latched
// interrupts are kept in the state instead of being run off. States are
// taken between frames, at the top of the frame: this stays well inside
// the lines above the picture (16 in PAL, 14 in NTSC), so no row of the
// next frame is drawn before the one just ended is shown.
constexpr uint32_t kBoundaryCycles = 256;

// A saved state holds registers, not the cycle of an instruction: every
// writer first runs the machine on to where the processor stands between
// instructions, as it would have run anyway. A jammed machine stands still.
void run_to_instruction_boundary(C64& m) {
    if (m.cpu_jammed || !m.master_clock) return;
    m.master_clock->run_to_instruction_boundary(kBoundaryCycles);
}

// Counts what a block writer writes and keeps none of it.
class CountingBuf : public std::streambuf {
public:
    uint64_t count = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        count += uint64_t(n);
        return n;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) ++count;
        return traits_type::not_eof(c);
    }
};

// "SCP0", written straight into the stream: the SuperCPU's 16 MB of RAM are
// not built into a payload first (rewind takes a state every few frames).
// The block is counted once for the chunk's length, then written.
bool write_supercpu_chunk(C64& m, std::ostream& out) {
    if (!m.cpu->is_65816_backend()) return true;
    CountingBuf counter;
    std::ostream counted(&counter);
    if (!m.memory->save_supercpu_state(counted) || counter.count > UINT32_MAX) return false;
    if (counter.count == 0) return true;
    out.write(tag_at(kScp).c_str(), kTagSize);
    write_u32(out, uint32_t(counter.count));
    return m.memory->save_supercpu_state(out) && out.good();
}

// Version 1 held the beam's cycle alone; version 2 adds what lets a drive
// in lockstep resume exactly: the cycles each one still owes of its
// instruction, the bus's lines and queued changes, and each true drive's
// motion block. Version 3 adds the processor's side between two
// instructions: the cycles a trap or DMA charged that it has still to
// spend (a BASIC statement's cost runs to thousands), the interrupts its
// last poll latched, an NMI edge it has not polled yet, and an interrupt
// entry under way (the built-in KERNAL's idle loop lets one begin and
// then spends a statement's cost before its pushes). Version 4 adds the rest
// of each CIA, which the fixed block has no field for (among it the
// interrupt output: an underflow that comes while the processor stalls for a
// statement keeps it asserted across a state saved then; the direction
// registers, the time of day and the serial port), and the frames the
// rewind history has counted: its points run the machine on to an
// instruction boundary, so a resumed run takes them on the same frames as
// the run that saved.
constexpr uint16_t kTimingVersion = 4;
constexpr uint8_t kMaxLockstepSlots = 16;

constexpr uint8_t kLatchIrqPending = 0x01;
constexpr uint8_t kLatchNmiPending = 0x02;
constexpr uint8_t kLatchNmiEdge = 0x04;
constexpr uint8_t kLatchNmiEdgeBefore = 0x08;
constexpr uint8_t kLatchIrqDelay = 0x10;
// The NMI edge came in the current cycle: a poll now still sees what held
// before it. Only this, not the edge's cycle, goes into the state, as the
// machine that loads it keeps another cycle count.
constexpr uint8_t kLatchNmiEdgeNow = 0x20;
// The entry byte: its step in the low bits, bit 7 for an NMI's.
constexpr uint8_t kNoEntry = 0xFF;
constexpr uint8_t kEntryNmi = 0x80;
constexpr uint8_t kEntryStepMask = 0x0F;
constexpr int kEntryVectorLowRead = 5;

void put_processor_timing(const Cpu& cpu, uint64_t now, std::vector<uint8_t>& out) {
    snapshot_bytes::put_u32(out, cpu.stall_cycles);
    snapshot_bytes::put_u32(out, cpu.step_stall_cycles);
    out.push_back(uint8_t((cpu.irq_pending ? kLatchIrqPending : 0) | (cpu.nmi_pending ? kLatchNmiPending : 0) |
                          (cpu.nmi_edge ? kLatchNmiEdge : 0) | (cpu.nmi_edge_before ? kLatchNmiEdgeBefore : 0) |
                          (cpu.irq_delay ? kLatchIrqDelay : 0) |
                          (cpu.nmi_edge && cpu.nmi_edge_cycle >= now ? kLatchNmiEdgeNow : 0)));
    bool nmi = false;
    const int step = cpu.interrupt_entry_step(nmi);
    out.push_back(step < 0 ? kNoEntry : uint8_t((nmi ? kEntryNmi : 0) | step));
    // The entry's fifth cycle reads the vector's low byte, its sixth uses it.
    snapshot_bytes::put_u16(out, step == kEntryVectorLowRead ? cpu.effective_address : 0);
}

bool take_processor_timing(snapshot_bytes::ByteReader& in, Cpu& cpu, uint64_t now) {
    uint32_t stall = 0, step_stall = 0;
    uint8_t latches = 0, entry = 0;
    uint16_t vector_low = 0;
    if (!in.u32(stall) || !in.u32(step_stall) || !in.u8(latches) || !in.u8(entry) || !in.u16(vector_low))
        return false;
    if (entry != kNoEntry) {
        const bool known = (entry & ~(kEntryNmi | kEntryStepMask)) == 0 && (entry & kEntryStepMask) < micro::kEntrySteps;
        if (!known || cpu.is_65816_backend()) return false;
        cpu.resume_interrupt_entry(entry & kEntryNmi, entry & kEntryStepMask, vector_low);
    }
    cpu.stall_cycles = stall;
    cpu.step_stall_cycles = step_stall;
    cpu.irq_pending = latches & kLatchIrqPending;
    cpu.nmi_pending = latches & kLatchNmiPending;
    cpu.nmi_edge = latches & kLatchNmiEdge;
    cpu.nmi_edge_before = latches & kLatchNmiEdgeBefore;
    cpu.irq_delay = latches & kLatchIrqDelay;
    cpu.nmi_edge_cycle = (latches & kLatchNmiEdgeNow) || now == 0 ? now : now - 1;
    return true;
}

void put_cia_rests(const C64& m, std::vector<uint8_t>& out) {
    for (const auto& bytes : {m.cia1->rest(), m.cia2->rest()}) out.insert(out.end(), bytes.begin(), bytes.end());
}

bool read_cia_rests(snapshot_bytes::ByteReader& in, Cia1::Rest& one, Cia2::Rest& two) {
    std::vector<uint8_t> bytes;
    if (!in.bytes(one.size() + two.size(), bytes)) return false;
    std::copy_n(bytes.begin(), one.size(), one.begin());
    std::copy_n(bytes.begin() + std::ptrdiff_t(one.size()), two.size(), two.begin());
    return true;
}

bool build_timing_payload(const C64& m, std::vector<uint8_t>& out) {
    out.clear();
    snapshot_bytes::put_u16(out, kTimingVersion);
    snapshot_bytes::put_u32(out, m.vic->cycle);
    const uint64_t now = m.master_clock ? m.master_clock->cycle : 0;
    const std::array<uint32_t, MasterClock::kLockstepSlots> owed =
        m.master_clock ? m.master_clock->drive_wait : std::array<uint32_t, MasterClock::kLockstepSlots>{};
    out.push_back(uint8_t(owed.size()));
    for (uint32_t cycles : owed) snapshot_bytes::put_u32(out, cycles);

    std::vector<uint8_t> block;
    if (m.iec_bus && !snapshot_bytes::stream_bytes(block, [&](std::ostream& s) {
            return snapshot_devices::bus_save_state(*m.iec_bus, s, now);
        }))
        return false;
    if (!snapshot_bytes::put_block(out, block)) return false;

    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> drives;
    if (m.iec_bus) {
        for (size_t slot = 0; slot < m.iec_bus->devices.size() && slot <= UINT16_MAX; ++slot) {
            const Drive15xx* drive = snapshot_devices::drive_in_slot(*m.iec_bus, slot);
            if (!drive) continue;
            const auto motion = [&](std::ostream& s) { return snapshot_devices::drive_save_motion(*drive, s, now); };
            if (!snapshot_bytes::stream_bytes(block, motion)) return false;
            drives.emplace_back(uint16_t(slot), block);
        }
    }
    snapshot_bytes::put_u16(out, uint16_t(drives.size()));
    for (const auto& [slot, motion] : drives) {
        snapshot_bytes::put_u16(out, slot);
        if (!snapshot_bytes::put_block(out, motion)) return false;
    }
    put_processor_timing(*m.cpu, now, out);
    put_cia_rests(m, out);
    snapshot_bytes::put_u64(out, m.time_travel ? m.time_travel->counted_frames : 0);
    return true;
}

// A payload of another version, or a cycle outside the line, leaves the beam
// where the machine had it, as without the chunk. False only when a payload
// of version 2 or later is broken.
bool apply_timing_payload(C64& m, const std::vector<uint8_t>& payload) {
    snapshot_bytes::ByteReader in(payload);
    uint16_t version = 0;
    uint32_t cycle = 0;
    if (!in.u16(version) || version < 1 || version > kTimingVersion || !in.u32(cycle)) return true;
    if (cycle >= 1 && cycle <= m.vic->cycles_per_line) m.vic->cycle = cycle;
    if (version == 1) return true;

    const uint64_t now = m.master_clock ? m.master_clock->cycle : 0;
    uint8_t slots = 0;
    if (!in.u8(slots) || slots > kMaxLockstepSlots) return false;
    for (uint8_t i = 0; i < slots; ++i) {
        uint32_t owed = 0;
        if (!in.u32(owed)) return false;
        if (m.master_clock && i < MasterClock::kLockstepSlots) m.master_clock->drive_wait[i] = owed;
    }
    uint32_t length = 0;
    std::vector<uint8_t> bus;
    if (!in.u32(length) || !in.bytes(length, bus)) return false;
    uint16_t count = 0;
    if (!in.u16(count)) return false;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t slot = 0;
        std::vector<uint8_t> motion;
        if (!in.u16(slot) || !in.u32(length) || !in.bytes(length, motion)) return false;
        Drive15xx* drive = m.iec_bus ? snapshot_devices::drive_in_slot(*m.iec_bus, slot) : nullptr;
        if (!drive || motion.empty()) continue;
        MemoryInputStream block(motion);
        if (!snapshot_devices::drive_load_motion(*drive, block, now)) return false;
    }
    if (m.iec_bus && !bus.empty()) {
        MemoryInputStream block(bus);
        if (!snapshot_devices::bus_load_state(*m.iec_bus, block, now)) return false;
        // CIA 2 sends its lines again only when they change from these.
        const IecLines& own = m.iec_bus->c64_output;
        m.cia2->bus_output = uint8_t((own.atn & 1) | ((own.clk & 1) << 1) | ((own.data & 1) << 2));
    }
    if (version < 3) return true;
    if (!take_processor_timing(in, *m.cpu, now)) return false;
    if (version < 4) return true;
    Cia1::Rest one{};
    Cia2::Rest two{};
    uint64_t counted_frames = 0;
    if (!read_cia_rests(in, one, two) || !in.u64(counted_frames)) return false;
    // Both records or neither.
    if (!m.cia1->accepts_rest(one) || !m.cia2->accepts_rest(two)) return false;
    m.cia1->set_rest(one);
    m.cia2->set_rest(two);
    if (m.time_travel) m.time_travel->counted_frames = counted_frames;
    return true;
}

// The SuperCPU's firmware as the state's own body: the one `bodies` already
// holds (the point before's) while the machine's is the same, else a copy.
void hold_supercpu_firmware(const C64& m, StateBodies& bodies) {
    const SuperCpuFirmware& firmware = m.supercpu_firmware_file;
    if (!m.cpu->is_65816_backend() || !m.supercpu_firmware_loaded || firmware.image.empty()) {
        bodies.supercpu_firmware.reset();
        return;
    }
    const auto& held = bodies.supercpu_firmware;
    if (!held || held->path != firmware.path || held->image != firmware.image)
        bodies.supercpu_firmware = std::make_shared<const SuperCpuFirmware>(firmware);
}

// The processor's interrupt inputs as the restored chips drive them, set
// without the edge a change would make: an NMI the state already took is not
// taken again.
void prime_interrupt_lines(C64& m) {
    Cpu& cpu = *m.cpu;
    cpu.irq_line = m.vic->irq_asserted() || m.cia1->interrupt_asserted();
    Cartridge* cartridge = m.loader ? m.loader->cartridge : nullptr;
    cpu.nmi_line = m.cia2->interrupt_asserted() || (cartridge && cartridge->loaded && cartridge->nmi_line);
}

}  // namespace

bool write_chunk(std::ostream& out, const char* tag, const std::vector<uint8_t>& payload) {
    out.write(tag, kTagSize);
    const uint32_t length = uint32_t(payload.size());
    write_u32(out, length);
    if (!payload.empty()) out.write(reinterpret_cast<const char*>(payload.data()), std::streamsize(payload.size()));
    return out.good();
}

bool write_snapshot_stream(C64* machine, std::ostream& out, const std::vector<uint8_t>* preview,
                           StateBodies* bodies) {
    if (!snapshot_parts_present(machine)) return false;
    C64& m = *machine;
    run_to_instruction_boundary(m);
    Memory& memory = *m.memory;

    out.write(kSnapshotMagic, 8);
    write_u32(out, kSnapshotVersion);
    write_registers(out, *m.cpu);

    // What read_byte_no_io gives: the port registers at $00/$01, firmware
    // the SuperCPU may show at $E000 and up, RAM everywhere else (copied
    // whole: rewind writes a state every few frames).
    constexpr uint16_t kFirmwareArea = 0xE000;
    out.put(char(memory.read_byte_no_io(0)));
    out.put(char(memory.read_byte_no_io(1)));
    out.write(reinterpret_cast<const char*>(memory.ram() + 2), std::streamsize(kFirmwareArea - 2));
    std::array<char, kRamSize - kFirmwareArea> top{};
    for (size_t a = kFirmwareArea; a < kRamSize; ++a) top[a - kFirmwareArea] = char(memory.read_byte_no_io(uint16_t(a)));
    out.write(top.data(), std::streamsize(top.size()));
    std::array<char, kColorRamSize> color{};
    for (size_t i = 0; i < kColorRamSize; ++i) color[i] = char(memory.color_ram()[i] & 0x0F);
    out.write(color.data(), std::streamsize(color.size()));

    if (!m.vic->save_state(out) || !m.cia1->save_state(out) || !m.cia2->save_state(out)) return false;

    std::vector<uint8_t> payload;
    if (!build_config_payload(machine, payload) || !write_chunk(out, tag_at(kCfg).c_str(), payload)) return false;
    if (bodies) hold_supercpu_firmware(m, *bodies);
    if (!build_media_payload(machine, payload, bodies) || !write_chunk(out, tag_at(kMed).c_str(), payload))
        return false;
    if (!build_drive_payload(machine, payload) || !write_chunk(out, tag_at(kDrv).c_str(), payload)) return false;
    if (!write_supercpu_chunk(m, out)) return false;
    if (preview && !preview->empty() && !write_chunk(out, tag_at(kPng).c_str(), *preview)) return false;
    if (!m.kept_outside_snapshot.empty() && !write_chunk(out, tag_at(kVsf).c_str(), m.kept_outside_snapshot))
        return false;
    if (soft_kernal_runs(m)) {
        if (!save_soft_runtime_snapshot(memory, payload) || !write_chunk(out, kSoftKernalChunkTag, payload))
            return false;
    }
    if (!build_sid_payload(machine, payload) || !write_chunk(out, kSidChunkTag, payload)) return false;
    if (!build_timing_payload(m, payload) || !write_chunk(out, kTimingChunkTag, payload)) return false;
    payload = build_loader_payload(m);
    if (!payload.empty() && !write_chunk(out, kLoaderChunkTag, payload)) return false;
    if (!write_chunk(out, tag_at(kEnd).c_str(), {})) return false;
    out.flush();
    return out.good();
}

bool load_compatible_vic_state(Vic* vic, std::istream& in, uint32_t version, std::string* error) {
    if (!vic) return fail(error, "failed to load VIC state");
    if (version >= 4) return vic->load_state(in) ? true : fail(error, "failed to load VIC state");

    // Versions 2 and 3 stored 48, 74, 90 or 92 bytes; the size shows in what
    // is left: the block and the two CIA blocks end the stream.
    uint64_t left = 0;
    if (!snapshot_bytes::bytes_left(in, left) || left < 2 * kCiaBlockSize)
        return fail(error, "corrupt legacy VIC snapshot state");
    const uint64_t block_size = left - 2 * kCiaBlockSize;
    if (block_size != 48 && block_size != 74 && block_size != 90 && block_size != 92)
        return fail(error, "unsupported legacy VIC snapshot state");
    std::vector<uint8_t> old(block_size);
    if (!read_exact(in, old.data(), old.size())) return fail(error, "corrupt legacy VIC snapshot state");

    // Zero bytes stand for what the older layouts did not have.
    std::vector<uint8_t> block;
    auto copy = [&](size_t from, size_t to) { block.insert(block.end(), old.begin() + from, old.begin() + to); };
    auto zeros = [&](size_t count) { block.insert(block.end(), count, 0); };
    switch (block_size) {
    case 48:
        copy(0, 32), zeros(42), copy(32, 47), zeros(2), copy(47, 48);
        break;
    case 74:
        copy(0, 58), zeros(16), copy(58, 73), zeros(2), copy(73, 74);
        break;
    case 90:
        copy(0, 89), zeros(2), copy(89, 90);
        break;
    default:
        block = old;
        break;
    }
    MemoryInputStream widened(block);
    return vic->load_state(widened) ? true : fail(error, "failed to load VIC state");
}

namespace {

bool load_own_or_outside_stream(C64* machine, std::istream& in, bool allow_rom_fallback, std::string* error,
                                bool* needs_confirmation, const StateBodies* bodies);

}  // namespace

bool load_snapshot_stream(C64* machine, std::istream& in, bool allow_rom_fallback, std::string* error,
                          bool* needs_confirmation, const StateBodies* bodies) {
    if (!load_own_or_outside_stream(machine, in, allow_rom_fallback, error, needs_confirmation, bodies)) return false;
    prime_interrupt_lines(*machine);
    return true;
}

namespace {

bool load_own_or_outside_stream(C64* machine, std::istream& in, bool allow_rom_fallback, std::string* error,
                                bool* needs_confirmation, const StateBodies* bodies) {
    if (error) error->clear();
    if (needs_confirmation) *needs_confirmation = false;
    if (!snapshot_parts_present(machine)) return fail(error, "snapshot subsystems are unavailable");
    C64& m = *machine;
    m.kept_outside_snapshot.clear();
    // A direct start comes back only with its "LDR0": a state from before
    // it (a rewind), an older state or an outside snapshot has none.
    if (m.loader) m.loader->program_started_directly = false;

    char head[19];
    if (!read_exact(in, head, sizeof head)) return fail(error, "snapshot file is too short");
    in.clear();
    in.seekg(0, std::ios_base::beg);
    if (!in) return fail(error, "failed to rewind snapshot file");

    if (std::memcmp(head, kViceSnapshotSignature, kViceSnapshotSignatureSize) == 0)
        return import_vice_snapshot(machine, in, error);
    if (std::memcmp(head, kFrodoSnapshotSignature, kFrodoSnapshotSignatureSize) == 0) {
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return vantrel::fss::load_fss_snapshot(machine, file, error);
    }

    char magic[8];
    if (!read_exact(in, magic, sizeof magic) || std::memcmp(magic, kSnapshotMagic, 8) != 0)
        return fail(error, "unknown snapshot format");
    uint16_t low = 0, high = 0;
    if (!read_u16(in, low) || !read_u16(in, high)) return fail(error, "failed reading snapshot version");
    const uint32_t version = uint32_t(low) | (uint32_t(high) << 16);
    if (version < 1 || version > kSnapshotVersion) return fail(error, "unsupported snapshot version");

    if (version == 5) {
        const int backend = in.get();
        if (backend == std::char_traits<char>::eof()) return fail(error, "corrupt snapshot CPU backend state");
        if (backend > kBackend65816) return fail(error, "unsupported snapshot CPU backend");
        if (!m.restore_supercpu_for_snapshot(backend == kBackend65816, true, m.supercpu_accurate_timing, false,
                                             true))
            return fail(error, "failed to restore snapshot CPU backend");
        if (!snapshot_parts_present(machine)) return fail(error, "snapshot subsystems are unavailable after CPU restore");
    }

    Cpu& cpu = *m.cpu;
    uint8_t regs[7];
    if (!read_exact(in, regs, sizeof regs)) return fail(error, "corrupt snapshot CPU state");
    cpu.PC = snapshot_bytes::get_u16(regs);
    cpu.SP = regs[2];
    cpu.a(regs[3]);
    cpu.x(regs[4]);
    cpu.y(regs[5]);
    apply_status_byte(cpu, regs[6]);
    settle_processor_after_restore(m);

    if (version == 5 && cpu.is_65816_backend()) {
        uint8_t ext[13];
        if (!read_exact(in, ext, sizeof ext)) return fail(error, "corrupt snapshot 65816 CPU state");
        const uint8_t mode = ext[12];
        cpu.debug_set_emulation_mode(mode & kModeEmulation);
        if (!cpu.debug_emulation_mode()) {
            cpu.debug_set_accumulator_is_8bit(mode & kModeAccumulator8);
            cpu.debug_set_index_is_8bit(mode & kModeIndex8);
        }
        cpu.debug_set_program_bank(ext[0]);
        cpu.debug_set_data_bank(ext[1]);
        cpu.debug_set_direct_page(snapshot_bytes::get_u16(ext + 2));
        cpu.debug_set_accumulator(snapshot_bytes::get_u16(ext + 4));
        cpu.debug_set_x_index(snapshot_bytes::get_u16(ext + 6));
        cpu.debug_set_y_index(snapshot_bytes::get_u16(ext + 8));
        cpu.debug_set_stack_pointer16(snapshot_bytes::get_u16(ext + 10));
    }

    Memory& memory = *m.memory;
    std::vector<uint8_t> ram(kRamSize);
    if (!read_exact(in, ram.data(), ram.size())) return fail(error, "corrupt snapshot memory state");
    restore_ram_image(memory, ram.data());

    if (version <= 2) {
        std::memset(memory.color_ram(), 0, kColorRamSize);
    } else {
        std::array<uint8_t, kColorRamSize> color{};
        if (!read_exact(in, color.data(), color.size())) return fail(error, "corrupt snapshot color RAM state");
        for (size_t i = 0; i < kColorRamSize; ++i) memory.color_ram()[i] = uint8_t(color[i] & 0x0F);
    }
    // Versions 1 to 3 hold no chunks, and no SID.
    if (version == 1) {
        reset_sids_for_snapshot(machine);
        return true;
    }

    std::string vic_error;
    if (!load_compatible_vic_state(m.vic.get(), in, version, &vic_error))
        return fail(error, vic_error.empty() ? "failed to load VIC state" : vic_error.c_str());
    if (!m.cia1->load_state(in)) return fail(error, "failed to load CIA1 state");
    if (!m.cia2->load_state(in)) return fail(error, "failed to load CIA2 state");
    if (version <= 3) {
        reset_sids_for_snapshot(machine);
        return true;
    }

    KeptChunks kept;
    for (size_t index = 0; in.good(); ++index) {
        char tag[kTagSize];
        if (!read_exact(in, tag, kTagSize)) {
            // The version-5 writer always ends with "END0": a stream that
            // stops before it was cut short. Older writers could stop anywhere.
            if (version >= 5) return fail(error, "snapshot file is truncated (no END0 chunk)");
            in.clear();
            break;
        }
        uint32_t length = 0;
        if (!load_u32(in, length)) return fail(error, "corrupt snapshot chunk header");
        // A bad header ends the read at once, however much follows it.
        const std::string refused = snapshot_chunk_refusal(tag, length, index, UINT64_MAX);
        if (!refused.empty()) return fail(error, refused.c_str());
        std::vector<uint8_t> payload;
        if (!read_payload(in, length, payload)) return fail(error, "corrupt snapshot chunk payload");
        const std::string name(tag, kTagSize);
        if (name == tag_at(kEnd)) break;
        if (name == tag_at(kCfg)) kept.cfg = std::move(payload), kept.has_cfg = true;
        else if (name == tag_at(kMed)) kept.med = std::move(payload), kept.has_med = true;
        else if (name == tag_at(kDrv)) kept.drv = std::move(payload), kept.has_drv = true;
        else if (name == tag_at(kScp)) kept.scp = std::move(payload), kept.has_scp = true;
        else if (name == tag_at(kVsf)) kept.vsf = std::move(payload), kept.has_vsf = true;
        else if (name == kSoftKernalChunkTag) kept.soft = std::move(payload), kept.has_soft = true;
        else if (name == kTimingChunkTag) kept.timing = std::move(payload), kept.has_timing = true;
        else if (name == kSidChunkTag) kept.sid = std::move(payload), kept.has_sid = true;
        else if (name == kLoaderChunkTag) kept.loader = std::move(payload), kept.has_loader = true;
    }

    std::vector<std::string> warnings;
    if (kept.has_cfg && !collect_config_rom_fallback_warnings(machine, kept.cfg, &warnings))
        return fail(error, "failed to inspect runtime configuration");
    if (kept.has_drv && !collect_drive_rom_fallback_warnings(machine, kept.drv, &warnings))
        return fail(error, "failed to inspect drive/device state");
    if (!allow_rom_fallback && !warnings.empty()) {
        if (error) *error = rom_fallback_confirmation_message(warnings);
        if (needs_confirmation) *needs_confirmation = true;
        return false;
    }

    if (kept.has_cfg && !apply_config_payload(machine, kept.cfg, allow_rom_fallback, bodies))
        return fail(error, "failed to restore runtime configuration");
    if (kept.has_scp && !apply_supercpu_payload(machine, kept.scp)) return fail(error, "failed to restore SuperCPU state");
    std::string message;
    if (kept.has_med && !apply_media_payload(machine, kept.med, &message, bodies))
        return fail(error, message.empty() ? "failed to restore media configuration" : message.c_str());
    message.clear();
    if (kept.has_drv && !apply_drive_payload(machine, kept.drv, allow_rom_fallback, &message))
        return fail(error, message.empty() ? "failed to restore drive/device state" : message.c_str());
    if (kept.has_soft && soft_kernal_runs(m) && !load_soft_runtime_snapshot(memory, kept.soft))
        return fail(error, "failed to restore BASIC runtime state");
    if (kept.has_vsf) m.kept_outside_snapshot = std::move(kept.vsf);
    if (kept.has_timing && !apply_timing_payload(m, kept.timing)) return fail(error, "corrupt snapshot timing state");
    // After the payloads that may reset the machine, which clears it.
    if (kept.has_loader && m.loader && !kept.loader.empty())
        m.loader->program_started_directly = (kept.loader.front() & kLoaderStartedDirectly) != 0;
    // Last: nothing after it runs the machine on, so the SIDs go on from
    // the cycle the machine stands at.
    if (!kept.has_sid) reset_sids_for_snapshot(machine);
    else if (!apply_sid_payload(machine, kept.sid)) return fail(error, "corrupt snapshot SID state");
    return true;
}

}  // namespace

void settle_processor_after_restore(C64& machine) {
    Cpu& cpu = *machine.cpu;
    cpu.clear_in_flight_state();
    cpu.stall_cycles = 0;
    cpu.step_stall_cycles = 0;
    cpu.pending_trap_cycles = 0;
    // A jam belongs to the state that was running before; the restored one runs.
    machine.cpu_jammed = false;
    machine.clear_cpu_jam_state();
    // The cycles a drive owed are not in the state: a restore into this
    // machine starts its drives as one into a fresh machine does.
    if (machine.master_clock) machine.master_clock->drive_wait = {};
}
