/*
 * Reads a window's pixels through Xlib when built with VANTREL_TEST_HAVE_X11; otherwise a stub
 * always fails with a reason. The Xlib path opens the display and scans the root window's direct
 * children for viewable ones of exactly the size asked. It requires exactly one match, grabs that
 * window as a ZPixmap image and converts each pixel to 0xRRGGBB with channel. The display and the
 * image are closed or freed on every path after they are opened.
 */
#include "tests/support/x_window_capture.h"

#ifdef VANTREL_TEST_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace vantrel::test {

#ifdef VANTREL_TEST_HAVE_X11

namespace {

// A colour channel of a pixel by its mask, as eight bits.
uint32_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long max = mask >> shift;
    // Scales the field to 0-255: with mask 0xF800 the shift is 11 and max is 31, so 31 gives 255
    // and 16 gives 16*255/31 = 131.
    return uint32_t(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

bool capture_x_window(const std::string& display, int width, int height, std::vector<uint32_t>& pixels,
                      std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return fail("cannot open display " + display);
    ::Window root = DefaultRootWindow(x), parent = 0, *children = nullptr, found = 0;
    unsigned int count = 0;
    int matches = 0;
    // XQueryTree returns nonzero on success. Only top-level children are checked, not their
    // descendants.
    if (XQueryTree(x, root, &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(x, children[i], &a) != 0 && a.map_state == IsViewable && a.width == width &&
                a.height == height) {
                found = children[i];
                ++matches;
            }
        }
        if (children != nullptr) XFree(children);
    }
    // No match and two or more matches both fail, and the message carries the count.
    if (matches != 1) {
        XCloseDisplay(x);
        return fail(std::to_string(matches) + " windows of " + std::to_string(width) + "x" + std::to_string(height));
    }
    XImage* image = XGetImage(x, found, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        XCloseDisplay(x);
        return fail("the window's picture cannot be read");
    }
    // Row-major order: the pixel at (col, y) is at y*width + col.
    pixels.assign(size_t(width) * size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        for (int col = 0; col < width; ++col) {
            const unsigned long p = XGetPixel(image, col, y);
            pixels[size_t(y) * size_t(width) + size_t(col)] = channel(p, image->red_mask) << 16 |
                                                              channel(p, image->green_mask) << 8 |
                                                              channel(p, image->blue_mask);
        }
    }
    XDestroyImage(image);
    XCloseDisplay(x);
    return true;
}

#else

bool capture_x_window(const std::string&, int, int, std::vector<uint32_t>&, std::string* error) {
    if (error) *error = "built without the X library";
    return false;
}

#endif

}  // namespace vantrel::test
