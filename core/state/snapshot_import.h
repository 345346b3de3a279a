#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/common/snapshot_file_check.h"

class C64;
class Cia1;
class Cia2;
class Memory;
class Vic;

// Snapshots of two other C64 emulators, read into the core of the machine:
// RAM and processor port, colour RAM, processor registers and the registers
// of the VIC-II and both CIAs. Everything else stays as it was.
// Their signatures are in snapshot_file_check.h.

// One module of a VICE file.
struct VsfModule {
    std::string name;
    uint8_t major = 0;
    uint8_t minor = 0;
    size_t offset = 0;       // of the module header in the file
    size_t data_offset = 0;  // of its data
    uint64_t size = 0;       // whole module, header included
    uint64_t data_size = 0;
};

// The first module of that exact name, or null.
const VsfModule* find_vsf_module(const std::vector<VsfModule>& modules, const std::string& name);
bool restore_vsf_vic(Vic* vic, Memory* memory, const std::vector<uint8_t>& file, const VsfModule& module);
bool restore_vsf_cia(Cia1* cia, const std::vector<uint8_t>& file, size_t data_offset, size_t data_length);
bool restore_vsf_cia(Cia2* cia, const std::vector<uint8_t>& file, size_t data_offset, size_t data_length);

// Reads the whole stream as a VICE snapshot; the machine keeps the file's
// bytes afterwards.
bool import_vice_snapshot(C64* machine, std::istream& in, std::string* error);

namespace vantrel::fss {
inline constexpr size_t kFssSnapshotSize = 69286;
bool load_fss_snapshot(C64* machine, const std::vector<uint8_t>& file, std::string* error);
}  // namespace vantrel::fss

// The processor, memory, both CIAs and the VIC-II are all there.
bool snapshot_parts_present(const C64* machine);
// 64 KB of RAM through the no-I/O path from $0000 up ($00/$01 reach the
// processor port, which rebanks); the KERNAL status byte as stored.
void restore_ram_image(Memory& memory, const uint8_t* ram);
// Sets the processor's IRQ and NMI inputs from the restored chips.
void update_interrupt_lines_after_import(C64& machine);
// Registers as a restored state leaves them: the rest of the instruction
// under way is dropped and the next cycle fetches an opcode at PC.
void settle_processor_after_restore(C64& machine);
