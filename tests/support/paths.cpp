/*
 * Takes the test folders from build-time macros and wraps whole-file reads and writes. Failures
 * are reported through GoogleTest expectations, so a test keeps running after a bad file.
 */
#include "support/paths.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace vantrel::test {

std::string source_dir() { return VANTREL_SOURCE_DIR; }
std::string testdata_dir() { return VANTREL_TESTDATA_DIR; }
std::string asm_dir() { return VANTREL_ASM_DIR; }

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives the same empty vector as an empty file.
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const std::string& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, so no folder is made for it.
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<uint8_t> asm_program(const std::string& name) {
    auto bytes = read_file(asm_dir() + "/" + name + ".bin");
    // An empty .bin file counts as missing too.
    EXPECT_FALSE(bytes.empty()) << "assembled program missing: " << name;
    return bytes;
}

}  // namespace vantrel::test
