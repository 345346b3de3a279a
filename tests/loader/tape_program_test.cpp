// Tape programs end to end on a machine without ROMs.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/drive/datasette.h"
#include "core/loader/loader.h"
#include "machine/machine_fixture.h"
#include "support/tape_builder.h"

namespace {

using vantrel::test::KernalTapeBuilder;

class TapeProgram : public machine_test::MachineTest {
protected:
    std::string write_tap(const std::vector<uint32_t>& pulses) {
        const std::string path = files_.file("prog.tap");
        vantrel::test::write_file(path, vantrel::test::tap_file_bytes(vantrel::test::tap_v1_data(pulses)));
        return path;
    }
    // Runs frames until the condition holds; false when it never does.
    static bool run_until(C64& m, int frames, const std::function<bool()>& done) {
        for (int i = 0; i < frames; ++i) {
            if (done()) return true;
            m.run_frame();
        }
        return done();
    }

    vantrel::test::TempDir files_;
};

TEST_F(TapeProgram, RomFormatBasicTapeShowsItsOutputAfterRun) {
    auto m = make();
    KernalTapeBuilder b;
    b.program(0x0801, vantrel::test::basic_print_program("1000+42"));
    ASSERT_TRUE(m->loader->load_tap(write_tap(b.pulses)));
    EXPECT_TRUE(run_until(*m, 100, [&] { return m->get_screen_text().find(" 1042") != std::string::npos; }))
        << m->get_screen_text();
}

// A turbo tape: the KERNAL loads a short bootstrap, which then reads the rest
// of the tape itself with the motor on, edge by edge.
TEST_F(TapeProgram, TurboBootstrapSeesEveryPulseAndTheSpinUpEdge) {
    auto m = make();
    const std::vector<uint8_t> bootstrap = vantrel::test::asm_program("tape_flag_count");
    ASSERT_FALSE(bootstrap.empty());
    KernalTapeBuilder b;
    b.program(0xC000, bootstrap, false);
    for (int i = 0; i < 11000; ++i) b.pulses.insert(b.pulses.end(), {200, 296});
    Loader& loader = *m->loader;
    Datasette& deck = *m->datasette;
    ASSERT_TRUE(loader.load_tap(write_tap(b.pulses)));
    ASSERT_EQ(deck.pulses, b.pulses);  // inserted, not placed

    // The typed LOAD"",1 reaches the KERNAL LOAD trap, which under the soft
    // KERNAL places the bootstrap, sets $C1/$C2 and presses PLAY. The
    // autostart types SYS49152 once READY stands, which frees the tape; the
    // bootstrap then runs the motor until the tape has ended.
    uint8_t* ram = m->memory->ram();
    ASSERT_TRUE(run_until(*m, 1200, [&] { return ram[0xFE] == 0xFF; })) << m->get_screen_text();
    const uint32_t edges = ram[0xFB] | ram[0xFC] << 8 | ram[0xFD] << 16;
    EXPECT_EQ(edges, b.pulses.size() + 1);
    EXPECT_EQ(deck.pulses_played, edges);
    EXPECT_FALSE(deck.transport_on);
    char hex[7];
    std::snprintf(hex, sizeof hex, "%06X", edges);
    EXPECT_EQ(m->get_screen_text().substr(0, 6), hex);
}

}  // namespace
