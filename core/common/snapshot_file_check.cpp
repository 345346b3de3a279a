#include "core/common/snapshot_file_check.h"

#include <cstring>
#include <vector>

#include "core/common/image_file_io.h"

std::string snapshot_file_refusal(const std::string& path) {
    const std::string refused = image_file_io::refusal(path, kMaxSnapshotFileBytes, "saved state");
    if (!refused.empty()) return refused;
    // The magic is looked at before the file is read whole.
    constexpr size_t kHead = kViceSnapshotSignatureSize;
    std::vector<uint8_t> head;
    if (image_file_io::read_up_to(path, kHead, head) != image_file_io::ReadResult::Ok) return "cannot be read";
    if (head.size() < kHead) return "snapshot file is too short";
    const auto starts_with = [&](const char* magic, size_t size) { return std::memcmp(head.data(), magic, size) == 0; };
    if (!starts_with("VANTREL1", 8) && !starts_with(kViceSnapshotSignature, kViceSnapshotSignatureSize) &&
        !starts_with(kFrodoSnapshotSignature, kFrodoSnapshotSignatureSize)) {
        return "unknown snapshot format";
    }
    return {};
}
