#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/chips/sid_new.h"

namespace sidtest {

constexpr double kPalClock = 985248.0;
constexpr double kRate = 44100.0;

// Register numbers.
constexpr uint8_t kV1 = 0, kV2 = 7, kV3 = 14;
constexpr uint8_t kFreqLo = 0, kFreqHi = 1, kPwLo = 2, kPwHi = 3, kCtrl = 4, kAd = 5, kSr = 6;
constexpr uint8_t kCutLo = 0x15, kCutHi = 0x16, kResFilt = 0x17, kModeVol = 0x18;
constexpr uint8_t kOsc3 = 0x1B, kEnv3 = 0x1C;

// A SID driven the way the memory map drives it: caught up to "now" before
// every register access.
struct Chip {
    SidNew sid;
    uint64_t now = 0;

    explicit Chip(Sid::ChipModel model = Sid::MOS6581, uint8_t quality = SidNew::kQualityNormal,
                  double rate = kRate)
        : sid(kPalClock, rate, model) {
        sid.quality = static_cast<SidNew::QualityProfile>(quality);
    }

    void write(uint8_t reg, uint8_t value) {
        sid.execute_until(now);
        sid.write_register(static_cast<uint16_t>(0xD400 + reg), value);
    }
    uint8_t read(uint8_t reg) {
        sid.execute_until(now);
        return sid.read_register(static_cast<uint16_t>(0xD400 + reg));
    }
    void run(uint64_t cycles) {
        now += cycles;
        sid.execute_until(now);
    }
    void set_freq(uint8_t voice_base, uint16_t f) {
        write(voice_base + kFreqLo, f & 0xFF);
        write(voice_base + kFreqHi, f >> 8);
    }
    void set_pw(uint8_t voice_base, uint16_t pw) {
        write(voice_base + kPwLo, pw & 0xFF);
        write(voice_base + kPwHi, (pw >> 8) & 0x0F);
    }
    // Runs the given number of output samples' worth of cycles and drains them.
    std::vector<float> render_seconds(double seconds) {
        std::vector<float> out;
        const uint64_t total = static_cast<uint64_t>(seconds * kPalClock);
        const uint64_t frame = 19656;  // one PAL frame
        std::vector<float> buf(4096);
        for (uint64_t done = 0; done < total; done += frame) {
            run(std::min(frame, total - done));
            const size_t q = sid.queued_samples();
            buf.resize(std::max<size_t>(q, 1));
            if (q) {
                sid.read_samples(buf.data(), q);
                out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(q));
            }
        }
        return out;
    }
};

// The voices as a chip's state block holds them (with the model and the
// registers before them): what warp without sound keeps as at normal
// speed. The rest is the sound (the filter, the resampler, the output path)
// and the chip's caches.
inline std::vector<uint8_t> saved_voices(const Sid& sid) {
    constexpr size_t kVoicesEnd = 4 + 32 + 3 * 25;
    std::ostringstream out;
    sid.save_state(out);
    const std::string s = out.str();
    return std::vector<uint8_t>(s.begin(), s.begin() + std::ptrdiff_t(std::min(s.size(), kVoicesEnd)));
}

}  // namespace sidtest
