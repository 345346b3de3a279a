#include "core/common/snapshot_file_check.h"

#include <cstring>
#include <vector>

#include "core/common/image_file_io.h"

namespace {

constexpr char kOwnMagic[] = "VANTREL1";
constexpr char kEndTag[] = "END0";
constexpr size_t kTagSize = 4;
constexpr size_t kChunkHeaderSize = 8;

// Where the chunks of a version-4 or -5 stream begin: the header, the
// registers (13 more for the 65816), RAM, colour RAM, the VIC-II block and
// both CIA blocks.
constexpr uint64_t kFixedAfterRegisters = 65536 + 1024 + 92 + 20 + 20;
constexpr uint64_t kVersion4Chunks = 12 + 7 + kFixedAfterRegisters;
constexpr uint64_t kVersion5Chunks = 12 + 1 + 7 + kFixedAfterRegisters;
constexpr uint64_t k65816Registers = 13;

uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The chunk table of the own format, one header read at a time: a file
// that only looks like a state is refused at its first bad header, before
// anything of it is read whole. Versions before 4 have no chunks, and a
// header the stream refuses anyway (version, backend) is left to it.
std::string chunk_table_refusal(const std::string& path, uint64_t size) {
    std::vector<uint8_t> head;
    if (image_file_io::read_up_to(path, 13, head) != image_file_io::ReadResult::Ok || head.size() < 13) return {};
    const uint32_t version = get_u32(head.data() + 8);
    if (version != 4 && version != 5) return {};
    uint64_t at = kVersion4Chunks;
    if (version == 5) {
        if (head[12] > 1) return {};
        at = kVersion5Chunks + (head[12] == 1 ? k65816Registers : 0);
    }
    for (size_t index = 0;; ++index) {
        std::vector<uint8_t> header;
        if (image_file_io::read_at(path, at, kChunkHeaderSize, header) != image_file_io::ReadResult::Ok) {
            return "cannot be read";
        }
        if (header.size() < kChunkHeaderSize) {
            // The version-5 writer always ends with "END0".
            return version == 5 ? "snapshot file is truncated (no END0 chunk)" : std::string();
        }
        const char* tag = reinterpret_cast<const char*>(header.data());
        const uint32_t length = get_u32(header.data() + kTagSize);
        at += kChunkHeaderSize;
        const std::string refused = snapshot_chunk_refusal(tag, length, index, size - at);
        if (!refused.empty()) return refused;
        if (std::memcmp(tag, kEndTag, kTagSize) == 0) return {};
        at += length;
    }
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

std::string snapshot_file_refusal(const std::string& path) {
    const std::string refused = image_file_io::refusal(path, kMaxSnapshotFileBytes, "saved state");
    if (!refused.empty()) return refused;
    // The magic is looked at before the file is read whole.
    constexpr size_t kHead = kViceSnapshotSignatureSize;
    std::vector<uint8_t> head;
    if (image_file_io::read_up_to(path, kHead, head) != image_file_io::ReadResult::Ok) return "cannot be read";
    if (head.size() < kHead) return "snapshot file is too short";
    const auto starts_with = [&](const char* magic, size_t size) { return std::memcmp(head.data(), magic, size) == 0; };
    if (starts_with(kOwnMagic, 8)) return chunk_table_refusal(path, image_file_io::probe(path).size);
    if (!starts_with(kViceSnapshotSignature, kViceSnapshotSignatureSize) &&
        !starts_with(kFrodoSnapshotSignature, kFrodoSnapshotSignatureSize)) {
        return "unknown snapshot format";
    }
    return {};
}
