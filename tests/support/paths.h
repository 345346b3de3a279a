#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// Root of the source tree.
std::string source_dir();
// Outside test data, read in place (never written).
std::string testdata_dir();
// Folder holding the assembled tests/asm programs (<name>.bin).
std::string asm_dir();
// Bytes of an assembled test program; fails the current test when missing.
std::vector<uint8_t> asm_program(const std::string& name);
// Whole file as bytes; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);
// The same as text.
std::string read_text(const std::string& path);
// Writes bytes to a file, making its folders; fails the current test when it cannot.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace vantrel::test
