// Pictures: the PNG a saved state carries and the preview beside a state
// slot, read through the one reader the state load and the slot carousel
// use. A picture that reads is of a frame's size and has every pixel its
// header promises.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "platform/apple/image_audio_files.h"
#include "support/png_fixture.h"

namespace {

using namespace vantrel::fuzz;
using Bytes = std::vector<uint8_t>;

bool run(const uint8_t* data, size_t size) {
    const std::string path = Scratch::instance().input("vantrel000.png", data, size);
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    std::string error;
    const bool read = vantrel::apple::read_state_picture(path, pixels, width, height, &error);
    const bool frame_sized = width == 384 && (height == 272 || height == 248);
    if (read && (!frame_sized || pixels.size() != size_t(width) * size_t(height))) {
        std::fprintf(stderr, "vantrel-fuzz: a %dx%d picture read as %zu pixels\n", width, height, pixels.size());
        std::abort();
    }
    if (!read && error.empty()) {
        std::fprintf(stderr, "vantrel-fuzz: a refused picture says no cause\n");
        std::abort();
    }
    return read;
}

Bytes picture(int width, int height) {
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    Bytes png;
    std::string error;
    if (!vantrel::apple::encode_png_rgba(pixels.data(), width, height, width * 4, png, &error)) {
        std::fprintf(stderr, "vantrel-fuzz: %s\n", error.c_str());
        std::abort();
    }
    return png;
}

std::vector<Seed> seeds() {
    const Bytes frame = picture(384, 272);
    // A byte of the compressed rows flipped, as in a damaged state.
    Bytes flipped = frame;
    const char tag[] = "IDAT";
    const auto idat = std::search(flipped.begin(), flipped.end(), tag, tag + 4);
    if (idat != flipped.end() && flipped.end() - idat > 48) idat[44] ^= 0xFF;
    return {
        {"frame", frame},
        {"ntsc-frame", picture(384, 248)},
        // Sizes the machine never draws, refused from their headers.
        {"three-by-two", picture(3, 2), false},
        {"claims-16384-square", vantrel::test::png_claiming(16384, 16384), false},
        {"flipped-row-byte", flipped, false},
        {"cut-in-its-rows", Bytes(frame.begin(), frame.begin() + std::ptrdiff_t(frame.size() / 2)), false},
        {"signature-only", Bytes(frame.begin(), frame.begin() + 8), false},
        {"empty", {}, false},
    };
}

}  // namespace

VANTREL_FUZZ_TARGET(state_picture, run, seeds);
