#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/frame_renderer.h"
#include "app/screen_layout.h"

namespace vantrel::app {

enum class FragmentShader { Plain, CRT, Smooth };

// The picture on the GPU: the frame as a texture of 32-bit BGRA pixels with
// nearest sampling, drawn as one quad over the picture rectangle. Needs a
// current OpenGL 3 context; built with make(), which fails as a whole.
class GlRenderer final : public FrameRenderer {
public:
    // GLSL version line for the context (130 for OpenGL 3.0, 330 core for 3.3).
    static GlRenderer* make(const char* glsl_version, std::string* error);
    ~GlRenderer() override;

    bool hasTexture() const override { return texture_ != 0; }
    int textureWidth() const override { return texture_width_; }
    int textureHeight() const override { return texture_height_; }
    void setupTexture(int width, int height) override;
    void replaceRegion(int width, int height, const uint8_t* pixels, int bytes_per_row) override;

    // Clears the drawable to the fill colour and draws the texture into the picture rectangle.
    void draw(int drawable_width, int drawable_height, const PixelRect& picture);
    // The texture changed since it was last drawn: a picture given while
    // the frame loop stands still (a state loaded while paused) is shown too.
    bool changedSinceDrawn() const { return changed_; }

    // The fragment stage in use; every variant is compiled at start.
    void useFragmentShader(FragmentShader which);

private:
    GlRenderer() = default;
    bool build(const char* glsl_version, std::string* error);

    unsigned programs_[3] = {0, 0, 0};
    unsigned program_ = 0;
    unsigned vertex_array_ = 0;
    unsigned vertex_buffer_ = 0;
    unsigned texture_ = 0;
    int texture_width_ = 1;
    int texture_height_ = 1;
    bool changed_ = false;
    std::vector<uint32_t> fill_;
};

// Fills the drawable with the colour around the picture (no renderer: no picture).
void clear_drawable(int width, int height);

// The drawable's pixels as 0xAARRGGBB words, top row first.
std::vector<uint32_t> read_drawable(int width, int height);

}  // namespace vantrel::app
