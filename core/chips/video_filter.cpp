#include "core/chips/video_filter.h"

#include <algorithm>

namespace {

constexpr uint32_t channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFFu; }

// One output pixel from its left neighbour, itself and its right neighbour.
// Normal form (L + R + 3C) / 5, odd lines 14 darker; strong form
// (2L + 2R + 5C) / 9, odd lines 20 darker, then the colour fringe from the
// unfiltered neighbours.
template <bool Strong, bool Odd>
inline uint32_t composite_pixel(uint32_t left, uint32_t centre, uint32_t right) {
    constexpr uint32_t kCentreWeight = Strong ? 5 : 3;
    constexpr uint32_t kDivisor = Strong ? 9 : 5;
    constexpr int kNeighbourShift = Strong ? 1 : 0;
    constexpr uint32_t kOddLineDarkening = Strong ? 20 : 14;

    uint32_t v[3];
    for (int i = 0; i < 3; ++i) {
        const int shift = 8 * i;
        uint32_t x = (((channel(left, shift) + channel(right, shift)) << kNeighbourShift) +
                      kCentreWeight * channel(centre, shift)) /
                     kDivisor;
        if constexpr (Odd) x = x > kOddLineDarkening ? x - kOddLineDarkening : 0;
        v[i] = x;
    }
    if constexpr (Strong) {
        v[0] = std::min<uint32_t>((7 * v[0] + channel(left, 0)) >> 3, 255);
        v[2] = std::min<uint32_t>((7 * v[2] + channel(right, 16)) >> 3, 255);
    }
    return 0xFF000000u | (v[2] << 16) | (v[1] << 8) | v[0];
}

template <bool Strong, bool Odd>
void filter_row(const uint32_t* in, uint32_t* out, int width) {
    // At either end the missing neighbour is the pixel itself.
    if (width == 1) {
        out[0] = composite_pixel<Strong, Odd>(in[0], in[0], in[0]);
        return;
    }
    out[0] = composite_pixel<Strong, Odd>(in[0], in[0], in[1]);
    for (int x = 1; x < width - 1; ++x) out[x] = composite_pixel<Strong, Odd>(in[x - 1], in[x], in[x + 1]);
    out[width - 1] = composite_pixel<Strong, Odd>(in[width - 2], in[width - 1], in[width - 1]);
}

template <bool Strong>
void filter_frame(const uint32_t* src, int width, int height, uint32_t* out) {
    for (int y = 0; y < height; ++y) {
        const size_t row = size_t(y) * size_t(width);
        if (y & 1) {
            filter_row<Strong, true>(src + row, out + row, width);
        } else {
            filter_row<Strong, false>(src + row, out + row, width);
        }
    }
}

}  // namespace

void VideoFilter::apply_composite(const uint32_t* src, int width, int height, bool strong,
                                  std::vector<uint32_t>& out) {
    if (!src || width < 1 || height < 1) {
        out.clear();
        return;
    }
    // Every pixel is written below, so the old contents need no clearing.
    out.resize(size_t(width) * size_t(height));
    if (strong) {
        filter_frame<true>(src, width, height, out.data());
    } else {
        filter_frame<false>(src, width, height, out.data());
    }
}
