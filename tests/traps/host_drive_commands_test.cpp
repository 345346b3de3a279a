// BASIC-level disk commands intercepted at the 6510's fetch: the OpenROMs
// OPEN of the command channel and the DolphinDOS / JiffyDOS wedge.
#include <optional>
#include <string>
#include <vector>

#include "core/traps/host_drive_commands.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "drive/drive_fixtures.h"
#include "tests/traps/trap_rig.h"

using traptest::Outcome;
using traptest::TrapRig;

namespace {

// Adds a 1541-type drive on disk files and screen helpers to TrapRig, which supplies the machine,
// CPU, memory, drive8 and drive9 and the screen and input helpers used below.
class HostDriveCommands : public TrapRig {
protected:
    // A true 1541 at device 8 (a ROM of NOPs) with a disk holding KEEP.
    void attach_true_drive() {
        // An empty disk named OLD holding KEEP: a format shows as the disk name changing and KEEP
        // vanishing.
        D64Image image;
        std::string error;
        ASSERT_TRUE(image.create_empty(D64Image::DiskFormat::D64, "OLD", "OD", &error)) << error;
        ASSERT_TRUE(image.save_prg_file("KEEP", {0x01, 0x08}, &error)) << error;
        ASSERT_TRUE(image.save_to_file(disk_dir.file("disk.d64"), &error)) << error;
        ASSERT_TRUE(disk_drive.load_rom_file(
            drivetest::write_rom(disk_dir.file("rom.bin"), drivetest::rom16k({}))));
        ASSERT_TRUE(disk_drive.mount_image(disk_dir.file("disk.d64"), false));
        loader->drive_model_probe = nullptr;
        bus.attach_device(&disk_drive);
        // The bus goes to the machine only after the drive is attached to it.
        machine->set_iec_bus(&bus);
    }

    void clear_screen() {
        // An empty line on each of the 25 rows blanks the screen.
        for (int row = 0; row < 25; ++row) screen_line(row, "");
    }
    vantrel::test::TempDir disk_dir;
    Drive15xx disk_drive;  // goes after the machine, which TearDown ends

    // A NOP in RAM: fetches outside the KERNAL.
    Outcome fetch_in_ram() {
        // $EA is the 6502 NOP; a fetch at $3000 is tied to no KERNAL trap address, so only checks
        // made on any fetch can act.
        ram(0x3000, 0xEA);
        return fetch_at(0x3000);
    }
};

std::vector<uint8_t> with_text(std::vector<uint8_t> bytes, const std::string& text) {
    // Appends the text's bytes after the given ones; the tests pass {} to compare drive data with
    // plain text.
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

}  // namespace

TEST_F(HostDriveCommands, OpenStatementsOnTheScreen) {
    struct Case {
        const char* line;
        std::optional<OpenRomsBasicOpenCommand> expected;
    };
    // Optional line number, spaces around numbers and commas, an unclosed string read to line end,
    // no comma before the string dropping the command; a secondary over 255, a missing number, a
    // letter, or leading spaces without a line number are refused.
    const std::vector<Case> cases = {
        {"OPEN 1,8,15,\"I0\"", OpenRomsBasicOpenCommand{1, 8, 15, "I0"}},
        {"10 OPEN 15,8,15,\"I0\"", OpenRomsBasicOpenCommand{15, 8, 15, "I0"}},
        {"  20  OPEN2 , 9 ,2", OpenRomsBasicOpenCommand{2, 9, 2, ""}},
        {"OPEN 1,8,15 , \"S:OLD", OpenRomsBasicOpenCommand{1, 8, 15, "S:OLD"}},
        {"OPEN 1,8,15 \"I0\"", OpenRomsBasicOpenCommand{1, 8, 15, ""}},
        {"OPEN 1,8,256", std::nullopt},
        {"OPEN 1,8", std::nullopt},
        {"OPEN A,8,15", std::nullopt},
        {"  OPEN 1,8,15", std::nullopt},  // spaces without a line number
        {"PRINT 1", std::nullopt},
    };
    for (const Case& c : cases) {
        clear_screen();
        screen_line(3, c.line);
        screen_line(5, "READY.");
        const auto got = parse_openroms_basic_open_command(mem);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
        if (!got) continue;
        EXPECT_EQ(got->logical_file, c.expected->logical_file) << c.line;
        EXPECT_EQ(got->device, c.expected->device) << c.line;
        EXPECT_EQ(got->secondary, c.expected->secondary) << c.line;
        EXPECT_EQ(got->command, c.expected->command) << c.line;
    }
    // The lowest OPEN line decides.
    clear_screen();
    screen_line(1, "OPEN 1,8,15,\"A\"");
    screen_line(2, "OPEN 2,9,15,\"B\"");
    // Row 2 wins over row 1: the statement nearest the bottom counts.
    EXPECT_EQ(parse_openroms_basic_open_command(mem)->command, "B");
}

TEST_F(HostDriveCommands, OpenRomsErrorLineSendsTheCommandAndGoes) {
    attach({&drive8});
    // Both the loader and the CPU carry the OpenROMs flag for this path.
    loader->open_roms = 1;
    cpu.open_roms = true;
    clear_screen();
    screen_line(3, "10 OPEN 15,8,15,\"I0\"");
    screen_line(4, "?NOT IMPLEMENTED  ERROR IN 10");
    screen_line(5, "READY.");
    fetch_in_ram();
    // Listen device 8 ($20 + 8), open channel 15 ($F0 + 15), unlisten, the "I0" as data, then
    // listen, close 15 ($E0 + 15), unlisten.
    EXPECT_EQ(drive8.commands, (std::vector<uint8_t>{0x28, 0xFF, 0x3F, 0x28, 0xEF, 0x3F}));
    EXPECT_EQ(drive8.data, with_text({}, "I0"));
    // The error row is blanked while the statement row stays.
    EXPECT_EQ(screen_row(4), std::string(40, ' '));
    EXPECT_EQ(screen_row(3).substr(0, 20), "10 OPEN 15,8,15,\"I0\"");

    // The screen is looked at once a frame: an error printed again waits for the next.
    drive8.commands.clear();
    screen_line(4, "?NOT IMPLEMENTED  ERROR IN 10");
    fetch_in_ram();
    // frame_counter is unchanged since the send above, so the reprinted error is not looked at.
    EXPECT_TRUE(drive8.commands.empty());
    ++machine->vic->frame_counter;
    fetch_in_ram();
    EXPECT_EQ(drive8.commands.size(), 6u);

    // Without a command string nothing is sent and the error stays.
    drive8.commands.clear();
    screen_line(3, "10 OPEN 15,8,15");
    screen_line(4, "?NOT IMPLEMENTED  ERROR IN 10");
    ++machine->vic->frame_counter;
    // A new frame, but the statement has no command string.
    fetch_in_ram();
    EXPECT_TRUE(drive8.commands.empty());
    EXPECT_EQ(screen_row(4).substr(0, 16), "?NOT IMPLEMENTED");
}

TEST_F(HostDriveCommands, OpenRomsOpenAtTheKernalSendsEvenWithoutACommand) {
    attach({&drive8});
    loader->open_roms = 1;
    cpu.open_roms = true;
    clear_screen();
    screen_line(3, "OPEN 15,8,15");
    // The return address on the stack is $1002; returning adds one, so PC ends at $1003.
    ram(0x01FE, 0x02);
    ram(0x01FF, 0x10);
    cpu.A = 0x77;
    ASSERT_EQ(fetch_at(0xFC7E), Outcome::Returned);
    // Only listen, open 15 and unlisten: no command bytes and no close.
    EXPECT_EQ(drive8.commands, (std::vector<uint8_t>{0x28, 0xFF, 0x3F}));
    EXPECT_EQ(cpu.A, 0);
    EXPECT_EQ(cpu.PC, 0x1003);
    EXPECT_EQ(loader->active_serial_device, nullptr);

    // Another channel is left to the ROM.
    screen_line(3, "OPEN 2,8,2");
    // Secondary 2 is not the command channel, so the ROM runs.
    EXPECT_EQ(fetch_at(0xFC84), Outcome::RomRan);
}

TEST(WedgeCommandText, Table) {
    struct Case {
        const char* text;
        std::optional<FastHostWedgeCommand> expected;
    };
    const auto device = [](uint8_t d) { return FastHostWedgeCommand{FastHostWedgeCommand::kSelectDevice, d, ""}; };
    const auto dos = [](const char* t) { return FastHostWedgeCommand{FastHostWedgeCommand::kDosCommand, 8, t}; };
    // Devices 8-11 with or without '#'; 7, 12, a bare '#' and empty text refused; "N:" and "NEW:"
    // text become a DOS command for device 8, while "$" and "S:FILE" are refused.
    const std::vector<Case> cases = {
        {"8", device(8)},   {"9", device(9)},    {"10", device(10)},       {"11", device(11)},
        {"#8", device(8)},  {"#11", device(11)}, {"N:DISK,01", dos("N:DISK,01")}, {"NEW:X", dos("NEW:X")},
        {"#12", std::nullopt}, {"12", std::nullopt}, {"7", std::nullopt}, {"$", std::nullopt},
        {"#", std::nullopt},   {"", std::nullopt},   {"S:FILE", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = parse_fast_host_wedge_command_text(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->kind, c.expected->kind) << c.text;
        EXPECT_EQ(got->device, c.expected->device) << c.text;
        EXPECT_EQ(got->text, c.expected->text) << c.text;
    }
}

TEST_F(HostDriveCommands, WedgeCommandFromTheBuffersAndTheScreen) {
    clear_screen();
    input_line("@#9");
    EXPECT_EQ(parse_fast_host_wedge_command(mem)->device, 9);
    input_line("@N:DISK,01");
    EXPECT_EQ(parse_fast_host_wedge_command(mem)->text, "N:DISK,01");
    // "@$" yields no command.
    input_line("@$");
    EXPECT_FALSE(parse_fast_host_wedge_command(mem));

    // A single digit completed by the keys still waiting.
    input_line("1");
    // $0277 holds the waiting keys and $C6 their count: "1" entered plus "10" waiting before
    // return reads as device 10.
    bytes(0x0277, "10\r");
    ram(0x00C6, 3);
    EXPECT_EQ(parse_fast_host_wedge_command(mem)->device, 10);
    // Count reset so later cases see no waiting keys.
    ram(0x00C6, 0);

    // The screen completes a shorter input line.
    screen_line(6, "@N:DISK,01");
    // "@N:DI" is a prefix of row 6's line, which supplies the rest.
    input_line("@N:DI");
    EXPECT_EQ(parse_fast_host_wedge_command(mem)->text, "N:DISK,01");
    EXPECT_EQ(read_fast_host_wedge_screen_command(mem), "N:DISK,01");

    // With nothing entered a format on the screen counts only with a file name.
    input_line("");
    // With nothing entered and $B7 = 0 the screen's format line is ignored; a nonzero length, 5
    // here, lets it count.
    ram(0x00B7, 0);
    EXPECT_FALSE(parse_fast_host_wedge_command(mem));
    ram(0x00B7, 5);
    EXPECT_EQ(parse_fast_host_wedge_command(mem)->text, "N:DISK,01");
    // A format is not a device selection, so 0; a selection gives 256 + device, 265 for device 9.
    EXPECT_EQ(parse_dolphin_default_device_command(mem), 0);
    input_line("@#9");
    EXPECT_EQ(parse_dolphin_default_device_command(mem), 256 + 9);
}

TEST_F(HostDriveCommands, WedgeSelectsADeviceOncePerEnteredLine) {
    attach({&drive8, &drive9});
    profile(rom_profiles::JiffyDOS);
    clear_screen();
    input_line("@#9");
    fetch_at(0xE5CD);
    EXPECT_EQ(ram(0x00BA), 9);
    EXPECT_EQ(loader->fast_host_device, 9);
    EXPECT_TRUE(loader->fast_host_device_selected);

    // The same line is not taken again.
    ram(0x00BA, 8);
    fetch_at(0xE5D1);
    EXPECT_EQ(ram(0x00BA), 8);

    // A new line is.
    input_line("@#10");
    fetch_at(0xE5D4);
    EXPECT_EQ(ram(0x00BA), 10);

    // An entered line without a command takes none from an old line on the screen.
    screen_line(8, "@#9");
    // "@" alone and "@$" carry no command, and row 8's "@#9" is not borrowed, so $BA keeps 10.
    input_line("@");
    fetch_at(0xE5CF);
    EXPECT_EQ(ram(0x00BA), 10);
    input_line("@$");
    fetch_at(0xE5CF);
    EXPECT_EQ(ram(0x00BA), 10);
}

TEST_F(HostDriveCommands, DolphinDosLooksOnlyWhenTheThrottleAllows) {
    attach({&drive8, &drive9});
    profile(rom_profiles::DolphinDOS);
    clear_screen();
    // Cycle 1000 is early after the start; with no key waiting ($C6 = 0) DolphinDOS does not look.
    cpu.cycle_count = 1000;
    input_line("@#9");
    fetch_at(0xE5CD);
    EXPECT_EQ(ram(0x00BA), 8) << "too early after the start, no keys waiting";
    ram(0x00C6, 1);
    fetch_at(0xE5CD);
    EXPECT_EQ(ram(0x00BA), 9);

    // LOAD's default device: the selected one, and on past the ROM's choice.
    loader->fast_host_device = 8;
    ram(0x00BA, 8);
    ASSERT_EQ(fetch_at(0xF48F), Outcome::Jumped);
    EXPECT_EQ(cpu.PC, 0xF035);
    EXPECT_EQ(ram(0x00BA), 9);
    EXPECT_EQ(ram(0x0294), 9);
    EXPECT_EQ(loader->fast_host_device, 9);
}

TEST_F(HostDriveCommands, DolphinDosCommandWhileTheDriveTalksEndsTheTalk) {
    attach({&drive8, &drive9});
    profile(rom_profiles::DolphinDOS);
    clear_screen();
    // One waiting key lets DolphinDOS look.
    ram(0x00C6, 1);
    // Drive 8 mid-talk with three bytes unsent.
    drive8.talking = true;
    drive8.talk = {1, 2, 3};
    loader->active_serial_device = &drive8;
    input_line("@N:DISK,01");
    ASSERT_EQ(fetch_at(0xEE13), Outcome::Jumped);
    EXPECT_EQ(cpu.PC, 0xA474);
    EXPECT_TRUE(drive8.talk.empty()) << "drained";
    // Untalk then unlisten, after the unsent talk bytes were drained.
    EXPECT_EQ(drive8.commands, (std::vector<uint8_t>{0x5F, 0x3F}));
    EXPECT_EQ(mem->read_word_no_io(0x0302), 0xA483);
    EXPECT_EQ(ram(0x0200), 0);
    EXPECT_EQ(ram(0x00C6), 0);
    EXPECT_EQ(ram(0x0294), 8);

    // Once per line: the cleared input is no new line.
    drive8.talk = {4};
    ram(0x00C6, 1);
    EXPECT_EQ(fetch_at(0xEE13), Outcome::Returned) << "the receive trap serves it";

    // Another selected device: on past the KERNAL's send.
    loader->fast_host_device = 9;
    loader->fast_host_device_selected = true;
    drive8.talk = {5};
    loader->active_serial_device = &drive8;
    input_line("@N:OTHER,02");
    cpu.I = true;
    ASSERT_EQ(fetch_at(0xED90), Outcome::Jumped);
    EXPECT_EQ(cpu.PC, 0xEDDC);
    EXPECT_FALSE(cpu.I);
    EXPECT_EQ(ram(0x00BA), 9);
    EXPECT_EQ(ram(0x0200), 0);
}

TEST_F(HostDriveCommands, JiffyDosFormatsOnceForTheLineEntered) {
    attach_true_drive();
    profile(rom_profiles::JiffyDOS);
    clear_screen();
    screen_line(4, "@N:DISK,01");
    input_line("@N:DISK,01");
    // No keys waiting; JiffyDOS acts on the entered line regardless.
    ram(0x00C6, 0);
    ASSERT_EQ(fetch_at(0xE5CD), Outcome::Jumped);
    EXPECT_EQ(cpu.PC, 0xA474);
    ASSERT_TRUE(disk_drive.d64);
    // The name DISK and KEEP gone show the disk was formatted.
    EXPECT_EQ(disk_drive.d64->disk_name, "DISK");
    EXPECT_FALSE(disk_drive.d64->has_file_named("KEEP"));
    EXPECT_EQ(ram(0x00BA), 8);
    EXPECT_EQ(ram(0x0200), 0) << "the input is cleared";

    // The line stays on the screen and a file name is set: no second format.
    std::string error;
    // NEW saved after the format would be lost to a second one.
    ASSERT_TRUE(disk_drive.d64->save_prg_file("NEW", {0x01, 0x08}, &error)) << error;
    // A file-name length set, the case in which a screen format line counts with nothing entered.
    ram(0x00B7, 5);
    for (const uint16_t pc : {0xE5CD, 0xE5CF, 0xE5D1, 0xE5D4}) EXPECT_EQ(fetch_at(pc), Outcome::RomRan);
    EXPECT_TRUE(disk_drive.d64->has_file_named("NEW"));
}
