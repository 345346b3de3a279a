// The settings the user interface reads and changes: drive 8 and its DOS
// ROMs, the SIDs, the screen-text selection, the machine's options, the
// soft KERNAL's option bytes, the SuperCPU, the clock port and the profile.
#include <array>

#include "core/cpu/cpu.h"
#include "core/drive/drive15xx.h"
#include "core/loader/loader.h"
#include "core/loader/sid_player.h"
#include "core/machine/c64.h"
#include "core/machine/cartridge.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_runtime_state.h"
#include "core/common/rom_catalog.h"
#include "core/common/rom_profiles.h"
#include "platform/apple/platform_core.h"

namespace vantrel::apple {

namespace {

// Only one drive is built: device 8.
constexpr int kDriveDevice = 8;
// The figure getSuperCpuMhz reports only when both the machine's and the processor's fast-mode
// flags are set; otherwise an active SuperCPU is reported at 1.
constexpr int kSuperCpuFastMhz = 20;

// One entry of the drive menu: the label shown, the model name that switchDriveModel later turns
// into a DriveModel, the ROM image to look for, and a function giving the folder to search. The
// folder is a function rather than a string, so availableDriveConfigurations reads the current
// folder each time it builds the list.
struct DriveConfigurationRow {
    const char* label;
    const char* model_name;
    rom_profiles::RomImageId image;
    const std::string& (*folder)();
};

// The menu lists these rows in this order, with the software-emulation row added after them.
const DriveConfigurationRow kDriveConfigurations[] = {
    {"1541 stock ROMs", "1541", rom_profiles::kDrive1541, &Memory::rom_base_path},
    {"1541 with JiffyDOS", "1541", rom_profiles::kJiffyDos1541, &Memory::jiffydos_rom_base_path},
    {"1541 with DolphinDOS", "1541", rom_profiles::kDolphinDos1541, &Memory::dolphindos_rom_base_path},
    {"1571 stock ROMs", "1571", rom_profiles::kDrive1571, &Memory::rom_base_path},
    {"1571 with DolphinDOS", "1571", rom_profiles::kDolphinDos1571, &Memory::dolphindos_rom_base_path},
    {"1581 stock ROMs", "1581", rom_profiles::kDrive1581, &Memory::rom_base_path},
};

// Only the three exact names choose a hardware drive; anything else, including "soft", an empty
// string or a misspelling, chooses software emulation.
DriveModel model_from_name(const std::string& name) {
    if (name == "1541") return DriveModel::D1541;
    if (name == "1571") return DriveModel::D1571;
    if (name == "1581") return DriveModel::D1581;
    return DriveModel::Soft;
}

}  // namespace

// Null when the machine is not ready or has no memory. The option getters below then report false
// and the setters do nothing.
SoftRuntimeState* ApplePlatformCore::soft_state() const {
    C64* c64 = ready_machine();
    return c64 && c64->memory ? &runtime_state(*c64->memory) : nullptr;
}

// ---------------------------------------------------------------------------
// Drive 8

std::string ApplePlatformCore::driveModelName(int device) const {
    // An empty name means no ready machine, a device other than 8, or no drive.
    if (!ready_machine() || device != kDriveDevice || !drive()) return {};
    return drive_startup::drive_model_name(drive()->model);
}

// Tests initialized_ rather than ready_machine(). A drive set to software emulation counts as off,
// so disk calls go to the loader instead.
bool ApplePlatformCore::isDriveOn(int device) const {
    return initialized_ && device == kDriveDevice && drive() && drive()->model != DriveModel::Soft;
}

bool ApplePlatformCore::hasDiskInserted(int device) const {
    C64* c64 = ready_machine();
    if (!c64 || device != kDriveDevice) return false;
    // A hardware drive answers from its own mount; otherwise the loader's attached disk decides.
    if (isDriveOn(device)) return drive()->disk_mounted;
    return c64->loader && c64->loader->disk_attached;
}

bool ApplePlatformCore::insertDisk(const std::string& path, int device) {
    C64* c64 = ready_machine();
    if (!c64 || device != kDriveDevice || path.empty()) return false;
    // The image goes to whichever side hasDiskInserted would ask: the drive when it is on, the
    // loader otherwise.
    if (isDriveOn(device)) return drive()->mount_image(path, false);
    return c64->loader && c64->loader->attach_d64(path.c_str(), false);
}

bool ApplePlatformCore::ejectDisk(int device) {
    C64* c64 = ready_machine();
    if (!c64 || device != kDriveDevice) return false;
    // The loader's disk first: detaching it also takes it out of the drive,
    // which it had mounted there; ejecting only the drive's would leave the
    // loader holding a disk the drive no longer has.
    if (c64->loader && c64->loader->disk_attached) {
        c64->loader->detach_disk();
        return true;
    }
    if (drive() && drive()->disk_mounted) {
        drive()->eject_image();
        return true;
    }
    return false;
}

// The device argument is ignored, so every device gets the same list. A row is available only when
// a validated ROM image is found in its folder; its path is empty otherwise.
std::vector<ApplePlatformCore::DriveOptionInfo> ApplePlatformCore::availableDriveConfigurations(int) const {
    std::vector<DriveOptionInfo> rows;
    for (const DriveConfigurationRow& row : kDriveConfigurations) {
        const std::string folder = row.folder();
        const rom_profiles::ResolvedRomImage found = rom_profiles::resolve_validated_rom_image(row.image, folder);
        const std::string path = found.found ? found.path : std::string();
        rows.push_back({row.label, row.model_name, !path.empty(), path});
    }
    // Software emulation needs no ROM, so this row is always available and has no path.
    rows.push_back({"Software emulation", "soft", true, std::string()});
    return rows;
}

// The model is set before the ROM is loaded. If the load fails, the drive falls back to software
// emulation and false is returned without a reset; for example, "1571" with an unreadable path
// leaves the drive soft. An empty rom_path skips loading altogether.
bool ApplePlatformCore::switchDriveModel(const std::string& model_name, const std::string& rom_path, int device) {
    Drive15xx* d = drive();
    if (!initialized_ || device != kDriveDevice || !d) return false;
    const DriveModel model = model_from_name(model_name);
    d->model = model;
    if (model != DriveModel::Soft && !rom_path.empty() && !d->load_rom_file(rom_path)) {
        d->model = DriveModel::Soft;
        return false;
    }
    // The reset makes the drive start over under its new model.
    d->reset();
    return true;
}

// Uses the same loader test that hasDiskInserted uses when the drive is off, whatever the drive
// itself has mounted.
bool ApplePlatformCore::hasForensicImage() const {
    C64* c64 = ready_machine();
    return c64 && c64->loader && c64->loader->disk_attached;
}

std::string ApplePlatformCore::forensicDiskLabel(int) const {
    C64* c64 = ready_machine();
    return c64 && c64->loader ? c64->loader->disk_label() : std::string();
}

// Empty when no disk is attached. saveConfiguration falls back to this name when it is given none.
std::string ApplePlatformCore::getDiskName() const {
    C64* c64 = ready_machine();
    if (!c64 || !c64->loader || !c64->loader->disk_attached) return {};
    return c64->loader->attached_image.disk_name;
}

std::string ApplePlatformCore::getDiskFileName() const {
    C64* c64 = ready_machine();
    return c64 && c64->loader ? c64->loader->disk_file_name() : std::string();
}

// ---------------------------------------------------------------------------
// SIDs

int ApplePlatformCore::getActiveSidCount() const {
    // Slots are read as filled from the front. An empty slot 0 gives 0 even if later slots are
    // set, and a filled slot 2 gives 3 whatever slot 1 holds.
    const C64* c64 = machine();
    if (!c64 || !c64->sid_slots[0]) return 0;
    if (c64->sid_slots[2]) return 3;
    return c64->sid_slots[1] ? 2 : 1;
}

// The addresses are used only for slots enabled here. With three SIDs, a count of 2 keeps slot 1
// as it is and disables only the third. Counts of 0 and 1 both drop the second and third SIDs, but
// only when slot 0 is filled.
void ApplePlatformCore::setSidCount(int count, uint16_t sid2_address, uint16_t sid3_address) {
    C64* c64 = machine();
    if (!c64) return;
    // New SIDs are 6581s; SIDs already there keep address and model, and a
    // tune's fourth SID is left alone.
    if (c64->sid_slots[0] && count <= 1) {
        c64->disable_sid2();
        c64->disable_sid3();
    }
    if (count >= 2 && !c64->sid_slots[1]) c64->enable_sid2(sid2_address, Sid::MOS6581);
    if (count >= 3 && !c64->sid_slots[2]) c64->enable_sid3(sid3_address, Sid::MOS6581);
    if (count == 2) c64->disable_sid3();
}

void ApplePlatformCore::setSidModel(int sid_index, int model) {
    C64* c64 = machine();
    if (!c64 || sid_index < 0 || sid_index > 2 || !c64->sid_slots[size_t(sid_index)]) return;
    // Any nonzero model picks the 8580; zero picks the 6581. Indices outside 0–2 and empty slots
    // are ignored.
    c64->sid_slots[size_t(sid_index)]->setChipModel(model != 0 ? Sid::MOS8580 : Sid::MOS6581);
}

int ApplePlatformCore::getSidModel(int sid_index) const {
    const C64* c64 = machine();
    if (!c64 || sid_index < 0 || sid_index > 2 || !c64->sid_slots[size_t(sid_index)]) return 0;
    // Any chip other than a 6581 reads back as 1, and a missing SID reads as 0.
    return c64->sid_slots[size_t(sid_index)]->getChipModel() != Sid::MOS6581 ? 1 : 0;
}

bool ApplePlatformCore::canUseResidEngine() const {
    const C64* c64 = machine();
    return c64 && c64->can_use_resid_engine();
}

bool ApplePlatformCore::isUsingNewSidEngine() const {
    const C64* c64 = machine();
    // With no machine, the new engine is reported as the choice.
    return c64 ? c64->use_newsid : true;
}

bool ApplePlatformCore::isNewSidSimpler() const {
    const C64* c64 = machine();
    return c64 && c64->newsid_simpler;
}

bool ApplePlatformCore::setUseNewSidEngine(bool on) {
    C64* c64 = machine();
    return c64 && c64->set_sid_engine(on);
}

void ApplePlatformCore::setNewSidSimpler(bool on) {
    if (C64* c64 = machine()) c64->set_newsid_simpler(on);
}

bool ApplePlatformCore::isSidPlayerActive() const {
    C64* c64 = ready_machine();
    return c64 && c64->sid_player && c64->sid_player->playing;
}

bool ApplePlatformCore::sidNextSong() {
    if (!isSidPlayerActive()) return false;
    SidPlayer& player = *machine()->sid_player;
    // A tune with one song never changes. Whether a number past either end is accepted is up to
    // play_song.
    return player.songs > 1 && player.play_song(player.current_song + 1);
}

bool ApplePlatformCore::sidPreviousSong() {
    if (!isSidPlayerActive()) return false;
    // The same rule as sidNextSong, one song back.
    SidPlayer& player = *machine()->sid_player;
    return player.songs > 1 && player.play_song(player.current_song - 1);
}

// ---------------------------------------------------------------------------
// Screen-text selection

bool ApplePlatformCore::isSelectingText() const {
    const C64* c64 = machine();
    return c64 && c64->selecting;
}

void ApplePlatformCore::startSelection(int column, int row) {
    if (C64* c64 = machine()) c64->start_selection(column, row);
}

void ApplePlatformCore::updateSelection(int column, int row) {
    if (C64* c64 = machine()) c64->update_selection(column, row);
}

void ApplePlatformCore::finishSelection() {
    if (C64* c64 = machine()) c64->finish_selection();
}

void ApplePlatformCore::clearSelection() {
    if (C64* c64 = machine()) c64->clear_selection();
}

bool ApplePlatformCore::hasActiveSelection() const {
    const C64* c64 = machine();
    return c64 && c64->has_active_selection();
}

// With no machine, all four outputs are -1. Otherwise the values pass through int32_t locals that
// start at -1, so any value get_selection_range leaves unset also reads -1.
void ApplePlatformCore::getSelectionRange(int& start_column, int& start_row, int& end_column, int& end_row) const {
    const C64* c64 = machine();
    if (!c64) {
        start_column = start_row = end_column = end_row = -1;
        return;
    }
    int32_t sc = -1, sr = -1, ec = -1, er = -1;
    c64->get_selection_range(sc, sr, ec, er);
    start_column = sc;
    start_row = sr;
    end_column = ec;
    end_row = er;
}

std::string ApplePlatformCore::getSelectionText() const {
    C64* c64 = machine();
    return c64 ? c64->get_selection_text() : std::string();
}

// ---------------------------------------------------------------------------
// Machine options

bool ApplePlatformCore::isDiskSoundsEnabled() const {
    // Unlike the SID and selection calls, the machine options wait for ready_machine(), so they
    // read false and ignore changes until the machine is ready.
    const C64* c64 = ready_machine();
    return c64 && c64->disk_sounds_enabled();
}

void ApplePlatformCore::setDiskSoundsEnabled(bool on) {
    if (C64* c64 = ready_machine()) c64->set_disk_sounds_enabled(on);
}

void ApplePlatformCore::setAutoWarpEnabled(bool on) {
    // The core's flag is stored even when there is no machine to pass it to.
    auto_warp_enabled_ = on;
    // The machine's own switch too: a setting that changed nothing would
    // only look like one.
    if (C64* c64 = machine()) c64->set_auto_warp_enabled(on);
}

bool ApplePlatformCore::isSimonsBasicEnabled() const {
    const C64* c64 = ready_machine();
    return c64 && c64->simons_basic_enabled;
}

void ApplePlatformCore::setSimonsBasicEnabled(bool on) {
    if (C64* c64 = ready_machine()) c64->simons_basic_enabled = on;
}

// These three option pairs live in the soft KERNAL's runtime state, reached through soft_state().
bool ApplePlatformCore::isHostSpeedEnabled() const {
    const SoftRuntimeState* s = soft_state();
    return s && s->host_speed;
}

void ApplePlatformCore::setHostSpeedEnabled(bool on) {
    if (SoftRuntimeState* s = soft_state()) s->host_speed = on;
}

bool ApplePlatformCore::isFixBasicQuirksEnabled() const {
    const SoftRuntimeState* s = soft_state();
    return s && s->fix_basic_quirks;
}

void ApplePlatformCore::setFixBasicQuirksEnabled(bool on) {
    if (SoftRuntimeState* s = soft_state()) s->fix_basic_quirks = on;
}

bool ApplePlatformCore::isPatchMultiplyBugEnabled() const {
    const SoftRuntimeState* s = soft_state();
    return s && s->patch_multiply_bug;
}

void ApplePlatformCore::setPatchMultiplyBugEnabled(bool on) {
    if (SoftRuntimeState* s = soft_state()) s->patch_multiply_bug = on;
}

// ---------------------------------------------------------------------------
// SuperCPU, processor clock, clock port, ROM profile

std::string ApplePlatformCore::getSuperCpuFirmwareSelector() const {
    const C64* c64 = ready_machine();
    return c64 ? c64->supercpu_firmware_selector : std::string();
}

bool ApplePlatformCore::isSuperCpuFirmwareAvailable() {
    C64* c64 = ready_machine();
    return c64 && c64->supercpu_firmware_available();
}

bool ApplePlatformCore::isSuperCpuEnabled() const {
    const C64* c64 = ready_machine();
    return c64 && c64->supercpu_enabled;
}

// Active means the processor backend really is the 65816. This can differ from the enabled flag
// above, which only records the setting.
bool ApplePlatformCore::isSuperCpuActive() const {
    const C64* c64 = ready_machine();
    return c64 && c64->cpu && c64->cpu->is_65816_backend();
}

int ApplePlatformCore::getSuperCpuMhz() const {
    // For example, an active SuperCPU with both fast flags set gives 20, either flag clear gives
    // 1, and no active SuperCPU gives 0.
    if (!isSuperCpuActive()) return 0;
    const C64& c64 = *machine();
    return c64.supercpu_fast_mode && c64.cpu->supercpu_fast_mode() ? kSuperCpuFastMhz : 1;
}

bool ApplePlatformCore::toggleSuperCpuSpeed() {
    C64* c64 = ready_machine();
    return c64 && c64->toggle_supercpu_speed();
}

double ApplePlatformCore::currentCpuMhz() const {
    const C64* c64 = ready_machine();
    // Without a ready machine, the base interface's figure is returned.
    return c64 ? c64->current_cpu_mhz() : IPlatformCore::currentCpuMhz();
}

std::string ApplePlatformCore::getClockPortDevice() const {
    const C64* c64 = ready_machine();
    const Cartridge* cartridge = c64 ? c64->cartridge() : nullptr;
    // No machine or no cartridge reports the name of ClockPortDeviceType::None.
    return clockport_device_type_to_string(cartridge ? cartridge->clockport.device_type : ClockPortDeviceType::None);
}

bool ApplePlatformCore::setClockPortDevice(const std::string& name) {
    C64* c64 = ready_machine();
    Cartridge* cartridge = c64 ? c64->cartridge() : nullptr;
    // Fails only when there is no cartridge; any name is passed on to
    // clockport_device_type_from_string to interpret.
    if (!cartridge) return false;
    cartridge->set_clockport_device_type(clockport_device_type_from_string(name));
    return true;
}

std::string ApplePlatformCore::currentRomProfileCode() const {
    const C64* c64 = ready_machine();
    // Without a ready machine, the base interface's code is returned.
    return c64 ? rom_profiles::rom_profile_short_code(c64->rom_profile) : IPlatformCore::currentRomProfileCode();
}

}  // namespace vantrel::apple
