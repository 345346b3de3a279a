#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Parsed forms of the "CFG0" and "DRV0" payloads, shared by the appliers and
// the ROM check so that both read the bytes the same way.

struct ConfigPayload {
    uint16_t version = 0;
    bool warp = false;
    bool warp_audio = false;
    bool stereo = false;
    float pan_width = 1.0f;
    bool sid_engine = true;
    uint8_t sid1_model = 0;
    struct ExtraSid {
        bool present = false;
        uint16_t base = 0;
        uint8_t model = 0;
    };
    ExtraSid sid2, sid3;
    // Versions 2 and 3.
    uint8_t rom_profile = 0;
    bool ntsc = false;
    int32_t port1_mapping = 0;
    int32_t port2_mapping = 0;
    uint8_t primary_port = 0;
    // Version 3.
    bool supercpu_on = false;
    bool supercpu_fast = false;
    bool supercpu_accurate = false;
    bool supercpu_firmware_loaded = false;
    // The extension block of older writers.
    bool has_extension = false;
    uint8_t palette = 0;
};

// False for another version or a payload that ends early.
bool parse_config_payload(const std::vector<uint8_t>& payload, ConfigPayload& out);

// The ROM profile byte as applied: 8 and above count as the stock profile.
uint8_t config_payload_profile(const ConfigPayload& config);

struct DrivePayloadEntry {
    uint16_t slot = 0;
    std::vector<uint8_t> block;
};

// False for another version or a payload that ends early.
bool parse_drive_payload(const std::vector<uint8_t>& payload, std::vector<DrivePayloadEntry>& out);

// "DRV15XX1" and the u16 block version at the start of a drive block.
inline constexpr char kDriveStateMagic[] = "DRV15XX1";
