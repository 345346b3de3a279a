#include "core/machine/master_clock.h"

#include <algorithm>
#include <typeinfo>

#include "core/chips/cia.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/cpu/cpu65816.h"
#include "core/drive/datasette.h"
#include "core/drive/iec_bus.h"
#include "core/drive/tapecart.h"
#include "core/machine/cartridge.h"
#include "core/machine/expansion_port.h"
#include "core/machine/memory.h"
#include "core/machine/reu.h"

// The CIAs count their idle runs on this clock while it lives; the machine
// destroys it before them.
MasterClock::MasterClock(Vic* v, Cpu* c, Cia1* a, Cia2* b) : vic(v), cpu(c), cia1(a), cia2(b) {
    if (cia1) cia1->set_clock(&cycle);
    if (cia2) cia2->set_clock(&cycle);
}

MasterClock::~MasterClock() {
    if (cia1) cia1->set_clock(nullptr);
    if (cia2) cia2->set_clock(nullptr);
}

namespace {

using Wiring = MasterClock::Wiring;

// A part every machine has is there: known at compile time in a wired
// machine, asked otherwise.
template <Wiring W, typename T>
[[gnu::always_inline]] inline bool present(const T* part) {
    return W != Wiring::Asked || part != nullptr;
}

constexpr bool is_bare(Wiring w) { return w == Wiring::Bare || w == Wiring::BareOnBus || w == Wiring::BareAsleep; }

// A part a machine may have (REU, cartridge): never there in a bare frame,
// asked otherwise.
template <Wiring W, typename T>
[[gnu::always_inline]] inline bool attached(const T* part) {
    return !is_bare(W) && part != nullptr;
}

// The serial bus: known in a bare frame (there only in BareOnBus), asked
// otherwise.
template <Wiring W>
[[gnu::always_inline]] inline bool on_bus(const IecBus* bus) {
    return W == Wiring::BareOnBus || W == Wiring::BareAsleep || (W != Wiring::Bare && bus != nullptr);
}

}  // namespace

void MasterClock::phase_tick_peripherals() { tick_peripherals<Wiring::Asked>(); }

void MasterClock::phase_execute_cpus() { execute_cpus<Wiring::Asked>(); }

void MasterClock::update_cpu_interrupt_lines() { interrupt_lines<Wiring::Asked>(); }

bool MasterClock::fully_wired() const {
    return vic && cpu && cia1 && cia2 && datasette && tapecart && expansion_port;
}

// Only a loaded cartridge's NMI request sets nmi_hold, so a frame that
// starts without one and without a loaded cartridge never sees it set; an
// empty cartridge in the slot (the platform layer keeps one there) has no
// part in a cycle. The host alone loads a cartridge, replaces the processor,
// inserts a tapecart, wires the serial bus or sets the NMI line (the RESTORE
// key).
MasterClock::Wiring MasterClock::frame_wiring() const {
    const Cartridge* cart = expansion_port->slot(ExpansionPort::kMainSlot);
    const bool bare = !reu && !(cart && cart->loaded) && nmi_hold == 0 && plain_6510_ &&
                      steps_per_cycle <= 1 && datasette->at_rest() && !tapecart->present && cia2->cpu == cpu &&
                      cpu->nmi_line == cia2->interrupt_asserted();
    if (!bare) return Wiring::Wired;
    if (iec_bus) return Wiring::BareOnBus;
    return cia2->iec_bus ? Wiring::Wired : Wiring::Bare;
}

template <MasterClock::Wiring W>
inline void MasterClock::tick_peripherals() {
    if (present<W>(vic)) vic->tick_one();
    if (present<W>(cia1)) cia1->tick_at(cycle);
    // A sleeping bus's lines are as CIA 2 last sampled them.
    if (present<W>(cia2)) cia2->tick_at<W != Wiring::Bare && W != Wiring::BareAsleep>(cycle);
    if (!is_bare(W)) {
        if (present<W>(datasette)) datasette->tick(1);
        if (present<W>(tapecart)) tapecart->tick(1);
    }
    if constexpr (W == Wiring::BareAsleep) {
        // Nothing is queued while the bus sleeps, and CIA 2 in input mode
        // cannot wake it in its tick: only the processor can (run_cycle).
        iec_bus->current_cycle = cycle;
    } else if (on_bus<W>(iec_bus)) [[unlikely]] {
        tick_bus_devices();
    }
    interrupt_lines<W>();
}

namespace {

// The slot loops, out of line: the cycle of a sleeping bus or a lone drive
// then saves no registers.
[[gnu::noinline]] void visit_bus_devices(IecBus& bus, uint64_t now) {
    // Set as a mark that whatever reaches a device or the bus clears; the bus
    // sleeps when nothing did and every device may.
    bus.asleep = true;
    bool can_sleep = true;
    // Indexed: a device may call back into the bus and grow its slot list.
    for (size_t i = 0; i < bus.devices.size(); ++i) {
        if (IIecDevice* device = bus.devices[i]) can_sleep &= device->iec_machine_cycle(now);
    }
    bus.asleep = bus.asleep && can_sleep;
}

// iec_cycle::lockstep_cycle's step at one device cycle a machine cycle.
[[gnu::noinline]] void step_lone_drive(IIecDevice& device, uint32_t& wait) {
    const int r = device.iec_step_cpu();
    wait = r > 0 ? uint32_t(r - 1) : 0;
}

[[gnu::noinline]] void step_lockstep_slots(IecBus& bus, std::array<uint32_t, MasterClock::kLockstepSlots>& wait) {
    const size_t slots = std::min<size_t>(bus.devices.size(), MasterClock::kLockstepSlots);
    for (size_t k = 0; k < slots; ++k) {
        if (IIecDevice* device = bus.devices[k]) device->iec_lockstep_cycle(wait[k]);
    }
}

}  // namespace

// A sleeping bus (IecBus::asleep) has its events applied and nothing else.
void MasterClock::tick_bus_devices() {
    IecBus& bus = *iec_bus;
    const uint64_t now = bus.now();
    bus.process_events_until(now);
    if (bus.asleep) return;
    // A lone lockstep drive never lets the bus sleep.
    if (bus.lone_lockstep_generation == bus.generation && bus.devices[0]) {
        bus.devices[0]->iec_machine_cycle(now);
        return;
    }
    visit_bus_devices(bus, now);
}

// The lines are driven only when they change: the processor's setters do
// nothing else for an unchanged level.
// The sources are ORed without branches: every one is read anyway when none
// asserts, which is nearly every cycle.
template <MasterClock::Wiring W>
inline void MasterClock::interrupt_lines() {
    if (!present<W>(cpu)) return;
    bool irq = (present<W>(vic) && vic->irq_asserted()) | (present<W>(cia1) && cia1->interrupt_asserted());
    if (attached<W>(reu)) [[unlikely]]
        irq |= reu->irq_asserted();
    if (irq != cpu->irq_line) cpu->set_irq_line(irq);

    // In a bare frame CIA 2 alone drives NMI, and it drives the processor's
    // line itself in the tick that changes its output; the frame starts with
    // the two agreeing.
    if (is_bare(W)) return;
    bool nmi = present<W>(cia2) && cia2->interrupt_asserted();
    if (present<W>(expansion_port)) {
        Cartridge* cart = expansion_port->slot(ExpansionPort::kMainSlot);
        if (cart && cart->loaded) [[unlikely]] {
            if (cart->take_nmi_request()) nmi_hold = 1;
            nmi |= cart->nmi_line;
        }
    }
    if (nmi_hold > 0) [[unlikely]] {
        --nmi_hold;
        nmi = true;
    }
    if (nmi != cpu->nmi_line) cpu->set_nmi_line(nmi);
}

namespace {

// After the cycle that retired an instruction or an interrupt entry.
[[gnu::always_inline]] inline void retire_instruction(Cpu& c) {
    if (c.instruction_hook) [[unlikely]]
        c.instruction_hook(c.PC);
    c.interrupt_poll();
}

}  // namespace

template <MasterClock::Wiring W>
inline void MasterClock::execute_cpus() {
    if (present<W>(cpu)) [[likely]] {
        if (is_bare(W) || (plain_6510_ && steps_per_cycle <= 1)) [[likely]] {
            execute_plain_6510<W>();
        } else {
            execute_other_cpu();
        }
    }
    if (on_bus<W>(iec_bus) && W != Wiring::BareAsleep) [[unlikely]]
        step_lockstep_drives();
}

// The machine's own 6510 at one step a cycle, the common case.
template <MasterClock::Wiring W>
inline void MasterClock::execute_plain_6510() {
    Cpu& c = *cpu;
    // The loop that asks for every chip takes the full path, to check these.
    if (W != Wiring::Asked && !cpu_stalled) [[likely]] {
        // Cycles a trap has charged use no bus: the steal changes nothing in
        // them, and the next cycle that reads sets bus_ready before it looks.
        if (c.stall_cycles != 0) [[likely]] {
            io_access = false;
            c.execute_cycle_plain_6510();
            return;
        }
        // A trapped pass repeated at its fetch, unless the steal holds the fetch.
        if (c.trap_repeats() && !vic->stall_condition()) {
            io_access = false;
            c.bus_ready = true;
            c.repeat_trap();
            retire_instruction(c);
            return;
        }
    }
    bool ready = true;
    if (present<W>(vic) && vic->stall_condition()) {
        // A read stalled under the steal makes no progress until the VIC-II
        // lets go; the processor's own count keeps time.
        if (cpu_stalled) {
            ++c.cycle_count;
            io_access = false;
            return;
        }
        ready = false;
    } else {
        cpu_stalled = false;
    }
    io_access = false;
    c.bus_ready = ready;
    // Cycles a trap has charged run down under the steal as well; only a
    // read that waits repeats unchanged and may be skipped.
    const bool charged = c.stall_cycles != 0;
    if (c.execute_cycle_plain_6510()) {
        retire_instruction(c);
    } else if (!ready && c.stalled && !charged) {
        cpu_stalled = stalled_cpu_skip;
    }
}

void MasterClock::execute_other_cpu() {
    const uint32_t n = std::max<uint32_t>(steps_per_cycle, 1);
    if (cpu_kind == kCpu65816 && fast) {
        // At 20 MHz the 65816 runs whole instructions in a budget of cycles;
        // it does not share the bus with the VIC-II then.
        cpu65816->execute_slice(n);
        return;
    }
    const bool steal = vic && vic->stall_condition();
    bool ready = true;
    if (steal) {
        if (cpu_kind == kCpu6510 && cpu_stalled) {
            ++cpu->cycle_count;
            io_access = false;
            return;
        }
        ready = false;
    } else {
        cpu_stalled = false;
    }
    io_access = false;
    for (uint32_t i = 1;; ++i) {
        cpu->bus_ready = ready;
        const bool charged = cpu->stall_cycles != 0;
        const bool retired = plain_6510_ ? cpu->execute_cycle_plain_6510() : cpu->execute_cycle();
        if (retired) {
            retire_instruction(*cpu);
        } else if (!ready && cpu_kind == kCpu6510 && !charged &&
                   (plain_6510_ ? cpu->stalled : cpu->last_execute_cycle_stalled())) {
            cpu_stalled = stalled_cpu_skip;
        }
        if (!cpu->bus_ready || i >= n) break;
    }
}

// The order inside a cycle follows the bus: the VIC-II owns the first half of
// every cycle and decides BA before the processor's half, the CIAs and devices
// settle their interrupt outputs before the processor samples them, and the
// line is drawn only once the processor's writes of the cycle have landed.
template <MasterClock::Wiring W>
inline void MasterClock::run_cycle() {
    ++cycle;
    tick_peripherals<W>();
    execute_cpus<W>();
    if constexpr (W == Wiring::BareAsleep) {
        // The processor woke the bus (or changed the port): the cycle ends
        // as a cycle on the bus does, and the loop ends with it.
        if (port_changed) [[unlikely]] {
            if (bus_woken()) step_lockstep_drives();
            if (vic->line_pending) vic->render_pending_line();
            if (bus_woken()) iec_bus->sync_to_cycle(cycle);
            return;
        }
    }
    if (present<W>(vic) && vic->line_pending) vic->render_pending_line();
    if (on_bus<W>(iec_bus) && W != Wiring::BareAsleep) [[unlikely]]
        iec_bus->sync_to_cycle(cycle);
}

// The host may have changed what a trap looks at since the last cycle.
void MasterClock::step() {
    if (cpu) cpu->forget_trap_repeat();
    run_cycle<Wiring::Asked>();
}

bool MasterClock::at_instruction_boundary() const {
    bool nmi = false;
    return !cpu || !cpu->inside_instruction() || cpu->interrupt_entry_step(nmi) >= 0;
}

bool MasterClock::run_to_instruction_boundary(uint32_t max_cycles) {
    for (uint32_t i = 0; i < max_cycles && !at_instruction_boundary(); ++i) step();
    return at_instruction_boundary();
}

template <MasterClock::Wiring W>
void MasterClock::run_frame_cycles(uint32_t frame) {
    do {
        run_cycle<W>();
    } while (vic->frame_counter == frame && !(is_bare(W) && port_changed));
}

// Asleep, nothing queued, on this clock's time, and CIA 2 in input mode has
// sampled the lines as they are. Whatever reaches the bus (every change of the lines
// among it) wakes it, and whatever else changes CIA 2's serial input drops
// its sample; both set the woken bit in port_changed, which ends the loop.
static_assert(IecBus::kWokenBit == MasterClock::kBusWoken);
static_assert((Datasette::kWoken & MasterClock::kBusWoken) == 0);
bool MasterClock::bus_asleep_here() const {
    return sleeping_bus_skip && iec_bus->asleep && iec_bus->events.empty() && iec_bus->clock == &cycle &&
           iec_bus->current_cycle <= cycle && !cia2->shifting_out() && cia2->bus_sample_current();
}

// The machine wires every chip before its first frame and replaces a chip
// only by another, so a frame that starts fully wired stays so; it attaches
// the serial bus, the REU and a cartridge only between frames. A bare frame
// whose processor port changes goes on in the wired loop.
void MasterClock::run_until_frame_changes(uint32_t frame) {
    if (!vic) return;
    if (cpu) cpu->forget_trap_repeat();
    if (wired_loop && fully_wired()) [[likely]] {
        port_changed = false;
        vic->no_cartridge_fetch = vic->memory && !vic->memory->active_cartridge();
        // A datasette at rest is left alone by the bare loops until something
        // may set it going.
        datasette->wake_signal = &port_changed;
        switch (frame_wiring()) {
            case Wiring::Bare: run_frame_cycles<Wiring::Bare>(frame); break;
            case Wiring::BareOnBus:
                // Until something wakes the bus; the frame goes on as it must.
                if (bus_asleep_here()) {
                    iec_bus->wake_signal = &port_changed;
                    run_frame_cycles<Wiring::BareAsleep>(frame);
                    iec_bus->wake_signal = nullptr;
                    if (vic->frame_counter != frame || (port_changed & ~kBusWoken) != 0) break;
                    port_changed = 0;
                }
                run_frame_cycles<Wiring::BareOnBus>(frame);
                break;
            default: break;
        }
        datasette->wake_signal = nullptr;
        if (vic->frame_counter == frame) run_frame_cycles<Wiring::Wired>(frame);
        vic->no_cartridge_fetch = false;
        return;
    }
    run_frame_cycles<Wiring::Asked>(frame);
}

// The lockstep devices in the first slots run their processors.
void MasterClock::step_lockstep_drives() {
    IecBus& bus = *iec_bus;
    if (bus.asleep) return;
    if (bus.lone_lockstep_generation == bus.generation && bus.devices[0]) {
        // The lone drive pays a cycle it owes, or starts an instruction.
        if (drive_wait[0] != 0) {
            --drive_wait[0];
        } else {
            step_lone_drive(*bus.devices[0], drive_wait[0]);
        }
        return;
    }
    step_lockstep_slots(bus, drive_wait);
}

void MasterClock::update_cpu_dispatch_cache() {
    cpu_kind = kCpuNone;
    cpu65816 = nullptr;
    steps_per_cycle = 1;
    fast = false;
    plain_6510_ = false;
    if (!cpu) return;
    if (cpu->is_65816_backend()) {
        cpu_kind = kCpu65816;
        cpu65816 = static_cast<Cpu65816*>(cpu);
        if (cpu->supercpu_fast_mode()) {
            steps_per_cycle = std::max<uint32_t>(cpu->supercpu_cycles_per_tick(), 1);
            fast = steps_per_cycle > 1;
        }
        return;
    }
    cpu_kind = kCpu6510;
    plain_6510_ = typeid(*cpu) == typeid(Cpu6510);
}

void MasterClock::set_current_cycle(uint64_t c) {
    if (cia1) cia1->clock_jumps();
    if (cia2) cia2->clock_jumps();
    cycle = c;
    if (cpu) {
        cpu->clock_cycle_counter = &cycle;
        cpu->nmi_cycle_counter = &cycle;
    }
    if (iec_bus) iec_bus->sync_to_cycle(c);
}
