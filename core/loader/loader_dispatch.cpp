// The one entry for any media file: recognised by its extension, mounted or
// loaded, and started by the loader it is handed to.
#include <algorithm>
#include <string>

#include "core/loader/archive_helper.h"
#include "core/loader/loader.h"
#include "core/loader/loader_text.h"
#include "core/loader/sid_player.h"
#include "core/machine/c64.h"

namespace {

// The text after the last '.' of the file-name part, lower-cased; a dot in a
// folder name ("/my.dir/file") is no extension. Nothing when there is no dot.
bool file_extension(const std::string& path, std::string& ext) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    ext = lower_ascii(path.substr(dot + 1));
    return true;
}

bool is_state_path(const std::string& path) {
    std::string ext;
    return file_extension(path, ext) && (ext == "csf" || ext == "vsf");
}

}  // namespace

void Loader::set_load_error(const std::string& message) {
    last_error = message;
    if (hooks.status_message && !last_error.empty()) hooks.status_message(last_error, true);
}

bool Loader::report_load_result(bool ok, const std::string& message) {
    if (ok) return true;
    // A loader that failed with a more precise message keeps it.
    if (last_error.empty()) last_error = message;
    if (hooks.status_message && !last_error.empty()) hooks.status_message(last_error, true);
    return false;
}

bool Loader::load_file(const char* path) {
    last_error.clear();
    if (path == nullptr) {
        set_load_error("missing input path");
        return false;
    }
    ensure_machine_parts();
    if (!keep_archive_context) {
        media_archive_path.clear();
        media_archive_member.clear();
    }
    const std::string p = path;
    const bool log = g_log_level > 0;
    if (log) debug_log("Load request: %s\n", p);

    if (p == "$" || p == "$0") {
        return report_load_result(fake_dir_from_attached_d64(), "failed to load disk directory from attached image");
    }
    if (p == "*" || p == "*0") {
        return report_load_result(fake_load_from_attached_disk(), "failed to load first program from attached image");
    }

    // A file that cannot be what its name says (or an archive that is no
    // file) is refused before anything changes. Saved states check their
    // files themselves, and show no status for any failure.
    if (!is_state_path(p)) {
        if (const std::string refused = media_refusal(p); !refused.empty()) {
            set_load_error(refused);
            return false;
        }
    }

    const auto [archive, inner] = ArchiveHelper::split_path(p);
    if (!inner.empty()) {
        if (log) debug_log("Archive load: archive=\"%s\" inner=\"%s\"\n", archive, inner);
        return load_from_archive(archive, inner);
    }

    std::string ext;
    if (!file_extension(p, ext)) {
        set_load_error("file has no extension: " + p);
        return false;
    }
    // Anything but another disk takes the disk out first, so a program does
    // not start beside a stale disk.
    const bool disk = is_disk_extension(ext);
    if (!disk) detach_disk();

    if (ext == "bas") {
        if (log) debug_log("Detected BASIC\n");
        return report_load_result(load_basic(path), "failed to load BASIC file: " + p);
    }
    if (ext == "prg") {
        if (log) debug_log("Detected PRG\n");
        return report_load_result(load_prg(path), "failed to load PRG file: " + p);
    }
    if (ext == "p00") {
        if (log) debug_log("Detected P00\n");
        return report_load_result(load_p00(path), "failed to load P00 file: " + p);
    }
    if (ext == "tap") {
        if (log) debug_log("Detected TAP\n");
        return report_load_result(load_tap(path), "failed to load TAP file: " + p);
    }
    if (ext == "t64") {
        if (log) debug_log("Detected T64\n");
        return report_load_result(load_t64(path), "failed to load T64 file: " + p);
    }
    if (disk) {
        if (log) debug_log("Detected %s\n", ext);
        return report_load_result(load_disk_image_and_autorun(path), "failed to load disk image: " + p);
    }
    if (ext == "crt") return report_load_result(load_crt(path), "failed to load cartridge file: " + p);
    if (ext == "tcrt") return report_load_result(load_tcrt(path), "failed to load tapecart file: " + p);
    if (ext == "bin") return report_load_result(load_bin(path), "failed to load BIN file: " + p);
    if (ext == "csf" || ext == "vsf") {
        if (log) debug_log("detected %s snapshot\n", ext);
        std::string error;
        if (load_snapshot_file(path, &error)) {
            // The whole machine was replaced: a running start-up load is done.
            boot_ready = true;
            boot_loaded = true;
            if (log) debug_log("%s snapshot booted and loaded\n", ext);
            return true;
        }
        // The saved-state code shows its own failures; none is shown here.
        last_error = error.empty() ? ext + " snapshot failed to load" : error;
        return false;
    }
    if (ext == "zip" || ArchiveHelper::detect_format(p) != kArchiveNone) return load_from_archive(p, {});
    if (ext == "rp9") return report_load_result(load_rp9(path), "failed to load RP9 package: " + p);
    set_load_error("unsupported file extension: ." + ext);
    return false;
}

bool Loader::load_sid_tune(const char* path, std::string* error) {
    std::string message;
    const bool ok = machine && machine->sid_player &&
                    machine->sid_player->load_and_init(machine, path, 0, message, std::nullopt, true);
    if (error) *error = message;
    return ok;
}
