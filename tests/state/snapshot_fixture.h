#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/chips/cia.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/state/snapshot.h"
#include "core/common/snapshot_bytes.h"
#include "support/temp_dir.h"

namespace snapshot_test {

using Bytes = std::vector<uint8_t>;

// Where chunks begin in a 6510 state: magic, version, backend, registers,
// RAM, colour RAM, the VIC-II block and both CIA blocks.
constexpr size_t kChunksOffset = 66712;
constexpr size_t kRamOffset = 20;
constexpr size_t kColorOffset = 65556;
constexpr size_t kVicOffset = 66580;

inline void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline Bytes chunk(const std::string& tag, const Bytes& payload) {
    Bytes b(tag.begin(), tag.end());
    put32(b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// FNV-1a over the machine's last frame.
inline uint64_t picture_hash(const C64& m) {
    const uint32_t* fb = m.get_frame_buffer();
    const size_t pixels = size_t(m.get_frame_buffer_width()) * size_t(m.get_frame_buffer_height());
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < pixels; ++i) h = (h ^ fb[i]) * 1099511628211ull;
    return h;
}
// A payload string: u16 length and bytes.
inline Bytes str(const std::string& s) {
    Bytes b;
    put16(b, uint16_t(s.size()));
    return b + text_bytes(s);
}

// The tags of a state after its fixed block, in order.
inline std::vector<std::string> chunk_tags(const Bytes& state, size_t from = kChunksOffset) {
    std::vector<std::string> tags;
    size_t at = from;
    while (at + 8 <= state.size()) {
        tags.emplace_back(state.begin() + std::ptrdiff_t(at), state.begin() + std::ptrdiff_t(at + 4));
        const uint32_t length = uint32_t(state[at + 4] | state[at + 5] << 8 | state[at + 6] << 16 | state[at + 7] << 24);
        at += 8 + length;
    }
    return tags;
}

// The payload of the first chunk with this tag; empty when there is none.
inline Bytes chunk_payload(const Bytes& state, const std::string& tag) {
    size_t at = kChunksOffset;
    while (at + 8 <= state.size()) {
        const uint32_t length = uint32_t(state[at + 4] | state[at + 5] << 8 | state[at + 6] << 16 | state[at + 7] << 24);
        if (std::memcmp(state.data() + at, tag.data(), 4) == 0)
            return Bytes(state.begin() + std::ptrdiff_t(at + 8), state.begin() + std::ptrdiff_t(at + 8 + length));
        at += 8 + length;
    }
    return {};
}

// Machines under the soft KERNAL with no ROM anywhere, a slot folder, a
// documents root and a media folder of the test's own.
class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        Memory::set_rom_base_path(roms_.path());
        Memory::set_secondary_rom_path("");
        Memory::set_dolphindos_rom_base_path("");
        Memory::set_jiffydos_rom_base_path("");
        Memory::set_maccjiffydos_rom_base_path("");
        Snapshot::csf_directory = slots_.path() + "/";
        Snapshot::set_max_slots(1000);
        snapshot_media::set_documents_root(documents_.path());
        snapshot_media::forget_opened_files();
    }
    void TearDown() override {
        Snapshot::csf_directory.clear();
        snapshot_media::set_documents_root("");
        snapshot_media::forget_opened_files();
    }

    std::unique_ptr<C64> make(C64::Options o = {}) {
        o.rom_profile = rom_profiles::SoftKernal;
        auto m = std::make_unique<C64>(o);
        m->set_diagnostics_folder(diagnostics_.path());
        m->vic->elapsed_seconds = nullptr;
        m->set_warp_mode(true);
        for (int i = 0; i < 3; ++i) m->run_frame();
        return m;
    }

    static Bytes save(C64& m) {
        Bytes out;
        EXPECT_TRUE(Snapshot::save_to_memory(&m, out));
        return out;
    }
    // Loads; the error text, empty on success.
    static std::string load(C64& m, const Bytes& bytes, bool allow_fallback = false, bool* confirmation = nullptr) {
        snapshot_bytes::MemoryInputStream in(bytes);
        std::string error;
        bool confirm = false;
        const bool ok = load_snapshot_stream(&m, in, allow_fallback, &error, &confirm);
        if (confirmation) *confirmation = confirm;
        if (ok) return std::string();
        return error.empty() ? "failed without a message" : error;
    }

    vantrel::test::TempDir roms_;
    vantrel::test::TempDir slots_;
    vantrel::test::TempDir documents_;
    vantrel::test::TempDir diagnostics_;
};

}  // namespace snapshot_test
