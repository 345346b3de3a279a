// An assembled raster-interrupt program on a minimal 6502 bus harness: the
// border colour change lands on the compared line, a fixed number of cycles
// after the line starts.
#include <gtest/gtest.h>


#include "support/paths.h"
#include "tests/chips/vic_fixture.h"

using vic_test::VicRig;

namespace {

// Just enough of a 6502 for the test program, stepped one bus cycle at a time
// in the machine's order: the VIC-II ticks first, then the processor's cycle,
// which waits on reads while the chip holds the bus.
class MiniCpu {
public:
    MiniCpu(VicRig& rig) : rig_(rig), ram_(rig.mem->ram()) {}

    uint16_t pc = 0x0800;
    uint8_t a = 0, sp = 0xFF;
    bool i = true, c = false;

    void step_instruction() {
        if (irq_poll_ && !i_poll_) {
            read(pc);
            read(pc);
            write(uint16_t(0x100 | sp--), uint8_t(pc >> 8));
            write(uint16_t(0x100 | sp--), uint8_t(pc));
            write(uint16_t(0x100 | sp--), uint8_t(0x20 | (i ? 4 : 0) | (c ? 1 : 0)));
            i = true;
            const uint8_t lo = read(0xFFFE);
            pc = uint16_t(lo | read(0xFFFF) << 8);
            poll(i);
            return;
        }
        const uint8_t op = read(pc++);
        bool i_for_poll = i;
        switch (op) {
        case 0xA9: a = read(pc++); break;
        case 0xAD: a = read(absolute()); break;
        case 0x8D: write(absolute(), a); break;
        case 0xC9: c = a >= read(pc++); break;
        case 0xB0: {
            const int8_t off = int8_t(read(pc++));
            if (c) {
                read(pc);
                pc = uint16_t(pc + off);
            }
            break;
        }
        case 0x4C: pc = absolute(); break;
        case 0x78:
            read(pc);
            i = true;
            break;
        case 0x58:
            read(pc);
            i = false;
            break;
        case 0x40: {
            read(pc);
            read(uint16_t(0x100 | sp));
            const uint8_t p = read(uint16_t(0x100 | ++sp));
            i = (p & 4) != 0;
            c = (p & 1) != 0;
            const uint8_t lo = read(uint16_t(0x100 | ++sp));
            pc = uint16_t(lo | read(uint16_t(0x100 | ++sp)) << 8);
            i_for_poll = i;
            break;
        }
        default: ADD_FAILURE() << "opcode not in the harness: " << std::hex << int(op); break;
        }
        // SEI and CLI change the flag after the interrupt poll.
        poll(op == 0x58 || op == 0x78 ? i_for_poll : i);
    }

    // Machine cycle (VIC-II cycle and raster line) of every write to $D020.
    struct Write {
        uint32_t line, cycle;
        uint8_t value;
    };
    std::vector<Write> border_writes;

private:
    void clock() {
        // The processor's cycle is the one the chip just ran.
        rig_.step();
        irq_before_ = irq_now_;
        irq_now_ = rig_.vic->irq_asserted();
    }
    void bus(bool is_write) {
        do clock();
        while (!is_write && rig_.vic->stall_condition());
    }
    uint8_t read(uint16_t addr) {
        bus(false);
        if ((addr & 0xFC00) == 0xD000) return rig_.vic->read_register(uint8_t(addr & 0x3F));
        return ram_[addr];
    }
    void write(uint16_t addr, uint8_t v) {
        bus(true);
        if ((addr & 0xFC00) == 0xD000) {
            if ((addr & 0x3F) == 0x20) {
                const uint32_t c = rig_.vic->cycle == 1 ? rig_.vic->cycles_per_line : rig_.vic->cycle - 1;
                const uint32_t line = rig_.vic->cycle == 1 ? rig_.vic->raster_line() - 1 : rig_.vic->raster_line();
                border_writes.push_back({line, c, v});
            }
            rig_.vic->write_register(uint8_t(addr & 0x3F), v, true);
        } else {
            ram_[addr] = v;
        }
    }
    uint16_t absolute() {
        const uint8_t lo = read(pc++);
        return uint16_t(lo | read(pc++) << 8);
    }
    // The 6502 samples IRQ during the last cycle but one of each instruction.
    void poll(bool i_flag) {
        irq_poll_ = irq_before_;
        i_poll_ = i_flag;
    }

    VicRig& rig_;
    uint8_t* ram_;
    bool irq_now_ = false, irq_before_ = false;
    bool irq_poll_ = false, i_poll_ = true;
};

TEST(VicRasterSplit, ColourChangeLandsOnTheComparedLine) {
    VicRig rig;
    const auto prog = vantrel::test::asm_program("vic_raster_split");
    ASSERT_FALSE(prog.empty());
    std::copy(prog.begin(), prog.end(), rig.mem->ram() + 0x0800);
    MiniCpu cpu(rig);
    for (int frame = 0; frame < 4; ++frame) {
        const uint32_t f = rig.vic->frame_counter;
        while (rig.vic->frame_counter == f) cpu.step_instruction();
    }

    // The line change at the end of cycle 63 raises IRQ; the JMP loop ends
    // 1-3 cycles later, then 7 cycles of interrupt entry, LDA abs, CMP, BCS
    // not taken and LDA #: the STA writes in its 4th cycle, cycle 22-24.
    uint32_t last_white = 0;
    int white_writes = 0;
    for (const auto& w : cpu.border_writes) {
        if (w.value == 1) {
            // The JMP loop's phase moves from frame to frame: 3 cycles of jitter.
            EXPECT_EQ(w.line, 100u);
            EXPECT_GE(w.cycle, 22u);
            EXPECT_LE(w.cycle, 24u);
            last_white = w.cycle;
            ++white_writes;
        } else if (white_writes > 0) {
            EXPECT_EQ(w.line, 200u);
        }
    }
    EXPECT_EQ(white_writes, 4);
    const uint32_t c = last_white;

    // In the picture: black above, the change inside line 100, white below.
    const int first_white = 8 * int(c + 1) - 96;
    EXPECT_EQ(rig.pixel(0, 99), rig.rgb(0));
    EXPECT_EQ(rig.pixel(first_white - 1, 100), rig.rgb(0));
    EXPECT_EQ(rig.pixel(first_white, 100), rig.rgb(1));
    EXPECT_EQ(rig.pixel(0, 101), rig.rgb(1));
    EXPECT_EQ(rig.pixel(0, 199), rig.rgb(1));
    EXPECT_EQ(rig.pixel(383, 201), rig.rgb(0));
}

}  // namespace
