#pragma once

#include <array>
#include <cstdint>

class Vic;
class Cpu;
class Cpu65816;
class Cia1;
class Cia2;
class IecBus;
class Datasette;
class Tapecart;
class ExpansionPort;
class Reu;

// The per-cycle scheduler: the one place that fixes the order of work inside a
// machine cycle. It owns nothing; the machine builds it after every chip and
// re-points it whenever it replaces the processor or the VIC-II.
class MasterClock {
public:
    // Processor families as the cycle dispatch sees them.
    static constexpr int32_t kCpuNone = 0;
    static constexpr int32_t kCpu6510 = 1;
    static constexpr int32_t kCpu65816 = 2;
    static constexpr int kLockstepSlots = 4;
    // The bit of port_changed that says the serial bus was woken.
    static constexpr uint8_t kBusWoken = 2;

    MasterClock() = default;
    MasterClock(Vic* vic, Cpu* cpu, Cia1* cia1, Cia2* cia2);
    ~MasterClock();
    MasterClock(const MasterClock&) = delete;
    MasterClock& operator=(const MasterClock&) = delete;

    Vic* vic = nullptr;
    Cpu* cpu = nullptr;
    // The processor when it is the SuperCPU's 65816, else null.
    Cpu65816* cpu65816 = nullptr;
    ExpansionPort* expansion_port = nullptr;
    int32_t cpu_kind = kCpuNone;
    uint32_t steps_per_cycle = 1;
    // The 65816 runs in slices of steps_per_cycle at 20 MHz.
    bool fast = false;
    // Processor clock multiplier; nothing sets a value other than 1.
    uint32_t turbo_factor = 1;
    // Set by the memory map on every $D000-$DFFF access while I/O is visible.
    bool io_access = false;
    // Set by the memory map when the processor port changes, and by the
    // datasette when a tape goes in or PLAY is pressed: the tape may start,
    // so a bare frame goes on in the wired loop. The serial bus sets
    // IecBus::kWokenBit here while a BareAsleep loop leaves it alone.
    uint8_t port_changed = 0;
    Cia1* cia1 = nullptr;
    Cia2* cia2 = nullptr;
    IecBus* iec_bus = nullptr;
    Datasette* datasette = nullptr;
    Tapecart* tapecart = nullptr;
    // An REU's interrupt output joins the VIC-II's and CIA 1's on the IRQ input.
    Reu* reu = nullptr;
    // Cycles for which a cartridge's one-shot NMI request keeps NMI asserted.
    uint8_t nmi_hold = 0;
    // Machine cycles since construction: the one time base of the core.
    uint64_t cycle = 0;
    // The 6510's last step waited for the bus while the VIC-II held it.
    bool cpu_stalled = false;
    // Skipping the 6510 while a read waits for the bus; switched off only to
    // check the shortcut against calling it every cycle.
    bool stalled_cpu_skip = true;
    // A fully wired machine's frame runs a loop that does not ask for each
    // chip; switched off only to check it against the loop that asks.
    bool wired_loop = true;
    // A bare frame whose serial bus sleeps runs the loop that leaves the bus
    // alone (BareAsleep); switched off only to check it against asking the
    // bus every cycle.
    bool sleeping_bus_skip = true;
    // Drive cycles still owed by the lockstep device in bus slots 0-3.
    std::array<uint32_t, kLockstepSlots> drive_wait{};

    // One machine cycle: count it, peripherals, processors, the pending line,
    // the serial bus's catch-up.
    void step();
    // Machine cycles, at most `max_cycles`, until the processor stands
    // between two instructions (or inside an interrupt entry), no cycle of
    // an instruction under way. A saved state taken there resumes exactly:
    // the cycles a trap charged, the latched interrupts, the entry's step and
    // the cycles a drive still owes go into it. True when it stands there.
    bool run_to_instruction_boundary(uint32_t max_cycles);
    bool at_instruction_boundary() const;
    // Machine cycles until the VIC-II's frame counter differs from `frame`;
    // at least one. Without a VIC-II, none.
    void run_until_frame_changes(uint32_t frame);

    void phase_tick_peripherals();
    void phase_execute_cpus();
    void update_cpu_interrupt_lines();
    // Re-reads the processor's kind and speed; call after every change of it.
    void update_cpu_dispatch_cache();
    // Replaces the cycle count (restoring a saved state).
    void set_current_cycle(uint64_t c);

    // What a cycle may take for granted. Asked: nothing, every part is asked
    // for. Wired: every chip and device the machine always has is there
    // (fully_wired()); the serial bus, the REU and a cartridge are asked.
    // Bare: wired, no serial bus, REU or cartridge, the processor is the
    // plain 6510 and its NMI line is CIA 2's, which the machine changes only
    // between frames; and the cassette port is at rest until the processor
    // port changes or the datasette is set going (frame_wiring()).
    // BareOnBus: the same with a serial bus.
    // BareAsleep: BareOnBus while the bus sleeps with nothing queued, so
    // that its devices and events need no look until something wakes it.
    enum class Wiring : uint8_t { Asked, Wired, Bare, BareOnBus, BareAsleep };

private:
    // The bodies of the three phases, inlined into step().
    template <Wiring W>
    [[gnu::always_inline]] inline void tick_peripherals();
    template <Wiring W>
    [[gnu::always_inline]] inline void execute_cpus();
    template <Wiring W>
    [[gnu::always_inline]] inline void interrupt_lines();
    template <Wiring W>
    [[gnu::always_inline]] inline void run_cycle();
    template <Wiring W>
    [[gnu::always_inline]] inline void execute_plain_6510();
    // Out of line, so that the loop's code does not change with whatever
    // the frame driver around it inlines.
    template <Wiring W>
    [[gnu::noinline]] void run_frame_cycles(uint32_t frame);
    bool fully_wired() const;
    // The serial bus sleeps with nothing queued and keeps this clock's time.
    bool bus_asleep_here() const;
    // Something has reached the bus since the BareAsleep loop began.
    bool bus_woken() const { return (port_changed & kBusWoken) != 0; }
    // The loop a fully wired frame can start in: Wired, Bare or BareOnBus.
    Wiring frame_wiring() const;
    // The rare paths stay out of line, so the loop that inlines the common
    // ones keeps its values in registers.
    [[gnu::noinline]] void execute_other_cpu();
    [[gnu::noinline]] void tick_bus_devices();
    [[gnu::noinline]] void step_lockstep_drives();

    // The processor is exactly a Cpu6510: its cycle is called without a
    // virtual dispatch.
    bool plain_6510_ = false;
};
