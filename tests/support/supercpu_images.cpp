/*
 * Fills a firmware image from a soft-KERNAL memory's ROM view; every byte not copied keeps the
 * fill value.
 */
#include "support/supercpu_images.h"

#include <algorithm>

#include "core/machine/memory.h"

namespace vantrel::test {

std::vector<uint8_t> soft_kernal_supercpu_firmware(size_t size) {
    const Memory soft(false, false, false, false, rom_profiles::SoftKernal);
    const uint8_t* rom = soft.rom();
    std::vector<uint8_t> image(size, 0xEA);
    if (size >= 0x10000) {
        std::copy(rom + 0x8000, rom + 0x10000, image.begin() + 0x8000);
    } else {
        // The mask wraps every 8 KB, so a 16 KB image holds the $E000-$FFFF area twice.
        for (size_t i = 0; i < size; ++i) image[i] = rom[0xE000 + (i & 0x1FFF)];
    }
    return image;
}

}  // namespace vantrel::test
