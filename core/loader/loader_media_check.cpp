// The check every media file passes before a loader reads it: a regular
// file (a pipe or device is refused without being opened, so it can never
// block), of a size its kind can have, and a program that a start places
// (a PRG, P00, a disk's or a T64's) ending by $FFFF. A refusal is one line
// that names the file and says why.
#include <optional>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "core/common/image_file_io.h"
#include "core/common/snapshot_file_check.h"
#include "core/drive/tapecart.h"
#include "core/loader/archive_helper.h"
#include "core/loader/disk_guesser.h"
#include "core/loader/loader.h"
#include "core/loader/loader_fake_load.h"
#include "core/loader/loader_text.h"
#include "core/loader/sid_player.h"
#include "core/machine/cartridge.h"

namespace {

struct SizeLimit {
    const char* extension;
    uint64_t max_bytes;
    const char* what;
};

// Kinds read with a largest size; disks, states, BIN images and archives
// have rules of their own below.
constexpr SizeLimit kLimits[] = {
    {"prg", Loader::kMaxPrgFileBytes, "program file"},
    {"p00", Loader::kP00HeaderBytes + Loader::kMaxPrgFileBytes, "P00 program file"},
    {"bas", Loader::kMaxBasicFileBytes, "BASIC text file"},
    {"tap", Loader::kMaxTapFileBytes, "tape image"},
    {"t64", Loader::kMaxT64FileBytes, "T64 tape archive"},
    {"crt", Cartridge::kMaxImageBytes, "cartridge image"},
    {"tcrt", Tapecart::kMaxFileBytes, "tapecart image"},
    {"sid", SidPlayer::kMaxFileBytes, "SID tune"},
    {"psid", SidPlayer::kMaxFileBytes, "SID tune"},
    {"rsid", SidPlayer::kMaxFileBytes, "SID tune"},
};

std::string extension_of(const std::string& path) {
    const std::string name = image_file_io::file_name(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : lower_ascii(name.substr(dot + 1));
}

// A program needs its whole load address, and its data must end by $FFFF:
// nothing else can be placed. A P00 without its header is left to its
// loader, which says so.
std::string program_reason(const std::string& path, bool p00) {
    const uint64_t size = image_file_io::probe(path).size;
    if (!p00) {
        if (std::string reason = Loader::short_program_reason(size); !reason.empty()) return reason;
    }
    const size_t header = p00 ? size_t(Loader::kP00HeaderBytes) : 0;
    std::vector<uint8_t> head;
    if (image_file_io::read_up_to(path, header + 2, head) != image_file_io::ReadResult::Ok || size < header) return {};
    std::string ignored;
    const std::optional<std::vector<uint8_t>> program =
        p00 ? Loader::p00_program(head, ignored) : std::optional<std::vector<uint8_t>>(head);
    if (!program || program->size() < 2) return {};
    return Loader::program_end_reason(uint16_t((*program)[0] | (*program)[1] << 8), size - header);
}

// The program a start takes from a disk is held to the same rule. A disk
// its reader refuses, or that holds no program, is left to its loader.
std::string start_program_reason(const std::string& path) {
    D64Image image;
    if (!image.loadFromFile(path, nullptr)) return {};
    const std::optional<size_t> chosen = loader_choose_start_program(image, {});
    if (!chosen) return {};
    const std::optional<std::vector<uint8_t>> program = image.loadFileData(*chosen);
    return program ? Loader::disk_program_reason(image.entries[*chosen].name, *program) : std::string();
}

// The kinds the program writes back to their files: disks and tapecart
// images. What a write-back cut short by a killed process left beside one is
// put in before anything of it is read (a header, a start or boot program):
// here, the first look every start takes at a file. Changes that may not go
// in any more are left for the drive or the tapecart to keep and say.
void finish_cut_short_write_of(const std::string& path, const std::string& ext) {
    if (is_disk_extension(ext)) image_file_io::remove_stale_temporaries(path, D64Image::copy_size_refusal);
    if (ext == "tcrt") image_file_io::remove_stale_temporaries(path, Tapecart::copy_size_refusal);
}

std::string reason_for(const std::string& path, const std::string& ext) {
    if (is_disk_extension(ext)) {
        std::string reason = D64Image::file_refusal(path);
        return reason.empty() ? start_program_reason(path) : reason;
    }
    if (ext == "csf" || ext == "vsf") return snapshot_file_refusal(path);
    for (const SizeLimit& limit : kLimits) {
        if (ext != limit.extension) continue;
        std::string reason = image_file_io::refusal(path, limit.max_bytes, limit.what);
        if (reason.empty() && (ext == "prg" || ext == "p00")) reason = program_reason(path, ext == "p00");
        if (reason.empty() && ext == "t64") reason = Loader::t64_program_reason(path);
        return reason;
    }
    const bool archive = ext == "zip" || ext == "rp9" || ArchiveHelper::detect_format(path) != kArchiveNone;
    // An unknown kind is the dispatch's to refuse.
    if (!archive && ext != "bin") return {};
    const image_file_io::FileProbe found = image_file_io::probe(path);
    if (!found.regular()) return image_file_io::unreadable_reason(found);
    if (ext == "bin" && found.size != Loader::kBinFileBytes) {
        return std::to_string(found.size) + " bytes is no BIN size (" + std::to_string(Loader::kBinFileBytes) + ")";
    }
    // Archives and RP9 packages: any size; their members are checked when
    // they are taken out.
    return {};
}

}  // namespace

std::string Loader::media_refusal(const std::string& path) {
    // A member of an archive is checked when it is taken out; here only the
    // archive itself.
    const auto [archive, inner] = ArchiveHelper::split_path(path);
    const std::string file = inner.empty() ? path : archive;
    const std::string ext = extension_of(file);
    finish_cut_short_write_of(file, ext);
    const std::string reason = reason_for(file, ext);
    return reason.empty() ? reason : named_refusal(file, reason);
}

std::string Loader::named_refusal(const std::string& path, const std::string& reason) {
    return DiskGuesser::strip_temporary_prefix(path) + ": " + reason;
}
