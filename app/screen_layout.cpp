#include "app/screen_layout.h"

#include <algorithm>
#include <cmath>

namespace vantrel::app {

double frame_aspect(int32_t frame_width, int32_t frame_height) {
    return static_cast<double>(std::max(frame_width, 1)) / static_cast<double>(std::max(frame_height, 1));
}

Rect aspect_fit(const Rect& area, int32_t frame_width, int32_t frame_height) {
    const double a = frame_aspect(frame_width, frame_height);
    Rect r;
    if (area.height >= area.width / a) {
        r.width = area.width;
        r.height = area.width / a;
    } else {
        r.width = area.height * a;
        r.height = area.height;
    }
    r.x = area.x + (area.width - r.width) / 2.0;
    r.y = area.y + (area.height - r.height) / 2.0;
    return r;
}

PixelRect aspect_fit_pixels(int area_width, int area_height, int32_t frame_width, int32_t frame_height) {
    const Rect fit = aspect_fit(Rect{0.0, 0.0, double(std::max(area_width, 1)), double(std::max(area_height, 1))},
                                frame_width, frame_height);
    PixelRect p;
    p.width = std::max(1, static_cast<int>(std::lround(fit.width)));
    p.height = std::max(1, static_cast<int>(std::lround(fit.height)));
    p.x = std::max(0, (area_width - p.width) / 2);
    p.y = std::max(0, (area_height - p.height) / 2);
    return p;
}

}  // namespace vantrel::app
