#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "core/drive/iec_bus.h"
#include "core/machine/master_clock.h"

namespace vantrel::test {

// The timing of the KERNAL's serial routines in machine cycles (about a
// microsecond each on either video standard).
struct KernalSerialTiming {
    uint32_t atn_response = 1000;  // ATN asserted: the KERNAL waits 1 ms before the first byte
    // From a line change to the answer: the KERNAL's loops look at the lines
    // about every 20 cycles and a JSR to change one takes as long again.
    uint32_t reaction = 24;
    uint32_t bit_setup = 30;  // CLK pulled with the bit on DATA
    uint32_t bit_valid = 30;  // CLK released: the listener takes the bit
    uint32_t byte_ack_limit = 1000;  // the listener acknowledges a byte within 1 ms
    uint32_t eoi_timeout = 256;  // a talker quiet this long after "ready" signals EOI
    uint32_t eoi_ack = 60;  // the listener's DATA pulse acknowledging an EOI
    uint32_t atn_release_delay = 40;  // UNLISTEN and UNTALK: ATN off, then CLK and DATA off
    uint64_t wait_limit = 1000000;  // any other wait for a device gives up after this
    uint32_t blind_answer = 40;  // blind: the time allowed for a device's answer
};

// The machine's side of the serial bus as a script: the bus and its devices
// run cycle by cycle through a MasterClock of their own (the machine's order
// of work), and the master drives its lines with the KERNAL's serial
// protocol: LISTEN, TALK and secondaries under ATN, bytes with the CLK/DATA
// handshake and EOI, the talk turnaround, and receiving.
//
// What the master reads of the devices is `device_view` (the bus's wired AND
// unless a test watches a device whose lines stay off the bus, such as a
// drive served through the KERNAL traps). With `blind` set the master sends
// without waiting for any answer, each answer taking `timing.blind_answer`.
class IecBusMaster {
public:
    // The KERNAL's status bits (ST, $90).
    static constexpr uint8_t kWriteTimeout = 0x01;
    static constexpr uint8_t kReadTimeout = 0x02;
    static constexpr uint8_t kEoi = 0x40;
    static constexpr uint8_t kDeviceNotPresent = 0x80;

    // Links the bus to the master's clock, starting at `start_cycle` (not 0,
    // which the bus reads as "its current cycle").
    explicit IecBusMaster(IecBus& bus, uint64_t start_cycle = 1);
    ~IecBusMaster();
    IecBusMaster(const IecBusMaster&) = delete;
    IecBusMaster& operator=(const IecBusMaster&) = delete;

    IecBus& bus;
    MasterClock clock;
    KernalSerialTiming timing;
    std::function<IecLines()> device_view;
    bool blind = false;
    uint8_t status = 0;
    // Called after every machine cycle the master runs, with the cycle.
    std::function<void(uint64_t)> on_cycle;

    uint64_t now() const { return clock.cycle; }
    // Machine cycles, each in the master clock's order.
    void run(uint64_t cycles);
    // The clock jumps ahead; devices that are not in lockstep are brought
    // along, nothing is ticked (a long wait in one step).
    void skip(uint64_t cycles);

    // The machine's own lines, true = released.
    void set_lines(bool atn, bool clk, bool data);
    void set_atn(bool released);
    void set_clk(bool released);
    void set_data(bool released);
    IecLines own() const { return bus.c64_output; }
    // The lines as the machine reads them.
    IecLines seen() const;
    // Runs until `condition` holds for the lines seen; the cycles it took,
    // or nothing when `limit` cycles pass first.
    std::optional<uint64_t> wait_until(const std::function<bool(const IecLines&)>& condition, uint64_t limit);

    // The KERNAL's calls. Each returns false (with `status` set) where the
    // KERNAL would report an error.
    // ATN on, then the bytes under ATN (LISTEN, TALK, secondaries, OPEN, CLOSE).
    bool atn_bytes(std::initializer_list<uint8_t> bytes);
    // ATN off after a LISTEN's secondary: the master stays the talker.
    void release_atn();
    // ATN off after a TALK's secondary: the master becomes the listener and
    // waits for the device to take CLK.
    bool turnaround();
    // One data byte to a listener, with EOI when `eoi`.
    bool send_byte(uint8_t byte, bool eoi);
    // Data bytes, the last with EOI.
    bool send(const std::vector<uint8_t>& bytes);
    // One byte from a talker; `status` gets kEoi with the last byte.
    std::optional<uint8_t> receive_byte();
    // Bytes until EOI, an error or `limit` bytes.
    std::vector<uint8_t> receive_all(size_t limit = 65536);
    // UNLISTEN and UNTALK, then every line released.
    bool unlisten();
    bool untalk();

private:
    bool device_pulls_data() const { return !(seen().data & 1); }
    bool device_pulls_clk() const { return !(seen().clk & 1); }
    // A wait for the device: at most `limit`, or the blind answer time.
    bool wait_for_device(const std::function<bool(const IecLines&)>& condition, uint64_t limit);
};

}  // namespace vantrel::test
