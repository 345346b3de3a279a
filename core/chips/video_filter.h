#pragma once

#include <cstdint>
#include <vector>

// The blur of a composite video signal over a finished frame: each pixel
// mixed with its two neighbours on the line, odd lines darker, and in the
// strong form (NTSC's wider chroma smear) red pulled from the right and blue
// from the left. Integer arithmetic only; no state.
class VideoFilter {
public:
    VideoFilter() = delete;

    // src holds width x height pixels 0xAARRGGBB, row by row (alpha ignored);
    // out receives the same size, alpha $FF. A null source or a size below 1
    // empties out. out keeps its storage from call to call.
    static void apply_composite(const uint32_t* src, int width, int height, bool strong, std::vector<uint32_t>& out);
};
