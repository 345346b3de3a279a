#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// What an X server shows of a window: the pixels of the one mapped
// top-level window of that size on the display, as 0xRRGGBB words, top row
// first. False, with the reason, when there is no such window (or no X
// library in this build).
bool capture_x_window(const std::string& display, int width, int height, std::vector<uint32_t>& pixels,
                      std::string* error);

}  // namespace vantrel::test
