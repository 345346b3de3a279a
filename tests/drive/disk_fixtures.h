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

// A disk whose directory chain runs through every sector but the header in
// one loop, each sector listing eight closed programs that start on the
// loop: more directory and longer files than a disk can hold.
inline D64Image every_sector_listed(Format format) {
    D64Image image = formatted(format);
    const uint8_t directory_track = format == Format::D81 ? 40 : 18;
    const uint8_t first_directory_sector = format == Format::D81 ? 3 : 1;
    std::vector<std::pair<uint8_t, uint8_t>> loop = {{directory_track, first_directory_sector}};
    for (uint8_t t = 1; t <= image.total_tracks(); ++t) {
        for (uint8_t s = 0; s < image.sectors_on_track(t); ++s) {
            if (t == directory_track && s <= first_directory_sector) continue;
            loop.emplace_back(t, s);
        }
    }
    for (size_t i = 0; i < loop.size(); ++i) {
        uint8_t* bytes = image.data.data() + image.sectorOffset(loop[i].first, loop[i].second);
        bytes[0] = loop[(i + 1) % loop.size()].first;
        bytes[1] = loop[(i + 1) % loop.size()].second;
        for (size_t e = 0; e < 8; ++e) {
            uint8_t* entry = bytes + 32 * e;
            entry[2] = 0x80 | D64Image::kFileTypePrg;
            entry[3] = loop[1].first;
            entry[4] = loop[1].second;
            const auto name = D64Image::asciiToPetsciiFilename("F" + std::to_string(8 * i + e));
            std::copy(name.begin(), name.end(), entry + 5);
        }
    }
    image.parseDirectory();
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
