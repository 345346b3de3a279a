// A SID's state block: a chip loaded from it goes on sample for sample and
// read for read like the chip that saved it; a block the chip cannot hold is
// refused and leaves it as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "tests/chips/sid_test_util.h"

using namespace sidtest;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes state_of(const SidNew& sid) {
    std::ostringstream out;
    EXPECT_TRUE(sid.save_state(out));
    const std::string s = out.str();
    return Bytes(s.begin(), s.end());
}

bool load(SidNew& sid, const Bytes& block) {
    std::istringstream in(std::string(block.begin(), block.end()));
    return sid.load_state(in);
}

std::vector<float> drain(SidNew& sid) {
    std::vector<float> out(sid.queued_samples());
    sid.read_samples(out.data(), out.size());
    return out;
}

// Every part busy: a resonant low-pass over a pulse, a sawtooth hard-synced
// to it, voice 3 noise ring-modulating nothing but read as OSC3, with a slow
// attack that is still climbing.
void busy(Chip& c) {
    c.write(kCutLo, 0x05);
    c.write(kCutHi, 0x40);
    c.write(kResFilt, 0xF1);
    c.write(kModeVol, 0x1F);
    c.set_freq(kV1, 0x1234);
    c.set_pw(kV1, 0x0600);
    c.write(kV1 + kAd, 0x09);
    c.write(kV1 + kSr, 0xA8);
    c.write(kV1 + kCtrl, 0x41);
    c.set_freq(kV2, 0x2F00);
    c.write(kV2 + kAd, 0x00);
    c.write(kV2 + kSr, 0xF0);
    c.write(kV2 + kCtrl, 0x23);
    c.set_freq(kV3, 0x4321);
    c.write(kV3 + kAd, 0xA0);
    c.write(kV3 + kSr, 0xF0);
    c.write(kV3 + kCtrl, 0x81);
}

}  // namespace

// Saved between two catch-ups, in warp without sound or not, loaded into a
// chip of the other model that played something else: the loaded chip saves
// the same block and then gives the same samples, OSC3 and ENV3 reads at odd
// cycles, and answers register writes the same way.
TEST(SidState, ALoadedChipGoesOnSampleForSampleAndReadForRead) {
    for (Sid::ChipModel model : {Sid::MOS6581, Sid::MOS8580}) {
        for (uint8_t quality : {SidNew::kQualityNormal, SidNew::kQualitySimpler}) {
            for (bool warp : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "model " << model << " quality " << int(quality) << " warp " << warp);
                Chip a(model, quality);
                a.sid.set_warp_mode(warp);
                busy(a);
                a.run(23456);
                a.read(kOsc3);
                a.now += 777;
                a.write(kV3 + kCtrl, 0x11);
                a.run(5000);
                const Bytes block = state_of(a.sid);

                const Sid::ChipModel other = model == Sid::MOS6581 ? Sid::MOS8580 : Sid::MOS6581;
                Chip b(other, quality);
                b.sid.set_warp_mode(warp);
                {  // something else playing
                    b.set_freq(kV1, 0x0800);
                    b.write(kV1 + kCtrl, 0x11);
                    b.run(3000);
                }
                b.now = 1'000'000;  // another machine's cycle count
                b.sid.set_last_executed_cycle(b.now);
                ASSERT_TRUE(load(b.sid, block));
                EXPECT_EQ(b.sid.getChipModel(), model);
                EXPECT_EQ(b.sid.queued_samples(), 0u);
                EXPECT_EQ(state_of(b.sid), block);
                drain(a.sid);

                std::mt19937 rng(11);
                for (int i = 0; i < 300; ++i) {
                    const uint64_t step = 1 + rng() % 900;
                    a.now += step;
                    b.now += step;
                    ASSERT_EQ(a.sid.read_register_at(0xD41B, a.now), b.sid.read_register_at(0xD41B, b.now)) << i;
                    ASSERT_EQ(a.sid.read_register_at(0xD41C, a.now), b.sid.read_register_at(0xD41C, b.now)) << i;
                    if (i % 40 == 39) {
                        const uint8_t reg = uint8_t(rng() % 25), value = uint8_t(rng());
                        a.write(reg, value);
                        b.write(reg, value);
                    }
                }
                a.run(19656);
                b.run(19656);
                const std::vector<float> heard = drain(a.sid);
                EXPECT_EQ(drain(b.sid), heard);
                if (!warp) {
                    EXPECT_GT(heard.size(), 1000u);
                }
            }
        }
    }
}

// A block of an older version, saved in warp without sound where the chip
// stood still, owes its voices the cycles since they last moved: loaded, the
// voices take them, as the chip that ran them has its voices, and the block
// it saves owes nothing.
TEST(SidState, ABlockOwingCyclesFromWarpGivesThemToTheVoicesOnLoading) {
    constexpr size_t kOwedAt = 4 + 32 + 3 * 25 + 4 + 4 + 1 + 1;
    constexpr uint64_t kOwed = 12345;
    Chip a;
    busy(a);
    a.run(5000);
    Bytes block = state_of(a.sid);
    for (size_t i = 0; i < 8; ++i) block[kOwedAt + i] = uint8_t(kOwed >> (8 * i));
    a.run(kOwed);

    Chip b;
    ASSERT_TRUE(load(b.sid, block));
    EXPECT_EQ(saved_voices(b.sid), saved_voices(a.sid));
    EXPECT_EQ(state_of(b.sid)[kOwedAt], 0);
}

// The block's layout, as the offsets below take it: the model (4 bytes), the
// 32 registers, each voice's 25 bytes from its accumulator (its envelope
// state the 10th), then the filter's two states and, after OSC3, its flag
// and the cycles owed in warp, the resampler's phase.
TEST(SidState, ABlockTheChipCannotHoldIsRefusedAndChangesNothing) {
    Chip a;
    busy(a);
    a.run(5000);
    const Bytes good = state_of(a.sid);
    ASSERT_EQ(good.size(), 4 + 32 + 3 * 25 + 4 + 4 + 1 + 1 + 8 + 8 + 8 + 4 + 8 + 3 * 8 + 4 + 9 * 4);

    auto with = [&](size_t at, const Bytes& bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
        return b;
    };
    const float nan = std::nanf("");
    Bytes nan_bytes(4);
    std::memcpy(nan_bytes.data(), &nan, 4);
    const double one = 1.0;
    Bytes one_bytes(8);
    std::memcpy(one_bytes.data(), &one, 8);
    const struct {
        const char* what;
        Bytes block;
    } cases[] = {
        {"one byte short", Bytes(good.begin(), good.end() - 1)},
        {"model 2", with(0, {2})},
        {"envelope state 5", with(36 + 9, {5})},
        {"accumulator above 24 bits", with(36 + 3, {1})},
        {"a NaN in the filter", with(36 + 75, nan_bytes)},
        {"a phase of a whole sample", with(36 + 75 + 8 + 2 + 8, one_bytes)},
    };
    for (const auto& c : cases) {
        Chip b;
        b.set_freq(kV1, 0x0800);
        b.write(kModeVol, 0x0F);
        b.write(kV1 + kCtrl, 0x11);
        b.run(3000);
        const Bytes before = state_of(b.sid);
        EXPECT_FALSE(load(b.sid, c.block)) << c.what;
        EXPECT_EQ(state_of(b.sid), before) << c.what;
    }
}
