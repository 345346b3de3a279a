#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/chips/video_filter.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/common/asset_roots.h"
#include "core/state/av_recorder.h"
#include "core/state/time_travel.h"
#include "platform/apple/platform_core.h"
#include "support/avi_reader.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::apple;
using vantrel::test::AviFile;
using vantrel::test::ManualClock;
using vantrel::test::ScopedEnv;
using vantrel::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

struct Rig {
    explicit Rig(bool ntsc = false, bool initialize = true) {
        PlatformOptions options;
        options.data_dir = dir.path();
        options.resources_dir = dir / "no-resources";
        options.clock = &clock;
        core = std::make_unique<ApplePlatformCore>(std::move(options));
        if (!initialize) return;
        CoreConfig config;
        config.video_standard = ntsc ? 1 : 0;
        EXPECT_TRUE(core->initialize(config));
        core->runFrame();  // the first call only takes the time
    }
    // One display tick a frame period after the last.
    void tick(std::vector<float>* sound = nullptr, int frames = 882) {
        clock.advance_ms(20.0);
        core->runFrame();
        if (!sound) return;
        std::vector<float> block(size_t(frames) * 2);
        const int n = core->getAudioSamples(block.data(), frames);
        sound->insert(sound->end(), block.begin(), block.begin() + n * core->getAudioChannels());
    }
    const uint32_t* frame() const { return core->frameBuffer(); }

    ScratchDir dir;
    ManualClock clock;
    std::unique_ptr<ApplePlatformCore> core;
};

}  // namespace

TEST(PlatformRecording, EveryPictureShownAndEverySoundBlockTaken) {
    Rig rig;
    const std::string path = rig.dir / "run.avi";
    ASSERT_TRUE(rig.core->startAVRecording(path));
    EXPECT_TRUE(rig.core->isAVRecording());
    std::vector<float> sound;
    for (int i = 0; i < 3; ++i) rig.tick(&sound);
    rig.core->runFrame();  // no time owed: no frame, but a picture all the same
    const std::vector<uint32_t> last(rig.frame(), rig.frame() + 384 * 272);
    ASSERT_TRUE(rig.core->stopAVRecording());
    EXPECT_FALSE(rig.core->isAVRecording());
    EXPECT_FALSE(rig.core->stopAVRecording()) << "nothing left to stop";

    const AviFile avi(path);
    EXPECT_EQ(avi.u32(32), 20000u);  // PAL, 50 pictures a second
    EXPECT_EQ(avi.u32(64), 384u);
    EXPECT_EQ(avi.u32(68), 272u);
    EXPECT_EQ(avi.u32(300), 44100u);
    EXPECT_EQ(avi.count("00db"), 4u);
    EXPECT_EQ(avi.picture(3), last);
    ASSERT_EQ(sound.size(), 3u * 882u);
    const std::vector<int16_t> samples = avi.samples();
    ASSERT_EQ(samples.size(), sound.size());
    for (size_t i = 0; i < sound.size(); ++i) ASSERT_EQ(samples[i], AvRecorder::to_pcm(sound[i])) << i;
}

TEST(PlatformRecording, StereoIsRecordedAsTheMeanOfBothSides) {
    Rig rig;
    C64& c64 = *rig.core->machine();
    c64.set_stereo_output(true);
    c64.memory->write_byte(0xD418, 0x0F);
    c64.memory->write_byte(0xD401, 0x30);
    c64.memory->write_byte(0xD406, 0xF0);
    c64.memory->write_byte(0xD404, 0x21);
    ASSERT_EQ(rig.core->getAudioChannels(), 2);
    const std::string path = rig.dir / "stereo.avi";
    ASSERT_TRUE(rig.core->startAVRecording(path));
    std::vector<float> sound;
    for (int i = 0; i < 3; ++i) rig.tick(&sound);
    ASSERT_TRUE(rig.core->stopAVRecording());
    const std::vector<int16_t> samples = AviFile(path).samples();
    ASSERT_EQ(samples.size() * 2, sound.size());
    bool heard = false;
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], AvRecorder::to_pcm(0.5f * (sound[2 * i] + sound[2 * i + 1]))) << i;
        heard = heard || samples[i] != 0;
    }
    EXPECT_TRUE(heard);
}

TEST(PlatformRecording, NtscRecordsSixtyPicturesASecondAndRefusals) {
    Rig ntsc(true);
    EXPECT_FALSE(ntsc.core->startAVRecording(""));
    EXPECT_FALSE(ntsc.core->startAVRecording(ntsc.dir / "no/such/folder/x.avi"));
    EXPECT_FALSE(ntsc.core->isAVRecording());
    ASSERT_TRUE(ntsc.core->startAVRecording(ntsc.dir / "a.avi"));
    ntsc.tick();
    // A second start ends the first recording, which stays a whole file.
    ASSERT_TRUE(ntsc.core->startAVRecording(ntsc.dir / "b.avi"));
    ntsc.core->setVideoStandard(0);  // a picture of another size is dropped
    ntsc.tick();
    ASSERT_TRUE(ntsc.core->stopAVRecording());
    const AviFile a(ntsc.dir / "a.avi");
    EXPECT_EQ(a.u32(32), 16666u);
    EXPECT_EQ(a.u32(68), 248u);
    EXPECT_EQ(a.count("00db"), 1u);
    EXPECT_EQ(AviFile(ntsc.dir / "b.avi").count("00db"), 0u);
}

TEST(PlatformRecording, TheCompositeFilterFollowsTheEnvironment) {
    for (bool ntsc : {false, true}) {
        ScopedEnv on("VANTREL_CRT_FILTER", "1");
        Rig rig(ntsc);
        ASSERT_TRUE(rig.core->crtFilterEnabled());
        rig.tick();
        const C64& c64 = *rig.core->machine();
        std::vector<uint32_t> expected;
        VideoFilter::apply_composite(c64.get_frame_buffer(), 384, c64.get_frame_buffer_height(), ntsc, expected);
        ASSERT_EQ(expected.size(), 384u * size_t(c64.get_frame_buffer_height()));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rig.frame())) << "ntsc " << ntsc;
    }
    for (const char* off : {"0", ""}) {
        CoreConfig config;
        config.crt_filter = true;
        ScopedEnv env("VANTREL_CRT_FILTER", off);
        Rig rig(false, false);
        rig.core->initialize(config);
        EXPECT_FALSE(rig.core->crtFilterEnabled()) << "'" << off << "' switches it off";
    }
}

TEST(PlatformRecording, RewindNeedsTheMachine) {
    Rig idle(false, false);
    EXPECT_FALSE(idle.core->triggerTimeTravelRewind());
    EXPECT_FALSE(idle.core->triggerTimeTravelForward());
    EXPECT_FALSE(idle.core->startAnimatedTimeTravel(0, false));
    idle.core->stepTimeTravelDelta(-1.0f);
    EXPECT_FALSE(idle.core->isTimeTravelAnimating());

    Rig rig;
    EXPECT_TRUE(rig.core->triggerTimeTravelRewind()) << "asked, though there is nothing to go back to";
    EXPECT_FALSE(rig.core->isTimeTravelAnimating());
    for (int i = 0; i < 40; ++i) rig.tick();
    TimeTravelManager& tt = *rig.core->machine()->time_travel;
    ASSERT_EQ(tt.history.size(), 4u);
    EXPECT_FALSE(rig.core->triggerTimeTravelForward()) << "at the newest point";
    rig.core->stepTimeTravelDelta(-2.0f);
    EXPECT_EQ(tt.current_position, 1u);
    EXPECT_TRUE(rig.core->triggerTimeTravelForward());
    EXPECT_EQ(tt.current_position, 2u);
    EXPECT_TRUE(rig.core->startAnimatedTimeTravel(0, true));
    EXPECT_TRUE(rig.core->isTimeTravelAnimating());
    EXPECT_TRUE(tt.pause_on_completion);
}

// The history's memory budget: 64 MB until set, with or without a machine;
// a smaller one drops the oldest points at once, and 0 changes nothing.
TEST(PlatformRecording, TheHistoryBudgetIsASetting) {
    Rig idle(false, false);
    EXPECT_EQ(idle.core->timeTravelMemoryBudget(), uint64_t(64) << 20);
    idle.core->setTimeTravelMemoryBudget(1);

    Rig rig;
    EXPECT_EQ(rig.core->timeTravelMemoryBudget(), uint64_t(64) << 20);
    for (int i = 0; i < 40; ++i) rig.tick();
    TimeTravelManager& tt = *rig.core->machine()->time_travel;
    ASSERT_EQ(tt.history.size(), 4u);
    rig.core->setTimeTravelMemoryBudget(0);
    EXPECT_EQ(tt.history.size(), 4u);
    rig.core->setTimeTravelMemoryBudget(1);
    EXPECT_EQ(rig.core->timeTravelMemoryBudget(), 1u);
    EXPECT_EQ(tt.history.size(), 1u) << "the newest point stays";
}

TEST(PlatformRecording, ConfigurationEnvelopeUnderTheFirstAssetRoot) {
    Rig rig;
    const std::string cfg = AssetRoots::instance().roots().front() + "cfg/";
    ASSERT_TRUE(rig.core->saveConfiguration(""));
    EXPECT_EQ(vantrel::test::read_file(cfg + "default.cfg").size(), 63u);
    ASSERT_TRUE(rig.core->saveConfiguration("../../Game"));
    EXPECT_TRUE(fs::is_regular_file(cfg + "Game.cfg"));
    ASSERT_TRUE(rig.core->saveConfiguration("/"));
    EXPECT_TRUE(fs::is_regular_file(cfg + "default.cfg"));
}
