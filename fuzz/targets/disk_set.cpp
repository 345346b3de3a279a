// Multi-disk sets found from file names: the names come from the input, one
// per line, as files in a folder or (the first byte's bit 0 set) as members
// of a ZIP. The first name is opened as the user opens a disk (its file is a
// real disk; the others hold one byte), the disk swapper fills its slots
// from the names beside it, and the swapper moves through the set.
#include <algorithm>

#include "core/drive/d64_image.h"
#include "core/loader/disk_guesser.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "drive/disk_fixtures.h"
#include "fuzz/fuzz_support.h"
#include "support/archive_writer.h"

namespace {

using namespace vantrel::fuzz;
using namespace vantrel::test;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFolder = 0, kArchive = 1;
// Names read from one input: more than the swapper's fifteen slots.
constexpr size_t kMaxNames = 20;
// A file system's longest name.
constexpr size_t kMaxFileName = 255;

const Bytes& disk() {
    static const Bytes bytes = disktest::formatted(D64Image::DiskFormat::D64).data;
    return bytes;
}

std::vector<std::string> names_of(const uint8_t* data, size_t size) {
    std::vector<std::string> names;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start <= text.size() && names.size() < kMaxNames;) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// A name a folder can hold as one file.
bool one_file_name(const std::string& name) {
    return !name.empty() && name.size() <= kMaxFileName && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

bool run(const uint8_t* data, size_t size) {
    const Selected in = select_first_byte(data, size);
    std::vector<std::string> names = names_of(in.data, in.size);
    std::string first;
    std::string archive;
    if (in.selector & kArchive) {
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) { return n.find('\0') != std::string::npos; }),
                    names.end());
        if (names.empty()) return false;
        std::vector<ArchiveMember> members;
        for (const std::string& name : names) members.push_back({name, members.empty() ? std::string(disk().begin(), disk().end()) : "x"});
        const Bytes zip = bytes_written_by([&](const std::string& path) { write_archive(path, ArchiveKind::Zip, members); });
        archive = Scratch::instance().input("set.zip", zip);
        first = archive + "/" + names.front();
    } else {
        names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !one_file_name(n); }),
                    names.end());
        if (names.empty()) return false;
        // One file per name, the first name's first.
        const std::string opened = names.front();
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::iter_swap(names.begin(), std::find(names.begin(), names.end(), opened));
        for (const std::string& name : names) {
            const std::string path = Scratch::instance().input("set/" + name, name == names.front() ? disk() : Bytes{'x'});
            if (first.empty()) first = path;
        }
    }
    for (const std::string& name : names) {
        int number = 0;
        char letter = 0;
        DiskGuesser::extract_sequence_info(name, number, letter);
        DiskGuesser::titles_similar(DiskGuesser::clean_media_title(names.front()), DiskGuesser::clean_media_title(name));
    }
    FuzzMachine& machine = FuzzMachine::for_input();
    Loader& loader = *machine.machine().loader;
    machine.load_file(first);
    // The loader keeps an archive for its set only beside tapes; the swapper
    // reads a disk set from the archive's member names all the same.
    if (!archive.empty()) loader.swapper.auto_populate(archive, names.front());
    const bool set = loader.swapper.populated_count() > 0;
    loader.swap_to_next_disk();
    loader.swap_to_next_disk();
    loader.swap_to_prev_disk();
    return set;
}

Bytes lines(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    return Bytes(text.begin(), text.end());
}

std::vector<Seed> seeds() {
    const std::vector<std::string> numbered = {"Game (Disk 1 of 3).d64", "Game (Disk 2 of 3).d64",
                                               "Game (Disk 3 of 3).d64", "Other.d64", "Game (Disk 1 of 3).txt"};
    const std::vector<std::string> sides = {"Epic_Side_A.d64", "Epic_Side_B.d64", "Epic_Side_C.g64", "epic-readme.txt"};
    const std::vector<std::string> roman = {"tmp_loader_swap_Saga II.d64", "Saga I.d64", "Saga III.d81", "Saga IV.crt"};
    std::vector<std::string> many;
    for (int i = 1; i <= 18; ++i) many.push_back("Huge_d" + std::to_string(i) + ".d64");
    return {
        {"folder-numbered", with_selector(kFolder, lines(numbered))},
        {"folder-sides", with_selector(kFolder, lines(sides))},
        {"folder-roman-and-prefix", with_selector(kFolder, lines({"Saga I.d64", "Saga II.d64", "Saga III.d81"}))},
        {"folder-more-than-fifteen", with_selector(kFolder, lines(many))},
        {"archive-numbered", with_selector(kArchive, lines({"Game (Disk 2 of 3).d64", "disks/Game (Disk 1 of 3).d64",
                                                             "__MACOSX/._Game (Disk 3 of 3).d64", "readme.txt"}))},
        {"archive-climbing-names", with_selector(kArchive, lines({"Quest_d1.d64", "../../Quest_d2.d64",
                                                                   "/abs/Quest_d3.d64", "a\\b\\Quest_d4.d64"}))},
        {"archive-prefixed", with_selector(kArchive, lines(roman))},
        // A member name longer than any file name joins no set.
        {"archive-long-name", with_selector(kArchive, lines({"Long (Disk 1).d64", "Long (Disk 2 " + std::string(300, '(') +
                                                                                    ").d64", "Long (Disk 3).d64"}))},
        {"folder-one-disk", with_selector(kFolder, lines({"Alone.d64", "Different.d64"})), false},
    };
}

}  // namespace

VANTREL_FUZZ_TARGET(disk_set, run, seeds);
