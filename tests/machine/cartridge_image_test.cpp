/*
 * Tests loading cartridge images: CRT files with a header and CHIP packets, and raw .bin dumps
 * whose hardware type is guessed from the path. Each test writes bytes into a temporary folder,
 * calls Cartridge::load and inspects the public fields, including the ROM lookup through read()
 * and maps_address(). A refused file must leave the previously loaded cartridge in place. The
 * fixture draws a new folder until its name holds no type word, because raw images are typed by
 * their whole path.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/machine/cartridge.h"
#include "support/media_images.h"
#include "support/paths.h"
#include "support/temp_dir.h"

using vantrel::test::cbm80_rom;
using vantrel::test::crt_image;
using vantrel::test::CrtHeader;
using vantrel::test::CrtPacket;

namespace {

std::vector<uint8_t> filled(size_t size, uint8_t value) { return std::vector<uint8_t>(size, value); }

class CartridgeImage : public ::testing::Test {
protected:
    // Writes the bytes under the name (folders allowed) and loads them.
    bool load(const std::string& name, const std::vector<uint8_t>& bytes) {
        // dir() is called first so that the folder exists and its name cannot sway the type guess;
        // the load result is returned so that tests can check refusals.
        const std::string path = dir().file(name);
        vantrel::test::write_file(path, bytes);
        return cart.load(path);
    }
    std::string path(const std::string& name) const { return dir().file(name); }

    // A plain 8K image whose ROM starts with a marker byte.
    bool load_marked(const std::string& name, uint8_t marker) {
        // cbm80_rom gives a ROM with the autostart signature; the marker at offset $100 is read
        // back later at $8100 as $15A, so a test can tell that this image is still the one in use.
        std::vector<uint8_t> rom = cbm80_rom(0x8009);
        rom[0x100] = marker;
        return load(name, crt_image({}, {{rom}}));
    }

    Cartridge cart;

private:
    // A raw image's type is read from its whole path, so the folder's random
    // name must hold none of the words that name a type ("rr", "kcs", ...).
    const vantrel::test::TempDir& dir() const {
        // Lowercase, because named_a_type lowercases the path before searching it.
        static constexpr const char* kTypeWords[] = {"epyx", "fastload", "retro", "rr",      "kcs",
                                                     "magic", "desk",    "ocean", "dolphin", "1571"};
        auto named_a_type = [](std::string path) {
            for (char& c : path) c = char(std::tolower(uint8_t(c)));
            for (const char* word : kTypeWords) {
                if (path.find(word) != std::string::npos) return true;
            }
            return false;
        };
        while (!dir_ || named_a_type(dir_->path())) dir_ = std::make_unique<vantrel::test::TempDir>();
        return *dir_;
    }

    // Mutable so that the const dir() can create or replace the folder.
    mutable std::unique_ptr<vantrel::test::TempDir> dir_;
};

}  // namespace

TEST_F(CartridgeImage, PlainEightKilobyteImage) {
    CrtHeader h;
    h.name = "MY GAME";
    h.version = 0x0101;
    ASSERT_TRUE(load("game.crt", crt_image(h, {{cbm80_rom(0x8009)}})));
    EXPECT_TRUE(cart.loaded);
    EXPECT_EQ(cart.name, "MY GAME");
    EXPECT_EQ(cart.image_version, 0x0101);
    EXPECT_EQ(cart.path, path("game.crt"));
    EXPECT_EQ(cart.exrom, 0);
    EXPECT_EQ(cart.game, 1);
    EXPECT_TRUE(cart.cbm80_present);
    EXPECT_FALSE(cart.supercpu_hint);
    ASSERT_EQ(cart.chips.size(), 1u);
    EXPECT_EQ(cart.chips[0].size, 0x2000);
    // The tests expect read() to return $100 plus the byte when the cartridge answers and 0 when
    // it does not; $8004 holds the signature's first byte $C3, so the result is $1C3.
    EXPECT_EQ(cart.read(0x8004), 0x1C3);
    // Power-on values are what a reset returns to.
    EXPECT_EQ(cart.initial_exrom, 0);
    EXPECT_EQ(cart.initial_game, 1);
    cart.exrom = 1;
    cart.bank = 3;
    // reset_state restores the lines to their power-on values and returns to bank 0.
    cart.reset_state();
    EXPECT_EQ(cart.exrom, 0);
    EXPECT_EQ(cart.bank, 0);
}

TEST_F(CartridgeImage, HeaderFields) {
    struct Case {
        uint32_t header_length;
        uint8_t exrom, game;
        std::string name, expected_name;
    };
    // Header lengths of 0 and 32 are accepted along with 64 and 80. Trailing spaces and NULs are
    // cut from the name, but a NUL inside it stays, so "A\0B \0\0" becomes the three bytes "A\0B".
    const Case cases[] = {
        {0, 0, 0, "ZERO", "ZERO"},
        {32, 5, 0, "SHORT   ", "SHORT"},
        {64, 0, 9, std::string("A\0B \0\0", 6), std::string("A\0B", 3)},
        {80, 1, 0, "LONGER", "LONGER"},  // the packets start after 16 more bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header_length);
        CrtHeader h;
        h.header_length = c.header_length;
        h.exrom = c.exrom;
        h.game = c.game;
        h.name = c.name;
        ASSERT_TRUE(load("h.crt", crt_image(h, {{filled(0x2000, 0x42)}})));
        EXPECT_EQ(cart.name, c.expected_name);
        // Any nonzero line byte, such as 5 or 9, is read as 1.
        EXPECT_EQ(cart.exrom, c.exrom != 0 ? 1 : 0);
        EXPECT_EQ(cart.game, c.game != 0 ? 1 : 0);
        ASSERT_EQ(cart.chips.size(), 1u);
        EXPECT_EQ(cart.chips[0].data[0], 0x42);
    }
}

TEST_F(CartridgeImage, ChipPackets) {
    // The fourth packet field is the chip type: 0 for ROM, 1 for RAM, 2 for flash.
    const CrtPacket ram{filled(0x2000, 0x11), 0, 0x8000, 1};
    CrtPacket flash{filled(0x2000, 0x22), 1, 0x8000, 2};
    CrtPacket rom_h{filled(0x2000, 0x33), 0, 0xA000, 0};

    // A RAM packet is skipped with its data; ROM and flash packets after it remain.
    ASSERT_TRUE(load("ram.crt", crt_image({}, {ram, flash, rom_h})));
    // Only the flash chip and the ROMH chip remain; the RAM packet leaves no chip.
    ASSERT_EQ(cart.chips.size(), 2u);
    EXPECT_EQ(cart.chips[0].bank, 1);
    EXPECT_EQ(cart.chips[0].data[0], 0x22);
    EXPECT_EQ(cart.chips[1].load_address, 0xA000);

    // A longer packet length skips its surplus.
    flash.packet_length = 16 + 0x2000 + 100;
    ASSERT_TRUE(load("long.crt", crt_image({}, {flash, rom_h})));
    ASSERT_EQ(cart.chips.size(), 2u);
    EXPECT_EQ(cart.chips[1].data[0], 0x33);

    // A shorter one is ignored: the next packet follows the data.
    flash.packet_length = 16;
    ASSERT_TRUE(load("short.crt", crt_image({}, {flash, rom_h})));
    ASSERT_EQ(cart.chips.size(), 2u);
    EXPECT_EQ(cart.chips[1].data[0], 0x33);

    // Data running past the end of the file: refused, the cartridge before it kept.
    CrtPacket cut{filled(0x100, 0x44)};
    cut.declared_size = 0x2000;
    EXPECT_FALSE(load("cut.crt", crt_image({}, {rom_h, cut})));
    // The two chips are still those from short.crt, because the failed load changed nothing.
    ASSERT_EQ(cart.chips.size(), 2u);
    EXPECT_EQ(cart.chips[1].data[0], 0x33);

    // Anything but "CHIP" ends the list.
    std::vector<uint8_t> tail = crt_image({}, {rom_h});
    // A packet-like block whose tag is not "CHIP"; loading still succeeds with the one chip before
    // it.
    const std::vector<uint8_t> junk = {'J', 'U', 'N', 'K', 0, 0, 0, 0x20};
    tail.insert(tail.end(), junk.begin(), junk.end());
    ASSERT_TRUE(load("junk.crt", tail));
    EXPECT_EQ(cart.chips.size(), 1u);
}

TEST_F(CartridgeImage, FunplayBanksAreRewired) {
    CrtHeader h;
    h.hardware_type = Cartridge::kFunplay;
    std::vector<CrtPacket> packets;
    // Banks are rewired on load: 1 becomes 8 and 8 becomes 1, while 0 and 9 keep their numbers.
    for (uint16_t bank : {1, 8, 9, 0}) packets.push_back({filled(0x2000, uint8_t(bank)), bank});
    ASSERT_TRUE(load("funplay.crt", crt_image(h, packets)));
    ASSERT_EQ(cart.chips.size(), 4u);
    EXPECT_EQ(cart.chips[0].bank, 8);
    EXPECT_EQ(cart.chips[1].bank, 1);
    EXPECT_EQ(cart.chips[2].bank, 9);
    EXPECT_EQ(cart.chips[3].bank, 0);
}

TEST_F(CartridgeImage, MagicDesk16MasksByTheLargestBank) {
    struct Case {
        uint16_t largest;
        uint8_t mask;
    };
    // The mask is the smallest all-ones value that covers the largest bank number, and at least 1;
    // for example, largest 5 gives 7 and largest 64 gives 127.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 3}, Case{5, 7}, Case{31, 31}, Case{63, 63}, Case{64, 127}}) {
        SCOPED_TRACE(c.largest);
        CrtHeader h;
        h.hardware_type = Cartridge::kMagicDesk16;
        // The header asks for lines off, yet the card starts in 16K mode with both lines at 0, as
        // the checks below require.
        h.exrom = 1;
        h.game = 1;
        ASSERT_TRUE(load("md16.crt", crt_image(h, {{filled(0x2000, 0)}, {filled(0x2000, 0), c.largest}})));
        EXPECT_EQ(cart.magic_desk16_bank_mask, c.mask);
        EXPECT_EQ(cart.magic_desk16_register, 0);
        EXPECT_EQ(cart.exrom, 0);
        EXPECT_EQ(cart.game, 0);
        EXPECT_EQ(cart.initial_game, 0);
        EXPECT_EQ(cart.bank, 0);
    }
}

TEST_F(CartridgeImage, Cbm80SignatureOfTheFirstBankZeroChip) {
    // The second argument is the data offset that stands for $8000; the five bytes from $8004 must
    // read "CBM80" with bit 7 of each byte ignored.
    EXPECT_TRUE(cbm80_signature_present({0, 0, 0, 0, 0xC3, 0xC2, 0xCD, 0x38, 0x30}, 0));
    EXPECT_TRUE(cbm80_signature_present({9, 0, 0, 0, 0, 'C', 'B', 'M', '8', '0'}, 1));  // bit 7 ignored
    EXPECT_FALSE(cbm80_signature_present({0, 0, 0, 0, 0xC3, 0xC2, 0xCD, 0x38}, 0));   // one byte short
    EXPECT_FALSE(cbm80_signature_present({0, 0, 0, 0, 0xC3, 0xC2, 0xCD, 0x38, 0x31}, 0));
    // An empty buffer is never a match, whatever the offset.
    EXPECT_FALSE(cbm80_signature_present({}, 5));

    struct Case {
        const char* what;
        std::vector<CrtPacket> packets;
        bool present;
    };
    // A chip loaded at $7000 covers $8000 from offset $1000 onward, so the signature is still
    // found.
    std::vector<uint8_t> low_rom(0x1000, 0);  // at $7000: the signature sits at offset $1000
    std::vector<uint8_t> at_7000 = low_rom;
    const std::vector<uint8_t> rom = cbm80_rom(0x8009, 0x10);
    at_7000.insert(at_7000.end(), rom.begin(), rom.end());
    // Only the first chip of bank 0 is examined, and ROMH chips are passed over; a signed chip in
    // bank 1 or after another bank-0 ROML chip does not count.
    const Case cases[] = {
        {"bank 0 ROML", {{cbm80_rom(0x8009)}}, true},
        {"only in bank 1", {{cbm80_rom(0x8009), 1}, {filled(0x2000, 0), 0, 0xA000}}, false},
        {"first bank-0 chip decides", {{filled(0x2000, 0)}, {cbm80_rom(0x8009)}}, false},
        {"chip loaded below $8000", {{at_7000, 0, 0x7000}}, true},
        {"chip ending at $8009", {{std::vector<uint8_t>(rom.begin(), rom.begin() + 9)}}, false},
        {"ROMH chips are not looked at", {{filled(0x2000, 0), 0, 0xA000}, {cbm80_rom(0x8009)}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(load("sig.crt", crt_image({}, c.packets)));
        EXPECT_EQ(cart.cbm80_present, c.present);
    }
}

TEST_F(CartridgeImage, RefusedFilesLeaveTheLoadedCartridgeRunning) {
    ASSERT_TRUE(load_marked("good.crt", 0x5A));
    // This fixes the bank that the refused loads below must leave unchanged.
    cart.bank = 0;

    CrtHeader replay;
    replay.hardware_type = Cartridge::kRetroReplay;
    CrtHeader action = replay;
    action.hardware_type = Cartridge::kActionReplay;
    std::vector<uint8_t> bad_signature = crt_image({}, {{cbm80_rom(0x8009)}});
    // Corrupts the file's leading signature.
    bad_signature[3] = 'X';
    const std::vector<uint8_t> no_chips = crt_image({}, {});
    const std::vector<uint8_t> only_ram = crt_image({}, {{filled(0x2000, 0), 0, 0x8000, 1}});

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Refused are: names without a .crt or .bin ending, a header cut to 20 bytes, empty files,
    // images with no ROM chip, freezer types without the autostart signature, a 20 KB raw size,
    // and raw images whose path names the dolphin or 1571 types.
    const Case cases[] = {
        {"noextension", crt_image({}, {{cbm80_rom(0x8009)}})},
        {"game.crt.zip", crt_image({}, {{cbm80_rom(0x8009)}})},
        {"bad.crt", bad_signature},
        {"header.crt", std::vector<uint8_t>(bad_signature.begin(), bad_signature.begin() + 20)},
        {"empty.crt", {}},
        {"nochips.crt", no_chips},
        {"ramonly.crt", only_ram},
        // Freezers without the autostart signature would start nothing.
        {"replay.crt", crt_image(replay, {{filled(0x2000, 0)}})},
        {"action.crt", crt_image(action, {{filled(0x2000, 0)}})},
        {"raw.bin", filled(20 * 1024, 0)},
        {"empty.bin", {}},
        {"dolphin.bin", filled(0x2000, 0)},
        {"1571/cart.bin", filled(0x2000, 0)},
        {"Terror.bin", filled(0x2000, 0)},  // guessed RETRO_REPLAY, no signature
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(load(c.name, c.bytes));
        EXPECT_TRUE(cart.loaded);
        EXPECT_EQ(cart.path, path("good.crt"));
        // $15A is good.crt's marker at $8100, so the old ROM still answers.
        EXPECT_EQ(cart.read(0x8100), 0x15A);
    }
    // A missing file and an empty path are refused in the same way.
    EXPECT_FALSE(cart.load(path("missing.crt")));
    EXPECT_FALSE(cart.load(""));
    EXPECT_TRUE(cart.loaded);
}

TEST_F(CartridgeImage, FilesLargerThan32MiBAreRefusedUnread) {
    ASSERT_TRUE(load_marked("good.crt", 0x5A));
    for (const char* name : {"huge.crt", "huge.bin"}) {
        const std::string big = path(name);
        vantrel::test::write_file(big, crt_image({}, {{cbm80_rom(0x8009)}}));
        // The 33 MiB size is over the limit; the file is sparse, so the test also shows that the
        // size is checked before the data is read.
        std::filesystem::resize_file(big, 33ull * 1024 * 1024);  // sparse: nothing is written
        EXPECT_FALSE(cart.load(big)) << name;
        EXPECT_EQ(cart.path, path("good.crt"));
    }
}

// The extension is matched in any case. A CRT takes its name from the header, while a raw image
// takes its file name.
TEST_F(CartridgeImage, ExtensionInAnyLetterCase) {
    EXPECT_TRUE(load_marked("GAME.Crt", 1));
    EXPECT_EQ(cart.name, "TEST CART");
    EXPECT_TRUE(load("GAME.BIN", filled(0x2000, 0)));
    EXPECT_EQ(cart.name, "GAME.BIN");
}

TEST_F(CartridgeImage, RawImagesAreCutBySize) {
    std::vector<uint8_t> bytes(32 * 1024);
    // i >> 13 numbers each 8 KB chunk: bytes 0..$1FFF hold 0, bytes $2000..$3FFF hold 1, and so on
    // up to 3.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i >> 13);  // each 8 KB its own value
    ASSERT_TRUE(load("dump32.bin", bytes));
    // 32 KB is loaded in 16K mode: chunks alternate ROML and ROMH, and the bank advances every 16
    // KB, so chunk 2 is bank 1 at $8000.
    EXPECT_EQ(cart.exrom, 0);
    EXPECT_EQ(cart.game, 0);
    ASSERT_EQ(cart.chips.size(), 4u);
    const uint16_t banks[] = {0, 0, 1, 1};
    const uint16_t addresses[] = {0x8000, 0xA000, 0x8000, 0xA000};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cart.chips[i].bank, banks[i]);
        EXPECT_EQ(cart.chips[i].load_address, addresses[i]);
        EXPECT_EQ(cart.chips[i].data[0], i);
    }
    EXPECT_EQ(cart.image_version, 0);
    EXPECT_EQ(cart.hardware_type, Cartridge::kNormal);

    ASSERT_TRUE(load("dump24.bin", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 24 * 1024)));
    // 24 KB is loaded in 8K mode as three 8 KB banks, all at $8000.
    EXPECT_EQ(cart.exrom, 0);
    EXPECT_EQ(cart.game, 1);
    ASSERT_EQ(cart.chips.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cart.chips[i].bank, i);
        EXPECT_EQ(cart.chips[i].load_address, 0x8000);
    }
}

TEST_F(CartridgeImage, RawImageTypeFromNameAndPath) {
    const std::vector<uint8_t> signed_rom = cbm80_rom(0x8009);
    struct Case {
        const char* name;
        uint16_t type;
    };
    // The lowercased path is searched word by word: "Terror" contains "rr", Ocean/fastload gives
    // Epyx Fastload because that rule is tried first, and "desk" and "magic" count even in
    // different path parts.
    const Case cases[] = {
        {"Terror.bin", Cartridge::kRetroReplay},       // "rr"
        {"magic-desk.bin", Cartridge::kMagicDesk},
        {"Ocean/game.bin", Cartridge::kOcean},
        {"Ocean/fastload.bin", Cartridge::kEpyxFastload},  // an earlier rule wins
        {"kcs.bin", Cartridge::kKcsPower},
        {"desk/magic.bin", Cartridge::kMagicDesk},      // both words in the path
        {"plain.bin", Cartridge::kNormal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(c.name, signed_rom));
        EXPECT_EQ(cart.hardware_type, c.type);
        EXPECT_EQ(cart.name, std::filesystem::path(c.name).filename().string());
    }
}

TEST_F(CartridgeImage, SuperCpuHint) {
    // "SCPU" in the name or "SuperCPU" in the path sets the hint; "scpu" after an underscore
    // counts but not inside "myscpu", and an EasyFlash type never gets the hint.
    EXPECT_TRUE(detect_supercpu_hint("SCPU tools", "/x/a.crt", Cartridge::kNormal));
    EXPECT_TRUE(detect_supercpu_hint("tools", "/x/SuperCPU/a.crt", Cartridge::kNormal));
    EXPECT_TRUE(detect_supercpu_hint("tools", "/x/my_scpu.crt", Cartridge::kNormal));
    EXPECT_FALSE(detect_supercpu_hint("tools", "/x/myscpu.crt", Cartridge::kNormal));
    EXPECT_FALSE(detect_supercpu_hint("SCPU tools", "/x/a.crt", Cartridge::kEasyflash));

    CrtHeader h;
    h.name = "SCPU MENU";
    ASSERT_TRUE(load("menu.crt", crt_image(h, {{cbm80_rom(0x8009)}})));
    EXPECT_TRUE(cart.supercpu_hint);
    h.hardware_type = Cartridge::kEasyflash;
    ASSERT_TRUE(load("menu.crt", crt_image(h, {{cbm80_rom(0x8009)}})));
    EXPECT_FALSE(cart.supercpu_hint);
}

TEST_F(CartridgeImage, LoadingKeepsTheEasyflashJumperAndClearEmpties) {
    // The EasyFlash jumper survives a load; only clear() resets it.
    cart.easyflash.jumper = true;
    ASSERT_TRUE(load_marked("a.crt", 1));
    EXPECT_TRUE(cart.easyflash.jumper);

    CrtHeader ram_cart;
    ram_cart.hardware_type = Cartridge::kRamcart;  // no ROM at all
    // A RAM-only type loads with no chips at all.
    ASSERT_TRUE(load("ramcart.crt", crt_image(ram_cart, {})));
    EXPECT_TRUE(cart.loaded);
    EXPECT_TRUE(cart.chips.empty());
    EXPECT_TRUE(cart.easyflash.jumper);

    cart.clear();
    EXPECT_FALSE(cart.loaded);
    EXPECT_TRUE(cart.path.empty());
    EXPECT_EQ(cart.hardware_type, 0);
    // After clear(), both lines read 1, the value the tests use for the lines off.
    EXPECT_EQ(cart.exrom, 1);
    EXPECT_EQ(cart.game, 1);
    EXPECT_FALSE(cart.easyflash.jumper);
}

// The plain ROM mapping: a chip answers only where the lines map it.
TEST_F(CartridgeImage, BankLookupFollowsTheLines) {
    CrtHeader h;
    h.exrom = 0;
    h.game = 1;  // 8K
    // Bank 0 holds ROML $11, ROMH $22 at $A000 and a $200-byte chip $44 at $DE00; bank 1 holds
    // ROML $33.
    ASSERT_TRUE(load("two.crt", crt_image(h, {{filled(0x2000, 0x11)},
                                              {filled(0x2000, 0x22), 0, 0xA000},
                                              {filled(0x2000, 0x33), 1},
                                              {filled(0x0200, 0x44), 0, 0xDE00}})));
    struct Case {
        uint8_t exrom, game;
        uint16_t bank, address, result;
    };
    // In 8K mode, $A000 gives nothing, while 16K mode gives ROMH. Ultimax at $E000 gives nothing,
    // since ROMH was loaded at $A000. $DE10 answers from the bank-0 chip even with the lines off,
    // but not when bank 1 is selected.
    const Case cases[] = {
        {0, 1, 0, 0x8000, 0x111}, {0, 1, 0, 0xA000, 0x000}, {0, 0, 0, 0xA000, 0x122},
        {0, 1, 1, 0x9FFF, 0x133}, {1, 1, 0, 0x8000, 0x000}, {1, 0, 0, 0xE000, 0x000},
        {1, 1, 0, 0xDE10, 0x144},  // I/O reads reach the lookup even with the lines off
        {0, 1, 1, 0xDE10, 0x000},
    };
    for (const Case& c : cases) {
        cart.exrom = c.exrom;
        cart.game = c.game;
        cart.bank = c.bank;
        EXPECT_EQ(cart.read(c.address), c.result) << std::hex << c.address << " mode " << int(c.exrom) << int(c.game);
    }
    cart.exrom = 1;
    cart.game = 0;
    // In Ultimax mode (exrom 1, game 0), the cartridge maps $8000-$9FFF and $E000 upward but not
    // $A000.
    EXPECT_TRUE(cart.maps_address(0xE000));
    EXPECT_TRUE(cart.maps_address(0x9FFF));
    EXPECT_FALSE(cart.maps_address(0xA000));
    cart.hardware_type = Cartridge::kRetroReplay;
    cart.retro_replay.enabled = false;
    // A disabled Retro Replay maps nothing, even where the lines would.
    EXPECT_FALSE(cart.maps_address(0x8000));
}
