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

// What is wrong with a D64's file system, found without the image's own
// validation: every chain readable and no block in two of them, each closed
// entry's block count its chain's length (with a relative file's side
// sectors), and the BAM (bits and counts) marking exactly the header, the
// directory and the closed files' blocks. Empty for a sound disk.
inline std::string d64_inconsistency(const D64Image& image) {
    if (image.format != Format::D64) return "not a D64";
    std::vector<std::vector<bool>> owned(36);
    for (int t = 1; t <= 35; ++t) owned[size_t(t)].assign(gcr::sectors_per_track(t), false);
    auto at = [&](int t, int s) -> std::string {
        return std::to_string(t) + "/" + std::to_string(s);
    };
    // Marks a chain's blocks; its length goes to `blocks`.
    auto claim = [&](int t, int s, const std::string& owner, size_t* blocks) -> std::string {
        size_t count = 0;
        while (t != 0) {
            if (t > 35 || s >= gcr::sectors_per_track(t)) return owner + " leaves the disk at " + at(t, s);
            if (owned[size_t(t)][size_t(s)]) return owner + " crosses a used block at " + at(t, s);
            owned[size_t(t)][size_t(s)] = true;
            ++count;
            const uint8_t* block = image.data.data() + image.sectorOffset(uint8_t(t), uint8_t(s));
            t = block[0];
            s = block[1];
        }
        if (blocks) *blocks = count;
        return {};
    };
    owned[18][0] = true;
    if (std::string problem = claim(18, 1, "the directory", nullptr); !problem.empty()) return problem;
    for (int ds = 1; ds < 19; ++ds) {
        if (!owned[18][size_t(ds)]) continue;
        const uint8_t* directory = image.data.data() + image.sectorOffset(18, uint8_t(ds));
        for (int e = 0; e < 8; ++e) {
            const uint8_t* entry = directory + 32 * e;
            if (!(entry[2] & 0x80)) continue;
            const std::string owner = "entry " + at(18, ds) + "#" + std::to_string(e);
            size_t blocks = 0;
            if (std::string problem = claim(entry[3], entry[4], owner, &blocks); !problem.empty()) return problem;
            if ((entry[2] & 0x07) == D64Image::kFileTypeRel && entry[21] != 0) {
                size_t side_sectors = 0;
                if (std::string problem = claim(entry[21], entry[22], owner + "'s side sectors", &side_sectors);
                    !problem.empty()) {
                    return problem;
                }
                blocks += side_sectors;
            }
            if (blocks != size_t(entry[30] | entry[31] << 8)) return owner + " lists a wrong block count";
        }
    }
    const uint8_t* bam = image.data.data() + image.sectorOffset(18, 0);
    for (int t = 1; t <= 35; ++t) {
        int free_count = 0;
        for (int s = 0; s < gcr::sectors_per_track(t); ++s) {
            const bool free = bam[4 * t + 1 + s / 8] >> (s % 8) & 1;
            if (free == owned[size_t(t)][size_t(s)]) return "the BAM is wrong at " + at(t, s);
            free_count += free;
        }
        if (bam[4 * t] != free_count) return "the BAM's count of track " + std::to_string(t) + " is wrong";
    }
    return {};
}

// The G64 builders live with the other disk builders.
using vantrel::test::encode_all;
using vantrel::test::g64_file;

}  // namespace disktest
