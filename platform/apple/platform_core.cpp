/*
 * Runs the emulated machine for the Apple front end. Start-up resolves the data, resources and ROM
 * folders, then builds the cartridge, machine, drive, bus and input source; if that throws, a
 * drawn failure picture stands in place of the machine. Each frame call lets the pacer run machine
 * frames, feeds the type-ahead, light gun and recorder, and hands the picture over by copying,
 * filtering or swapping buffers with the VIC-II. Input calls turn host events into joystick bytes,
 * port mappings and key presses; control calls reset, switch ROM profile or SuperCPU and change
 * video standard. initialize must come first, and shutdown writes media back before the machine is
 * torn down.
 */
#include "platform/apple/platform_core.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>
#include <filesystem>

#include "core/chips/vic.h"
#include "core/chips/video_filter.h"
#include "core/cpu/cpu.h"
#include "core/cpu/supercpu_firmware.h"
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "core/common/image_file_io.h"
#include "core/common/private_folder.h"
#include "core/drive/tapecart.h"
#include "core/loader/loader.h"
#include "core/loader/sid_player.h"
#include "core/machine/c64.h"
#include "core/machine/cartridge.h"
#include "core/machine/memory.h"
#include "core/common/asset_roots.h"
#include "core/state/av_recorder.h"
#include "core/common/rom_catalog.h"
#include "core/common/rom_profiles.h"
#include "core/state/snapshot.h"
#include "core/state/time_travel.h"
#include "platform/apple/documents_tree.h"
#include "platform/apple/input_source.h"
#include "platform/apple/platform_log.h"

namespace fs = std::filesystem;

namespace vantrel::apple {

// Opaque 32-bit colours for the 16 palette indices; the failure picture picks its border and paper
// colours here by index masked to 0..15.
const std::array<uint32_t, 16> kC64Palette = {
    0xFF000000, 0xFFFFFFFF, 0xFFAB3126, 0xFF66DAFF, 0xFFBB3FB8, 0xFF55CE58, 0xFF1D0E97, 0xFFEAF57C,
    0xFFB97418, 0xFF785300, 0xFFDD9387, 0xFF5B5B5B, 0xFF8B8B8B, 0xFFB0F4AC, 0xFFAA9DEF, 0xFFB8B8B8,
};

namespace {

// Colour of the failure picture's text and of its blinking cursor block.
constexpr uint32_t kFailureTextColour = 0xFFAA9DEF;
// The first and last pixel columns of the failure picture's text area.
constexpr int kPaperLeft = 32;
// Inclusive bound, so the text area is 351 - 32 + 1 = 320 columns wide.
constexpr int kPaperRight = 351;

// 8 x 8 glyphs of "READY.", bit 7 leftmost.
constexpr uint8_t kReadyGlyphs[6][8] = {
    {0x7C, 0x66, 0x66, 0x7C, 0x6C, 0x66, 0x66, 0x00},  // R
    {0x7E, 0x60, 0x60, 0x78, 0x60, 0x60, 0x7E, 0x00},  // E
    {0x18, 0x3C, 0x66, 0x66, 0x7E, 0x66, 0x66, 0x00},  // A
    {0x78, 0x6C, 0x66, 0x66, 0x66, 0x6C, 0x78, 0x00},  // D
    {0x66, 0x66, 0x66, 0x3C, 0x18, 0x18, 0x18, 0x00},  // Y
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x18, 0x00},  // .
};

// An empty path counts as absent; the error_code overload makes a failing check report false
// instead of throwing.
bool is_dir(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool is_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Adds one '/' so folder names can be joined by plain concatenation; an empty string stays empty.
std::string with_slash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

// Folder of the running executable, read through the /proc/self/exe link; empty when the link
// can't be read.
std::string executable_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

// The machine's parts. The machine is destroyed before what it borrows: the
// bus, the drive, the cartridge and the input source; the drive before the
// bus it links to.
struct ApplePlatformCore::Impl {
    // Owned here; the machine is handed only a raw pointer to it.
    std::unique_ptr<Cartridge> cartridge;
    std::unique_ptr<C64> c64;
    std::unique_ptr<Drive15xx> drive;
    std::unique_ptr<IecBus> iec_bus;
    std::unique_ptr<AppleInputSource> input;
    // Set when build_machine threw; from then on every frame call draws the failure picture
    // instead of running anything.
    bool core_failed = false;
    // Counts frame calls while failed; only the cursor blink reads it.
    uint64_t failure_frame_counter = 0;
    // 0 or 1: whether fillTestPattern draws the cursor block.
    int32_t cursor_shown = 0;
    // Palette indices of the failure picture's border and paper, masked to 0..15 when drawn.
    int32_t border_index = 14;
    int32_t background_index = 6;
    // Copied from the config at start-up and changed only through setShowMeters.
    bool show_meters = false;

    // Resetting in this order keeps the destruction rule above; a second call is harmless because
    // resetting an empty pointer does nothing.
    void destroy_machine() {
        c64.reset();
        cartridge.reset();
        drive.reset();
        iec_bus.reset();
        input.reset();
    }
    ~Impl() { destroy_machine(); }
};

ApplePlatformCore::ApplePlatformCore() : ApplePlatformCore(PlatformOptions{}) {}

// The pacer binds to the clock in the options when one is given, else to the process-wide steady
// clock; options_ is read here, so it must be declared before pacer_.
ApplePlatformCore::ApplePlatformCore(PlatformOptions options)
    : options_(std::move(options)),
      pacer_(options_.clock ? *options_.clock : SteadyClock::instance()),
      impl_(std::make_unique<Impl>()) {}

// shutdown writes media back while the machine still exists; the recorder is stopped before impl_
// frees the machine.
ApplePlatformCore::~ApplePlatformCore() {
    shutdown();
    recorder_.reset();  // stops a running recording
    impl_.reset();
}

bool ApplePlatformCore::coreFailed() const { return impl_->core_failed; }

// 0 when no drive exists, else the model's integer value.
int ApplePlatformCore::driveModel() const { return impl_->drive ? int(impl_->drive->model) : 0; }

Drive15xx* ApplePlatformCore::drive() const { return impl_->drive.get(); }

bool ApplePlatformCore::hasMachine() const { return impl_->c64 != nullptr; }

AppleInputSource* ApplePlatformCore::inputSource() { return impl_->input.get(); }

C64* ApplePlatformCore::machine() const { return impl_->c64.get(); }

// Null before initialize and after a failed start-up (the machine is reset then), so the
// reboot-style calls below return false instead of touching a half-built machine.
C64* ApplePlatformCore::ready_machine() const { return initialized_ && impl_ ? impl_->c64.get() : nullptr; }

bool ApplePlatformCore::areMetersEnabled() const { return impl_ && impl_->show_meters; }

void ApplePlatformCore::setShowMeters(bool on) { impl_->show_meters = on; }

// Ports other than 0 and 1 read as mapping 0.
int32_t ApplePlatformCore::controlPortMapping(int port) const {
    return port == 0 || port == 1 ? port_mappings_[size_t(port)] : 0;
}

uint8_t ApplePlatformCore::joystickByte(int port) const {
    // Ports other than 0 and 1 read 0xFF, the value both ports get in initialize.
    return port == 0 || port == 1 ? joystick_bytes_[size_t(port)] : 0xFF;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

bool ApplePlatformCore::initialize(const CoreConfig& config) {
    // Start-up failure stays a failure on every later call.
    if (initialized_) return !impl_->core_failed;

    last_operation_error_.clear();
    config_ = config;
    // Any non-zero config value selects NTSC (1); 0 selects PAL.
    video_standard_ = config.video_standard != 0 ? 1 : 0;
    warp_mode_ = config.warp;
    crt_filter_ = config.crt_filter;
    impl_->show_meters = config.show_meters;
    // The environment variable overrides the config: empty or starting with '0' turns the filter
    // off, anything else turns it on.
    if (const char* crt = std::getenv("VANTREL_CRT_FILTER")) crt_filter_ = crt[0] != '\0' && crt[0] != '0';

    frame_width_ = kFrameWidth;
    frame_height_ = video_standard_ == 0 ? kPalFrameHeight : kNtscFrameHeight;
    // Allocated before the machine exists, so the failure picture always has a buffer to draw
    // into.
    resize_frame_buffer();
    joystick_bytes_ = {0xFF, 0xFF};

    // Made before the machine so build_machine can hand it over; mappings chosen before start-up
    // are pushed to it at once.
    impl_->input = std::make_unique<AppleInputSource>();
    pass_mappings_to_input();

    build_folders();

    // Any exception from build_machine, including the unavailable-profile error whose text is also
    // left in last_operation_error_, marks the core failed instead of escaping.
    try {
        build_machine();
    } catch (const std::exception& e) {
        system_log("[ApplePlatformCore] Start-up failed: %s", e.what());
        impl_->core_failed = true;
    } catch (...) {
        system_log("[ApplePlatformCore] Start-up failed");
        impl_->core_failed = true;
    }
    if (impl_->core_failed) {
        // Whatever was half built goes; the failure picture stands instead.
        impl_->c64.reset();
        fillTestPattern();
    }
    // Set on failure too, which is what lets shutdown and the frame calls run against the failure
    // picture.
    initialized_ = true;
    return !impl_->core_failed;
}

void ApplePlatformCore::build_folders() {
    // Data folder: the options' folder, else the platform default, else a folder under the system
    // temporary directory.
    std::string documents = options_.data_dir.empty() ? default_data_dir() : options_.data_dir;
    if (documents.empty()) {
        std::error_code ec;
        documents = (fs::temp_directory_path(ec) / "vantrel").string();
    }
    // The documents root is the private data folder itself; older layouts
    // are migrated from inside it only.
    documents_dir_ = documents;
    make_documents_tree(documents);
    // Temporary files are made in the data folder's private folder; what a
    // killed run left there goes now.
    if (const size_t stale = private_folder::set_data_folder(documents); stale > 0) {
        system_log("[ApplePlatformCore] Removed %zu temporary folder(s) of runs that ended without cleaning up", stale);
    }
    migrate_legacy_folders(documents, documents);
    const std::string resources =
        options_.resources_dir.empty() ? default_resources_dir() : options_.resources_dir;
    // Shipped assets are copied into the documents tree before any asset root is registered below.
    copy_shipped_assets(resources, documents);
    assets_root_ = with_slash(documents);

    bool use_original_roms = false;
    // First choice is a bundled/ROMs folder in the resources; its ROMs count as original when any
    // file name in its stock subfolder contains "kernal".
    if (!resources.empty() && is_dir(with_slash(resources) + "bundled/ROMs")) {
        bundle_rom_folder_ = with_slash(resources) + "bundled/ROMs/";
        std::error_code ec;
        // The error_code forms end the loop quietly when stock is missing or unreadable, leaving
        // use_original_roms false.
        for (fs::directory_iterator it(bundle_rom_folder_ + "stock", ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().find("kernal") != std::string::npos) use_original_roms = true;
        }
        system_log("[ApplePlatformCore] ROM path: %s (stock=%d)", bundle_rom_folder_.c_str(), use_original_roms);
    } else if (const std::string app = executable_folder(); !app.empty() && is_file(app + "/kernal.901227-03.bin")) {
        bundle_rom_folder_ = with_slash(app);
        use_original_roms = true;
        system_log("[ApplePlatformCore] ROM path: %s (legacy bundle root)", bundle_rom_folder_.c_str());
    } else {
        // Nothing bundled: the ROM search list (the documents root and its
        // roms/ first) is where the user's ROMs are found.
        bundle_rom_folder_.clear();
        system_log("[ApplePlatformCore] ROM path: the search list (no bundled ROMs)");
    }
    // Always the roms/ folder under the documents root, e.g. "/data/" + "roms" gives
    // "/data/roms/".
    user_rom_folder_ = with_slash(assets_root_ + "roms");

    AssetRoots::instance().add_root(assets_root_);
    if (!resources.empty()) AssetRoots::instance().add_root(with_slash(resources) + "bundled/");
    system_log("[ApplePlatformCore] Asset roots: %zu registered", AssetRoots::instance().roots().size());

    // The bundle folder is the primary ROM path and the user folder the secondary one; the next
    // two lines log what Memory stored.
    Memory::set_rom_base_path(bundle_rom_folder_);
    Memory::set_secondary_rom_path(user_rom_folder_);
    system_log("[ApplePlatformCore] ROM primary: %s", Memory::rom_base_path().c_str());
    system_log("[ApplePlatformCore] ROM secondary: %s", Memory::secondary_rom_base_path().c_str());

    // Each alternative ROM profile has its own subfolder and the KERNAL and drive images looked
    // for there; macjiffydos names no drive image.
    struct ProfileFolder {
        const char* folder;
        const char* kernal;
        const char* drive;
        void (*set)(const std::string&);
    };
    const ProfileFolder profile_folders[] = {
        {"dolphindos", "sd_dd2_kernal_rom.bin", "2dosa_c.bin", &Memory::set_dolphindos_rom_base_path},
        {"jiffydos", "JiffyDOS_C64_Kernal_6.01.rom", "JiffyDOS_1541_5.0.rom", &Memory::set_jiffydos_rom_base_path},
        {"macjiffydos", "MaccJiffyDOS_C64_Kernal_6.01.rom", "", &Memory::set_maccjiffydos_rom_base_path},
    };
    // The bundle folder is tried first and the user folder only if that finds nothing; the result,
    // empty or not, is stored through the profile's setter.
    for (const ProfileFolder& p : profile_folders) {
        std::string folder = rom_profiles::resolve_profile_rom_path(bundle_rom_folder_, p.folder, p.kernal, p.drive);
        if (folder.empty()) folder = rom_profiles::resolve_profile_rom_path(user_rom_folder_, p.folder, p.kernal, p.drive);
        p.set(folder);
    }

    system_log("[ApplePlatformCore] Assets root: %s", assets_root_.c_str());
    system_log("[ApplePlatformCore] ROM bundle: %s", bundle_rom_folder_.c_str());
    system_log("[ApplePlatformCore] ROM user: %s", user_rom_folder_.c_str());
    system_log("[ApplePlatformCore] g_useOriginalROMs: %d", use_original_roms);
    resources_dir_ = resources;
}

void ApplePlatformCore::build_machine() {
    // Host hook run before any part is built.
    if (options_.before_machine) options_.before_machine();

    impl_->cartridge = std::make_unique<Cartridge>();
    // A new chip is about to exist, so no earlier exchange may be returned into it.
    exchanged_vic_ = nullptr;

    // The first available profile in menu order; never the SuperCPU at start.
    const auto& profiles = rom_profiles::all_c64_rom_profiles();
    // available[i] is 1 when profiles[i] has its images; the two lists share indices.
    const rom_profiles::RomProfileAvailability available = rom_profiles::rom_profile_assets_available_mask(
        Memory::rom_base_path(), Memory::dolphindos_rom_base_path(), Memory::jiffydos_rom_base_path(),
        Memory::maccjiffydos_rom_base_path());
    // Fallback kept when every available profile is the SuperCPU or none is available.
    rom_profiles::C64RomProfile profile = rom_profiles::SoftKernal;
    for (size_t i = 0; i < profiles.size(); ++i) {
        if (available[i] == 1 && profiles[i] != rom_profiles::SuperCPU) {
            profile = profiles[i];
            break;
        }
    }
    // An explicit profile wins, but one not in the list or lacking images fails start-up.
    if (options_.rom_profile) {
        profile = *options_.rom_profile;
        const auto at = std::find(profiles.begin(), profiles.end(), profile);
        if (at == profiles.end() || available[size_t(at - profiles.begin())] != 1) {
            last_operation_error_ =
                "ROM profile " + rom_profiles::rom_profile_display_name(profile) + " is not available";
            const std::vector<std::string> missing = rom_profiles::rom_profile_missing_images(
                profile, Memory::rom_base_path(), Memory::dolphindos_rom_base_path(),
                Memory::jiffydos_rom_base_path(), Memory::maccjiffydos_rom_base_path());
            // Missing images are appended as "...not available: a; b": the first after ": ", each
            // later one after "; ".
            for (size_t i = 0; i < missing.size(); ++i) last_operation_error_ += (i == 0 ? ": " : "; ") + missing[i];
            // Caught in initialize, which marks the core failed and shows the failure picture.
            throw std::runtime_error(last_operation_error_);
        }
    }
    system_log("[ApplePlatformCore] Startup ROM profile: %s", rom_profiles::startup_rom_profile_name(profile).c_str());

    // The options' REU size wins when positive; 0 or negative falls back to the config's.
    const int32_t reu_size_kb = options_.reu_size_kb > 0 ? options_.reu_size_kb : config_.reu_size_kb;
    impl_->c64 = std::make_unique<C64>(
        /*unused*/ config_.machine_flag, /*SID engine*/ true, warp_mode_,
        video_standard_ == 0 ? Vic::PAL : Vic::NTSC, /*drive sounds*/ false,
        config_.sid_model != 0 ? Sid::MOS8580 : Sid::MOS6581, 1, profile == rom_profiles::OpenROMs,
        impl_->cartridge.get(), Reu::Dma, reu_size_kb, 0, false, /*palette*/ 0,
        profile == rom_profiles::DolphinDOS, profile == rom_profiles::JiffyDOS, /*SuperCPU*/ false,
        profile == rom_profiles::MaccJiffyDOS, std::string(), profile, false, options_.simons_basic);
    C64& c64 = *impl_->c64;
    c64.set_diagnostics_folder(documents_dir_);

    // Saved states: the slot folder with 10 slots, and the documents root as
    // the place media named by a loaded state may come from; the tapecart's
    // SD folder.
    Snapshot::csf_directory = assets_root_ + "csf/";
    Snapshot::set_max_slots(10);
    snapshot_media::set_documents_root(assets_root_);
    c64.tapecart->set_sd_root(assets_root_ + "tcrt/sd/");

    impl_->iec_bus = std::make_unique<IecBus>();
    impl_->drive = std::make_unique<Drive15xx>();
    Drive15xx& drive = *impl_->drive;
    drive.auto_rom_select = true;
    // The same rule finds the ROM here and when a disk is mounted.
    const drive_rom::StartupRom rom = drive_rom::find_startup_rom();
    drive.model = rom.model;
    // Logs every drive ROM file passed over, for each of the three models.
    for (DriveModel model : {DriveModel::D1541, DriveModel::D1571, DriveModel::D1581}) {
        for (const std::string& refused : drive_rom::refused_rom_files(model))
            system_log("[ApplePlatformCore] Drive ROM refused: %s", refused.c_str());
    }
    if (rom.model == DriveModel::Soft) {
        system_log("[ApplePlatformCore] No drive ROM found, using software drive");
    } else if (!drive.load_rom_file(rom.path)) {
        drive.model = DriveModel::Soft;
        system_log("[ApplePlatformCore] Drive ROM could not be loaded, using software drive: %s", rom.path.c_str());
    } else {
        system_log("[ApplePlatformCore] Drive ROM found model=%d rom=%s", int(rom.model), rom.path.c_str());
    }
    // The bus gives the drive its link and slot. The loader is given the
    // drive and installed as the processor's KERNAL-trap loader with the
    // serial traps.
    impl_->iec_bus->attach_device(&drive);
    c64.set_iec_bus(impl_->iec_bus.get());
    system_log("[ApplePlatformCore] IEC bus and drive initialized");

    c64.set_input_source(impl_->input.get());
    // A choice made before start-up holds for the new machine.
    c64.set_auto_warp_enabled(auto_warp_enabled_);
    // Cleared only once every step above has succeeded.
    impl_->core_failed = false;
}

void ApplePlatformCore::shutdown() {
    // Does nothing before initialize or when called a second time.
    if (!initialized_) return;
    // Dropped first, so no later return_exchanged_rows copies rows into a chip about to be freed.
    exchanged_vic_ = nullptr;
    // Written while their failures can still be said.
    writeBackMedia();
    impl_->destroy_machine();
    // With the size at 0, frameBuffer returns null from now on.
    frame_buffer_.reset();
    frame_buffer_size_ = 0;
    filter_buffer_.clear();
    initialized_ = false;
}

// Drive and tapecart write their changes, then their failures are gathered for
// takeWriteBackFailures.
void ApplePlatformCore::writeBackMedia() {
    if (Drive15xx* d = drive()) d->write_back_changes();
    if (C64* c64 = machine(); c64 && c64->tapecart) c64->tapecart->write_back_changes();
    collect_write_back_failures();
}

void ApplePlatformCore::collect_write_back_failures() {
    // Passes each failure into the stored list through note_write_back_failure.
    const auto take = [this](std::vector<WriteBackFailure> failures) {
        for (WriteBackFailure& failure : failures) note_write_back_failure(write_back_failures_, std::move(failure));
    };
    if (Drive15xx* d = drive()) {
        std::vector<WriteBackFailure> failures = d->take_write_back_failures();
        // A disk whose changes went to a file of their own now is that file,
        // to the loader as to the drive.
        C64* c64 = machine();
        // The loader moves to the kept file only when the drive already uses it and the loader
        // still names the original: path "game.d64", kept_as "game-1.d64", drive on "game-1.d64",
        // loader on "game.d64" leaves the loader on "game-1.d64".
        for (const WriteBackFailure& failure : failures) {
            if (c64 && c64->loader && !failure.kept_as.empty() && d->image_path == failure.kept_as &&
                c64->loader->attached_image_path == failure.path) {
                c64->loader->attached_image_path = failure.kept_as;
            }
        }
        take(std::move(failures));
    }
    if (C64* c64 = machine(); c64 && c64->tapecart) take(c64->tapecart->take_write_back_failures());
}

// Drops pending changes on the drive and tapecart without writing them.
void ApplePlatformCore::giveUpUnwrittenMedia() {
    if (Drive15xx* d = drive()) d->give_up_unwritten_changes();
    if (C64* c64 = machine(); c64 && c64->tapecart) c64->tapecart->give_up_unwritten_changes();
}

// Gathers any new failures first, then hands over the whole list and leaves it empty.
std::vector<WriteBackFailure> ApplePlatformCore::takeWriteBackFailures() {
    collect_write_back_failures();
    return std::exchange(write_back_failures_, {});
}

void ApplePlatformCore::fillTestPattern() {
    const int w = frame_width_;
    const int h = frame_height_;
    // Does nothing until a buffer large enough for the whole frame exists.
    if (w <= 0 || h <= 0 || frame_buffer_size_ < size_t(w) * size_t(h)) return;
    uint32_t* pixels = frame_buffer_.get();
    // Fills an inclusive rectangle clipped to the frame's edges.
    auto fill = [&](int x0, int y0, int x1, int y1, uint32_t colour) {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, w - 1);
        y1 = std::min(y1, h - 1);
        for (int y = y0; y <= y1; ++y) {
            std::fill(pixels + y * w + x0, pixels + y * w + x1 + 1, colour);
        }
    };
    // Border colour over the whole frame, painted first so the paper and text go on top.
    fill(0, 0, w - 1, h - 1, kC64Palette[size_t(impl_->border_index) & 15]);
    // Top row of the paper, chosen by the video standard.
    const int top = video_standard_ == 0 ? 42 : 24;
    // The paper is 200 rows tall: rows top through top + 199.
    fill(kPaperLeft, top, kPaperRight, top + 199, kC64Palette[size_t(impl_->background_index) & 15]);
    // Six glyphs 8 pixels apart from x = 40, starting one text row below the paper's top; e.g.
    // glyph 2 covers x 56 to 63.
    for (int g = 0; g < 6; ++g) {
        const int x0 = 40 + g * 8;
        for (int row = 0; row < 8; ++row) {
            const int y = top + 8 + row;
            if (y < 0 || y >= h) continue;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = x0 + bit;
                // Bit index 0 tests 0x80, the leftmost pixel, and index 7 tests 0x01; only set
                // bits are painted, so the paper shows between strokes.
                if (x < w && (kReadyGlyphs[g][row] & (0x80 >> bit))) pixels[size_t(y) * w + x] = kFailureTextColour;
            }
        }
    }
    // An 8 x 8 block at x 88 to 95, two text rows below the glyphs, drawn only in the cursor's on
    // phase.
    if (impl_->cursor_shown != 0) fill(88, top + 24, 95, top + 31, kFailureTextColour);
}

// ---------------------------------------------------------------------------
// Frames

void ApplePlatformCore::resize_frame_buffer() {
    // Rows lent to the chip are given back before the buffer they came from is replaced.
    return_exchanged_rows();
    constexpr size_t kVicPixels = size_t(Vic::kFrameWidth) * size_t(Vic::kFrameHeight);
    // The allocation is always the chip's full frame, zeroed; frame_buffer_size_ is the part in
    // use and never exceeds it.
    frame_buffer_size_ = std::min(kVicPixels, size_t(frame_width_) * size_t(frame_height_));
    frame_buffer_.reset(new uint32_t[kVicPixels]());
}

void ApplePlatformCore::set_frame_exchange(bool on) {
    // Turning exchange off first returns the lent rows, so the chip's buffer holds a whole picture
    // again.
    if (!on) return_exchanged_rows();
    frame_exchange_ = on;
}

// After a swap the chip draws into the front end's former buffer, so rows it has not drawn since
// still hold an older picture; those rows are copied back from frame_buffer_, which holds the
// chip's last whole frame.
void ApplePlatformCore::return_exchanged_rows() {
    const Vic* vic = impl_ && impl_->c64 ? impl_->c64->vic.get() : nullptr;
    // Only for the same chip and only when its frame count has not gone back below the swap;
    // otherwise the record is just dropped.
    if (exchanged_vic_ != nullptr && vic == exchanged_vic_ && vic->frames_ended >= exchanged_at_ && frame_buffer_) {
        for (size_t row = 0; row < size_t(Vic::kFrameHeight); ++row) {
            // Rows drawn at or after the swap frame are the chip's own and stay as they are.
            if (vic->row_drawn_at[row] >= exchanged_at_) continue;
            const size_t at = row * size_t(Vic::kFrameWidth);
            std::copy(frame_buffer_.get() + at, frame_buffer_.get() + at + Vic::kFrameWidth,
                      impl_->c64->vic->frame_buffer.get() + at);
        }
    }
    exchanged_vic_ = nullptr;
}

void ApplePlatformCore::runFrameAtMost(uint32_t max_frames) {
    if (!initialized_) return;
    Impl& impl = *impl_;
    // Failed or without a machine: only the failure picture moves on.
    if (impl.core_failed || !impl.c64) {
        ++impl.failure_frame_counter;
        // The cursor flips every 25 calls: counter 0 to 24 gives 0, 25 to 49 gives 1.
        impl.cursor_shown = static_cast<int32_t>((impl.failure_frame_counter / 25) % 2);
        fillTestPattern();
        return;
    }
    if (impl.input) impl.input->refresh_joysticks();

    C64& c64 = *impl.c64;
    // Either the core's or the machine's own warp flag lets the pacer run frames without waiting.
    const bool warp = warp_mode_ || c64.warp_mode;
    const double period = video_standard_ == 0 ? FramePacer::kPalPeriod : FramePacer::kNtscPeriod;
    // The type-ahead moves on once in a call that runs the machine, before
    // its first frame. A call that runs none (the first one, or a display
    // faster than the video rate) leaves it where it is: a typed key pressed
    // and let go over such calls would never be seen.
    bool typed = false;
    bool recorded = false;
    // The pacer runs this lambda once per frame, up to max_frames, and stops early when it returns
    // false.
    pacer_.tick(warp, period, max_frames, [&] {
        if (!typed && impl.input) impl.input->advance_type_ahead();
        typed = true;
        // A frame that ends a rewind's steps, putting the machine on the
        // point it went back to, ends the call: the host sets its input for
        // that point (a typist its keys as they stood there) before the
        // machine's first frame from it, which would otherwise see the input
        // of the time the rewind undid.
        const bool stepping = c64.time_travel && c64.time_travel->animating;
        c64.run_frame();
        if (c64.tapecart) c64.tapecart->frame_ended();
        pollLightGun();
        ++frames_run_;
        ++total_frames_;
        // Checked every frame, so a recording stopped mid-call stops taking frames at once.
        recorded = recorder_ && recorder_->is_recording();
        if (recorded) {
            record_frame_sound(c64);
            // A recorded frame's picture is handed over inside the loop so the recorder gets every
            // frame, not only the last one.
            hand_over_frame();
            record_frame_picture();
        }
        // False only on the frame where a rewind's stepping ends.
        return !stepping || c64.time_travel->animating;
    });
    // Kept to tell whether the standard changed while the frames ran.
    const int32_t standard = video_standard_;
    follow_machine_video_standard();
    // The last frame's picture is already out, unless its size changed.
    if (!recorded || standard != video_standard_) hand_over_frame();
}

// An exchange gives the VIC-II the front end's old picture to draw over, so
// it is made only when the picture shown comes out exactly as a copy of the
// chip's buffer would: a whole frame, nothing drawn since, all of it shown,
// no filter and no overlay painted over it. Until the next exchange the rows
// the chip draws are copied across and the rest are already there.
void ApplePlatformCore::hand_over_frame() {
    C64& c64 = *impl_->c64;
    const uint32_t* source = c64.get_frame_buffer();
    if (!source) return;
    const size_t machine_pixels = size_t(std::max(0, c64.get_frame_buffer_width())) *
                                  size_t(std::max(0, c64.get_frame_buffer_height()));
    // Copies never overrun either buffer: the smaller of the front end's used size and the
    // machine's frame.
    const size_t n = std::min(frame_buffer_size_, machine_pixels);
    Vic& vic = *c64.vic;
    // A chip built since (a machine-type change) holds none of the old picture.
    if (exchanged_vic_ != &vic || vic.frames_ended < exchanged_at_) exchanged_vic_ = nullptr;
    const bool overlay = c64.sid_player && c64.sid_player->playing;
    // Exchange needs it enabled, no filter, no overlay, and a machine frame that fills exactly the
    // front end's frame.
    if (frame_exchange_ && !crt_filter_ && !overlay && n == frame_buffer_size_ &&
        n == size_t(frame_width_) * size_t(frame_height_)) {
        const uint64_t ended = vic.frames_ended;
        // A new whole frame since the last hand-over: swap the buffers instead of copying; the
        // chip then draws over the old picture.
        if (ended != handed_frames_ && vic.last_frame_whole()) {
            vic.frame_buffer.swap(frame_buffer_);
            exchanged_vic_ = &vic;
            exchanged_at_ = ended;
        } else if (exchanged_vic_ != nullptr) {
            // Rows also stop where n ends.
            for (size_t row = 0; row < size_t(Vic::kFrameHeight) && row * size_t(frame_width_) < n; ++row) {
                if (vic.row_drawn_at[row] < exchanged_at_) continue;
                const size_t at = row * size_t(Vic::kFrameWidth);
                std::copy(source + at, source + at + Vic::kFrameWidth, frame_buffer_.get() + at);
            }
        } else {
            // No swap in force: a full copy.
            std::copy(source, source + n, frame_buffer_.get());
        }
        // Marks this frame handed over, so a later call with the same count does not swap again.
        handed_frames_ = ended;
        renderSidOverlay();  // paints nothing without a tune playing
        return;
    }
    // Filter, overlay or size mismatch: the chip gets its whole buffer back first, then the
    // picture is copied.
    return_exchanged_rows();
    handed_frames_ = vic.frames_ended;
    if (crt_filter_) {
        // NTSC's wider chroma smear takes the strong form. A filter that
        // produced too little leaves the picture unfiltered.
        VideoFilter::apply_composite(source, c64.get_frame_buffer_width(), c64.get_frame_buffer_height(),
                                     video_standard_ == 1, filter_buffer_);
        if (filter_buffer_.size() >= n) source = filter_buffer_.data();
    }
    std::copy(source, source + n, frame_buffer_.get());
    renderSidOverlay();
}

// Run after each frame: a pending shot on a gun-mapped port is used up whether or not it hits.
void ApplePlatformCore::pollLightGun() {
    if (!initialized_ || !impl_->c64 || !impl_->c64->vic) return;
    Vic& vic = *impl_->c64->vic;
    for (size_t port = 0; port < 2; ++port) {
        if (port_mappings_[port] != kMappingLightGun || !light_gun_pending_[port]) continue;
        light_gun_pending_[port] = false;
        // A shot at a dark pixel is lost, as with the real gun's photodiode.
        if (vic.is_pixel_bright(light_gun_x_[port], light_gun_y_[port])) {
            vic.trigger_light_pen(light_gun_x_[port], light_gun_y_[port]);
        }
    }
}

FrameDimensions ApplePlatformCore::getFrameDimensions() const { return {frame_width_, frame_height_, 4}; }

const uint32_t* ApplePlatformCore::frameBuffer() const {
    return frame_buffer_size_ == 0 ? nullptr : frame_buffer_.get();
}

// count is in sample frames; buffer must hold count times getAudioChannels() floats.
int ApplePlatformCore::getAudioSamples(float* buffer, int count) {
    if (count <= 0 || !buffer || !initialized_) return 0;
    // The sound a recording took comes first, in order.
    const size_t channels = size_t(getAudioChannels());
    // Held sound taken at another channel count is dropped rather than read wrongly.
    if (held_sound_channels_ != int(channels)) held_sound_.clear();
    // held is in sample frames: 1000 held floats at 2 channels with count 300 takes 300 frames
    // (600 floats) and leaves 400.
    const size_t held = std::min(size_t(count), held_sound_.size() / channels);
    std::copy_n(held_sound_.begin(), held * channels, buffer);
    held_sound_.erase(held_sound_.begin(), held_sound_.begin() + std::ptrdiff_t(held * channels));
    const size_t wanted = size_t(count) - held;
    if (wanted == 0) return count;
    float* rest = buffer + held * channels;
    C64* c64 = impl_->c64.get();
    // While recording, what the machine holds belongs to the next frame's
    // share: the rest of the block is silence, as an empty machine gives.
    if (c64 && c64->sid_slots[0] && !isAVRecording()) {
        return static_cast<int>(held + c64->read_audio_samples(rest, wanted));
    }
    // Otherwise the rest is zeros and the full count is reported.
    std::fill(rest, rest + wanted * channels, 0.0f);
    return count;
}

int ApplePlatformCore::getAudioChannels() const {
    // Mono whenever no machine with a first SID slot exists, matching the silence getAudioSamples
    // gives then.
    if (!initialized_ || !impl_->c64 || !impl_->c64->sid_slots[0]) return 1;
    return impl_->c64->audio_channels();
}

bool ApplePlatformCore::isWarpMode() const {
    // True when either the core's flag or the machine's own is set.
    if (warp_mode_) return true;
    return impl_->c64 ? impl_->c64->warp_mode : warp_mode_;
}

void ApplePlatformCore::setWarpMode(bool on) {
    // Stored even without a machine, since build_machine passes warp_mode_ to a new one.
    warp_mode_ = on;
    if (impl_->c64) impl_->c64->set_warp_mode(on);
}

void ApplePlatformCore::setWarpAudioEnabled(bool on) {
    warp_audio_ = on;
    if (impl_->c64) impl_->c64->set_warp_audio_enabled(on);
}

// ---------------------------------------------------------------------------
// Input

void ApplePlatformCore::pass_mappings_to_input() {
    if (!impl_->input) return;
    impl_->input->set_control_port_mapping(0, port_mappings_[0]);
    impl_->input->set_control_port_mapping(1, port_mappings_[1]);
}

void ApplePlatformCore::setJoystick(JoystickPort port, const JoystickState& state) {
    // Any port value other than port 1 maps to index 1.
    const int index = port == kJoystickPort1 ? 0 : 1;
    // Starts idle and clears one bit per pressed direction or fire, so a pressed line reads 0.
    uint8_t byte = kJoyIdle;
    if (state.up) byte &= static_cast<uint8_t>(~kJoyUp);
    if (state.down) byte &= static_cast<uint8_t>(~kJoyDown);
    if (state.left) byte &= static_cast<uint8_t>(~kJoyLeft);
    if (state.right) byte &= static_cast<uint8_t>(~kJoyRight);
    if (state.fire) byte &= static_cast<uint8_t>(~kJoyFire);
    joystick_bytes_[size_t(index)] = byte;

    if (C64* c64 = impl_->c64.get()) {
        c64->set_snapshot_primary_joystick_port(index);
        // The gamepad follows the port the player uses while nothing else is plugged in.
        auto plain = [](int32_t id) { return id == kMappingNone || id == kMappingGamepad; };
        // E.g. mappings {None, None} with input on index 1 become {None, Gamepad}.
        if (plain(port_mappings_[0]) && plain(port_mappings_[1])) {
            port_mappings_[size_t(index)] = kMappingGamepad;
            port_mappings_[size_t(1 - index)] = kMappingNone;
            c64->set_snapshot_control_port_mapping(0, port_mappings_[0]);
            c64->set_snapshot_control_port_mapping(1, port_mappings_[1]);
        }
    }
    if (impl_->input) {
        impl_->input->set_joystick(index, byte);
        pass_mappings_to_input();
    }
}

void ApplePlatformCore::setControlPortMapping(int port, int mapping) {
    if (port < 0 || port > 1) return;
    // The helper returns the whole new pair, so assigning one port may change the other.
    port_mappings_ = control_port_mapping::assign_mapping_resolving_conflicts(port_mappings_, port, mapping);
    if (C64* c64 = impl_->c64.get()) {
        c64->set_snapshot_control_port_mapping(0, port_mappings_[0]);
        c64->set_snapshot_control_port_mapping(1, port_mappings_[1]);
        // A port given a device becomes the primary joystick port.
        if (port_mappings_[size_t(port)] != kMappingNone) c64->set_snapshot_primary_joystick_port(port);
    }
    pass_mappings_to_input();
}

void ApplePlatformCore::setPointerPosition(int port, float x, float y) {
    if (initialized_ && impl_->input) impl_->input->set_pot_position(x, y, port);
}

namespace {

int to_pixel(float v, int extent) {
    if (!(v > 0.0f)) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    return static_cast<int>(v * static_cast<float>(extent - 1));
}

}  // namespace

void ApplePlatformCore::triggerLightPen(float x, float y) {
    if (!initialized_ || !impl_->c64 || !impl_->c64->vic) return;
    const int px = to_pixel(x, frame_width_);
    const int py = to_pixel(y, frame_height_);
    // With no port mapped to the gun, the pen fires at once.
    if (port_mappings_[0] != kMappingLightGun && port_mappings_[1] != kMappingLightGun) {
        impl_->c64->vic->trigger_light_pen(px, py);
        return;
    }
    // The gun fires at the next frame, when the aimed pixel has been drawn.
    const size_t port = port_mappings_[0] == kMappingLightGun ? 0 : 1;
    light_gun_x_[port] = px;
    light_gun_y_[port] = py;
    // pollLightGun uses it after the next frame and clears it.
    light_gun_pending_[port] = true;
}

// Moves the pen and also aims every pen- or gun-mapped port, so a later poll uses the current
// pointer.
void ApplePlatformCore::setLightPenPosition(float x, float y) {
    if (!initialized_ || !impl_->c64 || !impl_->c64->vic) return;
    const int px = to_pixel(x, frame_width_);
    const int py = to_pixel(y, frame_height_);
    impl_->c64->vic->set_light_pen_position(px, py);
    for (size_t port = 0; port < 2; ++port) {
        if (port_mappings_[port] == kMappingLightPen || port_mappings_[port] == kMappingLightGun) {
            light_gun_x_[port] = px;
            light_gun_y_[port] = py;
        }
    }
}

void ApplePlatformCore::pressKey(int row, int column) {
    // Rows and columns outside 0..7 are ignored, as are calls without an input source.
    if (row < 0 || row > 7 || column < 0 || column > 7 || !impl_->input) return;
    impl_->input->press_key(KeyPosition{uint8_t(row), uint8_t(column)});
}

void ApplePlatformCore::releaseKey(int row, int column) {
    if (row < 0 || row > 7 || column < 0 || column > 7 || !impl_->input) return;
    impl_->input->release_key(KeyPosition{uint8_t(row), uint8_t(column)});
}

std::optional<bool> ApplePlatformCore::keyReadSinceChange(int row, int column) const {
    // nullopt for a bad position or no input source, kept apart from false.
    if (row < 0 || row > 7 || column < 0 || column > 7 || !impl_->input) return std::nullopt;
    return impl_->input->key_read_since_change(KeyPosition{uint8_t(row), uint8_t(column)});
}

void ApplePlatformCore::setRestoreKey(bool down) {
    // RESTORE is wired straight to the processor's NMI line while held.
    if (impl_->c64 && impl_->c64->cpu) impl_->c64->cpu->set_nmi_line(down);
}

void ApplePlatformCore::releaseAllKeys() {
    if (impl_->input) impl_->input->release_all_keys();
}

void ApplePlatformCore::typeString(const std::string& text) {
    if (impl_->input) impl_->input->type_string(text);
}

bool ApplePlatformCore::type_ahead_pending() const { return impl_->input && impl_->input->type_ahead_pending(); }

// ---------------------------------------------------------------------------
// Machine control

void ApplePlatformCore::softReset() {
    // Keys are released after the reset, so none stays held into the new start.
    if (impl_->c64) impl_->c64->reset();
    releaseAllKeys();
}

void ApplePlatformCore::hardReset(bool switched_on) {
    if (impl_->c64) impl_->c64->hard_reset(switched_on);
    releaseAllKeys();
    // Restarts the failure cursor's blink count.
    impl_->failure_frame_counter = 0;
    // Switched off and on, the machine shows nothing of before: black until
    // it draws its first frame, also while it stands paused.
    if (impl_->c64) {
        show_picture(std::vector<uint32_t>(size_t(frame_width_) * size_t(frame_height_), kBlackPixel), frame_width_,
                     frame_height_);
    }
}

bool ApplePlatformCore::setSuperCpuFirmwareSelector(const std::string& selector) {
    C64* c64 = ready_machine();
    if (!c64) return false;
    c64->set_supercpu_firmware_selector(selector);
    return true;
}

bool ApplePlatformCore::setSuperCpuEnabledWithReboot(bool on) {
    C64* c64 = ready_machine();
    if (!c64) return false;
    last_operation_error_.clear();
    // On refusal the error lists each passed-over file joined by "; ", the selector's named file
    // first, and there is no reboot.
    if (!c64->request_supercpu_enabled(on)) {
        // No firmware: say which files were passed over, if any, the one the
        // selector names first.
        std::vector<std::string> refused = supercpu::refused_firmware_files();
        if (std::string named = supercpu::named_file_refusal(c64->supercpu_firmware_selector); !named.empty()) {
            refused.insert(refused.begin(), std::move(named));
        }
        for (const std::string& text : refused) last_operation_error_ += (last_operation_error_.empty() ? "" : "; ") + text;
        return false;
    }
    // Rebooted only when the request was accepted.
    c64->hard_reset();
    return true;
}

namespace {

// The same availability mask build_machine uses, read from the current ROM folders.
rom_profiles::RomProfileAvailability profile_availability() {
    return rom_profiles::rom_profile_assets_available_mask(Memory::rom_base_path(), Memory::dolphindos_rom_base_path(),
                                                           Memory::jiffydos_rom_base_path(),
                                                           Memory::maccjiffydos_rom_base_path());
}

}  // namespace

// One entry per profile in menu order, marked available from the mask.
std::vector<ApplePlatformCore::RomProfileInfo> ApplePlatformCore::allRomProfiles() const {
    const auto& profiles = rom_profiles::all_c64_rom_profiles();
    const rom_profiles::RomProfileAvailability available = profile_availability();
    std::vector<RomProfileInfo> list;
    for (size_t i = 0; i < profiles.size(); ++i) {
        list.push_back({rom_profiles::rom_profile_short_code(profiles[i]),
                        rom_profiles::rom_profile_display_name(profiles[i]), available[i] != 0});
    }
    return list;
}

std::vector<std::string> ApplePlatformCore::availableRomProfileCodes() const {
    std::vector<std::string> codes;
    for (const rom_profiles::C64RomProfile profile : rom_profiles::all_c64_rom_profiles()) {
        if (rom_profiles::rom_profile_assets_available(profile, Memory::rom_base_path(),
                                                       Memory::dolphindos_rom_base_path(),
                                                       Memory::jiffydos_rom_base_path(),
                                                       Memory::maccjiffydos_rom_base_path())) {
            codes.push_back(rom_profiles::rom_profile_short_code(profile));
        }
    }
    return codes;
}

// A code the request refuses leaves the machine running unchanged.
bool ApplePlatformCore::setRomProfileWithReboot(const std::string& code) {
    C64* c64 = ready_machine();
    if (!c64 || !c64->request_rom_profile(rom_profiles::parse_rom_profile_token(code))) return false;
    c64->hard_reset();
    return true;
}

bool ApplePlatformCore::selectMagicLoadRomProfile(const std::string& media_name, bool keep_current) {
    C64* c64 = ready_machine();
    return c64 && c64->select_magic_load_rom_profile(media_name, keep_current);
}

void ApplePlatformCore::prepareMagicLoadAndRun() {
    if (impl_->c64) impl_->c64->prepare_magic_load_and_run();
}

void ApplePlatformCore::setVideoStandard(int standard) {
    // Any non-zero value selects NTSC; frame size, buffer, speed window and pacer change even
    // before start-up or after a failure.
    video_standard_ = standard == 0 ? 0 : 1;
    frame_width_ = kFrameWidth;
    frame_height_ = video_standard_ == 0 ? kPalFrameHeight : kNtscFrameHeight;
    resize_frame_buffer();
    restart_speed_window();
    // The pacer starts timing afresh for the new frame period.
    pacer_.reset();
    // Through the machine, so that the SIDs take the new clock too.
    if (initialized_ && impl_->c64 && !impl_->core_failed) {
        impl_->c64->set_video_standard(video_standard_ == 0 ? Vic::PAL : Vic::NTSC);
    }
}

std::string ApplePlatformCore::getScreenText() const {
    // Empty without a machine.
    return impl_->c64 ? impl_->c64->get_screen_text() : std::string();
}

}  // namespace vantrel::apple
