#include "app/sdl/imgui_layer.h"

#include <algorithm>
#include <utility>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include "app/sdl/imgui_elements.h"

namespace vantrel::app {

std::unique_ptr<ImGuiLayer> ImGuiLayer::make(SDL_Window* window, SDL_GLContext context, const char* glsl_version,
                                             std::string* error) {
    IMGUI_CHECKVERSION();
    std::unique_ptr<ImGuiLayer> layer(new ImGuiLayer());
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Windows are laid out by the program each frame; nothing to remember.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    apply_app_style(ImGui::GetStyle());
    layer->sdl_ready_ = ImGui_ImplSDL2_InitForOpenGL(window, context);
    layer->gl_ready_ = layer->sdl_ready_ && ImGui_ImplOpenGL3_Init(glsl_version);
    if (!layer->gl_ready_) {
        if (error) *error = "Dear ImGui back ends did not start";
        return nullptr;
    }
    return layer;
}

ImGuiLayer::~ImGuiLayer() {
    if (gl_ready_) ImGui_ImplOpenGL3_Shutdown();
    if (sdl_ready_) ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
}

void ImGuiLayer::processEvent(const SDL_Event& event) {
    // Dear ImGui reads a key's state once a frame: a key pressed and let go
    // between two frames (a quick tap of Escape) would never be seen down.
    // Its release waits for the frame after the one that sees the press.
    if (event.type == SDL_KEYDOWN) {
        pressed_since_frame_.push_back(event.key.keysym.scancode);
    } else if (event.type == SDL_KEYUP &&
               std::find(pressed_since_frame_.begin(), pressed_since_frame_.end(), event.key.keysym.scancode) !=
                   pressed_since_frame_.end()) {
        held_releases_.push_back(event);
        return;
    }
    ImGui_ImplSDL2_ProcessEvent(&event);
}

void ImGuiLayer::beginFrame() {
    for (const SDL_Event& e : std::exchange(releases_for_this_frame_, {})) ImGui_ImplSDL2_ProcessEvent(&e);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    releases_for_this_frame_ = std::exchange(held_releases_, {});
    pressed_since_frame_.clear();
}

bool ImGuiLayer::releasesPending() const { return !held_releases_.empty() || !releases_for_this_frame_.empty(); }

void ImGuiLayer::endFrame() {
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace vantrel::app
