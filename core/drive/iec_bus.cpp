/*
 * Keeps the serial bus's lines as the wired AND of the machine's output and each device slot's
 * output, and carries time-stamped output changes through a priority queue. Changes arrive through
 * set_c64_output and set_drive_output, which queue an event and then either apply the due events
 * at once or, when any device runs in lockstep, first run the other devices to the change's cycle
 * and apply it directly. sync_due brings devices not in lockstep up to each queued event's cycle,
 * then applies every event of that cycle together and recomputes the lines, which recompute_global
 * hands to every device. Each state-changing entry point calls touch, so the generation advances
 * and sleep ends. notify_command_byte separately tracks whether a serial command addressed a
 * drive.
 */
#include "core/drive/iec_bus.h"

namespace {

// All three lines released, the output a free slot holds, so it never pulls the AND low.
constexpr IecLines kReleased{1, 1, 1};

// Only devices 8 to 11 count as drives, so 0 in command_device means no drive is addressed.
bool addresses_drive(uint8_t device) { return device >= 8 && device <= 11; }

}  // namespace

std::vector<IecBusEvent> IecEventQueue::drain_until(uint64_t cycle) {
    std::vector<IecBusEvent> out;
    drain_until(cycle, out);
    return out;
}

void IecEventQueue::drain_until(uint64_t cycle, std::vector<IecBusEvent>& out) {
    // Cleared even when nothing is due, so the caller sees only this call's events.
    out.clear();
    // The top is the earliest event under IecEventLater, so stopping at the first later one leaves
    // all later events queued.
    while (!empty() && top().cycle <= cycle) {
        out.push_back(top());
        pop();
    }
}

// Reserves the shared drain buffer so the first runs applied by apply_due_events do not allocate.
IecBus::IecBus() { drain_scratch_.reserve(16); }

IecBus::~IecBus() = default;

// Only grows; new slots are empty and released, so both vectors stay at least count long.
void IecBus::grow_slots(size_t count) {
    if (devices.size() < count) devices.resize(count, nullptr);
    if (device_outputs.size() < count) device_outputs.resize(count, kReleased);
}

void IecBus::attach_device(IIecDevice* device) {
    touch();
    // The first null entry is reused; with none free, slot ends at devices.size() and grow_slots
    // appends one. Example: slots {A, null, B} give slot 1.
    size_t slot = 0;
    while (slot < devices.size() && devices[slot] != nullptr) ++slot;
    grow_slots(slot + 1);
    devices[slot] = device;
    if (device) {
        // Records the device's present output for the next recompute_global; attaching does not
        // recompute the bus lines itself.
        device_outputs[slot] = device->iec_get_output();
        device->iec_set_warp_mode(warp_mode);
        device->iec_attach(this, int(slot));
    } else {
        // Attaching null leaves the first free slot free and released, so the next attach reuses
        // it.
        device_outputs[slot] = kReleased;
    }
}

bool IecBus::any_lockstep_device() const {
    for (IIecDevice* device : devices) {
        if (device && device->iec_uses_lockstep()) return true;
    }
    return false;
}

size_t IecBus::attached_device_count() const {
    size_t count = 0;
    for (const IIecDevice* device : devices) count += device != nullptr;
    return count;
}

void IecBus::recompute_global() {
    touch();
    // Any party pulling a line low (0) makes it low on the bus. Example: machine CLK 1 and slot 0
    // CLK 0 give bus CLK 0.
    IecLines lines = c64_output;
    for (const IecLines& out : device_outputs) {
        lines.atn &= out.atn;
        lines.clk &= out.clk;
        lines.data &= out.data;
    }
    bus_lines = lines;
    // Indexed: a device may call back into the bus and grow the vectors.
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i]) devices[i]->iec_set_input(bus_lines);
    }
}

void IecBus::apply_event(const IecBusEvent& event) {
    touch();
    if (event.source == IecBusEvent::kSourceDevice) {
        // Negative slots are ignored; a slot beyond the vectors grows them so the output is not
        // lost.
        if (event.slot < 0) return;
        grow_slots(size_t(event.slot) + 1);
        device_outputs[size_t(event.slot)] = event.lines;
    } else if (event.source == IecBusEvent::kSourceMachine) {
        c64_output = event.lines;
    }
}

void IecBus::set_c64_output(const IecLines& lines, uint64_t cycle) {
    touch();
    const uint64_t c = cycle ? cycle : current_cycle;
    events.push(IecBusEvent{c, IecBusEvent::kSourceMachine, -1, lines});
    const IecLines old = c64_output;
    // Only bit 0 counts, so ATN changes only when bit 0 differs.
    const bool atn_changed = (old.atn & 1) != (lines.atn & 1);

    // With a lockstep device, every device first runs to c and the new output takes effect now
    // instead of waiting for the queue.
    if (any_lockstep_device()) {
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i]) devices[i]->iec_execute_until(c);
        }
        c64_output = lines;
        recompute_global();
        // On a CLK release (0 to 1) each lockstep device may answer at once; each answer that
        // changed its outputs is folded in by another recompute.
        if ((old.clk & 1) == 0 && (lines.clk & 1) == 1) {
            for (size_t i = 0; i < devices.size(); ++i) {
                IIecDevice* device = devices[i];
                if (device && device->iec_uses_lockstep() && device->iec_notify_c64_clk_release(c)) {
                    recompute_global();
                }
            }
        }
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i]) devices[i]->iec_set_input(bus_lines);
        }
        if (atn_changed) {
            for (size_t i = 0; i < devices.size(); ++i) {
                if (devices[i]) devices[i]->iec_signal_atn_change(lines.atn & 1);
            }
        }
        // The queued event applies the same lines again when the queue reaches it.
        return;
    }

    // Without lockstep devices: apply and notify, then apply everything due up to c, including the
    // event just queued and any earlier device events.
    c64_output = lines;
    recompute_global();
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i]) devices[i]->iec_set_input(bus_lines);
    }
    if (atn_changed) {
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i]) devices[i]->iec_signal_atn_change(lines.atn & 1);
        }
    }
    process_events_until(c);
}

void IecBus::set_drive_output(int slot, const IecLines& lines, uint64_t cycle) {
    touch();
    if (slot < 0) return;
    const uint64_t c = cycle ? cycle : current_cycle;
    const size_t index = size_t(slot);
    IecLines recorded = lines;
    // A slot holding a device records what the device reports itself; the given lines are used
    // only for an empty or unknown slot.
    if (index < devices.size() && devices[index]) recorded = devices[index]->iec_get_output();
    events.push(IecBusEvent{c, IecBusEvent::kSourceDevice, slot, recorded});

    if (!any_lockstep_device()) {
        process_events_until(c);
        return;
    }
    // The other devices catch up to c before the change lands; the sender is skipped.
    for (size_t i = 0; i < devices.size(); ++i) {
        if (i != index && devices[i]) devices[i]->iec_execute_until(c);
    }
    // Only an existing slot is written directly; otherwise the queued event grows the vectors when
    // applied.
    if (index < device_outputs.size()) {
        device_outputs[index] = recorded;
        recompute_global();
    }
}

void IecBus::apply_due_events(uint64_t target) {
    // Devices may re-enter through set_drive_output while a run is applied;
    // only the outermost call uses the shared buffer.
    std::vector<IecBusEvent> nested;
    // A re-entrant call gets a local buffer so the outer run's batch is not cleared under it.
    std::vector<IecBusEvent>& batch = drain_depth_ == 0 ? drain_scratch_ : nested;
    ++drain_depth_;
    events.drain_until(target, batch);
    size_t i = 0;
    // Events sharing a cycle are applied together with one recompute, so devices see only their
    // combined result. Example: events at 100, 100 and 105 give two recomputes.
    while (i < batch.size()) {
        const uint64_t run_cycle = batch[i].cycle;
        while (i < batch.size() && batch[i].cycle == run_cycle) apply_event(batch[i++]);
        recompute_global();
    }
    batch.clear();
    --drain_depth_;
    // current_cycle never moves backwards.
    if (target > current_cycle) current_cycle = target;
}

void IecBus::sync_due(uint64_t target) {
    while (!events.empty() && events.top().cycle <= target) {
        uint64_t run_cycle = events.top().cycle;
        // Devices need running only when the next event lies ahead of the bus's cycle.
        if (run_cycle > current_cycle) {
            for (size_t i = 0; i < devices.size(); ++i) {
                IIecDevice* device = devices[i];
                // Each device runs to the earliest event at its turn: one that ran
                // before it may have queued an earlier change.
                if (device && !device->iec_uses_lockstep() && !events.empty()) {
                    device->iec_execute_until(events.top().cycle);
                }
            }
            // If the devices emptied the queue, recompute and stop; current_cycle is then raised
            // to target below.
            if (events.empty()) {
                recompute_global();
                break;
            }
            run_cycle = events.top().cycle;
            // A device may have applied the queue itself (set_drive_output);
            // what is left may lie beyond the target and stays queued.
            if (run_cycle > target) break;
            if (run_cycle > current_cycle) current_cycle = run_cycle;
        }
        while (!events.empty() && events.top().cycle == run_cycle) {
            const IecBusEvent event = events.top();
            events.pop();
            apply_event(event);
        }
        recompute_global();
    }
    // Finally every device not in lockstep runs to target and the bus's cycle moves there.
    if (target > current_cycle) {
        for (size_t i = 0; i < devices.size(); ++i) {
            IIecDevice* device = devices[i];
            if (device && !device->iec_uses_lockstep()) device->iec_execute_until(target);
        }
        current_cycle = target;
    }
}

bool IecBus::drive_lines(int slot, IecLines* out) const {
    if (!out) return false;
    // An out-of-range slot reports released lines and false; otherwise the recorded lines are
    // written and the result says whether a device occupies the slot.
    if (slot < 0 || size_t(slot) >= device_outputs.size()) {
        *out = kReleased;
        return false;
    }
    *out = device_outputs[size_t(slot)];
    return size_t(slot) < devices.size() && devices[size_t(slot)] != nullptr;
}

void IecBus::notify_command_byte(uint8_t byte) {
    const uint8_t high = byte & 0xF0;
    if (byte == 0x3F || byte == 0x5F) {  // UNLISTEN, UNTALK
        if (addresses_drive(command_device)) {
            command_active = false;
            command_device = 0;
            // The busy window starts only if it is not already counting.
            if (command_window == 0) command_window = kCommandWindowFrames;
        }
        return;
    }
    if (high == 0x20 || high == 0x40) {  // LISTEN, TALK
        // The device number is the low five bits. Example: LISTEN 0x28 gives device 8, a drive;
        // 0x24 gives 4, which clears the command state.
        const uint8_t device = byte & 0x1F;
        if (addresses_drive(device)) {
            command_device = device;
            command_active = true;
            command_window = kCommandWindowFrames;
        } else {
            command_device = 0;
            command_active = false;
        }
        return;
    }
    // OPEN, CLOSE and secondary addresses refresh the window only while a drive is addressed.
    if (byte >= 0xE0 || high == 0x60) {  // OPEN, CLOSE, secondary address
        if (addresses_drive(command_device)) {
            command_active = true;
            command_window = kCommandWindowFrames;
        }
    }
}
