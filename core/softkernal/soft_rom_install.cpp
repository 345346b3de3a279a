/*
 * Builds the generated ROM that stands in where no BASIC, KERNAL or character image was loaded,
 * and puts a machine into its power-on state. install_rom_image lays down the character set, a
 * stub KERNAL (reset to an idle loop, RTI for the interrupt entries, the hardware vectors) and the
 * served routines' code. Only then does apply_identity fill each generated 8 KB area so that its
 * byte sum reaches a fixed value. Last, it sets the multiplication bytes to match the runtime
 * setting. cold_start fills zero page, pages 2 and 3, the stack and the screen, then the CIAs,
 * vectors, VIC registers, an empty program and a banner.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "core/chips/cia.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/machine/memory.h"
#include "core/machine/reu.h"
#include "core/softkernal/soft_chargen.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_rom_routines.h"
#include "core/softkernal/soft_runtime_state.h"
#include "core/softkernal/soft_screen_codes.h"

using vantrel::softkernal::SoftChargen;
using vantrel::softkernal::SoftScreenCodes;

namespace {

struct BootCell {
    uint16_t address;
    uint8_t value;
};

// Zero page and vector page as the stock KERNAL and BASIC leave them after
// power-on.
constexpr BootCell kBootState[] = {
    {0x0003, 0xAA}, {0x0004, 0xB1}, {0x0005, 0x91}, {0x0006, 0xB3}, {0x0007, 0x22}, {0x000B, 0x4C},
    {0x000F, 0x04}, {0x0014, 0x12}, {0x0015, 0x08}, {0x0016, 0x19}, {0x0017, 0x16}, {0x0019, 0x0A},
    {0x001A, 0x76}, {0x001B, 0xA3}, {0x0022, 0x40}, {0x0023, 0xA3}, {0x0024, 0xB3}, {0x0025, 0xBD},
    {0x0034, 0xA0}, {0x003A, 0xFA}, {0x003E, 0x08}, {0x0042, 0x08}, {0x0047, 0x24}, {0x0053, 0x03},
    {0x0054, 0x4C}, {0x0061, 0x8C}, {0x0064, 0x08}, {0x0065, 0x12}, {0x0069, 0x8C}, {0x006A, 0x80},
    {0x006B, 0xC0}, {0x0091, 0xFF}, {0x009A, 0x03}, {0x00A2, 0x28}, {0x00B2, 0x3C}, {0x00B3, 0x03},
    {0x00C2, 0xA0}, {0x00C3, 0x30}, {0x00C4, 0xFD}, {0x00C8, 0x03}, {0x00C9, 0x03}, {0x00CA, 0x03},
    {0x00CB, 0x40}, {0x00D1, 0x18}, {0x00D2, 0x05}, {0x00D5, 0x27}, {0x00D7, 0x0D}, {0x0300, 0x8B},
    {0x0301, 0xE3}, {0x0302, 0x83}, {0x0303, 0xA4}, {0x0304, 0x7C}, {0x0305, 0xA5}, {0x0306, 0x1A},
    {0x0307, 0xA7}, {0x0308, 0xE4}, {0x0309, 0xA7}, {0x030A, 0x86}, {0x030B, 0xAE}, {0x0310, 0x4C},
    {0x0311, 0x48}, {0x0312, 0xB2}, {0x031A, 0x4A}, {0x031B, 0xF3}, {0x031C, 0x91}, {0x031D, 0xF2},
    {0x031E, 0x0E}, {0x031F, 0xF2}, {0x0320, 0x50}, {0x0321, 0xF2}, {0x0322, 0x33}, {0x0323, 0xF3},
    {0x0324, 0x57}, {0x0325, 0xF1}, {0x0326, 0xCA}, {0x0327, 0xF1}, {0x0328, 0xED}, {0x0329, 0xF6},
    {0x032A, 0x3E}, {0x032B, 0xF1}, {0x032C, 0x2F}, {0x032D, 0xF3}, {0x032E, 0x66}, {0x032F, 0xFE},
    {0x0330, 0xA5}, {0x0331, 0xF4}, {0x0332, 0xED}, {0x0333, 0xF5},
};
// Keeps the boot table at exactly 88 cells, so adding or dropping one fails the build.
static_assert(std::size(kBootState) == 88);

// In the stub image the reset entry jumps here and this address jumps to itself, so a machine with
// no loaded KERNAL idles here.
constexpr uint16_t kIdle = 0xFFF6;
constexpr uint16_t kResetEntry = 0xE000;
constexpr uint16_t kIrqEntry = 0xE006;
constexpr uint16_t kNmiEntry = 0xE009;
// $FFFA points here, and this JMP leads on to the NMI entry at $E009.
constexpr uint16_t kNmiTrampoline = 0xFE43;
constexpr uint16_t kIrqTrampoline = 0xFF48;
constexpr uint8_t kJmp = 0x4C;
constexpr uint8_t kRti = 0x40;
constexpr uint16_t kBasicStart = 0x0801;

// Stub KERNAL bytes live in the ROM image and in the RAM beneath it.
void put_kernal_byte(Memory& m, uint16_t address, uint8_t value) {
    m.rom()[address] = value;
    m.write_byte_no_io(address, value);
}

// Little-endian: low byte at `address`, high byte after it, each into both ROM and RAM.
void put_kernal_word(Memory& m, uint16_t address, uint16_t value) {
    put_kernal_byte(m, address, uint8_t(value));
    put_kernal_byte(m, uint16_t(address + 1), uint8_t(value >> 8));
}

// Three bytes: the JMP opcode and then the target, low byte first.
void put_jmp(Memory& m, uint16_t address, uint16_t target) {
    put_kernal_byte(m, address, kJmp);
    put_kernal_word(m, uint16_t(address + 1), target);
}

// Gives an 8 KB ROM area its identity: the first byte, then a filler that
// brings the 16-bit byte sum of the whole area to the identity sum. The
// filler is a run of $FF, one remainder byte, then zeros.
void apply_identity(Memory& m, uint16_t base, const SoftRomIdentity& identity,
                    uint16_t filler_start, uint16_t filler_end, uint16_t keep_start, uint16_t keep_end) {
    uint8_t* rom = m.rom();
    rom[base] = identity.first_byte;
    auto in_filler = [&](uint32_t a) {
        return a >= filler_start && a <= filler_end && !(a >= keep_start && a <= keep_end);
    };
    // Sums every byte of the area outside the filler cells, kept cells and the identity's first
    // byte included, wrapping at 16 bits.
    uint16_t sum = 0;
    for (uint32_t a = base; a < uint32_t(base) + 0x2000; ++a) {
        if (!in_filler(a)) sum = uint16_t(sum + rom[a]);
    }
    // The cast wraps the difference, so the deficit is 0 to 65535 even when the sum already passes
    // the identity sum.
    uint32_t deficit = uint16_t(identity.byte_sum - sum);
    for (uint32_t a = filler_start; a <= filler_end; ++a) {
        if (!in_filler(a)) continue;
        // Each filler cell takes up to 255 of the deficit. A deficit of 600 gives $FF, $FF, then
        // 90 ($5A), and zeros after that.
        const uint8_t value = uint8_t(std::min<uint32_t>(255, deficit));
        rom[a] = value;
        deficit -= value;
    }
}

void write_ram(Memory& m, uint16_t address, uint8_t value) { m.write_byte_no_io(address, value); }

void write_ram_word(Memory& m, uint16_t address, uint16_t value) { m.write_word_no_io(address, value); }

// Text written straight into screen RAM at a row and column, converted from
// PETSCII; characters past column 39 are dropped.
void put_banner_text(Memory& m, int row, int column, const std::string& text, uint8_t colour) {
    for (size_t i = 0; i < text.size(); ++i) {
        const int c = column + int(i);
        if (c < 0 || c > 39) continue;
        // Screen RAM is taken to be at $0400 here whatever $0288 says; colour RAM uses the same
        // index and only the low nibble.
        const int index = row * 40 + c;
        m.write_byte_no_io(uint16_t(0x0400 + index), SoftScreenCodes::kPetsciiToScreen[uint8_t(text[i])]);
        m.color_ram()[index] = colour & 0x0F;
    }
}

std::string reu_size_text(uint64_t bytes) {
    constexpr uint64_t kMegabyte = 1024 * 1024;
    // Whole megabytes print as MB, everything else in kilobytes: 16 MB gives "16MB", 1.5 MB gives
    // "1536K".
    if (bytes >= kMegabyte && bytes % kMegabyte == 0) return std::to_string(bytes / kMegabyte) + "MB";
    return std::to_string(bytes / 1024) + "K";
}

}  // namespace

// The IRQ vector leads to the stock entry at $FF48, which the generated ROM
// holds as code (soft_rom_code): it pushes the registers and goes through
// $0314, or $0316 for a BRK.
void install_kernal_vectors(Memory& m) {
    put_jmp(m, kNmiTrampoline, kNmiEntry);
    put_kernal_word(m, 0xFFFA, kNmiTrampoline);
    put_kernal_word(m, 0xFFFC, kResetEntry);
    // The IRQ vector points at the generated code at $FF48, not at the RTI stub at $E006.
    put_kernal_word(m, 0xFFFE, kIrqTrampoline);
}

void SoftKernalRuntime::install_kernal_image(Memory& m, bool kernal_loaded) {
    // A loaded KERNAL image keeps its own entries and vectors untouched.
    if (kernal_loaded) return;
    put_jmp(m, kResetEntry, kIdle);
    put_jmp(m, kIdle, kIdle);
    put_kernal_byte(m, kIrqEntry, kRti);
    put_kernal_byte(m, kNmiEntry, kRti);
    m.rom()[0xFFFC] = uint8_t(kResetEntry);
    m.rom()[0xFFFD] = uint8_t(kResetEntry >> 8);
    install_kernal_vectors(m);
}

void SoftKernalRuntime::install_rom_image(Memory& m, bool basic_loaded, bool chargen_loaded, bool kernal_loaded) {
    if (!chargen_loaded) {
        const auto chargen = SoftChargen::generate();
        std::copy(chargen.begin(), chargen.end(), m.rom() + 0xD000);
    }
    install_kernal_image(m, kernal_loaded);
    // The keyboard buffer size at location 649 ($0289): 10 keys.
    write_ram(m, 0x0289, 10);
    // Before the fillers, which count the routines' bytes in the sums.
    install_soft_rom_routines(m, !basic_loaded, !kernal_loaded);
    if (!basic_loaded) {
        // The keep range 1..0 is empty, so every cell from $BE00 to $BF03 is filler.
        apply_identity(m, 0xA000, kSoftBasicIdentity, 0xBE00, 0xBF03, 1, 0);
    }
    if (!kernal_loaded) {
        // The NMI trampoline inside the filler range keeps its bytes.
        apply_identity(m, 0xE000, kSoftKernalIdentity, 0xFE00, 0xFF03, 0xFE43, 0xFE45);
    }
    // The patched BASIC's multiplication fix: BNE +3 becomes BEQ +$1C.
    uint8_t* rom = m.rom();
    // Only the two known forms are switched, and only when the JMP behind them is present, so
    // other bytes at $BA8C stay as they are.
    const bool stock = rom[0xBA8C] == 0xD0 && rom[0xBA8D] == 0x03;
    const bool patched = rom[0xBA8C] == 0xF0 && rom[0xBA8D] == 0x1C;
    const bool tail = rom[0xBA8E] == 0x4C && rom[0xBA8F] == 0xAD && rom[0xBA90] == 0xBA;
    if (tail && runtime_state(m).patch_multiply_bug && stock) {
        rom[0xBA8C] = 0xF0;
        rom[0xBA8D] = 0x1C;
    } else if (tail && !runtime_state(m).patch_multiply_bug && patched) {
        rom[0xBA8C] = 0xD0;
        rom[0xBA8D] = 0x03;
    }
}

void SoftKernalRuntime::queue_basic_run_after_kernal_load(Memory& m) {
    runtime_state(m).pending_direct_command = "RUN\n";
}

SoftMachineFacts SoftKernalRuntime::machine_facts(Memory& m) {
    SoftMachineFacts facts;
    // Only supercpu, cartridge_maps_rom and reu_bytes are filled here; the other facts keep their
    // defaults.
    facts.supercpu = m.cpu != nullptr && m.cpu->is_65816_backend();
    const Cartridge* cartridge = m.active_cartridge();
    facts.cartridge_maps_rom =
        cartridge != nullptr && cartridge->is_enabled() && (cartridge->exrom == 0 || cartridge->game == 0);
    if (m.reu != nullptr) facts.reu_bytes = m.reu->ram.size();
    return facts;
}

void initialize_cia1_keyboard_ports(Memory& m) {
    if (Cia1* cia = m.cia1) {
        // Both timers are stopped and every interrupt source disabled before the ports and the
        // latch are set, so nothing fires half set up.
        cia->write_register(0x0D, 0x7F);
        cia->write_register(0x0E, 0x08);
        cia->write_register(0x0F, 0x08);
        cia->write_register(0x03, 0x00);
        cia->write_register(0x02, 0xFF);
        cia->write_register(0x00, 0xFF);
        cia->write_register(0x01, 0xFF);
        // One jiffy (1/60 s) of the machine's clock.
        const bool ntsc = m.vic != nullptr && m.vic->standard == Vic::NTSC;
        const uint16_t latch = ntsc ? 0x4295 : 0x4025;
        cia->write_register(0x04, uint8_t(latch));
        cia->write_register(0x05, uint8_t(latch >> 8));
        cia->write_register(0x0D, 0x81);
        // Keeps the time-of-day frequency bit and starts timer A with a forced load of the new
        // latch, after its interrupt is enabled by the write to $0D.
        cia->write_register(0x0E, uint8_t((cia->read_register(0x0E) & 0x80) | 0x11));
    }
    if (Cia2* cia = m.cia2) {
        cia->write_register(0x0D, 0x7F);
        cia->write_register(0x0E, 0x08);
        cia->write_register(0x0F, 0x08);
        cia->write_register(0x03, 0x00);
        // CIA 2 port A: the low six bits are outputs and the port is $07.
        cia->write_register(0x02, 0x3F);
        cia->write_register(0x00, 0x07);
        cia->write_register(0x01, 0xFF);
    }
    // SID volume and filter mode 0, so the SID is silent.
    m.write_byte(0xD418, 0);
}

void SoftKernalRuntime::cold_start(Memory& m, bool simons_basic, bool classic_colours) {
    // Takes the facts from the machine as it stands; callers that know more pass their own facts
    // to the other overload.
    cold_start(m, simons_basic, classic_colours, machine_facts(m));
}

void SoftKernalRuntime::cold_start(Memory& m, bool simons_basic, bool classic_colours,
                                   const SoftMachineFacts& facts) {
    reset_runtime_state(m);
    runtime_state(m).classic_colours = classic_colours;

    // Zero page from $02 through $0101 and pages 2 and 3 are cleared, and the rest of the stack is
    // filled with $FF. The boot table is written last so its cells win.
    for (uint32_t a = 0x0002; a <= 0x0101; ++a) write_ram(m, uint16_t(a), 0);
    for (uint32_t a = 0x0200; a <= 0x03FF; ++a) write_ram(m, uint16_t(a), 0);
    for (uint32_t a = 0x0102; a <= 0x01FF; ++a) write_ram(m, uint16_t(a), 0xFF);
    for (const auto& boot : kBootState) write_ram(m, boot.address, boot.value);
    // The cleared page 2 held the PAL/NTSC flag; the stock KERNAL measures it at boot.
    if (m.vic) write_ram(m, 0x02A6, m.vic->standard == Vic::PAL ? 1 : 0);

    const uint8_t screen_colour = classic_colours ? 14 : 3;
    // 1000 cells, $0400-$07E7: spaces, with every colour cell set to the screen colour.
    for (uint32_t a = 0x0400; a <= 0x07E7; ++a) write_ram(m, uint16_t(a), 0x20);
    for (int i = 0; i < 1000; ++i) m.color_ram()[i] = screen_colour;

    // Through the processor port, so the banking follows.
    write_ram(m, 0x00, 0x2F);
    write_ram(m, 0x01, 0x37);

    // $2D, $2F and $31 get $0803 further down, once the empty program is in place; that later
    // write is the one that stands.
    for (uint16_t pointer : {0x2B, 0x2D, 0x2F, 0x31, 0xAE}) write_ram_word(m, pointer, kBasicStart);
    write_ram(m, 0x90, 0);
    write_ram(m, 0xB7, 0);
    write_ram(m, 0xBA, 8);
    write_ram(m, 0xC5, 0x40);
    write_ram(m, 0xC6, 0);
    write_ram_word(m, 0x7A, kBasicStart);
    write_ram_word(m, 0x0281, 0x0800);
    write_ram_word(m, 0x0283, 0xA000);
    write_ram(m, 0x0285, 0);
    write_ram(m, 0x0286, 14);
    write_ram(m, 0x028D, 0);
    write_ram(m, 0x0291, 0);
    write_ram(m, 0xC7, 0);
    write_ram(m, 0xD4, 0);
    write_ram(m, 0xCC, 0);
    write_ram(m, 0xCD, 20);
    write_ram(m, 0xCE, 0x20);
    write_ram(m, 0xCF, 0);
    write_ram(m, 0x0288, 4);
    write_ram(m, 0x0289, 10);
    write_ram(m, 0x028A, 0);
    write_ram(m, 0x030C, 0);
    write_ram(m, 0x030D, 0);
    write_ram(m, 0x030E, 0);
    write_ram(m, 0x030F, 0x20);

    initialize_cia1_keyboard_ports(m);

    runtime_state(m).simons_basic_at_start = simons_basic;
    runtime_state(m).simons_basic = simons_basic;

    // RTS "SK": the CHRGET traps act only while this marker stands.
    write_ram(m, 0x73, 0x60);
    write_ram(m, 0x74, 0x53);
    write_ram(m, 0x75, 0x4B);

    // $0316 (BRK) leads to $FE66, the warm start the routine table serves.
    write_ram_word(m, 0x0314, 0xEA31);
    write_ram_word(m, 0x0316, 0xFE66);
    write_ram_word(m, 0x0318, 0xFE47);
    // The RAM under the KERNAL gets the same NMI and IRQ vectors, so they still lead to the
    // trampolines while the KERNAL is banked out.
    write_ram_word(m, 0xFFFA, kNmiTrampoline);
    write_ram_word(m, 0xFFFE, kIrqTrampoline);
    write_ram(m, 0x0277, 0);

    // Text mode, 40 columns, screen at $0400 and characters at $1000 of the VIC bank.
    m.write_byte(0xD011, 0x1B);
    m.write_byte(0xD016, 0x08);
    m.write_byte(0xD018, 0x14);
    m.write_byte(0xD020, classic_colours ? 14 : 0);
    m.write_byte(0xD021, classic_colours ? 6 : 0);

    // An empty program: a zero link at $0801.
    write_ram_word(m, 0x2B, kBasicStart);
    for (uint16_t pointer : {0x2D, 0x2F, 0x31}) write_ram_word(m, pointer, 0x0803);
    for (uint16_t a = 0x0801; a <= 0x0804; ++a) write_ram(m, a, 0);

    write_ram(m, 0x37, 0);
    // MEMSIZ is $A000, or $8000 under a ROM cartridge. With TXTTAB at $0801 that leaves 38911 or
    // 30719 free bytes.
    write_ram(m, 0x38, facts.cartridge_maps_rom ? 0x80 : 0xA0);

    SoftScreenEditor::clear_screen(m);

    if (classic_colours) {
        // A Simons BASIC start with classic colours shows no banner, only READY at row 5.
        if (simons_basic) {
            vantrel::softkernal::write_ready_prompt_at(m, 5);
            return;
        }
        put_banner_text(m, 1, 4, "**** COMMODORE 64 BASIC V2 ****", 14);
        put_banner_text(m, 3, 0, " 64K RAM SYSTEM  38911 BASIC BYTES FREE", 14);
        runtime_state(m).cursor_row = 4;
        runtime_state(m).cursor_column = 0;
        vantrel::softkernal::write_ready_prompt_at(m, 4);
        return;
    }

    // Colour bars at the left of the first rows.
    constexpr struct { int row, count; uint8_t colour; } kBars[] = {{1, 5, 4}, {2, 4, 6}, {3, 3, 14}, {4, 2, 3}};
    // Rows 1 to 4 get bars of 5, 4, 3 and 2 cells in the left columns, each row in its own colour.
    for (const auto& bar : kBars) {
        for (int c = 0; c < bar.count; ++c) {
            m.write_byte_no_io(uint16_t(0x0400 + bar.row * 40 + c), 0x60);
            m.color_ram()[bar.row * 40 + c] = bar.colour;
        }
    }

    const std::string title =
        simons_basic ? "*** EXTENDED CBM V2 BASIC ***" : "**** COMMODORE (TM) 64 SOFTKERNAL ****";
    // Centred: the 38-character default title starts at column (40-38)/2 = 1.
    put_banner_text(m, 1, (40 - int(title.size())) / 2, title, 3);

    std::vector<std::string> items;
    if (facts.jiffy_dos || runtime_state(m).dos_wedge) items.emplace_back("JIFFYDOS");
    if (facts.supercpu) items.emplace_back("SUPERCPU");
    if (facts.cpm_cartridge) items.emplace_back("Z80 CP/M");
    if (!items.empty()) {
        std::string with = "WITH ";
        for (size_t i = 0; i < items.size(); ++i) {
            // Items join as "A", "A AND B" or "A, B AND C".
            if (i > 0) with += i + 1 == items.size() ? " AND " : ", ";
            with += items[i];
        }
        // Centred in columns 4 to 39, clear of the bars: "WITH JIFFYDOS AND SUPERCPU" (26
        // characters) starts at (36-26)/2+4 = 9.
        put_banner_text(m, 2, (36 - int(with.size())) / 2 + 4, with, 3);
    }

    // MEMSIZ minus TXTTAB, never below 0: $A000-$0801 gives 38911.
    const int free_bytes = std::max(0, int(m.read_word_no_io(0x37)) - int(m.read_word_no_io(0x2B)));
    std::string memory_line = std::to_string(free_bytes) + " BASIC BYTES FREE";
    if (facts.reu_bytes > 0) memory_line = reu_size_text(facts.reu_bytes) + " REU, " + memory_line;
    put_banner_text(m, 3, (40 - int(memory_line.size())) / 2, memory_line, 3);

    vantrel::softkernal::write_ready_prompt_at(m, 4);
}
