#pragma once

#include <cstdint>

namespace vantrel::app {

// The colour a new texture shows until the first frame is copied in: dark blue.
inline constexpr uint32_t kTextureStartColour = 0xFF1D0E97u;

// The picture's texture as the frame loop uses it. Pixels are 32-bit words
// 0xFFRRGGBB, so their bytes lie blue, green, red, alpha in memory.
class FrameRenderer {
public:
    virtual ~FrameRenderer() = default;
    virtual bool hasTexture() const = 0;
    virtual int textureWidth() const = 0;
    virtual int textureHeight() const = 0;
    // A new texture of the size (each side at least 1) filled with the start colour.
    virtual void setupTexture(int width, int height) = 0;
    // Copies a width x height region from the texture's origin.
    virtual void replaceRegion(int width, int height, const uint8_t* pixels, int bytes_per_row) = 0;
};

}  // namespace vantrel::app
