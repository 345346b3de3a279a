// Sector disk images (D64, D71, D81, D2M, D4M, X64 and the other sizes) read
// by their reader alone: the image, its listing, every file and the DOS's
// changes on a copy. The first byte picks the extension.
//
// A disk image is mostly zeros and its size is one of a few: the input
// gives the file's size and its blocks that are not blank, and the file is
// laid out from them. Inputs stay a few KB where whole images would be
// hundreds, so the fuzzer spends its time in the reader, not in copying
// image-sized inputs, and its mutations land on the bytes that matter.
#include <algorithm>

#include "fuzz/disk_reading.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vantrel::fuzz;

// Input after the selector byte: the file's size (3 bytes, low first), then
// blocks, each its number (2 bytes, low first) and up to 256 bytes of it.
// A number past the file's end wraps round.
constexpr size_t kBlockSize = 256;
constexpr size_t kSizeBytes = 3;
constexpr size_t kNumberBytes = 2;
// One byte more than the largest image (100 tracks of 160 sectors): larger
// files are all refused alike.
constexpr size_t kLargestFile = 4096000 + 1;

bool run(const uint8_t* data, size_t size) {
    const Selected in = select_first_byte(data, size);
    size_t file_size = 0;
    for (size_t i = 0; i < kSizeBytes && i < in.size; ++i) file_size |= size_t(in.data[i]) << (8 * i);
    file_size = std::min(file_size, kLargestFile);
    // Kept from input to input: an image-sized buffer allocated afresh
    // costs more than reading most images.
    static std::vector<uint8_t> file;
    file.assign(file_size, 0);
    const size_t blocks = (file_size + kBlockSize - 1) / kBlockSize;
    for (size_t at = kSizeBytes; blocks > 0 && at + kNumberBytes <= in.size;) {
        const size_t number = (in.data[at] | size_t(in.data[at + 1]) << 8) % blocks;
        at += kNumberBytes;
        const size_t offset = number * kBlockSize;
        const size_t length = std::min({kBlockSize, in.size - at, file_size - offset});
        std::copy_n(in.data + at, length, file.begin() + ptrdiff_t(offset));
        at += kBlockSize;
    }
    return read_disk_image(Scratch::instance().input(sector_disk_name(in.selector), file));
}

// A seed's file as the input above: its size and the blocks holding anything.
std::vector<uint8_t> as_blocks(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < kSizeBytes; ++i) out.push_back(uint8_t(file.size() >> (8 * i)));
    for (size_t offset = 0; offset < file.size(); offset += kBlockSize) {
        const auto begin = file.begin() + ptrdiff_t(offset);
        const auto end = file.begin() + ptrdiff_t(std::min(offset + kBlockSize, file.size()));
        if (std::all_of(begin, end, [](uint8_t b) { return b == 0; })) continue;
        const size_t number = offset / kBlockSize;
        out.push_back(uint8_t(number));
        out.push_back(uint8_t(number >> 8));
        out.insert(out.end(), begin, end);
    }
    return out;
}

std::vector<Seed> seeds() {
    std::vector<Seed> seeds = sector_disk_seeds();
    for (Seed& seed : seeds) {
        if (seed.bytes.empty()) continue;
        const Selected in = select_first_byte(seed.bytes.data(), seed.bytes.size());
        seed.bytes = with_selector(in.selector, as_blocks({in.data, in.data + in.size}));
    }
    return seeds;
}

}  // namespace

VANTREL_FUZZ_TARGET(disk_image, run, seeds);
