// Opening files on the emulator screen: the program's settings, Fresh Start
// and Run with its confirmation, copies into the assets tree, document pickers,
// and the quick save kept across a suspension.
#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/app_log.h"
#include "app/emulator_screen.h"
#include "app/file_placement.h"
#include "app/icloud_assets.h"
#include "app/name_order.h"
#include "core/common/file_turn.h"
#include "core/common/image_file_io.h"
#include "core/loader/loader.h"
#include "core/loader/loader_text.h"
#include "platform/apple/platform_log.h"
#include "platform/common/utf8.h"

namespace fs = std::filesystem;

namespace vantrel::app {

namespace {

constexpr double kLoadingMessageSeconds = 2.0;
constexpr double kMagicFailureSeconds = 3.5;
constexpr double kRefusalSeconds = 3.5;
// The bridge's file of the state for the next start, in its state folder.
constexpr const char* kAutosuspendFileName = "autosuspend.csf";
// A plain open puts disks into the one drive, device 8.
constexpr int kDiskDrive = 8;

using OpenKind = EmulatorScreen::OpenKind;

// What a plain open does with a file, by its lower-case extension.
OpenKind open_kind(const std::string& extension) {
    static const struct {
        const char* extension;
        OpenKind kind;
    } kinds[] = {
        {"prg", OpenKind::program}, {"p00", OpenKind::program},  {"d64", OpenKind::disk},   {"d71", OpenKind::disk},
        {"d81", OpenKind::disk},    {"g64", OpenKind::disk},     {"crt", OpenKind::cartridge},
        {"bin", OpenKind::cartridge}, {"tap", OpenKind::tape},   {"t64", OpenKind::tape},   {"sid", OpenKind::tune},
        {"psid", OpenKind::tune},   {"rsid", OpenKind::tune},    {"zip", OpenKind::tape},   {"7z", OpenKind::tape},
        {"rar", OpenKind::tape},    {"tar", OpenKind::tape},     {"gz", OpenKind::tape},    {"tgz", OpenKind::tape},
        {"bz2", OpenKind::tape},    {"tbz2", OpenKind::tape},    {"xz", OpenKind::tape},    {"txz", OpenKind::tape},
        {"tcrt", OpenKind::tapecart},
    };
    for (const auto& k : kinds) {
        if (extension == k.extension) return k.kind;
    }
    return OpenKind::unknown;
}

// The name the status strip gives an opened file: a disk image's name
// without its extension; none for every other kind.
std::optional<std::string> mounted_disk_name(const std::string& path) {
    const std::string e = lowercasedName(pathExtension(path));
    if (!is_disk_extension(e)) return std::nullopt;
    const std::string name = lastPathComponent(path);
    return name.substr(0, name.size() - e.size() - 1);
}

// The same for the file of a disk in the drive, whatever its name.
std::string disk_file_title(const std::string& file) {
    return mounted_disk_name(file).value_or(file);
}

// Whether the path lies inside the folder, decided on canonical paths one
// component at a time: "<root>-x" and "<root>/../x" are outside.
bool is_inside(const std::string& path, const std::string& folder) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path f = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        // A trailing separator leaves an empty last component.
        if (fi->empty() && std::next(fi) == f.end()) break;
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

// Why the file cannot be opened, by the loader's own rule for its kind (type
// and size, an archive's members), or, of any kind, a pipe, device or
// folder: one line; empty when it may be opened (or its copy fails by itself).
std::string open_refusal(const std::string& path) {
    std::string refused = Loader::media_refusal(path);
    if (refused.empty()) refused = Loader::archive_refusal(path);
    const image_file_io::FileProbe found = image_file_io::probe(path);
    if (refused.empty() && (found.kind == image_file_io::FileProbe::Kind::Special ||
                            found.kind == image_file_io::FileProbe::Kind::Folder)) {
        refused = image_file_io::named(path, image_file_io::unreadable_reason(found));
    }
    return refused;
}

// The same for a file that is there: one that is missing is left to the
// open, which says so itself.
std::string present_file_refusal(const std::string& path) {
    if (image_file_io::probe(path).kind == image_file_io::FileProbe::Kind::Missing) return {};
    return open_refusal(path);
}

// Why a plain open takes no file of this extension: the other disk kinds
// start with Fresh Start and Run; anything else is no kind the app knows.
std::string unknown_kind_reason(const std::string& path, const std::string& extension) {
    const std::string name = lastPathComponent(path);
    if (is_disk_extension(extension)) return name + ": this kind of disk starts with Fresh Start and Run only";
    return name + ": unknown file type (" + (extension.empty() ? std::string("no extension") : "." + extension) + ")";
}

// One file name as it is, no folder in it, that the preferences keep whole.
bool is_plain_file_name(const std::string& name) {
    return vantrel::text::valid_utf8(name) && safeFileNameComponent(name) == name;
}

// The screen's side of the pickers it presents; it lives as long as the
// screen, and a picker outliving the screen reports to nobody.
class ScreenPickerDelegate final : public DocumentPickerDelegate {
public:
    explicit ScreenPickerDelegate(EmulatorScreen& screen) : screen_(screen) {}
    void documentPicker(DocumentPicker&, const std::vector<std::string>& urls) override {
        screen_.documentPicker(urls);
    }
    void documentPickerWasCancelled(DocumentPicker&) override { screen_.documentPickerWasCancelled(); }

private:
    EmulatorScreen& screen_;
};

}  // namespace

void EmulatorScreen::setTransientMessage(const std::string& text, double seconds, MessageKind kind) {
    const bool showing = transientStatusCenterMessage && nowNs() < transientStatusCenterUntil;
    if (kind == MessageKind::report && (!waiting_messages_.empty() || (showing && message_is_failure_))) {
        // Said once is enough: the same words again wait for nothing.
        const bool said = (showing && text == *transientStatusCenterMessage) ||
                          std::any_of(waiting_messages_.begin(), waiting_messages_.end(),
                                      [&text](const WaitingMessage& m) { return m.text == text; });
        if (!said) waiting_messages_.push_back({text, seconds});
        showNextMessage();
        return;
    }
    transientStatusCenterMessage = text;
    transientStatusCenterUntil = nowNs() + static_cast<int64_t>(seconds * 1e9);
    message_is_failure_ = kind != MessageKind::plain;
}

void EmulatorScreen::showNextMessage() {
    if (waiting_messages_.empty() || nowNs() < transientStatusCenterUntil) return;
    const WaitingMessage next = std::move(waiting_messages_.front());
    waiting_messages_.pop_front();
    transientStatusCenterMessage = next.text;
    transientStatusCenterUntil = nowNs() + static_cast<int64_t>(next.seconds * 1e9);
    message_is_failure_ = true;
}

// ---- opening ----

void EmulatorScreen::loadFile(const std::string& path, bool magicLoadAndRun) {
    ui_log("[Emulator] Loading file: %s", lastPathComponent(path).c_str());
    if (magicLoadAndRun) {
        performMagicLoadAndRun(path);
        return;
    }
    // A copy made for this open goes again when the file is refused.
    const std::optional<std::string> copy = takeCopyFor(path);
    currentFileURL = path;
    takeProgramSettings(path);
    openFileByKind(path, copy);
}

EmulatorScreen::ProgramSettings EmulatorScreen::currentProgramSettings() const {
    return {virtual_controls_.joystickPort, virtualAutofireEnabled, virtualFire2Mode, bridge_.isPAL()};
}

void EmulatorScreen::applyProgramSettings(const ProgramSettings& settings) {
    virtual_controls_.joystickPort = settings.touchPort;
    virtualAutofireEnabled = settings.autofire;
    virtualFire2Mode = settings.fire2;
    virtual_controls_.setFire2Enabled(virtualFire2Mode == VirtualFire2Mode::space);
    if (bridge_.isPAL() != settings.pal) setVideoStandard(settings.pal);
}

void EmulatorScreen::noteProgramSettingsInForce(bool inForce) {
    // Kept for the next start, which may restore this session.
    if (preferences_.boolean(kPrefProgramSettingsInForce) != inForce) {
        preferences_.set_boolean(kPrefProgramSettingsInForce, inForce);
    }
}

std::optional<std::string> EmulatorScreen::settingsProgram() const {
    if (currentFileURL) return configProgramFor(*currentFileURL);
    return restored_settings_program_;
}

void EmulatorScreen::noteSettingsProgramForNextStart() {
    const bool inForce = user_settings_.has_value();
    noteProgramSettingsInForce(inForce);
    // Only the file name keys the settings file. A name that would not read
    // back as one is not kept: that session restores without its program.
    std::string name;
    if (const std::optional<std::string> program = settingsProgram(); inForce && program) {
        name = lastPathComponent(*program);
        if (!is_plain_file_name(name)) name.clear();
    }
    if (preferences_.text(kPrefProgramSettingsName).value_or("") != name) {
        preferences_.set_text(kPrefProgramSettingsName, name);
    }
}

std::optional<std::string> EmulatorScreen::rememberedSettingsProgram() const {
    if (!preferences_.boolean(kPrefProgramSettingsInForce).value_or(false)) return std::nullopt;
    // The store is a file the user can edit: a name with a folder in it, or
    // "..", must not reach outside the settings folder.
    const std::optional<std::string> name = preferences_.text(kPrefProgramSettingsName);
    if (!name || !is_plain_file_name(*name)) return std::nullopt;
    return name;
}

void EmulatorScreen::noteSettingsAtOpen() {
    if (!user_settings_) settings_at_open_ = currentProgramSettings();
}

void EmulatorScreen::programSettingsWritten() {
    // However the program's file came to be (a change while it runs, Save
    // in CFG), the user's own are those from before it took over.
    if (user_settings_ || !settings_at_open_) return;
    user_settings_ = settings_at_open_;
    noteProgramSettingsInForce(true);
}

void EmulatorScreen::keepAsUsersOwnSettings() {
    user_settings_.reset();
    noteProgramSettingsInForce(false);
    preferences_.set_boolean(kPrefVirtualAutofire, virtualAutofireEnabled);
    preferences_.set_integer(kPrefVirtualFire2Mode, static_cast<int64_t>(virtualFire2Mode));
}

void EmulatorScreen::applyUsersDefaultSettings() {
    const std::optional<CFGManager::Config> config =
        cfgManager ? cfgManager->loadConfig(kDefaultConfigName) : std::nullopt;
    if (!config) return;
    currentControlPortMapping = config->controlPortMapping;
    applyProgramSettings(
        {config->joystickPort - 1, virtualAutofireEnabled, virtualFire2Mode, lowercasedName(config->videoMode) != "ntsc"});
    enforceInputModePolicy();
    applyMappingStateToJoystickOutput();
    ui_log("[Emulator] Default settings: joystick port %d, video %s", config->joystickPort, config->videoMode.c_str());
}

void EmulatorScreen::applyProgramConfig(const CFGManager::Config& config) {
    currentCfgLocksRomProfile = config.hasExplicitRomConfig;
    currentControlPortMapping = config.controlPortMapping;
    // The stored warp setting is not applied on loading.
    applyProgramSettings({config.joystickPort - 1, config.virtualAutofire,
                          config.virtualFire2Mode == "disabled" ? VirtualFire2Mode::disabled : VirtualFire2Mode::space,
                          lowercasedName(config.videoMode) != "ntsc"});
}

void EmulatorScreen::takeProgramSettings(const std::string& path) {
    // Settings of the program before never carry over.
    currentCfgLocksRomProfile = false;
    currentControlPortMapping = "gamepad";
    restored_settings_program_.reset();
    const std::optional<CFGManager::Config> config =
        cfgManager ? cfgManager->loadConfig(configProgramFor(path)) : std::nullopt;
    if (config) {
        // The user's own settings are kept for the next program without a file.
        if (!user_settings_) user_settings_ = currentProgramSettings();
        applyProgramConfig(*config);
        ui_log("[Emulator] Loaded CFG: joystick port %d, video %s", config->joystickPort, config->videoMode.c_str());
    } else if (user_settings_) {
        // A program without a settings file gets the user's own back.
        applyProgramSettings(*std::exchange(user_settings_, std::nullopt));
        ui_log("[Emulator] No CFG: the user's own settings apply");
    }
    noteSettingsAtOpen();
    noteProgramSettingsInForce(user_settings_.has_value());
    enforceInputModePolicy();
    applyMappingStateToJoystickOutput();
}

void EmulatorScreen::openFileByKind(const std::string& path, const std::optional<std::string>& copy) {
    const std::string extension = lowercasedName(pathExtension(path));
    const OpenKind kind = open_kind(extension);
    if (kind == OpenKind::unknown) {
        // The other disk kinds open through Fresh Start and Run only.
        ui_log("[Emulator] Unknown file type: %s", extension.c_str());
        mountedDiskName.reset();
        mountedDiskURL.reset();
        refuseOpen(unknown_kind_reason(path, extension), copy);
        return;
    }
    // A file that cannot be what its name says is refused before anything
    // changes: no power cycle, no tune stopped.
    if (const std::string refused = present_file_refusal(path); !refused.empty()) {
        ui_log("[Emulator] Load error: %s", refused.c_str());
        refuseOpen(refused, copy);
        return;
    }
    // Asked before anything is opened: opening stops a tune that plays.
    const uint64_t open = ++pending_open_;
    const bool ready = bridge_.basicWaitsAtReady();
    // A program, tape or tapecart starts by a typed RUN, SYS or LOAD.
    if (kind == OpenKind::program || kind == OpenKind::tape || kind == OpenKind::tapecart) {
        startWhenReady(path, open, ready, [this, path, kind, copy] { openFileNow(path, kind, copy); });
        return;
    }
    if (!openFileNow(path, kind, copy) || kind != OpenKind::disk) return;
    // The disk's first program file starts, whatever comes before it.
    if (const auto directory = bridge_.diskDirectory()) {
        const auto program = std::find_if(directory->begin(), directory->end(),
                                          [](const DiskDirectoryRecord& entry) { return entry.type == "PRG"; });
        if (program != directory->end() && !program->name.empty()) {
            startWhenReady(path, open, ready, [this, name = program->name] { bridge_.loadFromDiskFile(name, true); });
        }
    }
    updateStatusBar();
}

void EmulatorScreen::startWhenReady(const std::string& path, uint64_t open, bool ready, std::function<void()> start) {
    if (ready) {
        start();
        return;
    }
    // Typed while something else runs, the start would reach that instead
    // of BASIC: the machine is switched off and on, and the file starts
    // once BASIC is ready, as it does at READY. A file opened meanwhile
    // takes this one's place.
    ui_log("[Emulator] Power cycle to start %s", lastPathComponent(path).c_str());
    bridge_.hardReset(true);
    // Shown at once: a paused frame loop would leave the picture of before.
    showFrame(bridge_.currentFrameBuffer());
    updateStatusBar();
    whenReadyAfterPowerCycle([this, open, start = std::move(start)] {
        if (open == pending_open_) start();
    });
}

bool EmulatorScreen::openFileNow(const std::string& path, OpenKind kind, const std::optional<std::string>& copy) {
    BridgeError error;
    bool opened = false;
    switch (kind) {
        case OpenKind::program: opened = bridge_.loadPRG(path, true, &error); break;
        case OpenKind::disk: opened = bridge_.loadDisk(path, kDiskDrive, &error); break;
        case OpenKind::cartridge: opened = bridge_.loadCartridge(path, &error); break;
        // The machine's loader unpacks an archive and starts what it holds.
        case OpenKind::tape: opened = bridge_.loadTape(path, &error); break;
        case OpenKind::tune: opened = bridge_.loadSID(path, &error); break;
        case OpenKind::tapecart: opened = bridge_.loadTapecart(path, &error); break;
        case OpenKind::unknown: break;
    }
    if (!opened) {
        // A failed open leaves the disk name as it was.
        ui_log("[Emulator] Load error: %s", error.message.c_str());
        refuseOpen(error.message, copy);
        return false;
    }
    if (kind != OpenKind::disk) {
        // A disk in the drive stays there, and keeps its name; an archive's
        // disk is named at the refresh.
        if (!bridge_.diskFileName()) noteMountedDisk(path);
        updateStatusBar();
        return true;
    }
    noteMountedDisk(path);
    ui_log("[Emulator] Loaded disk: %s", lastPathComponent(path).c_str());
    return true;
}

void EmulatorScreen::refuseOpen(const std::string& reason, const std::optional<std::string>& copy) {
    // Said in the window, where the user looks, as long as a loader's refusal.
    setTransientMessage(reason, kRefusalSeconds, MessageKind::refusal);
    if (copy) dropCopy(*copy);
    updateStatusBar();
}

void EmulatorScreen::dropCopy(const std::string& copy) {
    std::error_code ec;
    fs::remove(copy, ec);
    if (ec) vantrel::apple::system_log("[Emulator] Failed to remove asset copy: %s", ec.message().c_str());
    copied_from_.erase(copy);
    if (currentFileURL == copy) currentFileURL.reset();
}

std::optional<std::string> EmulatorScreen::takeCopyFor(const std::string& path) {
    std::optional<std::string> copy = std::exchange(copy_for_pending_open_, std::nullopt);
    return copy == path ? copy : std::nullopt;
}

std::string EmulatorScreen::configProgramFor(const std::string& path) const {
    const auto copied = copied_from_.find(path);
    return copied == copied_from_.end() ? path : copied->second;
}

void EmulatorScreen::noteMountedDisk(const std::string& path) {
    mountedDiskName = mounted_disk_name(path);
    mountedDiskURL = mountedDiskName ? std::optional<std::string>(path) : std::nullopt;
}

// The disk in drive 8 is the one named: a disk opened here keeps its name
// and file; another (an archive's member, a disk swapped in, one a fresh
// start mounted) goes by its own file name. An empty drive changes nothing:
// a fresh start mounts its disk only once the machine has booted.
void EmulatorScreen::followDriveDisk() {
    const std::optional<std::string> file = bridge_.diskFileName();
    if (!file || (mountedDiskURL && lastPathComponent(*mountedDiskURL) == *file)) return;
    mountedDiskName = disk_file_title(*file);
    mountedDiskURL.reset();
}

void EmulatorScreen::sayNotWritten(const std::string& text, MessageKind kind) {
    setTransientMessage(text, kRefusalSeconds, kind);
    ui_log("[Emulator] %s", text.c_str());
}

std::string EmulatorScreen::messageFileName(const std::string& path) const {
    if (!assetsRootURL) return lastPathComponent(path);
    // The folders compared with their links resolved; the file keeps its
    // own name, a link too.
    std::error_code ec;
    const fs::path file = fs::absolute(path, ec).lexically_normal();
    if (ec) return path;
    const fs::path folder = fs::weakly_canonical(file.parent_path(), ec) / file.filename();
    fs::path root = fs::weakly_canonical(*assetsRootURL, ec);
    if (!root.has_filename()) root = root.parent_path();
    if (!ec) {
        const fs::path below = folder.lexically_relative(root);
        if (!below.empty() && *below.begin() != ".." && below != ".") return below.string();
    }
    return file.string();
}

void EmulatorScreen::sayWriteBackFailures() {
    // What the turns taken at files came to, each said once: a turns file
    // refused, or a file no turn could be had at.
    for (const std::string& notice : image_file_io::take_turn_notices()) sayNotWritten(notice, MessageKind::report);
    for (const WriteBackFailure& failure : bridge_.takeWriteBackFailures()) {
        const std::string file = messageFileName(failure.path);
        if (failure.half_written) {
            sayNotWritten(file + " may be half-written: " + failure.cause, MessageKind::report);
            continue;
        }
        const std::string cause =
            failure.cause +
            (failure.whole.empty() ? std::string() : image_file_io::kept_copy_words(messageFileName(failure.whole)));
        const std::string text =
            failure.kept_as.empty()
                ? "Changes to the " + failure.medium + " not written to " + file + ": " + cause
                : "Changes to the " + failure.medium + " kept in " + messageFileName(failure.kept_as) +
                      ", not written to " + file + ": " + cause;
        sayNotWritten(text, MessageKind::report);
        // Changes kept in a file of their own wait for no later write.
        noteQuitFailure(text, failure.waits());
    }
}

void EmulatorScreen::writeBackMedia() {
    bridge_.writeBackMedia();
    sayWriteBackFailures();
}

void EmulatorScreen::announceMagicLoad(const std::string& path) {
    // A plain open still waiting for READY gives way.
    ++pending_open_;
    // Of the program's settings only the ROM lock applies on this road.
    const std::optional<CFGManager::Config> config =
        cfgManager ? cfgManager->loadConfig(configProgramFor(path)) : std::nullopt;
    currentFileURL = path;
    restored_settings_program_.reset();
    noteSettingsAtOpen();
    currentCfgLocksRomProfile = config && config->hasExplicitRomConfig;
    setTransientMessage("Loading " + lastPathComponent(path), kLoadingMessageSeconds);
    updateStatusBar();
}

void EmulatorScreen::magicLoadNow(const std::string& path, const std::optional<std::string>& copy) {
    BridgeError error;
    if (bridge_.magicLoadFile(path, &error)) {
        noteMountedDisk(path);
    } else {
        setTransientMessage(error.message, kMagicFailureSeconds, MessageKind::refusal);
        // Nothing was opened, so nothing is kept.
        if (copy) dropCopy(*copy);
    }
    updateStatusBar();
}

void EmulatorScreen::performMagicLoadAndRun(const std::string& path) {
    announceMagicLoad(path);
    // A copy made into the assets tree for this open goes again when the
    // open is cancelled or refused: nothing was opened, so nothing is kept.
    const std::optional<std::string> copy = takeCopyFor(path);
    std::function<void()> discard;
    if (copy) discard = [this, path] { dropCopy(path); };
    // Cancel leaves the machine as it was, paused or running.
    showResetConfirmation(kMagicTitle, kMagicMessage, /*resumeOnCancel=*/false, /*resumeAfterConfirm=*/true,
                          [this, path, copy] { magicLoadNow(path, copy); }, std::move(discard));
}

void EmulatorScreen::startFileAtLaunch(const std::string& path) {
    ui_log("[Emulator] Loading file: %s", lastPathComponent(path).c_str());
    // Named by the user as a dropped file is, it brings its settings as a
    // drop does; the fresh start only makes sure nothing is typed too early.
    takeProgramSettings(path);
    announceMagicLoad(path);
    magicLoadNow(path, std::nullopt);
}

std::string EmulatorScreen::ensureAssetCopyIfNeeded(const std::string& path) {
    copy_for_pending_open_.reset();
    if (!assetsRootURL || is_inside(path, *assetsRootURL)) return path;
    const std::string name = lastPathComponent(path);
    if (name.empty()) return path;
    // A file the loader would refuse is not copied first: a pipe would never
    // end and an outsized file would fill the tree. It is opened where it
    // lies, and refused there again.
    if (const std::string refused = open_refusal(path); !refused.empty()) {
        vantrel::apple::system_log("[Emulator] Not copying asset: %s", refused.c_str());
        setTransientMessage(refused, kRefusalSeconds, MessageKind::refusal);
        return path;
    }
    // Copied in the file's turn, as any start looks at it: never while one
    // of the user's runs is part-way through writing it in place. One that
    // holds it past the wait may be writing it still: no copy is kept of
    // what may be half-written, and the file opens where it lies, where
    // every write takes its turn.
    std::error_code resolved;
    const std::string file = fs::canonical(path, resolved).string();
    image_file_io::FileTurn turn;
    if (!resolved && turn.take(AT_FDCWD, file) == image_file_io::FileTurn::Outcome::Busy) {
        const std::string said =
            name + " may be half-written: " + image_file_io::busy_reason() + "; opened where it lies, no copy kept";
        vantrel::apple::system_log("[Emulator] Not copying asset: %s", said.c_str());
        setTransientMessage(said, kRefusalSeconds, MessageKind::report);
        return path;
    }
    // A name already taken gets the time in seconds since 1970; nothing is replaced.
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(wall_clock_().time_since_epoch()).count();
    std::error_code ec;
    std::string why;
    const std::string copy = placeFileUnderFreeName(path, *assetsRootURL, ICloudAssets::preferredSubdirectory(path),
                                                    name, pathExtension(path), seconds, Placement::copy, ec, &why);
    if (copy.empty()) {
        vantrel::apple::system_log("[Emulator] Failed to copy asset: %s", why.c_str());
        // The file still opens where it lies; the user learns no copy was kept.
        setTransientMessage(name + " opened, no copy kept: " + why, kRefusalSeconds, MessageKind::refusal);
        return path;
    }
    vantrel::apple::system_log("[Emulator] Copied asset to iCloud: %s", copy.c_str());
    // The open that follows keeps the copy only if it takes the file; the
    // program's settings go by the name the user opened, whatever the copy's.
    copy_for_pending_open_ = copy;
    copied_from_[copy] = path;
    return copy;
}

// ---- document pickers ----

void EmulatorScreen::setDocumentPickers(PickerFactory make,
                                        std::function<void(std::unique_ptr<DocumentPicker>)> present,
                                        std::function<void()> dismiss) {
    make_picker_ = std::move(make);
    present_picker_ = std::move(present);
    dismiss_picker_ = std::move(dismiss);
    if (!picker_delegate_) picker_delegate_ = std::make_shared<ScreenPickerDelegate>(*this);
}

void EmulatorScreen::documentPicker(const std::vector<std::string>& urls) {
    if (dismiss_picker_) dismiss_picker_();
    if (urls.empty()) return;
    const std::string file = ensureAssetCopyIfNeeded(urls.front());
    // The flag goes with this pick; a later ordinary pick never inherits it.
    const bool magic = pendingMagicLoadAndRun;
    pendingMagicLoadAndRun = false;
    loadFile(file, magic);
    // With a fresh start its confirmation decides when the machine runs on.
    if (!magic) resumeEmulation(false);
}

void EmulatorScreen::documentPickerWasCancelled() {
    if (dismiss_picker_) dismiss_picker_();
    pendingMagicLoadAndRun = false;
    resumeEmulation(false);
}

// ---- the state kept across a suspension ----

bool EmulatorScreen::restoreSuspendedSession() {
    didAttemptAutosuspendRestore = true;
    const ProgramSettings launch = currentProgramSettings();
    const bool restored = bridge_.restoreAutosuspendStateIfAvailable();
    // The user learns when the session they left is not the one they get.
    if (const std::string refused = bridge_.autosuspendReadRefusal(); !refused.empty()) {
        sayStateFailure("Last session not restored: ", refused, MessageKind::report);
    } else if (const std::string notKept = bridge_.lastSessionNotKept(); !notKept.empty()) {
        sayStateFailure(restored ? "Earlier session restored, the last one was not kept: " : "Last session not kept: ",
                        notKept, MessageKind::report);
    }
    if (!restored) {
        // A fresh session starts with the user's own settings.
        noteProgramSettingsInForce(false);
        return false;
    }
    ui_log("[Emulator] Autosuspend state restored");
    // The session goes on as it was left: its control ports come back from
    // the machine, its video standard came with the state.
    syncControlStateFromEmulatorSnapshot();
    applyDisplayLinkRate();
    updateLayout();
    // Under a program's settings, the user's own are those the app starts
    // with: they come back with the next program that has none.
    if (preferences_.boolean(kPrefProgramSettingsInForce).value_or(false) && !user_settings_) user_settings_ = launch;
    // That program's settings go on ruling the session, and its changes go
    // to its file: the touch options the state does not hold come from there.
    restored_settings_program_ = rememberedSettingsProgram();
    const std::optional<CFGManager::Config> config =
        restored_settings_program_ && cfgManager ? cfgManager->loadConfig(*restored_settings_program_) : std::nullopt;
    if (config) {
        applyProgramConfig(*config);
        enforceInputModePolicy();
        applyMappingStateToJoystickOutput();
        ui_log("[Emulator] Restored session keeps the settings of %s", restored_settings_program_->c_str());
    }
    updateStatusBar();
    return true;
}

void EmulatorScreen::saveQuickState() {
    if (bridge_.saveAutosuspendState()) {
        noteSettingsProgramForNextStart();
        ui_log("[Emulator] Quick state saved");
    } else if (const std::string failure = bridge_.autosuspendFailure(); !failure.empty()) {
        sayStateFailure("State for the next start not kept: ", failure, MessageKind::report);
        const std::string file = state_file_url(kAutosuspendFileName);
        noteQuitFailure("State for the next start not kept" + (file.empty() ? "" : " in " + messageFileName(file)) +
                            ": " + failure,
                        true, "The next start does not come back to this session.");
    } else {
        // The bridge keeps no state of a playing tune (its player is not part of it).
        ui_log(bridge_.sidPlayerActive() ? "[Emulator] Quick state not kept while a SID tune plays"
                                         : "[Emulator] Quick state save failed");
    }
}

}  // namespace vantrel::app
