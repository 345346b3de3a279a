// The fuzz programs' scratch folder: after every input it must notice an
// input that was written to, cut or replaced, and files left where none
// belong, and abort so the fuzzer keeps the input as a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

using vantrel::fuzz::Scratch;

namespace {

void overwrite(const std::string& path, const std::string& bytes, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

struct Tamper {
    const char* name;
    std::function<void(const std::string& input)> act;
    const char* report;
};

}  // namespace

TEST(FuzzScratchDeathTest, ChangedInputsAndStrayFilesAbort) {
    const std::vector<uint8_t> bytes = {'d', 'i', 's', 'k'};
    const Tamper cases[] = {
        {"same bytes written again", [](const std::string& p) { overwrite(p, "disk", 0); }, "was changed"},
        {"cut short", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 2), 0); }, "was changed"},
        {"grown", [](const std::string& p) { overwrite(p, "!", O_APPEND); }, "was changed"},
        {"replaced by a copy",
         [](const std::string& p) {
             overwrite(p + ".new", "disk", O_CREAT);
             ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
         },
         "was changed"},
        {"removed", [](const std::string& p) { ::unlink(p.c_str()); }, "was changed"},
        {"a file beside it", [](const std::string& p) { overwrite(p + ".bak", "x", O_CREAT); }, "stray file"},
    };
    // Made here, so each aborted child works in this folder and what it
    // left can be cleared.
    Scratch& scratch = Scratch::instance();
    for (const Tamper& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                c.act(scratch.input("disk.d64", bytes));
                scratch.finish_run();
            },
            c.report);
        for (const auto& entry : std::filesystem::directory_iterator(scratch.work())) {
            std::filesystem::remove_all(entry.path());
        }
    }
    // Read and left alone: the check passes and the folder is emptied.
    const std::string path = scratch.input("disk.d64", bytes);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    scratch.finish_run();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}
