// Media operations of the platform core: programs, the start-up load, disks
// and the swapper, cartridges, tapes, tapecart images, SID tunes and the
// datasette's keys.
#include <algorithm>
#include <array>
#include <string_view>

#include "core/chips/cia.h"
#include "core/chips/vic.h"
#include "core/drive/datasette.h"
#include "core/loader/archive_helper.h"
#include "core/loader/loader.h"
#include "core/loader/loader_basic_pointers.h"
#include "core/loader/sid_player.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_statement_memory.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_keyboard.h"
#include "core/softkernal/soft_runtime_state.h"
#include "platform/apple/input_source.h"
#include "platform/apple/platform_core.h"
#include "platform/apple/platform_log.h"

namespace vantrel::apple {

namespace {

// A program file is its 2-byte load address and at most 64 KB of data.
constexpr size_t kMaxProgramFileSize = 65538;
constexpr uint16_t kCursorColumn = 0x00D3;
constexpr uint16_t kCursorRow = 0x00D6;
constexpr int kLastRow = 24;

// The built-in editor's cursor stands at the start of an empty logical
// line: a line typed now stands alone, not on the end of one the user has
// half typed. The line is read as the editor reads it back, so the blinking
// cursor's reversed cell counts as what it covers.
bool cursor_on_empty_line(Memory& memory) {
    const uint8_t* ram = memory.ram();
    if (ram[kCursorColumn] != 0) return false;
    const std::string line =
        SoftScreenEditor::read_logical_line(memory, std::min<int>(ram[kCursorRow], kLastRow));
    return line.find_first_not_of(' ') == std::string::npos;
}

constexpr std::array<std::string_view, 30> kSupportedExtensions = {
    "d64", "d71", "d81", "g64", "g71", "g41", "x64", "d2m", "d4m", "prg", "p00", "bas", "bin", "tap", "t64",
    "crt", "tcrt", "sid", "psid", "rsid", "zip", "gz",  "7z",  "rar", "tar", "rp9", "vsf", "csf", "fss", "snp",
};
constexpr std::array<std::string_view, 4> kSnapshotExtensions = {"vsf", "csf", "fss", "snp"};
constexpr std::array<std::string_view, 3> kSidExtensions = {"sid", "psid", "rsid"};

constexpr std::array<const char*, 8> kFileTypeNames = {"DEL", "SEQ", "PRG", "USR", "REL", "???", "???", "???"};

// The text after the last '.', the whole path when there is none, in lower case.
std::string extension_of(const std::string& path) {
    const size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return ext;
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

C64* ApplePlatformCore::media_machine() const {
    C64* c64 = coreFailed() ? nullptr : ready_machine();
    return c64 != nullptr && c64->loader != nullptr ? c64 : nullptr;
}

void ApplePlatformCore::stop_sid_player() {
    if (C64* c64 = machine(); c64 != nullptr && c64->sid_player) c64->sid_player->reset();
}

void ApplePlatformCore::follow_machine_video_standard() {
    const C64* c64 = machine();
    if (c64 == nullptr || !c64->vic) return;
    const int32_t standard = c64->vic->standard == Vic::NTSC ? 1 : 0;
    if (standard == video_standard_) return;
    video_standard_ = standard;
    frame_height_ = standard == 0 ? kPalFrameHeight : kNtscFrameHeight;
    resize_frame_buffer();
    restart_speed_window();
    pacer_.reset();
}

bool ApplePlatformCore::run_loader_operation(const std::string& path, const char* failure_prefix,
                                             const std::function<bool(Loader&)>& operation) {
    last_operation_error_.clear();
    last_operation_requires_confirmation_ = false;
    stop_sid_player();
    C64* c64 = media_machine();
    if (c64 == nullptr) {
        last_operation_error_ = "loader is not available";
        return false;
    }
    Loader& loader = *c64->loader;
    // An older operation's text must not stand for this one's failure.
    loader.last_error.clear();
    if (operation(loader)) return true;
    last_operation_error_ = loader.last_error.empty() ? failure_prefix + path : loader.last_error;
    return false;
}

// ---------------------------------------------------------------------------
// Programs and the start-up load

bool ApplePlatformCore::loadPRG(const std::vector<uint8_t>& data, bool auto_run) {
    last_operation_error_.clear();
    last_operation_requires_confirmation_ = false;
    C64* c64 = ready_machine();
    if (data.size() < 2 || c64 == nullptr || !c64->memory) return false;
    if (data.size() > kMaxProgramFileSize) {
        last_operation_error_ = "program file larger than 65538 bytes";
        return false;
    }
    const uint16_t load = uint16_t(data[0] | data[1] << 8);
    // Wrapped round to zero page, its data would wreck the machine it runs on.
    if (std::string reason = Loader::program_end_reason(load, data.size()); !reason.empty()) {
        last_operation_error_ = std::move(reason);
        return false;
    }
    stop_sid_player();
    Memory& memory = *c64->memory;
    for (size_t i = 2; i < data.size(); ++i) memory.write_byte_no_io(uint16_t(load + i - 2), data[i]);
    if (Loader::starts_with_run(data)) {
        // BASIC starts at $0801 whatever the file's own address below it.
        const uint16_t end = uint16_t(load + data.size() - 2);
        memory.write_word_no_io(loader_basic::kBasicTextPointer, loader_basic::kBasicStart);
        for (const uint16_t pointer : {loader_basic::kVariablesPointer, loader_basic::kArraysPointer,
                                       loader_basic::kArraysEndPointer, loader_basic::kLoadEndPointer}) {
            memory.write_word_no_io(pointer, end);
        }
        // As the machine's LOAD leaves it: files made elsewhere often keep
        // placeholder links, which the machine makes anew.
        relink_basic_lines(memory, loader_basic::kBasicStart);
    }
    if (auto_run) start_placed_program(data);
    return true;
}

void ApplePlatformCore::start_placed_program(const std::vector<uint8_t>& program) {
    if (Loader::starts_with_run(program)) {
        typeString("RUN\n");
        return;
    }
    // Started by SYS as the loader starts machine code: setting the program
    // counter would leave its RTS nothing to return to.
    if (C64* c64 = machine(); c64 != nullptr && c64->loader) {
        c64->loader->type_sys_to(uint16_t(program[0] | program[1] << 8));
    }
}

bool ApplePlatformCore::magicLoadFile(const std::string& path) {
    last_operation_error_.clear();
    last_operation_requires_confirmation_ = false;
    C64* c64 = initialized_ && !coreFailed() ? machine() : nullptr;
    if (c64 == nullptr) {
        last_operation_error_ = "core is not available";
        return false;
    }
    // A file that cannot be what its name says is refused at once, before the
    // machine is started afresh for it.
    if (std::string refused = Loader::media_refusal(path); !refused.empty()) {
        last_operation_error_ = std::move(refused);
        return false;
    }
    if (std::string refused = Loader::archive_refusal(path); !refused.empty()) {
        last_operation_error_ = std::move(refused);
        return false;
    }
    // The loader knows no tunes: they go to the SID player, which starts the
    // machine afresh itself. The media in use go first, as for every other
    // kind, once the tune has been read without fault; a start still waiting
    // for its prompt is dropped.
    if (listed(kSidExtensions, extension_of(path))) {
        SidTuneFile tune;
        if (std::string error; !SidPlayer::read_tune_file(path, tune, error)) {
            last_operation_error_ = std::move(error);
            return false;
        }
        c64->per_frame_action = nullptr;
        if (c64->loader) c64->loader->reset_boot_state();
        c64->prepare_magic_load_and_run();
        if (!loadSIDFromPath(path, 0)) return false;
        c64->set_current_media_path(path);
        return true;
    }
    if (c64->magic_load_file(path)) return true;
    last_operation_error_ = "failed to magic load file: " + path;
    return false;
}

bool ApplePlatformCore::isSupportedMediaPath(const std::string& path) const {
    // Compressed TAR archives end in two-part names (".tar.xz") or short ones
    // (".tbz2"): the loader's own archive recognition decides them.
    return listed(kSupportedExtensions, extension_of(path)) || ArchiveHelper::detect_format(path) != kArchiveNone;
}

bool ApplePlatformCore::isSnapshotPath(const std::string& path) const {
    return listed(kSnapshotExtensions, extension_of(path));
}

MediaStartStatus ApplePlatformCore::mediaStartStatus() const {
    MediaStartStatus status;
    const C64* c64 = media_machine();
    if (c64 == nullptr) return status;
    const Loader& loader = *c64->loader;
    status.failed = loader.boot_load_failed;
    status.error = loader.boot_load_error;
    status.finished = !c64->per_frame_action && !typedTextPending();
    return status;
}

std::optional<uint64_t> ApplePlatformCore::keyboardWaitCount() const {
    const C64* c64 = media_machine();
    if (c64 == nullptr || !c64->memory) return std::nullopt;
    return c64->memory->keyboard_waits;
}

void ApplePlatformCore::watchKeyboardLocations(bool on) {
    C64* c64 = media_machine();
    // Again on every call: a processor switched since keeps its own loads.
    if (c64 != nullptr && c64->memory) c64->memory->watch_keyboard_locations(on);
}

std::optional<uint64_t> ApplePlatformCore::keyboardBufferReadCount() const {
    const C64* c64 = media_machine();
    if (c64 == nullptr || !c64->memory) return std::nullopt;
    return c64->memory->keyboard_buffer_reads;
}

std::optional<uint64_t> ApplePlatformCore::programMatrixReadCount() const {
    const C64* c64 = media_machine();
    if (c64 == nullptr || !c64->cia1) return std::nullopt;
    return c64->cia1->program_matrix_reads;
}

bool ApplePlatformCore::typedTextPending() const {
    const C64* c64 = media_machine();
    if (c64 == nullptr) return false;
    return c64->loader->pending_typed_text() > 0 || type_ahead_pending() ||
           (c64->memory && c64->memory->ram()[Loader::kKeyboardCount] != 0);
}

std::optional<bool> ApplePlatformCore::keyboardBufferHasRoom() const {
    C64* c64 = media_machine();
    if (c64 == nullptr || !c64->memory) return std::nullopt;
    Memory& memory = *c64->memory;
    constexpr uint16_t kBufferSize = 0x0289;
    // The stock KERNAL stores a key while the count stands below location
    // 649, whatever that holds; the built-in one keeps to its buffer's 10 bytes.
    const uint8_t size = memory.rom_profile == rom_profiles::SoftKernal ? soft_keyboard_buffer_size(memory)
                                                                        : memory.ram()[kBufferSize];
    return memory.ram()[Loader::kKeyboardCount] < size;
}

bool ApplePlatformCore::basicWaitsAtReady() const {
    C64* c64 = media_machine();
    if (c64 == nullptr || !c64->memory) return true;
    if (c64->cpu_jammed || (c64->sid_player && c64->sid_player->playing) || type_ahead_pending() ||
        c64->loader->pending_typed_text() > 0 || c64->loader->program_started_directly) {
        return false;
    }
    Memory& memory = *c64->memory;
    if (memory.rom_profile != rom_profiles::SoftKernal) return Loader::ready_prompt_shown(memory);
    // The built-in BASIC knows whether a line or a program runs, and
    // whether machine code a typed SYS entered has come back: until it
    // does, that code has the machine, not BASIC.
    const SoftRuntimeState& s = runtime_state(memory);
    return !s.program_running && !s.direct_running && !s.awaiting_input && s.pending_direct_command.empty() &&
           !vantrel::softkernal::direct_sys_outstanding(memory) && memory.ram()[Loader::kKeyboardCount] == 0 &&
           cursor_on_empty_line(memory);
}

// ---------------------------------------------------------------------------
// Disks and the swapper

bool ApplePlatformCore::attachD64FromPath(const std::string& path) {
    return run_loader_operation(path, "failed to attach disk image: ",
                                [&](Loader& loader) { return loader.attach_d64(path.c_str(), false); });
}

int ApplePlatformCore::diskSwapperSlotCount() const {
    const C64* c64 = media_machine();
    return c64 != nullptr ? int(c64->loader->swapper.populated_count()) : 0;
}

bool ApplePlatformCore::diskSwapperSlotInfo(int index, DiskSwapperSlotInfo& info) const {
    const C64* c64 = media_machine();
    if (c64 == nullptr || index < 0) return false;
    const DiskSwapper::Slot& slot = c64->loader->swapper.get_slot(size_t(index));
    if (slot.path.empty()) return false;
    info = {slot.label, slot.path, slot.write_protected};
    return true;
}

int ApplePlatformCore::diskSwapperActiveSlot() const {
    const C64* c64 = media_machine();
    return c64 != nullptr ? int(c64->loader->swapper.current_slot) : 0;
}

bool ApplePlatformCore::diskSwapperSelectSlot(int index) {
    C64* c64 = media_machine();
    return c64 != nullptr && index >= 0 && c64->loader->swap_to_disk_slot(size_t(index));
}

bool ApplePlatformCore::diskSwapperSelectNext() {
    C64* c64 = media_machine();
    return c64 != nullptr && c64->loader->swap_to_next_disk();
}

bool ApplePlatformCore::diskSwapperSelectPrev() {
    C64* c64 = media_machine();
    return c64 != nullptr && c64->loader->swap_to_prev_disk();
}

bool ApplePlatformCore::diskSwapperAutoDetection() const {
    const C64* c64 = media_machine();
    return c64 == nullptr || c64->loader->swapper.auto_detection;
}

void ApplePlatformCore::setDiskSwapperAutoDetection(bool on) {
    if (C64* c64 = media_machine()) c64->loader->swapper.set_auto_detection_enabled(on);
}

std::vector<DiskEntry> ApplePlatformCore::getDiskDirectory() const {
    std::vector<DiskEntry> entries;
    const C64* c64 = media_machine();
    if (c64 == nullptr || !c64->loader->disk_attached) return entries;
    for (const D64Image::FileEntry& entry : c64->loader->attached_image.entries) {
        entries.push_back({entry.name, kFileTypeNames[entry.type & D64Image::kFileTypeMask], 0});
    }
    return entries;
}

bool ApplePlatformCore::hasDiskMounted() const { return !getDiskDirectory().empty(); }

bool ApplePlatformCore::loadFromDisk(const std::string& name, bool auto_run) {
    stop_sid_player();
    C64* c64 = media_machine();
    if (c64 == nullptr) return false;
    Loader& loader = *c64->loader;
    loader.last_error.clear();
    // A true drive gets LOAD and its start typed by the loader: a start
    // typed here as well would start the program a second time.
    if (loader.using_real_drive()) {
        if (loader.load_file_from_d64(name)) return true;
    } else if (const std::optional<std::vector<uint8_t>> program = loader.place_file_from_d64(name)) {
        if (auto_run) start_placed_program(*program);
        return true;
    }
    // A program refused for running past $FFFF is not fetched by the LOAD
    // below either, which would wrap it over zero page: the strip says why.
    if (!loader.last_error.empty()) {
        c64->set_status_message(loader.last_error, true);
        return false;
    }
    // The machine's own LOAD from device 8 fetches the file instead.
    typeString("LOAD\"" + name + "\",8,1\n");
    return false;
}

// ---------------------------------------------------------------------------
// Cartridges, tapes and the tapecart

bool ApplePlatformCore::loadCRTFromPath(const std::string& path) {
    return run_loader_operation(path, "failed to load cartridge file: ",
                                [&](Loader& loader) { return loader.load_file(path.c_str()); });
}

bool ApplePlatformCore::loadTAPFromPath(const std::string& path) {
    return run_loader_operation(path, "failed to load tape/archive file: ",
                                [&](Loader& loader) { return loader.load_file(path.c_str()); });
}

bool ApplePlatformCore::attachTAP(const std::string& path) {
    return run_loader_operation(path, "failed to attach tape image: ",
                                [&](Loader& loader) { return loader.attach_tap(path); });
}

bool ApplePlatformCore::loadTCRTFromPath(const std::string& path) {
    return run_loader_operation(path, "failed to load tapecart file: ",
                                [&](Loader& loader) { return loader.load_file(path.c_str()); });
}

void ApplePlatformCore::detachTAP() {
    if (C64* c64 = media_machine()) c64->loader->detach_tap();
}

bool ApplePlatformCore::hasTapeAttached() const {
    const C64* c64 = media_machine();
    return c64 != nullptr && c64->loader->tape_mounted;
}

// ---------------------------------------------------------------------------
// SID tunes

bool ApplePlatformCore::loadSIDFromPath(const std::string& path, int song) {
    last_operation_error_.clear();
    last_operation_requires_confirmation_ = false;
    C64* c64 = ready_machine();
    if (c64 == nullptr || !c64->sid_player) {
        system_log("[ApplePlatformCore] loadSIDFromPath: not initialized or no sidplayer");
        last_operation_error_ = "SID player is not available";
        return false;
    }
    std::string error;
    if (c64->sid_player->load_and_init(c64, path, song, error, std::nullopt, true)) {
        system_log("[ApplePlatformCore] loadSIDFromPath succeeded: %s", path.c_str());
        // A tune for the other standard has switched the machine over.
        follow_machine_video_standard();
        return true;
    }
    system_log("[ApplePlatformCore] loadSIDFromPath failed: %s", error.c_str());
    last_operation_error_ = error.empty() ? "failed to load SID file: " + path : error;
    return false;
}

namespace {

const SidPlayer* active_player(const C64* c64) {
    return c64 != nullptr && c64->sid_player && c64->sid_player->playing ? c64->sid_player.get() : nullptr;
}

}  // namespace

std::string ApplePlatformCore::sidTuneName() const {
    const SidPlayer* player = active_player(ready_machine());
    return player ? player->name : std::string();
}

std::string ApplePlatformCore::sidTuneAuthor() const {
    const SidPlayer* player = active_player(ready_machine());
    return player ? player->author : std::string();
}

std::string ApplePlatformCore::sidTuneReleased() const {
    const SidPlayer* player = active_player(ready_machine());
    return player ? player->released : std::string();
}

int ApplePlatformCore::sidCurrentSong() const {
    const SidPlayer* player = active_player(ready_machine());
    return player ? player->current_song + 1 : 0;
}

int ApplePlatformCore::sidTotalSongs() const {
    const SidPlayer* player = active_player(ready_machine());
    return player ? int(player->songs) : 0;
}

// ---------------------------------------------------------------------------
// The datasette's keys

namespace {

Datasette* deck_of(C64* c64) { return c64 != nullptr && c64->datasette ? c64->datasette.get() : nullptr; }

}  // namespace

void ApplePlatformCore::datasettePlay() {
    if (Datasette* deck = deck_of(ready_machine())) deck->play();
}

void ApplePlatformCore::datasetteStop() {
    if (Datasette* deck = deck_of(ready_machine())) deck->stop();
}

void ApplePlatformCore::datasetteRewind() {
    Datasette* deck = deck_of(ready_machine());
    if (deck == nullptr) return;
    deck->rewind();
    // A mounted tape is engaged again, so that PLAY replays it after it ran
    // to its end, was stopped or wound forward.
    if (deck->tape_loaded) deck->transport_on = true;
}

void ApplePlatformCore::datasetteFastForward() {
    if (Datasette* deck = deck_of(ready_machine())) deck->fast_forward();
}

void ApplePlatformCore::datasetteResetCounter() {
    if (Datasette* deck = deck_of(ready_machine())) deck->reset_counter();
}

bool ApplePlatformCore::datasetteIsPlaying() const {
    const Datasette* deck = deck_of(ready_machine());
    return deck != nullptr && deck->is_playing();
}

}  // namespace vantrel::apple
