// Loads the host side starts: one named program from the attached disk, and
// the start-up load that waits for the machine's READY prompt.
#include <algorithm>
#include <string>

#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/loader/loader_basic_pointers.h"
#include "core/loader/loader_kernal_load.h"
#include "core/loader/loader_text.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"

namespace {

using namespace loader_basic;

constexpr uint16_t kCursorColumn = 0x00D3;
constexpr uint16_t kCursorRow = 0x00D6;
constexpr uint8_t kScreenColumns = 40;
constexpr uint8_t kScreenRows = 25;
// screen_text_ascii: 40 characters and a line break per row.
constexpr size_t kTextRowStride = 41;
constexpr std::string_view kReadyPrompt = "READY.";
// Frames READY must stand above the cursor: the KERNAL's start-up is over.
constexpr uint32_t kReadyFramesNeeded = 30;
// About three seconds of a PAL machine: long enough for any KERNAL to reach
// its prompt, so a machine that never shows READY still gets its file.
constexpr uint32_t kStartupCycleLimit = 3'000'000;

}  // namespace

bool Loader::ready_prompt_shown(const Memory& m) {
    const uint8_t* ram = m.ram();
    if (ram[Loader::kKeyboardCount] != 0) return false;
    if (ram[kCursorColumn] % kScreenColumns != 0) return false;
    const uint8_t row = ram[kCursorRow];
    if (row < 1 || row >= kScreenRows) return false;
    std::string screen = m.screen_text_ascii();
    for (char& c : screen) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    const size_t at = size_t(row - 1) * kTextRowStride;
    return screen.size() >= at + kReadyPrompt.size() && screen.compare(at, kReadyPrompt.size(), kReadyPrompt) == 0;
}

std::optional<std::vector<uint8_t>> Loader::startable_file_from_d64(const std::string& name) {
    std::optional<std::vector<uint8_t>> file = loader_resolve_file_request(attached_image, name);
    if (!file) return std::nullopt;
    if (std::string reason = disk_program_reason(name, *file); !reason.empty()) {
        last_error = named_refusal(attached_image_path, reason);
        return std::nullopt;
    }
    return file;
}

std::optional<std::vector<uint8_t>> Loader::place_file_from_d64(const std::string& name) {
    ensure_machine_parts();
    std::optional<std::vector<uint8_t>> file = startable_file_from_d64(name);
    if (!file || memory == nullptr || file->size() < 2) return std::nullopt;
    const std::vector<uint8_t>& program = *file;
    const uint16_t load = uint16_t(program[0] | program[1] << 8);
    uint16_t address = load;
    for (size_t i = 2; i < program.size(); ++i) store_loaded_byte(address++, program[i]);
    // The end of the program as BASIC's pointers and the KERNAL's load end;
    // where BASIC starts and where the load began stay as they were.
    const uint16_t end = uint16_t(load + (program.size() - 2));
    for (const uint16_t pointer : {kVariablesPointer, kArraysPointer, kArraysEndPointer, kLoadEndPointer}) {
        write_loaded_word(pointer, end);
    }
    // BASIC's lines linked anew, as BASIC does after the LOAD, whatever links
    // the file holds.
    if (starts_with_run(program)) relink_loaded_basic(kBasicStart);
    return file;
}

bool Loader::load_file_from_d64(const std::string& name) {
    ensure_machine_parts();
    if (using_real_drive()) {
        const std::optional<std::vector<uint8_t>> file = startable_file_from_d64(name);
        return file && queue_real_drive_load(name, *file);
    }
    return place_file_from_d64(name).has_value();
}

bool Loader::starts_at_power_on(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    const bool named_crt = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                           lower_ascii(path.substr(dot + 1)) == "crt";
    return named_crt || archive_start_extension(path) == "crt";
}

int Loader::boot_up(const char* path) {
    if (path == nullptr) return 0;
    ensure_machine_parts();
    if (!boot_ready) {
        if (memory != nullptr && ready_prompt_shown(*memory)) ++ready_frames;
        else ready_frames = 0;

        const uint64_t limit =
            uint64_t(kStartupCycleLimit) * std::max<uint32_t>(1, cpu != nullptr ? cpu->supercpu_cycles_per_tick() : 1);
        const bool limit_passed = cpu != nullptr && cpu->cycle_count > limit;
        // The soft KERNAL shows READY from its first frame, before the
        // machine has settled; it waits for the cycle limit as well.
        const bool soft_kernal = memory != nullptr && memory->rom_profile == rom_profiles::SoftKernal;
        const bool prompt_stable = ready_frames >= kReadyFramesNeeded && (!soft_kernal || limit_passed);
        // The SuperCPU's firmware may take longer than any limit: only its
        // READY counts.
        const bool waited_long_enough = limit_passed && !cpu->is_65816_backend();
        if (!prompt_stable && !waited_long_enough) return 1;
        boot_ready = true;
    }
    // The program loaded something itself in the meantime.
    if (boot_loaded) return 0;
    const bool loaded = load_file(path);
    boot_loaded = true;
    boot_load_failed = !loaded;
    if (!loaded) {
        boot_load_error = last_error;
        return 0;
    }
    if (machine != nullptr) {
        machine->set_current_media_path(path);
        machine->reset_time_travel();
    }
    return 0;
}
