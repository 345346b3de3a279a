// Archives read by their reader alone (ZIP, 7z, RAR, TAR with gzip, bzip2 or
// xz): the members are listed, one is chosen as the loader chooses (by
// ranking, or by the name "game.prg" when the first byte's bit 3 is set) and
// extracted into the one folder a target may write. The first byte's low
// bits pick the archive's extension.
#include "core/loader/archive_helper.h"
#include "core/loader/loader_archive.h"
#include "core/softkernal/basic/basic_program.h"
#include "fuzz/fuzz_support.h"
#include "support/archive_writer.h"
#include "support/media_images.h"
#include "support/sid_file.h"
#include "support/tape_builder.h"

namespace {

using namespace vantrel::fuzz;
using namespace vantrel::test;

constexpr const char* kExtensions[] = {"zip", "7z", "rar", "tar", "tar.gz", "tar.bz2", "tar.xz", "tgz"};
constexpr uint8_t kZip = 0, k7z = 1, kTar = 3, kTarGz = 4, kTarBz2 = 5, kTarXz = 6;
constexpr uint8_t kByName = 0x08;

bool run(const uint8_t* data, size_t size) {
    const Selected in = select_first_byte(data, size);
    const std::string path = Scratch::instance().input(
        std::string("media.") + kExtensions[in.selector % std::size(kExtensions)], in.data, in.size);
    const std::vector<ArchiveEntry> entries = ArchiveHelper::list_files(path);
    const std::optional<size_t> chosen = choose_archive_member(entries, (in.selector & kByName) ? "game.prg" : "");
    if (!chosen) return false;
    return ArchiveHelper::extract_file(path, entries[*chosen].name, Scratch::instance().out() + "/member");
}

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string basic_prg(const std::string& line) {
    return text(vantrel::softkernal::serialize_basic_program({{10, line}}, 0x0801));
}

std::vector<uint8_t> archive(ArchiveKind kind, const std::vector<ArchiveMember>& members) {
    return bytes_written_by([&](const std::string& path) { write_archive(path, kind, members); });
}

std::vector<Seed> seeds() {
    KernalTapeBuilder tape;
    tape.program(0x0801, basic_print_program("7"), false);
    SidFileSpec tune;
    tune.data = {0x60, 0x60, 0x60, 0x60};
    const std::string game = basic_prg("PRINT \"GAME\"");

    return {
        {"zip-ranked", with_selector(kZip, archive(ArchiveKind::Zip, {{"game.prg", game},
                                                                       {"loader.prg", basic_prg("PRINT 2")},
                                                                       {"readme.txt", "read me"},
                                                                       {"__MACOSX/._loader.prg", "fork"}}))},
        {"zip-by-name", with_selector(kZip | kByName, archive(ArchiveKind::Zip, {{"disk1/game.prg", game},
                                                                                  {"other.prg", game}}))},
        {"7z-tape", with_selector(k7z, archive(ArchiveKind::SevenZip, {{"tape.tap", text(tap_file_bytes(
                                                                                      tap_v1_data(tape.pulses)))}}))},
        {"tar-cartridge",
         with_selector(kTar, archive(ArchiveKind::Tar, {{"cart.crt", text(crt_image({}, {{cbm80_rom(0x8009)}}))}}))},
        {"tar-gz-basic-text", with_selector(kTarGz, archive(ArchiveKind::TarGz, {{"prog.bas", "10 PRINT 3\n"}}))},
        {"tar-bz2-tune", with_selector(kTarBz2, archive(ArchiveKind::TarBz2, {{"tune.sid", text(sid_file_bytes(tune))}}))},
        {"tar-xz-folders", with_selector(kTarXz, archive(ArchiveKind::TarXz, {{"games", "", true},
                                                                              {"games/x/run.prg", game}}))},
        // Names that try to leave the loader's folder, or use the other slash.
        {"zip-climbing-names", with_selector(kZip, archive(ArchiveKind::Zip, {{"../../escape.prg", game},
                                                                               {"/abs/olute.prg", game}}))},
        {"zip-backslashes", with_selector(kZip, archive(ArchiveKind::Zip, {{"dir\\sub\\back.prg", game}}))},
        {"zip-empty-program", with_selector(kZip, archive(ArchiveKind::Zip, {{"empty.prg", ""}}))},
        // Refused: nothing loadable, no such member, no archive at all.
        {"zip-only-text", with_selector(kZip, archive(ArchiveKind::Zip, {{"readme.txt", "x"}})), false},
        {"zip-missing-name", with_selector(kZip | kByName, archive(ArchiveKind::Zip, {{"other.prg", game}})), false},
        {"not-an-archive", with_selector(kZip, {'P', 'K', 3, 4, 0, 0}), false},
    };
}

}  // namespace

VANTREL_FUZZ_TARGET(archive, run, seeds);
