// ROM sets kept under their usual file names in the data folder's roms/
// folder can be chosen as profiles: the files are found by name and size
// where the catalogue does not know their contents.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::HeadlessRun;
using vantrel::test::ScratchDir;

namespace {

// A KERNAL that only loops at its reset address, so any set runs quietly.
std::vector<uint8_t> idle_kernal() {
    std::vector<uint8_t> kernal(8192, 0xEA);
    kernal[0] = 0x4C;  // JMP $E000
    kernal[1] = 0x00;
    kernal[2] = 0xE0;
    kernal[0x1FFC] = 0x00;
    kernal[0x1FFD] = 0xE0;
    return kernal;
}

}  // namespace

TEST(RomFiles, ReplacementSetsKeptUnderTheirNamesCanBeChosen) {
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, size_t>>>> sets = {
        {"st", {{"stock/kernal.bin", 0}}},
        {"dp", {{"dolphindos/sd_dd2_kernal_rom.bin", 0}, {"dolphindos/2dosa_c.bin", 32768}}},
        {"jd", {{"jiffydos/JiffyDOS_C64_Kernal_6.01.rom", 0}, {"jiffydos/JiffyDOS_1541_5.0.rom", 16384}}},
        {"mj",
         {{"macjiffydos/MaccJiffyDOS_C64_Kernal_6.01.rom", 0}, {"jiffydos/JiffyDOS_1541_5.0.rom", 16384}}},
    };
    for (const auto& [profile, files] : sets) {
        ScratchDir data;
        vantrel::test::write_file(data / "roms/stock/basic.bin", std::vector<uint8_t>(8192, 0x60));
        vantrel::test::write_file(data / "roms/stock/chargen.bin", std::vector<uint8_t>(4096, 0x18));
        for (const auto& [name, size] : files) {
            vantrel::test::write_file(data / ("roms/" + name),
                                      size == 0 ? idle_kernal() : std::vector<uint8_t>(size, 0xEA));
        }
        const HeadlessRun r = vantrel::test::run_headless({"--profile", profile, "--frames", "2"}, data);
        EXPECT_EQ(r.status, 0) << profile << ": " << r.err;
        EXPECT_TRUE(r.err.empty()) << profile << ": " << r.err;
    }
}
