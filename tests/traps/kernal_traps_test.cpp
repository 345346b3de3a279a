// The 6510's KERNAL traps at its opcode fetch: LOAD at $FFD5, the serial-bus
// routines by class, and the DolphinDOS and JiffyDOS-family variants, on a
// stand-in KERNAL whose every routine halts the processor.
#include <vector>

#include "core/traps/kernal_serial_traps.h"
#include "tests/traps/trap_rig.h"

using traptest::Outcome;
using traptest::TrapRig;
using vantrel::test::TrapDevice;

namespace {

class KernalTraps : public TrapRig {};

struct ClassCase {
    uint16_t routine;
    uint8_t a;
    std::vector<uint8_t> commands;
    std::vector<uint8_t> data;
};

}  // namespace

TEST(KernalTrapTables, EveryAddressHasItsClass) {
    const std::vector<std::pair<uint16_t, uint8_t>> stock = {
        {0xED0C, 1}, {0xED09, 2}, {0xEDB9, 3}, {0xEDC7, 3}, {0xEDDD, 4},
        {0xFFA8, 4}, {0xEDFE, 6}, {0xEDEF, 7}, {0xEE13, 8}};
    const std::vector<std::pair<uint16_t, uint8_t>> openroms = {
        {0xF4CD, 1}, {0xF3F7, 2}, {0xE6B7, 3}, {0xE572, 3}, {0xF388, 3}, {0xFA09, 4}, {0xF0C9, 4},
        {0xFABE, 5}, {0xFD09, 6}, {0xF9B6, 7}, {0xF888, 8}, {0xEF21, 8}, {0xFB91, 9}};
    int listed = 0;
    for (const auto& [table, rows] : {std::pair{false, stock}, std::pair{true, openroms}}) {
        for (const auto& [address, trap] : rows) {
            EXPECT_EQ(cpu6510_classify_serial_trap(table, address), trap) << std::hex << address;
        }
        for (uint32_t address = 0; address < 0x10000; ++address) {
            if (cpu6510_classify_serial_trap(table, uint16_t(address)) != 0) ++listed;
        }
        // The other table's routines are not this one's.
        for (const auto& [address, trap] : table ? stock : openroms) {
            const bool shared =
                std::any_of(rows.begin(), rows.end(), [&, at = address](auto r) { return r.first == at; });
            if (!shared) {
                EXPECT_EQ(cpu6510_classify_serial_trap(table, address), 0) << std::hex << address;
            }
        }
    }
    EXPECT_EQ(listed, int(stock.size() + openroms.size()));
}

TEST_F(KernalTraps, SerialRoutinesGoToTheDeviceAndReturnToTheCaller) {
    attach({&drive8});
    const std::vector<ClassCase> cases = {
        {0xED0C, 0x08, {0x28}, {}},  // LISTEN
        {0xED09, 0x08, {0x48}, {}},  // TALK
        {0xEDB9, 0x02, {0x62}, {}},  // SECOND: a bare channel becomes a secondary
        {0xEDB9, 0xE2, {0xE2}, {}},  // CLOSE 2 goes as it is
        {0xEDC7, 0x6F, {0x6F}, {}},  // TKSA
        {0xEDDD, 0x41, {}, {0x41}},  // CIOUT
        {0xFFA8, 0x42, {}, {0x42}},  // CIOUT's jump table entry
        {0xEDFE, 0x00, {0x3F}, {}},  // UNLISTEN
        {0xEDEF, 0x00, {0x5F}, {}},  // UNTALK
    };
    for (const ClassCase& c : cases) {
        drive8.commands.clear();
        drive8.data.clear();
        ram(0x0090, 0xFF);
        cpu.C = true;
        ASSERT_EQ(call(c.routine, c.a), Outcome::Returned) << std::hex << c.routine;
        EXPECT_EQ(cpu.PC, 0x1003) << std::hex << c.routine;
        EXPECT_EQ(cpu.SP, 0xFD);
        EXPECT_FALSE(cpu.C);
        EXPECT_EQ(ram(0x0090), 0x00);
        EXPECT_EQ(drive8.commands, c.commands) << std::hex << c.routine;
        EXPECT_EQ(drive8.data, c.data) << std::hex << c.routine;
    }

    // ACPTR: the talked bytes, EOI with the last; nothing to talk leaves it to the ROM.
    EXPECT_EQ(call(0xEE13), Outcome::RomRan);
    drive8.talking = true;
    drive8.talk = {0x31, 0x32};
    ASSERT_EQ(call(0xEE13), Outcome::Returned);
    EXPECT_EQ(cpu.A, 0x31);
    EXPECT_EQ(ram(0x0090), 0x00);
    ASSERT_EQ(call(0xEE13), Outcome::Returned);
    EXPECT_EQ(cpu.A, 0x32);
    EXPECT_EQ(ram(0x0090), 0x40);
}

TEST_F(KernalTraps, OpenRomsRoutines) {
    attach({&drive8});
    loader->open_roms = 1;
    cpu.open_roms = true;
    ram(0x00A4, 0x55);
    const std::vector<ClassCase> cases = {
        {0xF4CD, 0x08, {0x28}, {}}, {0xF3F7, 0x08, {0x48}, {}}, {0xE6B7, 0x02, {0x62}, {}},
        {0xE572, 0x02, {0xF2}, {}},  // its OPEN routine sends an open
        {0xF388, 0x62, {0x62}, {}}, {0xFA09, 0x41, {}, {0x41}},
        {0xF0C9, 0x41, {}, {0x55}},  // its send takes the byte from $A4
        {0xFD09, 0x00, {0x3F}, {}}, {0xF9B6, 0x00, {0x5F}, {}},
    };
    for (const ClassCase& c : cases) {
        drive8.commands.clear();
        drive8.data.clear();
        ASSERT_EQ(call(c.routine, c.a), Outcome::Returned) << std::hex << c.routine;
        EXPECT_EQ(drive8.commands, c.commands) << std::hex << c.routine;
        EXPECT_EQ(drive8.data, c.data) << std::hex << c.routine;
    }

    // The command byte at $A4: a secondary is sent, $45 neither sent nor observed.
    drive8.commands.clear();
    ram(0x00A4, 0x62);
    EXPECT_EQ(call(0xFABE), Outcome::Returned);
    loader->active_serial_device = &drive9;
    ram(0x00A4, 0x45);
    EXPECT_EQ(call(0xFABE), Outcome::RomRan);
    EXPECT_EQ(loader->active_serial_device, &drive9);
    loader->active_serial_device = nullptr;
    EXPECT_EQ(drive8.commands, std::vector<uint8_t>{0x62});

    // Receiving puts the byte at $A4 too; $FB91 clears the deferred output.
    drive8.talking = true;
    drive8.talk = {0x33, 0x34};
    ASSERT_EQ(call(0xF888), Outcome::Returned);
    EXPECT_EQ(ram(0x00A4), 0x33);
    ASSERT_EQ(call(0xEF21), Outcome::Returned);
    EXPECT_EQ(ram(0x00A4), 0x34);
    ram(0x0094, 0x80);
    ASSERT_EQ(call(0xFB91, 0x77), Outcome::Returned);
    EXPECT_EQ(ram(0x0094), 0x00);
    EXPECT_EQ(cpu.A, 0x00);

    // With nothing to talk, the device's pending error is reported instead.
    drive8.talking = false;
    drive8.pending_error = "FILE NOT FOUND";
    ASSERT_EQ(call(0xF888), Outcome::Returned);
    EXPECT_TRUE(cpu.C);
    EXPECT_EQ(ram(0x0090), 0x40);
    EXPECT_TRUE(drive8.pending_error.empty());
    EXPECT_EQ(call(0xF888), Outcome::RomRan);
}

TEST_F(KernalTraps, NoRoutineIsTrappedWithoutADeviceThatAsks) {
    drive8.traps = false;
    attach({&drive8});
    for (const uint16_t routine : {0xED0C, 0xED09, 0xEDB9, 0xEDC7, 0xEDDD, 0xFFA8, 0xEDFE, 0xEDEF, 0xEE13}) {
        EXPECT_EQ(call(routine, 0x08), Outcome::RomRan) << std::hex << routine;
        EXPECT_EQ(cpu.jam_pc, 0) << "halted only in the next cycle";
        cycle();
        EXPECT_EQ(cpu.jam_pc, routine);
    }
    EXPECT_TRUE(drive8.commands.empty());
}

TEST_F(KernalTraps, UnlistenClearsIAsCliDoes) {
    attach({&drive8});
    ram(0x0350, 0x40);  // the IRQ handler: RTI
    cpu.I = true;
    cpu.irq_line = true;
    ASSERT_EQ(call(0xEDFE), Outcome::Returned);
    EXPECT_FALSE(cpu.I);
    EXPECT_FALSE(cpu.irq_pending) << "the IRQ waits one instruction";
    instruction();  // the NOP after the JSR
    EXPECT_EQ(cpu.PC, 0x1004);
    EXPECT_TRUE(cpu.irq_pending);
    instruction();
    EXPECT_EQ(cpu.PC, 0x0350);

    // A served LISTEN leaves I alone.
    cpu.I = true;
    ASSERT_EQ(call(0xED0C, 0x08), Outcome::Returned);
    EXPECT_TRUE(cpu.I);
}

TEST_F(KernalTraps, LoadReturnsToTheCallerWithTheEndAddress) {
    ram(0x00AE, 0x34);
    ram(0x00AF, 0x12);
    cpu.load_result = 1;
    cpu.A = 0x55;
    cpu.C = true;
    ram(0x0090, 0xFF);
    ASSERT_EQ(call(0xFFD5), Outcome::Returned);
    EXPECT_EQ(cpu.load_calls, 1);
    EXPECT_EQ(cpu.PC, 0x1003);
    EXPECT_EQ(cpu.SP, 0xFD) << "as before the JSR";
    EXPECT_EQ(cpu.A, 0);
    EXPECT_FALSE(cpu.C);
    EXPECT_EQ(cpu.X, 0x34);
    EXPECT_EQ(cpu.Y, 0x12);
    EXPECT_EQ(ram(0x0090), 0x00);
    EXPECT_EQ(cpu.pending_trap_cycles, 6);

    for (const int failed : {2, 3}) {
        cpu.load_result = failed;
        ASSERT_EQ(call(0xFFD5), Outcome::Returned);
        EXPECT_TRUE(cpu.C);
        EXPECT_EQ(cpu.A, 4);
        EXPECT_EQ(ram(0x0090), 0x40);
        EXPECT_EQ(cpu.X, 0x34);
    }

    // A VERIFY that found a difference (the loader set ST bit 4 while
    // comparing) ends as a load does, with the bit kept for BASIC.
    cpu.load_result = 1;
    ram(0x000A, 1);
    ram(0x0090, 0x50);
    ASSERT_EQ(call(0xFFD5), Outcome::Returned);
    EXPECT_FALSE(cpu.C);
    EXPECT_EQ(ram(0x0090), 0x10);
    ram(0x000A, 0);

    // Not served: the ROM's LOAD runs.
    cpu.load_result = 0;
    EXPECT_EQ(call(0xFFD5), Outcome::RomRan);
}

TEST_F(KernalTraps, LoadReturnAddressWrapsInsideTheStackPage) {
    cpu.load_result = 1;
    // A JSR with S at $01 pushes its return address at $0101 and $0100.
    ram(0x2000, 0x20);
    ram(0x2001, 0xD5);
    ram(0x2002, 0xFF);
    cpu.PC = 0x2000;
    cpu.SP = 0x01;
    instruction();
    ASSERT_EQ(cpu.SP, 0xFF);
    ASSERT_EQ(fetch(), Outcome::Returned);
    EXPECT_EQ(cpu.PC, 0x2003);
    EXPECT_EQ(cpu.SP, 0x01);
}

TEST_F(KernalTraps, LoadMessagesFollowTheMessageFlag) {
    bytes(0x0380, "HELLO");
    ram(0x00BB, 0x80);
    ram(0x00BC, 0x03);
    struct Case {
        uint8_t flag;
        uint8_t name_length;
        int result;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {0x00, 5, 1, {"SEARCHING FOR HELLO", "LOADING"}},
        {0x80, 5, 1, {"SEARCHING FOR HELLO", "LOADING"}},
        {0x40, 5, 1, {}},
        {0x00, 0, 1, {"SEARCHING", "LOADING"}},
        {0x00, 5, 2, {"SEARCHING FOR HELLO"}},
    };
    for (const Case& c : cases) {
        for (int row = 0; row < 25; ++row) screen_line(row, "");
        ram(0x00D6, 2);  // the cursor row
        ram(0x00D3, 0);
        ram(0x009D, c.flag);
        ram(0x00B7, c.name_length);
        cpu.load_result = c.result;
        ASSERT_EQ(call(0xFFD5), Outcome::Returned);
        std::vector<std::string> lines;
        for (int row = 0; row < 25; ++row) {
            std::string text = screen_row(row);
            text.erase(text.find_last_not_of(' ') + 1);
            if (!text.empty()) lines.push_back(text);
        }
        EXPECT_EQ(lines, c.lines) << int(c.flag) << " " << c.result;
    }
    // The KERNAL's line pointer follows the cursor.
    const uint16_t line = uint16_t(ram(0x00D1) | (ram(0x00D2) << 8));
    EXPECT_EQ(line, 0x0400 + 40 * ram(0x00D6));
}

TEST_F(KernalTraps, AnNmiAtTheLoadEntryIsTakenFirst) {
    cpu.load_result = 1;
    ram(0x0340, 0x40);  // the NMI handler: RTI
    ram(0x01FE, 0x02);  // a return address behind $FFD5
    ram(0x01FF, 0x10);
    cpu.PC = 0xFFD5;
    cpu.nmi_pending = true;
    cpu.nmi_edge = true;
    EXPECT_FALSE(cycle());
    EXPECT_EQ(cpu.load_calls, 0);
    instruction();  // the rest of the NMI entry
    EXPECT_EQ(cpu.PC, 0x0340);
    instruction();  // RTI
    EXPECT_EQ(cpu.PC, 0xFFD5);
    EXPECT_EQ(fetch(), Outcome::Returned);
    EXPECT_EQ(cpu.load_calls, 1);
    EXPECT_EQ(cpu.PC, 0x1003);
}

TEST_F(KernalTraps, DolphinDosListenFromItsOwnCodeGoesToTheSelectedDevice) {
    attach({&drive8, &drive9});
    profile(rom_profiles::DolphinDOS);
    loader->fast_host_device = 9;
    loader->fast_host_device_selected = true;
    // LISTEN for device 0 as DolphinDOS's LOAD calls it (JSR at $F27A).
    auto listen_from = [&](uint16_t return_word) {
        ram(0x01FC, uint8_t(return_word));
        ram(0x01FD, uint8_t(return_word >> 8));
        cpu.clear_in_flight_state();
        cpu.SP = 0xFB;
        cpu.A = 0x00;
        cpu.PC = 0xED0C;
        return fetch();
    };
    ASSERT_EQ(listen_from(0xF27C), Outcome::Returned);
    EXPECT_EQ(drive9.commands, std::vector<uint8_t>{0x29});
    EXPECT_EQ(cpu.PC, 0xF27D);
    EXPECT_EQ(listen_from(0x1002), Outcome::RomRan) << "no device 0 for other callers";
    EXPECT_TRUE(drive8.commands.empty());

    EXPECT_EQ(maybe_override_dolphin_fast_host_command(mem, 0xFB, loader, false, 0x20), 0x20);
    ram(0x01FC, 0x7C);
    ram(0x01FD, 0xF2);
    EXPECT_EQ(maybe_override_dolphin_fast_host_command(mem, 0xFB, loader, true, 0x48), 0x48) << "device 8 keeps its number";
    EXPECT_EQ(maybe_override_dolphin_fast_host_command(mem, 0xFB, loader, true, 0x43), 0x49);
}

TEST_F(KernalTraps, ShortcutAfterSendingWhileTheDriveTalks) {
    attach({&drive8});
    profile(rom_profiles::DolphinDOS);
    cpu.I = true;
    EXPECT_EQ(fetch_at(0xEDD6), Outcome::RomRan);
    drive8.talking = true;
    ASSERT_EQ(fetch_at(0xEDD6), Outcome::Jumped);
    EXPECT_EQ(cpu.PC, 0xEDDC);
    EXPECT_FALSE(cpu.I);
    // JiffyDOS takes it only for a device other than 8.
    profile(rom_profiles::JiffyDOS);
    EXPECT_EQ(fetch_at(0xEDD6), Outcome::RomRan);
}

TEST_F(KernalTraps, JiffyDosReceives) {
    attach({&drive8, &drive9});
    profile(rom_profiles::JiffyDOS);
    drive8.talking = true;
    drive8.talk = {0x31, 0x32, 0x33};
    ram(0x0090, 0xFF);
    ASSERT_EQ(fetch_at(0xF9E5), Outcome::Jumped);
    EXPECT_EQ(cpu.PC, 0xF9E8);
    EXPECT_EQ(cpu.A, 0x31);
    EXPECT_EQ(ram(0x00A4), 0x31);
    EXPECT_EQ(ram(0x0090), 0x00);

    // From device 8 the file receive returns to its caller.
    ram(0x01FE, 0x02);
    ram(0x01FF, 0x10);
    cpu.SP = 0xFD;
    ASSERT_EQ(fetch_at(0xFBAA), Outcome::Returned);
    EXPECT_EQ(cpu.A, 0x32);
    EXPECT_EQ(cpu.PC, 0x1003);

    // Another device goes on at the ROM's own path; the last byte has EOI.
    ram(0x00BA, 9);
    loader->active_serial_device = &drive8;
    ASSERT_EQ(fetch_at(0xFBAF), Outcome::Jumped);
    EXPECT_EQ(cpu.PC, 0xFC23);
    EXPECT_EQ(ram(0x0090), 0x40);
    EXPECT_FALSE(cpu.C);
    EXPECT_EQ(fetch_at(0xF9E5), Outcome::RomRan) << "nothing left to receive";
}

// Every wait for talk bytes within one trapped fetch shares one budget.
TEST(KernalTrapSpin, WaitsShareTheBudgetOfOneFetch) {
    TrapDevice device;
    device.talking = true;
    device.spun = {1, 2, 3, 4};
    device.spin_cost = 4'000'000;
    kernal_traps::TalkSpin spin;
    uint8_t byte = 0;
    bool eoi = false;
    EXPECT_TRUE(kernal_traps::take_talk_byte(device, &byte, &eoi, spin));
    EXPECT_TRUE(kernal_traps::take_talk_byte(device, &byte, &eoi, spin));
    EXPECT_FALSE(kernal_traps::take_talk_byte(device, &byte, &eoi, spin));
    EXPECT_FALSE(kernal_traps::take_talk_byte(device, &byte, &eoi, spin));
    EXPECT_EQ(device.spin_limits, (std::vector<uint32_t>{10'000'000, 6'000'000, 2'000'000}));
    EXPECT_EQ(spin.left, 0u);
}
