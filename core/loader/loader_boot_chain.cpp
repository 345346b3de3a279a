// Boot programs of raw GCR disks: sector chains read from the decoded track
// data when the directory does not list the program or cannot be used.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/gcr_sector_index.h"
#include "core/loader/loader_kernal_load.h"

namespace {

using Sector = std::array<uint8_t, D64Image::kSectorSize>;

constexpr int kMaxTrack = GcrSectorIndex::kMaxTracks;
constexpr int kMaxSector = GcrSectorIndex::kMaxSectors - 1;
// Data starts after the link in every sector, and after the load address as
// well in the first.
constexpr size_t kFirstDataByte = 4;
constexpr size_t kLaterDataByte = 2;

bool is_boot_chain_request(const std::string& request) {
    return request.empty() || request == "*" || request == "*,1";
}

// One sector of the chain: from the decoded track data where the index has
// it; a track the scan located by its headers but without this sector ends
// the chain; else from the sector image.
bool fetch_sector(const Drive15xx& drive, uint8_t track, uint8_t sector, Sector& out) {
    const GcrSectorIndex* index = drive.sector_index.get();
    if (track != 0 && index != nullptr) {
        if (const uint8_t* bytes = index->sector_data(track, sector)) {
            std::copy_n(bytes, out.size(), out.begin());
            return true;
        }
        if (track <= kMaxTrack && index->tracks[track].track_kind == GcrSectorIndex::kScanned) return false;
    }
    return drive.d64 != nullptr && drive.d64->read_sector(track, sector, out.data());
}

bool preconditions_hold(const Drive15xx& drive, const std::string& request, bool require_empty_directory) {
    if (!is_boot_chain_request(request) || !drive.disk_mounted || drive.d64 == nullptr) return false;
    if (drive.sector_index == nullptr || drive.sector_index->sector_count == 0) return false;
    return !require_empty_directory || drive.d64->entries.empty();
}

// Tries each (track, sector) once, in the order asked.
class ChainSearch {
public:
    explicit ChainSearch(const Drive15xx& drive) : drive_(drive), tried_(size_t(kMaxTrack + 1) * 256) {}

    bool tried(uint8_t track, uint8_t sector) const { return tried_[size_t(track) << 8 | sector]; }

    std::optional<std::vector<uint8_t>> attempt(uint8_t track, uint8_t sector) {
        tried_[size_t(track) << 8 | sector] = true;
        return loader_read_raw_boot_chain(drive_, track, sector);
    }

    // The track's sectors in the order the scan met them, each present one
    // not yet tried; `any_tried` tells whether one was.
    std::optional<std::vector<uint8_t>> listed_sectors(int track, bool* any_tried = nullptr) {
        const GcrSectorIndex::Track& entry = drive_.sector_index->tracks[size_t(track)];
        for (size_t i = 0; i < entry.order_count; ++i) {
            const uint8_t sector = entry.order[i];
            if (sector > kMaxSector || !entry.present[sector] || tried(uint8_t(track), sector)) continue;
            if (any_tried != nullptr) *any_tried = true;
            if (auto chain = attempt(uint8_t(track), sector)) return chain;
        }
        return std::nullopt;
    }

    // Track 1's listed sectors; when none of them could be tried, every
    // sector number of the track in order. Listed sectors that were tried
    // and failed mean the track holds no boot chain.
    std::optional<std::vector<uint8_t>> track1() {
        bool any_tried = false;
        if (auto chain = listed_sectors(1, &any_tried)) return chain;
        if (any_tried) return std::nullopt;
        for (int sector = 0; sector <= kMaxSector; ++sector) {
            if (auto chain = attempt(1, uint8_t(sector))) return chain;
        }
        return std::nullopt;
    }

private:
    const Drive15xx& drive_;
    std::vector<bool> tried_;
};

}  // namespace

std::optional<std::vector<uint8_t>> loader_read_raw_boot_chain(const Drive15xx& drive, uint8_t track, uint8_t sector) {
    if (!drive.disk_mounted) return std::nullopt;
    Sector block{};
    if (!fetch_sector(drive, track, sector, block) || block[3] == 0) return std::nullopt;
    std::vector<uint8_t> program{block[2], block[3]};
    std::vector<bool> visited(size_t(256) * 256);
    size_t data_start = kFirstDataByte;
    for (;;) {
        const size_t key = size_t(track) << 8 | sector;
        if (visited[key]) return std::nullopt;
        visited[key] = true;
        if (block[0] == 0) {
            // Byte 1 of the last sector is the index of its last byte in use.
            const size_t last = block[1];
            if (last >= data_start) program.insert(program.end(), block.begin() + data_start, block.begin() + last + 1);
            break;
        }
        program.insert(program.end(), block.begin() + data_start, block.end());
        track = block[0];
        sector = block[1];
        if (!fetch_sector(drive, track, sector, block)) return std::nullopt;
        data_start = kLaterDataByte;
    }
    if (program.size() <= 2) return std::nullopt;
    return program;
}

std::optional<std::vector<uint8_t>> loader_resolve_raw_track1_boot_chain_request(const Drive15xx& drive,
                                                                                 const std::string& request,
                                                                                 bool require_empty_directory) {
    if (!preconditions_hold(drive, request, require_empty_directory)) return std::nullopt;
    ChainSearch search(drive);
    return search.track1();
}

std::optional<std::vector<uint8_t>> loader_resolve_raw_boot_chain_request(const Drive15xx& drive,
                                                                          const std::string& request,
                                                                          bool require_empty_directory) {
    if (!preconditions_hold(drive, request, require_empty_directory)) return std::nullopt;
    ChainSearch search(drive);
    if (auto chain = search.track1()) return chain;
    for (int track = 1; track <= kMaxTrack; ++track) {
        if (auto chain = search.listed_sectors(track)) return chain;
    }
    return std::nullopt;
}
