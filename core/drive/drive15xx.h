#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/image_file_io.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive_soft_backend.h"
#include "core/drive/drive_track_controller.h"
#include "core/drive/held_media.h"
#include "core/drive/iec_device.h"
#include "core/drive/via6522.h"
#include "core/drive/write_back_failure.h"

class Cpu6502;
class G64Image;
class GcrSectorIndex;
class IecBus;
namespace vantrel {
class DriveSoundCore;
}

// The drive models. Only SOFT, 1541, 1571 and 1581 are ever chosen; a saved
// state may carry 4-6, which count as true drives.
enum class DriveModel : uint32_t {
    Soft = 0,
    D1541 = 1,
    D1571 = 2,
    D1581 = 3,
    Sd2iec = 4,
    Fd2000 = 5,
    Fd4000 = 6,
};

namespace drive_startup {
// "1541" ... "FD-4000" for 1-6, "SOFT" for every other value.
const char* drive_model_name(DriveModel model);
}  // namespace drive_startup

namespace drive_rom {
// The ROM file for a model through the catalogue, by contents or by file
// name and size; empty when none is found.
std::string find_rom_path_for_model(DriveModel model);
// The drive ROM start-up runs: the first of the 1541, 1571 and 1581 ROMs
// found by the same rule as mounting; model SOFT and no path without one.
struct StartupRom {
    DriveModel model = DriveModel::Soft;
    std::string path;
};
StartupRom find_startup_rom();
// Files under a model's ROM names that were refused for their size.
std::vector<std::string> refused_rom_files(DriveModel model);
// The ROM file a saved state's token names; empty for unknown tokens.
std::string snapshot_drive_rom_path_for_token(const std::string& token);
// Whether a ROM path a saved state carries may be opened.
bool trusted_snapshot_rom_path(const std::string& path);
}  // namespace drive_rom

// The disk drive on the serial bus, in either way of working: a true drive
// whose own 6502 runs a DOS ROM against RAM, two VIAs and a spinning GCR
// surface, or the high-level drive (model SOFT) whose DOS is written here.
// Its operations are spread over several files by area: this object,
// construction and reset (drive15xx.cpp), ROM images (drive_rom.cpp), disks
// (drive_media.cpp), its state block (drive_state.cpp), the memory map and
// job queue (drive_io.cpp), the mechanics and the spinning surface
// (drive_mechanics.cpp), the 1571/1581 chips (drive_controllers.cpp), the
// serial protocol (drive_serial.cpp), execution on the bus (drive_exec.cpp)
// and the host and trap services (drive_host.cpp).
class Drive15xx final : public IIecDevice {
public:
    static constexpr size_t kRamSize = 8192;
    static constexpr size_t kRomCapacity = 32768;
    static constexpr uint64_t kRom16k = 16384;
    static constexpr uint64_t kRom32k = 32768;
    static constexpr size_t kCommandLogSize = 32;
    static constexpr int kRunnerStepLimit = 1024;
    // Activity countdowns in machine cycles.
    static constexpr int32_t kMountActivityCycles = 150000;
    static constexpr int32_t kEjectActivityCycles = 80000;
    // A command addressed to the drive keeps it busy this long.
    static constexpr int32_t kCommandActivityCycles = 500000;

    Drive15xx();
    Drive15xx(const Drive15xx&) = delete;
    Drive15xx& operator=(const Drive15xx&) = delete;
    ~Drive15xx() override;

    // Power-on reset (also iec_reset).
    void reset();

    // ROM images.
    bool load_rom_file(const std::string& path);
    void apply_patches();
    std::string resolve_rom_path(DriveModel model) const;

    // Disks.
    bool mount_image(const std::string& path, bool write_protect);
    void eject_image();
    // Every change due to a file written now, as at quit: the disk in the
    // drive's and those of disks taken out whose write-back failed.
    void write_back_changes();
    // The write-backs that failed since last asked, to be said: those whose
    // changes still wait (a later write-back got in for the others).
    std::vector<WriteBackFailure> take_write_back_failures() {
        return take_standing_failures(write_back_failures,
                                      [this](const std::string& path) { return holds_unwritten_changes(path); });
    }
    // The disk in the drive, or one taken out, has changes for the file at
    // `path` that it has not written.
    bool holds_unwritten_changes(const std::string& path) const {
        return (d64 && d64->modified && image_path == path) || unwritten_disks.holds(path);
    }
    // Changes said as not written, given up: nothing is due any more, so no
    // later write-back (at the drive's end) writes them unsaid.
    void give_up_unwritten_changes();
    bool rebuild_track_cache();
    std::string disk_label() const;

    // State block "DRV15XX1".
    bool save_state(std::ostream& out) const;
    bool load_state(std::istream& in, bool allow_missing_rom, std::string* error_out);
    // The motion block, beside it: the disk under the head and the read
    // electronics, the spindle's run-on, the 1571/1581 chips, the line-level
    // serial protocol and how far the processor stands ahead, its deadlines
    // relative to `now` (the machine's cycle). With it a state resumes the
    // drive exactly, in another machine too. Load after load_state; a block
    // it cannot take changes nothing.
    bool save_motion_state(std::ostream& out, uint64_t now) const;
    bool load_motion_state(std::istream& in, uint64_t now);

    // The bytes of a SAVE from the machine; empty without the callback.
    std::vector<uint8_t> capture_soft_save_data() const;
    // Runs drive code at an address as a JSR would, until it returns to the
    // caller (true) or 1,024 steps pass (false; PC and S restored).
    bool run_subroutine(uint16_t address);

    // Host-direct DOS operations: the soft DOS against the mounted sector
    // image whatever the model, with changed images written back.
    bool execute_host_dos_command_direct(const std::string& command);
    bool open_host_channel_direct(uint8_t secondary, const std::string& name);
    bool write_host_channel_byte_direct(uint8_t channel, uint8_t byte);
    bool save_host_file_direct(const std::string& name, const std::vector<uint8_t>& data, std::string* error_out);
    // A sector for the job handling: on a raw image's track found by a
    // whole-track scan, the sector under the head may stand in for the one
    // asked for (`sector_out`, and the scan's distance in `extra_out`).
    bool read_sector_with_track_scan_fallback(uint8_t track, uint8_t sector, uint8_t* out, uint8_t* sector_out,
                                              uint64_t* extra_out);

    // The DOS steps of the serial layer: TALK secondary, UNLISTEN, UNTALK.
    // A name the bus delivered cut short or empty is completed from the
    // machine's KERNAL call (`filename_request`); a host-direct operation's
    // name is whole and goes through `soft_unlisten_with_name_as_given`.
    void soft_handle_talk_secondary(uint8_t byte);
    void soft_handle_unlisten();
    void soft_unlisten_with_name_as_given();
    void soft_handle_untalk();
    DriveSoftMediaView soft_media_view();
    // The soft talker: started after the turnaround (true when a transfer
    // starts), stepped with the machine's cycle, ended by itself.
    bool soft_start_talk_transfer(uint64_t now);
    void soft_iec_execute_until(uint64_t now);
    void soft_finish_talk_transfer(uint64_t now);
    // The talker's byte: the next one of the current channel; 0 when nothing
    // is left.
    uint8_t soft_get_next_byte();

    // The line-level serial protocol. One command byte received under ATN:
    // roles, the DOS's secondaries, OPEN, CLOSE and UNLISTEN, the DolphinDOS
    // directory load.
    void decode_serial_command(uint8_t byte);
    // One step of the listener's byte handshake.
    void advance_listen_fsm(uint64_t now, bool clk_rise, bool clk_fall);
    // The ATN-acknowledge and EOI-acknowledge deadlines of true drives (now 0:
    // the bus's now).
    void update_iec_timers(uint64_t now);
    // The CLK and DATA levels the soft protocol drives: the latches while a
    // transfer or hold is on, DATA pulled by the acknowledge holds, else
    // released. The SOFT model's, and a true drive's while an assist serves
    // the bus.
    void soft_output_levels(bool& clk, bool& data) const;

    // The byte's low four bits are the drive's device number.
    bool addresses_drive(uint8_t byte) const;

    // Directory listings: into listing_buffer (the drive's own byte source),
    // and through the soft DOS into its current channel.
    void rom_generate_directory();
    static void rebase_directory_program(std::vector<uint8_t>& listing, uint16_t address);
    void soft_generate_directory();

    // One drive-bus access with the model's memory map, the DOS job queue
    // served at once against the mounted image, and the chips' side effects.
    uint8_t read_byte(uint16_t address);
    void write_byte(uint16_t address, uint8_t value);
    // VIA 1 port B as the processor reads it: bus inputs, jumpers, outputs.
    uint8_t read_via1_prb();
    void update_irq_line();
    // Recomputes clk_out/data_out and reports a change to the bus (cycle 0:
    // the bus's current cycle).
    void update_bus_lines(uint64_t cycle);
    void apply_iec_inputs();

    // Mechanics and the spinning surface.
    void handle_drive_tick(uint32_t cycles);
    void tick_mechanics(uint32_t cycles);
    // tick_mechanics(1) of a 1541 (neither the 1571's nor the 1581's chips),
    // and the same on the track found at the quiet mark (mark_spin_track).
    void spin_one_cycle();
    void spin_one_marked_cycle();
    void mark_spin_track();
    void quiet_marked_cycle();
    void advance_rotation(uint32_t cycles);
    // advance_rotation past its quick case: the track prepared, the cells
    // that end in `time` (16.16 drive cycles, `cell` each) read or written.
    [[gnu::noinline]] void advance_rotation_cells(uint32_t cycles, uint64_t cell, uint64_t time);
    void handle_via2_write(uint8_t reg);
    void sync_active_track();
    void update_motor_from_via();
    void update_stepper_from_via();
    // Ends a write: the DOS's job buffer goes into the sector image.
    void flush_gcr_write_buffer();

    // The 1571's CIA, the 1581's CIA and its WD1770 (register numbers).
    uint8_t read_1571_cia(uint8_t reg);
    void write_1571_cia(uint8_t reg, uint8_t value);
    uint8_t read_1581_cia(uint8_t reg);
    void write_1581_cia(uint8_t reg, uint8_t value);
    void tick_1581_cia(uint32_t cycles);
    uint8_t read_1581_fdc(uint8_t reg);
    void write_1581_fdc(uint8_t reg, uint8_t value);
    void wd1770_execute_command();

    // Drive RAM in use: 8 KB on the 1581 and for SOFT with a D81, else 2 KB.
    size_t ram_size_in_use() const;
    // The sector view of the disk is a D81 or a D71 image. Inline: the
    // memory map and the surface ask every cycle.
    bool has_d81_view() const { return d64 && d64->format == D64Image::DiskFormat::D81; }
    bool has_d71_view() const { return d64 && d64->format == D64Image::DiskFormat::D71; }
    // Which chips answer: the 1581's (model 1581, or SOFT with a D81) or the
    // 1571's additions (model 1571, or SOFT with a D71).
    bool uses_1581_map() const { return model == DriveModel::D1581 || (model == DriveModel::Soft && has_d81_view()); }
    bool uses_1571_map() const { return model == DriveModel::D1571 || (model == DriveModel::Soft && has_d71_view()); }
    // The SOFT model, or a 1571 with a double-sided disk: the soft protocol
    // serves the bus.
    bool soft_serial() const {
        return model == DriveModel::Soft || (model == DriveModel::D1571 && disk_mounted && has_d71_view());
    }
    // The speed zone of the head position (raw-image rule with a raw image).
    uint8_t compute_track_speed_zone() const;
    // Sets track_speed_zone and, unless the DOS chose one, speed_zone.
    void refresh_speed_zone();

    // IIecDevice.
    void iec_set_input(const IecLines& bus_lines) override;
    IecLines iec_get_output() const override;
    void iec_step(int cycles) override;
    void iec_execute_until(uint64_t cycle) override;
    void iec_signal_atn_change(bool atn_level) override;
    void iec_reset() override { reset(); }
    void iec_set_warp_mode(bool on) override;
    void iec_tick() override;
    bool iec_idle() const override;
    bool iec_can_sleep() const override;
    int iec_cycles_remaining() const override;
    // Inline, as the two below: asked every cycle.
    bool iec_uses_lockstep() const override { return model != DriveModel::Soft || soft_code_in_ram(); }
    bool iec_drive_active() const override;
    int iec_clock_multiplier() const override { return model == DriveModel::D1581 ? 2 : 1; }
    void inject_fast_serial_byte(uint8_t byte) override;
    bool iec_accepts_fast_serial_byte() const override;
    int iec_step_cpu() override;
    bool iec_notify_c64_clk_release(uint64_t cycle) override;
    int device_number() const override { return unit_number & 0xFF; }
    bool needs_serial_traps() const override {
        return (soft_serial() && !soft_on_lines()) || model == DriveModel::D1581 || device_number() != 8;
    }
    // The SOFT model answering the KERNAL's own serial code on the lines.
    bool soft_on_lines() const { return serve_lines && model == DriveModel::Soft; }
    bool expecting_talk_data() const override;
    void inject_serial_trap_byte(uint8_t byte) override;
    void inject_serial_trap_data(uint8_t byte) override;
    bool get_serial_trap_talk_byte(uint8_t* byte_out, bool* end_out) override;
    bool spin_for_talk_byte(uint8_t* byte_out, bool* end_out, uint32_t limit,
                            uint32_t* spent_out = nullptr) override;
    bool open_host_status_channel_direct(const std::string& command, std::string* status_out) override;
    bool open_host_file_channel_direct(uint8_t channel, const std::string& name) override;
    bool read_host_file_channel_byte_direct(uint8_t channel, uint8_t* byte_out, bool* end_out) override;
    bool write_host_file_channel_byte_direct(uint8_t channel, uint8_t data) override;
    bool close_host_channel_direct(uint8_t channel) override;
    void iec_attach(IecBus* bus, int slot) override;
    bool iec_machine_cycle(uint64_t now) override;
    void iec_lockstep_cycle(uint32_t& wait) override;
    // A true drive that runs behind the machine: instructions up to the
    // machine cycle, each followed by the bus events due by then, the last
    // one counted as ending on the target.
    void catch_up_in_bursts(uint64_t target);

    // Processor and memory.
    std::unique_ptr<Cpu6502> cpu;
    std::array<uint8_t, kRamSize> ram{};
    std::array<uint8_t, kRomCapacity> rom{};
    uint64_t rom_size = 0;
    std::string rom_path;
    std::string rom_token;
    bool dolphin_rom = false;

    // Identity and options.
    DriveModel model = DriveModel::D1541;
    uint16_t unit_number = 8;
    bool auto_rom_select = false;
    bool fast_serial = false;
    bool warp_mode = false;

    // Medium.
    std::unique_ptr<D64Image> d64;
    std::unique_ptr<G64Image> g64;
    std::unique_ptr<GcrSectorIndex> sector_index;
    bool disk_mounted = false;
    bool write_protect = false;
    std::string image_path;
    // The file as the disk was read from it or last written to it: changes
    // go over that file only while it is still so.
    image_file_io::FileIdentity image_identity;
    // Disks taken out whose changes their files did not take.
    HeldMedia<std::unique_ptr<D64Image>> unwritten_disks;
    std::vector<WriteBackFailure> write_back_failures;
    WriteBackFailure last_write_back_failure;
    std::vector<gcr::TrackData> track_cache;
    std::vector<uint64_t> track_bit_positions;
    bool track_cache_stale = false;
    DriveSoftTrackController track_controller;

    // Mechanics.
    int32_t stepper_position = 72;
    int32_t stepper_phase = -1;
    uint8_t current_track = 18;
    uint16_t half_track = 36;
    bool side_select = false;
    uint8_t track_speed_zone = 2;
    uint8_t speed_zone = 2;
    bool speed_zone_from_via = false;
    bool disk_spinning = false;
    bool motor_bit = false;
    bool led_on = false;
    int32_t spin_timer_short = 0;
    int32_t spin_timer_long = 0;
    uint64_t rotation_cycles = 0;
    // The shortcut of a cycle that ends no bit cell; switched off only to
    // check it against the full path.
    bool rotation_shortcut = true;
    // iec_idle's answer for an idle SOFT drive; switched off only to check
    // it against ticking every cycle.
    bool idle_shortcut = true;
    // For a machine whose KERNAL traps are off: the SOFT model takes and
    // drives the serial lines itself, with the listener, command receiver
    // and talker of the 1571's soft serial, so the KERNAL's own 6502 code
    // talks to the high-level DOS byte by byte.
    bool serve_lines = false;
    // One pass of a `BVC *` wait taken without the processor's cycle engine;
    // switched off only to check it against the full step.
    bool wait_loop_shortcut = true;
    // A 1541's cycle between serial exchanges without the full serial tick;
    // switched off only to check it against iec_tick.
    bool quiet_shortcut = true;
    uint32_t last_step_cycles = 0;
    vantrel::DriveSoundCore* drive_sound = nullptr;
    // The host's monotonic clock in milliseconds, read for the step sounds;
    // the steady clock unless a test puts its own in.
    std::function<uint64_t()> step_clock_ms;

    // Read/write electronics. Bit cells are timed in 16.16 fixed-point drive
    // cycles by speed zone: 4.0, 3.75, 3.5 and 3.25 cycles.
    static constexpr std::array<uint32_t, 4> kCyclesPerBitFP16 = {0x40000, 0x3C000, 0x38000, 0x34000};
    uint32_t bit_phase = 0;  // time left over, below one bit cell
    uint8_t bit_clock = 0;  // read clock: reset by every 1 read, four counts a cell
    uint8_t bit_counter = 0;  // bit position in the byte, 0-7
    uint16_t read_shift = 0;
    uint8_t write_shift = 0;
    bool byte_ready_level = true;  // 1 = inactive
    bool sync_found = false;  // the last ten bits read were ones
    bool write_mode = false;  // VIA 2 port A all outputs
    std::vector<uint8_t> written_bytes;

    // I/O chips.
    Via6522 via1;
    Via6522 via2;
    bool disk_changed = false;  // 1581: a new disk since the DOS last looked
    std::deque<uint8_t> fast_serial_queue;
    bool burst_byte_pending = false;
    bool burst_command_open = false;
    uint8_t last_burst_byte = 0;  // the last byte the 1581's queue delivered
    // The 1581 DOS's secondary while the queue delivers an UNTALK or
    // UNLISTEN; its DOS expects it back later.
    uint8_t queue_saved_secondary = 0;

    // 1571 CIA: a register file with its serial port and interrupt control.
    std::array<uint8_t, 16> cia1571_regs{};
    uint8_t cia1571_sdr = 0;
    uint8_t cia1571_icr_flags = 0;
    uint8_t cia1571_icr_mask = 0;
    uint8_t cia1571_shift = 0;
    uint8_t cia1571_bit_count = 0;
    bool cia1571_clk_seen = true;  // the CLK level the serial port saw last
    uint32_t cia1571_sp_delay = 0;  // cycles until the serial-port flag is set
    uint32_t cia1571_irq_delay = 0;  // cycles a newly enabled interrupt waits

    // 1581 CIA: ports, two timers, serial input and interrupts.
    uint8_t cia1581_pra = 0;
    uint8_t cia1581_prb = 0;
    uint8_t cia1581_ddra = 0;
    uint8_t cia1581_ddrb = 0;
    uint16_t cia1581_ta = 0;
    uint16_t cia1581_tb = 0;
    uint16_t cia1581_ta_latch = 0;
    uint16_t cia1581_tb_latch = 0;
    uint8_t cia1581_sdr = 0;
    uint8_t cia1581_shift = 0;
    uint8_t cia1581_bit_count = 0;
    bool cia1581_cnt = false;
    uint8_t cia1581_icr_flags = 0;
    uint8_t cia1581_icr_mask = 0;
    uint8_t cia1581_cra = 0;
    uint8_t cia1581_crb = 0;
    bool cia1581_irq = false;
    bool fast_serial_busy = false;  // a fast-serial receive holds DATA low
    int32_t fast_serial_timer_a = 0;
    int32_t fast_serial_timer_b = 0;

    // WD1770: whole 256-byte logical sectors between its data register and
    // the image; the 1571 only stores its registers.
    uint8_t fdc_status = 0;
    uint8_t fdc_track = 0;
    uint8_t fdc_sector = 0;
    uint8_t fdc_data = 0;
    uint8_t fdc_command = 0;
    uint8_t fdc_state = 0;  // 0 idle, 1 type I until its first status read, 2 transfer
    bool fdc_step_in = true;
    uint8_t fdc_cylinder = 0;
    std::array<uint8_t, 256> fdc_buffer{};
    uint32_t fdc_transfer_pos = 0;
    uint32_t fdc_transfer_length = 0;
    uint8_t fdc_side = 0;
    bool fdc_motor = false;
    bool fdc_intrq = false;
    uint8_t read_addr_sector = 1;  // what the next READ ADDRESS reports, 1-10

    // Serial side. The bus link and slot are set when the bus attaches the drive.
    IecBus* bus = nullptr;
    int bus_slot = -1;
    bool atn_in = true;
    bool clk_in = true;
    bool data_in = true;
    bool clk_out = true;
    bool data_out = true;
    uint8_t via1_pb_image = 0xFF;
    bool listening = false;
    bool listen_secondary_seen = false;
    bool talking = false;
    std::array<uint8_t, kCommandLogSize> atn_command_log{};
    uint64_t atn_command_count = 0;
    bool atn_seen = false;  // ATN asserted since the last reset
    int32_t atn_activity_cycles = 0;
    int32_t command_activity = 0;

    // Line-level protocol. Edges are taken against the *_prev / *_clk
    // references; times are machine cycles.
    bool atn_prev = true;
    bool clk_prev = true;
    bool c64_data_seen = true;  // the machine's own DATA at the last input
    // ATN released while talking: count the bytes passing during the turnaround.
    bool talk_turnaround = false;
    bool turnaround_clk_prev = true;
    bool turnaround_skip = false;
    uint32_t turnaround_bits = 0;
    uint32_t turnaround_bytes = 0;
    // Command bytes under ATN, at most 8 per ATN period.
    bool atn_command_mode = false;
    bool atn_command_clk = true;
    bool atn_command_skip = false;
    uint8_t atn_command_byte = 0;
    uint32_t atn_command_bits = 0;
    uint32_t atn_period_bytes = 0;
    // ATN acknowledge: DATA held from an ATN assertion until CLK rises.
    bool atn_ack_hold = false;
    bool atn_ack_armed = false;
    bool atn_ack_release_clk = true;
    uint64_t atn_ack_timer = 0;
    bool atn_ack_clk_prev = true;
    // DATA held after a command or assisted byte.
    bool listen_ack_request = false;
    bool listen_ack_hold = false;
    bool listen_ack_clk_low = false;
    uint64_t listen_ack_since = 0;
    bool listen_ack_rearm = false;
    bool listen_ack_rearm_clk = true;
    bool listen_ack_clk_prev = true;
    // The listener's byte handshake (advance_listen_fsm), states 0-7.
    uint32_t listen_state = 0;
    bool listen_fsm_on = false;
    uint8_t listen_byte = 0;
    uint32_t listen_bits = 0;
    uint64_t listen_deadline = 0;
    uint64_t eoi_deadline = 0;
    bool listen_timer_armed = false;
    bool hold_not_ready = false;
    bool hold_byte_ack = false;
    bool hold_eoi_ack = false;
    // Bytes placed in the DOS command buffer at $0200.
    uint32_t command_buffer_fill = 0;
    // Bits and clock rises the receivers took since the drive's reset.
    uint32_t listen_bit_count = 0;
    uint32_t listen_clock_count = 0;
    // The assisting receiver, and the DATA sample it gives VIA 1's port B.
    bool listen_assist = false;
    bool assist_clk_prev = true;
    bool assist_skip = false;
    uint8_t assist_byte = 0;
    uint32_t assist_bits = 0;
    bool assist_clk_high = true;
    uint64_t assist_ready_since = 0;
    bool assist_eoi_seen = false;
    bool eoi_ack_hold = false;
    uint64_t eoi_ack_deadline = 0;
    bool assist_sample_valid = false;
    bool assist_sample_data = true;
    // The clocked receiver for listen data on a receiving channel, states 0-4.
    uint32_t fast_rx_state = 0;
    uint8_t fast_rx_byte = 0;
    uint32_t fast_rx_bits = 0;
    uint64_t fast_rx_deadline = 0;
    bool fast_rx_edge = false;
    // The talker's CLK hold before and between transfers, and its watchdog.
    bool clk_hold_assist = false;
    bool turnaround_assist = false;
    bool talk_release_seen = false;
    bool clk_hold_release = false;
    uint64_t talk_watchdog_start = 0;
    bool clk_assert_seen = false;  // the drive's code pulled CLK during the hold
    // A CLOSE of a write channel kept for the next UNLISTEN; -1 when none.
    int32_t pending_close = -1;
    // The SOFT model's cycle-stepped listener and talker.
    uint32_t tick_state = 0;
    uint8_t tick_byte = 0;
    uint32_t tick_bits = 0;
    uint32_t tick_wait = 0;
    bool tick_under_atn = false;
    bool tick_clk_prev = true;
    // The soft talker serves a true drive's transfer (the DolphinDOS
    // directory); the directory goes by the parallel cable path.
    bool soft_talk_override = false;
    bool directory_assist = false;
    uint64_t last_sync_cycle = 0;
    int64_t cycle_offset = 0;
    // The bus generation (IecBus::generation) up to which a quiet 1541 cycle
    // needs no tests; 0 for none.
    uint64_t quiet_generation = 0;
    // Counts read_byte and write_byte: the processor's accesses past its RAM
    // and ROM windows.
    uint64_t io_accesses = 0;
    // The track under the head found at the quiet mark: its bytes, its bit
    // cursor and its length in bits; null when the full surface path runs.
    const uint8_t* marked_track = nullptr;
    uint64_t* marked_cursor = nullptr;
    uint64_t marked_bits = 0;
    // At the mark the motor, the VIAs' timers and the activity counts stood
    // still (mark_spin_track).
    bool marked_still = false;
    // Written only by the state restore, read only by the state writer.
    uint64_t state_clock_word = 0;

    // RAM adjustments of the memory map, cleared by reset.
    std::array<uint8_t, 16> zero_page_shadow{};
    bool zero_page_shadow_armed = false;
    bool stack_patch_done = false;
    bool job_queue_cleared = false;

    // High-level DOS.
    DriveSoftBackend soft_backend{16};
    // The soft talker: its state machine sends the current channel over CLK
    // and DATA; the trap path and UNTALK read and end it.
    uint32_t talk_state = 0;  // 0 idle, 1 turnaround, then the byte states
    uint8_t talk_byte = 0;
    uint32_t talk_bit = 0;
    uint64_t talk_mark = 0;
    bool talk_last_byte = false;
    bool talk_complete = false;
    bool talk_line_ready = false;
    bool talk_data_low_seen = false;
    bool talk_ack_latch = false;
    bool talk_release_latch = false;
    bool talk_started = false;
    uint32_t talk_bytes_sent = 0;
    uint32_t talk_timeouts = 0;
    uint64_t talk_bytes_total = 0;  // since the drive's reset

    // Directory listing.
    std::vector<uint8_t> listing_buffer;
    size_t listing_position = 0;
    bool listing_active = false;

    // Host bridge, installed by the machine; all empty after construction.
    std::function<std::string()> filename_request;
    std::function<std::vector<uint8_t>()> save_payload;
    std::function<void()> release_iec_lines;
    // The host's release of its lines after a trap-served exchange; never
    // while the KERNAL's own code holds them (serving the lines).
    void release_machine_lines() {
        if (release_iec_lines && !soft_on_lines()) release_iec_lines();
    }
    std::function<void(const std::vector<uint8_t>&)> deliver_program;

private:
    // Something reached the drive from outside: a sleeping bus visits it again.
    void wake_bus() const;
    // The 1571 and 1581 chips to power-on state.
    void reset_controller_chips();
    // The DOS job at RAM $0000-$0004: serves it and answers its result, or
    // nothing when the read is a plain RAM read.
    std::optional<uint8_t> serve_job(uint16_t address);
    bool job_service_enabled(uint16_t address) const;
    uint8_t job_write(uint8_t track, uint8_t sector, uint8_t job);
    uint8_t job_verify(uint8_t track, uint8_t sector, uint8_t job);
    // After a sector of the image changed: its raw copy, the directory and the GCR cache.
    void sector_written(uint8_t track, uint8_t sector, const uint8_t* data);
    // RAM $0000-$07FF with the serial assists' substitutions (the DolphinDOS
    // ones only when `dolphin`).
    uint8_t read_drive_ram(uint16_t address, bool dolphin);
    void write_drive_ram(uint16_t address, uint8_t value);
    bool dolphin_load_pending() const;
    uint8_t read_via1(uint8_t reg);
    void write_via1(uint8_t reg, uint8_t value);
    uint8_t read_via2(uint8_t reg);
    // The bus lines as the drive sees them.
    IecLines line_levels() const;
    // The CLK and DATA levels a 1541 or 1571 drives through VIA 1's port B.
    void via1_output_levels(bool& clk, bool& data) const;
    // A true drive's transfer that the soft protocol serves: its outputs
    // follow the soft rule (soft_output_levels).
    bool output_assist_engaged() const;
    // The 1571's CIA serial port: a byte in, and the flag after its delay.
    void cia1571_take_serial_byte(uint8_t byte);
    void tick_1571_cia(uint32_t cycles);
    void wd1770_write_protect_report();
    void update_byte_ready();
    // One cell of the read electronics (advance_rotation_cells): its bit,
    // then the read clock's four counts.
    bool read_cell_bit(uint8_t value, uint64_t& cursor, uint64_t bits);
    void clock_cell(bool sync_cell, bool writing);
    void read_one_cell(const uint8_t* track, uint64_t& cursor, uint64_t bits, uint64_t time, uint64_t cell);
    bool spin_motor_one_cycle();
    bool spin_marked_track();
    // The drive sound's motor follows a change of disk_spinning.
    void follow_spin_sound();
    // The step sound for a step from `from` to stepper_position.
    void play_step_sound(int32_t from, bool outward);
    uint64_t monotonic_ms() const;
    // The listen and talk state of the soft serial protocol to idle.
    void reset_soft_protocol();
    // The soft DOS: power-on status, every channel closed.
    void reset_soft_dos();
    bool soft_dos_talk_active() const;
    // VIA 1's CA1 follows the inverted ATN input.
    void follow_atn_on_ca1();
    // The processor's direct RAM and ROM paths for the model and ROM in use.
    void map_memory_windows();
    // The windows, a processor reset and the clock bookkeeping of a reset with a ROM in.
    void map_rom_and_reset_cpu();
    // The SOFT model runs drive code the machine placed in RAM and started.
    bool soft_code_in_ram() const;
    // Machine cycle for the clock bookkeeping.
    uint64_t machine_now() const;
    // The drive's time in machine cycles: its processor's count plus the offset.
    uint64_t drive_time() const;

    // Media.
    // The disk goes out: its changes, and those of disks held, to their
    // files, or it is held. One held for `coming` (the file going in now,
    // unchanged since) waits to be taken back.
    void drop_medium(const image_file_io::FileIdentity& coming = {});
    // The track cache and its bit positions emptied, the controller's references dropped.
    void drop_track_cache();
    // A changed sector image to its file (atomic, header and tail kept; never
    // a raw GCR image or a write-protected disk). False only when a write was
    // due and failed, with the reason.
    bool save_changed_image(std::string* error);
    // The image to the file it was read from, `identity`: over it while it
    // is unchanged, else as a new file of its own, which `path` and
    // `identity` then name. A failure is logged and kept to be said; the
    // image stays changed.
    bool write_back(D64Image& image, std::string& path, image_file_io::FileIdentity& identity, std::string* error);
    // Writes a changed sector image back to its file before it goes.
    void write_back_changed_image();
    // write_back of a held disk, as HeldMedia asks for it.
    auto held_write_back() {
        return [this](std::unique_ptr<D64Image>& image, std::string& path, image_file_io::FileIdentity& identity) {
            std::string error;
            return write_back(*image, path, identity, &error);
        };
    }
    // After a DOS operation that succeeded (status 00 or 01): the changed
    // image to its file. A failed write is logged, leaves the image changed
    // and the status "74, DRIVE ERROR,00,00\r", and returns false.
    bool write_back_after_dos(std::string* error_out);
    void select_rom_for_image();
    // The DOS's disk-ID and header variables as a fresh initialise leaves them.
    void place_disk_id_in_ram(const std::array<uint8_t, 2>& id);

    // The high-level DOS around the drive.
    void run_host_listen_phase(uint8_t secondary, const std::string& bytes);
    void reset_soft_talker();
    // Channel 15 as the current channel, unread or read to its end, is closed
    // so the next TALK reports a fresh status.
    void close_status_channel_when_untouched();
    // The same whichever channel is current.
    void close_untouched_status_channel();
    // The line-level listener back to idle after a trapped UNLISTEN: the
    // acknowledge holds, the receivers and the handshake.
    void soft_listener_to_idle();

    // Line-level protocol (drive_serial.cpp).
    // Now for the serial side: the bus's now; without a bus link 0 on the
    // soft paths and the drive's own time otherwise.
    uint64_t serial_now(bool soft) const;
    void log_command_byte(uint8_t byte);
    // Reports the lines to the bus at once.
    void publish_lines(uint64_t cycle);
    // The machine's own DATA output; released without a bus link.
    bool machine_data() const;
    void atn_acknowledge(uint64_t now, bool atn_asserted);
    void end_atn_ack_hold();
    void receive_side_on_atn_release(uint64_t now, bool soft);
    void assist_on_atn(uint64_t now, bool soft, bool atn_asserted, bool atn_released);
    void run_fast_receiver(uint64_t now, bool soft);
    void talker_on_atn(uint64_t now, bool soft, bool atn_asserted, bool atn_released);
    void talker_turnaround(uint64_t now, bool soft);
    void command_mode_on_atn(bool atn_asserted, bool atn_released);
    void update_via1_port_b();
    void count_turnaround_bytes();
    void receive_command_bits();
    void run_assisting_receiver(uint64_t now, bool soft);
    void run_listen_acknowledge(bool atn_released);
    void start_listen_ack_hold();
    void start_listen_handshake(uint64_t now);
    void reset_listen_handshake();
    void reset_fast_receiver();
    // The acknowledge hold, the assisting and fast receivers and the
    // handshake to idle, the command buffer empty.
    void receivers_to_idle();
    void end_eoi_ack_at_deadline(uint64_t now);
    // A received byte into the command buffer, with the DOS's length bytes.
    void store_in_command_buffer(uint8_t byte);
    bool current_channel_receiving();
    bool channel_has_bytes(uint8_t channel);
    // The bytes forwarded to the soft DOS on a true drive.
    bool forwarded() const;
    bool command_log_starts_with(std::initializer_list<uint8_t> bytes) const;
    void decode_close(uint8_t byte, bool soft);
    void decode_unlisten(bool soft);
    void close_pending_write_channel();
    void copy_channel_name_to_ram();
    // DolphinDOS: LISTEN 8, OPEN 0, UNLISTEN, TALK 8, $60 loads the directory.
    bool dolphin_directory_load_under_way();
    void dolphin_prepare_directory();
    void dolphin_load_directory_if_asked(uint8_t byte);
    // Channel 0 holds the listing, which the soft talker sends for the
    // ROM; with `talk_secondary` the soft DOS also takes TALK secondary 0.
    void load_dolphin_directory(bool talk_secondary);
    // The 1581's DOS variables and its CIA's fast-serial busy flag.
    void track_1581_dos_variables(uint8_t byte);
    void note_1581_atn_asserted();
    void set_1581_fast_serial_busy(int32_t countdown);
    void clear_1581_fast_serial();
    // The SOFT model's machine, one machine cycle; nothing to do while idle
    // with unchanged lines.
    void soft_serial_tick();
    bool soft_tick_idle() const;
    void soft_tick_command(uint8_t byte);
    // The soft talker engine has work: the talker, the fast receiver or the
    // listener handshake.
    bool soft_talker_busy() const;
    // The talker's step and its pieces (drive_soft_glue.cpp).
    void step_soft_talker(uint64_t now);
    void talker_to_state(uint32_t state, uint64_t now, bool update_lines);
    bool talker_byte_remains();
    // The next byte loaded and sent (the last one with EOI), or the end of
    // the transfer when none is left.
    void talker_next_byte_or_finish(uint64_t now, uint32_t state_unless_last);
    void talker_timeout(uint64_t now);

    // A processor step and its assists (drive_exec.cpp).
    int soft_step_cpu();
    // The processor's step, or one pass of a `BVC *` wait done here when that
    // is exactly what the step would do.
    void step_cpu_once();
    bool step_byte_ready_wait();
    // A pass of the BYTE READY wait (Wait), or CLV, a BVC not taken, JMP abs
    // or LDA abs (Instruction), in ROM, run whole when that is exactly what
    // the step would do; None, with nothing touched, otherwise.
    enum class WholeStep : uint8_t { None, Wait, Instruction };
    WholeStep step_rom_instruction();
    [[gnu::always_inline]] inline void take_byte_ready_pass(uint16_t pc);
    // The step's bookkeeping around an instruction run whole.
    [[gnu::always_inline]] inline void begin_whole_step(uint16_t pc, uint8_t opcode);
    [[gnu::always_inline]] inline void retire_whole_step(uint32_t cycles);
    // iec_tick of a 1541 between serial exchanges, or false untouched; the
    // test for it, and the bus generation from which it stays so.
    bool quiet_1541_tick();
    bool quiet_1541() const;
    void mark_quiet_cycles();
    // iec_machine_cycle past the quiet 1541's marked case.
    [[gnu::noinline]] bool machine_cycle_checked(uint64_t now);
    int step_cpu_with_assists();
    // iec_step_cpu of a drive that is not a marked quiet 1541; the outputs
    // after the instruction that started at `pc`.
    [[gnu::noinline]] int step_cpu_and_mark();
    void finish_step(uint16_t pc);
    // The command log ends with TALK to `device` and a secondary (given back).
    bool command_log_ends_with_talk(uint8_t device, uint8_t* secondary) const;
    bool talk_channel_ready(uint8_t secondary);
    void start_assisted_talker();
    bool assisted_talk_drained();
    void end_assisted_talk();
    // The ROM's talk variables as after its own UNTALK.
    void idle_dos_talk_vars();
    bool dolphin_directory_pattern() const;
    bool dolphin_directory_prefix() const;
    void end_dolphin_directory_talk();
    void assist_stock_file_talk();
    bool assist_other_device_talk();
    std::optional<uint16_t> dolphin_directory_redirect(uint16_t pc) const;
    void assist_dolphin_directory();
    bool step_1581_queue(uint16_t pc);

    // The motion block's fields in order, for saving, measuring and loading alike.
    template <class Self, class Io>
    static void motion_fields(Self& d, Io& io);

    // KERNAL serial traps, by the way the model takes them.
    enum class TrapHandling { Soft, Drive1581, Minimal };
    TrapHandling trap_handling() const;
    void note_trapped_secondary(uint8_t byte);
    bool trap_common_byte(uint8_t byte);
    void trap_unlisten();
    bool trap_soft_conversation_end(uint8_t byte);
    void trap_soft_byte(uint8_t byte);
    void trap_1581_byte(uint8_t byte);
    void trap_minimal_byte(uint8_t byte);
};
