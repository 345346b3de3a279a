#pragma once

#include <cstdint>

// The abstract SID; SidNew is its one engine.
class Sid {
public:
    enum ChipModel : int32_t { MOS6581 = 0, MOS8580 = 1 };

    virtual ~Sid() = default;
    virtual void reset() = 0;
    // Register number in the low five bits of the address.
    virtual uint8_t read_register(uint16_t address) = 0;
    virtual void write_register(uint16_t address, uint8_t value) = 0;
    virtual void update() = 0;
    virtual void execute_until(uint64_t cycle) = 0;
    virtual void set_last_executed_cycle(uint64_t cycle) = 0;
    virtual void set_warp_mode(bool on) = 0;
    virtual void set_warp_audio_enabled(bool on) = 0;
    virtual void set_per_voice_output_enabled(bool on) = 0;
    virtual ChipModel getChipModel() const = 0;
    virtual void setChipModel(ChipModel model) = 0;
    virtual uint8_t master_volume() const = 0;
    virtual uint32_t queued_samples() const = 0;
    virtual double sample_rate_hz() const = 0;
};
