#include <cstdint>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "core/loader/loader.h"
#include "machine/machine_fixture.h"

// The soft KERNAL's idle pass is repeated at READY without asking the
// runtime (the master clock's wired loop), until the processor fetches
// elsewhere or the host steps in between frames. Lines typed at READY end
// the repeat from outside; each case must run exactly as with the shortcuts
// off, instruction by instruction.

namespace machine_test {
namespace {

struct Outcome {
    uint64_t trace = 1469598103934665603ull;
    uint64_t instructions = 0;
    uint64_t cycle = 0;
    std::vector<uint8_t> ram;
};

class IdlePassTest : public MachineTest {
protected:
    Outcome run(const std::vector<std::string>& lines, bool shortcuts) {
        Outcome r;
        auto rig = vantrel::bench::make_workload(vantrel::bench::Workload::Idle, vantrel::test::asm_dir(),
                                                 roms_.path(), scratch_.path());
        if (!rig.machine) {
            ADD_FAILURE() << rig.error;
            return r;
        }
        vantrel::bench::set_shortcuts(rig, shortcuts);
        C64& m = *rig.machine;
        for (int f = 0; f < vantrel::bench::kWarmUpFrames; ++f) m.run_frame();
        m.cpu->instruction_hook = [&](uint16_t pc) {
            const Cpu& c = *m.cpu;
            const uint64_t words[] = {pc, c.A, c.X, c.Y, c.SP, c.flags(), m.master_clock->cycle};
            for (uint64_t w : words) r.trace = (r.trace ^ w) * 1099511628211ull;
            ++r.instructions;
        };
        for (const std::string& line : lines) EXPECT_TRUE(m.loader->queue_basic_command(line));
        for (int f = 0; f < 150; ++f) m.run_frame();
        m.cpu->instruction_hook = nullptr;
        r.cycle = m.master_clock->cycle;
        r.ram.assign(m.memory->ram(), m.memory->ram() + 0x10000);
        return r;
    }

    TempDir scratch_;
};

TEST_F(IdlePassTest, TypedLinesRunAsWithTheShortcutsOff) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        uint16_t address;  // where the case leaves its mark
        uint8_t value;
    };
    const Case cases[] = {
        {"direct statement", {"POKE 49152,7\n"}, 0xC000, 7},
        {"program run", {"10 FOR I=1 TO 40:POKE 49153,I:NEXT\n", "RUN\n"}, 0xC001, 40},
        // INC $C002, RTS: a direct SYS returns to the idle loop.
        {"direct SYS", {"POKE 49200,238:POKE 49201,2:POKE 49202,192:POKE 49203,96\n", "SYS 49200\n"}, 0xC002, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome on = run(c.lines, true);
        const Outcome off = run(c.lines, false);
        EXPECT_EQ(on.ram[c.address], c.value);
        EXPECT_EQ(on.trace, off.trace);
        EXPECT_EQ(on.instructions, off.instructions);
        EXPECT_EQ(on.cycle, off.cycle);
        EXPECT_TRUE(on.ram == off.ram);
    }
}

}  // namespace
}  // namespace machine_test
