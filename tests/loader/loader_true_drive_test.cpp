// Loads on a true drive: the commands typed for a program, the injection
// shortcut under a forced ROM profile (no drive or KERNAL ROM is ever
// present), and DOS commands sent to the drive.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/loader/loader_kernal_load.h"
#include "loader/kernal_load_rig.h"

using loadertest::Bytes;
using loadertest::KernalLoadMachine;
using vantrel::test::basic_program_file;
using vantrel::test::program_file;

namespace {

// A BASIC line `10 LOAD"<name>",8,1` saved from $0801 but given load
// address `load` (a stub below BASIC keeps BASIC's links), followed by the
// program end, `after` (a name and code) and padding.
Bytes loader_stub(uint16_t load, const std::string& name, const Bytes& after) {
    // The link points at the end-of-program marker. The two link bytes, the line number, the LOAD
    // token and the opening quote make 6 bytes; the name adds N; the closing quote, ,8,1 and the
    // line's zero make 6 more. So the marker sits at $0801 + 12 + N, the same as the formula's 4 +
    // N + 8, giving $0811 for NEXT.
    const uint16_t link = uint16_t(0x0801 + 4 + name.size() + 8);
    Bytes data = {uint8_t(link), uint8_t(link >> 8), 10, 0, 0x93, '"'};
    for (const char c : name) data.push_back(uint8_t(c));
    // The first zero ends the line, and the next two form the zero link that ends the program.
    for (const uint8_t b : {'"', ',', '8', ',', '1', '\0', '\0', '\0'}) data.push_back(b);
    for (const uint8_t b : after) data.push_back(b);
    data.resize(data.size() + 4, 0x60);
    return program_file(load, data);
}

// Runs each test with a 1541 model and records what the front end would type and the statuses it
// would show.
class TrueDrive : public KernalLoadMachine {
protected:
    void SetUp() override {
        KernalLoadMachine::SetUp();
        drive.model = DriveModel::D1541;
        // The first hook gathers typed text into typed and the last gathers status lines; the
        // three in between stay null.
        loader().set_frontend_hooks([this](const std::string& text) { typed += text; }, nullptr, nullptr, nullptr,
                                    [this](const std::string& text, bool error) { statuses.push_back({text, error}); });
    }
    std::string typed_for(const std::string& name, const Bytes& program) {
        // Clearing first means each case sees only its own commands.
        typed.clear();
        EXPECT_TRUE(loader().queue_real_drive_load(name, program)) << name;
        return typed;
    }
    // Sets the profile and names the file on device 8 with the given secondary address. It returns
    // the handler's code, which the tests below read as 0 when the load is left to the drive, 1
    // when it was injected and 3 when there was nothing to load.
    int fast_load(const std::string& name, rom_profiles::C64RomProfile profile, uint8_t secondary = 1,
                  bool force = false) {
        memory().rom_profile = profile;
        set_file(name, 8, secondary);
        return loader().handle_fast_host_real_drive_load(force);
    }

    std::string typed;
};

}  // namespace

// Names are upper-cased. BASIC at $0401 loads without ,1. The stub loading NEXT has its code after
// the end marker (18 bytes) and the name XY (2 bytes), so it starts at $0400 + 20 = 1044. A stub
// loading itself is typed as plain BASIC.
TEST_F(TrueDrive, TypedCommandsFollowWhatTheProgramIs) {
    const Bytes old_basic = program_file(0x0401, {0x10, 0x08, 0x0A, 0x00, 0x99, 0x31, 0x00, 0x00, 0x00});
    const struct {
        const char* what;
        const char* name;
        Bytes program;
        const char* expected;
    } cases[] = {
        {"BASIC at $0801", "game", basic_program_file("PRINT 1"), "LOAD\"GAME\",8,1\nRUN\n"},
        {"BASIC saved at $0401", "old", old_basic, "LOAD\"OLD\",8\nRUN\n"},
        {"code at $C000", "code", program_file(0xC000, {0x78, 0x60}), "LOAD\"CODE\",8,1\nSYS49152\n"},
        {"no entry at address 0", "zero", program_file(0x0000, {0xFF, 0xFF, 0xFF, 0xFF}), "LOAD\"ZERO\",8,1\n"},
        {"a stub loading another file", "stub", loader_stub(0x0400, "NEXT", {'X', 'Y', 0xA9}),
         "LOAD\"STUB\",8,1\nSYS1044\n"},
        {"a stub loading itself", "stub", loader_stub(0x0400, "STUB", {'X', 'Y', 0xA9}), "LOAD\"STUB\",8\nRUN\n"},
        {"too short to classify", "x", Bytes{0x01}, "LOAD\"X\",8,1\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(typed_for(c.name, c.program), c.expected) << c.what;
}

TEST_F(TrueDrive, WithoutAFrontEndTheQueueTypesAndAHighLevelDriveGetsNothing) {
    loader().set_frontend_hooks(nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(loader().queue_real_drive_load("code", program_file(0xC000, {0x60})));
    // With no typing hook the text goes to the keyboard; only the first ten characters,
    // LOAD"CODE", are there now, and the rest is pending.
    EXPECT_EQ(keyboard(), "LOAD\"CODE\"");
    EXPECT_EQ(loader().pending_typed_text(), 14u);  // ",8,1" RETURN SYS49152 RETURN
    drive.model = DriveModel::Soft;
    // A Soft drive model refuses the queue.
    EXPECT_FALSE(loader().queue_real_drive_load("code", program_file(0xC000, {0x60})));
}

TEST(LowBasicLoadTarget, TheNameAStubLoads) {
    // A target is read only from a stub that loads below $0801 and whose link and quotes are
    // intact.
    EXPECT_EQ(loader_low_basic_load_target(loader_stub(0x0400, "NEXT", {})), "NEXT");
    EXPECT_EQ(loader_low_basic_load_target(loader_stub(0x0801, "NEXT", {})), std::nullopt) << "not below BASIC";
    Bytes unlinked = loader_stub(0x0400, "NEXT", {});
    // Bytes 2 and 3 are the first line's link, after the two-byte load address.
    unlinked[2] = 0x04;
    unlinked[3] = 0x08;  // link $0804
    EXPECT_EQ(loader_low_basic_load_target(unlinked), std::nullopt);
    Bytes open_quote = loader_stub(0x0400, "NEXT", {});
    // Byte 12 is the closing quote, so the name is left open.
    open_quote[12] = ' ';
    EXPECT_EQ(loader_low_basic_load_target(open_quote), std::nullopt);
    // A line with a token other than the stub's 0x93 gives no target.
    EXPECT_EQ(loader_low_basic_load_target(program_file(0x0400, {0x10, 0x08, 0, 0, 0x99, 0, 0, 0})), std::nullopt);
}

TEST_F(TrueDrive, TheDirectoryShortcutFollowsTheProfile) {
    ASSERT_TRUE(attach(disk("plain.d64", {{"GAME", program_file(0x2000, {0x42})}})));
    // Unforced, stock and JiffyDOS both leave the listing to the drive, and forcing OpenROMs with
    // secondary 1 does too; JiffyDOS forced with secondary 0 injects the listing at $0801, with
    // its end in $AE.
    EXPECT_EQ(fast_load("$", rom_profiles::StockKernal), 0);
    EXPECT_EQ(fast_load("$", rom_profiles::JiffyDOS), 0) << "JiffyDOS talks to a single 1541 itself";
    EXPECT_EQ(fast_load("$", rom_profiles::OpenROMs, 1, true), 0);
    EXPECT_EQ(fast_load("$", rom_profiles::JiffyDOS, 0, true), 1);
    EXPECT_EQ(word(0xC1), 0x0801);
    EXPECT_GT(word(0xAE), 0x0801);
    EXPECT_TRUE(loader().boot_loaded);

    // DolphinDOS has no parallel cable to a 1541; a raw disk needs the shortcut.
    EXPECT_EQ(fast_load("GAME", rom_profiles::DolphinDOS), 1);
    EXPECT_EQ(ram()[0x2000], 0x42);
    // Once track 1 sector 0 holds this data, the listing is injected even without forcing.
    put_decoded_sector(1, 0, loadertest::last_sector({0x00, 0xC0, 0xEA}));
    EXPECT_EQ(fast_load("$", rom_profiles::JiffyDOS, 0), 1);
}

TEST_F(TrueDrive, TheStockDosLoadsListedFilesItself) {
    ASSERT_TRUE(attach(
        disk("mixed.d64", {{"GAME", program_file(0x2000, {0x42})}, {"TINY", program_file(0x3000, {})}})));
    ram()[0x2000] = 0;
    // The stock DOS finds GAME itself, so nothing is written to $2000.
    EXPECT_EQ(fast_load("GAME", rom_profiles::StockKernal), 0);
    EXPECT_EQ(ram()[0x2000], 0);
    EXPECT_EQ(fast_load("TINY", rom_profiles::JiffyDOS, 1, true), 3) << "nothing to load";
    // An unknown name is left to the drive as well.
    EXPECT_EQ(fast_load("NONE", rom_profiles::StockKernal), 0);

    // What only a boot chain holds is injected under any profile.
    ASSERT_TRUE(attach(disk("raw.d64", {})));
    put_decoded_sector(1, 0, loadertest::last_sector({0x00, 0xC0, 0xEA}));
    // On a disk with no files, once track 1 sector 0 is written, a wildcard load with secondary 0
    // is injected even under the stock KERNAL, here at $C000.
    EXPECT_EQ(fast_load("*", rom_profiles::StockKernal, 0), 1);
    EXPECT_EQ(word(0xC1), 0xC000);
}

TEST_F(TrueDrive, AFileOnTheDirectoryChainLoadsToTheBasicStartUnlessAbsolute) {
    const std::string path = patched_disk("hidden.d64", {{"BOOT", program_file(0x2000, {0x42})}},
                                          [](D64Image& image) { loadertest::hide_file_in_directory_chain(image, 0); });
    ASSERT_TRUE(attach(path));
    // BASIC start $1001 in $2B/$2C.
    ram()[0x2B] = 0x01;
    ram()[0x2C] = 0x10;
    // Secondary 0 relocates to the BASIC start, $1001; secondary 1 keeps the loaded address, here
    // $0800 rather than the $2000 the file was written with.
    EXPECT_EQ(fast_load("BOOT", rom_profiles::JiffyDOS, 0, true), 1);
    EXPECT_EQ(word(0xC1), 0x1001);
    EXPECT_EQ(fast_load("BOOT", rom_profiles::JiffyDOS, 1, true), 1);
    EXPECT_EQ(word(0xC1), 0x0800);
}

TEST_F(TrueDrive, DosCommandsGoToTheSelectedDrive) {
    ASSERT_TRUE(attach(disk("cmd.d64", {{"GAME", program_file(0x2000, {0x42})}})));
    memory().rom_profile = rom_profiles::StockKernal;
    EXPECT_FALSE(loader().execute_fast_host_real_drive_command("S:GAME")) << "the stock KERNAL sends its own";
    memory().rom_profile = rom_profiles::JiffyDOS;
    // An empty command is refused.
    EXPECT_FALSE(loader().execute_fast_host_real_drive_command(""));
    ram()[0xBA] = 0;
    loader().fast_host_device = 8;
    loader().fast_host_device_selected = true;
    // With FA 0 the selected fast host device 8 is used and written back to $BA; the scratch
    // removes GAME both in the attached image and in the file on disk.
    EXPECT_TRUE(loader().execute_fast_host_real_drive_command("S:GAME"));
    EXPECT_EQ(ram()[0xBA], 8);
    EXPECT_TRUE(drive.d64->entries.empty());
    D64Image stored;
    ASSERT_TRUE(stored.loadFromFile(dir.file("cmd.d64"), nullptr));
    EXPECT_TRUE(stored.entries.empty());

    ram()[0xBA] = 0;
    EXPECT_FALSE(loader().execute_fast_host_real_drive_command("R:NEW=OLD")) << "refused: $BA unchanged";
    EXPECT_EQ(ram()[0xBA], 0);
}

// The shortcut reads a name as the drive's DOS does: a file on drive 0,
// a listing of the matching names; drive 1 is left to the drive, which
// refuses it.
TEST_F(TrueDrive, TheShortcutReadsNamesAsTheDos) {
    ASSERT_TRUE(attach(disk("names.d64", {{"GAME", program_file(0x2000, {0x42})},
                                          {"TOOL", program_file(0x3000, {0x43})}})));
    // A 0: prefix loads from drive 0 as a plain name would, while 1: and $1 are left to the drive.
    EXPECT_EQ(fast_load("0:GAME", rom_profiles::DolphinDOS), 1);
    EXPECT_EQ(ram()[0x2000], 0x42);
    EXPECT_EQ(fast_load("1:TOOL", rom_profiles::DolphinDOS), 0);
    EXPECT_EQ(fast_load("$1", rom_profiles::JiffyDOS, 0, true), 0);

    // $0:T* lists only the names that match T*; the listing runs from $0801 up to the end address
    // in $AE.
    EXPECT_EQ(fast_load("$0:T*", rom_profiles::JiffyDOS, 0, true), 1);
    const std::string listing(reinterpret_cast<const char*>(ram() + 0x0801), word(0xAE) - 0x0801);
    EXPECT_NE(listing.find("\"TOOL\""), std::string::npos);
    EXPECT_EQ(listing.find("\"GAME\""), std::string::npos);
}
