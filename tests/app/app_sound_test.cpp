// The screen over the real machine: a BASIC POKE sequence starts a SID tone
// and the frame loop carries it through the ring to the audio thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "tests/app/machine_screen.h"

using namespace vantrel::app;

namespace {

using vantrel::test::MachineScreen;

// What the audio thread plays for `frames` output frames.
std::vector<float> play(MachineScreen& m, int frames) {
    std::vector<float> out(static_cast<size_t>(frames), 0.0f);
    m.engine.render(out.data(), frames);
    return out;
}

float peak(const std::vector<float>& v) {
    float p = 0.0f;
    for (float s : v) p = std::max(p, std::fabs(s));
    return p;
}

// Voice 1 at full volume: attack 0, sustain 15, frequency $1E00, triangle
// with the gate on; the gate last, as a program would.
constexpr std::pair<uint16_t, uint8_t> kToneRegisters[] = {
    {54296, 15}, {54277, 0}, {54278, 240}, {54273, 30}, {54276, 17}};

void expect_tone(MachineScreen& m) {
    for (int i = 0; i < 20; ++i) m.tick();
    const std::vector<float> tone = play(m, 882);
    EXPECT_GT(peak(tone), 0.05f);
    // A tone, not a DC step: the samples change sign.
    const auto positive = std::count_if(tone.begin(), tone.end(), [](float s) { return s > 0.0f; });
    EXPECT_GT(positive, 50);
    EXPECT_LT(positive, 832);
}

}  // namespace

TEST(AppSound, SilentAtBootThenTheSidToneReachesTheAudioThread) {
    MachineScreen m;
    ASSERT_EQ(m.bridge->state(), EmulatorBridge::kRunning);
    ASSERT_TRUE(m.engine.render) << "the audio engine was not started";
    ASSERT_TRUE(m.tick_until("READY.", 200));
    for (int i = 0; i < 10; ++i) m.tick();
    EXPECT_LT(peak(play(m, 882)), 0.01f);

    // The registers written straight into the machine, between two ticks.
    ASSERT_NE(m.core->machine(), nullptr);
    for (const auto& [address, value] : kToneRegisters) m.core->machine()->memory->write_byte(address, value);
    expect_tone(m);
}

TEST(AppSound, BasicPokeSequenceStartsATone) {
    MachineScreen m;
    ASSERT_TRUE(m.tick_until("READY.", 200));
    std::string line;
    for (const auto& [address, value] : kToneRegisters) {
        line += (line.empty() ? "POKE" : ":POKE") + std::to_string(address) + "," + std::to_string(value);
    }
    m.port->typeString(line + "\n");
    ASSERT_TRUE(m.tick_until("POKE54276,17", 1500));
    for (int i = 0; i < 10; ++i) m.tick();
    EXPECT_EQ(m.bridge->getScreenText().find("NOT IMPLEMENTED"), std::string::npos) << m.bridge->getScreenText();
    expect_tone(m);
}

// The app suspended while the tone plays and started again from the state
// it kept: the tone sounds on with no register written, and the screen's
// frame loop carries it to the audio thread.
TEST(AppSound, TheAppStartedFromItsAutosuspendStatePlaysOn) {
    std::vector<uint8_t> kept;
    {
        MachineScreen m;
        ASSERT_TRUE(m.tick_until("READY.", 200));
        for (const auto& [address, value] : kToneRegisters) m.core->machine()->memory->write_byte(address, value);
        expect_tone(m);
        ASSERT_TRUE(m.bridge->saveAutosuspendState());
        kept = vantrel::test::read_file(m.data / "state/autosuspend.csf");
        ASSERT_FALSE(kept.empty());
    }
    MachineScreen m(kept);
    expect_tone(m);
}
