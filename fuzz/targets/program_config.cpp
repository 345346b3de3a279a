// Per-program configuration files: the JSON file of a program read as the
// library reads it before starting the program, then written back with the
// program's settings as a settings change does, keeping the file's other
// steps and members (on a copy in out/, so the input stays as it was).
#include <filesystem>
#include <fstream>

#include "app/app_log.h"
#include "app/cfg_manager.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vantrel::fuzz;
using vantrel::app::CFGManager;
namespace fs = std::filesystem;

constexpr const char* kProgram = "/games/Giana Sisters.d64";

bool run(const uint8_t* data, size_t size) {
    // Unreadable files are reported on standard output; the fuzzer needs none of it.
    vantrel::app::set_ui_log_sink([](const std::string&) {});
    const Scratch& scratch = Scratch::instance();
    const CFGManager reader(scratch.work());
    fs::create_directories(fs::path(reader.configPath(kProgram)).parent_path());
    const std::string name = fs::path(reader.configPath(kProgram)).lexically_relative(scratch.work()).string();
    Scratch::instance().input(name, data, size);
    const std::optional<CFGManager::Config> config = reader.loadConfig(kProgram);

    const CFGManager writer(scratch.out());
    fs::create_directories(fs::path(writer.configPath(kProgram)).parent_path());
    std::ofstream(writer.configPath(kProgram), std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                       std::streamsize(size));
    CFGManager::Config changed = config.value_or(CFGManager::Config{});
    changed.warpMode = !changed.warpMode;
    writer.saveConfig(changed, kProgram);
    if (writer.loadConfig(kProgram) != changed) {
        std::fprintf(stderr, "vantrel-fuzz: saved settings do not read back\n");
        std::abort();
    }
    return config.has_value();
}

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<Seed> seeds() {
    return {
        {"all-steps", text(CFGManager::Config{}.toJSON().dump(2))},
        {"other-spellings-and-steps",
         text(R"({"version":"1.0","steps":[{"type":"control_port","port":1,"mapping":"Mouse"},)"
              R"({"type":"WARP","enabled":true},{"type":"romConfig","kernal":"jd"},)"
              R"({"type":"autoInput","text":"RUN\n"}],"extra":{"kept":[1,2,3]}})")},
        {"wrong-member-types", text(R"({"steps":[{"type":"controlPort","port":"2","mapping":7},{"type":5}]})")},
        {"steps-not-objects", text(R"({"steps":[1,"warp",null]})")},
        {"not-an-object", text("[1,2,3]"), false},
        {"not-json", text("{\"steps\": [ {\"type\": \"warp\""), false},
        {"empty", {}, false},
    };
}

}  // namespace

VANTREL_FUZZ_TARGET(program_config, run, seeds);
