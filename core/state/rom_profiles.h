#pragma once

#include <cstdint>

namespace rom_profiles {

// The eight ROM sets the machine can boot.
enum C64RomProfile : int32_t {
    StockKernal = 0,
    OpenROMs = 1,
    DolphinDOS = 2,
    JiffyDOS = 3,
    MaccJiffyDOS = 4,
    SoftKernal = 5,
    SuperCPU = 6,
    C64DirectToTV = 7,
};

using RomImageId = int32_t;

}  // namespace rom_profiles
