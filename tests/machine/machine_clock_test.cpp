// The order of work inside a machine cycle, seen from devices on the serial
// bus that record what the rest of the machine looked like when they ran.
#include "core/drive/iec_bus.h"
#include "core/machine/cartridge.h"
#include "core/machine/expansion_port.h"
#include "tests/machine/machine_fixture.h"

using machine_test::Event;
using machine_test::MachineTest;
using machine_test::RecordingDevice;

namespace {

class MachineClock : public MachineTest {};

TEST_F(MachineClock, CycleRunsPeripheralsThenProcessorsThenLineThenBus) {
    IecBus bus;  // outlives the machine, which lets go of it when it goes
    auto m = make();
    RecordingDevice drive(*m, true);
    RecordingDevice host_drive(*m, false);
    bus.attach_device(&drive);
    bus.attach_device(&host_drive);
    m->set_iec_bus(&bus);
    EXPECT_EQ(bus.clock, &m->master_clock->cycle);

    // End the cycle on the last cycle of a raster line, so a line is pending.
    run_to(*m, 10, m->vic->cycles_per_line);
    drive.log.clear();
    host_drive.log.clear();
    // A device that raises the VIC-II's interrupt is heard in the same cycle.
    m->vic->irq_mask = Vic::kIrqRaster;
    drive.on_tick = [&] { m->vic->irq_latch |= Vic::kIrqRaster; };
    const uint32_t cpu_before = m->cpu->cycle_count;
    m->master_clock->step();
    const uint64_t now = m->master_clock->cycle;

    ASSERT_EQ(drive.log.size(), 2u);
    const Event& tick = drive.log[0];
    const Event& step = drive.log[1];
    EXPECT_EQ(tick.kind, Event::Tick);
    EXPECT_EQ(tick.clock, now);
    EXPECT_EQ(tick.vic_cycle, 1u) << "the VIC-II runs first";
    EXPECT_TRUE(tick.line_pending);
    EXPECT_EQ(tick.cpu_cycles, cpu_before) << "devices run before the processor";
    EXPECT_EQ(step.kind, Event::StepCpu);
    EXPECT_EQ(step.cpu_cycles, cpu_before + 1) << "lockstep drives run after the processor";
    EXPECT_TRUE(step.irq_line) << "interrupt inputs are updated before the processor runs";
    EXPECT_TRUE(step.line_pending) << "the line is drawn after the processors";

    // The drive that runs behind is brought up to the cycle, then ticked,
    // both in the peripheral phase.
    ASSERT_EQ(host_drive.log.size(), 2u);
    EXPECT_EQ(host_drive.log[0].kind, Event::Execute);
    EXPECT_EQ(host_drive.log[0].cpu_cycles, cpu_before);
    EXPECT_EQ(host_drive.log[1].kind, Event::Tick);
    EXPECT_TRUE(host_drive.log[1].line_pending);
    EXPECT_EQ(bus.current_cycle, now);
    EXPECT_FALSE(m->vic->line_pending);
}

// A drive with two cycles per machine cycle that runs 4-cycle instructions
// owes 3 after starting one: the next machine cycle pays 2, the one after
// pays 1 and starts the next instruction.
TEST_F(MachineClock, LockstepDriveOwesTheRestOfItsInstruction) {
    IecBus bus;  // outlives the machine, which lets go of it when it goes
    auto m = make();
    RecordingDevice drive(*m, true, 2);
    drive.instruction_cycles = 4;
    bus.attach_device(&drive);
    m->set_iec_bus(&bus);

    struct Expect {
        int instructions;
        uint32_t owed;
    };
    const Expect expected[] = {{1, 2}, {1, 0}, {2, 2}, {2, 0}, {3, 2}};
    for (const Expect& e : expected) {
        m->master_clock->step();
        EXPECT_EQ(drive.instructions, e.instructions);
        EXPECT_EQ(m->master_clock->drive_wait[0], e.owed);
    }
    // Ticks: the multiplier every cycle.
    EXPECT_EQ(std::count_if(drive.log.begin(), drive.log.end(), [](const Event& e) { return e.kind == Event::Tick; }),
              10);
}

// Every interrupt source reaches the processor through the per-cycle update:
// the REU's IRQ as well, and a cartridge's one-shot NMI for one cycle only.
TEST_F(MachineClock, InterruptInputsFollowEverySource) {
    C64::Options o;
    o.reu_size = 128;
    Cartridge cart;
    cart.loaded = true;
    o.cartridge = &cart;
    auto m = make(o);
    ASSERT_NE(m->reu, nullptr);
    m->master_clock->step();
    EXPECT_FALSE(m->cpu->irq_line);

    m->reu->status = Reu::kStatusInterrupt;
    m->master_clock->step();
    EXPECT_TRUE(m->cpu->irq_line);
    m->reu->status = 0;
    m->master_clock->step();
    EXPECT_FALSE(m->cpu->irq_line);

    cart.nmi_request = true;
    m->master_clock->step();
    EXPECT_TRUE(m->cpu->nmi_line);
    EXPECT_TRUE(m->cpu->nmi_edge);
    EXPECT_FALSE(cart.nmi_request);
    m->master_clock->step();
    EXPECT_FALSE(m->cpu->nmi_line);
    cart.nmi_line = true;
    m->master_clock->step();
    EXPECT_TRUE(m->cpu->nmi_line);
}

// While the VIC-II holds the bus the stalled 6510 is not called, yet its count
// still advances once per machine cycle.
TEST_F(MachineClock, StalledProcessorKeepsTime) {
    auto m = make();
    m->vic->stall_cycles = 5;
    const uint16_t pc = m->cpu->PC;
    const uint32_t micro = m->cpu->micro_state;
    const uint32_t cycles = m->cpu->cycle_count;
    m->master_clock->step();
    // The first stolen read stalls; the following cycles skip the processor.
    EXPECT_TRUE(m->master_clock->cpu_stalled);
    for (int i = 0; i < 3; ++i) m->master_clock->step();
    EXPECT_EQ(m->cpu->cycle_count, cycles + 4);
    EXPECT_EQ(m->cpu->PC, pc);
    EXPECT_EQ(m->cpu->micro_state, micro);
}

TEST_F(MachineClock, SetCurrentCycleRepointsTheProcessorAndTheBus) {
    IecBus bus;  // outlives the machine, which lets go of it when it goes
    auto m = make();
    RecordingDevice host_drive(*m, false);
    bus.attach_device(&host_drive);
    m->set_iec_bus(&bus);
    m->cpu->clock_cycle_counter = nullptr;
    m->master_clock->set_current_cycle(123456);
    EXPECT_EQ(m->master_clock->cycle, 123456u);
    EXPECT_EQ(m->cpu->clock_cycle_counter, &m->master_clock->cycle);
    EXPECT_EQ(m->cpu->nmi_cycle_counter, &m->master_clock->cycle);
    EXPECT_EQ(bus.current_cycle, 123456u);
}

}  // namespace
