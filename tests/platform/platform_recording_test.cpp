#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/chips/video_filter.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/common/asset_roots.h"
#include "core/common/machine_timing.h"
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
    // A tick, then the host's pull of a block of `block` sample frames; what
    // the frame made (879.8 samples a PAL frame, the rest of the block is
    // silence) is kept in `heard`.
    void tick_and_hear(std::vector<float>& heard, int block = 2048) {
        tick();
        ++frames_heard;
        const double per_frame = machine_timing::samples_per_frame(false, 44100);
        const size_t share = size_t(frames_heard * per_frame) - size_t((frames_heard - 1) * per_frame);
        const size_t channels = size_t(core->getAudioChannels());
        std::vector<float> samples(size_t(block) * channels, 1.0f);
        ASSERT_EQ(core->getAudioSamples(samples.data(), block), block);
        heard.insert(heard.end(), samples.begin(), samples.begin() + std::ptrdiff_t(share * channels));
        EXPECT_TRUE(std::all_of(samples.begin() + std::ptrdiff_t(share * channels), samples.end(),
                                [](float s) { return s == 0.0f; }));
    }

    ScratchDir dir;
    ManualClock clock;
    std::unique_ptr<ApplePlatformCore> core;
    int frames_heard = 0;
};

}  // namespace

// One picture for each emulated frame and the sound the frame made, whatever
// block the host pulls: a call that runs no frame records nothing. A PAL
// picture lasts 19,656 cycles of 985,248 Hz.
TEST(PlatformRecording, EachFrameGivesOnePictureAndItsOwnSound) {
    Rig rig;
    const std::string path = rig.dir / "run.avi";
    ASSERT_TRUE(rig.core->startAVRecording(path));
    EXPECT_TRUE(rig.core->isAVRecording());
    std::vector<float> heard;
    for (int i = 0; i < 3; ++i) rig.tick_and_hear(heard);
    rig.core->runFrame();  // no time owed: no frame, no picture
    const std::vector<uint32_t> last(rig.frame(), rig.frame() + 384 * 272);
    ASSERT_TRUE(rig.core->stopAVRecording());
    EXPECT_FALSE(rig.core->isAVRecording());
    EXPECT_FALSE(rig.core->stopAVRecording()) << "nothing left to stop";

    const AviFile avi(path);
    EXPECT_EQ(avi.u32(32), 19950u);
    EXPECT_EQ(avi.u32(128), 273u);    // scale
    EXPECT_EQ(avi.u32(132), 13684u);  // rate: 985,248 / 19,656 reduced
    EXPECT_EQ(avi.u32(64), 384u);
    EXPECT_EQ(avi.u32(68), 272u);
    EXPECT_EQ(avi.u32(300), 44100u);
    EXPECT_EQ(avi.count("00db"), 3u);
    EXPECT_EQ(avi.picture(2), last);
    // 3 x 879.8 samples, which the host heard too.
    ASSERT_EQ(heard.size(), 2639u);
    const std::vector<int16_t> samples = avi.samples();
    ASSERT_EQ(samples.size(), heard.size());
    for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(samples[i], AvRecorder::to_pcm(heard[i])) << i;
}

// The recording's sound is the emulated time's, the same whether the host
// pulls big blocks, small ones or none, and however many frames its calls
// run; sound and pictures last the same.
TEST(PlatformRecording, TheSoundIsTheFramesWhateverTheHostPulls) {
    std::vector<int16_t> first;
    for (const int block : {0, 100, 882, 2048}) {
        SCOPED_TRACE(block);
        Rig rig;
        C64& c64 = *rig.core->machine();
        c64.memory->write_byte(0xD418, 0x0F);
        c64.memory->write_byte(0xD401, 0x30);
        c64.memory->write_byte(0xD406, 0xF0);
        c64.memory->write_byte(0xD404, 0x21);
        const std::string path = rig.dir / "run.avi";
        ASSERT_TRUE(rig.core->startAVRecording(path));
        const uint64_t before = rig.core->emulatedFrameCount();
        std::vector<float> pulled(4096);
        // Calls 10, 20 and 40 ms apart: none, one or two frames each.
        for (int i = 0; i < 60; ++i) {
            rig.clock.advance_ms(i % 3 == 0 ? 10.0 : i % 3 == 1 ? 20.0 : 40.0);
            rig.core->runFrame();
            if (block > 0) rig.core->getAudioSamples(pulled.data(), block);
        }
        const uint64_t frames = rig.core->emulatedFrameCount() - before;
        ASSERT_TRUE(rig.core->stopAVRecording());
        const AviFile avi(path);
        EXPECT_EQ(avi.count("00db"), frames);
        const std::vector<int16_t> samples = avi.samples();
        EXPECT_EQ(samples.size(), size_t(double(frames) * 19656 * 44100 / 985248));
        const vantrel::test::AviLengths l = vantrel::test::avi_lengths(path);
        EXPECT_NEAR(l.video_seconds(), l.sound_seconds(), 1.0 / 44100);
        if (first.empty()) first = samples;
        EXPECT_EQ(samples, first);
    }
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](int16_t s) { return s != 0; }));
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
    for (int i = 0; i < 3; ++i) rig.tick_and_hear(sound, 882);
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

// An NTSC picture lasts 17,095 cycles of 1,022,727 Hz.
TEST(PlatformRecording, NtscPicturesLastTheirFrameAndRefusals) {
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
    EXPECT_EQ(a.u32(32), 16715u);
    EXPECT_EQ(a.u32(128), 17095u);
    EXPECT_EQ(a.u32(132), 1022727u);
    EXPECT_EQ(a.u32(68), 248u);
    EXPECT_EQ(a.count("00db"), 1u);
    EXPECT_EQ(AviFile(ntsc.dir / "b.avi").count("00db"), 0u);
}

// A recording the app keeps in the data folder's Saves is never written
// through a link, at the folder or at its name: refused, said in the
// reason, and nothing outside is touched; a user's path follows its link.
TEST(PlatformRecording, ARecordingOfTheAppsOwnIsNeverWrittenThroughALink) {
    namespace fs = std::filesystem;
    Rig rig;
    ScratchDir outside;
    outside.write("notes.txt", "notes");
    const std::string saves = rig.dir / "Saves";
    fs::create_directories(saves);
    fs::create_symlink(outside / "notes.txt", saves + "/linked.avi");
    EXPECT_FALSE(rig.core->startOwnAVRecording(rig.dir.path(), saves + "/linked.avi"));
    EXPECT_EQ(rig.core->lastOperationError(),
              "cannot record to " + saves + "/linked.avi: linked.avi: a symbolic link, never written through");
    fs::remove_all(saves);
    fs::create_symlink(outside.path(), saves);
    EXPECT_FALSE(rig.core->startOwnAVRecording(rig.dir.path(), saves + "/new.avi"));
    EXPECT_EQ(rig.core->lastOperationError(),
              "cannot record to " + saves + "/new.avi: Saves: a symbolic link, never written through");
    EXPECT_EQ(vantrel::test::read_file(outside / "notes.txt"), (std::vector<uint8_t>{'n', 'o', 't', 'e', 's'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);

    // The same name through the folder's link, as a path the user named.
    ASSERT_TRUE(rig.core->startAVRecording(saves + "/new.avi"));
    rig.tick();
    ASSERT_TRUE(rig.core->stopAVRecording());
    EXPECT_EQ(AviFile(outside / "new.avi").count("00db"), 1u);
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

// The call whose frame ends a rewind's steps runs nothing after it, paced
// two frames a call or four at a time in warp: the host sets its keys for the
// point the machine went back to before the machine runs on from there.
TEST(PlatformRecording, ACallEndsWithTheFrameThatEndsARewind) {
    for (const bool warp : {false, true}) {
        SCOPED_TRACE(warp ? "warp" : "paced");
        Rig rig;
        for (int i = 0; i < 200; ++i) rig.tick();
        TimeTravelManager& tt = *rig.core->machine()->time_travel;
        rig.core->setWarpMode(warp);
        ASSERT_TRUE(rig.core->triggerTimeTravelRewind());
        const uint64_t counted = tt.counted_frames;
        for (int i = 0; i < 100 && tt.animating; ++i) {
            rig.clock.advance_ms(40.0);
            rig.core->runFrameAtMost(4);
        }
        ASSERT_FALSE(tt.animating);
        EXPECT_LT(tt.restored_at, counted);
        EXPECT_EQ(tt.counted_frames, counted) << "the machine ran on from the point in the same call";
    }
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
