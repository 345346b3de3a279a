// The platform core hands a whole frame to the front end by exchanging
// buffers with the VIC-II; whatever the host does between frames, the front
// end must see exactly the picture a copy of the chip's buffer gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "core/loader/loader.h"
#include "core/machine/master_clock.h"
#include "core/state/time_travel.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace {

using vantrel::bench::WorkloadRig;

struct Shown {
    std::vector<uint32_t> pixels;
    const uint32_t* buffer = nullptr;
};

Shown shown(const WorkloadRig& rig) {
    const auto dims = rig.core->getFrameDimensions();
    const uint32_t* p = rig.core->frameBuffer();
    return {std::vector<uint32_t>(p, p + size_t(dims.width) * size_t(dims.height)), p};
}

// One host tick without the time for a frame: the picture is handed over
// again with no frame run.
void tick_without_frame(WorkloadRig& rig) { rig.core->runFrameAtMost(1); }

TEST(PlatformFrameExchange, TheFrontEndSeesWhatACopyShows) {
    using Step = void (*)(WorkloadRig&);
    struct Case {
        const char* name;
        Step step;
    };
    // Each step is followed by a tick that runs no frame, then a frame.
    const Case cases[] = {
        {"a frame", [](WorkloadRig& rig) { rig.run_frame(); }},
        {"two frames in one tick",
         [](WorkloadRig& rig) {
             rig.clock->advance(2 * WorkloadRig::kPalFrameNs);
             rig.core->runFrameAtMost(2);
         }},
        // Rows of the next frame drawn before the hand-over: the frame is
        // not whole, and its new rows must still reach the front end.
        {"cycles into the next frame",
         [](WorkloadRig& rig) {
             for (int i = 0; i < 150 * 63; ++i) rig.machine->master_clock->step();
             tick_without_frame(rig);
         }},
        // A frame ends and rows of the next are drawn before the hand-over:
        // the buffer holds two frames, so it is not exchanged.
        {"cycles past a frame's end",
         [](WorkloadRig& rig) {
             for (int i = 0; i < 400 * 63; ++i) rig.machine->master_clock->step();
             tick_without_frame(rig);
         }},
        {"the processor jammed (no frame runs)",
         [](WorkloadRig& rig) {
             rig.machine->cpu_jammed = true;
             rig.run_frame();
             rig.machine->cpu_jammed = false;
         }},
        {"NTSC", [](WorkloadRig& rig) { rig.core->setVideoStandard(1); }},
        {"PAL again", [](WorkloadRig& rig) { rig.core->setVideoStandard(0); }},
        {"copies while the exchange is off",
         [](WorkloadRig& rig) {
             rig.core->set_frame_exchange(false);
             rig.run_frame();
             rig.core->set_frame_exchange(true);
         }},
    };

    vantrel::test::TempDir folder;
    WorkloadRig rigs[2];
    for (int i = 0; i < 2; ++i) {
        rigs[i] = vantrel::bench::make_workload(vantrel::bench::Workload::ShippedBusySound, vantrel::test::asm_dir(),
                                                folder.path(), folder.path());
        ASSERT_TRUE(rigs[i].core) << rigs[i].error;
        rigs[i].core->set_frame_exchange(i == 0);
        for (int f = 0; f < 20; ++f) rigs[i].run_frame();
    }
    int exchanges = 0;
    const uint32_t* last = shown(rigs[0]).buffer;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            for (int substep = 0; substep < 3; ++substep) {
                for (WorkloadRig& rig : rigs) {
                    if (substep == 0) c.step(rig);
                    if (substep == 1) tick_without_frame(rig);
                    if (substep == 2) rig.run_frame();
                }
                const Shown exchanged = shown(rigs[0]);
                const Shown copied = shown(rigs[1]);
                ASSERT_EQ(exchanged.pixels.size(), copied.pixels.size());
                EXPECT_TRUE(exchanged.pixels == copied.pixels) << "after substep " << substep;
                exchanges += exchanged.buffer != last;
                last = exchanged.buffer;
            }
        }
    }
    EXPECT_GT(exchanges, 10) << "whole frames are handed over by exchange";
}

// A BASIC program on the built-in KERNAL with the history on: every tenth
// frame a rewind point is taken, and the picture handed over is still the
// frame the chip drew. Row 49 is raster line 65, inside the first text row,
// which the program fills with reversed spaces.
TEST(PlatformFrameExchange, FramesWithARewindPointShowTheWholePicture) {
    vantrel::test::TempDir folder;
    WorkloadRig rig = vantrel::bench::make_workload(vantrel::bench::Workload::ShippedIdle, vantrel::test::asm_dir(),
                                                    folder.path(), folder.path());
    ASSERT_TRUE(rig.core) << rig.error;
    rig.machine->loader->queue_basic_command("10 FOR I=1024 TO 1143:POKE I,160:NEXT\n20 GOTO 20\nRUN\n");
    for (int f = 0; f < 90; ++f) rig.run_frame();
    constexpr int kRow = 49;
    constexpr int kColumn = 100;
    constexpr int kBorderRow = 10;
    for (int f = 91; f <= 120; ++f) {
        rig.run_frame();
        const Shown picture = shown(rig);
        const auto dims = rig.core->getFrameDimensions();
        const uint32_t text = picture.pixels[size_t(kRow - 1) * size_t(dims.width) + kColumn];
        EXPECT_EQ(picture.pixels[size_t(kRow) * size_t(dims.width) + kColumn], text) << "frame " << f;
        EXPECT_NE(text, picture.pixels[size_t(kBorderRow) * size_t(dims.width) + kColumn]) << "the row is filled";
    }
    EXPECT_GE(rig.machine->time_travel->history.size(), 3u);
}

}  // namespace
