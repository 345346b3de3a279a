#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/soft_runtime_state.h"

using namespace vantrel::softkernal;
using Bytes = std::vector<uint8_t>;

namespace {

struct ProgramMemory : ::testing::Test {
    Memory memory{false, false, false, false, rom_profiles::SoftKernal};

    // Places a PRG image at its load address and sets the BASIC pointers as a
    // LOAD would.
    void place(const Bytes& prg) {
        const uint16_t start = uint16_t(prg[0] | prg[1] << 8);
        for (size_t i = 2; i < prg.size(); ++i) memory.ram()[uint16_t(start + i - 2)] = prg[i];
        const uint16_t end = uint16_t(start + prg.size() - 2);
        set_word(0x2B, start);
        set_word(0x2D, end);
        set_word(0xAE, end);
    }
    void set_word(uint16_t address, uint16_t value) {
        memory.ram()[address] = uint8_t(value);
        memory.ram()[address + 1] = uint8_t(value >> 8);
    }
    // Writes raw bytes at an address.
    void poke(uint16_t address, const Bytes& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) memory.ram()[uint16_t(address + i)] = bytes[i];
    }
};

Bytes body_of(const std::string& text) {
    Bytes prg = serialize_basic_program({{10, text}}, 0x0801);
    // load address (2), link (2), number (2), body..., 0, 0, 0
    return Bytes(prg.begin() + 6, prg.end() - 3);
}

}  // namespace

TEST(BasicProgramWriter, EmptyProgram) {
    EXPECT_EQ(serialize_basic_program({}, 0x0801), (Bytes{0x01, 0x08, 0x00, 0x00}));
    EXPECT_EQ(serialize_basic_program({}, 0x1C01), (Bytes{0x01, 0x1C, 0x00, 0x00}));
}

TEST(BasicProgramWriter, SampleLineIsByteExact) {
    const Bytes expected = {0x01, 0x08, 0x0F, 0x08, 0x0A, 0x00, 0x99, 0x20, 0x22, 0x48,
                            0x45, 0x4C, 0x4C, 0x4F, 0x22, 0x00, 0x00, 0x00};
    EXPECT_EQ(serialize_basic_program({{10, "PRINT \"hello\""}}, 0x0801), expected);
}

TEST(BasicProgramWriter, LinksChainInLineOrder) {
    const Bytes prg = serialize_basic_program({{20, "END"}, {10, "GOTO 20"}}, 0x0801);
    const Bytes expected = {0x01, 0x08,
                            0x0A, 0x08, 0x0A, 0x00, 0x89, 0x20, 0x32, 0x30, 0x00,  // 10 GOTO 20
                            0x10, 0x08, 0x14, 0x00, 0x80, 0x00,                    // 20 END
                            0x00, 0x00};
    EXPECT_EQ(prg, expected);
}

TEST(BasicProgramWriter, BodyEncoding) {
    struct Case { std::string text; Bytes body; };
    const Case cases[] = {
        {"print \"{clr}x\"", {0x99, 0x20, 0x22, 0x93, 0x58, 0x22}},
        {"?\"<rvs on>{Light Blue}\"", {0x99, 0x22, 0x12, 0x9A, 0x22}},
        {"?\"{foo}\"", {0x99, 0x22, '{', 'F', 'O', 'O', '}', 0x22}},
        {"?\"{red\"", {0x99, 0x22, '{', 'R', 'E', 'D', 0x22}},
        {"rem {clr} print", {0x8F, 0x20, '{', 'C', 'L', 'R', '}', 0x20, 'P', 'R', 'I', 'N', 'T'}},
        {"hires 1,2", {0x64, 0x01, 0x20, '1', ',', '2'}},
        {"go to 10", {0x89, 0x20, '1', '0'}},
        // DATA keeps its items as typed, up to a colon outside quotes.
        {"data print,\"goto\":?", {0x83, 0x20, 'P', 'R', 'I', 'N', 'T', ',', 0x22, 'G', 'O', 'T', 'O', 0x22, ':', 0x99}},
        // A keyword typed in full before a shifted byte that no abbreviation
        // goes on with stands: "=" before pi, REM before graphics.
        {"a=\xCF\x80", {'A', 0xB2, 0xFF}},
        {"rem\xC1\xB0", {0x8F, 0xC1, 0xB0}},
        {"if a<>b then 5", {0x8B, 0x20, 'A', 0xB3, 0xB1, 'B', 0x20, 0xA7, 0x20, '5'}},
        {"color 1", {0x64, 0x1A, 0x20, '1'}},
    };
    for (const auto& c : cases) EXPECT_EQ(body_of(c.text), c.body) << c.text;
}

TEST_F(ProgramMemory, RoundTripThroughRam) {
    const BasicProgramText program = {
        {10, "PRINT \"HELLO\""}, {20, "HIRES 1,2:GOTO 10"}, {30, "REM A \"QUOTE"}, {65535, "END"}};
    place(serialize_basic_program(program, 0x0801));
    auto decoded = decode_loaded_basic_program(memory);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, program);
    const auto& addresses = runtime_state(memory).line_addresses;
    ASSERT_EQ(addresses.size(), 4u);
    EXPECT_EQ(addresses.at(10), 0x0801);
}

TEST_F(ProgramMemory, ReaderDetails) {
    // GO TO reads back as GOTO; a shifted letter outside quotes ends an abbreviation.
    place(serialize_basic_program({{1, "GO TO 1"}, {2, "E\xCE"}}, 0x0801));
    auto decoded = decode_loaded_basic_program(memory);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->at(1), "GOTO 1");
    EXPECT_EQ(decoded->at(2), "END");
    // $64 followed by an unused Simons' number stays a plain byte.
    poke(0x0900, {0x64, 0x22, 0x41, 0x00});
    EXPECT_EQ(decode_basic_line_text(memory, 0x0900, 0x0910), "d\"A");
    EXPECT_FALSE(decode_basic_line_text_to_terminator(memory, 0x0900, 0x0902));
    EXPECT_FALSE(decode_basic_line_text_to_terminator(memory, 0x0900, 0x0900));
    auto with_end = decode_basic_line_text_to_terminator(memory, 0x0900, 0x0910);
    ASSERT_TRUE(with_end);
    EXPECT_EQ(with_end->second, 0x0904);
}

TEST_F(ProgramMemory, ZeroByteInsideLineEndsItsText) {
    // 10 PRINT 0 "X": the reader stops at the zero and goes on at the link.
    poke(0x0801, {0x0C, 0x08, 0x0A, 0x00, 0x99, 0x00, 0x58, 0x00,  // 10, its tail after the zero
                  0x00, 0x00, 0x00,                                // padding up to $080C
                  0x12, 0x08, 0x14, 0x00, 0x80, 0x00, 0x00, 0x00}); // 20 END
    set_word(0x2B, 0x0801);
    set_word(0x2D, 0x0814);
    set_word(0xAE, 0);
    auto decoded = decode_loaded_basic_program(memory);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->at(10), "PRINT");
    EXPECT_EQ(decoded->at(20), "END");
}

TEST_F(ProgramMemory, PointerWindow) {
    // A start-of-BASIC below $0801 is read as $0801; a start of variables
    // equal to it opens a $0400 window.
    poke(0x0801, {0x07, 0x08, 0x0A, 0x00, 0x80, 0x00, 0x00, 0x00});
    set_word(0x2B, 0x0400);
    set_word(0x2D, 0x0801);
    set_word(0xAE, 0);
    auto decoded = decode_loaded_basic_program(memory);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->at(10), "END");
}

TEST_F(ProgramMemory, MalformedChainsAreRejected) {
    struct Case { const char* what; Bytes bytes; };
    const Case cases[] = {
        {"link to itself", {0x01, 0x08, 0x0A, 0x00, 0x80, 0x00}},
        {"link backwards", {0x07, 0x08, 0x0A, 0x00, 0x80, 0x00, 0x01, 0x08, 0x14, 0x00, 0x80, 0x00}},
        {"link below $0801", {0x00, 0x04, 0x0A, 0x00, 0x80, 0x00}},
        {"link past the end", {0x00, 0x90, 0x0A, 0x00, 0x80, 0x00}},
        {"link into the body", {0x05, 0x08, 0x0A, 0x00, 0x80, 0x80, 0x00, 0x00, 0x00}},
        {"no terminator", {0x20, 0x08, 0x0A, 0x00, 0x80, 0x80, 0x80, 0x80}},
        {"empty", {0x00, 0x00}},
    };
    for (const auto& c : cases) {
        std::memset(memory.ram() + 0x0801, 0x80, 0x100);
        poke(0x0801, c.bytes);
        set_word(0x2B, 0x0801);
        set_word(0x2D, uint16_t(0x0801 + c.bytes.size()));
        set_word(0xAE, 0);
        EXPECT_FALSE(decode_loaded_basic_program(memory)) << c.what;
    }
}

TEST_F(ProgramMemory, LongBodyIsWrittenAndRead) {
    const std::string long_line = "REM" + std::string(251, 'X');  // body of 252 bytes
    const Bytes prg = serialize_basic_program({{10, long_line}}, 0x0801);
    EXPECT_EQ(prg.size(), 2u + 4u + 252u + 1u + 2u);
    place(prg);
    const auto long_program = decode_loaded_basic_program(memory);
    ASSERT_TRUE(long_program);
    EXPECT_EQ(long_program->at(10), long_line);
    place(serialize_basic_program({{10, "REM" + std::string(250, 'X')}}, 0x0801));
    EXPECT_TRUE(decode_loaded_basic_program(memory));
}

TEST_F(ProgramMemory, RepeatedLineNumberKeepsTheLater) {
    poke(0x0801, {0x07, 0x08, 0x0A, 0x00, 0x80, 0x00,   // 10 END
                  0x0D, 0x08, 0x0A, 0x00, 0x90, 0x00,   // 10 STOP
                  0x00, 0x00});
    set_word(0x2B, 0x0801);
    set_word(0x2D, 0x080F);
    set_word(0xAE, 0);
    auto decoded = decode_loaded_basic_program(memory);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->at(10), "STOP");
    EXPECT_EQ(runtime_state(memory).line_addresses.at(10), 0x0807);
}

TEST_F(ProgramMemory, NoFixedLineLimit) {
    BasicProgramText program;
    for (uint16_t n = 1; n <= 2000; ++n) program[n] = "A=" + std::to_string(n);
    place(serialize_basic_program(program, 0x0801));
    auto decoded = decode_loaded_basic_program(memory);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), 2000u);
    EXPECT_EQ(decoded->at(2000), "A=2000");
}

// The machine's LOAD links a line with no text past the next zero, so a
// chain may end at a link such as $0080, or go on past the program's end
// into whatever RAM holds there: the lines before are the program. RUN
// steps through the text instead of following the links.
TEST_F(ProgramMemory, AChainEndsAtAZeroHighByteOrThePrograms) {
    struct Case {
        const char* what;
        Bytes file;
        uint8_t behind;
        BasicProgramText listed;
        BasicProgramText run;
    };
    const Case cases[] = {
        {"a link of $0080 (30's END)",
         {0x01, 0x08, 0x01, 0x01, 0x0A, 0x00, 0x99, 0x22, 0x41, 0x22, 0x00, 0x01, 0x01, 0x14, 0x00, 0x00,
          0x01, 0x01, 0x1E, 0x00, 0x80, 0x00, 0x00, 0x00},
         0x00,
         {{10, "PRINT\"A\""}, {20, ""}},
         {{10, "PRINT\"A\""}, {20, ""}, {30, "END"}}},
        {"a link past the end, into an earlier program's bytes",
         {0x01, 0x08, 0x01, 0x01, 0x0A, 0x00, 0x99, 0x22, 0x41, 0x22, 0x00, 0x01, 0x01, 0x14, 0x00, 0x00,
          0x00, 0x00},
         0x41,
         {{10, "PRINT\"A\""}, {20, ""}},
         {{10, "PRINT\"A\""}, {20, ""}}},
        {"a line the links pass over",
         {0x01, 0x08, 0x06, 0x08, 0x0A, 0x00, 0x00, 0x0E, 0x08, 0x14, 0x00, 0x99, 0x22, 0x4E, 0x4F, 0x54,
          0x22, 0x00, 0x00, 0x00},
         0x00,
         {{10, ""}, {20302, "T\""}},
         {{10, ""}, {20, "\x11\x08NOT\""}}},
    };
    for (const auto& c : cases) {
        std::memset(memory.ram() + 0x0801, c.behind, 0x100);
        place(c.file);
        relink_basic_lines(memory, 0x0801);
        EXPECT_EQ(decode_loaded_basic_program(memory), std::optional<BasicProgramText>(c.listed)) << c.what;
        const auto run = decode_runnable_basic_program(memory);
        ASSERT_TRUE(run) << c.what;
        EXPECT_EQ(run->lines, c.run) << c.what;
    }
}
