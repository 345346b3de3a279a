// The headless runner with a true drive: a drive ROM of our own in the data
// folder's roms/ runs the 1541 in lockstep with the machine; with a D64 in
// the drive it reads a sector through the job queue and a header off the
// spinning disk and hands both over CLK and DATA to a program on the
// machine, which prints them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "core/drive/gcr.h"
#include "platform/headless/headless_runner.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::ScratchDir;

namespace {

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::vector<uint8_t> from_hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

// The ROM is found as roms/1541.bin alone, at start-up and again when the
// disk goes in, whether the disk is attached and the host program loaded by
// hand or the disk is given as FILE and started by the machine.
TEST(HeadlessTrueDrive, TheDrivesRomHandsWhatItReadToAProgramOnTheMachine) {
    ScratchDir dir;
    const std::string data = dir / "data";
    vantrel::test::write_file(data + "/roms/1541.bin", vantrel::test::asm_program("drive1541_test"));

    D64Image disk;
    std::string error;
    ASSERT_TRUE(disk.create_empty(D64Image::DiskFormat::D64, "TRUE DRIVE", "TD", &error)) << error;
    ASSERT_TRUE(disk.save_prg_file("HOST", vantrel::test::asm_program("true_drive_host"), &error)) << error;
    const std::string disk_path = dir / "disk.d64";
    ASSERT_TRUE(disk.save_to_file(disk_path, &error)) << error;

    std::vector<uint8_t> first_entries(9, 0);
    first_entries[0] = 1;  // the job's result
    std::vector<uint8_t> sector(256);
    ASSERT_TRUE(disk.read_sector(18, 1, sector.data()));
    std::copy(sector.begin(), sector.begin() + 8, first_entries.begin() + 1);
    gcr::TrackData track;
    ASSERT_TRUE(gcr::EncodeTrack(disk, 18, &track, nullptr));

    // The host program comes off the disk through the KERNAL's LOAD, which
    // leaves the drive's own program running.
    const std::vector<std::vector<std::string>> starts = {
        {"--attach", disk_path, "--type", "LOAD\"HOST\",8,1\nSYS49152\n"},
        {disk_path},
    };
    for (const std::vector<std::string>& start : starts) {
        std::vector<std::string> args = {"--warp", "--seconds", "4", "--screen-text", "--data-dir", data};
        args.insert(args.end(), start.begin(), start.end());
        std::ostringstream out, err;
        ASSERT_EQ(vantrel::headless::run(args, out, err), 0) << err.str();

        std::vector<std::string> lines;
        std::istringstream text(out.str());
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 25u) << out.str();
        EXPECT_EQ(lines[10], hex(first_entries)) << out.str();
        ASSERT_EQ(lines[11].size(), 16u) << out.str();
        const std::vector<uint8_t> header = from_hex(lines[11]);
        EXPECT_EQ(header[0], 0x52);
        EXPECT_NE(std::search(track.begin(), track.end(), header.begin(), header.end()), track.end())
            << "a header of track 18, as the head read it: " << lines[11];
    }
}
