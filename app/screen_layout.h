#pragma once

#include <cstdint>

namespace vantrel::app {

struct Rect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// The picture's aspect: frame width over height, a size of 0 counting as 1.
double frame_aspect(int32_t frame_width, int32_t frame_height);

// The largest rectangle of the frame's aspect inside the area, centred in it.
Rect aspect_fit(const Rect& area, int32_t frame_width, int32_t frame_height);

// The same in whole pixels (a GL viewport), at least 1 by 1.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 1;
    int height = 1;
};
PixelRect aspect_fit_pixels(int area_width, int area_height, int32_t frame_width, int32_t frame_height);

}  // namespace vantrel::app
