#include "core/chips/video_filter.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Four pixels at a time, every byte of them as one 16-bit lane (blue, green,
// red and alpha of each pixel). The division by 5 or 9 is the high half of a
// multiply by the rounded-up reciprocal in 0.16 fixed point, exact for every
// sum the filter can make (at most 1,275 and 2,295).
constexpr bool kVectorRows = true;

template <bool Strong, bool Odd>
inline __m128i composite_two(__m128i left, __m128i centre, __m128i right) {
    constexpr int kNeighbourShift = Strong ? 1 : 0;
    const __m128i reciprocal = _mm_set1_epi16(short(Strong ? 7282 : 13108));
    const __m128i centre_weight = _mm_set1_epi16(Strong ? 5 : 3);
    __m128i sum = _mm_add_epi16(left, right);
    if constexpr (kNeighbourShift != 0) sum = _mm_slli_epi16(sum, kNeighbourShift);
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(centre, centre_weight));
    __m128i v = _mm_mulhi_epu16(sum, reciprocal);
    if constexpr (Odd) v = _mm_subs_epu16(v, _mm_set1_epi16(Strong ? 20 : 14));
    if constexpr (Strong) {
        // Lanes 0 and 4 are blue, 2 and 6 red.
        const __m128i blue = _mm_setr_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
        const __m128i red = _mm_setr_epi16(0, 0, -1, 0, 0, 0, -1, 0);
        const __m128i seven_v = _mm_sub_epi16(_mm_slli_epi16(v, 3), v);
        const __m128i fringe_blue = _mm_srli_epi16(_mm_add_epi16(seven_v, left), 3);
        const __m128i fringe_red = _mm_srli_epi16(_mm_add_epi16(seven_v, right), 3);
        v = _mm_or_si128(_mm_andnot_si128(_mm_or_si128(blue, red), v),
                         _mm_or_si128(_mm_and_si128(blue, fringe_blue), _mm_and_si128(red, fringe_red)));
    }
    return v;
}

template <bool Strong, bool Odd>
inline void composite_four(const uint32_t* in, uint32_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in - 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
    const __m128i low = composite_two<Strong, Odd>(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(c, zero),
                                                   _mm_unpacklo_epi8(r, zero));
    const __m128i high = composite_two<Strong, Odd>(_mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(c, zero),
                                                    _mm_unpackhi_epi8(r, zero));
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_packus_epi16(low, high), alpha));
}
#else
constexpr bool kVectorRows = false;

template <bool Strong, bool Odd>
inline void composite_four(const uint32_t*, uint32_t*) {}
#endif

template <bool Strong, bool Odd>
void filter_row(const uint32_t* in, uint32_t* out, int width) {
    // At either end the missing neighbour is the pixel itself.
    if (width == 1) {
        out[0] = composite_pixel<Strong, Odd>(in[0], in[0], in[0]);
        return;
    }
    out[0] = composite_pixel<Strong, Odd>(in[0], in[0], in[1]);
    int x = 1;
    if constexpr (kVectorRows) {
        for (; x + 4 <= width - 1; x += 4) composite_four<Strong, Odd>(in + x, out + x);
    }
    for (; x < width - 1; ++x) out[x] = composite_pixel<Strong, Odd>(in[x - 1], in[x], in[x + 1]);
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
