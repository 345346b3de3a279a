// The headless runner with the SuperCPU: a made-up firmware found through
// VANTREL_SUPERCPU_ROM, the soft KERNAL's banner, and a BASIC program that
// calls 65816 routines at 20 MHz and 1 MHz.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/machine/memory.h"
#include "platform/headless/headless_runner.h"
#include "support/hostile_files.h"
#include "support/paths.h"
#include "support/supercpu_images.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::ScratchDir;

namespace {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// VANTREL_SUPERCPU_ROM for the life of the object.
class FirmwareVariable {
public:
    explicit FirmwareVariable(const std::string& path) { ::setenv("VANTREL_SUPERCPU_ROM", path.c_str(), 1); }
    ~FirmwareVariable() { ::unsetenv("VANTREL_SUPERCPU_ROM"); }
};

class HeadlessSuperCpu : public ::testing::Test {
protected:
    void SetUp() override {
        firmware_path_ = data_ / "scpu.bin";
        // The firmware is made from an empty ROM folder's soft KERNAL.
        Memory::set_rom_base_path(empty_roms_.path());
        vantrel::test::write_file(firmware_path_, vantrel::test::soft_kernal_supercpu_firmware(0x10000));
    }

    RunResult run(std::vector<std::string> args) {
        args.push_back("--data-dir");
        args.push_back(data_.path());
        std::ostringstream out, err;
        RunResult r;
        r.status = vantrel::headless::run(args, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    ScratchDir data_;
    ScratchDir empty_roms_;
    std::string firmware_path_;
};

// The number after a label on its own screen line ("FAST 1234"), or -1.
long number_after(const std::string& screen, const std::string& label) {
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(label, 0) == 0) return std::strtol(line.c_str() + label.size(), nullptr, 10);
    }
    return -1;
}

}  // namespace

// The banner, and a line typed at READY through the keyboard and the
// screen editor while the 65816 runs the idle loop.
TEST_F(HeadlessSuperCpu, PowersOnWithTheFirmwareAndTakesTypedLines) {
    FirmwareVariable variable(firmware_path_);
    const RunResult r = run({"--supercpu", "--warp", "--frames", "150", "--screen-text", "--type", "PRINT 6*7\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("WITH JIFFYDOS AND SUPERCPU"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PRINT 6*7\n 42\n"), std::string::npos) << r.out;
}

TEST_F(HeadlessSuperCpu, WithoutFirmwareTheRunnerStops) {
    FirmwareVariable variable(data_ / "missing.bin");
    const RunResult r = run({"--supercpu", "--frames", "1"});
    EXPECT_EQ(r.status, vantrel::headless::kExitStartFailed);
    EXPECT_EQ(r.err, "vantrel-headless: no SuperCPU firmware found\n");
    EXPECT_TRUE(r.out.empty());
}

// A pipe, a file larger than any firmware, and the same through the
// environment: refused unread, and the line says why.
TEST_F(HeadlessSuperCpu, AFirmwareFileThatCannotBeOneIsRefusedWithTheReason) {
    const std::string pipe = data_ / "pipe.bin";
    vantrel::test::make_fifo(pipe);
    const std::string huge = data_ / "huge.bin";
    vantrel::test::make_sparse(huge, vantrel::test::kTwoGigabytes);
    const std::string not_regular = "not a regular file (a pipe, device or socket)";
    const std::string too_large = "2147483648 bytes is larger than any SuperCPU firmware (at most 1048576 bytes)";
    EXPECT_EQ(run({"--supercpu-firmware", pipe, "--supercpu", "--frames", "1"}).err,
              "vantrel-headless: no SuperCPU firmware found: pipe.bin: " + not_regular + "\n");
    EXPECT_EQ(run({"--supercpu-firmware", huge, "--supercpu", "--frames", "1"}).err,
              "vantrel-headless: no SuperCPU firmware found: huge.bin: " + too_large + "\n");
    FirmwareVariable variable(pipe);
    const RunResult r = run({"--supercpu", "--frames", "1"});
    EXPECT_EQ(r.status, vantrel::headless::kExitStartFailed);
    EXPECT_EQ(r.err, "vantrel-headless: no SuperCPU firmware found: pipe.bin: " + not_regular + "\n");
}

TEST_F(HeadlessSuperCpu, TheSelectorNamesTheFirmwareFile) {
    const RunResult r = run({"--supercpu-firmware", firmware_path_, "--supercpu", "--warp", "--frames", "30",
                       "--screen-text"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("SUPERCPU"), std::string::npos) << r.out;
}

// BASIC pokes two 65816 routines to $1000 and calls them: the first works
// in native mode (a decimal 16-bit add, a long store to bank 2, block moves
// to bank 3 and back), the second counts loop passes between two raster
// lines, at 20 MHz, after $D07A (1 MHz) and after $D07B (20 MHz again).
TEST_F(HeadlessSuperCpu, BasicCallsNativeRoutinesAtBothSpeeds) {
    FirmwareVariable variable(firmware_path_);
    const std::vector<uint8_t> code = vantrel::test::asm_program("supercpu_routines");
    ASSERT_EQ(code.size(), 160u);
    std::ostringstream bas;
    bas << "10 FOR I=0 TO " << code.size() - 1 << ":READ B:POKE 4096+I,B:NEXT\n"
        << "20 SYS 4096:PRINT \"SUM\";PEEK(4352);PEEK(4353)\n"
        << "30 SYS 4224:PRINT \"FAST\";PEEK(4480)+256*PEEK(4481)\n"
        << "40 POKE 53370,0:SYS 4224:PRINT \"SLOW\";PEEK(4480)+256*PEEK(4481)\n"
        << "50 POKE 53371,0:SYS 4224:PRINT \"AGAIN\";PEEK(4480)+256*PEEK(4481)\n";
    for (size_t i = 0; i < code.size(); i += 16) {
        bas << 100 + i << " DATA ";
        for (size_t k = i; k < i + 16 && k < code.size(); ++k) bas << (k > i ? "," : "") << int(code[k]);
        bas << "\n";
    }
    const std::string program = data_ / "scpu.bas";
    std::ofstream(program) << bas.str();

    const RunResult r = run({"--supercpu", "--warp", "--seconds", "2", "--screen-text", program});
    ASSERT_EQ(r.status, 0) << r.err;
    // 1234 + 4321 = 5555 in BCD: $55 $55.
    EXPECT_NE(r.out.find("SUM 85  85"), std::string::npos) << r.out;
    const long fast = number_after(r.out, "FAST");
    const long slow = number_after(r.out, "SLOW");
    const long again = number_after(r.out, "AGAIN");
    ASSERT_GT(slow, 0) << r.out;
    EXPECT_GT(fast, 10 * slow) << r.out;
    EXPECT_GT(again, 10 * slow) << r.out;
}

// Firmware kept under its release name in the data folder's roms/ is found
// by the automatic search and by its version; at another size it is refused
// and the runner says why.
TEST_F(HeadlessSuperCpu, FirmwareUnderItsNameIsFoundByAutoAndByVersion) {
    const std::string named = data_ / "roms/supercpu/scpu-dos-2.04.bin";
    vantrel::test::write_file(named, vantrel::test::soft_kernal_supercpu_firmware(0x20000));
    for (const std::vector<std::string>& selector : {std::vector<std::string>{}, {"--supercpu-firmware", "2.04"}}) {
        std::vector<std::string> args = {"--supercpu", "--warp", "--frames", "60", "--screen-text"};
        args.insert(args.end(), selector.begin(), selector.end());
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("SUPERCPU"), std::string::npos) << r.out;
    }

    vantrel::test::write_file(named, std::vector<uint8_t>(1000, 0xEA));
    const RunResult r = run({"--supercpu", "--frames", "1"});
    EXPECT_EQ(r.status, vantrel::headless::kExitStartFailed);
    EXPECT_EQ(r.err, "vantrel-headless: no SuperCPU firmware found: " +
                         std::filesystem::absolute(named).lexically_normal().string() +
                         ": 1000 bytes is not the size of the SuperCPU firmware (131072 bytes)\n");
}

// A program's interrupt routine that leaves through the KERNAL's exits
// counts five interrupts under the 65816 as under the 6510.
TEST_F(HeadlessSuperCpu, AnInterruptRoutineChainedToTheKernalExitsCountsFive) {
    FirmwareVariable variable(firmware_path_);
    for (const uint16_t exit : {0xEA31, 0xEA7E}) {
        const std::string program = data_ / "irq.prg";
        vantrel::test::write_file(program, vantrel::test::irq_chain_program(exit));
        const RunResult r = run({"--supercpu", "--warp", "--frames", "200", "--screen-text", program});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("IRQS 5\n"), std::string::npos) << std::hex << exit << "\n" << r.out;
    }
}

// CHRIN waits at 20 MHz while the interrupt scans the typed keys in.
TEST_F(HeadlessSuperCpu, ALineReadThroughChrinGetsTheTypedText) {
    FirmwareVariable variable(firmware_path_);
    const std::string program = data_ / "echo.prg";
    vantrel::test::write_file(program, vantrel::test::asm_program("line_echo"));
    const RunResult r = run({"--supercpu", "--warp", "--frames", "250", "--screen-text", "--type", "FAST\\n", program});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("NAME? FAST\nHELLO FAST\n"), std::string::npos) << r.out;
}
