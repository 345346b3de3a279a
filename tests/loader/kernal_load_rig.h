#pragma once

// The loader's machine with a high-level drive, set up for KERNAL LOADs: the
// file parameters in zero page as SETNAM and SETLFS leave them, the trap
// called directly, and disks whose directory entries a test rewrites.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/drive/d64_image.h"
#include "core/drive/gcr_sector_index.h"
#include "loader/loader_disk_rig.h"

namespace loadertest {

using Bytes = std::vector<uint8_t>;

class KernalLoadMachine : public LoaderDiskMachine {
protected:
    static constexpr uint16_t kNameAddress = 0xCF00;

    // The KERNAL's file parameters for a LOAD of `name`.
    void set_file(const std::string& name, uint8_t device = 8, uint8_t secondary = 1, uint16_t registers = 0) {
        for (size_t i = 0; i < name.size(); ++i) ram()[kNameAddress + i] = uint8_t(name[i]);
        ram()[0xB7] = uint8_t(name.size());
        ram()[0xBB] = uint8_t(kNameAddress);
        ram()[0xBC] = uint8_t(kNameAddress >> 8);
        ram()[0xB9] = secondary;
        ram()[0xBA] = device;
        machine->cpu->x(uint8_t(registers));
        machine->cpu->y(uint8_t(registers >> 8));
    }
    int trap(const std::string& name, uint8_t device = 8, uint8_t secondary = 1, uint16_t registers = 0) {
        set_file(name, device, secondary, registers);
        return loader().handle_kernal_load();
    }

    bool holds(uint16_t address, const Bytes& data) {
        for (size_t i = 0; i < data.size(); ++i) {
            if (ram()[uint16_t(address + i)] != data[i]) return false;
        }
        return true;
    }
    std::string last_status() { return statuses.empty() ? std::string() : statuses.back().text; }

    // A disk built from the files, then changed by `patch` before it is written.
    template <typename Patch>
    std::string patched_disk(const std::string& name, const std::vector<DiskFile>& files, Patch patch) {
        const std::string path = disk(name, files);
        D64Image image;
        std::string error;
        EXPECT_TRUE(image.loadFromFile(path, &error)) << error;
        patch(image);
        EXPECT_TRUE(image.save_to_file(path, &error)) << error;
        return path;
    }

    // A raw disk's decoded sectors, given to the drive as its sector index.
    GcrSectorIndex& sector_index() {
        if (!drive.sector_index) drive.sector_index = std::make_unique<GcrSectorIndex>();
        return *drive.sector_index;
    }
    void put_decoded_sector(int track, int sector, const Bytes& bytes) {
        GcrSectorIndex::Track& t = sector_index().tracks[size_t(track)];
        t.present[size_t(sector)] = true;
        std::copy(bytes.begin(), bytes.end(), t.data[size_t(sector)].begin());
        t.order[t.order_count++] = uint8_t(sector);
        ++sector_index().sector_count;
    }
};

// Rewrites directory entry `index` of the first directory sector.
inline void patch_entry(D64Image& image, size_t index, std::optional<uint8_t> type,
                        std::optional<std::pair<uint8_t, uint8_t>> first_block = std::nullopt) {
    uint8_t* entry = image.data.data() + image.sectorOffset(18, 1) + 32 * index;
    if (type) entry[2] = *type;
    if (first_block) {
        entry[3] = first_block->first;
        entry[4] = first_block->second;
    }
    image.parseDirectory();
}

// Hides a boot file in the directory chain, as some disks do: 18/1 links to
// 18/4, a directory sector that lists nothing and holds a file loading at
// $0800 (its bytes 2-3), and entry `index` starts there.
inline void hide_file_in_directory_chain(D64Image& image, size_t index) {
    uint8_t* first = image.data.data() + image.sectorOffset(18, 1);
    first[0] = 18;
    first[1] = 4;
    uint8_t* hidden = image.data.data() + image.sectorOffset(18, 4);
    std::fill(hidden, hidden + 256, uint8_t(0xEA));
    hidden[0] = 0;
    hidden[1] = 0xFF;
    for (size_t entry = 0; entry < 8; ++entry) hidden[2 + 32 * entry] = 0;  // type bytes: nothing listed
    hidden[3] = 0x08;
    patch_entry(image, index, std::nullopt, std::pair<uint8_t, uint8_t>{18, 4});
}

// A chain's last sector: no next track, byte 1 the index of its last byte.
inline Bytes last_sector(const Bytes& body) {
    Bytes sector(256, 0);
    sector[1] = uint8_t(body.size() + 1);
    std::copy(body.begin(), body.end(), sector.begin() + 2);
    return sector;
}

}  // namespace loadertest
