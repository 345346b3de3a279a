// The drive's address decoder: the memory map of each model, the DOS job
// queue served at once against the mounted image, the RAM adjustments of the
// serial assists, the VIAs' wiring to the bus, and the interrupt line.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/gcr_sector_index.h"
#include "core/drive/iec_bus.h"

namespace {

constexpr uint16_t kRamTop2k = 0x0800;
constexpr uint16_t kRamMask2k = 0x07FF;
constexpr uint16_t kRam1571MirrorTop = 0x1000;
// The 1541's 2 KB repeat up to the VIAs at $1800 once the processor's direct
// paths are set (a ROM is loaded); without them the range reads open bus.
constexpr uint16_t kRamMirrorTop = 0x1800;
constexpr uint16_t kVia2Base = 0x1C00;
constexpr uint16_t kChipsTop = 0x2000;
constexpr uint16_t kFdc1571Top = 0x3000;
constexpr uint16_t kCiaBase = 0x4000;
constexpr uint16_t kFdc1581Base = 0x6000;
constexpr uint16_t kIoTop = 0x8000;
constexpr uint16_t kRom32kBase = 0x8000;
constexpr uint16_t kRom16kBase = 0xC000;
// A DolphinDOS 1541 on another device number reads its ROM's $800A without
// bit 7: the parallel cable is only wired to drive 8.
constexpr uint16_t kDolphinDeviceByte = 0x800A;

// The Commodore DOS job queue: codes at $0000-$0004, the track and sector of
// job n at $06 + 2n and $07 + 2n, its buffer at $0300 + 256n.
constexpr uint16_t kLastJob = 0x0004;
constexpr uint16_t kJobTrackSectors = 0x0006;
constexpr uint16_t kJobBuffers = 0x0300;
constexpr uint16_t kDosJobNumber = 0x003F;
constexpr uint16_t kDosTrack = 0x0080;
constexpr uint16_t kDosSector = 0x0081;
constexpr uint8_t kJobPending = 0x80;
constexpr uint8_t kJobCodesEnd = 0xF0;
constexpr uint8_t kJobRead = 0x80;
constexpr uint8_t kJobWrite = 0x90;
constexpr uint8_t kJobVerify = 0xA0;
constexpr uint8_t kJobSeek = 0xB0;
constexpr uint8_t kJobBump = 0xC0;
constexpr uint8_t kJobReadToo = 0xD0;
constexpr uint8_t kJobExecute = 0xE0;
constexpr uint8_t kJobOk = 1;
constexpr uint8_t kJobReadError = 5;
constexpr uint8_t kJobVerifyError = 7;
constexpr uint8_t kJobWriteProtect = 8;
constexpr uint8_t kTracksPerSide = 35;
constexpr uint8_t kDirectoryTrack = 18;
constexpr uint8_t kD81DirectoryTrack = 40;
constexpr int32_t kQuarterTracksPerTrack = 4;

// VIA 1 port B: the serial bus, ATN acknowledge and the device jumpers.
constexpr uint8_t kPbDataIn = 0x01;
constexpr uint8_t kPbDataOut = 0x02;
constexpr uint8_t kPbClkIn = 0x04;
constexpr uint8_t kPbClkOut = 0x08;
constexpr uint8_t kPbAtna = 0x10;
constexpr uint8_t kPbUnusedInputs = kPbDataOut | kPbClkOut | kPbAtna;
constexpr int kPbJumperShift = 5;
constexpr uint8_t kPbAtnIn = 0x80;
// VIA 1 port A bit 2: the 1571's head select.
constexpr uint8_t kPaSide = 0x04;
// VIA 2 port B inputs: SYNC (low while the head sees one) and write protect.
constexpr uint8_t kPbSyncLow = 0x7F;
constexpr uint8_t kPbWritable = 0xEF;

// A write under ATN keeps the drive counted busy for a while.
constexpr int32_t kAtnWriteActivity = 30000;

// ROM addresses of the assists (DolphinDOS, stock DOS).
constexpr uint16_t kAssistSampleFirst = 0xEA0B;
constexpr uint16_t kAssistSampleLast = 0xEA10;
constexpr uint16_t kDolphinWindow = 0xA870;
constexpr uint16_t kStackFixPc = 0xD06F;
constexpr uint16_t kDosInitPc = 0xEB00;

constexpr uint8_t kListen8 = 0x28;
constexpr uint8_t kOpenChannel0 = 0xF0;

// A sector of directory entries: every entry whose file was never closed
// (a type without bit 7) but has a type, a first track and a name is marked
// closed, as the DOS's own close would leave it.
void finalize_directory_entries(uint8_t* sector) {
    for (size_t i = 0; i < 8; ++i) {
        uint8_t* entry = sector + 32 * i;
        const uint8_t type = entry[2];
        if ((type & 0x80) || (type & 0x07) == 0 || entry[3] == 0) continue;
        const bool named = std::any_of(entry + 5, entry + 21, [](uint8_t b) { return b != 0 && b != 0xA0; });
        if (named) entry[2] = uint8_t(type | 0x80);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The job queue

bool Drive15xx::job_service_enabled(uint16_t address) const {
    const uint8_t code = ram[address];
    if (!(code & kJobPending) || code >= kJobCodesEnd || !disk_mounted || !d64) return false;
    // Execute jobs stay with the drive's own loop: their buffer is code.
    if ((code & 0xF0) == kJobExecute) return false;
    if (model == DriveModel::Soft) return cpu && cpu->PC < ram_size_in_use();
    // The DOS has enabled its ATN interrupt: it is up and polls its queue.
    return (via1.ier & Via6522::kIrqCa1) != 0;
}

std::optional<uint8_t> Drive15xx::serve_job(uint16_t job) {
    const uint8_t code = ram[job];
    const uint8_t asked = ram[kJobTrackSectors + 2 * job];
    const uint8_t sector = ram[kJobTrackSectors + 2 * job + 1];
    const bool two_sides = uses_1571_map();
    uint8_t track = asked;
    if (two_sides && side_select && asked >= 1 && asked <= kTracksPerSide) track = uint8_t(asked + kTracksPerSide);
    // The head moves by the track number of its own side.
    const uint8_t side_track = two_sides && track > kTracksPerSide ? uint8_t(track - kTracksPerSide) : track;
    if (track == 0 || track > d64->total_tracks()) return std::nullopt;

    ram[kDosJobNumber] = uint8_t(job);
    ram[kDosTrack] = track;
    ram[kDosSector] = sector;
    uint8_t* buffer = ram.data() + kJobBuffers + 256 * job;

    uint8_t result = kJobOk;
    switch (code & 0xF0) {
        case kJobRead:
        case kJobReadToo: {
            std::array<uint8_t, D64Image::kSectorSize> bytes{};
            uint8_t delivered = sector;
            if (read_sector_with_track_scan_fallback(track, sector, bytes.data(), &delivered, nullptr)) {
                std::memcpy(buffer, bytes.data(), bytes.size());
                ram[kDosSector] = delivered;
            } else {
                result = kJobReadError;
            }
            break;
        }
        case kJobWrite:
            if (sector < d64->sectors_on_track(track)) result = job_write(track, sector, uint8_t(job));
            break;
        case kJobVerify:
            if (sector < d64->sectors_on_track(track)) result = job_verify(track, sector, uint8_t(job));
            break;
        case kJobSeek:
            stepper_position = side_track * kQuarterTracksPerTrack;
            current_track = side_track;
            sync_active_track();
            break;
        case kJobBump:
            stepper_position = kQuarterTracksPerTrack;
            current_track = 1;
            sync_active_track();
            break;
        default:
            break;
    }
    ram[job] = result;
    return result;
}

uint8_t Drive15xx::job_write(uint8_t track, uint8_t sector, uint8_t job) {
    if (write_protect) return kJobWriteProtect;
    std::array<uint8_t, D64Image::kSectorSize> data{};
    std::memcpy(data.data(), ram.data() + kJobBuffers + 256 * job, data.size());
    // On a raw image's track found by a whole-track scan only the sectors
    // the scan found exist.
    if (sector_index && track >= 1 && track <= GcrSectorIndex::kMaxTracks &&
        sector_index->tracks[track].track_kind == GcrSectorIndex::kScanned &&
        (sector >= GcrSectorIndex::kMaxSectors || !sector_index->tracks[track].present[sector])) {
        return kJobReadError;
    }
    // Only where the 1541 and 1571 keep their directory: track 18 of a D81
    // or a larger disk holds file data, which this would change.
    const bool directory_layout = d64->format == D64Image::DiskFormat::D64 || d64->format == D64Image::DiskFormat::D71;
    if (directory_layout && track == kDirectoryTrack && sector != 0) finalize_directory_entries(data.data());
    if (!d64->write_sector(track, sector, data.data(), nullptr)) return kJobReadError;
    sector_written(track, sector, data.data());
    return kJobOk;
}

uint8_t Drive15xx::job_verify(uint8_t track, uint8_t sector, uint8_t job) {
    std::array<uint8_t, D64Image::kSectorSize> disk{};
    if (!read_sector_with_track_scan_fallback(track, sector, disk.data(), nullptr, nullptr)) return kJobReadError;
    const uint8_t* buffer = ram.data() + kJobBuffers + 256 * job;
    return std::memcmp(disk.data(), buffer, disk.size()) == 0 ? kJobOk : kJobVerifyError;
}

void Drive15xx::sector_written(uint8_t track, uint8_t sector, const uint8_t* data) {
    if (sector_index && track >= 1 && track <= GcrSectorIndex::kMaxTracks && sector < GcrSectorIndex::kMaxSectors &&
        sector_index->tracks[track].present[sector]) {
        std::memcpy(sector_index->tracks[track].data[sector].data(), data, D64Image::kSectorSize);
    }
    const uint8_t directory = has_d81_view() ? kD81DirectoryTrack : kDirectoryTrack;
    if (track == directory) d64->refresh_directory_metadata();
    // The surface is encoded again from the image when the head comes by.
    track_controller.invalidate_half_track(uint16_t(2 * track));
}

// ---------------------------------------------------------------------------
// RAM with the assists' adjustments

bool Drive15xx::dolphin_load_pending() const {
    return model == DriveModel::D1541 && dolphin_rom && atn_command_count >= 2 && atn_command_log[0] == kListen8 &&
           atn_command_log[1] == kOpenChannel0;
}

uint8_t Drive15xx::read_drive_ram(uint16_t address, bool dolphin) {
    uint8_t value = ram[address];
    if (dolphin && dolphin_load_pending()) {
        if (address == 0x0200 && (value == 0 || value == '*')) value = '$';
        if (address == 0x0201 && value == 0) return 0xFF;
        if (address == 0x0202 && value == 0) value = 0xFF;
    }
    if (directory_assist) {
        switch (address) {
            case 0x0200: return '$';
            case 0x0201:
            case 0x0202: return 0xFF;
            case 0x0029:
            case 0x002F:
            case 0x0255:
            case 0x027A: return 1;
            case 0x0082: return 0;
            case 0x0084: return 0xE0;
            case 0x0085: return kDirectoryTrack;
            case 0x026C:
            case 0x026D: return 0;
            default: break;
        }
    }
    return value;
}

void Drive15xx::write_drive_ram(uint16_t address, uint8_t value) {
    if (directory_assist) {
        switch (address) {
            case 0x0082: value = 0; break;
            case 0x0084: value = 0xE0; break;
            case 0x0085: value = kDirectoryTrack; break;
            case 0x0200:
                if (value == 0 || value == '*') value = '$';
                break;
            case 0x0201:
            case 0x0202:
                if (value == 0 || value == '*') value = 0xFF;
                break;
            case 0x026C:
            case 0x026D: value = 0; break;
            default: break;
        }
    }
    if (dolphin_load_pending()) {
        if (address == 0x0200 && value == '*') value = '$';
        if ((address == 0x0201 || address == 0x0202) && value == '*') value = 0xFF;
        if ((address == 0x0029 || address == 0x0255 || address == 0x027A) && value == 0 && listen_bit_count <= 3) {
            value = 1;
        }
    }
    if (listing_active) {
        if (address == 0x022B && value == 0xFF) return;
        if (address == 0x00F3) value = uint8_t(value | 0x80);
    }
    const bool soft = model == DriveModel::Soft;
    if (address == 0x0101 && !soft && cpu && cpu->PC == kStackFixPc) value = 0;
    ram[address] = value;
    if (soft) return;

    if (address < zero_page_shadow.size()) {
        if (address == 0 && (value & 0x80) && value != zero_page_shadow[0] && !stack_patch_done) {
            ram[0x0101] = 0;
            ram[0x0102] = 0;
            stack_patch_done = true;
        }
        if (!zero_page_shadow_armed) {
            std::copy_n(ram.begin(), zero_page_shadow.size(), zero_page_shadow.begin());
            zero_page_shadow_armed = true;
        } else {
            zero_page_shadow[address] = value;
        }
    }
    // The DOS's start-up begins with an empty job queue.
    if (address <= kLastJob && !job_queue_cleared && cpu && cpu->PC >= kDosInitPc) {
        std::fill_n(ram.begin(), kLastJob + 1, uint8_t(0));
        job_queue_cleared = true;
    }
}

// ---------------------------------------------------------------------------
// Decoding

uint8_t Drive15xx::read_byte(uint16_t address) {
    ++io_accesses;
    if (address <= kLastJob && job_service_enabled(address)) {
        if (const auto result = serve_job(address)) return *result;
    }
    if (uses_1581_map()) {
        if (address < kChipsTop) return ram[address];
        if (address >= kCiaBase && address < kFdc1581Base) return read_1581_cia(uint8_t(address & 0x0F));
        if (address >= kFdc1581Base && address < kIoTop) return read_1581_fdc(uint8_t(address & 0x03));
        if (address >= kRom32kBase && rom_size == kRom32k) return rom[size_t(address - kRom32kBase)];
        return 0xFF;
    }
    if (model == DriveModel::D1571 && address >= kRamTop2k && address < kRam1571MirrorTop) {
        const uint16_t mirrored = uint16_t(address & kRamMask2k);
        if (mirrored <= kLastJob && job_service_enabled(mirrored)) {
            if (const auto result = serve_job(mirrored)) return *result;
        }
        return read_drive_ram(mirrored, false);
    }
    if (address < kRamTop2k) return read_drive_ram(address, true);
    if (address < kRamMirrorTop) return rom_size != 0 ? ram[address & kRamMask2k] : 0xFF;
    if (address < kVia2Base) return read_via1(uint8_t(address & 0x0F));
    if (address < kChipsTop) return read_via2(uint8_t(address & 0x0F));
    if (uses_1571_map()) {
        if (address < kFdc1571Top) {
            switch (address & 0x03) {
                case 0: return fdc_status;
                case 1: return fdc_track;
                case 2: return fdc_sector;
                default: return fdc_data;
            }
        }
        if (address >= kCiaBase && address < kIoTop) return read_1571_cia(uint8_t(address & 0x0F));
    }
    if (address == kDolphinDeviceByte && model == DriveModel::D1541 && dolphin_rom && device_number() != 8) {
        return uint8_t(rom[kDolphinDeviceByte - kRom32kBase] & 0x7F);
    }
    if (rom_size == kRom32k && address >= kRom32kBase) return rom[size_t(address - kRom32kBase)];
    if (rom_size == kRom16k && address >= kRom16kBase) return rom[size_t(address - kRom16kBase)];
    return 0xFF;
}

void Drive15xx::write_byte(uint16_t address, uint8_t value) {
    ++io_accesses;
    if (uses_1581_map()) {
        if (address < kChipsTop) {
            ram[address] = value;
        } else if (address >= kCiaBase && address < kFdc1581Base) {
            write_1581_cia(uint8_t(address & 0x0F), value);
        } else if (address >= kFdc1581Base && address < kIoTop) {
            write_1581_fdc(uint8_t(address & 0x03), value);
        }
        return;
    }
    if (uses_1571_map()) {
        if (address >= kRamTop2k && address < kRam1571MirrorTop) {
            ram[address & kRamMask2k] = value;
            return;
        }
        if (address >= kChipsTop && address < kFdc1571Top) {
            // The 1571's controller only keeps what is written; nothing runs.
            switch (address & 0x03) {
                case 0:
                    fdc_command = value;
                    fdc_status = uint8_t(fdc_status & ~0x01);
                    break;
                case 1: fdc_track = value; break;
                case 2: fdc_sector = value; break;
                default: fdc_data = value; break;
            }
            return;
        }
        if (address >= kCiaBase && address < kIoTop) {
            write_1571_cia(uint8_t(address & 0x0F), value);
            return;
        }
    }
    if (address < kRamTop2k) {
        write_drive_ram(address, value);
    } else if (address < kRamMirrorTop) {
        if (rom_size != 0) ram[address & kRamMask2k] = value;
    } else if (address < kVia2Base) {
        write_via1(uint8_t(address & 0x0F), value);
    } else if (address < kChipsTop) {
        via2.write(uint8_t(address & 0x0F), value);
        handle_via2_write(uint8_t(address & 0x0F));
    }
}

// ---------------------------------------------------------------------------
// VIA 1: the serial bus

uint8_t Drive15xx::read_via1(uint8_t reg) {
    // A drive running behind the machine takes the line changes queued up to now.
    if (reg == Via6522::kOrb && bus && !iec_uses_lockstep()) bus->process_events_until(0);
    const uint8_t value = via1.read(reg);
    if (reg == Via6522::kOrb && model != DriveModel::Soft) return read_via1_prb();
    return value;
}

uint64_t Drive15xx::drive_time() const { return uint64_t(cycle_offset + int64_t(cpu ? cpu->cycle_count : 0)); }

uint8_t Drive15xx::read_via1_prb() {
    if (bus) {
        const IecLines lines = needs_serial_traps() ? IecLines{} : bus->bus_lines;
        const bool clk_before = clk_in;
        atn_in = (lines.atn & 1) != 0;
        clk_in = (lines.clk & 1) != 0;
        data_in = (lines.data & 1) != 0;
        // The machine raising CLK under ATN ends the drive's ATN acknowledge.
        if (atn_ack_hold && !atn_in && !clk_before && clk_in) {
            atn_ack_hold = false;
            atn_ack_timer = 0;
            data_out = true;
            bus->set_drive_output(bus_slot, IecLines{1, uint8_t(clk_out ? 1 : 0), 1}, drive_time());
            data_in = needs_serial_traps() || (bus->bus_lines.data & 1) != 0;
            atn_ack_release_clk = clk_in;
        }
    }
    uint8_t inputs = kPbUnusedInputs;
    if (!data_in) inputs |= kPbDataIn;
    if (!clk_in) inputs |= kPbClkIn;
    if (!atn_in) inputs |= kPbAtnIn;
    inputs |= uint8_t(((std::max(device_number(), 8) - 8) & 0x03) << kPbJumperShift);

    const uint16_t pc = cpu ? cpu->PC : 0;
    // The assisting receiver took the bit at the CLK rise; the DOS's bit loop
    // reads it a few cycles later, when DATA may already have moved on.
    if (model != DriveModel::Soft && listen_assist && assist_sample_valid && atn_in && pc >= kAssistSampleFirst &&
        pc <= kAssistSampleLast) {
        inputs = assist_sample_data ? uint8_t(inputs & ~kPbDataIn) : uint8_t(inputs | kPbDataIn);
    }
    if (model == DriveModel::D1541 && dolphin_rom && device_number() == 8 && cpu) {
        const int d = int(pc) - kDolphinWindow;
        if (d >= 0 && d <= 48) {
            if ((d >= 12 && d <= 17) || d >= 42) inputs |= kPbDataIn;
            if (d <= 5 || (d >= 19 && d <= 24)) inputs = uint8_t(inputs & ~kPbDataIn);
            if (directory_assist) inputs = uint8_t(inputs & ~kPbAtnIn);
        }
    }
    return uint8_t((via1.orb & via1.ddrb) | (inputs & ~via1.ddrb));
}

void Drive15xx::write_via1(uint8_t reg, uint8_t value) {
    const uint8_t orb_before = via1.orb;
    const uint8_t ddrb_before = via1.ddrb;
    via1.write(reg, value);
    if (uses_1571_map() && (reg == Via6522::kOra || reg == Via6522::kDdra || reg == Via6522::kOraNoHandshake)) {
        const bool side = ((via1.ora & via1.ddra) & kPaSide) != 0;
        if (side != side_select) {
            side_select = side;
            sync_active_track();
        }
    }
    if ((reg == Via6522::kOrb || reg == Via6522::kDdrb) && clk_hold_assist) {
        // The drive's own code taking CLK and letting go ends the talker's hold.
        const bool clk_pulled = ((via1.orb & via1.ddrb) & kPbClkOut) != 0;
        if (clk_pulled) {
            clk_assert_seen = true;
        } else if (clk_hold_release && clk_assert_seen) {
            clk_hold_assist = false;
        }
    }
    update_bus_lines(0);
    if (!atn_in && (via1.orb != orb_before || via1.ddrb != ddrb_before)) {
        atn_activity_cycles = std::max(atn_activity_cycles, kAtnWriteActivity);
    }
}

// ---------------------------------------------------------------------------
// VIA 2: the head and the mechanics

uint8_t Drive15xx::read_via2(uint8_t reg) {
    if (reg == Via6522::kOrb) {
        via2.port_b_pins = uint8_t((sync_found ? kPbSyncLow : 0xFF) & (write_protect ? 0xFF : kPbWritable));
    }
    return via2.read(reg);
}

// ---------------------------------------------------------------------------
// Bus outputs

bool Drive15xx::output_assist_engaged() const {
    if (soft_talk_override) return true;
    if (device_number() == 8) return false;
    return soft_dos_talk_active() || talk_state != 0 || fast_rx_state != 0 || burst_command_open;
}

void Drive15xx::via1_output_levels(bool& clk, bool& data) const {
    const uint8_t pb = via1.orb & via1.ddrb;
    clk = !(pb & kPbClkOut);
    // The ATN acknowledge gate: DATA is pulled while the ATN input equals
    // ATNA (high unless PB4 drives it low).
    const bool atna = !((via1.ddrb & kPbAtna) && !(via1.orb & kPbAtna));
    data = !((pb & kPbDataOut) || atn_in == atna);
}

void Drive15xx::update_bus_lines(uint64_t cycle) {
    bool clk = true;
    bool data = true;
    // The soft protocol's outputs (one rule, with the serial side) for the
    // SOFT model, a 1571 on soft serial, and a transfer an assist serves.
    if (!soft_serial() && !output_assist_engaged()) {
        if (model == DriveModel::D1581) {
            const uint8_t pb = cia1581_prb & cia1581_ddrb;
            clk = !(pb & kPbClkOut);
            if (!(pb & kPbAtna) || !atn_in) {
                data = !(pb & kPbDataOut);
            } else {
                data = !(listening || talking || burst_byte_pending || burst_command_open);
            }
            if (fast_serial_busy) data = false;
        } else {
            via1_output_levels(clk, data);
        }
    } else {
        soft_output_levels(clk, data);
    }
    clk_out = clk;
    data_out = data;
    if (!bus || bus_slot < 0) return;
    // Compared with what the bus holds for the drive's slot, which is what it
    // would record: the lines, or nothing while the drive is served through traps.
    const size_t slot = size_t(bus_slot);
    const IecLines before = slot < bus->device_outputs.size() ? bus->device_outputs[slot] : IecLines{};
    const bool released = needs_serial_traps();
    const bool clk_now = released || clk;
    const bool data_now = released || data;
    if (clk_now != ((before.clk & 1) != 0) || data_now != ((before.data & 1) != 0)) {
        bus->set_drive_output(bus_slot, IecLines{1, uint8_t(clk_now ? 1 : 0), uint8_t(data_now ? 1 : 0)}, cycle);
    }
}

// ---------------------------------------------------------------------------
// Interrupts

void Drive15xx::update_irq_line() {
    if (!cpu) return;
    bool irq = false;
    if (uses_1581_map()) {
        irq = cia1581_irq || fdc_intrq;
    } else {
        irq = via1.irq_output || via2.irq_output;
        if (uses_1571_map() && (cia1571_icr_flags & cia1571_icr_mask) != 0 && cia1571_irq_delay == 0) irq = true;
    }
    cpu->set_irq_line(irq);
}
