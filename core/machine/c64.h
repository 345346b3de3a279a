#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/chips/audio_core.h"
#include "core/chips/sid.h"
#include "core/chips/vic.h"
#include "core/cpu/supercpu_firmware.h"
#include "core/machine/machine_type.h"
#include "core/machine/reu.h"
#include "core/common/machine_timing.h"
#include "core/common/rom_profiles.h"

class Cpu;
class Memory;
class Cia1;
class Cia2;
class Cartridge;
class ExpansionPort;
class Tapecart;
class Datasette;
class TimeTravelManager;
class MasterClock;
class IecBus;
class Drive15xx;
class Loader;
class SidPlayer;
namespace highscore {
class HighScoreTracker;
class HighScoreStorage;
}  // namespace highscore

namespace vantrel {
class IInputSource;

// A host audio sink that pulls the machine's sound itself. Nothing in the
// system implements one: the platform layer pulls with read_audio_samples.
class IAudioOutput {
public:
    // Fills a buffer with a number of frames; returns the frames written.
    using SampleProvider = std::function<size_t(float*, size_t)>;
    virtual ~IAudioOutput() = default;
    virtual void set_sample_provider(SampleProvider provider) = 0;
};
}  // namespace vantrel

// A new processor in its construction state: the 65816 when the SuperCPU is
// on, the Direct-to-TV processor for machine types 4 and 5, else the 6510.
std::unique_ptr<Cpu> create_cpu_instance(MachineType type, bool supercpu);
// A new VIC-II: the Direct-to-TV chip with its palette built for machine
// types 4 and 5, else the stock chip.
std::unique_ptr<Vic> create_vic_instance(MachineType type, Vic::VideoStandard standard);

// Where a cartridge starts the soft KERNAL: the Ultimax reset vector, or the
// cold-start vector of a CBM80 signature. Nothing for $0000 or $FFFF.
std::optional<uint16_t> softkernal_cartridge_cold_start_vector(Memory* memory,
                                                               const Cartridge* cartridge);

// The Commodore 64 as one object. It owns every chip and device it builds;
// the cartridge, the serial bus with its drives, the input source and the
// audio sink are lent to it. Everything runs on the emulation thread apart
// from the SID worker, which only clocks SIDs 2-4 inside run_frame.
class C64 {
public:
    static constexpr double kPalClockHz = machine_timing::kPal.clock_hz;
    static constexpr double kNtscClockHz = machine_timing::kNtsc.clock_hz;
    static constexpr double kSampleRateHz = 44100.0;
    static constexpr const char* kJamDumpName = "c64_jam_ram.bin";
    // The soft KERNAL's idle address.
    static constexpr uint16_t kSoftKernalIdle = 0xFFF6;

    // The start-up settings in one place; the positional constructor takes
    // the same values in its fixed order.
    struct Options {
        bool use_newsid = true;
        bool warp = false;
        Vic::VideoStandard video_standard = Vic::PAL;
        bool drive_sounds = false;
        Sid::ChipModel sid_model = Sid::MOS6581;
        bool open_roms = false;
        Cartridge* cartridge = nullptr;
        Reu::Type reu_type = Reu::Dma;
        int reu_size = 0;
        PaletteType palette = 0;
        bool dolphin_dos = false;
        bool jiffy_dos = false;
        bool supercpu = false;
        bool macc_jiffy_dos = false;
        std::string supercpu_firmware_selector;
        // 0: derived from the older switches.
        rom_profiles::C64RomProfile rom_profile = rom_profiles::StockKernal;
        bool softkernal_stock_colours = false;
        bool simons_basic = false;
    };

    // Throws std::invalid_argument for a setting the machine cannot be built with.
    explicit C64(const Options& options);
    C64(bool unused1, bool use_newsid, bool warp, Vic::VideoStandard standard, bool drive_sounds,
        Sid::ChipModel sid_model, int unused7, bool open_roms, Cartridge* cartridge,
        Reu::Type reu_type, int reu_size, int unused12, bool unused13, PaletteType palette,
        bool dolphin_dos, bool jiffy_dos, bool supercpu, bool macc_jiffy_dos,
        const std::string& supercpu_firmware_selector, rom_profiles::C64RomProfile rom_profile,
        bool softkernal_stock_colours, bool simons_basic);
    C64(const C64&) = delete;
    C64& operator=(const C64&) = delete;
    ~C64();

    // ---- Frame loop ---------------------------------------------------
    void run_frame();
    void set_warp_mode(bool on);

    // ---- Reset, machine type, processor, video standard ---------------
    void reset();
    // Power-cycling; `switched_on`: RAM as a machine just switched on holds
    // it, for a file started directly (see Memory::reset).
    void hard_reset(bool switched_on = false);
    // Drops the keys still queued to be typed (a start's RUN or SYS, a
    // pasted text): they were meant for the machine as it was.
    void forget_typed_text();
    void set_machine_type(MachineType type);
    void switch_cpu_backend(bool use_65816);
    bool set_video_standard(Vic::VideoStandard standard);
    void clear_cpu_jam_state();
    bool disk_sounds_enabled() const;
    void set_disk_sounds_enabled(bool on);
    // Switching automatic warp off also ends a warp it switched on.
    void set_auto_warp_enabled(bool on);

    // ---- ROM profile and SuperCPU switching (c64_switching.cpp) --------
    // Requests are checked at once and applied together at the next power
    // cycle, the SuperCPU first; a saved state's settings apply at once.
    bool request_rom_profile(rom_profiles::C64RomProfile profile);
    void apply_pending_rom_profile(bool apply);
    bool restore_rom_profile_for_snapshot(rom_profiles::C64RomProfile profile);
    // Firmware is held, was loaded, or the selector finds some now.
    bool supercpu_firmware_available();
    void set_supercpu_firmware_selector(const std::string& selector);
    bool request_supercpu_enabled(bool on);
    void apply_supercpu_cartridge_state(bool apply);
    // A firmware image held elsewhere (a rewind point's) put in as a load of
    // it would, without reading its file; false for an empty image.
    bool take_supercpu_firmware(const SuperCpuFirmware& firmware);
    bool restore_supercpu_for_snapshot(bool enabled, bool fast, bool accurate_timing, bool load_firmware,
                                       bool allow_missing_firmware);
    // Flips 20 MHz and 1 MHz; false (nothing changed) without a 65816.
    bool toggle_supercpu_speed();
    double current_cpu_mhz() const;
    // Lets the loader list the programs of a loaded Direct-to-TV flash; run
    // at construction and after every profile change that loads one.
    void scan_dtv_flash();

    // ---- Fresh start and run (c64_magic_load.cpp) -----------------------
    // Starts a media file as on a freshly switched-on machine: the profile
    // that suits the file is requested, the media in use are removed, the
    // machine is power-cycled, and a per-frame boot action lets the loader
    // load the file once BASIC shows a stable READY prompt. False only
    // without a loader (nothing is reset then).
    bool magic_load_file(const std::string& path);
    // Requests the profile that suits the file name (applied at the next
    // power cycle); true when nothing needed changing.
    bool select_magic_load_rom_profile(const std::string& path, bool keep_current);
    // Takes out the disk, the tape, a cartridge loaded after start-up and
    // the tapecart image, and drops typed text still waiting.
    void prepare_magic_load_and_run();

    // ---- SID set and audio --------------------------------------------
    void enable_sid2(uint16_t base, Sid::ChipModel model) { enable_sid(1, base, model); }
    void enable_sid3(uint16_t base, Sid::ChipModel model) { enable_sid(2, base, model); }
    void enable_sid4(uint16_t base, Sid::ChipModel model) { enable_sid(3, base, model); }
    void disable_sid2() { disable_sid(1); }
    void disable_sid3() { disable_sid(2); }
    void disable_sid4() { disable_sid(3); }
    bool rebuild_sid_chips(bool use_newsid_engine, bool keep_registers);
    bool set_sid_engine(bool use_newsid_engine);
    void set_newsid_simpler(bool simpler);
    void apply_newsid_quality();
    bool can_use_resid_engine() const { return false; }
    int max_sid_buffered_latency_ms() const;
    void set_stereo_output(bool on);
    void set_voice_pan_width(float width);
    void set_warp_audio_enabled(bool on);
    void set_audio_output(vantrel::IAudioOutput* output);
    size_t read_audio_samples(float* buffer, size_t frames);
    int audio_channels() const;
    // The SID clock of the running video standard.
    double sid_clock_hz() const;

    // ---- Serial bus, input, screen ------------------------------------
    // Connects the bus the platform layer built (null detaches it).
    void set_iec_bus(IecBus* bus);
    void set_input_source(vantrel::IInputSource* source);
    std::string get_screen_text();
    void start_selection(int32_t column, int32_t row);
    void update_selection(int32_t column, int32_t row);
    void finish_selection() { selecting = false; }
    void clear_selection();
    bool has_active_selection() const;
    void get_selection_range(int32_t& start_column, int32_t& start_row, int32_t& end_column,
                             int32_t& end_row) const;
    std::string get_selection_text();
    void set_current_media_path(const std::string& path);
    double get_elapsed_seconds() const;
    const uint32_t* get_frame_buffer() const;
    int32_t get_frame_buffer_width() const;
    int32_t get_frame_buffer_height() const;
    void set_snapshot_control_port_mapping(int32_t port, int32_t mapping);
    int32_t snapshot_control_port_mapping(int32_t port) const;
    void set_snapshot_primary_joystick_port(int32_t port);

    // ---- Saved states ---------------------------------------------------
    // Drops the rewind history; the loader does so once its start-up load
    // has put a new program in.
    void reset_time_travel();
    // An imported VICE snapshot, kept whole and carried along in own states.
    std::vector<uint8_t> kept_outside_snapshot;

    // ---- Status and diagnostics ---------------------------------------
    // The loader's status hook: an empty text changes nothing.
    void set_status_message(const std::string& text, bool is_error);
    // The status text while it is shown; empty once it has expired.
    std::string visible_status_text() const;
    // A status text is set and has not expired at this steady-clock time.
    bool status_message_visible(int64_t steady_now_ns) const;
    // The attached cartridge: expansion slot 2, else the construction one.
    Cartridge* cartridge() const;
    // Where the jam dump goes; the program's private data folder by default.
    void set_diagnostics_folder(const std::string& folder) { diagnostics_folder = folder; }
    static std::string default_diagnostics_folder();

    // ---- Parts ----------------------------------------------------------
    std::unique_ptr<TimeTravelManager> time_travel;
    // The high-score objects: built empty with the machine, used by nothing yet.
    std::unique_ptr<highscore::HighScoreTracker> highscore_tracker;
    std::unique_ptr<highscore::HighScoreStorage> highscore_storage;
    std::unique_ptr<Cpu> cpu;
    std::unique_ptr<Memory> memory;
    std::unique_ptr<Cia1> cia1;
    std::unique_ptr<Cia2> cia2;
    std::unique_ptr<Vic> vic;
    std::array<std::unique_ptr<Sid>, 4> sid_slots;
    // Bases of SIDs 2-4; 0 while the slot is empty.
    std::array<uint16_t, 3> sid_base_addresses{};
    bool use_newsid = true;
    bool newsid_simpler = false;
    Cartridge* construction_cartridge = nullptr;
    std::unique_ptr<ExpansionPort> expansion_port;
    std::unique_ptr<Tapecart> tapecart;
    std::unique_ptr<Datasette> datasette;
    // Run after every frame; dropped once it returns false.
    std::function<bool()> per_frame_action;
    // What the processor's retire hook forwards to; nothing sets it.
    std::function<void(uint32_t)> retire_callable;
    std::unique_ptr<MasterClock> master_clock;
    std::unique_ptr<Reu> reu;
    // The media loader the machine built (the machine owns it).
    Loader* loader = nullptr;
    std::unique_ptr<SidPlayer> sid_player;
    IecBus* iec_bus = nullptr;
    std::string media_title;
    std::string media_file_name;
    vantrel::IAudioOutput* audio_output = nullptr;
    vantrel::IInputSource* input_source = nullptr;
    bool stereo_output = false;
    float voice_pan_width = 1.0f;

    bool warp_mode = false;
    bool warp_audio_enabled = false;
    bool auto_warp_enabled = true;
    bool auto_warp_engaged = false;
    bool warp_before_auto_warp = false;

    // Transient status message; the expiry is steady-clock nanoseconds, and
    // kStatusNeverExpires keeps the text for good.
    static constexpr int64_t kStatusNeverExpires = std::numeric_limits<int64_t>::min();
    std::string status_text;
    bool status_is_error = false;
    int64_t status_expiry = 0;

    vantrel::AudioCore audio;

    bool supercpu_enabled = false;
    bool supercpu_change_pending = false;
    bool supercpu_fast_mode = true;
    bool supercpu_accurate_timing = true;
    bool supercpu_firmware_loaded = false;
    SuperCpuFirmware supercpu_firmware_file;
    std::string supercpu_firmware_selector;
    // Handed to every new processor; it stays 0.
    uint32_t jam_passes = 0;
    bool cpu_jammed = false;
    std::string cpu_jam_message;
    // Why the jam's RAM dump was not written (what stands at its name, or
    // the system's cause: no room...); empty when it was.
    std::string cpu_jam_dump_failure;
    // The jam message with the dump's failure, as the status says it.
    std::string cpu_jam_text() const;

    bool construction_cartridge_loaded = false;
    std::string construction_cartridge_path;
    bool simons_basic_enabled = false;
    bool softkernal_stock_colours = false;
    MachineType machine_type = MachineType::C64;
    rom_profiles::C64RomProfile rom_profile = rom_profiles::SoftKernal;
    rom_profiles::C64RomProfile requested_rom_profile = rom_profiles::SoftKernal;
    bool rom_profile_change_pending = false;

    // Control-port settings kept for saved states.
    std::array<int32_t, 2> snapshot_port_mappings{0, 4};
    int32_t snapshot_primary_joystick_port = 1;

    struct Cell {
        int32_t column = -1;
        int32_t row = -1;
    };
    bool selecting = false;
    Cell selection_start;
    Cell selection_end;
    std::chrono::steady_clock::time_point start_time;
    std::string diagnostics_folder;

    // The SID worker thread has been started (it lives until teardown).
    bool sid_worker_running() const { return sid_worker_.joinable(); }

private:
    void build(const Options& options);
    void wire_cpu(Cpu& processor);
    // The loader's OpenROMs flag and the processor's copy, from the ROM set
    // the machine runs.
    void follow_open_roms();
    void adopt_cpu(std::unique_ptr<Cpu> processor);
    std::unique_ptr<Sid> make_sid(Sid::ChipModel model) const;
    void enable_sid(int slot, uint16_t base, Sid::ChipModel model);
    void disable_sid(int slot);
    void refresh_sid_wiring(bool reconnect_output);
    void soft_kernal_power_on();
    // The machine's SuperCPU memory to its start values, firmware dropped.
    void reset_supercpu_memory();
    // Loads the firmware of the selector into supercpu_firmware_file and
    // hands a copy to the memory map; the result is supercpu_firmware_loaded.
    void load_supercpu_firmware();
    bool firmware_can_be_loaded();
    // Requests the preferred profile for a file name; true when none was needed.
    bool request_magic_load_profile(const std::string& name);
    // The drives on the bus: the host fast-serial flag off, the host bridge
    // (c64_drive_bridge.cpp), and nothing of the machine left in them.
    void clear_drive_fast_serial();
    void install_drive_host_bridge(Drive15xx& drive);
    void detach_bus_drives();
    std::vector<uint8_t> drive_save_payload() const;
    void release_iec_lines();
    void deliver_program(const std::vector<uint8_t>& program);
    void take_tape_out();
    void forget_tape();
    void report_cpu_jam();
    // Empty, or why the dump was not written (a link or a pipe at its name,
    // no room, a read-only file system...).
    std::string write_jam_dump() const;
    void update_auto_warp();
    bool any_sid_audible() const;
    void start_sid_worker();
    void sid_worker_body();
    std::string screen_cells(uint8_t d018, int32_t first_column, int32_t width, int32_t first_row,
                             int32_t last_row);

    std::unique_ptr<Loader> loader_owner_;
    // Every drive that was given the host bridge; they must outlive the machine.
    std::vector<Drive15xx*> bridged_drives_;

    // The SID worker: SIDs 2-4 of a frame on a second core.
    std::thread sid_worker_;
    std::mutex sid_worker_mutex_;
    std::condition_variable sid_worker_work_;
    std::condition_variable sid_worker_done_;
    bool sid_worker_stop_ = false;
    bool sid_worker_job_ready_ = false;
    bool sid_worker_job_done_ = true;
    uint64_t sid_worker_target_ = 0;
    std::array<Sid*, 3> sid_worker_job_{};
};
