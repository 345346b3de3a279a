// The fuzzing engine's entry for one target: each fuzz_<name> program links
// this file with exactly one target. With VANTREL_FUZZ_WRITE_SEEDS=DIR set
// the program writes the target's seed corpus into DIR and ends instead.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

using namespace vantrel::fuzz;

namespace {

int write_seeds(const Target& target, const std::string& folder) {
    int written = 0;
    for (const Seed& seed : target.seeds()) {
        std::ofstream out(folder + "/" + seed.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()), std::streamsize(seed.bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), seed.name.c_str());
            return 1;
        }
        ++written;
    }
    std::printf("%s: %d seeds\n", target.name, written);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (targets().size() != 1) {
        std::fprintf(stderr, "a fuzz program links exactly one target, not %zu\n", targets().size());
        std::exit(1);
    }
    if (const char* folder = std::getenv("VANTREL_FUZZ_WRITE_SEEDS")) std::exit(write_seeds(targets().front(), folder));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    targets().front().run(data, size);
    Scratch::instance().finish_run();
    return 0;
}
