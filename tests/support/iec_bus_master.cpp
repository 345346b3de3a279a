/*
 * Plays the machine's side of the serial bus in tests, driving an IecBus cycle by cycle through a
 * MasterClock the master owns. A line uses bit 0, with 1 meaning released. Every wait is a
 * predicate on the lines seen, checked once per machine cycle by wait_until. The protocol calls
 * are layered: atn_bytes, send, unlisten and untalk build on send_byte, and receive_all builds on
 * receive_byte. Each failure ORs a KERNAL status bit into status, which nothing here clears.
 */
#include "support/iec_bus_master.h"

namespace vantrel::test {

namespace {

constexpr uint8_t kUnlisten = 0x3F;
constexpr uint8_t kUntalk = 0x5F;

// Bit 0 set means the line is released; clear means something pulls it.
bool clk_released(const IecLines& l) { return (l.clk & 1) != 0; }
bool clk_pulled(const IecLines& l) { return (l.clk & 1) == 0; }
bool data_released(const IecLines& l) { return (l.data & 1) != 0; }
bool data_pulled(const IecLines& l) { return (l.data & 1) == 0; }

}  // namespace

// From here on the bus reads its cycle through this master's clock.
IecBusMaster::IecBusMaster(IecBus& serial_bus, uint64_t start_cycle) : bus(serial_bus) {
    clock.iec_bus = &bus;
    bus.clock = &clock.cycle;
    clock.set_current_cycle(start_cycle);
}

IecBusMaster::~IecBusMaster() {
    // Unlinks only while the bus still points at this master's clock.
    if (bus.clock == &clock.cycle) bus.clock = nullptr;
}

void IecBusMaster::run(uint64_t cycles) {
    for (uint64_t i = 0; i < cycles; ++i) {
        clock.step();
        if (on_cycle) on_cycle(clock.cycle);
    }
}

void IecBusMaster::skip(uint64_t cycles) { clock.set_current_cycle(clock.cycle + cycles); }

void IecBusMaster::set_lines(bool atn, bool clk, bool data) {
    const IecLines lines{uint8_t(atn), uint8_t(clk), uint8_t(data)};
    // As CIA 2 does: only a change reaches the bus, stamped with its cycle.
    if (lines == bus.c64_output) return;
    bus.set_c64_output(lines, bus.current_cycle);
}

void IecBusMaster::set_atn(bool released) { set_lines(released, own().clk & 1, own().data & 1); }

void IecBusMaster::set_clk(bool released) { set_lines(own().atn & 1, released, own().data & 1); }

void IecBusMaster::set_data(bool released) { set_lines(own().atn & 1, own().clk & 1, released); }

IecLines IecBusMaster::seen() const { return device_view ? device_view() : bus.bus_lines; }

std::optional<uint64_t> IecBusMaster::wait_until(const std::function<bool(const IecLines&)>& condition,
                                                  uint64_t limit) {
    // The condition is checked before each cycle, so a condition already true returns 0 and one
    // met after three cycles returns 3; at most limit cycles run.
    for (uint64_t waited = 0;; ++waited) {
        if (condition(seen())) return waited;
        if (waited >= limit) return std::nullopt;
        run(1);
    }
}

bool IecBusMaster::wait_for_device(const std::function<bool(const IecLines&)>& condition, uint64_t limit) {
    if (blind) {
        run(timing.blind_answer);
        return true;
    }
    if (!wait_until(condition, limit)) return false;
    // The extra reaction cycles stand for the KERNAL's delay in noticing the change.
    run(timing.reaction);
    return true;
}

bool IecBusMaster::send_byte(uint8_t byte, bool eoi) {
    // The talker holds CLK; a listener holds DATA until it is ready.
    set_data(true);
    // With the master's DATA released, a DATA still pulled can only come from a listener; if
    // nobody pulls it, no device is present.
    if (!blind && !device_pulls_data()) {
        status |= kDeviceNotPresent;
        return false;
    }
    set_clk(true);  // ready to send
    if (eoi) {
        // The listener's acknowledge of the EOI: DATA released, pulled, released.
        if (!wait_for_device(data_released, timing.wait_limit) || !wait_for_device(data_pulled, timing.wait_limit)) {
            status |= kWriteTimeout;
            return false;
        }
    }
    if (!wait_for_device(data_released, timing.wait_limit)) {  // ready for data
        status |= kWriteTimeout;
        return false;
    }
    set_clk(false);
    // Bits go least significant first. Each bit is put on DATA with CLK pulled, then CLK is
    // released for bit_valid cycles, then CLK is pulled and DATA released. So after the last bit,
    // the listener's pull on DATA is the byte's acknowledge.
    for (int bit = 0; bit < 8; ++bit) {
        set_data(((byte >> bit) & 1) != 0);
        run(timing.bit_setup);
        set_clk(true);
        run(timing.bit_valid);
        set_lines(own().atn & 1, false, true);
    }
    if (!wait_for_device(data_pulled, timing.byte_ack_limit)) {
        status |= kWriteTimeout;
        return false;
    }
    return true;
}

bool IecBusMaster::send(const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Only the last byte carries EOI; an empty vector sends nothing and returns true.
        if (!send_byte(bytes[i], i + 1 == bytes.size())) return false;
    }
    return true;
}

bool IecBusMaster::atn_bytes(std::initializer_list<uint8_t> bytes) {
    // The ATN delay is paid only when ATN goes on; bytes sent while ATN is already held follow at
    // once.
    if (own().atn & 1) {
        set_lines(false, false, true);
        run(timing.atn_response);
    }
    for (uint8_t b : bytes) {
        if (!send_byte(b, false)) return false;
    }
    return true;
}

void IecBusMaster::release_atn() { set_atn(true); }

bool IecBusMaster::turnaround() {
    // The master holds DATA as listener while it releases ATN and CLK, leaving CLK for the device
    // to take as talker.
    set_data(false);
    set_atn(true);
    set_clk(true);
    if (!wait_until(clk_pulled, timing.wait_limit)) {
        status |= kReadTimeout;
        return false;
    }
    return true;
}

std::optional<uint8_t> IecBusMaster::receive_byte() {
    if (!wait_until(clk_released, timing.wait_limit)) {  // the talker is ready to send
        status |= kReadTimeout;
        return std::nullopt;
    }
    run(timing.reaction);
    for (int tries = 0;; ++tries) {
        set_data(true);  // ready for data
        // If the talker does not pull CLK within eoi_timeout the first time, that signals EOI; a
        // second silence after the master's DATA pulse is a read timeout.
        if (wait_until(clk_pulled, timing.eoi_timeout)) break;
        if (tries > 0) {
            status |= kReadTimeout;
            return std::nullopt;
        }
        // The talker kept quiet: EOI, acknowledged with a pulse on DATA.
        status |= kEoi;
        set_data(false);
        run(timing.eoi_ack);
    }
    uint8_t byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (!wait_until(clk_released, timing.wait_limit)) {
            status |= kReadTimeout;
            return std::nullopt;
        }
        // Each bit is read while CLK is released, least significant first.
        if (seen().data & 1) byte = uint8_t(byte | (1u << bit));
        if (!wait_until(clk_pulled, timing.wait_limit)) {
            status |= kReadTimeout;
            return std::nullopt;
        }
    }
    run(timing.reaction);
    set_data(false);  // acknowledged
    return byte;
}

std::vector<uint8_t> IecBusMaster::receive_all(size_t limit) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < limit) {
        const std::optional<uint8_t> byte = receive_byte();
        if (!byte) break;
        bytes.push_back(*byte);
        if (status & kEoi) break;
    }
    return bytes;
}

bool IecBusMaster::unlisten() {
    // The lines are released whether or not UNLISTEN got through; the result reports only the
    // send.
    const bool sent = atn_bytes({kUnlisten});
    set_atn(true);
    run(timing.atn_release_delay);
    set_lines(true, true, true);
    return sent;
}

bool IecBusMaster::untalk() {
    // After a turnaround the master is the listener with CLK released, so it takes CLK back before
    // ATN goes on.
    set_clk(false);
    const bool sent = atn_bytes({kUntalk});
    set_atn(true);
    run(timing.atn_release_delay);
    set_lines(true, true, true);
    return sent;
}

}  // namespace vantrel::test
