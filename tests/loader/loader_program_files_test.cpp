// PRG, BIN, T64 and BASIC text files placed into RAM and started.
#include <gtest/gtest.h>

#include <string>

#include "core/softkernal/basic/basic_program.h"
#include "loader/loader_machine_rig.h"

using loadertest::LoaderMachine;

namespace {

class ProgramFiles : public LoaderMachine {};

// A T64 container: header with the two entry counts, directory slots, then
// the data at `data_offset`.
struct T64Slot {
    uint8_t type = 1;
    uint16_t start = 0;
    uint16_t end = 0;
    uint32_t offset = 0;
};

std::string t64(uint16_t max_entries, uint16_t used_entries, const std::vector<T64Slot>& slots,
                const std::string& data, size_t data_offset) {
    std::string file(std::max<size_t>(64 + 32 * slots.size(), data_offset), '\0');
    file.replace(0, 3, "C64");
    file[34] = char(max_entries);
    file[35] = char(max_entries >> 8);
    file[36] = char(used_entries);
    file[37] = char(used_entries >> 8);
    for (size_t n = 0; n < slots.size(); ++n) {
        char* e = file.data() + 64 + 32 * n;
        e[0] = char(slots[n].type);
        e[2] = char(slots[n].start);
        e[3] = char(slots[n].start >> 8);
        e[4] = char(slots[n].end);
        e[5] = char(slots[n].end >> 8);
        for (int i = 0; i < 4; ++i) e[8 + i] = char(slots[n].offset >> (8 * i));
    }
    file.resize(data_offset);
    return file + data;
}

}  // namespace

// The lines are relinked as BASIC's LOAD leaves them: a program saved with
// the links of another address (here 10 PRINT"A":20 END saved from $1C01)
// runs all the same.
TEST_F(ProgramFiles, BasicPrgSetsThePointersAndTypesRun) {
    const std::string lines("\x0B\x1C\x0A\x00\x99\x22\x41\x22\x00"
                            "\x11\x1C\x14\x00\x80\x00"
                            "\x00\x00", 17);
    ASSERT_TRUE(load(write("GAME.PRG", prg(0x0801, lines))));
    EXPECT_EQ(word(0x2B), 0x0801);
    for (uint16_t pointer : {0x2D, 0x2F, 0x31, 0xAE}) EXPECT_EQ(word(pointer), 0x0812) << pointer;
    EXPECT_EQ(word(0x0801), 0x080A);
    EXPECT_EQ(word(0x080A), 0x0810);
    EXPECT_EQ(word(0x0810), 0x0000);
    EXPECT_EQ(ram()[0x0805], 0x99);
    EXPECT_EQ(keyboard(), "RUN\r");
    EXPECT_TRUE(statuses.empty());
}

// A line with no text (which BASIC never makes, but a file may hold) is
// linked as BASIC links it: its end is looked for from the byte after its
// first, so it takes in the line after it.
TEST_F(ProgramFiles, ALineWithNoTextIsLinkedAsBasicLinksIt) {
    const std::string lines("\x01\x01\x0A\x00\x00"
                            "\x01\x01\x14\x00\x80\x00"
                            "\x00\x00", 13);
    ASSERT_TRUE(load(write("EMPTY.PRG", prg(0x0801, lines))));
    EXPECT_EQ(word(0x0801), 0x080A) << "past the zero of the second line's number";
    EXPECT_EQ(word(0x080A), 0x0080) << "the end: a link whose high byte is zero, left as it is";
}

// The open ROM set's LOAD looks for a line's end from its first text byte:
// the links it leaves, read back from programs it loaded and saved again.
TEST_F(ProgramFiles, OnTheOpenRomSetLinesAreLinkedAsItsLoadLinksThem) {
    memory().open_roms = true;
    const std::string mid("\x01\x01\x0A\x00\x99\x22\x41\x22\x00"
                          "\x01\x01\x14\x00\x00"
                          "\x01\x01\x1E\x00\x80\x00"
                          "\x00\x00", 22);
    ASSERT_TRUE(load(write("MID.PRG", prg(0x0801, mid))));
    EXPECT_EQ(word(0x0801), 0x080A);
    EXPECT_EQ(word(0x080A), 0x080F);
    EXPECT_EQ(word(0x080F), 0x0815);
    EXPECT_EQ(word(0x0815), 0x0000);
}

TEST_F(ProgramFiles, PrgAt0800IsBasicOnlyWhenItsFirstLinkLiesInside) {
    // $0800: the zero byte, then a line whose link ($0807) is inside the file.
    const std::string line = std::string("\x07\x08\x0A\x00\x99\x00", 6) + std::string("\0\0", 2);
    ASSERT_TRUE(load(write("a.prg", prg(0x0800, std::string(1, '\0') + line))));
    EXPECT_EQ(word(0x2B), 0x0801);
    EXPECT_EQ(word(0x2D), 0x0809);
    EXPECT_EQ(keyboard(), "RUN\r");

    ram()[0xC6] = 0;
    // The same with a link beyond the end is machine code at $0800.
    const std::string far = std::string("\0\x40\x08\x0A\x00\x99\x00\0\0", 9);
    ASSERT_TRUE(load(write("b.prg", prg(0x0800, far))));
    EXPECT_EQ(keyboard(), "SYS2048\r");
}

// Machine code is started as its user would start it, so that a routine
// ending in RTS comes back to BASIC whatever the ROM set.
TEST_F(ProgramFiles, MachineCodeIsStartedByATypedSys) {
    const uint16_t basic_start = word(0x2B);
    const uint16_t variables = word(0x2D);
    const uint16_t pc_before = pc();
    ASSERT_TRUE(load(write("code.prg", prg(0xC000, "\xEE\x20\xD0"))));
    EXPECT_EQ(keyboard(), "SYS49152\r");
    EXPECT_EQ(pc(), pc_before);
    EXPECT_EQ(word(0x2B), basic_start);
    EXPECT_EQ(word(0x2D), variables);
}

TEST_F(ProgramFiles, BytesUnderIoLandInRamAndTheChipsStayAsTheyWere) {
    const uint8_t border = machine->vic->read_register(0x20);
    // $CFFE-$D021: the border register's address among them.
    ASSERT_TRUE(load(write("io.prg", prg(0xCFFE, std::string(36, '\x05')))));
    EXPECT_EQ(ram()[0xD020], 0x05);
    EXPECT_EQ(ram()[0xCFFE], 0x05);
    EXPECT_EQ(machine->vic->read_register(0x20), border);
}


TEST_F(ProgramFiles, VerifyComparesAndMarksDifferencesInTheStatus) {
    ram()[0x0A] = 1;  // BASIC's VERIFY
    ram()[0x90] = 0;
    for (uint16_t a = 0x0801; a < 0x0805; ++a) ram()[a] = uint8_t(a);
    const uint16_t variables = word(0x2D);
    ASSERT_NE(variables, 0x0805);
    ASSERT_TRUE(load(write("same.prg", prg(0x0801, "\x01\x02\x03\x04"))));
    // The bytes match; the pointer words are compared too, not written.
    EXPECT_EQ(ram()[0x90], 0x10);
    EXPECT_EQ(word(0x2D), variables);
    EXPECT_EQ(keyboard(), "RUN\r");

    ram()[0x90] = 0;
    ram()[0xC000] = 0xFF;
    ASSERT_TRUE(load(write("code.prg", prg(0xC000, "\x01\x02"))));
    EXPECT_EQ(ram()[0xC000], 0xFF);
    EXPECT_EQ(ram()[0x90], 0x10);
}

TEST_F(ProgramFiles, VerifyOfMatchingCodeLeavesTheStatusClear) {
    ram()[0x0A] = 1;
    ram()[0x90] = 0;
    ram()[0xC000] = 0x01;
    ram()[0xC001] = 0x02;
    ASSERT_TRUE(load(write("code.prg", prg(0xC000, "\x01\x02"))));
    EXPECT_EQ(ram()[0x90], 0);
}

TEST_F(ProgramFiles, PrgsWithoutAWholeAddressOrLargerThanMemoryFail) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "bad.prg: 0 bytes is too short for a program (its load address takes 2)"},
        {"\x01", "bad.prg: 1 byte is too short for a program (its load address takes 2)"},
        {std::string(65539, '\x01'), "bad.prg: 65539 bytes is larger than any program file (at most 65538 bytes)"},
    };
    for (const auto& [bytes, error] : cases) {
        const std::string path = write("bad.prg", bytes);
        statuses.clear();
        EXPECT_FALSE(load(path)) << bytes.size();
        EXPECT_EQ(loader().last_error, error);
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].text, loader().last_error);
        EXPECT_TRUE(statuses[0].is_error);
    }
    // Two bytes are a whole (empty) program.
    EXPECT_TRUE(load(write("empty.prg", prg(0xC000, ""))));
}

// A PC64 file: "C64File", a 0, the C64 name in 17 bytes, the record size,
// then the PRG.
std::string p00(const std::string& program, const std::string& signature = std::string("C64File\0", 8)) {
    std::string header = signature + "GAME";
    header.resize(26, '\0');
    return header + program;
}

TEST_F(ProgramFiles, P00HeaderThenAProgram) {
    ASSERT_TRUE(load(write("game.p00", p00(prg(0x0801, std::string(4, '\x22')))))) << loader().last_error;
    EXPECT_EQ(word(0x2D), 0x0805);
    EXPECT_EQ(ram()[0x0804], 0x22);
    EXPECT_EQ(keyboard(), "RUN\r");
    ram()[0xC6] = 0;
    ASSERT_TRUE(load(write("CODE.P00", p00(prg(0xC000, "\xEA")))));
    EXPECT_EQ(keyboard(), "SYS49152\r");
    EXPECT_EQ(ram()[0xC000], 0xEA);

    // A header of another kind, one cut short, or no whole load address.
    const std::string no_header = "bad.p00: no P00 header (\"C64File\")";
    const std::pair<std::string, std::string> cases[] = {
        {p00(prg(0xC000, "\xEA"), std::string("C64Tape\0", 8)), no_header},
        {p00("").substr(0, 20), no_header},
        {p00("\x01"), "bad.p00: 1 byte is too short for a program (its load address takes 2) after its header"},
    };
    for (const auto& [bytes, error] : cases) {
        EXPECT_FALSE(load(write("bad.p00", bytes))) << bytes.size();
        EXPECT_EQ(loader().last_error, error);
    }
}

// A program's data ends by $FFFF: data running on into zero page and the
// processor port would wreck the machine it is to run on. Such a PRG or P00
// is refused by the media check and by its loader alike, with memory as it
// was; one that ends at $FFFF exactly is placed.
TEST_F(ProgramFiles, AProgramRunningPastFFFFIsRefused) {
    ASSERT_TRUE(load(write("top.prg", prg(0xFFFE, "\xAA\xBB"))));
    EXPECT_EQ(ram()[0xFFFF], 0xBB);
    EXPECT_EQ(take_keyboard(), "SYS65534\r");
    const std::string zero_page(reinterpret_cast<const char*>(ram()), 0x100);
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"wrap.prg", prg(0xFFFE, "\xAA\xBB\x42"), "wrap.prg: 3 bytes from $FFFE run past $FFFF (at most 2 fit)"},
        {"game.prg", prg(0xFFF0, std::string(200, '\xEA')),
         "game.prg: 200 bytes from $FFF0 run past $FFFF (at most 16 fit)"},
        {"last.prg", prg(0xFFFF, "\x01\x02"), "last.prg: 2 bytes from $FFFF run past $FFFF (at most 1 fits)"},
        {"game.p00", p00(prg(0xFFF0, std::string(17, '\xEA'))),
         "game.p00: 17 bytes from $FFF0 run past $FFFF (at most 16 fit)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.name, c.bytes);
        EXPECT_EQ(Loader::media_refusal(path), c.reason);
        EXPECT_FALSE(load(path));
        EXPECT_EQ(loader().last_error, c.reason);
        EXPECT_EQ(keyboard(), "");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram()), 0x100), zero_page);
    }
}

TEST_F(ProgramFiles, BinIsExactlyEightKilobytesAtC000) {
    for (size_t size : {8191u, 8193u}) {
        const std::string path = write("image.bin", std::string(size, '\x07'));
        EXPECT_FALSE(load(path)) << size;
        EXPECT_EQ(loader().last_error, "image.bin: " + std::to_string(size) + " bytes is no BIN size (8192)");
    }
    const uint8_t border = machine->vic->read_register(0x20);
    ASSERT_TRUE(load(write("image.bin", std::string(8192, '\x07'))));
    EXPECT_EQ(ram()[0xC000], 0x07);
    EXPECT_EQ(ram()[0xDFFF], 0x07);
    EXPECT_EQ(machine->vic->read_register(0x20), border);
    EXPECT_EQ(pc(), 0xC000);
}

TEST_F(ProgramFiles, T64LoadsTheFirstUsedEntry) {
    // Slot 0 free, maximum entries 0 (the used count applies), entry at $0801.
    const std::string file = t64(0, 2, {{0, 0, 0, 0}, {1, 0x0801, 0x0805, 128}}, "\x01\x02\x03\x04", 128);
    ASSERT_TRUE(load(write("tape.t64", file)));
    EXPECT_EQ(ram()[0x0803], 0x03);
    EXPECT_EQ(ram()[0x0804], 0x04);
    EXPECT_EQ(word(0x2D), 0x0805);
    EXPECT_EQ(take_keyboard(), "RUN\r");

    ASSERT_TRUE(load(write("code.t64", t64(1, 1, {{1, 0xC000, 0xC002, 96}}, "\xEA\xEA", 96))));
    EXPECT_EQ(keyboard(), "SYS49152\r");
}

// Data ending at $FFFF leaves 0 in an entry's end field (one past its last
// byte, in 16 bits): the entry is taken, as the same bytes are as a PRG.
TEST_F(ProgramFiles, AT64EntryEndingAtFFFFIsTaken) {
    const std::string data = std::string(15, '\xEA') + "\x42";
    ASSERT_TRUE(load(write("top.t64", t64(1, 1, {{1, 0xFFF0, 0x0000, 96}}, data, 96)))) << loader().last_error;
    EXPECT_EQ(ram()[0xFFF0], 0xEA);
    EXPECT_EQ(ram()[0xFFFF], 0x42);
    EXPECT_EQ(keyboard(), "SYS65520\r");
    ASSERT_TRUE(load(write("top.prg", prg(0xFFF0, data))));
}

// An entry's end field holds its end in 16 bits: one before its start, with
// the bytes in the file, is data that runs past $FFFF. It is refused as a
// PRG of those bytes is, before the machine starts for it and when it
// loads, memory as it was; an entry that fits still starts as before.
TEST_F(ProgramFiles, AT64EntryRunningPastFFFFSaysSo) {
    const std::string data(8192, '\xEA');
    const std::string refusal = "8192 bytes from $F000 run past $FFFF (at most 4096 fit)";
    const std::string wrap = write("wrap.t64", t64(1, 1, {{1, 0xF000, 0x1000, 96}}, data, 96));
    EXPECT_EQ(Loader::media_refusal(wrap), "wrap.t64: " + refusal);
    ram()[0xF000] = 0x11;
    EXPECT_FALSE(load(wrap));
    EXPECT_EQ(loader().last_error, "wrap.t64: " + refusal);
    EXPECT_EQ(ram()[0xF000], 0x11);
    EXPECT_EQ(keyboard(), "");
    const std::string as_prg = write("wrap.prg", prg(0xF000, data));
    EXPECT_EQ(Loader::media_refusal(as_prg), "wrap.prg: " + refusal);

    // Behind it in the directory, an entry that fits is the one started.
    const std::string both = write("both.t64", t64(2, 2, {{1, 0xF000, 0x1000, 128}, {1, 0xC000, 0xC002, 128}},
                                                    data, 128));
    EXPECT_EQ(Loader::media_refusal(both), "");
    ASSERT_TRUE(load(both)) << loader().last_error;
    EXPECT_EQ(ram()[0xC000], 0xEA);
    EXPECT_EQ(ram()[0xF000], 0x11);
    EXPECT_EQ(keyboard(), "SYS49152\r");
}

TEST_F(ProgramFiles, BrokenT64sFail) {
    // Entry running past the end of the file: the bytes that were there stay.
    const std::string cut = t64(1, 1, {{1, 0xC000, 0xC010, 96}}, "\x5A\x5A\x5A", 96);
    const std::string path = write("cut.t64", cut);
    EXPECT_FALSE(load(path));
    EXPECT_EQ(loader().last_error,
              "cut.t64: the data of its entry 0 runs past the end: 16 bytes at offset 96 in a file of 99 bytes");
    EXPECT_EQ(ram()[0xC002], 0x5A);

    const std::pair<std::string, std::string> cases[] = {
        {write("sig.t64", "C65" + std::string(61, '\0')), "sig.t64: no T64 signature (\"C64\")"},
        {write("short.t64", "C64" + std::string(20, '\0')), "short.t64: 23 bytes is shorter than a T64 header (32)"},
        // Only free slots, or entries whose end lies before their start.
        {write("free.t64", t64(2, 2, {{0, 0x0801, 0x0810, 128}, {1, 0x0900, 0x0800, 128}}, "x", 128)),
         "free.t64: its directory lists no file"},
    };
    for (const auto& [file, error] : cases) {
        EXPECT_FALSE(load(file));
        EXPECT_EQ(loader().last_error, error);
    }
}

TEST_F(ProgramFiles, BasicTextIsSortedTokenisedAndRun) {
    const std::string text =
        "20 PRINT \"B\"\r\n"
        "REM not a numbered line\n"
        "10  PRINT \"A\"\n"
        "\n"
        "99999999999999999999999 PRINT \"TOO LONG\"\n"
        "70000 END\n";
    ASSERT_TRUE(load(write("prog.bas", text)));
    const auto lines = vantrel::softkernal::decode_loaded_basic_program(memory());
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_EQ(lines->begin()->first, 10);
    EXPECT_EQ(lines->rbegin()->first, 4464);  // 70000 kept to 16 bits
    // One of the two spaces after the number stays before PRINT ($99).
    EXPECT_EQ(word(0x0803), 10);
    EXPECT_EQ(ram()[0x0805], ' ');
    EXPECT_EQ(ram()[0x0806], 0x99);
    EXPECT_EQ(word(0x2B), 0x0801);
    EXPECT_EQ(word(0x2D), word(0xAE));
    EXPECT_EQ(keyboard(), "RUN\r");
}

TEST_F(ProgramFiles, BasicTextWithoutProgramLinesOrTooLargeFails) {
    const std::string comments = write("notes.bas", "REM only\nhello\n");
    EXPECT_FALSE(load(comments));
    EXPECT_EQ(loader().last_error, "failed to load BASIC file: " + comments);

    // 400 lines of 100 characters do not fit below the BASIC ROM at $A000.
    std::string big;
    for (int n = 1; n <= 400; ++n) big += std::to_string(n) + " REM " + std::string(100, 'X') + "\n";
    const uint8_t before = ram()[0x9000];
    EXPECT_FALSE(load(write("big.bas", big)));
    EXPECT_EQ(ram()[0x9000], before);
}
