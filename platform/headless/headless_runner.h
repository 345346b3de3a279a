#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/common/rom_profiles.h"

namespace vantrel::apple {
class IPlatformCore;
}

// vantrel-headless: runs the machine without a window, only through the
// emulator bridge, for users' automation and for end-to-end tests.
namespace vantrel::headless {

inline constexpr int kExitOk = 0;
inline constexpr int kExitStartFailed = 1;
inline constexpr int kExitUsage = 2;
// The largest REU the runner builds: 16 MB, the 24-bit address space of the
// unit's DMA controller.
inline constexpr int32_t kMaxReuKb = 16384;
// The most characters --type takes: the length of the loader's typed-text
// queue, several minutes of typing at one key every third frame.
inline constexpr size_t kMaxTypedChars = 4096;

struct Options {
    double seconds = 5.0;
    std::optional<int64_t> frames;
    bool warp = false;
    bool ntsc = false;
    bool simons_basic = false;  // the soft KERNAL powers on with Simons' BASIC
    std::string data_dir;
    std::optional<std::string> type_text;
    bool screen_text = false;
    std::string png_path;
    std::string wav_path;
    // Records the whole run's pictures and sound.
    std::string avi_path;
    // The rewind key pressed once, after this many frames of the run.
    std::optional<int64_t> rewind_at;
    // A RAM Expansion Unit (DMA type) of this many KB; 0 builds none.
    int32_t reu_kb = 0;
    // The ROM profile to power on under; none: the first available one.
    std::optional<rom_profiles::C64RomProfile> rom_profile;
    // A saved state loaded before the first frame, and whether it may run on
    // other ROMs than it names; a state saved after the last frame.
    std::string load_state_path;
    bool rom_fallback = false;
    std::string save_state_path;
    // Power on with the SuperCPU, its firmware found by the selector.
    bool supercpu = false;
    std::optional<std::string> supercpu_firmware;
    // Started as the machine starts a file by itself: power cycle, READY,
    // load and run.
    std::string file;
    // A disk put into drive 8 or a tape into the datasette, nothing started.
    std::string attach_path;
    bool help = false;
};

struct ParseResult {
    bool ok = false;
    Options options;
    std::string error;  // one line, without the program name
};

ParseResult parse_options(const std::vector<std::string>& args);

// "\n" written as the two characters backslash and n becomes a newline.
std::string expand_typed_text(const std::string& text);

// Frames still to run after `frames_run` frames that lasted `seconds_run`
// seconds: of the frame count, those not run; of the seconds, the whole
// frames of the present standard (NTSC or PAL) nearest to the time left.
int64_t frames_left(const Options& options, int64_t frames_run, double seconds_run, bool ntsc);
// The frames of a whole run on the standard it starts with.
int64_t frames_to_run(const Options& options);

std::string usage_text();

// Builds the platform core a run uses; tests replace it.
using CoreFactory = std::function<std::unique_ptr<vantrel::apple::IPlatformCore>(const Options&)>;

// The whole program: arguments without the program name; returns the exit status.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const CoreFactory& make_core);

}  // namespace vantrel::headless
