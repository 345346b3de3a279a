/*
 * Tests the soft KERNAL's ROM install and cold start on a Memory built with the SoftKernal ROM
 * profile: the banner and colour bars, the zero-page cells and vectors, the runtime state, and the
 * generated character set as the screen shows it. The Machine fixture's boot calls
 * install_rom_image before cold_start, row reads the screen back through screen_text, and TearDown
 * drops the machine's runtime state with cleanup_memory_state. The RuntimeState tests build their
 * own Memory objects to show that each machine keeps its own state and that cleanup empties it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_statement_memory.h"
#include "core/softkernal/soft_chargen.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_machine_state.h"
#include "core/softkernal/soft_runtime_state.h"

using namespace vantrel::softkernal;

namespace {

struct Machine : ::testing::Test {
    // ram and rom below are initialized from memory, which works only because memory is declared
    // before them.
    Memory memory{false, false, false, false, rom_profiles::SoftKernal};
    uint8_t* ram = memory.ram();
    uint8_t* rom = memory.rom();

    // Runs after every fixture test; the RuntimeState tests show that cleanup empties a machine's
    // program lines and key signatures.
    void TearDown() override { SoftKernalRuntime::cleanup_memory_state(memory); }

    // With all three arguments false, install_rom_image writes its own generated images
    // (InstallKeepsLoadedImages shows true leaves the ROM as it was), then cold_start applies the
    // Simons' BASIC, classic-colour and machine-fact choices.
    void boot(bool simons = false, bool classic = false, const SoftMachineFacts& facts = {}) {
        SoftKernalRuntime::install_rom_image(memory, false, false, false);
        SoftKernalRuntime::cold_start(memory, simons, classic, facts);
    }
    // screen_text gives 41 characters per row, 40 cells and one more, so row r starts at r*41;
    // trailing spaces are trimmed, so a blank row reads as an empty string.
    std::string row(int r) {
        std::string line = screen_text(memory).substr(size_t(r) * 41, 40);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    }
    // Little-endian word, low byte at a and high byte at a+1; rom_word reads the ROM the same way.
    uint16_t word(uint16_t a) { return uint16_t(ram[a] | ram[a + 1] << 8); }
    uint16_t rom_word(uint16_t a) { return uint16_t(rom[a] | rom[a + 1] << 8); }
    // Sums the 8 KB from base with 16-bit wraparound; the loop counter is uint32_t because for
    // base $E000 the end is 0xE000+0x2000 = 0x10000, which a uint16_t could not reach.
    uint16_t rom_sum(uint16_t base) {
        uint16_t sum = 0;
        for (uint32_t a = base; a < uint32_t(base) + 0x2000; ++a) sum = uint16_t(sum + rom[a]);
        return sum;
    }
};

}  // namespace

// Without facts, the banner takes rows 1 to 3, row 4 is blank and READY. is on row 5, so the
// cursor sits at row 6, column 0 in zero page and in the runtime state alike.
TEST_F(Machine, DefaultColdStartScreen) {
    boot();
    EXPECT_EQ(row(1), " **** COMMODORE (TM) 64 SOFTKERNAL ****");
    EXPECT_EQ(row(2), std::string(15, ' ') + "WITH JIFFYDOS");
    EXPECT_EQ(row(3), std::string(9, ' ') + "38911 BASIC BYTES FREE");
    EXPECT_EQ(row(4), "");
    EXPECT_EQ(row(5), "READY.");
    EXPECT_EQ(ram[0xD6], 6);
    EXPECT_EQ(ram[0xD3], 0);
    EXPECT_EQ(runtime_state(memory).cursor_row, 6);

    // Colour bars of screen code $60 down the left edge.
    EXPECT_EQ(ram[0x0400 + 40], 0x60);
    // Offsets are row*40+column in both screen RAM at $0400 and colour RAM: 40 is row 1 column 0,
    // 80+3 row 2 column 3, 160+1 row 4 column 1.
    EXPECT_EQ(memory.color_ram()[40], 4);
    EXPECT_EQ(ram[0x0400 + 80 + 3], 0x60);
    EXPECT_EQ(memory.color_ram()[80 + 3], 6);
    // Row 2's bar ends after column 3: column 4 holds a space.
    EXPECT_EQ(ram[0x0400 + 80 + 4], 0x20);
    EXPECT_EQ(memory.color_ram()[120 + 2], 14);
    EXPECT_EQ(ram[0x0400 + 160 + 1], 0x60);
    EXPECT_EQ(memory.color_ram()[160 + 1], 3);
    EXPECT_EQ(memory.color_ram()[40 + 5], 3);  // title text
}

// Filling all 64 KB with $5A first means any cell the cold start leaves unwritten reads $5A and
// fails its check.
TEST_F(Machine, ColdStartZeroPageAndVectors) {
    std::memset(ram, 0x5A, 0x10000);
    boot();
    EXPECT_EQ(memory.read_byte_no_io(0x00), 0x2F);  // the processor port, not RAM
    EXPECT_EQ(memory.read_byte_no_io(0x01), 0x37);
    // All three pointers hold $0803, two bytes past the program start $0801, where the empty
    // program's zero bytes are checked below.
    for (uint16_t p : {0x2D, 0x2F, 0x31}) EXPECT_EQ(word(p), 0x0803) << p;
    EXPECT_EQ(word(0x2B), 0x0801);
    EXPECT_EQ(word(0xAE), 0x0801);
    EXPECT_EQ(word(0x7A), 0x0801);
    // The top at $A000 minus the start at $0801 gives the banner's free bytes: 40960 - 2049 =
    // 38911.
    EXPECT_EQ(word(0x37), 0xA000);
    EXPECT_EQ(word(0x0281), 0x0800);
    EXPECT_EQ(word(0x0283), 0xA000);
    for (uint16_t a = 0x0801; a <= 0x0804; ++a) EXPECT_EQ(ram[a], 0) << a;
    EXPECT_EQ(ram[0x73], 0x60);
    EXPECT_EQ(ram[0x74], 0x53);
    EXPECT_EQ(ram[0x75], 0x4B);
    // $FFFA and $FFFE are read through word, that is from RAM, so the cold start also writes the
    // NMI and IRQ vectors into RAM under the ROM.
    EXPECT_EQ(word(0x0314), 0xEA31);
    EXPECT_EQ(word(0x0316), 0xFE66);
    EXPECT_EQ(word(0x0318), 0xFE47);
    EXPECT_EQ(word(0xFFFA), 0xFE43);
    EXPECT_EQ(word(0xFFFE), 0xFF48);
    // Values from the stock power-on table.
    EXPECT_EQ(word(0x0300), 0xE38B);
    EXPECT_EQ(word(0x0302), 0xA483);
    EXPECT_EQ(word(0x0332), 0xF5ED);
    EXPECT_EQ(ram[0x91], 0xFF);
    EXPECT_EQ(ram[0xD5], 0x27);
    EXPECT_EQ(ram[0x03], 0xAA);
    // Cleared areas, the stack page, and the KERNAL cells.
    EXPECT_EQ(ram[0x02], 0);
    EXPECT_EQ(ram[0x0100], 0);
    EXPECT_EQ(ram[0x0102], 0xFF);
    EXPECT_EQ(ram[0x01FF], 0xFF);
    EXPECT_EQ(ram[0x03FF], 0);
    EXPECT_EQ(ram[0x90], 0);
    // Device 8 here matches the runtime state's default_device after boot.
    EXPECT_EQ(ram[0xBA], 8);
    EXPECT_EQ(ram[0xC5], 0x40);
    EXPECT_EQ(ram[0xC6], 0);
    EXPECT_EQ(ram[0x0286], 14);
    EXPECT_EQ(ram[0x0288], 4);
    EXPECT_EQ(ram[0x0289], 10);
    EXPECT_EQ(ram[0x030F], 0x20);
    EXPECT_EQ(ram[0x0277], 0);
    EXPECT_EQ(ram[0xCD], 20);
    EXPECT_EQ(ram[0xCF], 0);
    // Each of the 25 link bytes is $80, so no row is joined to the one above it.
    for (int r = 0; r < 25; ++r) EXPECT_EQ(ram[0xD9 + r], 0x80) << r;
}

// Classic mode switches the banner to the V2 text and sets classic_colours; colour RAM at row 1
// column 4, where the title starts, holds 14.
TEST_F(Machine, ClassicColourBanner) {
    boot(false, true);
    EXPECT_EQ(row(1), "    **** COMMODORE 64 BASIC V2 ****");
    EXPECT_EQ(row(3), " 64K RAM SYSTEM  38911 BASIC BYTES FREE");
    EXPECT_EQ(row(5), "READY.");
    EXPECT_EQ(ram[0xD6], 6);
    EXPECT_EQ(memory.color_ram()[40 + 4], 14);
    EXPECT_TRUE(runtime_state(memory).classic_colours);

    boot(true, true);  // Simons' BASIC in classic colours: no banner
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(6), "READY.");
    EXPECT_TRUE(runtime_state(memory).simons_basic);
    EXPECT_TRUE(runtime_state(memory).simons_basic_at_start);
}

TEST_F(Machine, BannerVariants) {
    boot(true);
    EXPECT_EQ(row(1), std::string(5, ' ') + "*** EXTENDED CBM V2 BASIC ***");

    SoftMachineFacts facts;
    facts.supercpu = true;
    facts.cpm_cartridge = true;
    facts.cartridge_maps_rom = true;
    // 16u << 20 is 16 MB and 512u << 10 is 512 KB; the third row shows them as 16MB and 512K
    // before the free bytes.
    facts.reu_bytes = 16u << 20;
    boot(false, false, facts);
    EXPECT_EQ(row(2), "    WITH JIFFYDOS, SUPERCPU AND Z80 CP/M");
    EXPECT_EQ(row(3), "    16MB REU, 30719 BASIC BYTES FREE");
    // 30719 matches a top of $8000 (32768 - 2049), and $38, the high byte of the top, holds $80.
    EXPECT_EQ(ram[0x38], 0x80);

    // Resetting facts clears the earlier choices, so only reu_bytes and supercpu hold for this
    // boot; the free bytes go back to 38911.
    facts = {};
    facts.reu_bytes = 512u << 10;
    facts.supercpu = true;
    boot(false, false, facts);
    EXPECT_EQ(row(2), std::string(9, ' ') + "WITH JIFFYDOS AND SUPERCPU");
    EXPECT_EQ(row(3), "    512K REU, 38911 BASIC BYTES FREE");
}

// Each field is first set away from its cold-start value, so every check shows that cold_start
// wrote it: flags off, seed 0x12345678, device 8, wedge on, scale 1, IRQ stack $FF, no lines or
// variables.
TEST_F(Machine, ColdStartResetsTheRuntimeState) {
    auto& before = runtime_state(memory);
    before.patch_multiply_bug = true;
    before.fix_basic_quirks = true;
    before.host_speed = true;
    before.rnd_seed = 7;
    before.default_device = 9;
    before.dos_wedge = false;
    before.draw_scale = 3;
    before.user_irq_stack = 0x10;
    before.program_lines[10] = "PRINT";
    before.numeric_variables["A"] = 1;
    boot();
    const auto& s = runtime_state(memory);
    EXPECT_FALSE(s.patch_multiply_bug);
    EXPECT_FALSE(s.fix_basic_quirks);
    EXPECT_FALSE(s.host_speed);
    EXPECT_EQ(s.rnd_seed, 0x12345678u);
    EXPECT_EQ(s.default_device, 8);
    EXPECT_TRUE(s.dos_wedge);
    EXPECT_EQ(s.draw_scale, 1);
    EXPECT_EQ(s.user_irq_stack, 0xFF);
    EXPECT_TRUE(s.program_lines.empty());
    EXPECT_TRUE(s.numeric_variables.empty());

    SoftKernalRuntime::queue_basic_run_after_kernal_load(memory);
    EXPECT_EQ(runtime_state(memory).pending_direct_command, "RUN\n");
}

// The $11 fill means each checked ROM byte must have been written by install_rom_image.
TEST_F(Machine, InstallWithoutImages) {
    std::memset(rom, 0x11, 0x10000);
    SoftKernalRuntime::install_rom_image(memory, false, false, false);
    const auto chargen = SoftChargen::generate();
    EXPECT_EQ(std::memcmp(rom + 0xD000, chargen.data(), chargen.size()), 0);

    // The generated BASIC and KERNAL areas are identified by their first byte and their 16-bit sum
    // over 8 KB, as rom_sum computes it.
    EXPECT_EQ(rom[0xA000], kSoftBasicIdentity.first_byte);
    EXPECT_EQ(rom_sum(0xA000), kSoftBasicIdentity.byte_sum);
    EXPECT_EQ(rom[0xE000], kSoftKernalIdentity.first_byte);
    EXPECT_EQ(rom_sum(0xE000), kSoftKernalIdentity.byte_sum);
    EXPECT_EQ(ram[0xE000], 0x4C);  // RAM keeps the stub's JMP $FFF6
    EXPECT_EQ(word(0xE001), 0xFFF6);

    // Stub entries and the vectors, in ROM and RAM.
    for (const uint8_t* image : {static_cast<const uint8_t*>(rom), static_cast<const uint8_t*>(ram)}) {
        // Both images carry the same stub: a JMP at $FFF6 whose target is $FFF6 itself, and $40 at
        // $E006 and $E009.
        EXPECT_EQ(image[0xFFF6], 0x4C);
        EXPECT_EQ(image[0xFFF7] | image[0xFFF8] << 8, 0xFFF6);
        EXPECT_EQ(image[0xE006], 0x40);
        EXPECT_EQ(image[0xE009], 0x40);
    }
    // A hardware NMI: $FFFA -> JMP $E009 at $FE43; IRQ: $FFFE -> the stock
    // entry at $FF48 (PHA, TXA, PHA, TYA, PHA, TSX, ...).
    EXPECT_EQ(rom_word(0xFFFA), 0xFE43);
    EXPECT_EQ(rom[0xFE43], 0x4C);
    EXPECT_EQ(rom_word(0xFE44), 0xE009);
    EXPECT_EQ(rom_word(0xFFFE), 0xFF48);
    const uint8_t entry[] = {0x48, 0x8A, 0x48, 0x98, 0x48, 0xBA};
    for (size_t i = 0; i < std::size(entry); ++i) EXPECT_EQ(rom[0xFF48 + i], entry[i]) << i;
    // The reset vector points at $E000, where RAM holds the JMP $FFF6 stub.
    EXPECT_EQ(rom_word(0xFFFC), 0xE000);
    // No cold start has run, so install_rom_image itself sets $0289 to 10.
    EXPECT_EQ(ram[0x0289], 10);
    // The filler: $FF bytes, one remainder, then zeros.
    bool seen_smaller = false;
    for (uint32_t a = 0xBE00; a <= 0xBF03; ++a) {
        if (seen_smaller) {
            EXPECT_EQ(rom[a], 0) << a;
        }
        if (rom[a] != 0xFF) seen_smaller = true;
    }
}

// Marking all three images as loaded leaves $A000-$FFFF at the $11 fill, while $0289 is still set
// to 10.
TEST_F(Machine, InstallKeepsLoadedImages) {
    std::memset(rom, 0x11, 0x10000);
    SoftKernalRuntime::install_rom_image(memory, true, true, true);
    for (uint32_t a = 0xA000; a <= 0xFFFF; ++a) ASSERT_EQ(rom[a], 0x11) << a;
    EXPECT_EQ(ram[0x0289], 10);
}

// The patch turns $D0 $03 at $BA8C into $F0 $1C only when the five bytes from $BA8C match the
// stock sequence; clearing the flag puts $D0 $03 back.
TEST_F(Machine, MultiplyPatchFlips) {
    const uint8_t stock[] = {0xD0, 0x03, 0x4C, 0xAD, 0xBA};
    std::memcpy(rom + 0xBA8C, stock, 5);
    runtime_state(memory).patch_multiply_bug = true;
    SoftKernalRuntime::install_rom_image(memory, true, true, true);
    EXPECT_EQ(rom[0xBA8C], 0xF0);
    EXPECT_EQ(rom[0xBA8D], 0x1C);
    SoftKernalRuntime::install_rom_image(memory, true, true, true);  // already patched: unchanged
    EXPECT_EQ(rom[0xBA8C], 0xF0);
    runtime_state(memory).patch_multiply_bug = false;
    SoftKernalRuntime::install_rom_image(memory, true, true, true);
    EXPECT_EQ(rom[0xBA8C], 0xD0);
    EXPECT_EQ(rom[0xBA8D], 0x03);
    rom[0xBA90] = 0xBB;  // other content is left alone
    runtime_state(memory).patch_multiply_bug = true;
    SoftKernalRuntime::install_rom_image(memory, true, true, true);
    // $BA90 is the fifth byte of that sequence, so after it changes the bytes no longer match and
    // the patch is not applied.
    EXPECT_EQ(rom[0xBA8C], 0xD0);
}

TEST_F(Machine, ReadyRowDrawnInTheGeneratedCharacterSet) {
    boot();
    // Render row 5 the way the VIC-II reads it: screen code -> 8 glyph bytes
    // from the character ROM at $D000, text colour from colour RAM.
    const auto chargen = SoftChargen::generate();
    // lit counts the set bits of each of the six glyphs in row 5; each must have at least 4 and
    // equal the generated set's glyph for its code.
    int lit[6] = {};
    for (int c = 0; c < 6; ++c) {
        const uint8_t code = ram[0x0400 + 5 * 40 + c];
        for (int y = 0; y < 8; ++y) lit[c] += __builtin_popcount(rom[0xD000 + code * 8 + y]);
        EXPECT_EQ(std::memcmp(rom + 0xD000 + code * 8, chargen.data() + code * 8, 8), 0);
    }
    for (int c = 0; c < 6; ++c) EXPECT_GE(lit[c], 4) << c;  // every character of "READY." has ink
    EXPECT_EQ(rom[0xD000 + ram[0x0400 + 5 * 40 + 6] * 8 + 3], 0);  // then blank cells
    // 'E' (code 5) has a full top bar between its left stroke and right edge;
    // '.' (code 46) has ink only in its lower rows.
    EXPECT_EQ(ram[0x0400 + 5 * 40 + 1], 5);
    // The 0x7E mask tests bits 6 to 1 of the top row, leaving bit 7, the left column, and bit 0
    // out.
    EXPECT_EQ(rom[0xD000 + 5 * 8 + 0] & 0x7E, 0x7E);
    EXPECT_EQ(rom[0xD000 + 46 * 8 + 0], 0);
    EXPECT_NE(rom[0xD000 + 46 * 8 + 6], 0);
    // 14 is the same text colour that cold start stores at $0286.
    EXPECT_EQ(memory.color_ram()[5 * 40], 14);
}

TEST(RuntimeState, MachinesAreSeparateAndCleanedUp) {
    auto a = std::make_unique<Memory>(false, false, false, false, rom_profiles::SoftKernal);
    Memory b(false, false, false, false, rom_profiles::SoftKernal);
    runtime_state(*a).program_lines[10] = "A";
    runtime_state(*a).cursor_row = 3;
    runtime_state(b).numeric_variables["X"] = 2;
    scan_keyboard_last_signature(*a) = 0x55;
    poll_matrix_last_signature(*a) = 0x66;
    EXPECT_TRUE(runtime_state(b).program_lines.empty());
    // b has never been cold started, and its cursor_row reads 7, not the 6 that boot leaves.
    EXPECT_EQ(runtime_state(b).cursor_row, 7);
    EXPECT_EQ(scan_keyboard_last_signature(b), 0u);

    SoftKernalRuntime::cleanup_memory_state(*a);
    EXPECT_TRUE(runtime_state(*a).program_lines.empty());
    EXPECT_EQ(scan_keyboard_last_signature(*a), 0u);
    EXPECT_EQ(poll_matrix_last_signature(*a), 0u);
    EXPECT_EQ(runtime_state(b).numeric_variables.at("X"), 2);
    // Cleanup is called on a a second time, and b is cleaned before the test ends.
    SoftKernalRuntime::cleanup_memory_state(*a);
    SoftKernalRuntime::cleanup_memory_state(b);
}

// The rest of what the soft KERNAL keeps (service tables, a pending direct
// SYS, the generated ROM areas) is the machine's own as well.
TEST(RuntimeState, ServicesAndPendingSysBelongToOneMachine) {
    Memory a(false, false, false, false, rom_profiles::SoftKernal);
    Memory b(false, false, false, false, rom_profiles::SoftKernal);
    // Building the map generated the ROM areas, before any soft-KERNAL call.
    const SoftMachineState* built = find_soft_machine_state(b);
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(built->basic_area_generated && built->kernal_area_generated);

    soft_statement_services(a).save_program_file = nullptr;
    expect_direct_sys_return(a);
    EXPECT_NE(soft_statement_services(b).save_program_file, nullptr);
    EXPECT_FALSE(direct_sys_outstanding(b));
    EXPECT_TRUE(direct_sys_outstanding(a));

    SoftKernalRuntime::cleanup_memory_state(a);
    EXPECT_EQ(find_soft_machine_state(a), nullptr);
    // find_soft_machine_state gives null after cleanup, yet soft_statement_services(a) again has a
    // save_program_file, so the cleared service does not survive cleanup.
    EXPECT_NE(soft_statement_services(a).save_program_file, nullptr);
    EXPECT_FALSE(direct_sys_outstanding(a));
}

// clear_basic_variables empties the loop and FOR stacks and the numeric variables, sets data_index
// to 0 and leaves cont_line reading false.
TEST(RuntimeState, ClearEmptiesEveryControlStack) {
    Memory m(false, false, false, false, rom_profiles::SoftKernal);
    auto& s = runtime_state(m);
    s.loop_stack.push_back({10, 1});
    s.for_stack.push_back({});
    s.numeric_variables["A"] = 1;
    s.data_index = 4;
    s.cont_line = 20;
    clear_basic_variables(m);
    EXPECT_TRUE(runtime_state(m).loop_stack.empty());
    EXPECT_TRUE(runtime_state(m).for_stack.empty());
    EXPECT_TRUE(runtime_state(m).numeric_variables.empty());
    EXPECT_EQ(runtime_state(m).data_index, 0u);
    EXPECT_FALSE(runtime_state(m).cont_line);
    SoftKernalRuntime::cleanup_memory_state(m);
}
