/*
 * Gives the headless runner a factory that copies the data folder, REU size, Simons' BASIC switch
 * and ROM profile from the parsed options into PlatformOptions and builds an ApplePlatformCore
 * from them; no other option reaches the core here.
 */
#include "platform/apple/platform_core.h"
#include "platform/headless/headless_runner.h"

namespace vantrel::headless {

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return run(args, out, err, [](const Options& options) -> std::unique_ptr<vantrel::apple::IPlatformCore> {
        vantrel::apple::PlatformOptions platform;
        platform.data_dir = options.data_dir;
        platform.reu_size_kb = options.reu_kb;
        platform.simons_basic = options.simons_basic;
        platform.rom_profile = options.rom_profile;
        return std::make_unique<vantrel::apple::ApplePlatformCore>(std::move(platform));
    });
}

}  // namespace vantrel::headless
