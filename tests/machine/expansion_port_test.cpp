/*
 * Checks ExpansionPort's reads when one or more cartridges answer. With two drivers on one
 * address, collision_rule picks how their bytes combine. A cartridge is only asked when it is
 * loaded, and for the ROM area only when its lines map it. Bit 8 of a read's result is set when
 * something answered, and invalid slots are ignored.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/machine/cartridge.h"
#include "core/machine/expansion_port.h"

namespace {

// A loaded plain cartridge whose ROML and I/O 1 bytes are all `value`.
void fill(Cartridge& c, uint8_t value, uint8_t exrom = 0, uint8_t game = 1) {
    // Clearing first drops any chips left from an earlier fill.
    c.clear();
    c.chips.push_back({0, 0x8000, 0x2000, std::vector<uint8_t>(0x2000, value)});
    c.chips.push_back({0, 0xDE00, 0x100, std::vector<uint8_t>(0x100, value)});
    // The defaults, exrom 0 and game 1, map ROML only, so $A000 stays unanswered.
    c.exrom = exrom;
    c.game = game;
    c.loaded = true;
    c.name = "CART";
}

}  // namespace

TEST(ExpansionPort, SeveralDriversCombineByTheCollisionRule) {
    Cartridge low, high;
    fill(low, 0x40);
    fill(high, 0x07);
    ExpansionPort port;
    port.attach(&low, 0);
    port.attach(&high, ExpansionPort::kMainSlot);
    EXPECT_EQ(port.collision_rule, ExpansionPort::kCollisionAnd);
    struct Case {
        int32_t rule;
        uint16_t result;
    };
    // The bytes 0x40 and 0x07 give a low byte of 0x00, 0xFF, 0x40 or 0x07 depending on the rule;
    // rule 7 gives the same as rule 1.
    for (const Case c : {Case{1, 0x100}, Case{0, 0x1FF}, Case{2, 0x140}, Case{3, 0x107}, Case{7, 0x100}}) {
        port.collision_rule = c.rule;
        EXPECT_EQ(port.read(0x8000), c.result) << c.rule;
    }
    // Emptying slot 0 leaves the main slot's cartridge as the only driver, so no rule applies.
    port.attach(nullptr, 0);
    EXPECT_EQ(port.read(0x8000), 0x107);  // one driver: its byte
}

TEST(ExpansionPort, OnlyAnsweringCartridgesAreAsked) {
    Cartridge cart;
    fill(cart, 0x5A);
    ExpansionPort port;
    port.attach(&cart, ExpansionPort::kMainSlot);
    EXPECT_EQ(port.read(0x8000), 0x15A);
    EXPECT_EQ(port.read(0xA000), 0);  // 8K maps no ROMH

    // Lines off: no ROM area, but I/O is still asked.
    cart.exrom = 1;
    cart.game = 1;
    EXPECT_EQ(port.read(0x8000), 0);
    EXPECT_EQ(port.read(0xDE00), 0x15A);

    // An unloaded cartridge answers nothing, not even I/O.
    cart.loaded = false;
    EXPECT_EQ(port.read(0xDE00), 0);
    EXPECT_EQ(port.read(0xDF00), 0);
}

TEST(ExpansionPort, SlotsAndNames) {
    Cartridge cart;
    fill(cart, 1);
    ExpansionPort port;
    port.attach(&cart, 4);
    // Slot 4 and slot -1 are ignored; the loop proves that no slot was filled.
    port.attach(&cart, -1);
    for (int s = 0; s < ExpansionPort::kSlots; ++s) EXPECT_EQ(port.slot(s), nullptr);
    EXPECT_EQ(port.read(0x8000), 0);
    port.attach(&cart, 3);
    EXPECT_EQ(port.name(3), "CART");
    EXPECT_EQ(port.name(0), "");
    EXPECT_EQ(port.name(9), "");
    // With no Z80 present, 100 requested cycles run none.
    EXPECT_EQ(port.step_z80(100), 0u);
}
