// Each CIA travels whole in a saved state: set up in ways the fixed block
// has no field for, saved and loaded into a fresh machine, it reads back the
// same and goes on cycle for cycle as in the machine that saved.
#include <vector>

#include "core/machine/master_clock.h"
#include "tests/state/snapshot_fixture.h"

using namespace snapshot_test;

namespace {

// Where the IRQ and NMI handlers count.
constexpr uint16_t kIrqCount = 0xC1FF;
constexpr uint16_t kNmiCount = 0xC1FE;

struct CiaWrite {
    uint16_t address;
    uint8_t value;
};

// With the KERNAL banked out, the processor loops with interrupts on; the
// IRQ and NMI handlers acknowledge CIA 1 and CIA 2 and log what the
// interrupt control register said and the raster line they came on.
void install_cia_logger(C64& m) {
    uint8_t* ram = m.memory->ram();
    const std::vector<uint8_t> loop = {0x58, 0x4C, 0x01, 0xC0};  // CLI, JMP $C001
    std::copy(loop.begin(), loop.end(), ram + 0xC000);
    auto handler = [&](uint16_t at, uint8_t icr_page, uint8_t log_page, uint8_t count_low) {
        const std::vector<uint8_t> code = {
            0x48, 0x8A, 0x48,                          // PHA, TXA, PHA
            0xAD, 0x0D, icr_page,                      // LDA $xx0D
            0xAE, count_low, 0xC1,                     // LDX count
            0x9D, 0x00, log_page,                      // STA log,X
            0xAD, 0x12, 0xD0,                          // LDA $D012
            0x9D, 0x00, uint8_t(log_page + 1),         // STA log+256,X
            0xEE, count_low, 0xC1,                     // INC count
            0x68, 0xAA, 0x68, 0x40,                    // PLA, TAX, PLA, RTI
        };
        std::copy(code.begin(), code.end(), ram + at);
    };
    std::fill(ram + 0xC100, ram + 0xC600, 0);
    handler(0xC020, 0xDC, 0xC2, uint8_t(kIrqCount));
    handler(0xC040, 0xDD, 0xC4, uint8_t(kNmiCount));
    ram[0xFFFE] = 0x20, ram[0xFFFF] = 0xC0;
    ram[0xFFFA] = 0x40, ram[0xFFFB] = 0xC0;
    m.memory->write_byte(0x0001, 0x35);
    m.cpu->PC = 0xC000;
}

CiaState cia_without_step_marker(CiaState s) {
    s.raised_since_step = false;  // only chooses the idle shortcut, which gives what a full step does
    return s;
}

}  // namespace

TEST_F(SnapshotTest, EachCiaTravelsWholeAndRunsOnAsInTheMachineThatSaved) {
    struct Case {
        const char* name;
        std::vector<CiaWrite> writes;
        uint16_t read_after;  // a register read once after the writes; 0: none
        int frames_before_save;
        uint16_t count_after_save;  // the handler's count that must grow after the save
    };
    const Case cases[] = {
        {"direction registers changed",
         {{0xDC02, 0x3C}, {0xDC03, 0xA5}, {0xDC00, 0x55}, {0xDD02, 0x06}, {0xDD03, 0x81}, {0xDD00, 0x00}},
         0, 1, 0},
        // 50 Hz, alarm at 1:00:00.3 AM, the clock set to 1:00:00.0: the
        // alarm's NMI comes 15 pulses later, some frames after the save.
        {"time of day running with the alarm interrupt on",
         {{0xDD0E, 0x80}, {0xDD0F, 0x80}, {0xDD0B, 0x01}, {0xDD0A, 0x00}, {0xDD09, 0x00}, {0xDD08, 0x03},
          {0xDD0F, 0x00}, {0xDD0B, 0x01}, {0xDD0A, 0x00}, {0xDD09, 0x00}, {0xDD08, 0x00}, {0xDD0D, 0x84}},
         0, 7, kNmiCount},
        {"time of day latched by a read of the hours",
         {{0xDC0B, 0x91}, {0xDC0A, 0x59}, {0xDC09, 0x59}, {0xDC08, 0x07}, {0xDC0D, 0x84}},
         0xDC0B, 3, 0},
        {"time of day halted by a write of the hours", {{0xDC0B, 0x85}, {0xDC0A, 0x30}}, 0, 2, 0},
        // Timer A runs the shift clock slowly: a byte takes some frames, a
        // second waits behind it, and the serial interrupt ends each.
        {"serial register shifting out",
         {{0xDC04, 0x00}, {0xDC05, 0x06}, {0xDC0D, 0x88}, {0xDC0E, 0x41}, {0xDC0C, 0xA5}, {0xDC0C, 0x3C}},
         0, 1, 0},
        {"timer outputs on port B",
         {{0xDC04, 0x34}, {0xDC05, 0x12}, {0xDC0E, 0x07}, {0xDD06, 0x21}, {0xDD07, 0x03}, {0xDD0F, 0x03}},
         0, 2, 0},
    };
    constexpr int kCyclesAfter = 5 * 19656;

    // A lambda, so that a failed case ends only itself.
    auto check = [&](const Case& c) {
        auto saving = make();
        install_cia_logger(*saving);
        saving->run_frame();
        for (const CiaWrite& w : c.writes) saving->memory->write_byte(w.address, w.value);
        if (c.read_after) saving->memory->read_byte(c.read_after);
        for (int f = 0; f < c.frames_before_save; ++f) saving->run_frame();
        const Bytes state = save(*saving);

        const uint8_t count_at_save = c.count_after_save ? saving->memory->ram()[c.count_after_save] : 0;

        auto resumed = make();
        ASSERT_EQ(load(*resumed, state), "");
        EXPECT_EQ(save(*resumed), state);
        EXPECT_EQ(cia_without_step_marker(resumed->cia1->state()), cia_without_step_marker(saving->cia1->state()));
        EXPECT_EQ(cia_without_step_marker(resumed->cia2->state()), cia_without_step_marker(saving->cia2->state()));
        // Bit 0 of CIA 2's port A is an input here, so the VIC-II's bank
        // comes from the direction register the state carries.
        EXPECT_EQ(resumed->cia2->vic_bank_base(), saving->cia2->vic_bank_base());
        // The registers read back alike; the interrupt control registers
        // are left to the handlers.
        for (uint16_t base : {uint16_t(0xDC00), uint16_t(0xDD00)}) {
            for (uint16_t reg = 0; reg < 16; ++reg) {
                if (reg == 0x0D) continue;
                const uint16_t address = uint16_t(base + reg);
                EXPECT_EQ(resumed->memory->read_byte(address), saving->memory->read_byte(address))
                    << std::hex << "$" << address;
            }
        }

        for (int cycle = 0; cycle < kCyclesAfter; ++cycle) {
            for (C64* m : {saving.get(), resumed.get()}) m->master_clock->step();
            ASSERT_EQ(resumed->cpu->irq_line, saving->cpu->irq_line) << "cycle " << cycle;
            ASSERT_EQ(resumed->cpu->nmi_line, saving->cpu->nmi_line) << "cycle " << cycle;
            ASSERT_EQ(resumed->cpu->PC, saving->cpu->PC) << "cycle " << cycle;
            if (cycle % 64 == 0) {
                ASSERT_EQ(cia_without_step_marker(resumed->cia1->state()),
                          cia_without_step_marker(saving->cia1->state()))
                    << "cycle " << cycle;
                ASSERT_EQ(cia_without_step_marker(resumed->cia2->state()),
                          cia_without_step_marker(saving->cia2->state()))
                    << "cycle " << cycle;
            }
        }
        const uint8_t* ram = saving->memory->ram();
        if (c.count_after_save) {
            EXPECT_GT(ram[c.count_after_save], count_at_save) << "the interrupt comes after the save";
        }
        EXPECT_EQ(0, std::memcmp(resumed->memory->ram() + 0xC100, ram + 0xC100, 0x500)) << "the handlers' logs";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}
