#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A fuzz target hands arbitrary bytes to one reader of outside files through
// the entry point the program itself uses (a file on disk opened by its path,
// a stream given to a state loader, a reply given to a catalogue client). It
// returns whether the reader took the input; any crash, leak, hang or stray
// file is the fault the fuzzer looks for.
//
// Each target also names its seed corpus, built by the tests' own fixture
// builders: valid files of every variant (accepted) and the malformed cases
// their readers refuse. The unit tests replay every seed through the target
// and hold each to its expected answer; scripts/fuzz writes them out as the
// corpus the fuzzer starts from.
namespace vantrel::fuzz {

struct Seed {
    std::string name;
    std::vector<uint8_t> bytes;
    bool accepted = true;
};

using RunFunction = bool (*)(const uint8_t* data, size_t size);
using SeedsFunction = std::vector<Seed> (*)();

struct Target {
    const char* name;
    RunFunction run;
    SeedsFunction seeds;
};

// Every target linked into the program, in no fixed order.
std::vector<Target>& targets();

struct TargetRegistration {
    explicit TargetRegistration(const Target& target) { targets().push_back(target); }
};

}  // namespace vantrel::fuzz

#define VANTREL_FUZZ_TARGET(name, run, seeds) \
    static const ::vantrel::fuzz::TargetRegistration vantrel_fuzz_target_##name({#name, run, seeds})
