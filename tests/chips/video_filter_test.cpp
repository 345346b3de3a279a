#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/chips/video_filter.h"

namespace {

constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

}  // namespace

TEST(VideoFilter, SingleWhitePixelSpreadsToItsNeighbours) {
    std::vector<uint32_t> src(5 * 2, 0xFF000000u);
    src[2] = 0xFFFFFFFFu;  // row 0, column 2
    std::vector<uint32_t> out;

    VideoFilter::apply_composite(src.data(), 5, 2, false, out);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[2], rgb(153, 153, 153));
    EXPECT_EQ(out[1], rgb(51, 51, 51));
    EXPECT_EQ(out[3], rgb(51, 51, 51));
    EXPECT_EQ(out[0], rgb(0, 0, 0));

    // Strong form: (2L + 2R + 5C) / 9, then blue from the left neighbour and
    // red from the right one.
    VideoFilter::apply_composite(src.data(), 5, 2, true, out);
    EXPECT_EQ(out[2], rgb(123, 141, 123));
    EXPECT_EQ(out[3], rgb(49, 56, 80));   // its left neighbour is white: more blue
    EXPECT_EQ(out[1], rgb(80, 56, 49));   // its right neighbour is white: more red
}

TEST(VideoFilter, UniformFrameKeepsEvenRowsAndDarkensOddOnes) {
    struct Case {
        bool strong;
        uint32_t even;
        uint32_t odd;
    };
    // Odd rows: 14 lower in the normal form; in the strong form green is 20
    // lower, and red and blue 18, as the fringe adds the undarkened neighbour.
    const uint32_t c = rgb(200, 100, 30);
    const Case cases[] = {
        {false, c, rgb(186, 86, 16)},
        {true, c, rgb(182, 80, 12)},
    };
    for (const Case& k : cases) {
        std::vector<uint32_t> src(7 * 4, c & 0x00FFFFFFu);  // alpha ignored
        std::vector<uint32_t> out;
        VideoFilter::apply_composite(src.data(), 7, 4, k.strong, out);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 7; ++x) {
                EXPECT_EQ(out[size_t(y * 7 + x)], (y & 1) ? k.odd : k.even) << k.strong << " " << x << "," << y;
            }
        }
    }
    // Below the darkening a channel stops at 0 (normal) or at C / 8 (strong).
    const std::vector<uint32_t> dim(2 * 2, rgb(10, 10, 10));
    std::vector<uint32_t> out;
    VideoFilter::apply_composite(dim.data(), 2, 2, false, out);
    EXPECT_EQ(out[2], rgb(0, 0, 0));
    VideoFilter::apply_composite(dim.data(), 2, 2, true, out);
    EXPECT_EQ(out[2], rgb(1, 0, 1));
}

TEST(VideoFilter, WidthOneKeepsEvenRowsApartFromAlpha) {
    const std::vector<uint32_t> src = {0x00123456u, 0x00ABCDEFu, 0x80FEDCBAu};
    std::vector<uint32_t> out;
    for (bool strong : {false, true}) {
        VideoFilter::apply_composite(src.data(), 1, 3, strong, out);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0], 0xFF123456u) << strong;
        EXPECT_EQ(out[2], 0xFFFEDCBAu) << strong;
    }
}

TEST(VideoFilter, NoSourceOrNoSizeEmptiesTheOutput) {
    const std::vector<uint32_t> src(4, 0xFFFFFFFFu);
    std::vector<uint32_t> out(9, 1u);
    VideoFilter::apply_composite(nullptr, 2, 2, false, out);
    EXPECT_TRUE(out.empty());
    for (auto [w, h] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{-1, 4}}) {
        out.assign(9, 1u);
        VideoFilter::apply_composite(src.data(), w, h, true, out);
        EXPECT_TRUE(out.empty()) << w << "x" << h;
    }
}

// The filter as written down, one channel at a time, for comparison with the
// four-pixel path on frames of every width up to 40.
namespace {

uint32_t reference_pixel(const std::vector<uint32_t>& src, int width, int x, int y, bool strong) {
    const uint32_t* row = src.data() + size_t(y) * size_t(width);
    const uint32_t l = row[x > 0 ? x - 1 : 0], c = row[x], r = row[x < width - 1 ? x + 1 : width - 1];
    const uint32_t a = strong ? 5 : 3, d = strong ? 9 : 5, s = strong ? 1 : 0, dark = strong ? 20 : 14;
    uint32_t v[3];
    for (int i = 0; i < 3; ++i) {
        const auto ch = [i](uint32_t p) { return (p >> (8 * i)) & 0xFF; };
        v[i] = (((ch(l) + ch(r)) << s) + a * ch(c)) / d;
        if (y & 1) v[i] = v[i] > dark ? v[i] - dark : 0;
    }
    if (strong) {
        v[0] = std::min<uint32_t>((7 * v[0] + (l & 0xFF)) >> 3, 255);
        v[2] = std::min<uint32_t>((7 * v[2] + ((r >> 16) & 0xFF)) >> 3, 255);
    }
    return rgb(v[2], v[1], v[0]);
}

}  // namespace

TEST(VideoFilter, EveryWidthMatchesTheChannelFormula) {
    std::minstd_rand random(5);
    std::vector<uint32_t> out;
    for (int width = 1; width <= 40; ++width) {
        std::vector<uint32_t> src(size_t(width) * 3);
        // Extremes as often as the middle: the sums' largest values included.
        for (uint32_t& p : src) {
            const uint32_t choice = uint32_t(random()) % 3;
            p = choice == 0 ? 0xFFFFFFFFu : choice == 1 ? 0u : uint32_t(random());
        }
        for (bool strong : {false, true}) {
            VideoFilter::apply_composite(src.data(), width, 3, strong, out);
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(out[size_t(y * width + x)], reference_pixel(src, width, x, y, strong))
                        << "width " << width << " at " << x << "," << y << (strong ? " strong" : "");
                }
            }
        }
    }
}
