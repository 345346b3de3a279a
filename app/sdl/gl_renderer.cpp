/*
 * Renders the emulated frame with OpenGL: one texture holds the frame, and one quad covers the
 * picture rectangle. Three shader programs share a vertex shader, and program_ selects the one in
 * use. make() builds everything or returns null, with the reason in error. setupTexture() sizes
 * the texture, replaceRegion() uploads pixels into it, and draw() clears the drawable and draws
 * the quad. changed_ is set by each upload and cleared by each draw. clear_drawable and
 * read_drawable work on the current drawable without a renderer.
 */
#include "app/sdl/gl_renderer.h"

// Makes glext.h declare prototypes for the newer entry points, such as glGenVertexArrays, so they
// can be called directly.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <memory>

namespace vantrel::app {

namespace {

// The full-view quad as a triangle strip: x, y in clip space, then u, v with
// v = 0 at the top, so the frame's first row is the picture's top line.
constexpr float kVertices[16] = {
    -1.0f, -1.0f, 0.0f, 1.0f,  //
    1.0f,  -1.0f, 1.0f, 1.0f,  //
    -1.0f, 1.0f,  0.0f, 0.0f,  //
    1.0f,  1.0f,  1.0f, 0.0f,
};

// Passes the quad's clip-space position through and hands its u, v to the fragment stage;
// compile() prepends the #version line.
constexpr const char* kVertexShader = R"(
in vec4 vertex;
out vec2 texCoord;
void main() {
    gl_Position = vec4(vertex.xy, 0.0, 1.0);
    texCoord = vertex.zw;
}
)";

// Copies the texel unchanged; the CRT and Smooth variants take the same inputs and write the same
// output.
constexpr const char* kFragmentShader = R"(
uniform sampler2D frameTexture;
in vec2 texCoord;
out vec4 fragColor;
void main() {
    fragColor = texture(frameTexture, texCoord);
}
)";

// Scan lines and a vignette.
constexpr const char* kFragmentShaderCRT = R"(
uniform sampler2D frameTexture;
in vec2 texCoord;
out vec4 fragColor;
void main() {
    vec4 colour = texture(frameTexture, texCoord);
    float s = sin(texCoord.y * 284.0 * 3.14159) * 0.5 + 0.5;
    float scan = mix(0.85, 1.0, s);
    vec2 q = (texCoord * 2.0 - 1.0) * 0.5;
    float vignette = clamp(1.0 - dot(q, q), 0.0, 1.0);
    fragColor = vec4(colour.rgb * scan * vignette, colour.a);
}
)";

// Unsharp mask against the four direct neighbours.
constexpr const char* kFragmentShaderSmooth = R"(
uniform sampler2D frameTexture;
in vec2 texCoord;
out vec4 fragColor;
void main() {
    vec2 texel = vec2(1.0 / 403.0, 1.0 / 284.0);
    vec4 centre = texture(frameTexture, texCoord);
    vec4 blur = (texture(frameTexture, texCoord - vec2(texel.x, 0.0)) +
                 texture(frameTexture, texCoord + vec2(texel.x, 0.0)) +
                 texture(frameTexture, texCoord - vec2(0.0, texel.y)) +
                 texture(frameTexture, texCoord + vec2(0.0, texel.y))) * 0.25;
    fragColor = clamp(centre + (centre - blur) * 0.3, 0.0, 1.0);
}
)";

// Reads a shader's or a program's info log. The buffer has at least one byte even when the length
// is 0; the trailing NULs and newlines are trimmed.
std::string info_log(GLuint object, bool program) {
    GLint length = 0;
    if (program) {
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    }
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    if (program) {
        glGetProgramInfoLog(object, length, nullptr, log.data());
    } else {
        glGetShaderInfoLog(object, length, nullptr, log.data());
    }
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

GLuint compile(GLenum type, const char* version, const char* body, std::string* error) {
    const GLuint shader = glCreateShader(type);
    // The version becomes the first line, since #version must come before anything else in the
    // source.
    const std::string header = std::string(version) + "\n";
    const char* parts[2] = {header.c_str(), body};
    glShaderSource(shader, 2, parts, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        // On failure the shader is deleted and 0 is returned, with the log in error when one is
        // given.
        if (error) *error = "shader compilation failed: " + info_log(shader, false);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint link(GLuint vertex, GLuint fragment, std::string* error) {
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Bound before linking, so the attribute is location 0, matching glVertexAttribPointer(0, ...)
    // in build(), and the output goes to draw buffer 0.
    glBindAttribLocation(program, 0, "vertex");
    glBindFragDataLocation(program, 0, "fragColor");
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        if (error) *error = "program link failed: " + info_log(program, true);
        glDeleteProgram(program);
        return 0;
    }
    glUseProgram(program);
    // The sampler is set once to unit 0, the unit draw() binds the texture to.
    glUniform1i(glGetUniformLocation(program, "frameTexture"), 0);
    glUseProgram(0);
    return program;
}

}  // namespace

// If build fails, the unique_ptr destroys the partial renderer, and the destructor frees what was
// created. On success the caller owns the result.
GlRenderer* GlRenderer::make(const char* glsl_version, std::string* error) {
    std::unique_ptr<GlRenderer> renderer(new GlRenderer());
    if (!renderer->build(glsl_version, error)) return nullptr;
    return renderer.release();
}

bool GlRenderer::build(const char* glsl_version, std::string* error) {
    // One vertex shader is compiled once and attached to all three programs.
    const GLuint vertex = compile(GL_VERTEX_SHADER, glsl_version, kVertexShader, error);
    if (!vertex) return false;
    const char* fragments[3] = {kFragmentShader, kFragmentShaderCRT, kFragmentShaderSmooth};
    bool ok = true;
    // Stops at the first failure. Programs already linked are deleted by the destructor.
    for (int i = 0; i < 3 && ok; ++i) {
        const GLuint fragment = compile(GL_FRAGMENT_SHADER, glsl_version, fragments[i], error);
        if (!fragment) {
            ok = false;
            break;
        }
        programs_[i] = link(vertex, fragment, error);
        // Deleting a shader that is still attached only marks it for deletion, so the linked
        // program keeps working.
        glDeleteShader(fragment);
        ok = programs_[i] != 0;
    }
    glDeleteShader(vertex);
    if (!ok) return false;
    // The Plain program is used until useFragmentShader chooses another.
    program_ = programs_[0];

    glGenVertexArrays(1, &vertex_array_);
    glBindVertexArray(vertex_array_);
    glGenBuffers(1, &vertex_buffer_);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
    glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // Each vertex is four floats: x, y read as vertex.xy, and u, v as vertex.zw.
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glBindVertexArray(0);

    // A 1x1 texture, so hasTexture() holds and draw() has something to sample before the first
    // frame arrives.
    setupTexture(1, 1);
    // Catches an error flag left by any of the setup calls above.
    if (const GLenum e = glGetError(); e != GL_NO_ERROR) {
        if (error) *error = "OpenGL error " + std::to_string(e) + " while setting up";
        return false;
    }
    return true;
}

GlRenderer::~GlRenderer() {
    if (texture_) glDeleteTextures(1, &texture_);
    if (vertex_buffer_) glDeleteBuffers(1, &vertex_buffer_);
    if (vertex_array_) glDeleteVertexArrays(1, &vertex_array_);
    for (GLuint p : programs_) {
        if (p) glDeleteProgram(p);
    }
}

// Indexes follow the enum order Plain, CRT, Smooth, the same order as the fragments array in
// build().
void GlRenderer::useFragmentShader(FragmentShader which) { program_ = programs_[static_cast<int>(which)]; }

void GlRenderer::setupTexture(int width, int height) {
    // Sizes below 1 become 1; for example, (0, 200) gives a 1x200 texture.
    texture_width_ = std::max(width, 1);
    texture_height_ = std::max(height, 1);
    if (texture_) glDeleteTextures(1, &texture_);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // Each emulated pixel stays a sharp block at any scale, and the edges never wrap.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only level 0 exists, so the texture is complete without mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // A temporary buffer of the start colour, released right after the upload.
    fill_.assign(static_cast<size_t>(texture_width_) * static_cast<size_t>(texture_height_), kTextureStartColour);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // BGRA bytes are the frame's own layout: 0xFFRRGGBB words in little-endian memory.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture_width_, texture_height_, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 fill_.data());
    fill_.clear();
    fill_.shrink_to_fit();
    changed_ = true;
}

void GlRenderer::replaceRegion(int width, int height, const uint8_t* pixels, int bytes_per_row) {
    // Ignores the call when there is no texture or no pixels, when either size is under 1, or when
    // rows are shorter than width * 4 bytes.
    if (!texture_ || !pixels || width < 1 || height < 1 || bytes_per_row < width * 4) return;
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Row length in pixels lets padded rows be read; for example, 1664 bytes per row is 416 pixels
    // per row for a 400 px wide frame.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bytes_per_row / 4);
    // Writes from the texture's top-left corner.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    // Reset so later uploads read tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    changed_ = true;
}

void GlRenderer::draw(int drawable_width, int drawable_height, const PixelRect& picture) {
    glViewport(0, 0, drawable_width, drawable_height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // GL counts rows from the bottom.
    glViewport(picture.x, drawable_height - picture.y - picture.height, picture.width, picture.height);
    glUseProgram(program_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glBindVertexArray(vertex_array_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glUseProgram(0);
    changed_ = false;
}

void clear_drawable(int width, int height) {
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

std::vector<uint32_t> read_drawable(int width, int height) {
    std::vector<uint32_t> bottom_up(static_cast<size_t>(width) * static_cast<size_t>(height));
    // Waits until drawing has finished before reading back.
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bottom_up.data());
    std::vector<uint32_t> top_down(bottom_up.size());
    // Flips the rows, since GL returns the bottom row first; for example, with a height of 3,
    // output row 0 comes from read row 2.
    for (int y = 0; y < height; ++y) {
        std::copy_n(bottom_up.begin() + static_cast<ptrdiff_t>(height - 1 - y) * width, width,
                    top_down.begin() + static_cast<ptrdiff_t>(y) * width);
    }
    return top_down;
}

}  // namespace vantrel::app
