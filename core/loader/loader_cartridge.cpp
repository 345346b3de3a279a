// Cartridge (.crt) and tapecart (.tcrt) files.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/common/image_file_io.h"
#include "core/drive/tapecart.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/cartridge.h"
#include "core/machine/memory.h"

namespace {

constexpr uint16_t kBasicStart = 0x0801;
constexpr uint16_t kLoadEnd = 0x00AE;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

struct BootProgram {
    uint16_t load_address = 0;
    uint16_t call_address = 0;
    std::vector<uint8_t> bytes;
};

// The boot program in a flash by the image's load information: the data
// length counts the load address, and 0 runs to the end of the flash.
bool boot_program_in(std::span<const uint8_t> flash, size_t data_offset, uint16_t data_length,
                     uint16_t call_address, BootProgram& out) {
    if (flash.empty() || data_offset + 2 > flash.size() || data_length == 1) return false;
    const size_t start = data_offset + 2;
    size_t length = data_length >= 2 ? size_t(data_length - 2) : flash.size() - start;
    length = std::min(length, flash.size() - start);
    if (length == 0) return false;
    out.load_address = le16(flash.data() + data_offset);
    out.call_address = call_address;
    out.bytes.assign(flash.begin() + std::ptrdiff_t(start), flash.begin() + std::ptrdiff_t(start + length));
    return true;
}

// The boot program of a TCRT file; nothing when the header or the program is
// unusable. Reads the header and at most the flash size after it.
bool read_tcrt_boot_program(const std::string& path, BootProgram& out, std::string& why) {
    why = image_file_io::refusal(path, Tapecart::kMaxFileBytes, "tapecart image");
    if (!why.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff file_size = in.tellg();
    in.seekg(0, std::ios::beg);
    uint8_t header[Tapecart::kHeaderSize];
    if (file_size < std::streamoff(Tapecart::kHeaderSize) ||
        !in.read(reinterpret_cast<char*>(header), Tapecart::kHeaderSize)) {
        why = "shorter than a TCRT header";
        return false;
    }
    if (std::memcmp(header, Tapecart::kSignature, Tapecart::kSignatureSize) != 0) {
        why = "bad TCRT signature";
        return false;
    }
    if (le16(header + Tapecart::kVersionAt) != Tapecart::kVersion) {
        why = "unsupported TCRT version";
        return false;
    }
    const uint32_t flash_size = le32(header + Tapecart::kFlashSizeAt);
    if (flash_size == 0 || flash_size > Tapecart::kMaxFlashSize) {
        why = "bad TCRT flash size";
        return false;
    }

    // A file shorter than its flash size gives what is there.
    const std::streamoff after_header = file_size - std::streamoff(Tapecart::kHeaderSize);
    const size_t present = size_t(std::min<std::streamoff>(flash_size, after_header));
    std::vector<uint8_t> flash(present);
    in.read(reinterpret_cast<char*>(flash.data()), std::streamsize(present));
    flash.resize(size_t(in.gcount()));
    return boot_program_in(flash, le16(header + Tapecart::kLoadOffsetAt), le16(header + Tapecart::kLoadLengthAt),
                           le16(header + Tapecart::kCallAddressAt), out);
}

// The boot program of the image the tapecart holds, as its file will give
// it once it takes the changes: the erased bytes at the flash's end, which
// a write-back leaves out, are not there.
bool held_boot_program(const Tapecart& tapecart, BootProgram& out) {
    size_t length = tapecart.flash.size();
    while (length > 1 && tapecart.flash[length - 1] == 0xFF) --length;
    return boot_program_in(std::span<const uint8_t>(tapecart.flash.data(), length), tapecart.load_offset,
                           tapecart.load_length, tapecart.call_address, out);
}

}  // namespace

bool Loader::load_crt(const std::string& path) {
    if (cartridge == nullptr) return false;
    std::string why;
    if (!cartridge->load(path, &why)) {
        last_error = named_refusal(path, why);
        return false;
    }
    // The processor starts again through the cartridge.
    if (machine != nullptr) machine->hard_reset();
    return true;
}

bool Loader::load_tcrt(const std::string& path) {
    BootProgram program;
    std::string why;
    if (!read_tcrt_boot_program(path, program, why)) {
        if (!why.empty()) last_error = named_refusal(path, why);
        return false;
    }
    // Placed at its own address as a program file is, and held to the same end.
    const auto past_ffff = [&](const BootProgram& boot) {
        const std::string reason = program_end_reason(boot.load_address, boot.bytes.size() + 2);
        if (!reason.empty()) last_error = named_refusal(path, "its boot program: " + reason);
        return !reason.empty();
    };
    if (past_ffff(program) || !ensure_machine_parts()) return false;

    if (machine != nullptr && machine->tapecart) {
        // A refusal leaves the tapecart as it was; the boot program still runs.
        Tapecart& tapecart = *machine->tapecart;
        std::string error;
        if (!tapecart.load_tcrt(path, &error)) {
            if (g_log_level > 0) debug_log("tapecart refused %s: %s\n", path, error);
        } else if (tapecart.flash_changed) {
            // Back with changes its file has not taken: the boot program is
            // what they left in the flash, not what the file still holds. A
            // refused one leaves the image in, its changes with it.
            BootProgram held;
            if (!held_boot_program(tapecart, held)) {
                last_error = named_refusal(path, "its changed flash holds no boot program");
                return false;
            }
            if (past_ffff(held)) return false;
            program = std::move(held);
        }
    }

    uint16_t address = program.load_address;
    for (const uint8_t byte : program.bytes) store_loaded_byte(address++, byte);
    const uint16_t end = address;
    write_loaded_word(kLoadEnd, end);
    if (program.load_address == kBasicStart) {
        // As a BASIC program file is placed: its lines linked anew.
        set_basic_pointers(kBasicStart, end);
        queue_basic_command("RUN\n");
    } else {
        start_program_at(program.call_address != 0 ? program.call_address : program.load_address);
    }
    return true;
}
