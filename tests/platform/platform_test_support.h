#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/apple/frame_pacer.h"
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

}  // namespace vantrel::test
