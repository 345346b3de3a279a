#include <cstdint>

#include "core/state/time_travel.h"
#include "machine/machine_fixture.h"

// The whole picture of a busy video program, frame after frame, as one hash.
// The values were taken from the straightforward drawing code; reworking the
// video chip for speed must give every pixel, collision and interrupt flag
// the same as before. They moved once, when the processor began to stop in
// the three cycles of BA before each badline and sprite fetch: the program's
// register writes land that many cycles later.

namespace machine_test {
namespace {

class VideoHashTest : public MachineTest {
protected:
    uint64_t run_mix(Vic::VideoStandard standard, int frames) {
        C64::Options o;
        o.video_standard = standard;
        auto m = make(o);
        load_program(*m, "machine_video_mix");
        // A rewind point runs the processor to an instruction boundary after
        // its frame, which moves the cycle count hashed below (the picture
        // and memory stay the same).
        m->time_travel->enabled = false;
        uint64_t h = 1469598103934665603ull;
        auto mix = [&h](uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                h ^= (v >> (8 * i)) & 0xFF;
                h *= 1099511628211ull;
            }
        };
        const size_t pixels = size_t(m->get_frame_buffer_width()) * size_t(m->get_frame_buffer_height());
        for (int f = 0; f < frames; ++f) {
            m->run_frame();
            const uint32_t* fb = m->get_frame_buffer();
            for (size_t i = 0; i < pixels; ++i) mix(fb[i]);
            mix(m->vic->irq_latch);
            mix(uint32_t(m->master_clock->cycle));
        }
        for (uint32_t a = 0x3000; a < 0x3200; ++a) mix(m->memory->ram()[a]);
        EXPECT_FALSE(m->cpu_jammed);
        return h;
    }
};

TEST_F(VideoHashTest, PalFramesKeepTheirHash) { EXPECT_EQ(run_mix(Vic::PAL, 40), 0x7f2673b6a7471eceull); }

TEST_F(VideoHashTest, NtscFramesKeepTheirHash) { EXPECT_EQ(run_mix(Vic::NTSC, 40), 0xd1f98bcd3ca22a4eull); }

}  // namespace
}  // namespace machine_test
