/*
 * Draws 128 bits from one process-wide 64-bit Mersenne Twister seeded once from random_device,
 * under a mutex because the static engine is shared by all threads, then sets the version and
 * variant bits and prints the 8-4-4-4-12 hex groups.
 */
#include "platform/common/uuid.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

namespace vantrel {

std::string makeUuid() {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    uint64_t hi, lo;
    {
        std::lock_guard<std::mutex> lock(mutex);
        hi = random();
        lo = random();
    }
    // Bits 12 to 15 of hi are the third group's first digit, always 4; lo's top two bits set to 10
    // make the fourth group start with 8, 9, A or B.
    hi = (hi & ~0xF000ull) | 0x4000ull;                              // version 4
    lo = (lo & ~(0xC000ull << 48)) | (0x8000ull << 48);              // RFC 4122 variant
    // 36 characters plus the terminator.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", unsigned(hi >> 32), unsigned(hi >> 16) & 0xFFFF,
                  unsigned(hi) & 0xFFFF, unsigned(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
    return text;
}

}  // namespace vantrel
