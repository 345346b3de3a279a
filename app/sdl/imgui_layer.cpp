#include "app/sdl/imgui_layer.h"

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

void ImGuiLayer::processEvent(const SDL_Event& event) { ImGui_ImplSDL2_ProcessEvent(&event); }

void ImGuiLayer::beginFrame() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
}

void ImGuiLayer::endFrame() {
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace vantrel::app
