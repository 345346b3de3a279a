// FLI on the whole machine (vic_fli.s): a loop that makes every raster line a
// bad line with a $D011 write in cycle 14 and gives it a screen of its own.
// The row counter still counts 0-7 within each character row and the video
// counter base moves on only after the row's eighth line, so the bitmap and
// colour rows step once every eight lines; a line made bad in cycle 14 reads
// its first three matrix columns from the bus while the processor lets go.
#include <random>

#include "tests/machine/machine_fixture.h"

using machine_test::MachineTest;

namespace {

constexpr uint16_t kFliEntry = 0x080F;
constexpr uint16_t kScreens = 0x4000;  // screen n at $4000 + $400 n
constexpr uint16_t kBitmap = 0x6000;
constexpr uint32_t kFirstLine = 0x33;  // the ordinary bad line; FLI from $34
constexpr uint32_t kLastBadLine = 0xF7;
// What the chip reads from the bus while the processor still holds it.
constexpr uint8_t kBusMatrix = 0xFF;
constexpr uint8_t kBusColour = 0x0F;

class MachineFli : public MachineTest {
protected:
    // Runs one frame of the FLI loop over the picture the caller has put in
    // memory, with $D016 = `d016`.
    std::unique_ptr<C64> show(uint8_t d016, const std::function<void(uint8_t* ram, uint8_t* colour)>& fill) {
        auto m = make();
        load_program(*m, "vic_fli");
        uint8_t* ram = m->memory->ram();
        ram[0xC000] = d016;
        ram[0xC001] = 0;
        fill(ram, m->memory->color_ram());
        for (int f = 0; f < 5 && ram[0xC001] == 0; ++f) m->run_frame();
        EXPECT_EQ(ram[0xC001], 1) << "setup did not finish";
        m->run_frame();  // a whole frame with the registers set
        run_to(*m, kFirstLine, 12);
        Cpu& cpu = *m->cpu;
        cpu.PC = kFliEntry;
        cpu.X = 0xFF;
        cpu.micro_state = 0;
        run_to(*m, kLastBadLine + 4, 1);
        EXPECT_EQ(ram[0xC001], 2) << "the loop did not finish in the frame";
        EXPECT_FALSE(m->cpu_jammed);
        return m;
    }

    // The colour number a line by line rendering of multicolour bitmap gives
    // column `x` (0-319) of raster line `line`: the line's own screen, and the
    // character row and row counter by its distance from the first line.
    static uint8_t expected(const C64& m, uint32_t line, int x) {
        const uint8_t* ram = m.memory->ram();
        const uint32_t j = line - kFirstLine;
        const int cell = int(j / 8) * 40 + x / 8;
        uint8_t matrix = ram[kScreens + 0x400 * (j & 7) + cell];
        uint8_t colour = m.memory->color_ram()[cell] & 15;
        if (j >= 1 && x / 8 <= 2) {
            matrix = kBusMatrix;
            colour = kBusColour;
        }
        const uint8_t bits = ram[kBitmap + cell * 8 + (j & 7)];
        switch ((bits >> (6 - (x & 6))) & 3) {
        case 0: return m.vic->background_color[0] & 15;
        case 1: return matrix >> 4;
        case 2: return matrix & 15;
        default: return colour;
        }
    }

    static uint32_t picture(const C64& m, uint32_t line, int x) { return pixel(m, 32 + x, int(line)); }
};

// Character row 0 of the bitmap set, the rest clear, eight screens with white
// in front: the first eight lines of the FLI area are white.
TEST_F(MachineFli, HiresRowZeroCoversEightLines) {
    auto m = show(0x08, [](uint8_t* ram, uint8_t* colour) {
        std::fill(ram + kBitmap, ram + kBitmap + 8000, 0x00);
        std::fill(ram + kBitmap, ram + kBitmap + 320, 0xFF);
        for (int n = 0; n < 8; ++n) std::fill(ram + kScreens + 0x400 * n, ram + kScreens + 0x400 * n + 1000, 0x10 | n);
        std::fill(colour, colour + 1000, 0);
    });
    const uint32_t white = m->vic->palette[1];
    for (uint32_t line = kFirstLine; line < kFirstLine + 8; ++line) {
        for (int x = 24; x < 320; ++x) {
            ASSERT_EQ(picture(*m, line, x), white) << "line $" << std::hex << line << std::dec << " x " << x;
        }
    }
    // Below, character row 1 is clear: each line shows its own screen's back colour.
    for (uint32_t line = kFirstLine + 8; line < kFirstLine + 16; ++line) {
        EXPECT_EQ(picture(*m, line, 100), m->vic->palette[(line - kFirstLine) & 7]) << "line $" << std::hex << line;
    }
    // The ordinary bad line reads all 40 columns; a line made bad in cycle 14
    // takes columns 0-2 from the bus, and column 3 is its own again.
    const uint32_t bus = m->vic->palette[kBusColour];
    EXPECT_EQ(picture(*m, kFirstLine, 0), white);
    for (int column = 0; column < 3; ++column) {
        for (uint32_t line = kFirstLine + 1; line <= kLastBadLine; line += 37) {
            EXPECT_EQ(picture(*m, line, 8 * column), bus) << "column " << column << " line $" << std::hex << line;
            EXPECT_EQ(picture(*m, line, 8 * column + 7), bus) << "column " << column << " line $" << std::hex << line;
        }
    }
    EXPECT_EQ(picture(*m, kFirstLine + 1, 24), white);
}

// A multicolour FLI picture matches a rendering of the same data line by line.
TEST_F(MachineFli, MulticolourPictureMatchesLineByLineRendering) {
    auto m = show(0x18, [](uint8_t* ram, uint8_t* colour) {
        std::minstd_rand random(78);
        for (int i = 0; i < 8000; ++i) ram[kBitmap + i] = uint8_t(random());
        for (int n = 0; n < 8; ++n) {
            for (int i = 0; i < 1000; ++i) ram[kScreens + 0x400 * n + i] = uint8_t(random());
        }
        for (int i = 0; i < 1000; ++i) colour[i] = uint8_t(random() & 15);
    });
    int wrong = 0;
    for (uint32_t line = kFirstLine; line <= kLastBadLine; ++line) {
        for (int x = 0; x < 320; ++x) {
            const uint32_t want = m->vic->palette[expected(*m, line, x)];
            if (picture(*m, line, x) != want && ++wrong <= 5)
                ADD_FAILURE() << "line $" << std::hex << line << std::dec << " x " << x;
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
