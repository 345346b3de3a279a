// Runs one of the fixed machine workloads (bench/workloads.h) for a number of
// frames, for instruction counts that repeat on a shared machine:
//
//   valgrind --tool=callgrind --toggle-collect=profiled_frames
//            build/bench/vantrel_frame_profile busy-sound 100
//
// gives the instructions of 100 frames (scripts/frame-cost divides them by
// the emulated cycles for every workload). It prints the machine cycles of
// the measured frames, their speed as a multiple of real time (wall time:
// noisy, and meaningless under valgrind) and a hash of RAM and the picture,
// so two builds can be checked for the same result. A third argument `full`
// switches the shortcuts off (set_shortcuts), to see what they save;
// `nohistory` switches the rewind history off, to see what it costs.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/workloads.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"
#include "core/state/time_travel.h"

// Not inlined and with C linkage, so callgrind can collect exactly its frames.
extern "C" [[gnu::noinline]] void profiled_frames(vantrel::bench::WorkloadRig* rig, int frames) {
    for (int i = 0; i < frames; ++i) rig->run_frame();
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "idle";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 100;
    const std::string option = argc > 3 ? argv[3] : "";
    const bool full = option == "full";
    const bool no_history = option == "nohistory";
    const auto workload = vantrel::bench::workload_by_name(mode);
    if (!workload || frames <= 0 || (argc > 3 && !full && !no_history) || argc > 4) {
        std::fprintf(stderr, "usage: %s", argv[0]);
        const char* sep = " ";
        for (const auto& w : vantrel::bench::kWorkloads) {
            std::fprintf(stderr, "%s%s", sep, w.name);
            sep = "|";
        }
        std::fprintf(stderr, " [frames [full|nohistory]]\n");
        return 2;
    }
    // An empty folder: no ROM image is found, the soft KERNAL runs the machine.
    std::string folder = (std::filesystem::temp_directory_path() / "vantrel-profile-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;
    int status = 0;
    {
        auto rig = vantrel::bench::make_workload(*workload, VANTREL_ASM_DIR, folder, folder);
        if (!rig.machine) {
            std::fprintf(stderr, "%s: %s\n", mode.c_str(), rig.error.c_str());
            status = 1;
        } else {
            C64& m = *rig.machine;
            if (full) vantrel::bench::set_shortcuts(rig, false);
            if (no_history) m.time_travel->enabled = false;
            for (int i = 0; i < vantrel::bench::kWarmUpFrames; ++i) rig.run_frame();
            const uint64_t first = m.master_clock->cycle;
            const auto start = std::chrono::steady_clock::now();
            profiled_frames(&rig, frames);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const uint64_t cycles = m.master_clock->cycle - first;

            uint64_t h = 1469598103934665603ull;
            auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
            for (uint32_t a = 0; a < 0x10000; ++a) mix(m.memory->ram()[a]);
            // What the front end shows, for a shipped workload.
            const uint32_t* fb = rig.core ? rig.core->frameBuffer() : m.get_frame_buffer();
            const size_t pixels = size_t(m.get_frame_buffer_width()) * size_t(m.get_frame_buffer_height());
            for (size_t i = 0; i < pixels; ++i) {
                for (int k = 0; k < 4; ++k) mix(uint8_t(fb[i] >> (8 * k)));
            }
            // PAL: 50 frames a second.
            const double real_time = seconds > 0.0 ? double(frames) / 50.0 / seconds : 0.0;
            std::printf("%s: %d frames, cycles %llu, x_real_time %.1f, hash %016llx\n", mode.c_str(), frames,
                        static_cast<unsigned long long>(cycles), real_time, static_cast<unsigned long long>(h));
        }
    }
    std::filesystem::remove_all(folder);
    return status;
}
