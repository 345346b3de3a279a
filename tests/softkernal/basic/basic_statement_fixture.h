#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/basic/basic_runtime.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::test {

// A soft-KERNAL machine memory booted to READY with no ROM files, driven
// through the BASIC entry points the input poll uses.
class BasicMachine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        saved_rom_path_ = Memory::rom_base_path();
        rom_dir_ = std::filesystem::temp_directory_path() / ("vantrel_basic_roms_" + std::to_string(::getpid()));
        std::filesystem::create_directories(rom_dir_);
        Memory::set_rom_base_path(rom_dir_.string());
    }
    static void TearDownTestSuite() {
        Memory::set_rom_base_path(saved_rom_path_);
        std::error_code ignored;
        std::filesystem::remove_all(rom_dir_, ignored);
    }

    void SetUp() override { boot(); }

    void boot(bool simons = false) {
        memory_ = std::make_unique<Memory>(false, false, false, false, rom_profiles::SoftKernal);
        SoftKernalRuntime::cold_start(*memory_, simons, false);
    }

    Memory& memory() { return *memory_; }
    SoftRuntimeState& state() { return runtime_state(*memory_); }

    // Typed text; "\n" is RETURN.
    bool type(const std::string& text) {
        return vantrel::softkernal::append_basic_input_text(nullptr, *memory_, nullptr, text);
    }
    vantrel::softkernal::SoftKernalBasicResult run(uint32_t statements) {
        return vantrel::softkernal::run_basic_statements_chunk(*memory_, nullptr, nullptr, statements);
    }
    vantrel::softkernal::SoftKernalBasicResult command(const std::string& line) {
        return vantrel::softkernal::execute_softkernal_basic_command(*memory_, nullptr, nullptr, line);
    }
    // One statement as a running program carries it out (GET and DEF refuse
    // a typed line).
    vantrel::softkernal::SoftKernalBasicResult in_program(const std::string& statement) {
        state().program_running = true;
        const auto result = command(statement);
        state().program_running = false;
        return result;
    }

    std::string screen() { return vantrel::softkernal::screen_text(*memory_); }
    std::string row(int r) {
        std::string line = screen().substr(size_t(r) * 41, 40);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    }
    // The rows from `first` on, trailing blanks removed, up to the last
    // non-empty one.
    std::vector<std::string> rows_from(int first) {
        std::vector<std::string> rows;
        for (int r = first; r < 25; ++r) rows.push_back(row(r));
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }
    bool has_row(const std::string& text) {
        for (int r = 0; r < 25; ++r) {
            if (row(r) == text) return true;
        }
        return false;
    }
    // The rows the program leaves below RUN.
    std::vector<std::string> run_program(const vantrel::softkernal::BasicProgramText& lines) {
        state().program_lines = lines;
        vantrel::softkernal::mirror_basic_program_to_ram(*memory_);
        SoftScreenEditor::clear_screen(*memory_);
        type("RUN\n");
        finish_program();
        EXPECT_FALSE(state().program_running);
        return rows_from(1);
    }
    // The rows a typed line leaves below itself (with the program it started).
    std::vector<std::string> typed(const std::string& line) {
        SoftScreenEditor::clear_screen(*memory_);
        type(line + "\n");
        finish_program();
        return rows_from(1);
    }
    void finish_program() {
        for (int chunk = 0; chunk < 200 && state().program_running; ++chunk) run(100);
    }
    int cursor_row() { return memory_->read_byte_no_io(0xD6); }
    // The row the next typed line starts on.
    int input_row() { return cursor_row(); }

    std::unique_ptr<Memory> memory_;

private:
    static inline std::string saved_rom_path_;
    static inline std::filesystem::path rom_dir_;
};

}  // namespace vantrel::test
