#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/drive/iec_bus.h"
#include "support/null_iec_device.h"

namespace vantrel::test {

// A serial-bus device that records what the bus does to it and can replay a
// script of its own line changes: when asked to execute up to a cycle it
// publishes every scripted change due by then at that change's cycle.
class FakeIecDevice : public NullIecDevice {
public:
    explicit FakeIecDevice(bool lockstep = false) : lockstep(lockstep) {}

    bool lockstep;
    bool accepts_fast_serial = false;
    IecLines output;
    // Wiring the bus does not give a device; tests set it after attaching.
    IecBus* bus = nullptr;
    int slot = -1;
    std::map<uint64_t, IecLines> script;

    // Records.
    std::vector<IecLines> inputs;
    std::vector<uint64_t> executed_to;
    std::vector<bool> atn_changes;
    std::vector<uint8_t> fast_bytes;
    std::vector<uint64_t> clk_release_notices;
    int ticks = 0;
    bool answer_clk_release = false;
    // Called from iec_execute_until before the script runs.
    std::function<void(uint64_t)> on_execute;

    void iec_set_input(const IecLines& lines) override { inputs.push_back(lines); }
    IecLines iec_get_output() const override { return output; }
    void iec_execute_until(uint64_t cycle) override {
        executed_to.push_back(cycle);
        if (on_execute) on_execute(cycle);
        while (!script.empty() && script.begin()->first <= cycle) {
            const auto [at, lines] = *script.begin();
            script.erase(script.begin());
            output = lines;
            if (bus) bus->set_drive_output(slot, lines, at);
        }
    }
    void iec_signal_atn_change(bool level) override { atn_changes.push_back(level); }
    void iec_set_warp_mode(bool on) override { warp = on; }
    void iec_tick() override { ++ticks; }
    bool iec_uses_lockstep() const override { return lockstep; }
    void inject_fast_serial_byte(uint8_t byte) override { fast_bytes.push_back(byte); }
    bool iec_accepts_fast_serial_byte() const override { return accepts_fast_serial; }
    bool iec_notify_c64_clk_release(uint64_t cycle) override {
        clk_release_notices.push_back(cycle);
        if (answer_clk_release && bus) {
            output.clk = 0;
            bus->device_outputs[size_t(slot)] = output;
        }
        return answer_clk_release;
    }

    bool warp = false;
};

inline IecLines lines(int atn, int clk, int data) {
    return IecLines{uint8_t(atn), uint8_t(clk), uint8_t(data)};
}

}  // namespace vantrel::test
