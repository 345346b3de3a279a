#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/machine/cartridge.h"
#include "support/media_images.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace cart_test {

// ROM bytes that name where they come from: ROML of bank b reads $40 + b,
// ROMH $80 + b; the I/O windows at $1E00/$1F00 of ROML read $1E and $1F.
// Bank 0's ROML carries the autostart signature the freezers need.
inline std::vector<vantrel::test::CrtPacket> banked_rom(uint16_t banks, bool romh = true,
                                                        uint16_t romh_at = 0xA000) {
    std::vector<vantrel::test::CrtPacket> packets;
    for (uint16_t b = 0; b < banks; ++b) {
        std::vector<uint8_t> roml(0x2000, uint8_t(0x40 + b));
        if (b == 0) {
            const std::vector<uint8_t> head = vantrel::test::cbm80_rom(0x8009, 9);
            std::copy(head.begin(), head.end(), roml.begin());
        }
        std::fill(roml.begin() + 0x1E00, roml.begin() + 0x1F00, uint8_t(0x1E));
        std::fill(roml.begin() + 0x1F00, roml.end(), uint8_t(0x1F));
        packets.push_back({roml, b});
        if (romh) packets.push_back({std::vector<uint8_t>(0x2000, uint8_t(0x80 + b)), b, romh_at});
    }
    return packets;
}

inline uint8_t mode_exrom(CartridgeMode m) { return (m == CartridgeMode::K8 || m == CartridgeMode::K16) ? 0 : 1; }
inline uint8_t mode_game(CartridgeMode m) { return (m == CartridgeMode::K16 || m == CartridgeMode::Ultimax) ? 0 : 1; }

inline const char* mode_name(CartridgeMode m) {
    switch (m) {
    case CartridgeMode::K8: return "8K";
    case CartridgeMode::K16: return "16K";
    case CartridgeMode::Off: return "off";
    case CartridgeMode::Ultimax: return "Ultimax";
    }
    return "?";
}

// A cartridge loaded from CRT files written to a folder of the test's own.
class CartridgeTest : public ::testing::Test {
protected:
    // Loads a CRT of the type with the header's lines set to the mode.
    void load(uint16_t type, const std::vector<vantrel::test::CrtPacket>& packets,
              CartridgeMode header = CartridgeMode::K8) {
        vantrel::test::CrtHeader h;
        h.hardware_type = type;
        h.exrom = mode_exrom(header);
        h.game = mode_game(header);
        const std::string file = dir_.file("cart.crt");
        vantrel::test::write_file(file, vantrel::test::crt_image(h, packets));
        ASSERT_TRUE(cart.load(file)) << type;
    }
    std::string file(const std::string& name) const { return dir_.file(name); }

    Cartridge cart;

private:
    vantrel::test::TempDir dir_;
};

}  // namespace cart_test
