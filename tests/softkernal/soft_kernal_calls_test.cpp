// The soft KERNAL's call table: a machine-language program calling the
// KERNAL under the soft KERNAL, and the calls' effects on registers, memory
// and the drive one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/softkernal/soft_line_input.h"
#include "softkernal/soft_disk_rig.h"
#include "support/paths.h"

using loadertest::Bytes;
using vantrel::test::DiskFile;
using vantrel::test::program_file;

namespace {

constexpr uint16_t kResults = 0xC800;
constexpr uint16_t kText = 0xC900;

class SoftKernalCalls : public softtest::SoftDiskMachine {
protected:
    void SetUp() override {
        SoftDiskMachine::SetUp();
        ASSERT_TRUE(attach_disk(disk("calls.d64", {{"NOTES", {'H', 'E', 'L', 'L', 'O', 13}, D64Image::kFileTypeSeq}})));
    }

    uint16_t xy() { return uint16_t(cpu().x() | cpu().y() << 8); }
    void set_xy(uint16_t value) {
        cpu().x(uint8_t(value));
        cpu().y(uint8_t(value >> 8));
    }
    void set_name(const std::string& name, uint8_t file, uint8_t device, uint8_t secondary) {
        set_file(name, device, secondary);
        ram()[0xB8] = file;
    }
};

// The program's flags byte (NV-BDIZC) as PHP pushed it.
constexpr uint8_t kCarry = 0x01;
constexpr uint8_t kZero = 0x02;

}  // namespace

TEST_F(SoftKernalCalls, AMachineLanguageProgramCallsTheKernal) {
    const std::string path = tool_disk("notes.d64", {{"NOTES", {'H', 'E', 'L', 'L', 'O', 13}, D64Image::kFileTypeSeq}});
    if (path.empty()) GTEST_SKIP() << "cc1541 is not installed";
    ASSERT_TRUE(attach_disk(path));
    const std::vector<uint8_t> program = vantrel::test::asm_program("soft_kernal_calls");
    ASSERT_GT(program.size(), 2u);
    std::copy(program.begin() + 2, program.end(), ram() + 0xC000);

    // The trap keeps only whether a call was served; SAVE's error text is
    // read by serving that call here, as the trap would, once the JSR lands.
    std::string save_message;
    cpu().instruction_hook = [&](uint16_t pc) {
        if (pc == 0xFFD8) save_message = dispatch_softkernal_call(pc, cpu(), memory(), &loader()).message;
    };
    EXPECT_TRUE(type_until("SYS49152", "READY.\n", 300));
    bool finished = false;
    for (int i = 0; i < 100 && !finished; ++i) {
        machine->run_frame();
        // CHRIN from the keyboard waits for a line: RETURN is pressed.
        if (cpu().PC == kLineInputWait && ram()[0xC6] == 0) {
            ram()[0x0277] = 13;
            ram()[0xC6] = 1;
        }
        finished = ram()[kResults + 9] == 0xFF;
    }
    cpu().instruction_hook = nullptr;
    ASSERT_TRUE(finished) << screen();

    EXPECT_EQ(ram()[kResults + 0], 5) << "PLOT reads back the row it set";
    EXPECT_EQ(ram()[kResults + 1], 10) << "and the column";
    EXPECT_EQ(ram()[kResults + 2] & kCarry, 0) << "CHROUT returns with C clear";
    EXPECT_EQ(ram()[0x0400 + 5 * 40 + 10], 0x01) << "the screen code of A: " << screen();
    EXPECT_EQ(ram()[kResults + 3], 13) << "CHRIN from the keyboard, RETURN typed behind the A";
    EXPECT_EQ(save_message, "SAVE RANGE ERROR") << "SAVE from ($2B) up to the same address";
    EXPECT_EQ(ram()[kResults + 4], 5) << "device not present";
    EXPECT_NE(ram()[kResults + 5] & kCarry, 0);
    EXPECT_EQ(ram()[kResults + 6] & kCarry, 0) << "OPEN";
    EXPECT_EQ(ram()[kResults + 7], 0x40) << "ST at the end of the file";
    EXPECT_EQ(ram()[kResults + 8], 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram() + kText), 6), "HELLO\r");
    EXPECT_TRUE(state().open_files.empty());
    EXPECT_FALSE(state().input_redirected);
}

TEST_F(SoftKernalCalls, RegistersMemoryAndVectors) {
    call(0xFF87);  // RAMTAS
    for (uint16_t pointer : {0x2B, 0x2D, 0x2F, 0x31, 0xAE}) EXPECT_EQ(word(pointer), 0x0801) << pointer;

    ram()[0x0324] = 0;
    call(0xFF8A);  // RESTOR
    EXPECT_EQ(word(0x0314), 0xEA31);
    EXPECT_EQ(word(0x0324), 0xF157);
    EXPECT_EQ(word(0x0332), 0xF5ED);

    set_xy(0xC200);  // VECTOR: read out, change one, write back
    cpu().C = true;
    call(0xFF8D);
    EXPECT_EQ(word(0xC200 + 0x10), 0xF157);
    ram()[0xC200 + 0x10] = 0x34;
    ram()[0xC200 + 0x11] = 0x12;
    set_xy(0xC200);
    cpu().C = false;
    call(0xFF8D);
    EXPECT_EQ(word(0x0324), 0x1234);

    ram()[0x90] = 0x40;
    cpu().a(0x80);
    const auto setmsg = call(0xFF90);
    EXPECT_EQ(ram()[0x9D], 0x80);
    EXPECT_EQ(cpu().a(), 0x40);
    EXPECT_FALSE(cpu().C);
    EXPECT_EQ(setmsg.message, "OK");

    set_xy(0x9000);  // MEMTOP and MEMBOT set from X/Y, BASIC's pointers follow
    cpu().C = false;
    call(0xFF99);
    EXPECT_EQ(word(0x0283), 0x9000);
    EXPECT_EQ(word(0x37), 0x9000);
    set_xy(0x1001);
    cpu().C = false;
    call(0xFF9C);
    EXPECT_EQ(word(0x2B), 0x1001);
    set_xy(0);
    cpu().C = true;
    call(0xFF99);
    EXPECT_EQ(xy(), 0x9000);

    cpu().a(1);  // SETTIM, RDTIM, UDTIM
    set_xy(0x0302);
    call(0xFFDB);
    call(0xFFEA);
    cpu().a(0);
    set_xy(0);
    call(0xFFDE);
    EXPECT_EQ(cpu().a(), 1);
    EXPECT_EQ(cpu().x(), 2);
    EXPECT_EQ(cpu().y(), 4);

    call(0xFFED);  // SCREEN
    EXPECT_EQ(cpu().x(), 40);
    EXPECT_EQ(cpu().y(), 25);
    call(0xFFF3);  // IOBASE
    EXPECT_EQ(xy(), 0xDC00);

    cpu().a(3);  // SETLFS, SETNAM
    set_xy(0x0F08);
    call(0xFFBA);
    EXPECT_EQ(ram()[0xB8], 3);
    EXPECT_EQ(ram()[0xBA], 8);
    EXPECT_EQ(ram()[0xB9], 15);
    cpu().a(5);
    set_xy(0xC300);
    call(0xFFBD);
    EXPECT_EQ(ram()[0xB7], 5);
    EXPECT_EQ(word(0xBB), 0xC300);

    memory().write_byte(0xD020, 5);  // CINT and IOINIT put the VIC-II back
    memory().write_byte(0xD018, 0x17);
    call(0xFF81);
    EXPECT_EQ(memory().read_byte(0xD020) & 0x0F, 14);
    EXPECT_EQ(memory().read_byte(0xD011) & 0x7F, 0x1B);
    call(0xFF84);
    EXPECT_EQ(memory().read_byte(0xD018) & 0xFE, 0x14);
    EXPECT_EQ(cpu().PC, kCaller + 3);
}

TEST_F(SoftKernalCalls, StopAndGetin) {
    ram()[0x91] = 0xFF;
    call(0xFFE1);
    EXPECT_FALSE(cpu().Z);
    EXPECT_TRUE(cpu().C);

    state().output_redirected = true;
    ram()[0xC6] = 3;
    ram()[0x91] = 0x7F;
    call(0xFFE1);
    EXPECT_TRUE(cpu().Z) << "RUN/STOP is down";
    EXPECT_FALSE(state().output_redirected);
    EXPECT_EQ(ram()[0xC6], 0);

    ram()[0x0277] = 'Q';
    ram()[0x0278] = 'R';
    ram()[0xC6] = 2;
    call(0xFFE4);
    EXPECT_EQ(cpu().a(), 'Q');
    EXPECT_EQ(ram()[0xC6], 1);
    EXPECT_EQ(ram()[0x0277], 'R');
    ram()[0xC6] = 12;  // a count past the buffer's end empties it
    call(0xFFE4);
    EXPECT_EQ(cpu().a(), 0);
    EXPECT_TRUE(cpu().Z);
    EXPECT_EQ(ram()[0xC6], 0);

    // With a file selected for input GETIN reads it.
    set_name("NOTES", 2, 8, 2);
    ASSERT_EQ(call(0xFFC0).message, "OK");
    cpu().x(2);
    call(0xFFC6);
    ram()[0xC6] = 1;
    call(0xFFE4);
    EXPECT_EQ(cpu().a(), 'H');
    EXPECT_EQ(ram()[0xC6], 1) << "the keyboard buffer is left alone";
}

TEST_F(SoftKernalCalls, SaveWritesTheRangeToTheDisk) {
    const Bytes code = {0xA9, 0x2A, 0x8D, 0x20, 0xD0, 0x60};
    std::copy(code.begin(), code.end(), ram() + 0xC000);
    ram()[0xFB] = 0x00;
    ram()[0xFC] = 0xC0;
    set_name("CODE", 1, 8, 1);
    cpu().a(0xFB);
    set_xy(uint16_t(0xC000 + code.size()));
    const auto saved = call(0xFFD8);
    EXPECT_EQ(saved.message, "OK");
    EXPECT_FALSE(cpu().C);
    EXPECT_EQ(cpu().PC, kCaller + 3);
    EXPECT_EQ(file_on_disk("CODE"), program_file(0xC000, code));

    // The drive refuses a second file of that name: as from the stock
    // KERNAL the call returns as from a good SAVE, and the reason is on the
    // drive's channel 15.
    ram()[0xC000] = 0xEA;
    set_name("CODE", 1, 8, 1);
    cpu().a(0xFB);
    set_xy(uint16_t(0xC000 + code.size()));
    EXPECT_EQ(call(0xFFD8).message, "OK");
    EXPECT_FALSE(cpu().C);
    std::string status;
    ASSERT_TRUE(loader().open_host_status_channel(8, "", &status));
    EXPECT_EQ(status.substr(0, 2), "63") << status;
    EXPECT_EQ(file_on_disk("CODE"), program_file(0xC000, code));

    set_name("ELSEWHERE", 1, 9, 1);
    cpu().a(0xFB);
    set_xy(uint16_t(0xC000 + code.size()));
    const auto failed = call(0xFFD8);
    EXPECT_EQ(failed.message, "SAVE FAILED");
    EXPECT_TRUE(cpu().C);
    EXPECT_EQ(cpu().a(), 5);
}

// LISTEN, SECOND, CIOUT and UNLSN carry a command to the drive's channel
// 15; TALK, TKSA, ACPTR and UNTLK read its answer back.
TEST_F(SoftKernalCalls, TheSerialCallsReachTheDrive) {
    auto send = [&](uint16_t entry, uint8_t a) {
        cpu().a(a);
        return call(entry);
    };
    send(0xFFB1, 8);
    send(0xFF93, 0x6F);
    for (const char c : std::string("S:NOTES")) send(0xFFA8, uint8_t(c));
    send(0xFFAE, 0);
    EXPECT_TRUE(file_on_disk("NOTES").empty()) << "the file was scratched";

    send(0xFFB4, 8);
    send(0xFF96, 0x6F);
    std::string status;
    for (int i = 0; i < 40; ++i) {
        const auto result = call(0xFFA5);
        ASSERT_EQ(result.message, "OK") << status;
        status += char(cpu().a());
        if (ram()[0x90] == 0x40) break;
    }
    send(0xFFAB, 0);
    EXPECT_EQ(status, "01, FILES SCRATCHED,01,00\r");
    EXPECT_EQ(loader().active_serial_device, nullptr);

    const auto timeout = call(0xFFA5);
    EXPECT_EQ(timeout.message, "ACPTR TIMEOUT");
    EXPECT_TRUE(cpu().C);
    EXPECT_EQ(ram()[0x90], 0x80);

    for (const uint16_t entry : {0xFFA5, 0xFFA8}) {
        const auto result = call_with(entry, nullptr);
        EXPECT_FALSE(result.implemented) << entry;
        EXPECT_TRUE(cpu().C) << entry;
    }
}

// The KERNAL's own refusals, with its error number in A: an eleventh file
// (1), and LOAD, VERIFY or SAVE with the keyboard, RS-232 or the screen (9).
TEST_F(SoftKernalCalls, RefusalsCarryTheKernalsErrorNumber) {
    for (uint8_t file = 1; file <= 10; ++file) {
        set_name("", file, 3, 0);
        ASSERT_EQ(call(0xFFC0).message, "OK") << int(file);
    }
    set_name("NOTES", 11, 8, 2);
    EXPECT_EQ(call(0xFFC0).message, "TOO MANY FILES");
    EXPECT_TRUE(cpu().C);
    EXPECT_EQ(cpu().a(), 1);
    EXPECT_EQ(cpu().PC, kCaller + 3);
    EXPECT_FALSE(state().open_files.count(11));

    for (const uint8_t device : {0, 2, 3}) {
        set_name("NOTES", 1, device, 0);
        cpu().a(0);
        EXPECT_EQ(call(0xFFD5).message, "ILLEGAL DEVICE NUMBER") << int(device);
        EXPECT_TRUE(cpu().C);
        EXPECT_EQ(cpu().a(), 9);
        EXPECT_EQ(cpu().PC, kCaller + 3);
        ram()[0xFB] = 0x00;
        ram()[0xFC] = 0xC0;
        cpu().a(0xFB);
        set_xy(0xC010);
        EXPECT_EQ(call(0xFFD8).message, "ILLEGAL DEVICE NUMBER") << int(device);
        EXPECT_EQ(cpu().a(), 9);
    }
}
