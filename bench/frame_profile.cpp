// Runs the machine benchmark's workloads for a fixed number of frames, for
// instruction counts that repeat on a shared machine:
//
//   valgrind --tool=callgrind --toggle-collect=profiled_frames
//            build/bench/vantrel_frame_profile busy 100
//
// gives the instructions of 100 frames of the busy machine (idle: the soft
// KERNAL at READY; busy: raster interrupt, 8 sprites; busy-sound: the same
// with the SID producing samples in warp). It prints the cycle count and a
// hash of RAM and the picture, so two builds can be checked for the same
// result.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"

// Not inlined and with C linkage, so callgrind can collect exactly its frames.
extern "C" [[gnu::noinline]] void profiled_frames(C64* m, int frames) {
    for (int i = 0; i < frames; ++i) m->run_frame();
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "idle";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 100;
    if (mode != "idle" && mode != "busy" && mode != "busy-sound") {
        std::fprintf(stderr, "usage: %s idle|busy|busy-sound [frames]\n", argv[0]);
        return 2;
    }
    // An empty ROM folder: the soft KERNAL runs the machine.
    std::string folder = (std::filesystem::temp_directory_path() / "vantrel-profile-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;
    Memory::set_rom_base_path(folder);
    C64::Options o;
    o.rom_profile = rom_profiles::SoftKernal;
    o.warp = true;
    auto m = std::make_unique<C64>(o);
    m->set_diagnostics_folder("");
    if (mode != "idle") {
        std::ifstream in(std::string(VANTREL_ASM_DIR) + "/machine_bench_busy.bin", std::ios::binary);
        const std::vector<uint8_t> prog((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (prog.empty()) {
            std::fprintf(stderr, "machine_bench_busy.bin not built\n");
            return 1;
        }
        m->set_warp_audio_enabled(mode == "busy-sound");
        std::copy(prog.begin(), prog.end(), m->memory->ram() + 0x0800);
        m->cpu->PC = 0x0800;
    }
    for (int i = 0; i < 50; ++i) m->run_frame();
    profiled_frames(m.get(), frames);

    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    for (uint32_t a = 0; a < 0x10000; ++a) mix(m->memory->ram()[a]);
    const uint32_t* fb = m->get_frame_buffer();
    const size_t pixels = size_t(m->get_frame_buffer_width()) * size_t(m->get_frame_buffer_height());
    for (size_t i = 0; i < pixels; ++i) {
        for (int k = 0; k < 4; ++k) mix(uint8_t(fb[i] >> (8 * k)));
    }
    std::printf("%s: %d frames, cycle %llu, hash %016llx\n", mode.c_str(), frames,
                static_cast<unsigned long long>(m->master_clock->cycle), static_cast<unsigned long long>(h));
    std::filesystem::remove_all(folder);
    return 0;
}
