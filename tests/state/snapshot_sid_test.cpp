// The SIDs travel in a saved state: a machine loaded from it in a fresh
// process sounds, and reads OSC3, as the machine that saved it goes on to;
// a state without them still loads, with the SIDs at power-on.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/chips/sid_new.h"
#include "support/paths.h"
#include "tests/chips/sid_test_util.h"
#include "tests/state/snapshot_fixture.h"

using namespace snapshot_test;

namespace {

float peak(const std::vector<float>& samples) {
    float p = 0.0f;
    for (float s : samples) p = std::max(p, std::fabs(s));
    return p;
}

// SID 1: a resonant low-pass over a pulse, a sawtooth hard-synced to it and
// noise on voice 3, each starting its attack; a second SID at $D420 with a
// triangle, and a fourth at $D460 with a pulse.
void play(C64& m) {
    const std::pair<uint16_t, uint8_t> writes[] = {
        {0xD415, 0x03}, {0xD416, 0x50}, {0xD417, 0xC1}, {0xD418, 0x1F},                   // filter, volume
        {0xD400, 0x34}, {0xD401, 0x12}, {0xD403, 0x06}, {0xD405, 0x28}, {0xD406, 0xA9},  // voice 1
        {0xD404, 0x41},
        {0xD408, 0x2F}, {0xD40C, 0x00}, {0xD40D, 0xF0}, {0xD40B, 0x23},  // voice 2, synced
        {0xD40F, 0x43}, {0xD413, 0x4A}, {0xD414, 0xC8}, {0xD412, 0x81},  // voice 3, noise
        {0xD438, 0x0F}, {0xD421, 0x0C}, {0xD426, 0xF0}, {0xD424, 0x11},  // SID 2
        {0xD478, 0x0F}, {0xD461, 0x22}, {0xD463, 0x08}, {0xD466, 0xF0}, {0xD464, 0x41},  // SID 4
    };
    for (const auto& [address, value] : writes) m.memory->write_byte(address, value);
}

// What the SIDs give after each of `frames` frames, SID after SID, a little
// less than a frame makes, so that both machines are asked for the same.
// (The mix adds the mechanical sounds, and a load detaches the tape with
// the latch's click.)
std::vector<float> pull(C64& m, int frames) {
    constexpr size_t kPerFrame = 870;
    std::vector<float> out, block(kPerFrame);
    for (int f = 0; f < frames; ++f) {
        m.run_frame();
        for (auto& sid : m.sid_slots) {
            if (!sid) continue;
            sid->read_samples(block.data(), kPerFrame);
            out.insert(out.end(), block.begin(), block.end());
        }
    }
    return out;
}

void drain(C64& m) {
    std::vector<float> block(44100 * 2);
    for (auto& sid : m.sid_slots) {
        if (sid) sid->read_samples(block.data(), sid->queued_samples());
    }
}

class SnapshotSid : public SnapshotTest {
protected:
    // A machine with its sound running (in warp without sound the SIDs make none).
    std::unique_ptr<C64> make_sounding() {
        auto m = make();
        m->set_warp_mode(false);
        return m;
    }
    // A machine running an assembled program (loaded at $0800) from its
    // first instruction.
    std::unique_ptr<C64> make_running(const std::string& program, bool warp) {
        auto m = make();
        m->set_warp_mode(warp);
        const std::vector<uint8_t> prog = vantrel::test::asm_program(program);
        std::copy(prog.begin(), prog.end(), m->memory->ram() + 0x0800);
        m->cpu->PC = 0x0800;
        return m;
    }
    std::unique_ptr<C64> make_noise_screen(bool warp) { return make_running("sid_noise_screen", warp); }
    // sid_release_env3: ENV3 read through a release into a table at $C000,
    // $C100 set when it is full.
    std::unique_ptr<C64> make_release(bool warp) { return make_running("sid_release_env3", warp); }
    static std::vector<uint8_t> release_table(C64& m) {
        const uint8_t* ram = m.memory->ram();
        for (int f = 0; f < 40 && ram[0xC100] == 0; ++f) m.run_frame();
        EXPECT_EQ(ram[0xC100], 1);
        return std::vector<uint8_t>(ram + 0xC000, ram + 0xC100);
    }
    // The state without its "SID0" chunk, as an older writer made it.
    static Bytes without_sid_chunk(const Bytes& state) {
        Bytes out(state.begin(), state.begin() + kChunksOffset);
        for (size_t at = kChunksOffset; at + 8 <= state.size();) {
            const size_t end = at + 8 + snapshot_bytes::get_u32(state.data() + at + 4);
            if (std::string(state.begin() + std::ptrdiff_t(at), state.begin() + std::ptrdiff_t(at + 4)) != "SID0")
                out.insert(out.end(), state.begin() + std::ptrdiff_t(at), state.begin() + std::ptrdiff_t(end));
            at = end;
        }
        return out;
    }
};

}  // namespace

// Saved while three SIDs play (one of them the fourth, which no other chunk
// names), loaded into a fresh machine with one SID: the loaded machine has
// the same SIDs and gives the unbroken run's samples, one for one.
TEST_F(SnapshotSid, ANotePlayingAtTheSaveSoundsOnSampleForSample) {
    auto saving = make_sounding();
    saving->enable_sid2(0xD420, Sid::MOS8580);
    saving->enable_sid4(0xD460, Sid::MOS6581);
    play(*saving);
    pull(*saving, 7);
    const Bytes state = save(*saving);
    drain(*saving);

    auto loaded = make_sounding();
    ASSERT_EQ(load(*loaded, state), "");
    ASSERT_NE(loaded->sid_slots[1], nullptr);
    EXPECT_EQ(loaded->sid_slots[1]->getChipModel(), Sid::MOS8580);
    EXPECT_EQ(loaded->sid_slots[2], nullptr);
    ASSERT_NE(loaded->sid_slots[3], nullptr);
    EXPECT_EQ(loaded->sid_base_addresses[2], 0xD460);
    EXPECT_EQ(save(*loaded), state);

    const std::vector<float> heard = pull(*saving, 40);
    EXPECT_GT(peak(heard), 0.05f);
    EXPECT_EQ(pull(*loaded, 40), heard);
}

// Saved in warp, where the SIDs make no sound, after a volume write and a
// note: the loaded machine, sounding in warp as a recording run does, plays
// the note on as the saving one would have at normal speed, with no click
// before it.
TEST_F(SnapshotSid, SavedInWarpAfterAVolumeWriteLoadsWithoutAClick) {
    auto saving = make();
    ASSERT_TRUE(saving->warp_mode);
    const std::pair<uint16_t, uint8_t> note[] = {
        {0xD418, 0x0F}, {0xD405, 0x09}, {0xD406, 0xF0}, {0xD400, 0x45}, {0xD401, 0x1D}, {0xD404, 0x21}};
    for (const auto& [address, value] : note) saving->memory->write_byte(address, value);
    for (int f = 0; f < 30; ++f) saving->run_frame();
    const Bytes state = save(*saving);

    auto loaded = make();
    ASSERT_EQ(load(*loaded, state), "");
    loaded->set_warp_audio_enabled(true);
    const std::vector<float> heard = pull(*loaded, 100);
    const float steady = peak(std::vector<float>(heard.end() - 44100, heard.end()));
    EXPECT_GT(steady, 0.05f);
    EXPECT_LE(peak(std::vector<float>(heard.begin(), heard.begin() + 4410)), 1.2f * steady);
}

// Saved in warp while a release falls and loaded into a machine at normal
// speed, the release goes on: the program reads the ENV3 of the unbroken run
// at normal speed, as it does from the same state saved at normal speed,
// and the loaded voices are the same.
TEST_F(SnapshotSid, AStateSavedInWarpMidReleaseResumesTheRelease) {
    auto unbroken = make_release(false);
    const std::vector<uint8_t> expected = release_table(*unbroken);
    ASSERT_GE(expected[0], 0xFE);
    std::vector<uint8_t> voices[2];
    for (bool warp : {false, true}) {
        SCOPED_TRACE(warp ? "saved in warp" : "saved at normal speed");
        auto saving = make_release(warp);
        // The gate closes in the sixth frame; halfway through the table.
        for (int f = 0; f < 14; ++f) saving->run_frame();
        ASSERT_EQ(saving->memory->ram()[0xC100], 0);
        const Bytes state = save(*saving);
        auto loaded = make();
        ASSERT_EQ(load(*loaded, state), "");
        loaded->set_warp_mode(false);
        voices[warp] = sidtest::saved_voices(*loaded->sid_slots[0]);
        EXPECT_EQ(release_table(*loaded), expected);
    }
    EXPECT_EQ(voices[true], voices[false]);
}

// A program that fills the screen with OSC3's noise, and waits while OSC3
// reads 0, shows after a load the pictures the unbroken run shows: in warp,
// where the SIDs make no sound, and out of it.
TEST_F(SnapshotSid, NoiseReadFromOsc3ResumesToTheSamePictures) {
    for (bool warp : {true, false}) {
        SCOPED_TRACE(warp ? "warp" : "no warp");
        auto saving = make_noise_screen(warp);
        for (int f = 0; f < 30; ++f) saving->run_frame();
        const Bytes state = save(*saving);
        auto loaded = make_noise_screen(warp);
        ASSERT_EQ(load(*loaded, state), "");
        uint64_t previous = 0;
        for (int f = 1; f <= 20; ++f) {
            saving->run_frame();
            loaded->run_frame();
            const uint64_t picture = picture_hash(*saving);
            ASSERT_EQ(picture_hash(*loaded), picture) << "frame " << f;
            EXPECT_NE(picture, previous) << "the noise goes on, frame " << f;
            previous = picture;
        }
        const uint8_t* screen = loaded->memory->ram() + 0x0400;
        EXPECT_GT(std::count_if(screen, screen + 1000, [&](uint8_t c) { return c != screen[0]; }), 500);
    }
}

// An older state, without "SID0", loads into a machine whose SID plays: the
// SID is at power-on afterwards, and a note started then sounds.
TEST_F(SnapshotSid, AStateWithoutTheSidChunkLoadsWithTheSidAtPowerOn) {
    auto source = make_sounding();
    const Bytes old = without_sid_chunk(save(*source));
    ASSERT_EQ(chunk_payload(old, "SID0"), Bytes{});

    auto m = make_sounding();
    play(*m);
    pull(*m, 5);
    ASSERT_EQ(load(*m, old), "");
    const auto& sid = static_cast<const SidNew&>(*m->sid_slots[0]);
    EXPECT_EQ(sid.queued_samples(), 0u);
    EXPECT_EQ(sid.master_volume(), 0);
    EXPECT_EQ(sid.voice(2).accumulator, 0u);
    EXPECT_EQ(sid.voice(0).counter, 0);
    EXPECT_LT(peak(pull(*m, 5)), 0.01f);
    play(*m);
    EXPECT_GT(peak(pull(*m, 20)), 0.05f);
}
