// Program files placed straight into RAM and started: BASIC text, PRG, 8 KB
// memory images and T64 tape archives. Every byte follows the load store
// rule; a BASIC program gets its pointers and a typed RUN, other programs a
// typed SYS, and a memory image starts by its program counter.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <optional>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/common/image_file_io.h"
#include "core/loader/loader.h"
#include "core/loader/loader_basic_pointers.h"
#include "core/loader/loader_fake_load.h"
#include "core/machine/memory.h"
#include "core/common/basic_tokens.h"

namespace {

using namespace loader_basic;
// BASIC ROM: a program ending above it would run into the interpreter.
constexpr uint32_t kBasicRomStart = 0xA000;

// A PRG: two address bytes and at most 64 KB of data; more would wrap over
// its own start.
constexpr std::streamsize kMaxPrgBytes = std::streamsize(Loader::kMaxPrgFileBytes);
constexpr std::streamsize kBinBytes = std::streamsize(Loader::kBinFileBytes);
constexpr uint16_t kBinStart = 0xC000;

// PC64 files: "C64File" and a 0, the C64 name in 16 bytes and a 0, the
// record size of a relative file; the file's bytes follow.
constexpr uint8_t kP00Signature[] = {'C', '6', '4', 'F', 'i', 'l', 'e', 0};

constexpr size_t kT64HeaderBytes = 32;
constexpr size_t kT64EntryBytes = 32;
constexpr std::streamoff kT64DirectoryOffset = 64;
constexpr unsigned kT64MaxSlots = 256;
// The header and the largest directory: all a start reads before an entry.
constexpr size_t kT64DirectoryBytes = size_t(kT64DirectoryOffset) + kT64MaxSlots * kT64EntryBytes;

uint16_t word_at(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t long_at(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct T64Entry {
    unsigned index = 0;
    uint8_t type = 0;
    uint16_t start = 0;
    uint32_t end = 0;  // one past the last byte: $10000 for data that ends at $FFFF
    uint32_t offset = 0;
};

// The end field holds one past the data's last byte in 16 bits: data that
// ends at $FFFF has 0 there.
uint32_t t64_end(uint16_t start, uint16_t end_field) {
    return end_field == 0 && start != 0 ? 0x10000u : end_field;
}

// What a start finds in a T64's directory: the first entry that holds a
// file, the one it takes; without one, why the first entry running past
// $FFFF cannot be placed. `head` is the file's first bytes, its directory
// among them.
struct T64Directory {
    std::optional<T64Entry> first;
    std::string past_ffff;
};

T64Directory read_t64_directory(const std::vector<uint8_t>& head, uint64_t file_size) {
    // A file that ends inside the header fields reads them as 0.
    const unsigned max_entries = head.size() >= 36 ? word_at(&head[34]) : 0;
    const unsigned used_entries = head.size() >= 38 ? word_at(&head[36]) : 0;
    unsigned slots = max_entries != 0 ? max_entries : used_entries;
    if (slots == 0 || slots > kT64MaxSlots) slots = kT64MaxSlots;

    T64Directory directory;
    for (unsigned n = 0; n < slots; ++n) {
        const size_t at = size_t(kT64DirectoryOffset) + n * kT64EntryBytes;
        if (head.size() < at + kT64EntryBytes) break;  // the directory ends with the file
        const uint8_t* raw = &head[at];
        const T64Entry e{n, raw[0], word_at(&raw[2]), t64_end(word_at(&raw[2]), word_at(&raw[4])), long_at(&raw[8])};
        if (e.type == 0 || e.offset == 0) continue;
        if (e.end >= e.start) {
            directory.first = e;
            return directory;
        }
        // An end before the start is the end of data that wrapped past
        // $FFFF, or a stale slot: it is the former when the file holds that
        // many bytes at the entry's offset.
        const uint32_t length = e.end + 0x10000u - e.start;
        if (directory.past_ffff.empty() && uint64_t(e.offset) + length <= file_size) {
            directory.past_ffff = Loader::program_end_reason(e.start, 2 + uint64_t(length));
        }
    }
    return directory;
}

// Closes the loader's stream on every way out of a file loader.
struct StreamCloser {
    std::ifstream& stream;
    ~StreamCloser() {
        if (stream.is_open()) stream.close();
        stream.clear();
    }
};

// Opens only a regular file of at most `max_bytes`: a pipe or device would
// block or never end.
bool open_stream(std::ifstream& stream, const char* path, std::ios::openmode mode, uint64_t max_bytes) {
    if (stream.is_open()) stream.close();
    stream.clear();
    if (path == nullptr || !image_file_io::refusal(path, max_bytes, "file").empty()) return false;
    stream.open(path, mode);
    return stream.is_open();
}

// Reads at most `limit` bytes of the file through the loader's stream.
std::optional<std::vector<uint8_t>> read_file_head(std::ifstream& stream, const char* path, size_t limit) {
    StreamCloser closer{stream};
    if (!open_stream(stream, path, std::ios::in | std::ios::binary, limit)) return std::nullopt;
    std::vector<uint8_t> bytes(limit);
    stream.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(std::max<std::streamsize>(stream.gcount(), 0)));
    return bytes;
}

}  // namespace

std::string Loader::short_program_reason(uint64_t size) {
    if (size >= 2) return {};
    return std::to_string(size) + (size == 1 ? " byte" : " bytes") + " is too short for a program (its load address takes 2)";
}

std::string Loader::program_end_reason(uint16_t load, uint64_t size) {
    constexpr uint32_t kMemoryEnd = 0x10000;
    const uint64_t data = size < 2 ? 0 : size - 2;
    const uint32_t room = kMemoryEnd - load;
    if (data <= room) return {};
    char start[8];
    std::snprintf(start, sizeof start, "$%04X", unsigned(load));
    return std::to_string(data) + " bytes from " + start + " run past $FFFF (at most " + std::to_string(room) +
           (room == 1 ? " fits)" : " fit)");
}

std::string Loader::disk_program_reason(const std::string& name, const std::vector<uint8_t>& program) {
    if (program.size() < 2) return {};
    const std::string reason = program_end_reason(word_at(program.data()), program.size());
    return reason.empty() ? reason : "\"" + name + "\": " + reason;
}

std::string Loader::t64_program_reason(const std::string& path) {
    std::vector<uint8_t> head;
    if (image_file_io::read_up_to(path, kT64DirectoryBytes, head) != image_file_io::ReadResult::Ok ||
        head.size() < kT64HeaderBytes || head[0] != 'C' || head[1] != '6' || head[2] != '4') {
        return {};
    }
    const T64Directory directory = read_t64_directory(head, image_file_io::probe(path).size);
    return directory.first ? std::string() : directory.past_ffff;
}

bool Loader::starts_with_run(const std::vector<uint8_t>& program) {
    return (program.size() >= 2 && word_at(program.data()) == kBasicStart) ||
           loader_prg_contains_embedded_basic_start(program);
}

void Loader::start_placed_program(const std::vector<uint8_t>& program) {
    const uint16_t load = word_at(program.data());
    if (starts_with_run(program)) {
        set_basic_pointers(kBasicStart, uint16_t(load + program.size() - 2));
        queue_basic_command("RUN\n");
    } else {
        // Typed only: setting the program counter as well would start the
        // program twice, or leave the SYS line in its keyboard buffer.
        type_sys_to(load);
    }
}

void Loader::start_program_at(uint16_t address) {
    if (cpu == nullptr) return;
    cpu->PC = address;
    // The instruction the processor was in the middle of is dropped: the
    // program starts with a fresh opcode fetch.
    cpu->micro_state = 0;
    program_started_directly = true;
}

void Loader::type_sys_to(uint16_t address) { queue_basic_command("SYS" + std::to_string(address) + "\n"); }

// The program placed at `start` as BASIC's LOAD leaves it: its lines
// relinked and the pointers behind it.
void Loader::set_basic_pointers(uint16_t start, uint16_t end) {
    relink_loaded_basic(start);
    write_loaded_word(kBasicTextPointer, start);
    write_loaded_word(kVariablesPointer, end);
    write_loaded_word(kArraysPointer, end);
    write_loaded_word(kArraysEndPointer, end);
    write_loaded_word(kLoadEndPointer, end);
}

bool Loader::load_basic(const char* path) {
    if (!ensure_machine_parts()) return false;
    StreamCloser closer{file_stream};
    if (!open_stream(file_stream, path, std::ios::in, kMaxBasicFileBytes)) return false;

    vantrel::softkernal::BasicProgramText lines;
    std::string line;
    while (std::getline(file_stream, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
        if (digits == 0) continue;
        uint64_t number = 0;
        // A number too long to read is no line number: the line is skipped.
        if (std::from_chars(line.data(), line.data() + digits, number).ec != std::errc()) continue;
        size_t text = digits;
        if (text < line.size() && line[text] == ' ') ++text;
        lines[uint16_t(number)] = line.substr(text);
    }
    file_stream.close();
    if (lines.empty()) return false;

    uint16_t start = memory->read_word_no_io(kBasicTextPointer);
    if (start < kBasicStart || start > 0xBFFF) start = kBasicStart;
    const std::vector<uint8_t> image = vantrel::softkernal::serialize_basic_program(lines, start);
    if (image.size() < 2) return false;
    const size_t size = image.size() - 2;
    if (start + size > kBasicRomStart) return false;
    for (size_t i = 0; i < size; ++i) store_loaded_byte(uint16_t(start + i), image[2 + i]);
    set_basic_pointers(start, uint16_t(start + size));
    return queue_basic_command("RUN\n");
}

bool Loader::load_prg(const char* path) {
    if (!ensure_machine_parts()) return false;
    const auto bytes = read_file_head(file_stream, path, size_t(kMaxPrgBytes));
    if (!bytes) return false;
    std::string reason = short_program_reason(bytes->size());
    if (reason.empty()) reason = program_end_reason(word_at(bytes->data()), bytes->size());
    if (!reason.empty()) {
        last_error = named_refusal(path, reason);
        return false;
    }
    return place_and_start_prg(*bytes);
}

std::optional<std::vector<uint8_t>> Loader::p00_program(const std::vector<uint8_t>& file, std::string& reason) {
    if (file.size() < kP00HeaderBytes || !std::equal(std::begin(kP00Signature), std::end(kP00Signature), file.begin())) {
        reason = "no P00 header (\"C64File\")";
        return std::nullopt;
    }
    if (file.size() - kP00HeaderBytes < 2) {
        reason = short_program_reason(file.size() - kP00HeaderBytes) + " after its header";
        return std::nullopt;
    }
    reason = program_end_reason(word_at(file.data() + kP00HeaderBytes), file.size() - kP00HeaderBytes);
    if (!reason.empty()) return std::nullopt;
    return std::vector<uint8_t>(file.begin() + std::ptrdiff_t(kP00HeaderBytes), file.end());
}

bool Loader::load_p00(const char* path) {
    if (!ensure_machine_parts()) return false;
    const auto bytes = read_file_head(file_stream, path, kP00HeaderBytes + size_t(kMaxPrgBytes));
    if (!bytes) return false;
    std::string reason;
    const auto program = p00_program(*bytes, reason);
    if (!program) {
        last_error = named_refusal(path, reason);
        return false;
    }
    return place_and_start_prg(*program);
}

bool Loader::place_and_start_prg(const std::vector<uint8_t>& program) {
    // Without a whole load address there is nothing to place; data running
    // past $FFFF would overwrite zero page and the processor port.
    if (program.size() < 2 || !program_end_reason(word_at(program.data()), program.size()).empty()) return false;
    uint16_t address = word_at(program.data());
    for (size_t i = 2; i < program.size(); ++i) store_loaded_byte(address++, program[i]);
    start_placed_program(program);
    if (g_log_level > 0) debug_log("Done loading\n");
    return true;
}

bool Loader::load_bin(const char* path) {
    if (!ensure_machine_parts()) return false;
    StreamCloser closer{file_stream};
    if (!open_stream(file_stream, path, std::ios::in | std::ios::binary, kBinFileBytes)) return false;
    std::vector<uint8_t> bytes(size_t(kBinBytes + 1));
    file_stream.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (file_stream.gcount() != kBinBytes) return false;
    file_stream.close();
    for (std::streamsize i = 0; i < kBinBytes; ++i) store_loaded_byte(uint16_t(kBinStart + i), bytes[size_t(i)]);
    start_program_at(kBinStart);
    if (g_log_level > 0) debug_log("Done loading\n");
    return true;
}

bool Loader::load_t64(const char* path) {
    if (!ensure_machine_parts()) return false;
    StreamCloser closer{file_stream};
    if (!open_stream(file_stream, path, std::ios::in | std::ios::binary, kMaxT64FileBytes)) return false;

    const auto refuse = [&](const std::string& why) {
        last_error = named_refusal(path, why);
        return false;
    };
    std::vector<uint8_t> head(kT64DirectoryBytes);
    file_stream.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    head.resize(size_t(std::max<std::streamsize>(file_stream.gcount(), 0)));
    if (head.size() < kT64HeaderBytes) {
        return refuse(std::to_string(head.size()) + " bytes is shorter than a T64 header (" +
                      std::to_string(kT64HeaderBytes) + ")");
    }
    if (head[0] != 'C' || head[1] != '6' || head[2] != '4') return refuse("no T64 signature (\"C64\")");
    file_stream.clear();
    file_stream.seekg(0, std::ios::end);
    const long long size = file_stream.tellg();
    const T64Directory directory = read_t64_directory(head, uint64_t(std::max(size, 0LL)));
    if (!directory.first) {
        return refuse(directory.past_ffff.empty() ? "its directory lists no file" : directory.past_ffff);
    }

    const T64Entry& first = *directory.first;
    const size_t count = std::max<size_t>(size_t(first.end - first.start), 1);
    // The entry as a program file: its start address, then its data.
    std::vector<uint8_t> program(2 + count);
    program[0] = uint8_t(first.start);
    program[1] = uint8_t(first.start >> 8);
    file_stream.clear();
    file_stream.seekg(std::streamoff(first.offset));
    file_stream.read(reinterpret_cast<char*>(program.data() + 2), std::streamsize(count));
    const size_t read = size_t(std::max<std::streamsize>(file_stream.gcount(), 0));
    uint16_t address = first.start;
    for (size_t i = 0; i < read; ++i) store_loaded_byte(address++, program[2 + i]);
    // A truncated entry fails; what it held stays in memory.
    if (read < count) {
        return refuse("the data of its entry " + std::to_string(first.index) + " runs past the end: " +
                      std::to_string(count) + " bytes at offset " + std::to_string(first.offset) +
                      " in a file of " + std::to_string(size) + " bytes");
    }
    file_stream.close();
    start_placed_program(program);
    return true;
}
