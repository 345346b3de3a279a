#pragma once

// The KERNAL's and BASIC's inner routines at their stock addresses: what
// machine-language programs call besides the jump table (the screen editor,
// the floating-point library, BASIC's CLR, NEW and argument readers, the
// jump table's own targets). One table row per routine; the trap handler asks
// it after its fixed entries and the KERNAL calls, and a fetch from the
// generated ROM that no row serves stops with an error naming the address
// instead of running into the zero bytes there.
#include <cstdint>
#include <vector>

class Cpu;
class Memory;
class Loader;

struct SoftRomRoutine {
    using Handler = void (*)(Cpu& cpu, Memory& memory, Loader* loader, const SoftRomRoutine& row);

    uint16_t address;
    const char* name;
    // The stock contract: what the routine takes in registers and cells and
    // what it leaves there.
    const char* effect;
    // Null where the trap's fixed entries or the KERNAL call table serve the
    // address; the row then only documents it.
    Handler handler;
    // The entry point an alias hands over to (the jump table's target
    // routines lead back to their jump table entry); 0 otherwise.
    uint16_t target = 0;
};

// Bytes the generated ROM holds at stock addresses: 6502 code for routines
// that are loops around other served routines (a line read through CHRIN
// waits as CHRIN does), and the floating-point constants programs load.
struct SoftRomCode {
    uint16_t address;
    const char* name;
    const char* effect;
    std::vector<uint8_t> bytes;
    bool code = true;  // fetches here run the bytes
};

// Every row, ordered by address; addresses are unique.
const std::vector<SoftRomRoutine>& soft_rom_routines();
const std::vector<SoftRomCode>& soft_rom_code();
const SoftRomRoutine* find_soft_rom_routine(uint16_t address);

// Writes the code rows into the generated areas of the ROM image and records
// which 8 KB areas ($A000 BASIC, $E000 KERNAL) are generated, so that an
// unserved fetch there can be told from a loaded image's own code.
void install_soft_rom_routines(Memory& memory, bool basic_generated, bool kernal_generated);

// Called by the trap for a fetch in the BASIC or KERNAL area that its fixed
// entries and the KERNAL call table left alone: true when a row served it, or
// when the generated ROM holds nothing to run there and the not-implemented
// error was given.
bool serve_soft_rom_routine(Cpu& cpu, Memory& memory, Loader* loader, uint16_t pc);

// CINT's work ($FF81, $FF5B): the screen editor set up as $E518 leaves it
// (screen cleared, cursor home, its cells at their start values), the
// PAL/NTSC flag at $02A6 and CIA 1's timer A at one jiffy with its interrupt.
void soft_cint(Memory& memory);

// "?SOFTKERNAL NOT IMPLEMENTED $XXXX ERROR" as a BASIC error; the machine
// then waits at READY.
void soft_rom_not_implemented(Cpu& cpu, Memory& memory, uint16_t address);
