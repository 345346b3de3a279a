// TAP tape images read by their reader alone: the pulses, and the first
// program decoded from them as the loader decodes one to start it (with and
// without the turbo bootstrap refusal). The first byte's bit 0 reads the
// tape as one only inserted: a blank tape is then taken.
#include "core/loader/loader.h"
#include "fuzz/fuzz_support.h"
#include "support/tape_builder.h"

namespace {

using namespace vantrel::fuzz;
using namespace vantrel::test;

constexpr uint8_t kOpen = 0;
constexpr uint8_t kInsertOnly = 1;
// A turbo loader's bootstrap: a short block, then more tape than the
// KERNAL's format holds after it.
constexpr size_t kTurboPulses = 20002;

bool run(const uint8_t* data, size_t size) {
    const Selected in = select_first_byte(data, size);
    const std::string path = Scratch::instance().input("tape.tap", in.data, in.size);
    Loader::TapPulseStream stream;
    bool blank = false;
    std::string why;
    if (!Loader::read_tap_file(path, stream, blank, why)) return false;
    Loader::TapPrgImage image;
    // Without the refusal the decoding differs only where the refusal
    // struck: any other outcome would repeat itself.
    if (!Loader::decode_tap_to_prg(stream, image, why, true) && why.starts_with("decoded bootstrap block only")) {
        Loader::decode_tap_to_prg(stream, image, why, false);
    }
    return (in.selector & kInsertOnly) ? true : !stream.pulses.empty();
}

std::vector<Seed> seeds() {
    KernalTapeBuilder basic;
    basic.program(0x0801, basic_print_program("1"));
    const std::vector<uint8_t> basic_tap = tap_file_bytes(tap_v1_data(basic.pulses));

    KernalTapeBuilder code;
    code.program(0xC000, {0xEE, 0x20, 0xD0, 0x4C, 0x00, 0xC0}, false);

    KernalTapeBuilder turbo;
    turbo.leader(100).block(tape_header_bytes(0x033C, 0x03FC, 1, "TURBO"));
    turbo.pulses.insert(turbo.pulses.end(), kTurboPulses, 0x2A * 8);
    turbo.pulses.push_back(0x20000);  // a pause: three-byte length in version 1

    std::vector<uint8_t> four_gb = basic_tap;
    four_gb[16] = four_gb[17] = four_gb[18] = four_gb[19] = 0xFF;
    std::vector<uint8_t> version_2 = basic_tap;
    version_2[12] = 2;

    return {
        {"basic-program", with_selector(kOpen, basic_tap)},
        {"basic-program-inserted", with_selector(kInsertOnly, basic_tap)},
        {"machine-code", with_selector(kOpen, tap_file_bytes(tap_v1_data(code.pulses)))},
        {"version-0", with_selector(kOpen, tap_file_bytes(tap_v1_data(code.pulses), 0))},
        {"turbo-bootstrap", with_selector(kOpen, tap_file_bytes(tap_v1_data(turbo.pulses)))},
        {"blank-tape-inserted", with_selector(kInsertOnly, tap_file_bytes({}))},
        {"blank-tape", with_selector(kOpen, tap_file_bytes({})), false},
        {"length-4-gb", with_selector(kOpen, four_gb), false},
        {"version-2", with_selector(kOpen, version_2), false},
        {"header-cut-short", with_selector(kOpen, std::vector<uint8_t>(basic_tap.begin(), basic_tap.begin() + 15)),
         false},
    };
}

}  // namespace

VANTREL_FUZZ_TARGET(tap_file, run, seeds);
