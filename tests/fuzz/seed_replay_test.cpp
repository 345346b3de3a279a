// Every fuzz target's seed corpus through its entry point, without a fuzzing
// engine: each seed must get the answer it was made for, so a crash once
// found stays mended and a seed that no longer reaches its reader shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

using vantrel::fuzz::Scratch;
using vantrel::fuzz::Seed;
using vantrel::fuzz::Target;

namespace {

std::vector<std::string> target_names() {
    std::vector<std::string> names;
    for (const Target& target : vantrel::fuzz::targets()) names.push_back(target.name);
    std::sort(names.begin(), names.end());
    return names;
}

const Target& target_named(const std::string& name) {
    for (const Target& target : vantrel::fuzz::targets()) {
        if (name == target.name) return target;
    }
    throw std::invalid_argument(name);
}

class SeedReplay : public testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(SeedReplay, EverySeedGetsItsAnswer) {
    const Target& target = target_named(GetParam());
    const std::vector<Seed> seeds = target.seeds();
    ASSERT_FALSE(seeds.empty());
    std::set<std::string> names;
    bool some_accepted = false;
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(seed.name);
        EXPECT_TRUE(names.insert(seed.name).second) << "two seeds share a name";
        EXPECT_EQ(target.run(seed.bytes.data(), seed.bytes.size()), seed.accepted);
        Scratch::instance().finish_run();
        some_accepted = some_accepted || seed.accepted;
    }
    EXPECT_TRUE(some_accepted) << "no seed reaches past the first check";
}

INSTANTIATE_TEST_SUITE_P(Targets, SeedReplay, testing::ValuesIn(target_names()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
