#include "core/drive/drive15xx.h"

#include <algorithm>

#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/drive/g64_image.h"
#include "core/drive/gcr_sector_index.h"
#include "core/drive/iec_bus.h"

namespace {
constexpr uint16_t kStackPage = 0x0100;
// Where the soft DOS's M-E leaves the address it jumps to, as the DOS does.
constexpr uint16_t kJumpVectorLow = 0x006F;
constexpr uint16_t kJumpVectorHigh = 0x0070;
constexpr uint16_t kRamTop2k = 0x0800;
constexpr uint16_t kRamTop8k = 0x2000;
constexpr uint8_t kVia2PortBPowerOn = 0xEF;
}  // namespace

namespace drive_startup {

const char* drive_model_name(DriveModel model) {
    switch (model) {
        case DriveModel::D1541: return "1541";
        case DriveModel::D1571: return "1571";
        case DriveModel::D1581: return "1581";
        case DriveModel::Sd2iec: return "SD2IEC";
        case DriveModel::Fd2000: return "FD-2000";
        case DriveModel::Fd4000: return "FD-4000";
        default: return "SOFT";
    }
}

}  // namespace drive_startup

Drive15xx::Drive15xx() : cpu(std::make_unique<Cpu6502>()) {
    rom.fill(0xFF);
    cpu->read_override = [this](uint16_t address) { return read_byte(address); };
    cpu->write_override = [this](uint16_t address, uint8_t value) { write_byte(address, value); };
    cpu->retire_hook = [this](uint32_t cycles) { handle_drive_tick(cycles); };
    via1.irq_callback = [this](bool) { update_irq_line(); };
    via2.irq_callback = [this](bool) { update_irq_line(); };
    soft_backend.read_memory = [this](uint16_t address) { return read_byte(address); };
    soft_backend.write_memory = [this](uint16_t address, uint8_t value) { write_byte(address, value); };
    soft_backend.execute_memory = [this](uint16_t address) { return run_subroutine(address); };
    // No ROM yet, so the reset leaves the processor itself alone.
    reset();
}

Drive15xx::~Drive15xx() {
    write_back_changes();
    // The callbacks point into this object; nothing may call them from here on.
    via1.irq_callback = nullptr;
    via2.irq_callback = nullptr;
}

size_t Drive15xx::ram_size_in_use() const {
    const bool big = model == DriveModel::D1581 || (model == DriveModel::Soft && has_d81_view());
    return big ? kRamSize : size_t(kRamTop2k);
}

uint64_t Drive15xx::machine_now() const {
    if (bus) return bus->now();
    return last_sync_cycle;
}

uint8_t Drive15xx::compute_track_speed_zone() const {
    const unsigned p = half_track;
    if (g64 && g64->loaded) {
        if (p < 2) return 0;
        if (p - 2 < g64->half_track_count && p - 2 < G64Image::kMaxHalfTracks) {
            return uint8_t(g64->speed_zones[p - 2] & 3);
        }
        if (p < 36) return 3;
        if (p < 50) return 2;
        if (p < 62) return 1;
        return 0;
    }
    unsigned t = std::min(std::max(p, 2u), 169u) / 2;
    // Half-tracks from 72 on are the second side of a double-sided disk.
    if (p >= 72) t -= 35;
    if (t <= 17) return 3;
    if (t <= 24) return 2;
    if (t <= 30) return 1;
    return 0;
}

void Drive15xx::refresh_speed_zone() {
    track_speed_zone = compute_track_speed_zone();
    if (!speed_zone_from_via) speed_zone = track_speed_zone;
}

void Drive15xx::follow_atn_on_ca1() { via1.set_ca1(!atn_in); }

void Drive15xx::reset() {
    wake_bus();
    ram.fill(0);
    reset_controller_chips();

    disk_spinning = motor_bit = led_on = false;
    // A reset drive has no command under way: its activity light is out.
    command_activity = atn_activity_cycles = 0;
    current_track = 18;
    side_select = false;
    stepper_position = 72;
    stepper_phase = -1;
    half_track = 36;

    atn_in = clk_in = data_in = clk_out = data_out = true;
    via1_pb_image = 0xFF;
    listening = listen_secondary_seen = talking = false;
    reset_soft_protocol();
    atn_command_log.fill(0);
    atn_command_count = 0;
    atn_seen = false;
    listing_buffer.clear();
    listing_position = 0;
    listing_active = false;

    zero_page_shadow.fill(0);
    zero_page_shadow_armed = false;
    stack_patch_done = false;
    job_queue_cleared = false;

    reset_soft_dos();
    cpu->set_so_line(false);

    track_controller.active_half_track = uint16_t(2 * current_track);
    track_controller.g64 = g64.get();
    track_controller.track_cache = &track_cache;
    track_controller.bit_cursors = &track_bit_positions;
    track_controller.sector_index = sector_index.get();
    refresh_speed_zone();

    via1.reset();
    via2.reset();
    // The head stops writing with port A an input again, and BYTE READY
    // idles with VIA 2's CA1.
    write_mode = false;
    written_bytes.clear();
    byte_ready_level = true;
    // PB4 is the write-protect sense, low while no disk blocks the light.
    via2.port_b_pins = kVia2PortBPowerOn;
    // ATN is released here, so CA1 falls and the DOS sees an ATN edge flag.
    follow_atn_on_ca1();

    apply_iec_inputs();
    update_bus_lines(0);
    sync_active_track();
    update_motor_from_via();
    update_stepper_from_via();

    if (rom_size != 0) map_rom_and_reset_cpu();
}

void Drive15xx::map_memory_windows() {
    cpu->ram = ram.data();
    cpu->ram_mask = uint16_t(ram_size_in_use() - 1);
    cpu->rom = rom.data();
    cpu->rom_size = rom_size;
    cpu->rom_base = rom_size == kRom32k ? 0x8000 : 0xC000;
}

void Drive15xx::map_rom_and_reset_cpu() {
    map_memory_windows();
    cpu->reset();
    const uint64_t now = machine_now();
    const int64_t offset = int64_t(now) - int64_t(cpu->cycle_count);
    cycle_offset = std::max<int64_t>(offset, 0);
    last_sync_cycle = now;
}

void Drive15xx::iec_attach(IecBus* attached_bus, int slot) {
    bus = attached_bus;
    bus_slot = slot;
    quiet_generation = 0;
    wake_bus();
}

void Drive15xx::wake_bus() const {
    if (bus) bus->touch();
}

std::vector<uint8_t> Drive15xx::capture_soft_save_data() const {
    return save_payload ? save_payload() : std::vector<uint8_t>();
}

bool Drive15xx::run_subroutine(uint16_t address) {
    wake_bus();
    if (!cpu || cpu->SP < 2) return false;
    const uint16_t caller_pc = cpu->PC;
    const uint8_t caller_sp = cpu->SP;
    // The return address a JSR would push: the caller's PC - 1, high byte on top.
    const uint16_t pushed = uint16_t(caller_pc - 1);
    write_byte(uint16_t(kStackPage + caller_sp - 1), uint8_t(pushed & 0xFF));
    write_byte(uint16_t(kStackPage + caller_sp), uint8_t(pushed >> 8));
    write_byte(kJumpVectorLow, uint8_t(address & 0xFF));
    write_byte(kJumpVectorHigh, uint8_t(address >> 8));
    cpu->SP = uint8_t(caller_sp - 2);
    cpu->PC = address;
    for (int i = 0; i < kRunnerStepLimit; ++i) {
        cpu->step();
        if (cpu->PC == caller_pc && cpu->SP == caller_sp) return true;
    }
    cpu->PC = caller_pc;
    cpu->SP = caller_sp;
    return false;
}

bool Drive15xx::soft_code_in_ram() const {
    if (!cpu) return false;
    // Drive code the machine placed in RAM and started runs in step with it.
    return cpu->PC < (has_d81_view() ? kRamTop8k : kRamTop2k);
}

bool Drive15xx::iec_drive_active() const {
    if (model == DriveModel::Soft) {
        if (talking || listening || command_activity > 0) return true;
        return atn_activity_cycles > 0;
    }
    if (talking || listening || atn_activity_cycles > 0 || command_activity > 0 || disk_spinning) return true;
    if (led_on) return motor_bit;
    return false;
}

bool Drive15xx::expecting_talk_data() const { return burst_command_open || soft_dos_talk_active(); }
