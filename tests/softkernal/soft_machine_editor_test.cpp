#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "softkernal/soft_trap_rig.h"

namespace {

// The whole machine under the soft KERNAL with no ROM files at all, a fake
// keyboard, and a loader when the machine has none of its own.
struct SoftMachine : ::testing::Test {
    softtest::EmptyRomFolder roms;
    std::unique_ptr<C64> machine;
    softtest::FakeInput input;
    std::unique_ptr<Loader> own_loader;
    Loader* loader = nullptr;

    void SetUp() override {
        C64::Options options;
        options.rom_profile = rom_profiles::SoftKernal;
        machine = std::make_unique<C64>(options);
        machine->set_diagnostics_folder("");
        machine->vic->elapsed_seconds = nullptr;  // no wall-clock overlay in the picture
        machine->set_input_source(&input);
        if (machine->loader == nullptr) {
            own_loader = std::make_unique<Loader>(*machine);
            machine->loader = own_loader.get();
            machine->cpu->loader = own_loader.get();
        }
        loader = machine->loader;
    }

    uint8_t* ram() { return machine->memory->ram(); }
    uint32_t jiffies() { return (uint32_t(ram()[0xA0]) << 16) | (ram()[0xA1] << 8) | ram()[0xA2]; }
    void frames(int n) {
        for (int i = 0; i < n; ++i) machine->run_frame();
    }
    std::string row(int r) {
        std::string line = screen().substr(size_t(r) * 41, 40);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    }
    std::string screen() { return vantrel::softkernal::screen_text(*machine->memory); }
    // Holds a key for a few frames, then lets it go for a few.
    void tap(int byte, int bit, bool shift = false) {
        if (shift) input.hold(1, 7);
        input.hold(byte, bit);
        frames(3);
        input.release_all();
        frames(3);
    }
};

// Matrix positions of the letters and keys the tests type.
struct Key {
    char c;
    int byte, bit;
};
constexpr Key kKeys[] = {
    {'P', 5, 1}, {'R', 2, 1}, {'I', 4, 1}, {'N', 4, 7}, {'T', 2, 6}, {'Q', 7, 6},
    {'H', 3, 5}, {'E', 1, 6}, {'L', 5, 2}, {'O', 4, 6}, {'1', 7, 0}, {' ', 7, 4},
};
constexpr Key kReturn{'\n', 0, 1};

}  // namespace

TEST_F(SoftMachine, IdlesWithInterruptsOnWhileTheTimerAdvancesTheJiffyClock) {
    frames(2);
    const uint32_t before = jiffies();
    frames(50);  // one PAL second: about 60 timer interrupts
    const uint32_t ticks = jiffies() - before;
    EXPECT_GE(ticks, 58u);
    EXPECT_LE(ticks, 62u);
    EXPECT_FALSE(machine->cpu->I);
    EXPECT_FALSE(machine->cpu_jammed);
    EXPECT_NE(screen().find("READY."), std::string::npos);
}

TEST_F(SoftMachine, CursorBlinksOnTheScreen) {
    // The picture changes when the cursor blinks and stays put in between.
    std::vector<std::vector<uint32_t>> pictures;
    std::vector<uint8_t> phases;
    const int width = machine->get_frame_buffer_width();
    const int height = machine->get_frame_buffer_height();
    for (int i = 0; i < 100; ++i) {  // six phases of 20 jiffies
        frames(1);
        const uint32_t* pixels = machine->get_frame_buffer();
        pictures.emplace_back(pixels, pixels + size_t(width) * size_t(height));
        phases.push_back(ram()[0xCF]);
    }
    // A blink in the interrupt shows in the same frame or the next, depending
    // on whether the beam has passed the cursor row; nothing else moves.
    int picture_changes = 0;
    int phase_changes = 0;
    for (size_t i = 1; i < pictures.size(); ++i) {
        phase_changes += phases[i] != phases[i - 1];
        picture_changes += pictures[i] != pictures[i - 1];
    }
    EXPECT_GE(phase_changes, 5);
    EXPECT_NEAR(picture_changes, phase_changes, 1);
}

TEST_F(SoftMachine, KeysAppearInTheEditorOnceEach) {
    frames(5);
    const int input_row = ram()[0xD6];
    for (char c : std::string("PRINT 1")) {
        for (const Key& k : kKeys) {
            if (k.c == c) tap(k.byte, k.bit);
        }
    }
    EXPECT_EQ(row(input_row), "PRINT 1");
    EXPECT_EQ(ram()[0xD3], 7);

    // RETURN hands the line to the BASIC input: the editor moves on below it.
    tap(kReturn.byte, kReturn.bit);
    frames(5);
    EXPECT_EQ(row(input_row), "PRINT 1");
    EXPECT_GT(ram()[0xD6], input_row);
    EXPECT_EQ(ram()[0xC6], 0);
}

TEST_F(SoftMachine, TypedTextFromTheLoaderReachesTheEditor) {
    frames(5);
    const int input_row = ram()[0xD6];
    ASSERT_TRUE(loader->queue_basic_command("HELLO THERE, WORLD\n"));  // longer than the buffer
    frames(10);
    EXPECT_EQ(row(input_row), "HELLO THERE, WORLD");
    EXPECT_GT(ram()[0xD6], input_row);
    EXPECT_EQ(loader->pending_typed_text(), 0u);
    EXPECT_EQ(ram()[0xC6], 0);
}

// READY., SEARCHING FOR and the error lines come in the colour at $0286,
// whether a program's PRINT or a POKE set it.
TEST_F(SoftMachine, MessagesComeInTheCurrentColour) {
    frames(5);
    // Every character below the last row reading `marker` is in `colour`.
    const auto expect_below = [&](const std::string& marker, uint8_t colour) {
        int last = -1;
        for (int r = 0; r < 25; ++r) {
            if (row(r) == marker) last = r;
        }
        ASSERT_GE(last, 0) << screen();
        int checked = 0;
        for (int i = (last + 1) * 40; i < 1000; ++i) {
            if ((ram()[0x0400 + i] & 0x7F) == 0x20) continue;
            EXPECT_EQ(machine->memory->color_ram()[i] & 0x0F, colour) << "row " << i / 40 << "\n" << screen();
            ++checked;
        }
        EXPECT_GT(checked, 0) << screen();
    };
    ASSERT_TRUE(loader->queue_basic_command("10 PRINT CHR$(28);\nRUN\n"));
    frames(30);
    EXPECT_NE(screen().find("\nREADY."), std::string::npos);
    expect_below("RUN", 2);

    ASSERT_TRUE(loader->queue_basic_command("POKE646,7\nLOAD\"NOTHERE\",8\n"));
    frames(60);
    EXPECT_NE(screen().find("SEARCHING FOR NOTHERE"), std::string::npos) << screen();
    expect_below("POKE646,7", 7);
}
