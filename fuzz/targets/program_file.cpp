// Program files opened as the user opens them: PRG, BASIC text, 8 KB BIN
// memory images and T64 tape containers, placed into memory and started;
// the machine then runs on. The first byte picks the file's extension.
#include <string>

#include "core/softkernal/basic/basic_program.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vantrel::fuzz;
using Bytes = std::vector<uint8_t>;

constexpr const char* kExtensions[] = {"prg", "bas", "bin", "t64"};
constexpr uint8_t kPrg = 0, kBas = 1, kBin = 2, kT64 = 3;
constexpr int kFramesAfterLoad = 1;
constexpr size_t kBinBytes = 8192;

bool run(const uint8_t* data, size_t size) {
    const Selected in = select_first_byte(data, size);
    const std::string ext = kExtensions[in.selector % std::size(kExtensions)];
    const std::string path = Scratch::instance().input("program." + ext, in.data, in.size);
    FuzzMachine& machine = FuzzMachine::for_input();
    const bool ok = machine.load_file(path);
    if (ok) machine.run_frames(kFramesAfterLoad);
    return ok;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes basic_prg(const std::string& line) {
    return vantrel::softkernal::serialize_basic_program({{10, line}}, 0x0801);
}

// A T64: the signature, the two entry counts, the directory slots (type,
// start, end, data offset) and the data after them.
struct T64Slot {
    uint8_t type;
    uint16_t start, end;
    uint32_t offset;
};
Bytes t64(uint16_t max_entries, const std::vector<T64Slot>& slots, const Bytes& data) {
    Bytes file(64 + 32 * slots.size(), 0);
    const std::string signature = "C64 tape image file";
    std::copy(signature.begin(), signature.end(), file.begin());
    file[34] = uint8_t(max_entries);
    file[36] = uint8_t(slots.size());
    for (size_t n = 0; n < slots.size(); ++n) {
        uint8_t* e = file.data() + 64 + 32 * n;
        e[0] = slots[n].type;
        e[2] = uint8_t(slots[n].start);
        e[3] = uint8_t(slots[n].start >> 8);
        e[4] = uint8_t(slots[n].end);
        e[5] = uint8_t(slots[n].end >> 8);
        for (int i = 0; i < 4; ++i) e[8 + i] = uint8_t(slots[n].offset >> (8 * i));
    }
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

std::vector<Seed> seeds() {
    const Bytes program = basic_prg("PRINT 1");
    const Bytes body(program.begin() + 2, program.end());
    const uint16_t end = uint16_t(0x0801 + body.size());
    // INC $D020; JMP $C000
    const Bytes code = {0x00, 0xC0, 0xEE, 0x20, 0xD0, 0x4C, 0x00, 0xC0};
    Bytes bin(kBinBytes, 0xEA);
    bin[kBinBytes - 3] = 0x4C;
    bin[kBinBytes - 2] = 0x00;
    bin[kBinBytes - 1] = 0xC0;
    // Saved with the zero byte before BASIC text, from $0800.
    Bytes at_0800 = {0x00, 0x08, 0x00};
    at_0800.insert(at_0800.end(), body.begin(), body.end());
    // Would wrap from $FFFE round to $0000: refused.
    Bytes wrapping = {0xFE, 0xFF};
    wrapping.resize(2 + 16, 0xAA);

    return {
        {"prg-basic", with_selector(kPrg, program)},
        {"prg-machine-code", with_selector(kPrg, code)},
        {"prg-from-0800", with_selector(kPrg, at_0800)},
        {"prg-wrapping", with_selector(kPrg, wrapping), false},
        {"prg-load-address-only", with_selector(kPrg, {0x01, 0x08})},
        {"prg-one-byte", with_selector(kPrg, {0x01}), false},
        {"bas-lines", with_selector(kBas, text("20 PRINT \"B\"\r\n10 print \"a\";:goto 20\n"))},
        {"bas-huge-line-numbers", with_selector(kBas, text("99999999999999999999 PRINT\n70000 PRINT 2\n"))},
        {"bas-no-line-numbers", with_selector(kBas, text("PRINT 1\n")), false},
        {"bin-8k", with_selector(kBin, bin)},
        {"bin-short", with_selector(kBin, Bytes(100, 0xEA)), false},
        {"t64-basic", with_selector(kT64, t64(1, {{1, 0x0801, end, 96}}, body))},
        {"t64-free-slot-first", with_selector(kT64, t64(2, {{0, 0, 0, 0}, {1, 0x0801, end, 128}}, body))},
        {"t64-entry-past-the-end", with_selector(kT64, t64(1, {{1, 0x0801, 0xFFFF, 96}}, body)), false},
        {"t64-no-entries", with_selector(kT64, t64(0, {}, {})), false},
    };
}

}  // namespace

VANTREL_FUZZ_TARGET(program_file, run, seeds);
