// A saved state resumes exactly: a machine loaded from it shows, frame for
// frame, what the machine that never saved shows; and loads that are refused
// leave a running machine as if they had never been tried.
#include <algorithm>

#include "support/paths.h"
#include "tests/state/snapshot_fixture.h"

using namespace snapshot_test;

namespace {

uint64_t picture_hash(const C64& m) {
    const uint32_t* fb = m.get_frame_buffer();
    const size_t pixels = size_t(m.get_frame_buffer_width()) * size_t(m.get_frame_buffer_height());
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < pixels; ++i) h = (h ^ fb[i]) * 1099511628211ull;
    return h;
}

class SnapshotResume : public SnapshotTest {
protected:
    static constexpr int kFirstSave = 200;
    static constexpr int kLastSave = 260;
    static constexpr int kLastFrame = 275;

    // A machine running resume_counter from its first instruction.
    std::unique_ptr<C64> make_counting() {
        auto m = make();
        const std::vector<uint8_t> prog = vantrel::test::asm_program("resume_counter");
        std::copy(prog.begin(), prog.end(), m->memory->ram() + 0x0800);
        m->cpu->PC = 0x0800;
        return m;
    }

    // The pictures of frames 1 to kLastFrame of a run that never saves.
    std::vector<uint64_t> unbroken_pictures() {
        auto m = make_counting();
        std::vector<uint64_t> pictures(kLastFrame + 1, 0);
        for (int f = 1; f <= kLastFrame; ++f) {
            m->run_frame();
            pictures[size_t(f)] = picture_hash(*m);
        }
        return pictures;
    }
};

}  // namespace

// Saved after every frame from 200 to 260, whatever cycle of an instruction
// the frame ended on, each state loaded into a fresh machine gives the same
// pictures as the run that never saved, up to frame 275; so does the run
// that saved.
TEST_F(SnapshotResume, AStateSavedAfterAnyFrameResumesLikeTheUnbrokenRun) {
    const std::vector<uint64_t> expected = unbroken_pictures();
    auto saving = make_counting();
    for (int f = 1; f < kFirstSave; ++f) saving->run_frame();
    for (int f = kFirstSave; f <= kLastSave; ++f) {
        saving->run_frame();
        ASSERT_EQ(picture_hash(*saving), expected[size_t(f)]) << "the saving run at frame " << f;
        const Bytes state = save(*saving);

        auto resumed = make();
        ASSERT_EQ(load(*resumed, state), "") << "saved after frame " << f;
        for (int g = f + 1; g <= kLastFrame; ++g) {
            resumed->run_frame();
            ASSERT_EQ(picture_hash(*resumed), expected[size_t(g)]) << "saved after frame " << f << ", frame " << g;
        }
    }
}

// Thirty state files that are refused after the fixed block was applied,
// one after each frame: the machine is put back each time and runs on as the
// undisturbed one does, and a state saved after a refusal is the one saved
// before it.
TEST_F(SnapshotResume, RefusedLoadsLeaveTheRunningMachineUndisturbed) {
    const std::vector<uint64_t> expected = unbroken_pictures();
    auto m = make_counting();
    for (int f = 1; f < kFirstSave; ++f) m->run_frame();

    Bytes cut = save(*make());
    cut.resize(kChunksOffset + 10);
    const std::string path = slots_.file("cut.csf");
    vantrel::test::write_file(path, cut);
    for (int f = kFirstSave; f < kFirstSave + 30; ++f) {
        m->run_frame();
        const Bytes before = save(*m);
        ASSERT_FALSE(Snapshot::load(m.get(), path, false));
        ASSERT_EQ(save(*m), before) << "after the refusal at frame " << f;
        ASSERT_EQ(picture_hash(*m), expected[size_t(f)]) << "frame " << f;
    }
    for (int f = kFirstSave + 30; f <= kLastFrame; ++f) {
        m->run_frame();
        ASSERT_EQ(picture_hash(*m), expected[size_t(f)]) << "frame " << f;
    }
}
