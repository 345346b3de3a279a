#include "core/common/snapshot_file_check.h"

#include <cstring>
#include <vector>

#include "core/common/image_file_io.h"

namespace {

constexpr char kOwnMagic[] = "VANTREL1";
constexpr char kEndTag[] = "END0";
constexpr size_t kTagSize = 4;
constexpr size_t kChunkHeaderSize = 8;
constexpr uint32_t kNewestVersion = 5;
constexpr uint8_t kLastBackend = 1;

// The fixed block: the header, the registers (13 more for the 65816), RAM,
// colour RAM from version 3, the VIC-II block and both CIA blocks.
constexpr uint64_t kHeader = 12;
constexpr uint64_t kRegisters = 7;
constexpr uint64_t k65816Registers = 13;
constexpr uint64_t kRam = 65536;
constexpr uint64_t kColorRam = 1024;
constexpr uint64_t kCiaBlocks = 20 + 20;
constexpr uint64_t kFixedAfterRegisters = kRam + kColorRam + 92 + kCiaBlocks;
// Versions 2 and 3 end with an older VIC-II block of one of these sizes.
constexpr uint64_t kLegacyVicSizes[] = {48, 74, 90, 92};

// VICE: the version block at 37, modules from 58 on, each a 22-byte header
// (a 16-byte name, two version bytes, the u32 size of the whole module) and
// its data. A C64's snapshot has a few dozen.
constexpr char kViceVersionSignature[] = "VICE Version\x1A";
constexpr size_t kViceVersionSignatureSize = 13;
constexpr uint64_t kViceVersionOffset = 37;
constexpr uint64_t kViceFirstModule = 58;
constexpr uint64_t kViceMinimumFile = 80;
constexpr uint64_t kModuleHeaderSize = 22;
constexpr size_t kModuleNameSize = 16;
constexpr size_t kMaxViceModules = 256;

// Frodo: a structure dump of one size.
constexpr uint64_t kFrodoSnapshotBytes = 69286;

uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

SnapshotFileJudgement refuse(std::string reason) { return {std::move(reason), 0}; }
SnapshotFileJudgement take(uint64_t bytes) { return {std::string(), bytes}; }

// Versions 1 to 3 have no chunks: their size is known from the header.
SnapshotFileJudgement judge_chunkless(uint32_t version, uint64_t size) {
    const uint64_t ram_end = kHeader + kRegisters + kRam;
    if (size < ram_end) return refuse("corrupt snapshot memory state");
    if (version == 1) {
        if (size > ram_end) {
            return refuse("a version-1 snapshot is " + std::to_string(ram_end) + " bytes, this file has " +
                          std::to_string(size));
        }
        return take(size);
    }
    const uint64_t fixed = version == 3 ? ram_end + kColorRam : ram_end;
    if (size < fixed) return refuse("corrupt snapshot color RAM state");
    const uint64_t rest = size - fixed;
    if (rest < kCiaBlocks) return refuse("corrupt legacy VIC snapshot state");
    for (uint64_t vic : kLegacyVicSizes) {
        if (rest == vic + kCiaBlocks) return take(size);
    }
    return refuse("unsupported legacy VIC snapshot state");
}

// The chunk table of a version-4 or -5 state, one header read at a time: a
// file that only looks like a state is refused at its first bad header,
// before anything of it is read whole. The state ends with "END0"; what
// follows is not read.
SnapshotFileJudgement judge_chunks(const std::string& path, uint32_t version, uint8_t backend, uint64_t size) {
    uint64_t at = snapshot_chunks_start(version, backend);
    for (size_t index = 0;; ++index) {
        std::vector<uint8_t> header;
        if (image_file_io::read_at(path, at, kChunkHeaderSize, header) != image_file_io::ReadResult::Ok) {
            return refuse("cannot be read");
        }
        if (header.size() < kChunkHeaderSize) {
            // The version-5 writer always ends with "END0"; version 4 may
            // stop after any chunk.
            if (version == 5) return refuse("snapshot file is truncated (no END0 chunk)");
            return take(size);
        }
        const char* tag = reinterpret_cast<const char*>(header.data());
        const uint32_t length = get_u32(header.data() + kTagSize);
        at += kChunkHeaderSize;
        const std::string refused = snapshot_chunk_refusal(tag, length, index, size - at);
        if (!refused.empty()) return refuse(refused);
        at += length;
        if (std::memcmp(tag, kEndTag, kTagSize) == 0) return take(at);
    }
}

SnapshotFileJudgement judge_own(const std::string& path, const std::vector<uint8_t>& head, uint64_t size) {
    const uint32_t version = get_u32(head.data() + 8);
    if (version < 1 || version > kNewestVersion) return refuse("unsupported snapshot version");
    if (version <= 3) return judge_chunkless(version, size);
    const uint8_t backend = head[12];
    if (version == 5 && backend > kLastBackend) return refuse("unsupported snapshot CPU backend");
    return judge_chunks(path, version, backend, size);
}

// A module name for a message: its printable characters.
std::string printable(const uint8_t* name) {
    std::string text;
    for (size_t i = 0; i < kModuleNameSize && name[i] != 0; ++i)
        text += name[i] >= 0x20 && name[i] < 0x7F ? char(name[i]) : '?';
    return text;
}

// The module table, each module's declared size held against what the
// file still has; the importer needs the processor and the memory.
SnapshotFileJudgement judge_vice(const std::string& path, uint64_t size) {
    std::vector<uint8_t> version;
    if (size < kViceMinimumFile ||
        image_file_io::read_at(path, kViceVersionOffset, kViceVersionSignatureSize, version) !=
            image_file_io::ReadResult::Ok ||
        version.size() < kViceVersionSignatureSize ||
        std::memcmp(version.data(), kViceVersionSignature, kViceVersionSignatureSize) != 0) {
        return refuse("corrupt VSF snapshot header");
    }
    bool cpu = false, memory = false;
    uint64_t at = kViceFirstModule;
    // A few bytes of padding may follow the last module, never a header's worth.
    for (size_t count = 0; size - at >= kModuleHeaderSize; ++count) {
        if (count == kMaxViceModules) {
            return refuse("VSF snapshot has more than " + std::to_string(kMaxViceModules) + " modules");
        }
        std::vector<uint8_t> header;
        if (image_file_io::read_at(path, at, kModuleHeaderSize, header) != image_file_io::ReadResult::Ok ||
            header.size() < kModuleHeaderSize) {
            return refuse("cannot be read");
        }
        const std::string name = printable(header.data());
        const uint32_t module_size = get_u32(header.data() + 18);
        if (module_size < kModuleHeaderSize) {
            return refuse("corrupt VSF snapshot module header at byte " + std::to_string(at));
        }
        if (module_size > size - at) {
            return refuse("VSF snapshot module " + name + " is " + std::to_string(module_size) +
                          " bytes, the file has " + std::to_string(size - at) + " left");
        }
        cpu = cpu || name == "MAINCPU";
        memory = memory || name == "C64MEM";
        at += module_size;
    }
    if (!cpu) return refuse("VSF snapshot has no MAINCPU module");
    if (!memory) return refuse("VSF snapshot has no C64MEM module");
    return take(size);
}

}  // namespace

std::string snapshot_chunk_refusal(const char* tag, uint32_t length, size_t index, uint64_t bytes_left) {
    for (size_t i = 0; i < kTagSize; ++i) {
        if (tag[i] < 0x20 || tag[i] > 0x7E) return "corrupt snapshot chunk header";
    }
    const std::string name(tag, kTagSize);
    if (index >= kMaxSnapshotChunks) {
        return "too many snapshot chunks (more than " + std::to_string(kMaxSnapshotChunks) + ")";
    }
    if (length == 0 && name != kEndTag) return "snapshot chunk " + name + " is empty";
    if (length > bytes_left) return "corrupt snapshot chunk payload";
    return {};
}

uint64_t snapshot_chunks_start(uint32_t version, uint8_t backend) {
    if (version != 4 && version != 5) return 0;
    const uint64_t start = kHeader + kRegisters + kFixedAfterRegisters;
    return version == 5 ? start + 1 + (backend == kLastBackend ? k65816Registers : 0) : start;
}

bool find_snapshot_chunk(const std::vector<uint8_t>& state, const char* tag, std::vector<uint8_t>& payload) {
    if (state.size() <= kHeader || std::memcmp(state.data(), kOwnMagic, 8) != 0) return false;
    uint64_t at = snapshot_chunks_start(get_u32(state.data() + 8), state[kHeader]);
    if (at == 0) return false;
    bool found = false;
    while (at <= state.size() && state.size() - at >= kChunkHeaderSize) {
        const uint8_t* header = state.data() + at;
        const uint64_t length = get_u32(header + kTagSize);
        at += kChunkHeaderSize;
        if (std::memcmp(header, kEndTag, kTagSize) == 0 || length > state.size() - at) break;
        if (std::memcmp(header, tag, kTagSize) == 0) {
            payload.assign(state.begin() + std::ptrdiff_t(at), state.begin() + std::ptrdiff_t(at + length));
            found = true;
        }
        at += length;
    }
    return found;
}

SnapshotFileJudgement judge_snapshot_file(const std::string& path) {
    const std::string refused = image_file_io::refusal(path, kMaxSnapshotFileBytes, "saved state");
    if (!refused.empty()) return refuse(refused);
    const uint64_t size = image_file_io::probe(path).size;
    // The first bytes tell the format; nothing more is read before it is judged.
    constexpr size_t kHead = kViceSnapshotSignatureSize;
    std::vector<uint8_t> head;
    if (image_file_io::read_up_to(path, kHead, head) != image_file_io::ReadResult::Ok) return refuse("cannot be read");
    if (head.size() < kHead) return refuse("snapshot file is too short");
    const auto starts_with = [&](const char* magic, size_t n) { return std::memcmp(head.data(), magic, n) == 0; };
    if (starts_with(kViceSnapshotSignature, kViceSnapshotSignatureSize)) return judge_vice(path, size);
    if (starts_with(kFrodoSnapshotSignature, kFrodoSnapshotSignatureSize)) {
        if (size != kFrodoSnapshotBytes) {
            return refuse("a Frodo snapshot is " + std::to_string(kFrodoSnapshotBytes) + " bytes, this file has " +
                          std::to_string(size));
        }
        return take(size);
    }
    if (starts_with(kOwnMagic, 8)) return judge_own(path, head, size);
    return refuse("unknown snapshot format");
}

std::string snapshot_file_refusal(const std::string& path) { return judge_snapshot_file(path).refusal; }
