#pragma once

#include <cstdint>
#include <iosfwd>
#include <queue>
#include <vector>

#include "core/drive/iec_device.h"

// One time-stamped change of one party's output.
struct IecBusEvent {
    static constexpr int32_t kSourceMachine = 0;
    static constexpr int32_t kSourceDevice = 1;

    uint64_t cycle = 0;  // machine cycle at which the change takes effect
    int32_t source = kSourceMachine;
    int32_t slot = -1;  // device slot for a device, -1 for the machine
    IecLines lines;
};

// Ranks the later event lower, so the heap's top is the earliest event; at one
// cycle the machine comes before the devices, devices in slot order.
struct IecEventLater {
    bool operator()(const IecBusEvent& a, const IecBusEvent& b) const {
        if (a.cycle != b.cycle) return a.cycle > b.cycle;
        if (a.source != b.source) return a.source > b.source;
        return a.slot > b.slot;
    }
};

class IecEventQueue : public std::priority_queue<IecBusEvent, std::vector<IecBusEvent>, IecEventLater> {
public:
    // Removes every event at or before the cycle, earliest first.
    std::vector<IecBusEvent> drain_until(uint64_t cycle);
    // The same into a caller's buffer (cleared first), so the cycle loop does not allocate.
    void drain_until(uint64_t cycle, std::vector<IecBusEvent>& out);
    void clear() { c.clear(); }
};

// The serial bus: what each party drives, the wired AND of it, and the queue of
// time-stamped changes that lets devices running behind the machine catch up
// to each change before it takes effect. The bus does not own its devices.
class IecBus {
public:
    static constexpr uint32_t kCommandWindowFrames = 60;

    IecBus();
    IecBus(const IecBus&) = delete;
    IecBus& operator=(const IecBus&) = delete;
    ~IecBus();

    // Device slots; a null entry is a free slot. device_outputs has the same length.
    std::vector<IIecDevice*> devices;
    std::vector<IecLines> device_outputs;
    IecLines c64_output;
    IecLines bus_lines;
    bool warp_mode = false;
    // The master clock's cycle count, linked by the machine; null until then.
    const uint64_t* clock = nullptr;
    IecEventQueue events;
    uint64_t current_cycle = 0;
    // Every device had nothing to do in any cycle until something reaches it
    // (iec_can_sleep) when last asked: the master clock leaves them alone.
    // Whatever reaches a device, the bus's own changes included, clears it.
    bool asleep = false;
    // Counts the changes of the bus and the calls that reach its devices
    // (touch): a device may keep what it worked out while the count stands.
    uint64_t generation = 1;
    // The bus's only device, in slot 0, runs in lockstep at one cycle a
    // machine cycle while the generation stands at this value (0: not
    // known): the master clock pays the cycles it owes without asking it.
    uint64_t lone_lockstep_generation = 0;
    void touch() {
        asleep = false;
        ++generation;
        if (wake_signal) *wake_signal |= kWokenBit;
    }
    // Set while the master clock runs a loop that leaves the sleeping bus
    // alone: whatever reaches the bus sets kWokenBit there.
    static constexpr uint8_t kWokenBit = 2;
    uint8_t* wake_signal = nullptr;

    // A serial command addressed a drive (devices 8-11) and is not yet ended.
    bool command_active = false;
    // Frames left during which the drives count as busy after a command.
    uint32_t command_window = 0;
    uint8_t command_device = 0;
    // The machine's RESET line, which the serial port carries to every
    // drive, ends whatever command was under way.
    void end_commands() {
        command_active = false;
        command_window = 0;
        command_device = 0;
    }

    // The clock's cycle when linked, else the bus's own.
    uint64_t now() const { return clock ? *clock : current_cycle; }

    void attach_device(IIecDevice* device);
    // A cycle of 0 stands for current_cycle in the operations below.
    void set_c64_output(const IecLines& lines, uint64_t cycle);
    void set_drive_output(int slot, const IecLines& lines, uint64_t cycle);
    // Applies queued events up to and including the cycle without running devices.
    // Inline: the master clock asks every cycle, and mostly nothing is due.
    void process_events_until(uint64_t cycle) {
        const uint64_t target = cycle ? cycle : current_cycle;
        if (event_due(target)) [[unlikely]] {
            apply_due_events(target);
            return;
        }
        if (target > current_cycle) current_cycle = target;
    }
    // Applies queued events up to and including the cycle, first bringing the
    // devices that are not in lockstep to each event's cycle.
    // Inline: every cycle, and mostly the bus is there already.
    void sync_to_cycle(uint64_t cycle) {
        const uint64_t target = cycle ? cycle : current_cycle;
        if (!event_due(target) && target <= current_cycle) [[likely]]
            return;
        sync_due(target);
    }
    void recompute_global();
    bool drive_lines(int slot, IecLines* out) const;
    void notify_command_byte(uint8_t byte);

    // The lines, the wired AND and the queued changes, cycles relative to
    // `at` (the machine's cycle), for a saved state. A block that cannot be
    // read whole changes nothing.
    bool save_state(std::ostream& out, uint64_t at) const;
    bool load_state(std::istream& in, uint64_t at);

    bool any_lockstep_device() const;
    // Devices in the slots.
    size_t attached_device_count() const;

private:
    bool event_due(uint64_t target) const { return !events.empty() && events.top().cycle <= target; }
    // The bodies of process_events_until and sync_to_cycle past their quick test.
    void apply_due_events(uint64_t target);
    void sync_due(uint64_t target);
    void apply_event(const IecBusEvent& event);
    void grow_slots(size_t count);

    // Reused by process_events_until outside re-entry, so steady running does not allocate.
    std::vector<IecBusEvent> drain_scratch_;
    int drain_depth_ = 0;
};
