// "SID0": every fitted SID whole, so that a loaded machine sounds, and reads
// OSC3 and ENV3, as the machine that saved it would have gone on to.
#include <sstream>

#include "core/chips/sid.h"
#include "core/common/snapshot_bytes.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "core/state/snapshot.h"

namespace {

constexpr uint16_t kSidPayloadVersion = 1;
constexpr uint16_t kFirstSidBase = 0xD400;
// Further SIDs sit in the I/O area above the first, 32 addresses each.
constexpr uint16_t kIoEnd = 0xE000;
constexpr uint16_t kSidSpan = 0x20;

struct SidRecord {
    uint8_t slot = 0;
    uint16_t base = 0;
    std::vector<uint8_t> block;
};

uint64_t machine_cycle(const C64& m) { return m.master_clock ? m.master_clock->cycle : 0; }

uint16_t base_of(const C64& m, size_t slot) { return slot == 0 ? kFirstSidBase : m.sid_base_addresses[slot - 1]; }

bool valid_base(size_t slot, uint16_t base) {
    if (slot == 0) return base == kFirstSidBase;
    return base % kSidSpan == 0 && base > kFirstSidBase && base < kIoEnd;
}

// The records in slot order, SID 1 first; false for anything else.
bool parse_sid_payload(const std::vector<uint8_t>& payload, std::vector<SidRecord>& out) {
    snapshot_bytes::ByteReader in(payload);
    uint16_t version = 0;
    uint8_t count = 0;
    if (!in.u16(version) || version != kSidPayloadVersion || !in.u8(count) || count == 0 || count > 4) return false;
    out.clear();
    for (uint8_t i = 0; i < count; ++i) {
        SidRecord r;
        uint32_t length = 0;
        if (!in.u8(r.slot) || !in.u16(r.base) || !in.u32(length) || !in.bytes(length, r.block)) return false;
        const bool in_order = i == 0 ? r.slot == 0 : r.slot > out.back().slot;
        if (r.slot > 3 || !in_order || !valid_base(r.slot, r.base)) return false;
        out.push_back(std::move(r));
    }
    return in.left() == 0;
}

}  // namespace

bool build_sid_payload(C64* machine, std::vector<uint8_t>& out) {
    out.clear();
    if (!machine) return false;
    C64& m = *machine;
    const uint64_t now = machine_cycle(m);
    snapshot_bytes::put_u16(out, kSidPayloadVersion);
    const size_t count_at = out.size();
    snapshot_bytes::put_u8(out, 0);
    uint8_t count = 0;
    for (size_t slot = 0; slot < m.sid_slots.size(); ++slot) {
        Sid* sid = m.sid_slots[slot].get();
        if (!sid) continue;
        // The chip is lazy: it is brought to the machine's cycle, as before
        // a register write, so the state holds it where the machine stands.
        sid->execute_until(now);
        std::vector<uint8_t> block;
        if (!snapshot_bytes::stream_bytes(block, [&](std::ostream& s) { return sid->save_state(s); })) return false;
        snapshot_bytes::put_u8(out, uint8_t(slot));
        snapshot_bytes::put_u16(out, base_of(m, slot));
        if (!snapshot_bytes::put_block(out, block)) return false;
        ++count;
    }
    out[count_at] = count;
    return count > 0;
}

bool apply_sid_payload(C64* machine, const std::vector<uint8_t>& payload) {
    std::vector<SidRecord> records;
    if (!machine || !parse_sid_payload(payload, records)) return false;
    C64& m = *machine;
    // The chunk names the SIDs the machine had: those it lacks are fitted
    // (the configuration chunk never names a fourth), the others removed.
    for (size_t slot = 1; slot < m.sid_slots.size(); ++slot) {
        const SidRecord* record = nullptr;
        for (const SidRecord& r : records) {
            if (r.slot == slot) record = &r;
        }
        const bool fitted = m.sid_slots[slot] != nullptr;
        if (!record) {
            if (fitted) {
                if (slot == 1) m.disable_sid2();
                else if (slot == 2) m.disable_sid3();
                else m.disable_sid4();
            }
            continue;
        }
        if (fitted && base_of(m, slot) == record->base) continue;
        const Sid::ChipModel model = Sid::MOS6581;  // the block brings its own
        if (slot == 1) m.enable_sid2(record->base, model);
        else if (slot == 2) m.enable_sid3(record->base, model);
        else m.enable_sid4(record->base, model);
    }
    const uint64_t now = machine_cycle(m);
    for (const SidRecord& r : records) {
        Sid* sid = m.sid_slots[r.slot].get();
        if (!sid) return false;
        sid->set_last_executed_cycle(now);
        snapshot_bytes::MemoryInputStream block(r.block);
        if (!sid->load_state(block) || block.peek() != std::char_traits<char>::eof()) return false;
    }
    return true;
}

void reset_sids_for_snapshot(C64* machine) {
    if (!machine) return;
    C64& m = *machine;
    const uint64_t now = machine_cycle(m);
    for (auto& sid : m.sid_slots) {
        if (!sid) continue;
        sid->reset();
        sid->set_last_executed_cycle(now);
    }
}
