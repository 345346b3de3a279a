#pragma once

// The soft KERNAL on a whole machine with the high-level drive and a disk
// attached through the loader: KERNAL calls made as a JSR leaves the stack,
// statements handed to the executor, lines typed at the READY prompt, and
// the disk read back from its file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "core/softkernal/basic/basic_runtime.h"
#include "core/softkernal/soft_kernal_calls.h"
#include "core/softkernal/soft_runtime_state.h"
#include "loader/kernal_load_rig.h"

namespace softtest {

class SoftDiskMachine : public loadertest::KernalLoadMachine {
protected:
    static constexpr uint16_t kCaller = 0xC100;  // the JSR to a call stands here

    Cpu& cpu() { return *machine->cpu; }
    SoftRuntimeState& state() { return runtime_state(memory()); }

    // A JSR to the entry from kCaller, as the processor leaves the stack;
    // the machine's loader unless another (or none) is given.
    SoftKernalDispatchResult call(uint16_t entry) { return call_with(entry, &loader()); }
    SoftKernalDispatchResult call_with(uint16_t entry, Loader* with) {
        ram()[kCaller] = 0x20;
        ram()[kCaller + 1] = uint8_t(entry);
        ram()[kCaller + 2] = uint8_t(entry >> 8);
        cpu().SP = 0xF0;
        ram()[0x01F1] = uint8_t(kCaller + 2);
        ram()[0x01F2] = uint8_t((kCaller + 2) >> 8);
        return dispatch_softkernal_call(entry, cpu(), memory(), with);
    }

    std::string screen() { return machine->get_screen_text(); }
    bool on_screen(const std::string& text) { return screen().find(text) != std::string::npos; }

    // One statement or direct-mode line through the executor.
    vantrel::softkernal::SoftKernalBasicResult basic(const std::string& line) {
        return vantrel::softkernal::execute_softkernal_basic_command(memory(), machine->cpu.get(), &loader(), line);
    }

    // Types a line and runs frames until the screen shows `wanted`.
    bool type_until(const std::string& line, const std::string& wanted, int frames = 300) {
        EXPECT_TRUE(loader().queue_basic_command(line + "\n"));
        for (int i = 0; i < frames; ++i) {
            machine->run_frame();
            if (on_screen(wanted)) return true;
        }
        return false;
    }

    // Types a line and runs frames until all of it has been taken and
    // carried out.
    void type(const std::string& line) {
        ASSERT_TRUE(loader().queue_basic_command(line + "\n"));
        for (int i = 0; i < 300; ++i) {
            machine->run_frame();
            if (loader().pending_typed_text() == 0 && ram()[0xC6] == 0 && !state().direct_running &&
                !state().program_running) {
                return;
            }
        }
        FAIL() << "still busy: " << screen();
    }

    // The attached disk as its file now holds it.
    D64Image disk_file() {
        D64Image image;
        std::string error;
        EXPECT_TRUE(image.loadFromFile(disk_path, &error)) << error;
        return image;
    }
    // The bytes of the named file on that disk, empty when it is not there;
    // its type (the low three bits of its type byte) in `type`.
    std::vector<uint8_t> file_on_disk(const std::string& name, uint8_t* type = nullptr) {
        const D64Image image = disk_file();
        for (const auto& entry : image.entries) {
            if (entry.name == name && type != nullptr) *type = entry.type & 0x07;
        }
        return image.loadFileData(name).value_or(std::vector<uint8_t>{});
    }

    bool attach_disk(const std::string& path) {
        disk_path = path;
        return attach(path);
    }

    std::string disk_path;
};

}  // namespace softtest
