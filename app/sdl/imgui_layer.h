#pragma once

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

namespace vantrel::app {

// Dear ImGui over the picture: one context for the window, fed SDL events
// and drawn with OpenGL 3 after the picture, before the buffers swap. Keeps
// no settings file.
class ImGuiLayer {
public:
    // Needs the window's current OpenGL context; none, with a reason, when
    // the back ends cannot start.
    static std::unique_ptr<ImGuiLayer> make(SDL_Window* window, SDL_GLContext context, const char* glsl_version,
                                            std::string* error);
    ~ImGuiLayer();
    ImGuiLayer(const ImGuiLayer&) = delete;
    ImGuiLayer& operator=(const ImGuiLayer&) = delete;

    void processEvent(const SDL_Event& event);
    void beginFrame();
    // A quick key tap's release is held back for a later frame: one must
    // then be drawn soon.
    bool releasesPending() const;
    // Renders what was built since beginFrame().
    void endFrame();

private:
    ImGuiLayer() = default;
    bool sdl_ready_ = false;
    bool gl_ready_ = false;
    std::vector<SDL_Scancode> pressed_since_frame_;
    std::vector<SDL_Event> held_releases_;
    std::vector<SDL_Event> releases_for_this_frame_;
};

}  // namespace vantrel::app
