#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/apple/frame_pacer.h"
#include "platform/apple/image_audio_files.h"
#include "platform/apple/platform_core.h"
#include "platform/headless/headless_runner.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantrel::test {

// A fresh folder under the test temp dir, removed again at the end.
class ScratchDir : public TempDir {
public:
    std::string operator/(const std::string& name) const { return file(name); }

    void write(const std::string& name, const std::string& bytes = "x") const {
        const std::filesystem::path p = std::filesystem::path(path()) / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
};

// What a run of the headless runner printed, its output also as lines.
struct HeadlessRun {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> lines;
};

// The whole runner over the real machine, with `data` as its documents root;
// `make_core`, when given, builds its platform core.
inline HeadlessRun run_headless(std::vector<std::string> args, const ScratchDir& data,
                                const vantrel::headless::CoreFactory& make_core = nullptr) {
    args.push_back("--data-dir");
    args.push_back(data.path());
    std::ostringstream out, err;
    HeadlessRun r;
    r.status = make_core ? vantrel::headless::run(args, out, err, make_core) : vantrel::headless::run(args, out, err);
    r.out = out.str();
    r.err = err.str();
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
    return r;
}

// A PNG's pixels as 0xAARRGGBB, rows of `width`; fails the test when it
// cannot be read or has another size, and is then empty.
inline std::vector<uint32_t> png_pixels(const std::string& path, int width = 384, int height = 272) {
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    std::string error;
    EXPECT_TRUE(vantrel::apple::read_png_rgba(path, pixels, w, h, &error)) << error;
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    if (w != width || h != height) pixels.clear();
    return pixels;
}

// A clock the test moves by hand; each read can also advance it (the cost of
// the work between two reads).
class ManualClock final : public vantrel::apple::MonotonicClock {
public:
    int64_t now_ns() override {
        const int64_t t = now;
        now += step_per_read_ns;
        return t;
    }
    void advance_ms(double ms) { now += static_cast<int64_t>(ms * 1e6); }
    int64_t now = 5'000'000'000;
    int64_t step_per_read_ns = 0;
};

// Options of a platform core whose documents root is `dir`, with no shipped
// resources, paced by `clock`.
inline vantrel::apple::PlatformOptions scratch_platform_options(const ScratchDir& dir, ManualClock& clock) {
    vantrel::apple::PlatformOptions options;
    options.data_dir = dir.path();
    options.resources_dir = dir / "no-resources";
    options.clock = &clock;
    return options;
}

// The real platform core over a scratch documents root; `before` runs once
// the folder exists, before start-up.
struct PlatformCoreRig {
    explicit PlatformCoreRig(bool initialize = true, const std::function<void(ScratchDir&)>& before = nullptr)
        : core(std::make_unique<vantrel::apple::ApplePlatformCore>(scratch_platform_options(dir, clock))) {
        if (before) before(dir);
        if (initialize) {
            EXPECT_TRUE(core->initialize(vantrel::apple::CoreConfig{}));
        }
    }
    // Emulated frames without the clock moving (in warp one a call).
    void run_frames(int n) {
        for (int i = 0; i < n; ++i) core->runFrameAtMost(1);
    }
    C64& machine() { return *core->machine(); }

    ScratchDir dir;
    ManualClock clock;
    std::unique_ptr<vantrel::apple::ApplePlatformCore> core;
};

inline std::string open_rom_folder() { return testdata_dir() + "/openroms"; }

// The open ROM set's release file names, linked into a data folder so that
// nothing of it is copied; a core started over that folder boots the set.
inline void link_open_roms(const ScratchDir& data) {
    std::filesystem::create_directories(data / "roms/open");
    for (const char* name : {"kernal_generic.rom", "basic_generic.rom", "chargen_openroms.rom"})
        std::filesystem::create_symlink(open_rom_folder() + "/" + name, data / (std::string("roms/open/") + name));
}

#define REQUIRE_OPEN_ROMS()                                                                         \
    do {                                                                                            \
        if (!std::filesystem::is_directory(vantrel::test::open_rom_folder()))                      \
            GTEST_SKIP() << "the open ROM set is not in " << vantrel::test::open_rom_folder();     \
    } while (0)

// A program file for $C000 whose code sets the border white and returns
// with RTS: LDA #1, STA $D020, RTS.
inline std::vector<uint8_t> white_border_program() { return {0x00, 0xC0, 0xA9, 0x01, 0x8D, 0x20, 0xD0, 0x60}; }

// The colour of the border's top left corner in a PNG the runner wrote.
inline uint32_t border_pixel(const std::string& png) {
    const std::vector<uint32_t> pixels = png_pixels(png);
    return pixels.empty() ? 0 : pixels[2 * 384 + 2];
}

inline constexpr uint32_t kWhitePixel = 0xFFFFFFFF;

// The interrupt-chain program with its routine's JMP $EA31 pointed at `exit`.
inline std::vector<uint8_t> irq_chain_program(uint16_t exit) {
    std::vector<uint8_t> bytes = asm_program("irq_chain");
    const uint8_t jump[] = {0x4C, 0x31, 0xEA};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(jump), std::end(jump));
    EXPECT_NE(at, bytes.end());
    if (at != bytes.end()) {
        at[1] = uint8_t(exit);
        at[2] = uint8_t(exit >> 8);
    }
    return bytes;
}

}  // namespace vantrel::test
