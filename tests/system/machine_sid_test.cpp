// The SID set: adding and removing SIDs 2-4, rebuilding them for a new video
// standard, stereo wiring, the worker thread and the host's audio pull; a
// program's samples through the volume register, and sound after warp.
#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "core/chips/sid_new.h"
#include "core/state/time_travel.h"
#include "support/sound_pitch.h"
#include "tests/chips/sid_test_util.h"
#include "tests/machine/machine_fixture.h"
#include "tests/machine/memory_fixture.h"

using machine_test::MachineTest;

namespace {

class MachineSid : public MachineTest {
protected:
    static SidNew& sid(C64& m, int slot) { return dynamic_cast<SidNew&>(*m.sid_slots[size_t(slot)]); }

    // Everything SID 1 queues over `frames` frames.
    static std::vector<float> heard(C64& m, int frames) {
        std::vector<float> out, block;
        for (int f = 0; f < frames; ++f) {
            m.run_frame();
            block.resize(m.sid_slots[0]->queued_samples());
            m.sid_slots[0]->read_samples(block.data(), block.size());
            out.insert(out.end(), block.begin(), block.end());
        }
        return out;
    }
    static float peak(const std::vector<float>& x, size_t from, size_t to) {
        float p = 0.0f;
        for (size_t i = from; i < std::min(to, x.size()); ++i) p = std::max(p, std::abs(x[i]));
        return p;
    }
    // Volume 15 and a sawtooth at A-4 on voice 1 with attack and decay `ad`
    // and full sustain.
    static void play_note(C64& m, uint8_t ad) {
        const std::pair<uint16_t, uint8_t> writes[] = {
            {0xD418, 0x0F}, {0xD405, ad}, {0xD406, 0xF0}, {0xD400, 0x45}, {0xD401, 0x1D}, {0xD404, 0x21}};
        for (const auto& [address, value] : writes) m.memory->write_byte(address, value);
    }
};

TEST_F(MachineSid, VideoStandardSwitchRebuildsTheSidsForTheNewClock) {
    auto m = make();
    m->enable_sid2(0xD420, Sid::MOS8580);
    m->memory->write_byte(0xD400, 0x34);
    m->memory->write_byte(0xD405, 0x09);
    m->memory->write_byte(0xD417, 0xF1);
    m->memory->write_byte(0xD418, 0x1F);
    m->memory->write_byte(0xD438, 0x0A);
    m->run_frame();
    EXPECT_EQ(m->get_frame_buffer_width(), 384);
    EXPECT_EQ(m->get_frame_buffer_height(), 272);
    EXPECT_DOUBLE_EQ(sid(*m, 0).clock_hz(), 985248.0);

    ASSERT_TRUE(m->set_video_standard(Vic::NTSC));
    EXPECT_EQ(m->get_frame_buffer_width(), 384);
    EXPECT_EQ(m->get_frame_buffer_height(), 248);
    EXPECT_EQ(m->memory->ram()[0x02A6], 0);
    for (int slot : {0, 1}) EXPECT_DOUBLE_EQ(sid(*m, slot).clock_hz(), 1022727.0);
    // What the program wrote survives the rebuild.
    EXPECT_EQ(sid(*m, 0).read_register(0xD400), 0x34);
    EXPECT_EQ(sid(*m, 0).read_register(0xD405), 0x09);
    EXPECT_EQ(sid(*m, 0).read_register(0xD417), 0xF1);
    EXPECT_EQ(sid(*m, 0).master_volume(), 0x0F);
    EXPECT_EQ(sid(*m, 1).master_volume(), 0x0A);
    EXPECT_EQ(sid(*m, 1).getChipModel(), Sid::MOS8580);
    EXPECT_EQ(m->sid_base_addresses[0], 0xD420);
    EXPECT_EQ(m->memory->extra_sids[0].sid, m->sid_slots[1].get());
    EXPECT_EQ(m->memory->extra_sids[0].base, 0xD420);
    EXPECT_EQ(m->memory->sid, m->sid_slots[0].get());
    EXPECT_EQ(m->cpu->sid, m->sid_slots[0].get());
    EXPECT_EQ(m->audio.sids[1], m->sid_slots[1].get());

    m->run_frame();
    const uint64_t before = m->master_clock->cycle;
    m->run_frame();
    EXPECT_EQ(m->master_clock->cycle - before, 263u * 65u);
    EXPECT_NEAR(m->get_elapsed_seconds() * 1022727.0, double(m->master_clock->cycle), 1e-3);

    // The standard in effect: nothing is rebuilt.
    Sid* same = m->sid_slots[0].get();
    EXPECT_TRUE(m->set_video_standard(Vic::NTSC));
    EXPECT_EQ(m->sid_slots[0].get(), same);

    ASSERT_TRUE(m->set_video_standard(Vic::PAL));
    EXPECT_EQ(m->get_frame_buffer_height(), 272);
    EXPECT_EQ(m->memory->ram()[0x02A6], 1);
    EXPECT_DOUBLE_EQ(sid(*m, 1).clock_hz(), 985248.0);
}

TEST_F(MachineSid, SidsTwoToFourComeAndGo) {
    auto m = make();
    EXPECT_EQ(m->audio_channels(), 1);

    m->enable_sid2(0xD420, Sid::MOS8580);
    Sid* first = m->sid_slots[1].get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getChipModel(), Sid::MOS8580);
    EXPECT_EQ(m->audio.sids[1], first);
    EXPECT_EQ(m->memory->extra_sids[0].sid, first);
    EXPECT_EQ(m->audio_channels(), 2) << "a second SID is stereo even with stereo off";

    // A second enable replaces the SID with a fresh one; a base that is not a
    // multiple of 32 is refused.
    m->memory->write_byte(0xD425, 0x77);
    EXPECT_EQ(first->read_register(0x05), 0x77);
    m->enable_sid2(0xD440, Sid::MOS6581);
    EXPECT_EQ(m->sid_slots[1]->read_register(0x05), 0x00);
    EXPECT_EQ(m->sid_base_addresses[0], 0xD440);
    Sid* second = m->sid_slots[1].get();
    m->enable_sid2(0xD430, Sid::MOS8580);
    EXPECT_EQ(m->sid_slots[1].get(), second);
    EXPECT_EQ(m->sid_base_addresses[0], 0xD440);
    EXPECT_EQ(second->getChipModel(), Sid::MOS6581);

    m->enable_sid3(0xDE00, Sid::MOS8580);
    m->enable_sid4(0xDF00, Sid::MOS6581);
    for (int slot = 1; slot < 4; ++slot) {
        ASSERT_NE(m->sid_slots[size_t(slot)], nullptr);
        EXPECT_EQ(m->audio.sids[size_t(slot)], m->sid_slots[size_t(slot)].get());
        EXPECT_EQ(m->memory->extra_sids[size_t(slot - 1)].sid, m->sid_slots[size_t(slot)].get());
    }
    // The memory map reaches each at its base.
    m->memory->write_byte(0xDE05, 0x42);
    EXPECT_EQ(m->sid_slots[2]->read_register(0x05), 0x42);
    m->memory->write_byte(0xD445, 0x24);
    EXPECT_EQ(m->sid_slots[1]->read_register(0x05), 0x24);
    // A new SID starts at the present cycle.
    m->run_frame();
    EXPECT_EQ(sid(*m, 3).last_executed_cycle(), m->master_clock->cycle);

    m->disable_sid3();
    EXPECT_EQ(m->sid_slots[2], nullptr);
    EXPECT_EQ(m->sid_base_addresses[1], 0);
    EXPECT_EQ(m->memory->extra_sids[1].sid, nullptr);
    EXPECT_EQ(m->audio.sids[2], nullptr);
    m->disable_sid3();  // an empty slot: nothing happens
    m->disable_sid4();
    m->disable_sid2();
    EXPECT_EQ(m->audio_channels(), 1);
    for (const auto& slot : m->memory->extra_sids) EXPECT_EQ(slot.sid, nullptr);
    m->run_frame();
}

TEST_F(MachineSid, StereoPansSidOneOnlyWhileItIsAlone) {
    auto m = make();
    m->set_stereo_output(true);
    EXPECT_TRUE(sid(*m, 0).per_voice_output_enabled());
    EXPECT_EQ(m->audio_channels(), 2);
    m->enable_sid2(0xD420, Sid::MOS6581);
    EXPECT_FALSE(sid(*m, 0).per_voice_output_enabled());
    EXPECT_FALSE(sid(*m, 1).per_voice_output_enabled());
    m->disable_sid2();
    EXPECT_TRUE(sid(*m, 0).per_voice_output_enabled());
    m->set_stereo_output(false);
    EXPECT_FALSE(sid(*m, 0).per_voice_output_enabled());
    EXPECT_EQ(m->audio_channels(), 1);

    for (const auto& [given, kept] : {std::pair{1.7f, 1.0f}, std::pair{-0.2f, 0.0f}, std::pair{0.4f, 0.4f}}) {
        m->set_voice_pan_width(given);
        EXPECT_FLOAT_EQ(m->voice_pan_width, kept);
        EXPECT_FLOAT_EQ(m->audio.pan_width, kept);
    }
}

TEST_F(MachineSid, EngineQualityAndLatency) {
    auto m = make();
    EXPECT_FALSE(m->can_use_resid_engine());
    Sid* before = m->sid_slots[0].get();
    EXPECT_TRUE(m->set_sid_engine(true));
    EXPECT_FALSE(m->set_sid_engine(false));
    EXPECT_FALSE(m->rebuild_sid_chips(false, true));
    EXPECT_EQ(m->sid_slots[0].get(), before);
    EXPECT_TRUE(m->use_newsid);

    m->enable_sid2(0xD420, Sid::MOS6581);
    m->set_newsid_simpler(true);
    EXPECT_EQ(sid(*m, 0).quality, SidNew::kQualitySimpler);
    EXPECT_EQ(sid(*m, 1).quality, SidNew::kQualitySimpler);
    m->enable_sid3(0xD440, Sid::MOS6581);
    EXPECT_EQ(sid(*m, 2).quality, SidNew::kQualitySimpler);

    // 2,205 samples at 44,100 Hz are 50 ms; the largest latency wins.
    struct Queued : memtest::FakeSid {
        uint32_t n = 0;
        uint32_t queued_samples() const override { return n; }
    };
    auto a = std::make_unique<Queued>();
    auto b = std::make_unique<Queued>();
    a->n = 2205;
    b->n = 441;
    m->sid_slots[1] = std::move(a);
    m->sid_slots[2] = std::move(b);
    EXPECT_EQ(m->max_sid_buffered_latency_ms(), 50);
}

TEST_F(MachineSid, ExtraSidsRunOnTheWorkerWhileSoundIsWanted) {
    auto m = make();
    m->run_frame();
    EXPECT_FALSE(m->sid_worker_running()) << "one SID needs no worker";

    m->enable_sid2(0xD420, Sid::MOS6581);
    m->enable_sid4(0xD460, Sid::MOS8580);
    // SID 2, voice 1: a sawtooth held at full volume.
    m->memory->write_byte(0xD438, 0x0F);
    m->memory->write_byte(0xD421, 0x20);
    m->memory->write_byte(0xD426, 0xF0);
    m->memory->write_byte(0xD424, 0x21);
    for (int i = 0; i < 3; ++i) m->run_frame();
    if (std::thread::hardware_concurrency() >= 2) {
        EXPECT_TRUE(m->sid_worker_running());
    }
    for (int slot : {0, 1, 3}) EXPECT_EQ(sid(*m, slot).last_executed_cycle(), m->master_clock->cycle);
    EXPECT_GT(sid(*m, 1).queued_samples(), 0u);

    // Warp without sound clocks them on this thread.
    m->set_warp_mode(true);
    m->run_frame();
    for (int slot : {0, 1, 3}) EXPECT_EQ(sid(*m, slot).last_executed_cycle(), m->master_clock->cycle);
    m->set_warp_mode(false);
    m->run_frame();
    for (int slot : {0, 1, 3}) EXPECT_EQ(sid(*m, slot).last_executed_cycle(), m->master_clock->cycle);
    m->disable_sid2();
    m->run_frame();
}

// A 4-bit sawtooth played through the volume nibble by a program, as sample
// players do: on the 6581 it sounds at about the level of a full voice, far
// from full scale.
TEST_F(MachineSid, ASampleThroughTheVolumeRegisterSoundsAtAVoicesLevel) {
    auto voice = make();
    play_note(*voice, 0x00);
    const std::vector<float> note = heard(*voice, 100);
    const float full = peak(note, note.size() / 2, note.size());
    ASSERT_GT(full, 0.05f);

    auto digi = make();
    load_program(*digi, "sid_volume_digi");
    const std::vector<float> sample = heard(*digi, 100);
    EXPECT_NEAR(vantrel::test::measured_pitch(sample, 1, 0, C64::kSampleRateHz), 800.0, 50.0);
    const float level = peak(sample, sample.size() / 2, sample.size());
    EXPECT_GE(level, 0.25f * full);
    EXPECT_LE(level, 1.2f * full);
    EXPECT_LE(peak(sample, 0, sample.size()), 1.2f * full) << "from its first sample on";
}

// In warp without sound the SIDs make none. A volume write and a note made
// there sound, when warp ends, as at normal speed: the note at the level it
// has reached, with no click before it.
TEST_F(MachineSid, LeavingWarpAfterAVolumeWriteStartsWithoutAClick) {
    auto m = make();
    m->set_warp_mode(true);
    m->run_frame();
    play_note(*m, 0x09);
    for (int f = 0; f < 30; ++f) m->run_frame();
    m->set_warp_mode(false);
    const std::vector<float> x = heard(*m, 100);
    const float steady = peak(x, x.size() / 2, x.size());
    EXPECT_GT(steady, 0.05f);
    EXPECT_LE(peak(x, 0, size_t(C64::kSampleRateHz) / 10), 1.2f * steady);
}

// tests/asm/sid_release_env3.s reads ENV3 through a release into a table.
constexpr uint16_t kEnv3Table = 0xC000;
constexpr uint16_t kEnv3TableDone = 0xC100;

// Warp changes nothing a program reads: ENV3 read through a release falls
// from the top in warp without sound as at normal speed, read for read, and
// the SID's voices end the same.
TEST_F(MachineSid, Env3FallsThroughAReleaseInWarpAsAtNormalSpeed) {
    std::vector<uint8_t> tables[2];
    std::vector<uint8_t> voices[2];
    for (bool warp : {false, true}) {
        SCOPED_TRACE(warp ? "warp" : "normal speed");
        auto m = make();
        m->set_warp_mode(warp);
        load_program(*m, "sid_release_env3");
        const uint8_t* ram = m->memory->ram();
        for (int f = 0; f < 40 && ram[kEnv3TableDone] == 0; ++f) m->run_frame();
        ASSERT_EQ(ram[kEnv3TableDone], 1);
        tables[warp].assign(ram + kEnv3Table, ram + kEnv3Table + 256);
        voices[warp] = sidtest::saved_voices(*m->sid_slots[0]);
    }
    EXPECT_EQ(tables[true], tables[false]);
    EXPECT_EQ(voices[true], voices[false]);
    EXPECT_GE(tables[false][0], 0xFE);
    EXPECT_LT(tables[false][255], 0x80);
}

class Sink : public vantrel::IAudioOutput {
public:
    SampleProvider provider;
    int sets = 0;
    void set_sample_provider(SampleProvider p) override {
        provider = std::move(p);
        ++sets;
    }
};

TEST_F(MachineSid, HostPullsTheMixOrTheRewindSound) {
    auto m = make();
    m->memory->write_byte(0xD418, 0x0F);
    m->memory->write_byte(0xD401, 0x40);
    m->memory->write_byte(0xD406, 0xF0);
    m->memory->write_byte(0xD404, 0x11);
    for (int i = 0; i < 5; ++i) m->run_frame();

    std::vector<float> buffer(882, 7.0f);
    EXPECT_EQ(m->read_audio_samples(nullptr, 10), 0u);
    EXPECT_EQ(m->read_audio_samples(buffer.data(), 882), 882u);
    EXPECT_TRUE(std::any_of(buffer.begin(), buffer.end(), [](float s) { return s != 0.0f; }));
    for (float s : buffer) ASSERT_LE(std::abs(s), 1.0f);

    // While a rewind animates, its sound: noise and tone without points.
    m->time_travel->animating = true;
    std::fill(buffer.begin(), buffer.end(), 7.0f);
    EXPECT_EQ(m->read_audio_samples(buffer.data(), 441), 441u);
    EXPECT_LE(std::abs(buffer[440]), 0.221f);
    EXPECT_EQ(buffer[441], 7.0f) << "one float per frame in mono";
    m->time_travel->animating = false;

    Sink sink;
    m->set_audio_output(&sink);
    ASSERT_TRUE(sink.provider);
    EXPECT_EQ(sink.provider(buffer.data(), 100), 100u);
    const int sets = sink.sets;
    m->set_stereo_output(true);
    EXPECT_EQ(sink.sets, sets + 1);
    m->set_stereo_output(true);
    EXPECT_EQ(sink.sets, sets + 1) << "no change, no reconnect";
    m->enable_sid2(0xD420, Sid::MOS6581);
    EXPECT_GT(sink.sets, sets + 1);
    m->set_audio_output(nullptr);
    EXPECT_EQ(m->audio_output, nullptr);
}

}  // namespace
