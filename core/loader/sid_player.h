#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class C64;

// What a PSID or RSID file says about its tune, read from the big-endian
// header, and the tune's bytes.
struct SidTuneFile {
    // Flags word (versions 2 and up).
    static constexpr uint16_t kFlagAllRam = 0x0001;  // init runs with $01 = $35
    static constexpr int kClockShift = 2;            // bits 2-3: 1 PAL, 2 NTSC
    static constexpr uint16_t kClockPal = 1;
    static constexpr uint16_t kClockNtsc = 2;
    // Model codes of the flags word: 0 unknown, 1 6581, 2 8580, 3 either.
    static constexpr uint8_t kModel8580 = 2;

    bool is_rsid = false;
    uint16_t version = 0;
    uint16_t data_offset = 0;
    // 0: the first two data bytes hold the load address.
    uint16_t header_load_address = 0;
    uint16_t init_address = 0;
    // 0: the tune installs its own interrupt.
    uint16_t play_address = 0;
    uint16_t songs = 0;
    uint16_t start_song = 0;  // 1-based
    // Bit n (song n modulo 32): 1 CIA timer, 0 vertical blank.
    uint32_t speed = 0;
    uint16_t flags = 0;
    // Extra SIDs: 0 = none.
    uint16_t sid2_address = 0;
    uint16_t sid3_address = 0;
    uint16_t sid4_address = 0;
    uint8_t sid1_model = 0;
    uint8_t sid2_model = 0;
    uint8_t sid3_model = 0;
    uint8_t sid4_model = 0;
    std::string name;
    std::string author;
    std::string released;
    // The tune without an embedded load address, and where it goes.
    std::vector<uint8_t> payload;
    uint16_t load_address = 0;
};

// Reads a whole PSID/RSID file image. False with one of the loader's error
// texts when the bytes are not a tune that can be played; `out` is then
// left as it was.
bool parse_sid_tune(const std::vector<uint8_t>& bytes, SidTuneFile& out, std::string& error);

// The extra-SID address byte of a v3/v4 header: $D000 + 16 x b for an even b
// in $42-$7F or $E0-$FE, else 0 (no SID).
uint16_t sid_address_from_header_byte(uint8_t b);

// Plays a PSID or RSID tune on the machine: resets it, copies the tune into
// RAM, writes a small driver that calls init once and play from an
// interrupt, and runs the machine until init has finished. The machine owns
// one; it binds to the machine on the first call that passes one.
class SidPlayer : public SidTuneFile {
public:
    // Longest init before the driver takes over anyway (processor cycles).
    static constexpr uint32_t kInitCycleLimit = 500000;
    // The driver's homes: the tape buffer when the tune covers $C000.
    static constexpr uint16_t kHighDriverBase = 0xC000;
    static constexpr uint16_t kLowDriverBase = 0x033C;
    // A song counts as three minutes for the progress bar.
    static constexpr double kSongSeconds = 180.0;
    // The largest tune file: the highest data offset, 64 KB of data and an
    // embedded load address.
    static constexpr uint64_t kMaxFileBytes = 0xFFFF + 0x10000 + 2;

    struct SidOverrides {
        // 0 keeps the tune's SID (or none with clear_unset).
        uint16_t sid2_address = 0;
        uint16_t sid3_address = 0;
        uint16_t sid4_address = 0;
        // Header model codes 0-2 (2 = 8580); other values keep the tune's.
        int sid2_model = -1;
        int sid3_model = -1;
        int sid4_model = -1;
        bool clear_unset = false;
    };

    SidPlayer() = default;
    SidPlayer(const SidPlayer&) = delete;
    SidPlayer& operator=(const SidPlayer&) = delete;

    C64* machine = nullptr;
    // Per SID (1-4) and voice (0-2): muted by the user.
    std::array<bool, 12> voice_muted{};
    // A tune is loaded and its init has run.
    bool playing = false;
    int current_song = 0;  // 0-based
    uint64_t elapsed_frames = 0;
    uint16_t driver_address = 0;
    // The driver's JMP-to-itself.
    uint16_t idle_address = 0;

    // Reads and checks a tune file without touching any machine.
    static bool read_tune_file(const std::string& path, SidTuneFile& tune, std::string& error);
    // Loads the tune and starts `song` (0-based; out of range: the start
    // song). The error text is cleared on success.
    bool load_and_init(C64* c64, const std::string& path, int song, std::string& error,
                       const std::optional<SidOverrides>& overrides = std::nullopt,
                       bool apply_video_hint = true);
    // Restarts the loaded tune at another song, clamped to the tune's songs.
    bool play_song(int song);
    // Leaves player mode.
    void reset();
    // Leaves player mode without writing to the machine: a saved state has
    // just replaced the machine the player drove.
    void forget();
    // Elapsed part of the current song, 0-1.
    float song_progress_01() const;
    // Gives every SID its mask of unmuted voices.
    void update_voice_masks();
    // One emulated frame has passed.
    void count_frame() {
        if (playing) ++elapsed_frames;
    }

    // Internal steps, open for tests.
    void install_driver(uint16_t base);
    void run_init_cycles(C64& machine, uint32_t cycles);
    // The driver's bytes for a base, as install_driver writes them; sets
    // idle_address.
    std::vector<uint8_t> assemble_driver(uint16_t base);
    // The $01 value a routine at `routine` runs with.
    uint8_t routine_bank(uint16_t routine, bool init) const;
    // One past the tune's last byte (16-bit).
    uint16_t end_address() const { return uint16_t(load_address + payload.size()); }

private:
    void apply_sid_chips(const std::optional<SidOverrides>& overrides);
    void start_current_song(const std::optional<SidOverrides>& overrides);
    void settle_sids(C64& m);
    void park_in_idle_loop();
};
