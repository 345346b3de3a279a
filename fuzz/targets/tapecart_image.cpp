// Tapecart images (TCRT) read by the tapecart alone: the image, its flash and
// loader, then written back out as the tapecart saves a changed image.
#include "core/drive/tapecart.h"
#include "fuzz/fuzz_support.h"
#include "support/media_images.h"

namespace {

using namespace vantrel::fuzz;
using namespace vantrel::test;
using Bytes = std::vector<uint8_t>;

// The largest flash an input asks for. The flash is as large as the header
// says, up to 16 MB of erased bytes to fill on loading and to trim on
// saving; past 64 KB (what 16-bit offsets reach) a larger one takes the
// reader down no other path, it only costs that time on every input. So a
// larger size, unless refused as too large, is read as this one; the unit
// tests load the largest.
constexpr uint32_t kLargestFlash = 0x18000;

bool run(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> input;
    input.assign(data, data + size);
    if (input.size() >= Tapecart::kFlashSizeAt + 4) {
        uint8_t* field = input.data() + Tapecart::kFlashSizeAt;
        const uint32_t flash = uint32_t(field[0] | field[1] << 8 | field[2] << 16 | uint32_t(field[3]) << 24);
        if (flash > kLargestFlash && flash <= Tapecart::kMaxFlashSize) {
            field[0] = uint8_t(kLargestFlash);
            field[1] = uint8_t(kLargestFlash >> 8);
            field[2] = uint8_t(kLargestFlash >> 16);
            field[3] = 0;
        }
    }
    const std::string path = Scratch::instance().input("module.tcrt", input);
    Tapecart tapecart;
    tapecart.set_sd_root(Scratch::instance().data() + "/tcrt/sd/");
    std::string error;
    if (!tapecart.load_tcrt(path, &error)) return false;
    tapecart.image_path = Scratch::instance().out() + "/saved.tcrt";
    tapecart.save_tcrt(&error);
    return true;
}

std::vector<Seed> seeds() {
    // A BASIC program at $0801 and machine code at $C000 in the flash.
    Bytes flash(0x400, 0xFF);
    const Bytes basic = {0x01, 0x08, 0x0B, 0x08, 0x0A, 0x00, 0x99, 0x20, 0x22, 0x41, 0x22, 0x00, 0x00, 0x00};
    std::copy(basic.begin(), basic.end(), flash.begin());
    const Bytes code = {0x00, 0xC0, 0xEE, 0x20, 0xD0, 0x4C, 0x02, 0xC0};
    std::copy(code.begin(), code.end(), flash.begin() + 0x100);

    TcrtHeader plain;
    plain.data_length = uint16_t(basic.size());
    plain.name = "FUZZ";
    TcrtHeader own_loader = plain;
    own_loader.loader = Bytes(171, 0xEA);
    TcrtHeader machine_code;
    machine_code.data_offset = 0x100;
    machine_code.data_length = uint16_t(code.size());
    machine_code.call_address = 0xC000;
    TcrtHeader to_the_end;  // a data length of 0 runs to the end of the flash
    to_the_end.data_offset = 0x100;
    TcrtHeader larger_flash = plain;
    larger_flash.flash_size = 0x10000;

    TcrtHeader version_2 = plain;
    version_2.version = 2;
    TcrtHeader past_the_flash = plain;
    past_the_flash.data_offset = 0x3FF;
    Bytes cut = tcrt_image(plain, flash);
    cut.resize(100);

    return {
        {"basic", tcrt_image(plain, flash)},
        {"own-loader", tcrt_image(own_loader, flash)},
        {"machine-code", tcrt_image(machine_code, flash)},
        {"data-to-the-end", tcrt_image(to_the_end, flash)},
        {"flash-larger-than-the-file", tcrt_image(larger_flash, flash)},
        {"version-2", tcrt_image(version_2, flash), false},
        // The tapecart keeps it; only the loader refuses to start its program.
        {"data-past-the-flash", tcrt_image(past_the_flash, flash)},
        {"header-cut-short", cut, false},
    };
}

}  // namespace

VANTREL_FUZZ_TARGET(tapecart_image, run, seeds);
