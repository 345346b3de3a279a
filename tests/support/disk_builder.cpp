#include "support/disk_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/softkernal/basic/basic_program.h"
#include "support/paths.h"

namespace vantrel::test {

namespace {

// A single-quoted shell word.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

const char* cc1541_type(uint8_t type) {
    static const char* kNames[] = {"DEL", "SEQ", "PRG", "USR", "REL"};
    return type < 5 ? kNames[type] : "PRG";
}

}  // namespace

std::vector<uint8_t> program_file(uint16_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes(data.size() + 2);
    bytes[0] = uint8_t(address);
    bytes[1] = uint8_t(address >> 8);
    std::copy(data.begin(), data.end(), bytes.begin() + 2);
    return bytes;
}

std::vector<uint8_t> basic_program_file(const std::string& line) {
    return vantrel::softkernal::serialize_basic_program({{10, line}}, 0x0801);
}

std::string write_disk(const std::string& path, const std::string& disk_name, const std::vector<DiskFile>& files,
                       D64Image::DiskFormat format) {
    D64Image image;
    std::string error;
    EXPECT_TRUE(image.create_empty(format, disk_name, "ab", &error)) << error;
    for (const DiskFile& file : files) {
        EXPECT_TRUE(image.save_prg_file(file.name, file.data, &error, file.type)) << file.name << ": " << error;
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(image.save_to_file(path, &error)) << error;
    return path;
}

bool cc1541_installed() { return std::system("command -v cc1541 >/dev/null 2>&1") == 0; }

std::string write_cc1541_disk(const std::string& path, const std::string& disk_name,
                              const std::vector<DiskFile>& files) {
    const std::filesystem::path parts = std::filesystem::path(path).string() + ".files";
    std::error_code ec;
    std::filesystem::remove(path, ec);  // the tool adds to an image it finds
    std::filesystem::create_directories(parts);
    std::string command = "cc1541 -q -n " + quoted(disk_name) + " -i ab";
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string part = (parts / std::to_string(i)).string();
        write_file(part, files[i].data);
        command += std::string(" -T ") + cc1541_type(files[i].type) + " -f " + quoted(files[i].name) + " -w " + quoted(part);
    }
    command += " " + quoted(path) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::remove_all(parts, ec);
    return path;
}

}  // namespace vantrel::test
