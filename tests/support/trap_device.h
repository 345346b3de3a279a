#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "support/null_iec_device.h"

namespace vantrel::test {

// A serial-bus device served through the KERNAL traps: it records the
// command and data bytes it is handed and talks the bytes it is given, the
// last with EOI. Bytes in `spun` come only from a spin, each costing
// `spin_cost` device cycles.
class TrapDevice : public NullIecDevice {
public:
    explicit TrapDevice(int number = 8, bool traps = true) : number(number), traps(traps) {}

    int number;
    bool traps;
    std::vector<uint8_t> commands;
    std::vector<uint8_t> data;
    bool talking = false;
    std::deque<uint8_t> talk;
    std::deque<uint8_t> spun;
    uint32_t spin_cost = 0;
    std::vector<uint32_t> spin_limits;  // the limit of each spin asked
    std::string pending_error;

    int device_number() const override { return number; }
    bool needs_serial_traps() const override { return traps; }
    bool expecting_talk_data() const override { return talking; }
    void inject_serial_trap_byte(uint8_t b) override { commands.push_back(b); }
    void inject_serial_trap_data(uint8_t b) override { data.push_back(b); }
    bool get_serial_trap_talk_byte(uint8_t* b, bool* eoi) override { return next(talk, b, eoi); }
    bool spin_for_talk_byte(uint8_t* b, bool* eoi, uint32_t limit, uint32_t* spent = nullptr) override {
        spin_limits.push_back(limit);
        const bool in_time = spin_cost <= limit;
        if (spent) *spent = in_time ? spin_cost : limit;
        return in_time && next(spun, b, eoi);
    }
    std::string pending_basic_error_for_serial_trap() const override { return pending_error; }
    void clear_pending_basic_error_for_serial_trap() override { pending_error.clear(); }

private:
    bool next(std::deque<uint8_t>& from, uint8_t* b, bool* eoi) {
        if (!talking || from.empty()) return false;
        *b = from.front();
        from.pop_front();
        *eoi = talk.empty() && spun.empty();
        return true;
    }
};

}  // namespace vantrel::test
