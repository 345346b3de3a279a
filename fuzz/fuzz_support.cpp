#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/common/file_turn.h"
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "core/drive/tapecart.h"
#include "core/loader/loader.h"
#include "core/loader/sid_player.h"
#include "core/machine/c64.h"
#include "core/machine/cartridge.h"
#include "core/machine/memory.h"
#include "core/state/snapshot.h"
#include "fuzz/fuzz_target.h"
#include "support/paths.h"

namespace fs = std::filesystem;

namespace vantrel::fuzz {

std::vector<Target>& targets() {
    static std::vector<Target> all;
    return all;
}

namespace {

[[noreturn]] void stray(const std::string& what) {
    std::fprintf(stderr, "vantrel-fuzz: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string make_folder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) stray("cannot make " + path + ": " + ec.message());
    return path;
}

// The folder's entries but "." and "..", each with whether it is a folder
// (a link is not followed); none when it cannot be read. Plain directory
// calls: the check runs after every input, and the library's iterators
// cost several times as much under the sanitizers.
struct FolderEntry {
    std::string name;
    bool folder = false;
};
std::vector<FolderEntry> list_folder(const std::string& path) {
    std::vector<FolderEntry> entries;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return entries;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder = ::lstat((path + "/" + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back({entry->d_name, folder});
    }
    ::closedir(dir);
    return entries;
}

// Every file below the folder, by its path relative to it.
void files_below(const std::string& folder, const std::string& relative, std::vector<std::string>& out) {
    for (const FolderEntry& entry : list_folder(folder)) {
        const std::string name = relative.empty() ? entry.name : relative + "/" + entry.name;
        if (entry.folder) files_below(folder + "/" + entry.name, name, out);
        else out.push_back(name);
    }
}

void remove_entry(const std::string& folder, const FolderEntry& entry) {
    const std::string path = folder + "/" + entry.name;
    std::error_code ec;
    if (entry.folder) fs::remove_all(path, ec);
    else ::unlink(path.c_str());
}

// Set on every input file as it is written: long past, so any write or
// truncation afterwards (which stamps the time of day) changes it, and a
// replacement is another file. The check after the run is then one stat
// instead of reading an image back.
constexpr timespec kInputTime = {946684800, 123456789};

void empty_folder(const std::string& folder) {
    for (const FolderEntry& entry : list_folder(folder)) remove_entry(folder, entry);
}

}  // namespace

Scratch& Scratch::instance() {
    static Scratch scratch;
    return scratch;
}

Scratch::Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/vantrel-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) stray("cannot make a scratch folder in " + pattern);
    root_ = pattern;
    work_ = make_folder(root_ + "/work");
    out_ = make_folder(root_ + "/out");
    tmp_ = make_folder(root_ + "/tmp");
    data_ = make_folder(root_ + "/data");
    roms_ = make_folder(root_ + "/roms");
    // The user's turns at files are taken here too, never in the home.
    image_file_io::set_turn_roots(make_folder(root_ + "/home"), tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", tmp_.c_str(), 1);
}

Scratch::~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string Scratch::input(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = work_ + "/" + name;
    if (name.find('/') != std::string::npos) {
        std::error_code ec;
        fs::create_directories(fs::path(path).parent_path(), ec);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) stray("cannot write " + path);
    for (size_t at = 0; at < size;) {
        const ssize_t n = ::write(fd, data + at, size - at);
        if (n <= 0) stray("cannot write " + path);
        at += size_t(n);
    }
    const timespec times[2] = {kInputTime, kInputTime};
    struct stat st {};
    if (::futimens(fd, times) != 0 || ::fstat(fd, &st) != 0) stray("cannot stamp " + path);
    ::close(fd);
    if (input_count_ == inputs_.size()) inputs_.emplace_back();
    Input& kept = inputs_[input_count_++];
    kept.name = name;
    kept.size = size;
    kept.device = uint64_t(st.st_dev);
    kept.inode = uint64_t(st.st_ino);
    return path;
}

void Scratch::finish_run() {
    FuzzMachine::release_media();
    static const std::set<std::string> kFolders = {"work", "out", "tmp", "data", "roms", "home"};
    for (const FolderEntry& entry : list_folder(root_)) {
        if (kFolders.count(entry.name) == 0) stray("stray file " + root_ + "/" + entry.name);
    }
    // The documents root may hold folders the machine makes, never files.
    std::vector<std::string> files;
    files_below(data_, "", files);
    if (!files.empty()) stray("stray file " + data_ + "/" + files.front());
    if (!list_folder(roms_).empty()) stray("a file appeared in the ROM folder");
    std::set<std::string> expected;
    for (size_t i = 0; i < input_count_; ++i) {
        const Input& input = inputs_[i];
        expected.insert(input.name);
        struct stat st {};
        const bool same = ::lstat((work_ + "/" + input.name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                          uint64_t(st.st_dev) == input.device && uint64_t(st.st_ino) == input.inode &&
                          uint64_t(st.st_size) == input.size && st.st_mtim.tv_sec == kInputTime.tv_sec &&
                          st.st_mtim.tv_nsec == kInputTime.tv_nsec;
        if (!same) stray("the input file " + input.name + " was changed");
    }
    // One listing of work/ serves the check and the emptying.
    const std::vector<FolderEntry> work = list_folder(work_);
    files.clear();
    for (const FolderEntry& entry : work) {
        if (entry.folder) files_below(work_ + "/" + entry.name, entry.name, files);
        else files.push_back(entry.name);
    }
    for (const std::string& name : files) {
        if (expected.count(name) == 0) stray("stray file " + work_ + "/" + name);
    }
    input_count_ = 0;
    for (const FolderEntry& entry : work) remove_entry(work_, entry);
    empty_folder(out_);
    // The loader's private folder stays; what it extracted goes.
    for (const FolderEntry& entry : list_folder(tmp_)) {
        if (entry.folder) empty_folder(tmp_ + "/" + entry.name);
        else remove_entry(tmp_, entry);
    }
}

void use_empty_rom_folders() {
    Memory::set_rom_base_path(Scratch::instance().roms());
    Memory::set_secondary_rom_path("");
    Memory::set_dolphindos_rom_base_path("");
    Memory::set_jiffydos_rom_base_path("");
    Memory::set_maccjiffydos_rom_base_path("");
}

FuzzMachine::FuzzMachine() {
    const Scratch& scratch = Scratch::instance();
    use_empty_rom_folders();

    cartridge_ = std::make_unique<Cartridge>();
    C64::Options options;
    options.rom_profile = rom_profiles::SoftKernal;
    options.cartridge = cartridge_.get();
    options.warp = true;
    machine_ = std::make_unique<C64>(options);
    machine_->set_diagnostics_folder(scratch.out());
    Snapshot::csf_directory = scratch.data() + "/csf/";
    Snapshot::set_max_slots(10);
    snapshot_media::set_documents_root(scratch.data());
    machine_->tapecart->set_sd_root(scratch.data() + "/tcrt/sd/");

    bus_ = std::make_unique<IecBus>();
    drive_ = std::make_unique<Drive15xx>();
    drive_->model = DriveModel::Soft;
    drive_->auto_rom_select = true;
    bus_->attach_device(drive_.get());
    machine_->set_iec_bus(bus_.get());
    if (!Snapshot::save_to_memory(machine_.get(), start_state_)) stray("cannot keep the machine's start state");
}

namespace {

// The process's machine once a target has asked for it.
FuzzMachine* g_shared_machine = nullptr;

}  // namespace

FuzzMachine& FuzzMachine::for_input() {
    static FuzzMachine machine;
    g_shared_machine = &machine;
    machine.restart();
    return machine;
}

void FuzzMachine::release_media() {
    if (g_shared_machine == nullptr) return;
    // What a machine given up at the end of its input would do: its disk is
    // written back and its media let go, before the input's files are checked.
    Loader& loader = *g_shared_machine->machine_->loader;
    loader.detach_disk();
    loader.detach_tap();
    g_shared_machine->cartridge_->clear();
}

void FuzzMachine::restart() {
    C64& m = *machine_;
    m.per_frame_action = nullptr;
    Loader& loader = *m.loader;
    loader.reset_boot_state();
    loader.detach_disk();
    loader.detach_tap();
    loader.typed_text_queue.clear();
    loader.typed_text_position = 0;
    loader.last_error.clear();
    if (m.sid_player) m.sid_player->reset();
    cartridge_->clear();
    std::string error;
    if (!Snapshot::load_from_memory(&m, start_state_, &error, true)) stray("cannot restore the start state: " + error);
}

FuzzMachine::~FuzzMachine() {
    // The machine goes first: it reaches the drive through the bus.
    machine_.reset();
    drive_.reset();
    bus_.reset();
    cartridge_.reset();
}

bool FuzzMachine::load_file(const std::string& path) { return machine_->loader->load_file(path.c_str()); }

void FuzzMachine::run_frames(int count) {
    for (int i = 0; i < count; ++i) machine_->run_frame();
}

Selected select_first_byte(const uint8_t* data, size_t size) {
    if (size == 0) return {};
    return {data[0], data + 1, size - 1};
}

std::vector<uint8_t> bytes_written_by(const std::function<void(const std::string& path)>& write) {
    const std::string path = Scratch::instance().out() + "/seed";
    write(path);
    std::vector<uint8_t> bytes = vantrel::test::read_file(path);
    std::error_code ec;
    fs::remove(path, ec);
    return bytes;
}

std::vector<uint8_t> with_selector(uint8_t selector, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    out.reserve(bytes.size() + 1);
    out.push_back(selector);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

}  // namespace vantrel::fuzz
