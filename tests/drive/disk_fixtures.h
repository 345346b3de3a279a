#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/drive/d64_image.h"
#include "core/drive/gcr.h"
#include "support/disk_builder.h"

namespace disktest {

using Format = D64Image::DiskFormat;

inline constexpr Format kAllFormats[] = {Format::D64, Format::D71, Format::D81, Format::D2M,
                                         Format::D4M, Format::Tracks77x27, Format::Tracks77x54,
                                         Format::Tracks100x160};

// A deterministic byte pattern per seed.
inline std::vector<uint8_t> pattern(uint32_t seed, size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

inline D64Image formatted(Format format, const std::string& name = "test disk", const std::string& id = "ab") {
    D64Image image;
    std::string error;
    EXPECT_TRUE(image.create_empty(format, name, id, &error)) << error;
    return image;
}

// Every sector of the image filled with its own pattern.
inline void fill_sectors(D64Image& image, uint32_t seed) {
    image.data = pattern(seed, image.data.size());
}

inline std::vector<uint8_t> sector_bytes(const D64Image& image, uint8_t track, uint8_t sector) {
    std::vector<uint8_t> bytes(256);
    EXPECT_TRUE(image.read_sector(track, sector, bytes.data())) << int(track) << "/" << int(sector);
    return bytes;
}

// The G64 builders live with the other disk builders.
using vantrel::test::encode_all;
using vantrel::test::g64_file;

}  // namespace disktest
