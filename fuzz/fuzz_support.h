#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

class C64;
class Cartridge;
class Drive15xx;
class IecBus;

namespace vantrel::fuzz {

// One private folder per process, removed at normal exit:
//   work/  the files a target hands its reader, as a user would
//   out/   the one place a target lets its reader write (extraction)
//   tmp/   TMPDIR and XDG_RUNTIME_DIR, so the loader's own temporary
//          folder lies inside and is emptied after every run
//   data/  the documents root: state slots, media a state may name
//   roms/  empty, so no ROM image is ever found
//   home/  where the user's turns at files are taken
// After each run the folder is checked: the inputs must be unchanged and
// nothing may appear outside out/ and tmp/; a stray or changed file aborts
// with a report, which the fuzzer keeps as a crash.
class Scratch {
public:
    static Scratch& instance();

    // Writes work/<name> and returns its path.
    std::string input(const std::string& name, const uint8_t* data, size_t size);
    std::string input(const std::string& name, const std::vector<uint8_t>& bytes) {
        return input(name, bytes.data(), bytes.size());
    }
    const std::string& work() const { return work_; }
    const std::string& out() const { return out_; }
    const std::string& data() const { return data_; }
    const std::string& roms() const { return roms_; }

    // Checks the folder as described above, then empties work/, out/ and
    // what the loader left in tmp/. Every target calls it once per input.
    void finish_run();

    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch();

private:
    Scratch();

    std::string root_, work_, out_, tmp_, data_, roms_;
    // The inputs of the run so far, each as written: its file, its size.
    // Each gets a modification time no write can give (see input()), so
    // the file needs no reading back to be known unchanged.
    struct Input {
        std::string name;
        uint64_t size = 0;
        uint64_t device = 0;
        uint64_t inode = 0;
    };
    std::vector<Input> inputs_;
    size_t input_count_ = 0;
};

// Points every ROM lookup at the empty roms/ folder: machines run the
// built-in KERNAL and drives the high-level DOS.
void use_empty_rom_folders();

// The machine the loader targets open files on, built as start-up builds it:
// the built-in KERNAL and BASIC (no ROM image anywhere), a cartridge port, and
// a high-level drive on the serial bus; state slots and the documents root in
// the scratch folder. Building one costs far more than an input, so each
// process keeps one (`for_input`) and puts it back as it was built before
// every input: media out, the state taken at construction restored.
class FuzzMachine {
public:
    FuzzMachine();
    ~FuzzMachine();
    // The process's machine, put back to its start for the next input.
    static FuzzMachine& for_input();
    // Lets go of what the last input put into the process's machine (its
    // disk written back, tape and cartridge out); the scratch folder's check
    // calls it first.
    static void release_media();
    FuzzMachine(const FuzzMachine&) = delete;
    FuzzMachine& operator=(const FuzzMachine&) = delete;

    C64& machine() { return *machine_; }
    Cartridge& cartridge() { return *cartridge_; }
    Drive15xx& drive() { return *drive_; }
    // The loader's load_file, the door every media file goes through.
    bool load_file(const std::string& path);
    // Runs whole frames, so what was placed or inserted starts to act.
    void run_frames(int count);

private:
    void restart();

    std::vector<uint8_t> start_state_;
    std::unique_ptr<Cartridge> cartridge_;
    std::unique_ptr<C64> machine_;
    std::unique_ptr<IecBus> bus_;
    std::unique_ptr<Drive15xx> drive_;
};

// Input bytes split into a leading selector byte and the rest; empty input
// selects 0 with no rest.
struct Selected {
    uint8_t selector = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};
Selected select_first_byte(const uint8_t* data, size_t size);

// The bytes of a file a fixture builder writes to the path it is given (in
// out/, removed again).
std::vector<uint8_t> bytes_written_by(const std::function<void(const std::string& path)>& write);

// A seed for a target that reads a selector byte first.
std::vector<uint8_t> with_selector(uint8_t selector, const std::vector<uint8_t>& bytes);

}  // namespace vantrel::fuzz
