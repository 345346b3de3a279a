// Building, wiring and tearing down the machine.
#include "core/machine/c64.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "core/chips/cia.h"
#include "core/chips/sid_new.h"
#include "core/chips/vic_dtv.h"
#include "core/cpu/cpu.h"
#include "core/cpu/cpu65816.h"
#include "core/cpu/cpu6510_dtv.h"
#include "core/drive/datasette.h"
#include "core/drive/iec_bus.h"
#include "core/drive/tapecart.h"
#include "core/loader/loader.h"
#include "core/loader/sid_player.h"
#include "core/machine/cartridge.h"
#include "core/machine/expansion_port.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/state/highscore.h"
#include "core/state/snapshot.h"
#include "core/state/time_travel.h"

namespace {

// RAM cell that build fills with 1 when the VIC-II runs PAL and 0 otherwise, so software that
// reads it sees the chosen standard from power-on.
constexpr uint16_t kPalNtscFlag = 0x02A6;
// Cartridge hardware type that turns on Simons' BASIC even when the simons_basic option is off.
constexpr uint16_t kSimonsBasicCartridge = 4;


// Throws std::invalid_argument for the first option that fails, before build allocates anything,
// so a rejected Options leaves no partly wired machine. The REU type is checked only when an REU
// is asked for (reu_size of 1 or more).
void validate(const C64::Options& o) {
    if (!o.use_newsid)
        throw std::invalid_argument("C64: only the NewSID engine exists; use_newsid must be true");
    if (o.video_standard != Vic::PAL && o.video_standard != Vic::NTSC)
        throw std::invalid_argument("C64: video standard must be 0 (PAL) or 1 (NTSC), got " +
                                    std::to_string(int(o.video_standard)));
    if (o.sid_model != Sid::MOS6581 && o.sid_model != Sid::MOS8580)
        throw std::invalid_argument("C64: SID model must be 0 (6581) or 1 (8580), got " +
                                    std::to_string(int(o.sid_model)));
    // Relies on the profile enumerators being ordered, with StockKernal lowest and C64DirectToTV
    // highest.
    if (o.rom_profile < rom_profiles::StockKernal || o.rom_profile > rom_profiles::C64DirectToTV)
        throw std::invalid_argument("C64: ROM profile must be 0-7, got " + std::to_string(int(o.rom_profile)));
    if (o.palette < 0)
        throw std::invalid_argument("C64: palette must not be negative, got " + std::to_string(o.palette));
    if (o.reu_size >= 1 && o.reu_type != Reu::Dma && o.reu_type != Reu::GeoRam && o.reu_type != Reu::NeoRam)
        throw std::invalid_argument("C64: REU type must be 0, 1 or 2, got " + std::to_string(int(o.reu_type)));
}

// An explicit profile wins; otherwise the first switch set, in the order OpenROMs, JiffyDOS,
// MaccJiffyDOS, DolphinDOS, picks the profile. Example: StockKernal with both jiffy_dos and
// dolphin_dos set gives JiffyDOS.
rom_profiles::C64RomProfile profile_from_switches(const C64::Options& o) {
    if (o.rom_profile != rom_profiles::StockKernal) return o.rom_profile;
    if (o.open_roms) return rom_profiles::OpenROMs;
    if (o.jiffy_dos) return rom_profiles::JiffyDOS;
    if (o.macc_jiffy_dos) return rom_profiles::MaccJiffyDOS;
    if (o.dolphin_dos) return rom_profiles::DolphinDOS;
    return rom_profiles::StockKernal;
}

}  // namespace

std::unique_ptr<Cpu> create_cpu_instance(MachineType type, bool supercpu) {
    // The SuperCPU's 65816 takes precedence over the DTV processor.
    if (supercpu) return std::make_unique<Cpu65816>();
    if (is_dtv_machine(type)) return std::make_unique<Cpu6510Dtv>();
    return std::make_unique<Cpu6510>();
}

std::unique_ptr<Vic> create_vic_instance(MachineType type, Vic::VideoStandard standard) {
    // Only the DTV chip gets its own palette and its extra features switched on here.
    if (!is_dtv_machine(type)) return std::make_unique<Vic>(standard);
    auto vic = std::make_unique<VicDtv>(standard);
    vic->init_dtv_palette();
    vic->enable_dtv_features(true);
    return vic;
}

// Finds the address the soft KERNAL should jump to for a cartridge. In the Ultimax setting (EXROM
// 1, GAME 0) it is the reset vector at $FFFC; otherwise the cartridge must answer the five
// signature bytes at $8004-$8008, and the word at $8000 is used. Example: $8000=$09 and $8001=$80
// give $8009.
std::optional<uint16_t> softkernal_cartridge_cold_start_vector(Memory* memory, const Cartridge* c) {
    if (!memory || !c || !c->loaded) return std::nullopt;
    // A read the cartridge does not drive ends the search.
    auto read = [c](uint16_t a) -> std::optional<uint8_t> {
        const uint16_t r = c->read(a);
        // Bit 8 of the cartridge's read result is set only when the cartridge drives the bus; the
        // low byte is the value.
        if (!(r & 0x100)) return std::nullopt;
        return uint8_t(r);
    };
    std::optional<uint8_t> lo, hi;
    if (c->is_enabled() && c->exrom == 1 && c->game == 0) {
        lo = read(0xFFFC);
        if (lo) hi = read(0xFFFD);
    } else {
        static constexpr uint8_t kCbm80[5] = {0xC3, 0xC2, 0xCD, 0x38, 0x30};
        for (int i = 0; i < 5; ++i) {
            const auto b = read(uint16_t(0x8004 + i));
            if (!b || *b != kCbm80[i]) return std::nullopt;
        }
        lo = read(0x8000);
        if (lo) hi = read(0x8001);
    }
    if (!lo || !hi) return std::nullopt;
    const uint16_t address = uint16_t(*lo | (*hi << 8));
    // A vector of $0000 or $FFFF counts as none, so the caller falls back to its idle address.
    if (address == 0x0000 || address == 0xFFFF) return std::nullopt;
    return address;
}

// XDG_DATA_HOME is used only when it is an absolute path; otherwise HOME is used; with neither,
// the result is empty.
std::string C64::default_diagnostics_folder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/vantrel";
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::string(home) + "/.local/share/vantrel";
    return std::string();
}

// The unnamed parameters are accepted and ignored; the rest are copied into Options, so both
// constructors share build.
C64::C64(bool, bool use_newsid_engine, bool warp, Vic::VideoStandard standard, bool drive_sounds,
         Sid::ChipModel sid_model, int, bool open_roms, Cartridge* cartridge, Reu::Type reu_type,
         int reu_size, int, bool, PaletteType palette, bool dolphin_dos, bool jiffy_dos, bool supercpu,
         bool macc_jiffy_dos, const std::string& supercpu_firmware, rom_profiles::C64RomProfile profile,
         bool stock_colours, bool simons_basic) {
    Options o;
    o.use_newsid = use_newsid_engine;
    o.warp = warp;
    o.video_standard = standard;
    o.drive_sounds = drive_sounds;
    o.sid_model = sid_model;
    o.open_roms = open_roms;
    o.cartridge = cartridge;
    o.reu_type = reu_type;
    o.reu_size = reu_size;
    o.palette = palette;
    o.dolphin_dos = dolphin_dos;
    o.jiffy_dos = jiffy_dos;
    o.supercpu = supercpu;
    o.macc_jiffy_dos = macc_jiffy_dos;
    o.supercpu_firmware_selector = supercpu_firmware;
    o.rom_profile = profile;
    o.softkernal_stock_colours = stock_colours;
    o.simons_basic = simons_basic;
    build(o);
}

C64::C64(const Options& options) { build(options); }

void C64::build(const Options& o) {
    validate(o);

    // The elapsed-time stopwatch counts from here.
    start_time = std::chrono::steady_clock::now();
    diagnostics_folder = default_diagnostics_folder();
    // A point every 10 frames, 300 kept: a minute of PAL time.
    time_travel = std::make_unique<TimeTravelManager>();
    // The storage takes the slot folder as it stands now: empty for the
    // platform's first machine, whose start-up sets the folder afterwards.
    highscore_tracker = std::make_unique<highscore::HighScoreTracker>();
    highscore_storage = std::make_unique<highscore::HighScoreStorage>(Snapshot::csf_directory);

    construction_cartridge = o.cartridge;
    // Records whether the cartridge was loaded at construction; a later load does not change this
    // flag.
    construction_cartridge_loaded = o.cartridge && o.cartridge->loaded;
    if (construction_cartridge_loaded) construction_cartridge_path = o.cartridge->path;

    supercpu_enabled = o.supercpu;
    supercpu_change_pending = false;
    supercpu_firmware_selector = o.supercpu_firmware_selector;
    supercpu_firmware_loaded = false;
    // A SuperCPU whose firmware cannot be found still gets its 65816.
    if (supercpu_enabled)
        supercpu_firmware_loaded = supercpu_firmware_file.load_from_candidates(supercpu_firmware_selector);

    loader_owner_ = std::make_unique<Loader>(this);
    // The machine owns the loader through loader_owner_; the raw pointer is what the other parts
    // use, and the destructor clears it before the owner is freed.
    loader = loader_owner_.get();
    loader->cartridge = construction_cartridge;
    sid_player = std::make_unique<SidPlayer>();

    rom_profiles::C64RomProfile profile = profile_from_switches(o);
    // Must come before create_cpu_instance and create_vic_instance, which both choose their type
    // from machine_type.
    if (profile == rom_profiles::C64DirectToTV) machine_type = MachineType::C64Dtv;
    rom_profile = requested_rom_profile = profile;
    simons_basic_enabled =
        o.simons_basic || (construction_cartridge_loaded && o.cartridge->hardware_type == kSimonsBasicCartridge);
    softkernal_stock_colours = o.softkernal_stock_colours;

    cpu = create_cpu_instance(machine_type, supercpu_enabled);

    // The SuperCPU profile boots the stock ROM set.
    memory = std::make_unique<Memory>(o.open_roms, o.dolphin_dos, o.jiffy_dos, o.macc_jiffy_dos,
                                      profile == rom_profiles::SuperCPU ? rom_profiles::StockKernal : profile);
    // A profile whose images are missing runs the soft KERNAL; the machine
    // follows, so that its power-on and input service match what runs. The
    // request stays as asked.
    if (memory->rom_profile == rom_profiles::SoftKernal) rom_profile = rom_profiles::SoftKernal;
    // Firmware reaches memory only when it actually loaded.
    if (supercpu_enabled && supercpu_firmware_loaded) memory->set_supercpu_firmware(supercpu_firmware_file.image);
    // Run after rom_profile may have fallen back to the soft KERNAL, so Open ROMs handling is on
    // only when Open ROMs really run.
    follow_open_roms();

    expansion_port = std::make_unique<ExpansionPort>();
    expansion_port->attach(construction_cartridge, ExpansionPort::kMainSlot);
    // The CP/M accessors choose the DTV map, SuperCPU bank 0 or the standard map on each access,
    // so they follow a machine type or SuperCPU state that changes later.
    expansion_port->wire_cpm_memory(
        [this](uint16_t a) -> uint8_t {
            if (is_dtv_machine(machine_type)) return memory->read_byte_dtv(a);
            if (memory->supercpu_active) return memory->read_byte_bank(0, a);
            return memory->read_byte_c64_standard(a);
        },
        [this](uint16_t a, uint8_t v) {
            if (is_dtv_machine(machine_type)) memory->write_byte_dtv(a, v);
            else if (memory->supercpu_active) memory->write_byte_bank(0, a, v);
            else memory->write_byte_c64_standard(a, v);
        });
    memory->expansion_port = expansion_port.get();

    cia1 = std::make_unique<Cia1>();
    cia2 = std::make_unique<Cia2>();
    tapecart = std::make_unique<Tapecart>();
    datasette = std::make_unique<Datasette>();

    vic = create_vic_instance(machine_type, o.video_standard);
    vic->set_palette(o.palette);

    // No REU object exists when reu_size is below 1; the parts that receive it get a null pointer.
    if (o.reu_size >= 1)
        reu = std::make_unique<Reu>(memory.get(), cpu.get(), uint32_t(o.reu_size), o.reu_type);

    // validate has already rejected use_newsid false, so this holds for every built machine.
    use_newsid = true;
    sid_slots[0] = make_sid(o.sid_model);
    apply_newsid_quality();
    sid_slots[0]->set_warp_audio_enabled(warp_audio_enabled);
    // Clamped to 0..1 before the audio mix copies it.
    voice_pan_width = std::clamp(voice_pan_width, 0.0f, 1.0f);
    refresh_sid_wiring(false);
    audio.stereo = stereo_output;
    audio.pan_width = voice_pan_width;
    audio.set_drive_sounds_enabled(o.drive_sounds);
    // The datasette's sound points into this machine's own mixer.
    datasette->tape_sound = &audio.tape_sound;

    loader->set_frontend_hooks(nullptr, nullptr, nullptr, nullptr,
                               [this](const std::string& text, bool is_error) { set_status_message(text, is_error); });

    // wire_cpu reads loader->open_roms, which follow_open_roms set above.
    wire_cpu(*cpu);

    memory->cpu = cpu.get();
    memory->update_supercpu_flags();
    memory->cartridge = construction_cartridge;
    memory->reu = reu.get();

    // Reset runs only after the CPU is wired to memory.
    cpu->reset();

    vic->memory = memory.get();
    vic->cpu = cpu.get();
    vic->cia1 = cia1.get();
    vic->cia2 = cia2.get();
    vic->machine = this;
    vic->rewind_overlay = &time_travel->overlay;
    // The on-screen stopwatch is for automated input runs, which choose its time base.
    if (std::getenv("VANTREL_AUTOINPUT_TIMEBASE")) {
        // Without the environment variable the VIC-II gets no stopwatch source.
        vic->elapsed_seconds = [this] { return get_elapsed_seconds(); };
    }
    cia1->cpu = cpu.get();
    tapecart->flag.cia = cia1.get();
    tapecart->cpu_cycle_count = &cpu->cycle_count;
    datasette->flag.cia = cia1.get();
    cia2->cpu = cpu.get();
    memory->vic = vic.get();
    memory->ram()[kPalNtscFlag] = vic->standard == Vic::PAL ? 1 : 0;
    memory->cia1 = cia1.get();
    memory->cia2 = cia2.get();
    memory->tapecart = tapecart.get();
    memory->datasette = datasette.get();
    memory->sid = sid_slots[0].get();

    // The CPU's cycle and NMI counters point at the clock's count, and the dispatch cache is
    // refreshed after the CPU is in place.
    master_clock = std::make_unique<MasterClock>(vic.get(), cpu.get(), cia1.get(), cia2.get());
    cpu->clock_cycle_counter = &master_clock->cycle;
    cpu->nmi_cycle_counter = &master_clock->cycle;
    master_clock->update_cpu_dispatch_cache();
    master_clock->expansion_port = expansion_port.get();
    master_clock->datasette = datasette.get();
    master_clock->tapecart = tapecart.get();
    master_clock->reu = reu.get();
    memory->cycle_counter = &master_clock->cycle;
    memory->master_clock = master_clock.get();

    // Warp is applied only once the clock and SID exist.
    set_warp_mode(o.warp);
    // retire_callable is checked on each call, so it may be set or cleared after construction.
    cpu->retire_hook = [this](uint32_t cycles) {
        if (retire_callable) retire_callable(cycles);
    };

    // Last, because the soft KERNAL cold start needs memory, the CPU and the cartridge all wired.
    soft_kernal_power_on();
    scan_dtv_flash();
}

void C64::scan_dtv_flash() {
    // Does nothing unless a DTV flash image was loaded.
    if (!loader || !memory || !memory->dtv_flash_loaded) return;
    loader->dtv_flash.scan_flash(memory->dtv_flash.data(), memory->dtv_flash.size());
}

void C64::follow_open_roms() {
    const bool on = rom_profile == rom_profiles::OpenROMs;
    if (loader) loader->open_roms = on ? 1 : 0;
    if (cpu) cpu->open_roms = on;
}

// Shared by build and adopt_cpu, so a swapped processor gets the same connections and SuperCPU
// settings.
void C64::wire_cpu(Cpu& p) {
    p.memory = memory.get();
    p.vic = vic.get();
    p.sid = sid_slots[0].get();
    p.cia1 = cia1.get();
    p.cia2 = cia2.get();
    p.loader = loader;
    p.open_roms = loader != nullptr && loader->open_roms != 0;
    p.set_supercpu_fast_mode(supercpu_fast_mode);
    p.set_supercpu_accurate_timing(supercpu_accurate_timing);
    p.jam_passes = jam_passes;
    p.set_supercpu_rom_backed(supercpu_firmware_loaded);
}

// Puts a new processor in place of the old one and re-points every part that
// held the old one, before the next cycle runs.
void C64::adopt_cpu(std::unique_ptr<Cpu> p) {
    // The retire hook is copied from the old processor before the move below frees it.
    wire_cpu(*p);
    if (cpu) p->retire_hook = cpu->retire_hook;
    if (master_clock) {
        p->clock_cycle_counter = &master_clock->cycle;
        p->nmi_cycle_counter = &master_clock->cycle;
    }
    cpu = std::move(p);
    Cpu* c = cpu.get();
    if (memory) {
        memory->cpu = c;
        memory->update_supercpu_flags();
    }
    if (vic) vic->cpu = c;
    if (cia1) cia1->cpu = c;
    if (cia2) cia2->cpu = c;
    if (tapecart) tapecart->cpu_cycle_count = &c->cycle_count;
    if (reu) reu->processor = c;
    // Only a loader already holding a processor is re-pointed.
    if (loader && loader->cpu) loader->cpu = c;
    if (master_clock) {
        master_clock->cpu = c;
        // A stall belonging to the old processor must not hold up the new one.
        master_clock->cpu_stalled = false;
        master_clock->update_cpu_dispatch_cache();
    }
    clear_cpu_jam_state();
}

void C64::soft_kernal_power_on() {
    // Only the soft KERNAL profile gets a software cold start; PC becomes the cartridge's vector,
    // or kSoftKernalIdle when there is none.
    if (!memory || rom_profile != rom_profiles::SoftKernal) return;
    SoftKernalRuntime::cold_start(*memory, simons_basic_enabled, softkernal_stock_colours);
    if (cpu) cpu->PC = softkernal_cartridge_cold_start_vector(memory.get(), construction_cartridge)
                           .value_or(kSoftKernalIdle);
}

C64::~C64() {
    // The SID worker is stopped and joined first, with the stop flag set under its mutex, so it
    // cannot touch a SID freed below.
    if (sid_worker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(sid_worker_mutex_);
            sid_worker_stop_ = true;
            sid_worker_job_ready_ = false;
        }
        sid_worker_work_.notify_all();
        sid_worker_.join();
    }
    // The bus outlives the machine: it must not read a destroyed clock, and
    // its own count carries on from the machine's.
    detach_bus_drives();
    if (iec_bus) {
        // Taking the maximum keeps the bus's count from moving backwards when it goes on alone.
        if (master_clock) iec_bus->current_cycle = std::max(iec_bus->current_cycle, master_clock->cycle);
        iec_bus->clock = nullptr;
        iec_bus = nullptr;
    }
    master_clock.reset();
    time_travel.reset();
    // The sink is the platform's and may already be gone: removing the SIDs
    // must not hand it a provider into a machine being destroyed.
    audio_output = nullptr;
    // The extra SIDs are removed from the highest slot down.
    disable_sid4();
    disable_sid3();
    disable_sid2();
    audio.sids = {};
    sid_player.reset();
    loader = nullptr;
    loader_owner_.reset();
    cpu.reset();
    memory.reset();
    cia1.reset();
    cia2.reset();
    vic.reset();
    sid_slots[0].reset();
    reu.reset();
    expansion_port.reset();
    datasette.reset();
    // The tapecart writes back its changes before it is freed.
    if (tapecart) tapecart->write_back_changes();
    tapecart.reset();
}

// The main-slot cartridge wins; the construction cartridge is the fallback when there is no port
// or the slot is empty.
Cartridge* C64::cartridge() const {
    if (expansion_port) {
        if (Cartridge* c = expansion_port->slot(ExpansionPort::kMainSlot)) return c;
    }
    return construction_cartridge;
}

bool C64::disk_sounds_enabled() const { return audio.drive_sounds_enabled; }

void C64::set_disk_sounds_enabled(bool on) { audio.set_drive_sounds_enabled(on); }

// An empty text changes nothing. Errors stay 4.2 s and other messages 2.4 s; the expiry is in
// steady-clock nanoseconds, so a message set at 10 s expires at 12.4e9 ns.
void C64::set_status_message(const std::string& text, bool is_error) {
    if (text.empty()) return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto life = is_error ? std::chrono::milliseconds(4200) : std::chrono::milliseconds(2400);
    status_text = text;
    status_is_error = is_error;
    status_expiry = std::chrono::duration_cast<std::chrono::nanoseconds>(now + life).count();
}

bool C64::status_message_visible(int64_t steady_now_ns) const {
    if (status_text.empty()) return false;
    // kStatusNeverExpires keeps a message shown whatever the time.
    return status_expiry == kStatusNeverExpires || steady_now_ns <= status_expiry;
}

// Returns the text only while it is visible, otherwise an empty string.
std::string C64::visible_status_text() const {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    return status_message_visible(now) ? status_text : std::string();
}
