// The bus's own state for saved states: what each party drives, the wired
// AND, and the changes still queued (a drive running whole instructions
// stamps its changes a few cycles ahead of the machine). Cycles are kept
// relative to the machine's cycle at saving.
#include <cstring>
#include <istream>
#include <ostream>

#include "core/drive/iec_bus.h"
#include "core/common/state_stream.h"

namespace {

constexpr char kBusMagic[8] = {'I', 'E', 'C', 'B', 'U', 'S', '0', '1'};
// More slots or queued changes than a bus ever holds mark a broken block.
constexpr uint32_t kMaxSlots = 32;
constexpr uint32_t kMaxEvents = 4096;

void write_lines(std::ostream& out, const IecLines& lines) { write_u32(out, lines.packed()); }

bool read_lines(std::istream& in, IecLines& lines) {
    uint32_t packed = 0;
    if (!load_u32(in, packed)) return false;
    lines = IecLines::from_packed(packed);
    return true;
}

void write_i64(std::ostream& out, int64_t value) {
    write_u32(out, uint32_t(uint64_t(value)));
    write_u32(out, uint32_t(uint64_t(value) >> 32));
}

bool read_i64(std::istream& in, int64_t& value) {
    uint32_t low = 0, high = 0;
    if (!load_u32(in, low) || !load_u32(in, high)) return false;
    value = int64_t(uint64_t(low) | (uint64_t(high) << 32));
    return true;
}

// A cycle `distance` from now; one before the machine began stays in the past.
uint64_t rebased(uint64_t now, int64_t distance) {
    if (distance < 0 && uint64_t(0) - uint64_t(distance) > now) return 0;
    return now + uint64_t(distance);
}

}  // namespace

bool IecBus::save_state(std::ostream& out, uint64_t at) const {
    out.write(kBusMagic, sizeof kBusMagic);
    write_lines(out, c64_output);
    write_lines(out, bus_lines);
    write_i64(out, int64_t(current_cycle - at));
    write_u32(out, uint32_t(device_outputs.size()));
    for (const IecLines& lines : device_outputs) write_lines(out, lines);
    // The queue's order is its ranking, so any order of the heap reads back alike.
    const std::vector<IecBusEvent> queued = IecEventQueue(events).drain_until(UINT64_MAX);
    write_u32(out, uint32_t(queued.size()));
    for (const IecBusEvent& event : queued) {
        write_i64(out, int64_t(event.cycle - at));
        write_u8(out, uint8_t(event.source));
        write_u32(out, uint32_t(event.slot));
        write_lines(out, event.lines);
    }
    return out.good();
}

bool IecBus::load_state(std::istream& in, uint64_t at) {
    char magic[sizeof kBusMagic] = {};
    IecLines machine, wired;
    int64_t cycle = 0;
    uint32_t slots = 0;
    if (!in.read(magic, sizeof magic) || std::memcmp(magic, kBusMagic, sizeof magic) != 0 || !read_lines(in, machine) ||
        !read_lines(in, wired) || !read_i64(in, cycle) || !load_u32(in, slots) || slots > kMaxSlots)
        return false;
    std::vector<IecLines> outputs(slots);
    for (IecLines& lines : outputs) {
        if (!read_lines(in, lines)) return false;
    }
    uint32_t count = 0;
    if (!load_u32(in, count) || count > kMaxEvents) return false;
    std::vector<IecBusEvent> queued(count);
    for (IecBusEvent& event : queued) {
        int64_t distance = 0;
        uint8_t source = 0;
        uint32_t slot = 0;
        if (!read_i64(in, distance) || !read_u8(in, source) || !load_u32(in, slot) || !read_lines(in, event.lines))
            return false;
        if (source > IecBusEvent::kSourceDevice) return false;
        event.cycle = rebased(at, distance);
        event.source = source;
        event.slot = int32_t(slot);
        if (event.source == IecBusEvent::kSourceDevice && (event.slot < 0 || uint32_t(event.slot) >= kMaxSlots))
            return false;
    }

    // Whole: only now does the bus change. The devices keep the inputs
    // their own states hold; a changed generation makes every shortcut look
    // at the bus afresh.
    touch();
    c64_output = machine;
    bus_lines = wired;
    current_cycle = rebased(at, cycle);
    // Slots this bus does not have drop what was saved for them.
    for (size_t slot = 0; slot < outputs.size() && slot < device_outputs.size(); ++slot)
        device_outputs[slot] = outputs[slot];
    events.clear();
    for (const IecBusEvent& event : queued) {
        if (event.source != IecBusEvent::kSourceDevice || size_t(event.slot) < devices.size()) events.push(event);
    }
    lone_lockstep_generation = 0;
    return true;
}
