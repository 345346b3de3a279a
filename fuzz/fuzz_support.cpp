#include "fuzz/fuzz_support.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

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

// Whether the file holds exactly the bytes, read a piece at a time into
// `buffer`.
bool file_holds(const std::string& path, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& buffer) {
    std::error_code ec;
    if (fs::file_size(path, ec) != bytes.size() || ec) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bool same = true;
    for (size_t at = 0; same && at < bytes.size();) {
        const size_t n = std::fread(buffer.data(), 1, std::min(buffer.size(), bytes.size() - at), file);
        same = n > 0 && std::memcmp(buffer.data(), bytes.data() + at, n) == 0;
        at += n;
    }
    std::fclose(file);
    return same;
}

void empty_folder(const std::string& folder) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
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
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", tmp_.c_str(), 1);
    check_buffer_.resize(size_t(1) << 16);
}

Scratch::~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string Scratch::input(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = work_ + "/" + name;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out.flush()) stray("cannot write " + path);
    if (input_count_ == inputs_.size()) inputs_.emplace_back();
    Input& kept = inputs_[input_count_++];
    kept.name = name;
    kept.bytes.assign(data, data + size);
    return path;
}

void Scratch::finish_run() {
    FuzzMachine::release_media();
    static const std::set<std::string> kFolders = {"work", "out", "tmp", "data", "roms"};
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(root_, ec)) {
        if (kFolders.count(entry.path().filename().string()) == 0) stray("stray file " + entry.path().string());
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data_, ec)) {
        // The documents root may hold folders the machine makes, never files.
        if (!entry.is_directory()) stray("stray file " + entry.path().string());
    }
    if (!fs::is_empty(roms_, ec)) stray("a file appeared in the ROM folder");
    std::set<std::string> expected;
    for (size_t i = 0; i < input_count_; ++i) {
        const Input& input = inputs_[i];
        expected.insert(input.name);
        if (!file_holds(work_ + "/" + input.name, input.bytes, check_buffer_)) {
            stray("the input file " + input.name + " was changed");
        }
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(work_, ec)) {
        const std::string name = entry.path().lexically_relative(work_).string();
        if (!entry.is_directory() && expected.count(name) == 0) stray("stray file " + entry.path().string());
    }
    input_count_ = 0;
    empty_folder(work_);
    empty_folder(out_);
    // The loader's private folder stays; what it extracted goes.
    for (const fs::directory_entry& entry : fs::directory_iterator(tmp_, ec)) {
        if (entry.is_directory()) {
            empty_folder(entry.path().string());
        } else {
            fs::remove(entry.path(), ec);
        }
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
