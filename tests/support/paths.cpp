#include "support/paths.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace vantrel::test {

std::string source_dir() { return VANTREL_SOURCE_DIR; }
std::string testdata_dir() { return VANTREL_TESTDATA_DIR; }
std::string asm_dir() { return VANTREL_ASM_DIR; }

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> asm_program(const std::string& name) {
    auto bytes = read_file(asm_dir() + "/" + name + ".bin");
    EXPECT_FALSE(bytes.empty()) << "assembled program missing: " << name;
    return bytes;
}

}  // namespace vantrel::test
